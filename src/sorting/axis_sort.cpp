// sort and argsort along an axis. One row-major copy of the input is the work list; lanes
// are sorted by pieces of a parallel loop over lane numbers (never one task per lane), each
// piece with its own buffers, writing only its own lanes' positions.
#include <algorithm>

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

// Whether the column sorts take lanes of length L: the vector routines are there and L is
// within their networks.
bool column_length(size_t L) { return L >= 2 && L <= vsort::kColumnMax && vsort::available(); }

}  // namespace

Array sort_lanes(const Array& data, size_t k) {
  if (data.ndim() == 1) {
    const RowMajor keep(data);
    const double* src = keep.data();
    Array work = unwrap_shape(Array::uninit(data.shape()));
    sort_f64_ascending_into(std::span<const double>(src, work.size()), work.ptr());
    return work;
  }
  Array out = unwrap_shape(Array::uninit(data.shape()));
  const RowMajor keep(data);
  const double* src = keep.data();
  double* w = out.ptr();
  const Lanes ln = lanes_of(data.shape(), k);
  const size_t L = ln.len;
  if (ln.count() == 0 || L == 0) return out;
  // Each piece copies its own lanes into the result and sorts them there.
  kel::pool::parallel_for(ln.count(), lane_grain(L), [&](size_t b, size_t e) {
    std::vector<double> scratch;
    if (ln.inner == 1) {
      std::copy(src + b * L, src + e * L, w + b * L);
      for (size_t q = b; q < e; ++q) sort_f64_ascending(std::span<double>(w + q * L, L), scratch);
      return;
    }
    std::vector<double> buf;
    auto by_lane = [&](size_t q0, size_t cnt) {
      buf.resize(std::min({kBlock, ln.inner, e - b}) * L);
      for_lane_blocks(ln, q0, q0 + cnt, [&](size_t q1, size_t c1) {
        sort_lane_block(
            ln, q1, c1, src, w, buf.data(), [](size_t, double v) { return v; },
            [&](std::span<double> lane) { sort_f64_ascending(lane, scratch); }, [](double v) { return v; });
      });
    };
    if (!column_length(L)) return by_lane(b, e - b);
    // Short lanes: up to kColumns neighbouring lanes sorted all at once, straight from their
    // rows. Without NaN and -0.0 a sorted lane is the one arrangement of its values, so this
    // is the stable sort's result; a block holding either goes lane by lane as above.
    for_lane_blocks(
        ln, b, e,
        [&](size_t q0, size_t cnt) {
          const size_t s0 = ln.start(q0);
          if (!vsort::sort_columns(src + s0, ln.inner, w + s0, ln.inner, L, cnt)) by_lane(q0, cnt);
        },
        kColumns);
  });
  return out;
}

Array argsort_lanes(const Array& data, size_t k) {
  if (data.ndim() == 1) {
    const RowMajor keep(data);
    const double* src = keep.data();
    Array out = unwrap_shape(Array::uninit(data.shape()));
    argsort_values(std::span<const double>(src, data.size()), out.ptr());
    return out;
  }
  Array out = unwrap_shape(Array::uninit(data.shape()));
  const Lanes ln = lanes_of(data.shape(), k);
  const size_t L = ln.len;
  if (ln.count() == 0 || L == 0) return out;
  const RowMajor keep(data);
  const double* w = keep.data();
  double* o = out.ptr();
  kel::pool::parallel_for(ln.count(), lane_grain(L), [&](size_t b, size_t e) {
    std::vector<LanePair> scratch;
    if (ln.inner == 1) {
      std::vector<LanePair> pairs(L);
      for (size_t q = b; q < e; ++q) {
        const double* lane = w + q * L;
        for (size_t t = 0; t < L; ++t) pairs[t] = LanePair{t, lane[t]};
        sort_lane_pairs(pairs, scratch);
        double* dst = o + q * L;
        for (size_t t = 0; t < L; ++t) dst[t] = static_cast<double>(pairs[t].pos);
      }
      return;
    }
    std::vector<LanePair> buf;
    auto by_lane = [&](size_t q0, size_t cnt) {
      buf.resize(std::min({kBlock, ln.inner, e - b}) * L);
      for_lane_blocks(ln, q0, q0 + cnt, [&](size_t q1, size_t c1) {
        sort_lane_block(
            ln, q1, c1, w, o, buf.data(), [](size_t t, double v) { return LanePair{t, v}; },
            [&](std::span<LanePair> lane) { sort_lane_pairs(lane, scratch); },
            [](const LanePair& p) { return static_cast<double>(p.pos); });
      });
    };
    if (!column_length(L)) return by_lane(b, e - b);
    // Short lanes: the positions of up to kColumns neighbouring lanes found all at once (the
    // stable order by value); a block holding a NaN goes lane by lane as above.
    for_lane_blocks(
        ln, b, e,
        [&](size_t q0, size_t cnt) {
          const size_t s0 = ln.start(q0);
          if (!vsort::argsort_columns(w + s0, ln.inner, o + s0, ln.inner, L, cnt)) by_lane(q0, cnt);
        },
        kColumns);
  });
  return out;
}

}  // namespace kel::sorting
