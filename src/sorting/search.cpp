// Sorted search: a binary search of the flat sequence, and the forward scan of every lane
// (answered through the lane's running maximum, see searchsorted_lanes).
#include <emmintrin.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "sorting/sorting.hpp"

namespace kel::sorting {

// The probes read the elements in place by their row-major position: a copy of them into a
// list would hold the same values, and the search looks at about log2(n) of them.
size_t searchsorted_flat(const Array& data, double v, Side side) {
  const size_t n = data.size();
  if (n == 0) return 0;
  const double* p = data.ptr();
  const bool flat = data.is_c_contiguous();
  auto x = [&](size_t i) { return flat ? p[i] : data.flat_get(i); };
  auto pred = [side, v](double e) { return side == Side::Left ? e < v : e <= v; };
  size_t base = 0, size = n;
  while (size > 1) {
    const size_t half = size / 2;
    if (pred(x(base + half))) base += half;
    size -= half;
  }
  return pred(x(base)) ? base + 1 : base;
}

namespace {

// The lane scan: the first t whose element e satisfies e >= v ("left") or e > v
// ("right"); a NaN element never does, and a NaN v is satisfied by none.
template <Side S>
inline bool stops(double e, double v) {
  if constexpr (S == Side::Left) return e >= v;
  else return e > v;
}

// The blocks of a lane whose greatest elements the search reads.
constexpr size_t kBlock = 32;
// Values searched together in one lane, so their loads overlap.
constexpr size_t kGroup = 8;
// The shortest mean run of ascending values searched one after another.
constexpr size_t kRisingRuns = 64;

// The greatest element of x[0 .. n) that is not NaN; NaN when all are.
inline double block_max(const double* x, size_t n) {
  const double inf = std::numeric_limits<double>::infinity();
  // max(e, m) is e > m ? e : m: a NaN e leaves m; cmpord marks the elements that are not NaN.
  __m128d m0 = _mm_set1_pd(-inf), m1 = m0, o0 = _mm_setzero_pd(), o1 = o0;
  size_t t = 0;
  for (; t + 4 <= n; t += 4) {
    const __m128d a = _mm_loadu_pd(x + t), b = _mm_loadu_pd(x + t + 2);
    m0 = _mm_max_pd(a, m0);
    m1 = _mm_max_pd(b, m1);
    o0 = _mm_or_pd(o0, _mm_cmpord_pd(a, a));
    o1 = _mm_or_pd(o1, _mm_cmpord_pd(b, b));
  }
  m0 = _mm_max_pd(m1, m0);
  o0 = _mm_or_pd(o0, o1);
  double m = std::max(_mm_cvtsd_f64(_mm_unpackhi_pd(m0, m0)), _mm_cvtsd_f64(m0));
  bool ordered = _mm_movemask_pd(o0) != 0;
  for (; t < n; ++t) {
    if (x[t] > m) m = x[t];
    ordered |= x[t] == x[t];
  }
  return ordered ? m : std::numeric_limits<double>::quiet_NaN();
}

// The greater of a and b, NaN standing for "none": b when a is NaN, a when b is NaN.
inline __m128d max_of_some(__m128d a, __m128d b) {
  const __m128d m = _mm_max_pd(a, b);  // a > b ? a : b, so b when either is NaN
  const __m128d b_nan = _mm_cmpunord_pd(b, b);
  return _mm_or_pd(_mm_and_pd(b_nan, a), _mm_andnot_pd(b_nan, m));
}
inline double max_of_some(double a, double b) { return _mm_cvtsd_f64(max_of_some(_mm_set_sd(a), _mm_set_sd(b))); }

// row[r] = max_of_some(x[r], row[r]) for r < n.
inline void fold_row(const double* x, double* row, size_t n) {
  size_t r = 0;
  for (; r + 2 <= n; r += 2) _mm_storeu_pd(row + r, max_of_some(_mm_loadu_pd(x + r), _mm_loadu_pd(row + r)));
  for (; r < n; ++r) row[r] = max_of_some(x[r], row[r]);
}

// Running maximum over the blocks of the lanes x[r], r < inner, of one outer index: pm[b * inner
// + r] is the greatest element that is not NaN among the first (b + 1) kBlock elements of lane
// r, or NaN while all of them are NaN. The rows are computed from b = 0 only as far as the
// searches need them: once a lane's pm stops the scan for `top`, the greatest value searched,
// it does so for every value searched, so used[r] (the rows lane r's searches read) ends
// there. On unsorted data that is often a short prefix of the lane.
template <Side S>
void block_prefix_max(const double* x, size_t L, size_t inner, double top, double* pm, size_t* used) {
  const size_t nb = (L + kBlock - 1) / kBlock;
  std::fill(used, used + inner, nb);
  size_t open = top == top ? inner : 0;  // lanes whose extent is still unknown
  for (size_t b = 0; b < nb && open > 0; ++b) {
    const size_t t0 = b * kBlock, n = std::min(kBlock, L - t0);
    double* row = pm + b * inner;
    if (inner == 1) {
      row[0] = block_max(x + t0, n);
      if (b > 0) row[0] = max_of_some(row[0], row[-1]);
    } else {
      // Row by row, so each pass reads neighbouring lanes together; the previous row of pm is
      // the start, so the fold gives the running maximum directly.
      const double* src = x + t0 * inner;
      if (b > 0) std::copy(row - inner, row, row);
      else std::fill(row, row + inner, std::numeric_limits<double>::quiet_NaN());
      for (size_t t = 0; t < n; ++t) fold_row(src + t * inner, row, inner);
    }
    for (size_t r = 0; r < inner; ++r)
      if (used[r] == nb && stops<S>(row[r], top)) {
        used[r] = b + 1;
        --open;
      }
  }
}

// Positions of w[0 .. m) in lane `lane` (stride s, length L) through the first nb of its block
// maxima pm (stride s), which hold the answer of every value that is not NaN; written to
// out[j * os].
template <Side S>
void search_lane(const double* lane, size_t L, size_t s, const double* pm, size_t nb, const double* w, size_t m,
                 double* out, size_t os) {
  for (size_t j0 = 0; j0 < m; j0 += kGroup) {
    const size_t g = std::min(kGroup, m - j0);
    size_t lo[kGroup] = {};
    // The first block whose running maximum stops the scan: pm read along the blocks is NaN
    // first, then non-decreasing, so the test is false up to some block and true from there.
    size_t n = nb;
    while (n > 1) {
      const size_t half = n / 2;
      for (size_t i = 0; i < g; ++i) lo[i] = stops<S>(pm[(lo[i] + half - 1) * s], w[j0 + i]) ? lo[i] : lo[i] + half;
      n -= half;
    }
    for (size_t i = 0; i < g; ++i) {
      if (nb > 0 && !stops<S>(pm[lo[i] * s], w[j0 + i])) ++lo[i];
      if (lo[i] < nb) __builtin_prefetch(lane + lo[i] * kBlock * s);
    }
    for (size_t i = 0; i < g; ++i) {
      const double v = w[j0 + i];
      if (v != v) {  // a NaN v stops no scan
        out[(j0 + i) * os] = static_cast<double>(L);
        continue;
      }
      // No element before block lo stops the scan; the block's greatest one does, so the
      // scan ends inside it (past the blocks read, at L).
      size_t t = std::min(lo[i] * kBlock, L);
      while (t < L && !stops<S>(lane[t * s], v)) ++t;
      out[(j0 + i) * os] = static_cast<double>(t);
    }
  }
}

// The same for values that mostly ascend (sorted, or long sorted runs), one after another: the
// position of a value is never below that of a smaller one before it (an element that stops
// the scan for the greater value stops it for the smaller), so the search starts where the
// last one ended and gallops forward over the block maxima, then scans on from the last
// position. A value below the one before starts from the lane's first block again.
template <Side S>
void search_lane_rising(const double* lane, size_t L, size_t s, const double* pm, size_t nb, const double* w,
                        size_t m, double* out, size_t os) {
  size_t b = 0, t_prev = 0;
  double prev = -std::numeric_limits<double>::infinity();
  for (size_t j = 0; j < m; ++j) {
    const double v = w[j];
    if (v != v) {  // a NaN v stops no scan
      out[j * os] = static_cast<double>(L);
      continue;
    }
    if (!(v >= prev)) b = 0, t_prev = 0;
    prev = v;
    // No block below lo stops the scan; hi is the first probe that does, or nb.
    size_t lo = b, hi = b;
    for (size_t step = 1; hi < nb && !stops<S>(pm[hi * s], v); step *= 2) {
      lo = hi + 1;
      hi += step;
    }
    hi = std::min(hi, nb);
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (stops<S>(pm[mid * s], v)) hi = mid;
      else lo = mid + 1;
    }
    size_t t = std::max(std::min(lo * kBlock, L), t_prev);
    while (t < L && !stops<S>(lane[t * s], v)) ++t;
    out[j * os] = static_cast<double>(t);
    b = lo, t_prev = t;
  }
}

template <Side S>
void scan_lanes(const double* px, const Lanes& ln, std::span<const double> v, double* po) {
  const size_t L = ln.len, M = v.size(), inner = ln.inner;
  if (M < 2) {
    // One value: the scan itself reads no more than the block maxima would.
    for (size_t q = 0; q < ln.count(); ++q) {
      const size_t o = q / inner, r = q % inner;
      const double* lane = px + ln.start(q);
      for (size_t j = 0; j < M; ++j) {
        size_t p = 0;
        while (p < L && !stops<S>(lane[p * inner], v[j])) ++p;
        po[o * M * inner + j * inner + r] = static_cast<double>(p);
      }
    }
    return;
  }
  double top = std::numeric_limits<double>::quiet_NaN();
  for (double w : v)
    if (w > top || top != top) top = w;
  // Values in ascending order but for a few falls (one in kRisingRuns or fewer) go one after
  // another, each search starting where the one before ended; only while that start lies
  // within about a block of the answer on average (the runs together cross the lane's blocks
  // no more than once a value): runs that each sweep the whole lane would gallop far for every
  // value, one after another, where the groups' searches overlap their loads.
  size_t falls = 0;
  for (size_t j = 1; j < M; ++j) falls += v[j] < v[j - 1];
  const size_t nb = (L + kBlock - 1) / kBlock;
  const bool rising = falls * kRisingRuns <= M && (falls + 1) * nb <= M;
  std::vector<double> pm(nb * inner);
  std::vector<size_t> used(inner);
  for (size_t o = 0; o < ln.outer; ++o) {
    const double* x = px + o * L * inner;
    block_prefix_max<S>(x, L, inner, top, pm.data(), used.data());
    for (size_t r = 0; r < inner; ++r)
      (rising ? search_lane_rising<S> : search_lane<S>)(x + r, L, inner, pm.data() + r, used[r], v.data(), M,
                                                        po + o * M * inner + r, inner);
  }
}

}  // namespace

