// Shapes and axes of the reductions, the sums and means, and the products.
#include <cmath>
#include <cstring>

#include "lib/core/layout.hpp"
#include "lib/core/simd.hpp"
#include "statistics/statistics.hpp"
#include "statistics/walk.hpp"

namespace kel::stats {

// ---- shapes and axes ---------------------------------------------------------------------

std::string axis_range_text(int64_t axis, size_t ndim) {
  return "axis " + std::to_string(axis) + " is out of range for an array of " + std::to_string(ndim) + " dimensions";
}

// On failure the error is rebuilt as an ApiError, the type the reductions return; on success the
// normalized index is passed on.
Result<size_t> check_axis(int64_t axis, size_t ndim, std::string_view text) {
  auto k = axes::normalize_axis(axis, ndim, text);
  if (!k) return fail(ApiError::from(std::move(k.error())));
  return *k;
}

// The text is formed only for an axis that fails: most calls pass and would pay for it.
Result<size_t> check_axis_range(int64_t axis, size_t ndim) {
  auto k = axes::normalize_axis(axis, ndim, {});
  if (k) return *k;
  // Repeats the check that has just failed, this time with the full text, so the error path of
  // check_axis yields the message.
  return check_axis(axis, ndim, axis_range_text(axis, ndim));
}

// For three dimensions this gives (1, 1, 1) with keepdims and the empty, zero-dimensional shape
// without.
Shape whole_shape(size_t ndim, bool keepdims) { return keepdims ? Shape(ndim, 1) : Shape{}; }

// Shape (2, 3, 4) reduced along a = 1 becomes (2, 4), or (2, 1, 4) with keepdims.
Shape axis_shape(std::span<const size_t> shape, size_t a, bool keepdims) {
  Shape s;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i != a) s.push_back(shape[i]);
    else if (keepdims) s.push_back(1);
  }
  return s;
}

// Replaces only the layout and moves no element, so r must already be packed in row-major order
// and `shape` must have the same element count. Inserting an axis of length 1 into a result of
// sum_along meets both conditions.
Array reshape_row_major(Array r, std::span<const size_t> shape) {
  r.set_layout(Shape(shape), c_strides(shape), r.offset());
  return r;
}

Array filled(std::span<const size_t> shape, double v) { return unwrap_shape(Array::full(shape, v)); }

// The array needs at least one dimension, since ndim() - 1 would wrap at zero. The scan runs from
// the last axis down and replaces only on a strictly smaller stride, so a tie goes to the later
// axis. Strides (4, 1) give axis 1, strides (1, 4) give axis 0.
size_t smallest_stride_axis(const Array& a) {
  size_t best = a.ndim() - 1;
  for (size_t i = a.ndim() - 1; i-- > 0;)
    if (std::abs(a.stride(i)) < std::abs(a.stride(best))) best = i;
  return best;
}

// ---- sums --------------------------------------------------------------------------------

namespace {

// Adds strictly from first to last, which fixes the rounding. The index is made signed before the
// multiplication so that a negative step walks backwards.
double in_order_sum(const double* first, size_t n, ptrdiff_t step) {
  double total = 0.0;
  for (size_t i = 0; i < n; ++i) total = total + first[static_cast<ptrdiff_t>(i) * step];
  return total;
}

// A row of an array that is not one block: partial sums only for a forward unit step.
double row_sum(const double* first, size_t n, ptrdiff_t step) {
  // With fewer than two elements the step is never used, so any step may take this path. A step of
  // -1 stays in order here, unlike in lane_sum.
  if (n < 2 || step == 1) return eight_partial_sum(first, n);
  return in_order_sum(first, n, step);
}

}  // namespace

double lane_sum(const double* first, size_t n, ptrdiff_t step) {
  if (n < 2 || step == 1) return eight_partial_sum(first, n);
  // A reversed lane is summed from its lowest address, so it gives the same result as the same
  // block read forward. With n = 4 the start moves back by 3 elements; n is at least 2 here.
  if (step == -1) return eight_partial_sum(first - (n - 1), n);
  return in_order_sum(first, n, step);
}

double sum_all(const Array& a) {
  const size_t n = a.size();
  if (n == 0) return 0.0;
  // One block is summed in memory order, whatever the order of its axes.
  if (a.is_dense()) return eight_partial_sum(a.ptr() + block_offset(a), n);
  double total = 0.0;
  for_each_run<1>(a.shape(), {a.ptr()}, {a.strides().span()},
                  [&](std::array<double*, 1> p, size_t len, std::array<ptrdiff_t, 1> st) {
                    // Each run is rounded on its own before it joins the total, so equal values in
                    // a layout with gaps can differ from the dense result in the last bits.
                    total = total + row_sum(p[0], len, st[0]);
                  });
  return total;
}

