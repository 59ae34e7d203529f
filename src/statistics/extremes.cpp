// Minimum, maximum, peak to peak and the positions of extremes.
#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/core/layout.hpp"
#include "lib/core/simd.hpp"
#include "statistics/statistics.hpp"
#include "statistics/walk.hpp"

namespace kel::stats {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Strict "better than": NaN never wins, the running value never becomes NaN. The packed
// forms are the same rule: minpd/maxpd give their second operand unless the first is
// strictly smaller (larger), NaN and equal values included. run(x, n, m) is the extreme of
// x[0..n) from m, in any order (eight running values side by side, the table's loop).
struct Less {
  static constexpr double start = kInf;
  static double pick(double v, double m) { return v < m ? v : m; }
  static double run(const double* x, size_t n, double m) { return simd::active().min8(x, n, m); }
#if defined(__SSE2__)
  static __m128d pick2(__m128d v, __m128d m) { return _mm_min_pd(v, m); }
#endif
};
struct Greater {
  static constexpr double start = -kInf;
  static double pick(double v, double m) { return v > m ? v : m; }
  static double run(const double* x, size_t n, double m) { return simd::active().max8(x, n, m); }
#if defined(__SSE2__)
  static __m128d pick2(__m128d v, __m128d m) { return _mm_max_pd(v, m); }
#endif
};

// d[t] = pick(s[t], d[t]) over one contiguous run of a slice.
template <class B>
void merge_run(double* __restrict d, const double* __restrict s, size_t n) {
  size_t t = 0;
#if defined(__SSE2__)
  for (; t + 2 <= n; t += 2) _mm_storeu_pd(d + t, B::pick2(_mm_loadu_pd(s + t), _mm_loadu_pd(d + t)));
#endif
  for (; t < n; ++t) d[t] = B::pick(s[t], d[t]);
}

template <class B>
double extreme_all(const Array& a) {
  double m = B::start;
  if (a.size() == 0) return m;
  if (a.is_dense()) return B::run(a.ptr() + block_offset(a), a.size(), m);
  for_each_run<1>(a.shape(), {a.ptr()}, {a.strides().span()},
                  [&](std::array<double*, 1> p, size_t len, std::array<ptrdiff_t, 1> st) {
                    if (st[0] == 1) {
                      m = B::run(p[0], len, m);
                      return;
                    }
                    for (size_t i = 0; i < len; ++i) m = B::pick(p[0][static_cast<ptrdiff_t>(i) * st[0]], m);
                  });
  return m;
}

// The extreme of one lane in axis order, the first of equal elements kept.
template <class B>
double lane_extreme(const double* first, size_t n, ptrdiff_t step) {
  if (n >= 16 && (step == 1 || step == -1)) {
    // Side by side in memory order; equal non-zero values have equal bits, so only a zero
    // result needs the first zero of the lane.
    const double m = B::run(step == 1 ? first : first - (n - 1), n, B::start);
    if (m != 0.0) return m;
    for (size_t i = 0;; ++i)
      if (first[static_cast<ptrdiff_t>(i) * step] == 0.0) return first[static_cast<ptrdiff_t>(i) * step];
  }
  double m = B::start;
  for (size_t i = 0; i < n; ++i) m = B::pick(first[static_cast<ptrdiff_t>(i) * step], m);
  return m;
}

template <class B>
Array lane_extreme_along(const Array& a, size_t axis) {
  const Reduced r = reduced_of(a, axis);
  Array res = filled(r.shape, B::start);
  double* out = res.ptr();
  const size_t count = res.size();
  if (count == 0 || r.len == 0) return res;
  const double* base = a.ptr();
  if (smallest_stride_axis(a) == axis) {
    walk_reduced(r, base, out, Order::C, 0, count,
                 [&](const double* in, ptrdiff_t is, double* o, ptrdiff_t os, size_t n) {
                   for (size_t t = 0; t < n; ++t) {
                     const ptrdiff_t q = static_cast<ptrdiff_t>(t);
                     o[q * os] = lane_extreme<B>(in + q * is, r.len, r.step);
                   }
                 });
    return res;
  }
  // Slice k merged into the running values for k = 0, 1, ...
  const Order o = slice_order(r, base);
  for (size_t k = 0; k < r.len; ++k) {
    walk_reduced(r, base + static_cast<ptrdiff_t>(k) * r.step, out, o, 0, count,
                 [](const double* in, ptrdiff_t is, double* dst, ptrdiff_t os, size_t n) {
                   if (is == 1 && os == 1) {
                     merge_run<B>(dst, in, n);
                     return;
                   }
                   for (size_t t = 0; t < n; ++t) {
                     const ptrdiff_t q = static_cast<ptrdiff_t>(t);
                     dst[q * os] = B::pick(in[q * is], dst[q * os]);
                   }
                 });
  }
  return res;
}

template <class B>
Result<NdArray> extreme_reduce(const NdArray& x, std::optional<int64_t> axis, bool keepdims) {
  const Array& a = x.data;
  if (!axis) return NdArray::real(filled(whole_shape(a.ndim(), keepdims), extreme_all<B>(a)));
  auto k = check_axis_range(*axis, a.ndim());
  if (!k) return fail(k.error());
  return NdArray::real(reshape_row_major(lane_extreme_along<B>(a, *k), axis_shape(a.shape(), *k, keepdims)));
}

// Row-major walk with the element's flat position.
template <class F>
void each_in_order(const Array& a, F&& f) {
  uint64_t pos = 0;
  if (a.is_c_contiguous()) {
    const double* v = a.ptr();
    for (size_t i = 0, n = a.size(); i < n; ++i) f(v[i], pos++);
    return;
  }
  for_each_element(a.view(), [&](double& v) { f(v, pos++); });
}

template <bool Max>
Result<NdArray> arg_axis(const NdArray& x, std::optional<int32_t> axis) {
  const Array& a = x.data;
  if (!axis) {
    auto p = Max ? argmax_flat(x) : argmin_flat(x);
    if (!p) return fail(p.error());
    return NdArray::real(Array::scalar(static_cast<double>(*p)));
  }
  if (*axis < 0 || static_cast<size_t>(*axis) >= a.ndim()) return value_error("axis out of bounds");
  const size_t k = static_cast<size_t>(*axis);
  Shape shape = axis_shape(a.shape(), k, false);
  if (shape.empty()) shape.push_back(1);
  Array out = unwrap_shape(Array::zeros(shape));
  const axes::Lanes l = axes::lanes_of(a.shape(), k);
  if (l.count() == 0 || l.len == 0) return NdArray::real(std::move(out));
  const RowMajor buf(a);
  struct Best {
    double v;
    size_t k;
  };
  double* o = out.ptr();
  for (size_t j = 0; j < l.count(); ++j) {
    const double* lane = buf.data() + l.start(j);
    Best b{Max ? -kInf : kInf, 0};
    for (size_t t = 0; t < l.len; ++t) {
      const double v = lane[t * l.inner];
      if (Max ? v > b.v : v < b.v) b = {v, t};
    }
    o[j] = static_cast<double>(b.k);
  }
  return NdArray::real(std::move(out));
}

}  // namespace

