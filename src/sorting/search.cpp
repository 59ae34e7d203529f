// Sorted search: a binary search of the flat sequence, and the forward scan of every lane
// (answered through the lane's running maximum, see searchsorted_lanes).
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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
// The shortest mean run of ascending values searched one after another when the runs may each
// cross the lane, and the fewest values a fall, or a far rise, when they do not.
constexpr size_t kRisingRuns = 64;
constexpr size_t kFewFalls = 16;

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

// The stop bits of the 8 elements x[0 .. 8), two bits an element in order: each compare's
// all-ones lanes are narrowed twice, so one byte mask covers them.
template <Side S>
inline unsigned stop_bits8(const double* x, __m128d v) {
  auto cmp = [v](const double* at) {
    const __m128d e = _mm_loadu_pd(at);
    return _mm_castpd_si128(S == Side::Left ? _mm_cmpge_pd(e, v) : _mm_cmpgt_pd(e, v));  // false on NaN
  };
  const __m128i lo = _mm_packs_epi32(cmp(x), cmp(x + 2)), hi = _mm_packs_epi32(cmp(x + 4), cmp(x + 6));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
}

// The first t in [t0, L) of a contiguous lane whose element stops the scan for v, or L.
template <Side S>
inline size_t first_stop(const double* lane, size_t t0, size_t L, double v) {
  const __m128d vv = _mm_set1_pd(v);
  size_t t = t0;
  for (; t + 8 <= L; t += 8)
    if (const unsigned m = stop_bits8<S>(lane + t, vv)) return t + std::countr_zero(m) / 2;
  while (t < L && !stops<S>(lane[t], v)) ++t;
  return t;
}

// The same in a whole block x[0 .. kBlock) known to hold a stopping element: every element
// is compared, so where it lies costs no mispredicted exit.
template <Side S>
inline size_t block_stop(const double* x, double v) {
  static_assert(kBlock % 8 == 0 && kBlock <= 32);
  const __m128d vv = _mm_set1_pd(v);
  uint64_t bits = 0;
  for (size_t k = 0; k < kBlock / 8; ++k) bits |= uint64_t{stop_bits8<S>(x + 8 * k, vv)} << (16 * k);
  return static_cast<size_t>(std::countr_zero(bits)) / 2;
}

// The position of v (not NaN) in lane (stride s, length L) whose answer lies in block b (b = nb
// when no block maximum stops it) and is at least t0.
template <Side S, bool Whole>
inline size_t scan_block(const double* lane, size_t L, size_t s, size_t nb, size_t b, size_t t0, double v) {
  if (b == nb) return L;
  const size_t start = b * kBlock;
  size_t t = std::max(start, t0);
  if (s == 1) {
    if (Whole && start + kBlock <= L) return start + block_stop<S>(lane + start, v);
    return first_stop<S>(lane, t, L, v);
  }
  while (t < L && !stops<S>(lane[t * s], v)) ++t;
  return t;
}

// Positions are below 2^63, where the signed conversion gives the same double in one instruction.
inline double position(size_t t) { return static_cast<double>(static_cast<int64_t>(t)); }

// The first block in [lo, hi] whose running maximum stops the scan for v, given that none below
// lo does and block hi does (or hi = nb): a search of fixed steps, each a conditional move.
template <Side S>
inline size_t first_block(const double* pm, size_t s, size_t lo, size_t hi, double v) {
  size_t n = hi - lo + 1;
  while (n > 1) {
    const size_t half = n / 2;
    lo = stops<S>(pm[(lo + half - 1) * s], v) ? lo : lo + half;
    n -= half;
  }
  return lo;
}

// The answer blocks of w[0 .. g), g <= kGroup, in a lane through the first nb of its block
// maxima pm (stride s): the first block whose running maximum stops the scan, nb when none
// does. Written to out[i * os], whose place holds the block until the scan; searched together,
// so their loads overlap. A NaN v gets some block.
template <Side S>
void group_blocks(const double* pm, size_t s, size_t nb, const double* w, size_t g, double* out, size_t os) {
  size_t at[kGroup] = {};
  // pm read along the blocks is NaN first, then non-decreasing, so the test is false up to
  // some block and true from there.
  for (size_t n = nb + 1; n > 1;) {
    const size_t half = n / 2;
    for (size_t i = 0; i < g; ++i) at[i] = stops<S>(pm[(at[i] + half - 1) * s], w[i]) ? at[i] : at[i] + half;
    n -= half;
  }
  for (size_t i = 0; i < g; ++i) out[i * os] = position(at[i]);
}

// Blocks ahead whose first elements are fetched while a block is scanned.
constexpr size_t kAhead = 8;

