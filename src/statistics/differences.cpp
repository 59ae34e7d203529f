// Differences, gradient, trapezoidal integration, and cleaning of values.
#include <cmath>
#include <limits>

#include "statistics/kernels.hpp"
#include "statistics/statistics.hpp"

namespace kel::stats {

namespace {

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

Result<Array> diff(const Array& a, int64_t n, int64_t axis) {
  auto k = check_axis(axis, a.ndim(), "Axis out of bounds");
  if (!k) return fail(k.error());
  Array cur = a.to_c();
  for (int64_t pass = 0; pass < n; ++pass) {
    const axes::Lanes l = axes::lanes_of(cur.shape(), *k);
    if (l.len < 2) return value_error("Cannot compute diff: axis has less than 2 elements");
    Shape shape = cur.shape();
    shape[*k] = l.len - 1;
    Array next = unwrap_shape(Array::uninit(shape));
    const double* c = cur.ptr();
    double* o = next.ptr();
    for (size_t oi = 0; oi < l.outer; ++oi) {
      const double* src = c + oi * l.len * l.inner;
      double* dst = o + oi * (l.len - 1) * l.inner;
      for (size_t t = 0; t + 1 < l.len; ++t)
        for (size_t j = 0; j < l.inner; ++j) dst[t * l.inner + j] = src[(t + 1) * l.inner + j] - src[t * l.inner + j];
    }
    cur = std::move(next);
  }
  return cur;
}

Array ediff1d(const Array& a, std::span<const double> to_end, std::span<const double> to_begin) {
  const std::vector<double> v = a.to_vector();
  const size_t m = v.size(), d = m < 2 ? 0 : m - 1;
  Array out = unwrap_shape(Array::uninit(Shape{to_begin.size() + d + to_end.size()}));
  double* o = out.ptr();
  for (double b : to_begin) *o++ = b;
  for (size_t i = 0; i < d; ++i) *o++ = v[i + 1] - v[i];
  for (double e : to_end) *o++ = e;
  return out;
}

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
    p[i] = v != v ? nan : v == inf ? posinf : v == -inf ? neginf : v;
  }
  return out;
}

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
