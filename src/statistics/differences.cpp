// Differences, gradient, trapezoidal integration, and cleaning of values.
#include <cmath>
#include <limits>

#include "lib/core/layout.hpp"
#include "statistics/kernels.hpp"
#include "statistics/statistics.hpp"

namespace kel::stats {

namespace {

// Expects at least two values: the ends read v[1] and v[n - 2], and gradient turns away sizes 0
// and 1 first. Spacing is one, so the interior takes half the distance between its neighbours: 1,
// 4, 9 gives 3, (9 - 1) * 0.5 = 4, 5. With two values the loop is empty and both ends hold the
// same difference.
Array gradient_part(const Array& a) {
  const std::vector<double> v = a.to_vector();
  const size_t n = v.size();
  Array g = unwrap_shape(Array::uninit(Shape{n}));
  double* o = g.ptr();
  o[0] = v[1] - v[0];
  for (size_t i = 1; i + 1 < n; ++i) o[i] = (v[i + 1] - v[i - 1]) * 0.5;
  o[n - 1] = v[n - 1] - v[n - 2];
  return g;
}

}  // namespace

Result<NdArray> gradient(const NdArray& f) {
  const size_t n = f.size();
  if (n == 1) return NdArray::real(Array::scalar(0.0));
  if (n == 0) return value_error("Empty array");
  if (f.imag) return NdArray::complex(gradient_part(f.data), gradient_part(*f.imag));
  return NdArray::real(gradient_part(f.data));
}

namespace {

// One pass along axis k: the row-major result holds src[.., t + 1, ..] - src[.., t, ..], read in
// place through the source's strides.
Array diff_pass(const View& src, size_t k) {
  Shape shape = src.shape;
  // The caller must ensure a length of at least 1 here, since an unsigned zero would wrap; diff
  // insists on 2 before each pass.
  shape[k] -= 1;
  Array next = unwrap_shape(Array::uninit(shape));
  // Both operands are the same view, one moved a single step along k, so they share the source's
  // strides.
  double* hi = src.ptr + src.strides[k];
  for_each_run_range<3>(shape, {next.ptr(), hi, src.ptr}, {next.strides().span(), src.strides.span(), src.strides.span()},
                        Order::C, 0, next.size(), [](std::array<double*, 3> p, size_t len, std::array<ptrdiff_t, 3> st) {
                          double* __restrict d = p[0];
                          const double* h = p[1];
                          const double* l = p[2];
                          // Testing st[1] covers st[2] too, because h and l walk with equal
                          // strides.
                          if (st[0] == 1 && st[1] == 1) {
                            for (size_t i = 0; i < len; ++i) d[i] = h[i] - l[i];
                            return;
                          }
                          for (size_t i = 0; i < len; ++i) {
                            const ptrdiff_t j = static_cast<ptrdiff_t>(i);
                            d[j * st[0]] = h[j * st[1]] - l[j * st[2]];
                          }
                        });
  return next;
}

}  // namespace

// The first pass reads the input in place (a row-major copy of it would give the same values).
Result<Array> diff(const Array& a, int64_t n, int64_t axis) {
  auto k = check_axis(axis, a.ndim(), "Axis out of bounds");
  if (!k) return fail(k.error());
  // The axis is validated before this return, so a bad axis fails even when no pass is asked for.
  if (n <= 0) return a.to_c();
  std::optional<Array> cur;
  for (int64_t pass = 0; pass < n; ++pass) {
    const View src = cur ? cur->view() : a.view();
    // Tested on every pass because each one shortens the axis by one: length 3 with n = 3 goes 3,
    // 2, 1 and fails on the third.
    if (src.shape[*k] < 2) return value_error("Cannot compute diff: axis has less than 2 elements");
    // src may view the array held by cur, which is replaced only after diff_pass has finished
    // reading it.
    cur = diff_pass(src, *k);
  }
  return std::move(*cur);
}

// Read in place: the differences of a copy of the elements in row-major order are the same.
Array ediff1d(const Array& a, std::span<const double> to_end, std::span<const double> to_begin) {
  // The guard on m keeps m - 1 from wrapping for an empty input.
  const size_t m = a.size(), d = m < 2 ? 0 : m - 1;
  Array out = unwrap_shape(Array::uninit(Shape{to_begin.size() + d + to_end.size()}));
  double* o = out.ptr();
  for (double b : to_begin) *o++ = b;
  if (d > 0 && a.is_c_contiguous()) {
    const double* v = a.ptr();
    for (size_t i = 0; i < d; ++i) o[i] = v[i + 1] - v[i];
    o += d;
  } else if (d > 0) {
    // The first element has no predecessor, so it only seeds prev and d values are written.
    bool first = true;
    double prev = 0.0;
    for_each_element(a.view(), [&](double& x) {
      if (!first) *o++ = x - prev;
      first = false;
      prev = x;
    });
  }
  for (double e : to_end) *o++ = e;
  return out;
}

// Fewer than two values give 0.0. For 1, 2, 4 with dx = 2 the areas are 3 * 0.5 * 2 = 3 and 6 *
// 0.5 * 2 = 6, so s ends at 9.
Array trapz(const Array& y, double dx) {
  const std::vector<double> v = y.to_vector();
  double s = 0.0;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    const double pair = v[i] + v[i + 1];
    const double half = pair * 0.5;
    const double area = half * dx;
    s = s + area;
  }
  return Array::scalar(s);
}

Array nan_to_num(const Array& x, double nan, double posinf, double neginf) {
  Array out = x.to_c();
  constexpr double inf = std::numeric_limits<double>::infinity();
  double* p = out.ptr();
  for (size_t i = 0, n = out.size(); i < n; ++i) {
    const double v = p[i];
    // Only NaN differs from itself. A replacement is not tested again, so an infinite nan argument
    // stays infinite whatever posinf is.
    p[i] = v != v ? nan : v == inf ? posinf : v == -inf ? neginf : v;
  }
  return out;
}

// Zeros between other values stay: 0, 0, 3, 0, 5, 0 gives start = 2, end = 5 and keeps 3, 0, 5.
// Negative zero compares equal to 0.0 and is trimmed, while NaN stops the scan. If all are zero,
// the front scan reaches end and the back scan does nothing.
Array trim_zeros(const Array& x, bool front, bool back) {
  const std::vector<double> v = x.to_vector();
  size_t start = 0, end = v.size();
  if (front)
    while (start < end && v[start] == 0.0) ++start;
  if (back)
    while (end > start && v[end - 1] == 0.0) --end;
  return Array::vector(std::span<const double>(v.data() + start, end - start));
}

}  // namespace kel::stats