// Returns a packed row-major array without the reduced axis; callers that keep the dimension put
// it back with reshape_row_major. The stride of the axis decides between summing lane by lane and
// adding whole slices, so that memory is read in nearly sequential order.
Array sum_along(const Array& a, size_t axis, bool pooled) {
  const Reduced r = reduced_of(a, axis);
  const axes::Lanes l = axes::lanes_of(a.shape(), axis);
  // The zeros are needed twice: the slice path below accumulates into them, and they are the
  // result for an axis of length 0. Shape (3, 0) along axis 1 gives three times 0.0.
  Array res = unwrap_shape(Array::zeros(r.shape, r.len ? l.count() : 0));
  double* const out = res.ptr();
  if (res.size() == 0 || r.len == 0) return res;
  const double* base = a.ptr();
  // For a row-major (3, 4) array with strides (4, 1), axis 1 is summed by lanes here and axis 0
  // goes to the slice path.
  if (smallest_stride_axis(a) == axis) {
    // Each output is the sum of its lane as a 1-D array.
    axes::for_lanes(l, pooled, [&](size_t lo, size_t hi) {
      walk_reduced(r, base, out, Order::C, lo, hi,
                   [&](const double* in, ptrdiff_t is, double* o, ptrdiff_t os, size_t n) {
                     for (size_t t = 0; t < n; ++t) {
                       const ptrdiff_t q = static_cast<ptrdiff_t>(t);
                       // One call computes an output completely, so where the ranges are cut does
                       // not affect its value.
                       o[q * os] = lane_sum(in + q * is, r.len, r.step);
                     }
                   });
    });
    return res;
  }
  // The sub-arrays at axis positions 0, 1, ... added in turn, element by element. The
  // sub-arrays differ only in their first element, so one walk pairs every output with its
  // elements at all positions; each output still takes them in axis order.
  const Order o = slice_order(r, base);
  const simd::Kernels& kt = simd::active();
  const ptrdiff_t step = r.step;
  const size_t len = r.len;
  axes::for_lanes(l, pooled, [&](size_t lo, size_t hi) {
    walk_reduced(r, base, out, o, lo, hi, [&](const double* in, ptrdiff_t is, double* dst, ptrdiff_t os, size_t n) {
      // Both sides advance by one element, so the kernel can add the `len` rows of n elements;
      // other steps use the loops below.
      if (is == 1 && os == 1) {
        kt.add_rows(dst, in, step, len, n);
        return;
      }
      // The axis position is the outer loop: a whole slice is read before the next one, and each
      // output still receives positions 0, 1, ... in turn.
      for (size_t k = 0; k < len; ++k) {
        const double* row = in + static_cast<ptrdiff_t>(k) * step;
        for (size_t t = 0; t < n; ++t) {
          const ptrdiff_t q = static_cast<ptrdiff_t>(t);
          dst[q * os] = dst[q * os] + row[q * is];
        }
      }
    });
  });
  return res;
}

Result<NdArray> sum_reduce(const NdArray& x, std::optional<int64_t> axis, bool keepdims) {
  const Array& a = x.data;
  if (!axis) return NdArray::real(filled(whole_shape(a.ndim(), keepdims), sum_all(a)));
  auto k = check_axis_range(*axis, a.ndim());
  if (!k) return fail(k.error());
  return NdArray::real(reshape_row_major(sum_along(a, *k), axis_shape(a.shape(), *k, keepdims)));
}

Result<NdArray> mean_reduce(const NdArray& x, std::optional<int64_t> axis, bool keepdims) {
  const Array& a = x.data;
  if (!axis) {
    const size_t n = a.size();
    // An empty array has mean 0.0 here; dividing would give 0 / 0, a NaN.
    const double m = n == 0 ? 0.0 : sum_all(a) / static_cast<double>(n);
    return NdArray::real(filled(whole_shape(a.ndim(), keepdims), m));
  }
  auto k = check_axis(*axis, a.ndim(), "Invalid axis");
  if (!k) return fail(k.error());
  // Unlike sum_reduce, which returns zeros for an axis of length 0, the mean reports an error
  // before it could divide by zero.
  if (a.dim(*k) == 0) return value_error("Invalid axis");
  Array s = sum_along(a, *k);
  const double len = static_cast<double>(a.dim(*k));
  double* p = s.ptr();
  // The plain index is enough because the result of sum_along is packed; the axis is put back only
  // afterwards.
  for (size_t i = 0, n = s.size(); i < n; ++i) p[i] = p[i] / len;
  return NdArray::real(reshape_row_major(std::move(s), axis_shape(a.shape(), *k, keepdims)));
}

// ---- products ----------------------------------------------------------------------------

Result<NdArray> prod_reduce(const NdArray& x, std::optional<int64_t> axis, bool keepdims) {
  const Array& a = x.data;
  if (!axis) {
    // The product of no elements is 1, so an empty array gives 1.0.
    double p = 1.0;
    if (a.is_c_contiguous()) {
      const double* v = a.ptr();
      for (size_t i = 0, n = a.size(); i < n; ++i) p = p * v[i];
    } else {
      for_each_element(a.view(), [&](double& v) { p = p * v; });
    }
    return NdArray::real(filled(whole_shape(a.ndim(), keepdims), p));
  }
  auto k = check_axis_range(*axis, a.ndim());
  if (!k) return fail(k.error());
  // The lanes below are computed from the shape alone, without strides, so the fold needs its
  // input in row-major order.
  const RowMajor buf(a);
  const axes::Lanes l = axes::lanes_of(a.shape(), *k);
  Array out = unwrap_shape(Array::uninit(axis_shape(a.shape(), *k, keepdims)));
  double* o = out.ptr();
  for_lane_groups(l, true, [&](size_t lo, size_t hi) {
    // The three functions are the start value, the step and the final conversion, which changes
    // nothing here. A lane 2, 3, 4 folds as 1 * 2 * 3 * 4 = 24.
    fold_lanes<double>(
        buf.data(), l, o, lo, hi, [](size_t) { return 1.0; }, [](double p, double v, size_t) { return p * v; },
        [](double p, size_t) { return p; });
  });
  return NdArray::real(std::move(out));
}

}  // namespace kel::stats
