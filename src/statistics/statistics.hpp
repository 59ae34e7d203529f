// Reductions, extremes, spread and running totals: the Python-free kernels of the statistics
// functions and of the matching ndarray methods.
//
// Conventions every reduction here shares (and the NaN-ignoring family reuses):
//  - only `data` is read; results are new real row-major arrays;
//  - axis None is the whole array; a negative axis is counted once from the end; each
//    function names its own out-of-range text;
//  - a whole-array result is 0-d, or ndim ones with keepdims; an axis result has the reduced
//    shape, or the kept shape (axis set to 1) with keepdims;
//  - the shape terms of an axis are axes::Lanes (outer, len, inner over the row-major order).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lib/core/array.hpp"
#include "lib/core/axes.hpp"
#include "lib/core/errors.hpp"
#include "lib/core/simd.hpp"
#include "threadpool/pool.hpp"

namespace kel::stats {

// ---- shapes and axes ---------------------------------------------------------------------

// "axis A is out of range for an array of N dimensions": the text of sum, prod, min, max,
// ptp and average.
std::string axis_range_text(int64_t axis, size_t ndim);
// The axis normalised into [0, ndim) or ValueError `text`.
Result<size_t> check_axis(int64_t axis, size_t ndim, std::string_view text);
// check_axis with axis_range_text.
Result<size_t> check_axis_range(int64_t axis, size_t ndim);

// 0-d, or ndim ones with keepdims.
Shape whole_shape(size_t ndim, bool keepdims);
// The shape without axis a, or with axis a set to 1 under keepdims.
Shape axis_shape(std::span<const size_t> shape, size_t a, bool keepdims);
// Gives a row-major array (offset 0) another shape of the same count, in place.
Array reshape_row_major(Array r, std::span<const size_t> shape);
// A new row-major array of `shape` holding v everywhere.
Array filled(std::span<const size_t> shape, double v);

// The axis with the smallest stride magnitude, from the last towards the first, a tie
// keeping the later axis. ndim >= 1.
size_t smallest_stride_axis(const Array& a);

// ---- sums --------------------------------------------------------------------------------

// Eight partial sums over x[0..n), combined as (p0+p4), (p1+p5), (p2+p6), (p3+p7) into a
// total from 0.0, then the last n % 8 elements one at a time. f maps each element first.
// Without f the loop is the instruction-set table's (same order, same bits).
template <class F>
double eight_partial_sum(const double* __restrict x, size_t n, const F& f) {
  double p[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const size_t main = n - n % 8;
  for (size_t i = 0; i < main; i += 8)
    for (size_t l = 0; l < 8; ++l) p[l] += f(x[i + l]);
  double total = 0.0;
  total = total + (p[0] + p[4]);
  total = total + (p[1] + p[5]);
  total = total + (p[2] + p[6]);
  total = total + (p[3] + p[7]);
  for (size_t i = main; i < n; ++i) total = total + f(x[i]);
  return total;
}

inline double eight_partial_sum(const double* x, size_t n) { return simd::active().sum8(x, n); }

// The sum of a 1-D lane of n elements with the given step, taken as a 1-D array: a
// gap-free lane (step +-1 or under two elements) by eight partials from its lowest
// address, any other in order.
double lane_sum(const double* first, size_t n, ptrdiff_t step);

// The whole-array sum: a dense block by eight partials in storage order from its lowest
// address, otherwise row by row along the last axis. Empty: 0.0.
double sum_all(const Array& a);

// The sum along axis a (normalised), in the reduced shape, row-major. `pooled` spreads the
// outputs over the global pool (each output whole on one worker, so the bits do not change).
Array sum_along(const Array& a, size_t axis, bool pooled = false);

// ---- lane loops over a row-major buffer --------------------------------------------------

// Lanes folded side by side: eight neighbouring lanes when each is contiguous (inner 1),
// else up to kSideLanes consecutive inner indices of one outer index.
inline constexpr size_t kSideLanes = 64;

// Folds every lane j in [lo, hi) of a row-major buffer in increasing k:
// acc = init(j); acc = step(acc, x_k, j); out[j] = finish(acc, j). Neighbouring lanes are
// folded side by side (each lane's own order untouched), so short or strided lanes still
// run at memory speed.
template <class Acc, class Init, class Step, class Finish>
void fold_lanes(const double* buf, const axes::Lanes& l, double* out, size_t lo, size_t hi, const Init& init,
                const Step& step, const Finish& finish) {
  Acc acc[kSideLanes];
  size_t j = lo;
  while (j < hi) {
    size_t g;
    if (l.inner == 1) {
      g = std::min<size_t>(8, hi - j);
      for (size_t t = 0; t < g; ++t) acc[t] = init(j + t);
      const double* base = buf + j * l.len;
      for (size_t k = 0; k < l.len; ++k)
        for (size_t t = 0; t < g; ++t) acc[t] = step(acc[t], base[t * l.len + k], j + t);
    } else {
      const size_t o = j / l.inner, i = j % l.inner;
      g = std::min({kSideLanes, hi - j, l.inner - i});
      for (size_t t = 0; t < g; ++t) acc[t] = init(j + t);
      const double* base = buf + o * l.len * l.inner + i;
      for (size_t k = 0; k < l.len; ++k) {
        const double* row = base + k * l.inner;
        for (size_t t = 0; t < g; ++t) acc[t] = step(acc[t], row[t], j + t);
      }
    }
    for (size_t t = 0; t < g; ++t) out[j + t] = finish(acc[t], j + t);
    j += g;
  }
}

// The lane loop for fold_lanes: body(first, last) over lane ranges made of whole groups of
// side-by-side lanes, so no two threads share a group; on the global pool when `pooled`.
// Every lane is folded whole by one thread: the bits do not depend on the route.
template <class F>
void for_lane_groups(const axes::Lanes& l, bool pooled, F&& body) {
  const size_t n = l.count();
  if (n == 0) return;
  if (!pooled) {
    body(size_t(0), n);
    return;
  }
  const size_t side = l.inner == 1 ? 8 : kSideLanes;
  const size_t per_outer = l.inner == 1 ? 0 : (l.inner + side - 1) / side;
  const size_t groups = l.inner == 1 ? (n + side - 1) / side : l.outer * per_outer;
  auto first_lane = [&](size_t gi) {
    if (l.inner == 1) return std::min(gi * side, n);
    if (gi == groups) return n;
    return (gi / per_outer) * l.inner + (gi % per_outer) * side;
  };
  const size_t per_group = std::max<size_t>(1, std::min(side, n) * l.len);
  pool::parallel_for(groups, std::max<size_t>(1, 16384 / per_group),
                     [&](size_t g0, size_t g1) { body(first_lane(g0), first_lane(g1)); });
}

// ---- running totals ----------------------------------------------------------------------

// One block of `len` x `inner` row-major elements: every inner column becomes its running
// fold from `start` along k. fold(t, x) gives the new running value.
template <class Fold>
void running_block(double* block, size_t inner, size_t len, double start, const Fold& fold) {
  if (len == 0) return;
  if (inner == 1) {
    // The running value stays in a register: read back from the element just stored, each
    // step would wait for the store to forward as well as for the fold.
    double t = start;
    for (size_t k = 0; k < len; ++k) block[k] = t = fold(t, block[k]);
    return;
  }
  for (size_t i = 0; i < inner; ++i) block[i] = fold(start, block[i]);
  for (size_t k = 1; k < len; ++k) {
    const double* __restrict prev = block + (k - 1) * inner;
    double* __restrict cur = block + k * inner;
    for (size_t i = 0; i < inner; ++i) cur[i] = fold(prev[i], cur[i]);
  }
}

// G contiguous rows of `len` elements from p, each its own running fold from `start`, side by
// side so that their chains of folds overlap.
template <size_t G, class Fold>
void running_row_group(double* p, size_t len, double start, const Fold& fold) {
  double t[G];
  for (size_t g = 0; g < G; ++g) t[g] = start;
  for (size_t k = 0; k < len; ++k) {
    for (size_t g = 0; g < G; ++g) t[g] = fold(t[g], p[g * len + k]);
    for (size_t g = 0; g < G; ++g) p[g * len + k] = t[g];
  }
}

// `rows` contiguous rows of `len` elements, each its own running fold from `start`: four rows
// at a time, then two (a piece of a pooled loop over rows often holds just two).
template <class Fold>
void running_rows(double* p, size_t rows, size_t len, double start, const Fold& fold) {
  size_t r = 0;
  for (; r + 4 <= rows; r += 4) running_row_group<4>(p + r * len, len, start, fold);
  if (r + 2 <= rows) {
    running_row_group<2>(p + r * len, len, start, fold);
    r += 2;
  }
  for (; r < rows; ++r) running_block(p + r * len, 1, len, start, fold);
}

void running_sum_chunk(double* block, size_t inner, size_t len, double start);
void running_product_chunk(double* block, size_t inner, size_t len, double start);

enum class Running { Sum, Product };

// The running sums or products of one real part: axis None over the row-major order into
// a 1-D result on the calling thread; an axis (normalised) block by block on the facility's
// default pool, in the input's shape.
Array running_part(const Array& part, std::optional<size_t> axis, Running kind);
// Complex running products from (1, 0), with the same axis handling; calling thread.
NdArray running_complex_product(const NdArray& x, std::optional<size_t> axis);

// ---- the reductions ----------------------------------------------------------------------

Result<NdArray> sum_reduce(const NdArray& x, std::optional<int64_t> axis, bool keepdims);
Result<NdArray> mean_reduce(const NdArray& x, std::optional<int64_t> axis, bool keepdims);
Result<NdArray> prod_reduce(const NdArray& x, std::optional<int64_t> axis, bool keepdims);

// The smallest (largest) non-NaN element of each lane along axis a (normalised), +inf
// (-inf) where there is none; the first of equal elements along the axis stays.
Array lane_min(const Array& data, size_t a);
Array lane_max(const Array& data, size_t a);
Result<NdArray> min_reduce(const NdArray& x, std::optional<int64_t> axis, bool keepdims);
Result<NdArray> max_reduce(const NdArray& x, std::optional<int64_t> axis, bool keepdims);
Result<NdArray> ptp_reduce(const NdArray& x, std::optional<int64_t> axis);

// Row-major flat positions of the whole-array extremes ("Empty array" when there is none).
Result<uint64_t> argmin_flat(const NdArray& x);
Result<uint64_t> argmax_flat(const NdArray& x);
// Positions along a non-negative axis ("axis out of bounds"), or the flat one as 0-d.
Result<NdArray> argmin_axis(const NdArray& x, std::optional<int32_t> axis);
Result<NdArray> argmax_axis(const NdArray& x, std::optional<int32_t> axis);

// var (root false) or std (root true) with the divisor count - ddof (NaN when ddof >= count).
Result<NdArray> variance_reduce(const NdArray& x, std::optional<int64_t> axis, uint64_t ddof, bool keepdims,
                                bool root);

}  // namespace kel::stats