Array lane_min(const Array& data, size_t a) { return lane_extreme_along<Less>(data, a); }
Array lane_max(const Array& data, size_t a) { return lane_extreme_along<Greater>(data, a); }

Result<NdArray> min_reduce(const NdArray& x, std::optional<int64_t> axis, bool keepdims) {
  return extreme_reduce<Less>(x, axis, keepdims);
}
Result<NdArray> max_reduce(const NdArray& x, std::optional<int64_t> axis, bool keepdims) {
  return extreme_reduce<Greater>(x, axis, keepdims);
}

Result<NdArray> ptp_reduce(const NdArray& x, std::optional<int64_t> axis) {
  const Array& a = x.data;
  if (!axis) {
    double lo = kInf, hi = -kInf;
    for_each_element(a.view(), [&](double& v) {
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    });
    return NdArray::real(Array::scalar(hi - lo));
  }
  auto k = check_axis_range(*axis, a.ndim());
  if (!k) return fail(k.error());
  Array lo = lane_min(a, *k);
  const Array hi = lane_max(a, *k);
  double* l = lo.ptr();
  const double* h = hi.ptr();
  for (size_t i = 0, n = lo.size(); i < n; ++i) l[i] = h[i] - l[i];
  return NdArray::real(std::move(lo));
}

Result<uint64_t> argmin_flat(const NdArray& x) {
  if (x.data.size() == 0) return value_error("Empty array");
  double best = 0.0;
  uint64_t at = 0;
  each_in_order(x.data, [&](double v, uint64_t pos) {
    if (pos == 0 || best > v) best = v, at = pos;
  });
  return at;
}

Result<uint64_t> argmax_flat(const NdArray& x) {
  if (x.data.size() == 0) return value_error("Empty array");
  double best = 0.0;
  uint64_t at = 0;
  each_in_order(x.data, [&](double v, uint64_t pos) {
    if (pos == 0 || !(best > v)) best = v, at = pos;
  });
  return at;
}

Result<NdArray> argmin_axis(const NdArray& x, std::optional<int32_t> axis) { return arg_axis<false>(x, axis); }
Result<NdArray> argmax_axis(const NdArray& x, std::optional<int32_t> axis) { return arg_axis<true>(x, axis); }

}  // namespace kel::stats
