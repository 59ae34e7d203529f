// Shape manipulation kernels: reshaping, joining, axis permutation, flips, rolls, turns,
// tiling, repeats, resizes, insertion and diagonals. No interpreter objects: the entries
// files convert the arguments and call these on NdArray values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"
#include "lib/core/int64.hpp"
#include "lib/core/targets.hpp"

namespace kel::manip {

// ---- copies ----------------------------------------------------------------------------

// copy_strided (as copy_view), row_major_copy and RowMajor live beside Array::to_c (lib/core/array.hpp).
inline void copy_view(const View& src, const View& dst) { copy_strided(src, dst); }

// ---- reshape, flatten, squeeze, dimensions ---------------------------------------------

// The requested shape resolved against n elements (one -1 inferred), or the ValueError.
Result<Shape> resolve_reshape(std::span<const int64_t> requested, size_t n);
// data and imag under the requested shape; row-major storage only.
Result<NdArray> reshape_array(const NdArray& a, std::span<const int64_t> requested);
// data and imag reinterpreted under a shape of the same element count (row-major only).
Result<NdArray> reinterpret(const NdArray& a, std::span<const size_t> shape);

// One-dimensional copies of data and imag in row-major order.
NdArray flatten_array(const NdArray& a);
// Appends the elements of a row-major list in column-major order (axis 0 fastest). `steps`
// are the row-major steps of `shape`; the caller passes level = shape.size() and start 0.
void gather_column_major(size_t level, size_t start, std::span<const size_t> shape,
                         std::span<const size_t> steps, std::span<const double> src, std::vector<double>& out);
// flatten_full: "F" on two or more axes gathers column-major (real result).
NdArray flatten_full(const NdArray& a, bool fortran);

// Every axis shorter than 2 removed.
Result<NdArray> squeeze_array(const NdArray& a);
// A length-1 axis inserted before position axis (axis in [-(d+1), d]); real result.
Result<NdArray> expand_dims(const NdArray& a, int64_t axis);
// atleast_1d/2d/3d (rank = 1, 2, 3).
Result<NdArray> atleast(const NdArray& a, size_t rank);
// data broadcast to a shape, row-major, real.
Result<Array> broadcast_to(const Array& a, std::span<const size_t> shape);
// The row-major elements repeated cyclically into a new shape (resize_qz, ndarray.resize).
Result<Array> resize_cyclic(const Array& a, std::span<const size_t> shape);
// ndarray.repeat: each element `repeats` times (no axis) or each outer block `repeats` times.
Result<Array> repeat(const Array& a, uint64_t repeats, std::optional<int64_t> axis);

// ---- joining ---------------------------------------------------------------------------

// The container's concatenation of equal-rank parts along an axis. Storage order: axis 0
// row-major; the last axis of a rank >= 2 result column-major; any other axis outermost with
// the remaining axes row-major beneath.
SResult<Array> concatenate_parts(std::span<const View> parts, size_t axis);
// The joined arrays, read in place for the whole call.
using Inputs = std::span<const NdArray* const>;
Result<NdArray> concatenate(Inputs arrays, size_t axis);
// Components of one shape (any storage order) joined along a new axis in [0, d].
Result<Array> stack_arrays(std::span<const size_t> shape, size_t axis, std::vector<Array> components);
// Per input its imag, or a plane of zeros of its shape when it has none.
std::vector<View> imag_planes(Inputs arrays);
Result<NdArray> stack(Inputs arrays, size_t axis);
Result<Array> vstack(Inputs arrays);
Result<Array> hstack(Inputs arrays);
Result<Array> column_stack(Inputs arrays);

// ---- axis permutation ------------------------------------------------------------------

// Result axis i is input axis p[i]. A dense input keeps its strides under the new order; any
// other is copied row-major.
NdArray permute(const NdArray& a, std::span<const size_t> p);
Result<NdArray> transpose_axes(const NdArray& a, const std::optional<std::vector<int64_t>>& axes);
Result<NdArray> moveaxis(const NdArray& a, std::span<const int64_t> source, std::span<const int64_t> destination);
// Storage copied unchanged, the two axes' lengths and steps exchanged.
Result<NdArray> swapaxes(const NdArray& a, uint64_t axis1, uint64_t axis2);

// ---- flips, rolls, turns, tiles --------------------------------------------------------

// The flat row-major list `in` of a component of `shape`, reversed along one axis, or
// whole without an axis; an axis outside the shape copies. Writes in.size() values to out.
void flip_elements(std::optional<int64_t> axis, std::span<const size_t> shape, std::span<const double> in,
                   double* out);
// A row-major copy of `a` reversed along one axis (axis < a.ndim()).
Array flip_along_axis(const View& a, size_t axis);
NdArray flip(const NdArray& a, std::optional<int64_t> axis);
Result<NdArray> roll(const NdArray& a, int64_t shift, std::optional<int64_t> axis);
Result<NdArray> rot90(const NdArray& a, int64_t k, uint64_t axis1, uint64_t axis2);
Result<Array> tile(const Array& a, std::span<const uint64_t> reps);

// ---- insertion -------------------------------------------------------------------------

// Values inserted before the given positions, into the flattened component (axis absent) or
// as slabs along an axis.
Result<Array> insert_values(const Array& a, std::span<const int64_t> indices, std::span<const double> values,
                            std::optional<int64_t> axis);

// ---- diagonals -------------------------------------------------------------------------

// The real diagonal between two axes, min(r, c) - |offset| long, index 0 on the other axes.
Result<NdArray> diagonal_between_axes(const NdArray& a, int64_t offset, uint64_t axis1, uint64_t axis2);
// Every diagonal between two axes, the diagonal as the last axis (row-major input).
Result<Array> diagonal_ext(const Array& a, int64_t offset, int64_t axis1, int64_t axis2);

// ---- pieces: split, delete, compress -------------------------------------------------------

// What `indices_or_sections` asked for: a number of sections, a list of cut positions, or
// nothing usable (one piece).
struct SplitRequest {
  enum Kind { Whole, Sections, Indices } kind = Whole;
  uint64_t sections = 0;
  std::vector<int64_t> indices;
};
// Real pieces along an axis; the ValueError "axis <axis> out of bounds".
Result<std::vector<Array>> split(const Array& a, const SplitRequest& req, int64_t axis);
// The elements (flattened) or slabs (along an axis) whose positions are not listed.
Result<Array> delete_positions(const Array& a, std::span<const int64_t> indices, std::optional<int64_t> axis);
// The elements or slabs whose position is true in condition's row-major list.
Result<Array> compress(const Array& condition, const Array& a, std::optional<int64_t> axis);

// ---- diagonals and index tables ------------------------------------------------------------

// 2-D: the k-th diagonal; any other rank: a square matrix with the elements on it.
Result<Array> diag(const Array& v, int64_t k);
// (rows, cols) of the lower or upper triangle of an n x m matrix, offset k.
Result<std::pair<Array, Array>> tril_indices(uint64_t n, int64_t k, uint64_t m);
Result<std::pair<Array, Array>> triu_indices(uint64_t n, int64_t k, uint64_t m);

enum class RavelMode { Raise, Wrap, Clip };
Result<Array> ravel_multi_index(std::span<const NdArray> coords, std::span<const uint64_t> dims, RavelMode mode,
                                bool c_order);
// One coordinate array per entry of shape.
Result<std::vector<Array>> unravel_index(const Array& indices, std::span<const uint64_t> shape, bool c_order);

// ---- selection by index arrays -------------------------------------------------------------

// `choices` are row-major copies.
Result<Array> choose(const Array& a, std::span<const Array> choices);
Result<Array> take_along_axis(const Array& arr, const Array& indices, int64_t axis);

// ---- in-place writers ----------------------------------------------------------------------
// Each makes every check before its first write, so a failure leaves `dst`/`arr` unchanged.

Result<void> copyto(Array& dst, const Array& src);
Result<void> place(Array& arr, const Array& mask, const Array& vals);
Result<void> putmask(Array& arr, const Array& mask, const Array& vals);
Result<void> fill_diagonal(Array& arr, const Array& vals, bool wrap);
Result<void> put_along_axis(Array& arr, const Array& indices, const Array& values, int64_t axis);

// ---- the single loops (lib/core/targets.hpp), for the tests --------------------------------

namespace detail {
// out[p] = x[p * step] where m[p] is non-zero (NaN included), for p < n; step 0 repeats x[0].
// No other position of out is read or written.
using MaskedPutFn = void(double* out, const double* m, const double* x, size_t step, size_t n);
extern const targets::Single<MaskedPutFn> kMaskedPut;
// place's writes: out[p] = x[k] where m[p] is non-zero (NaN included), for p < N, k counting the
// positions written modulo n (n > 0).
using MaskedPlaceFn = void(double* out, const double* m, size_t N, const double* x, size_t n);
extern const targets::Single<MaskedPlaceFn> kMaskedPlace;
// src[j] for the kept j < E (bit j % 8 of keep[j / 8], no bit set past E), in order, into dst;
// nothing past the kept elements of dst is written.
using CompactRowFn = void(const double* src, const uint8_t* keep, size_t E, double* dst);
extern const targets::Single<CompactRowFn> kCompactRow;
// The flat indices of coordinate entries [lo, hi) under Raise into out[lo, hi): cols[d][t] the
// entry of axis d (truncated, NaN as 0), dims[d] its length, w[d] its weight. False when some
// entry lies outside its axis; that block's values are then unspecified.
using RavelRaiseFn = bool(std::span<const double* const> cols, std::span<const uint64_t> dims,
                          std::span<const int64_t> w, size_t lo, size_t hi, double* out);
extern const targets::Single<RavelRaiseFn> kRavelRaise;
}  // namespace detail

}  // namespace kel::manip