// Positions of w[0 .. m) in lane `lane` (stride s, length L) from their answer blocks (among
// nb) in out[j * os], written over them: the blocks are known ahead, so each is fetched while
// earlier ones are scanned.
template <Side S>
void scan_blocks(const double* lane, size_t L, size_t s, size_t nb, const double* w, size_t m, double* out,
                 size_t os) {
  auto block = [&](size_t j) { return static_cast<size_t>(out[j * os]); };
  auto fetch = [&](size_t j) {
    if (const size_t b = block(j); b < nb) __builtin_prefetch(lane + b * kBlock * s);
  };
  for (size_t j = 0; j < std::min(kAhead, m); ++j) fetch(j);
  for (size_t j = 0; j < m; ++j) {
    if (j + kAhead < m) fetch(j + kAhead);
    const double v = w[j];
    // A NaN v stops no scan; no element before block(j) stops the scan and the block's
    // greatest one does, so the scan ends inside it.
    out[j * os] = position(v != v ? L : scan_block<S, true>(lane, L, s, nb, block(j), 0, v));
  }
}

// Every value in groups, each searched over all the blocks, then the blocks scanned.
template <Side S>
void search_lane(const double* lane, size_t L, size_t s, const double* pm, size_t nb, const double* w, size_t m,
                 double* out, size_t os) {
  for (size_t j = 0; j < m; j += kGroup)
    group_blocks<S>(pm, s, nb, w + j, std::min(kGroup, m - j), out + j * os, os);
  scan_blocks<S>(lane, L, s, nb, w, m, out, os);
}

// The same for values that mostly ascend (sorted, or sorted runs), one after another: the
// position of a value is never below that of a smaller one before it (an element that stops
// the scan for the greater value stops it for the smaller), so the search starts where the
// last one ended and gallops forward over the block maxima, then scans on from the last
// position. A value below the one before is searched over all the blocks.
template <Side S>
void search_lane_rising(const double* lane, size_t L, size_t s, const double* pm, size_t nb, const double* w,
                        size_t m, double* out, size_t os) {
  size_t b = 0, t_prev = 0;
  double prev = std::numeric_limits<double>::quiet_NaN();  // none yet: the first is searched in full
  for (size_t j = 0; j < m; ++j) {
    const double v = w[j];
    if (v != v) {  // a NaN v stops no scan
      out[j * os] = position(L);
      continue;
    }
    if (v == prev) {  // the same value, the same answer
      out[j * os] = position(t_prev);
      continue;
    }
    size_t lo;
    if (v >= prev) {
      // No block below lo stops the scan; hi is the first probe that does, or nb.
      size_t hi = b;
      lo = b;
      for (size_t step = 1; hi < nb && !stops<S>(pm[hi * s], v); step *= 2) {
        lo = hi + 1;
        hi += step;
      }
      lo = first_block<S>(pm, s, lo, std::min(hi, nb), v);
    } else {
      lo = first_block<S>(pm, s, 0, nb, v);
      t_prev = 0;
    }
    const size_t t = scan_block<S, false>(lane, L, s, nb, lo, t_prev, v);
    out[j * os] = position(t);
    prev = v, b = lo, t_prev = t;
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
  const double top = block_max(v.data(), M);  // the greatest value searched, NaN when all are
  // Values in ascending order but for a few falls go one after another, each search starting
  // where the one before ended, while that start mostly lies within about a block of the
  // answer: runs that each sweep the whole lane would gallop far for every value, one after
  // another, where the groups' searches overlap their loads. Either the runs together cross
  // the lanes' blocks no more than once a value, or few rises span more than a block's share
  // of the finite values' range (a lane spread evenly over it; a fall is searched in full).
  size_t falls = 0;
  for (size_t j = 1; j < M; ++j) falls += v[j] < v[j - 1];
  const size_t nb = (L + kBlock - 1) / kBlock;
  bool rising = falls * kRisingRuns <= M && (falls + 1) * nb <= M;
  if (!rising && falls * kFewFalls <= M) {
    // The range from every kFewFalls-th value: a narrower one only makes more rises far.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (size_t j = 0; j < M; j += kFewFalls)
      if (std::isfinite(v[j])) lo = std::min(lo, v[j]), hi = std::max(hi, v[j]);
    const double step = (hi - lo) / static_cast<double>(std::max<size_t>(nb, 1));
    size_t far = 0;
    for (size_t j = 1; j < M && far * kFewFalls <= M; ++j)
      far += v[j] >= v[j - 1] && !(v[j] - v[j - 1] <= step);  // an infinity is far
    rising = far * kFewFalls <= M;
  }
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