// The lane scan, answered by a search: for a lane e_0 .. e_(L-1) let P_t be the
// greatest of e_0 .. e_t that is not NaN (none while all are NaN). If e_t stops the scan
// (e_t >= v, or e_t > v) then so does P_t >= e_t; and at the first t where P_t stops it,
// P_(t-1) does not, so P_t is not P_(t-1) but e_t itself, which then stops the scan too. So
// the first stopping t is the first t whose P_t stops, on any data, sorted or not, and P is
// NaN-free non-decreasing after its NaN start: a binary search finds that t. It runs over the
// running maxima of blocks of kBlock elements, then scans the one block it lands in.
Result<Array> searchsorted_lanes(const Array& data, size_t k, std::span<const double> v, bool scalar_v, Side side) {
  const RowMajor keep(data);
  const double* px = keep.data();
  const Lanes ln = lanes_of(data.shape(), k);
  const size_t M = v.size();
  Shape shape;
  for (size_t i = 0; i < data.ndim(); ++i) {
    if (i != k) shape.push_back(data.dim(i));
    else if (!scalar_v) shape.push_back(M);
  }
  auto made = Array::uninit(shape);
  if (!made) return fail(shape_error_to_value_error(made.error()));
  Array out = std::move(*made);
  if (out.size() == 0) return out;
  // Result element (o, j, r) sits at o * M * inner + j * inner + r.
  if (side == Side::Left) scan_lanes<Side::Left>(px, ln, v, out.ptr());
  else scan_lanes<Side::Right>(px, ln, v, out.ptr());
  return out;
}

}  // namespace kel::sorting
