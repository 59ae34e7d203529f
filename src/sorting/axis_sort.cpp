// sort and argsort along an axis. One row-major copy of the input is the work list; lanes
// are sorted by pieces of a parallel loop over lane numbers (never one task per lane), each
// piece with its own buffers, writing only its own lanes' positions.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "sorting/sort.hpp"
#include "sorting/sorting.hpp"
#include "sorting/vsort.hpp"
#include "threadpool/pool.hpp"

namespace kel::sorting {

namespace {

using axes::lane_grain;

// Neighbouring lanes that share o (consecutive r) are gathered together, so each row of the
// work list is read in runs of up to kBlock elements instead of one element per cache line.
constexpr size_t kBlock = 8;

// Calls f(first_lane, count) for blocks of up to `width` consecutive lanes of [b, e) with the
// same o.
template <class F>
void for_lane_blocks(const Lanes& ln, size_t b, size_t e, F&& f, size_t width = kBlock) {
  for (size_t q = b; q < e;) {
    const size_t r = q % ln.inner;
    const size_t cnt = std::min({width, ln.inner - r, e - q});
    f(q, cnt);
    q += cnt;
  }
}

// Sorts the cnt neighbouring lanes from q0 (inner > 1) through buf: element t of lane c goes
// in as in(t, value) at buf[c L + t], each lane is sorted there by sort(span), and out(item)
// is written back to the lane's positions in dst.
template <class T, class In, class Sort, class Out>
void sort_lane_block(const Lanes& ln, size_t q0, size_t cnt, const double* src, double* dst, T* buf, In in,
                     Sort sort, Out out) {
  const size_t L = ln.len, s0 = ln.start(q0);
  for (size_t t = 0; t < L; ++t) {
    const double* row = src + s0 + t * ln.inner;
    for (size_t c = 0; c < cnt; ++c) buf[c * L + t] = in(t, row[c]);
  }
  for (size_t c = 0; c < cnt; ++c) sort(std::span<T>(buf + c * L, L));
  for (size_t t = 0; t < L; ++t) {
    double* row = dst + s0 + t * ln.inner;
    for (size_t c = 0; c < cnt; ++c) row[c] = out(buf[c * L + t]);
  }
}

// Lanes sorted side by side by the column sorts (vsort.hpp): at most this many neighbouring
// lanes at a time, so their rows stay in the core's first cache.
constexpr size_t kColumns = 32;

// Whether the column sorts take lanes of length L: their vector forms are there and L is
// within their networks.
bool column_length(size_t L) { return L >= 2 && L <= vsort::kColumnMax && vsort::columns_available(); }

// What sort and argsort differ in: the record a lane's element becomes, the record's sort, what
// is written back, the column sorts, and the 1-D routine.
struct SortOp {
  using T = double;
  static T in(size_t, double v) { return v; }
  static double out(T v) { return v; }
  static void sort(std::span<T> lane, std::vector<T>& scratch) { sort_f64_ascending(lane, scratch); }
  static bool columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
    return vsort::sort_columns(src, ss, dst, ds, L, cnt);
  }
  static void whole(std::span<const double> src, double* dst) { sort_f64_ascending_into(src, dst); }
};

struct ArgsortOp {
  using T = LanePair;
  static T in(size_t t, double v) { return LanePair{t, v}; }
  static double out(const T& p) { return static_cast<double>(p.pos); }
  static void sort(std::span<T> lane, std::vector<T>& scratch) { sort_lane_pairs(lane, scratch); }
  static bool columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
    return vsort::argsort_columns(src, ss, dst, ds, L, cnt);
  }
  static void whole(std::span<const double> src, double* dst) { argsort_values(src, dst); }
};

template <class Op>
Array lanes_sorted(const Array& data, size_t k) {
  using T = typename Op::T;
  Array out = unwrap_shape(Array::uninit(data.shape()));
  if (data.ndim() == 1) {
    const RowMajor keep(data);
    Op::whole(std::span<const double>(keep.data(), data.size()), out.ptr());
    return out;
  }
  const Lanes ln = lanes_of(data.shape(), k);
  const size_t L = ln.len;
  if (ln.count() == 0 || L == 0) return out;
  const RowMajor keep(data);
  const double* src = keep.data();
  double* w = out.ptr();
  kel::pool::parallel_for(ln.count(), lane_grain(L), [&](size_t b, size_t e) {
    std::vector<T> scratch;
    if (ln.inner == 1) {
      if constexpr (std::is_same_v<T, double>) {
        // Each piece copies its own lanes into the result and sorts them there.
        std::copy(src + b * L, src + e * L, w + b * L);
        for (size_t q = b; q < e; ++q) Op::sort(std::span<T>(w + q * L, L), scratch);
      } else {
        std::vector<T> recs(L);
        for (size_t q = b; q < e; ++q) {
          const double* lane = src + q * L;
          for (size_t t = 0; t < L; ++t) recs[t] = Op::in(t, lane[t]);
          Op::sort(recs, scratch);
          double* dst = w + q * L;
          for (size_t t = 0; t < L; ++t) dst[t] = Op::out(recs[t]);
        }
      }
      return;
    }
    std::vector<T> buf;
    auto by_lane = [&](size_t q0, size_t cnt) {
      buf.resize(std::min({kBlock, ln.inner, e - b}) * L);
      for_lane_blocks(ln, q0, q0 + cnt, [&](size_t q1, size_t c1) {
        sort_lane_block(
            ln, q1, c1, src, w, buf.data(), [](size_t t, double v) { return Op::in(t, v); },
            [&](std::span<T> lane) { Op::sort(lane, scratch); }, [](const T& x) { return Op::out(x); });
      });
    };
    if (!column_length(L)) return by_lane(b, e - b);
    // Short lanes: up to kColumns neighbouring lanes sorted (or their positions found) all at
    // once, straight from their rows. Without NaN (and, for the values, -0.0) a sorted lane is
    // the one arrangement of its values, so this is the stable sort's result; a block holding
    // either goes lane by lane as above.
    for_lane_blocks(
        ln, b, e,
        [&](size_t q0, size_t cnt) {
          const size_t s0 = ln.start(q0);
          if (!Op::columns(src + s0, ln.inner, w + s0, ln.inner, L, cnt)) by_lane(q0, cnt);
        },
        kColumns);
  });
  return out;
}

}  // namespace

Array sort_lanes(const Array& data, size_t k) { return lanes_sorted<SortOp>(data, k); }

Array argsort_lanes(const Array& data, size_t k) { return lanes_sorted<ArgsortOp>(data, k); }

}  // namespace kel::sorting
