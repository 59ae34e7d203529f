// Minimum, maximum, peak to peak and the positions of extremes.
#include <cmath>
#include <limits>
#include <type_traits>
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
  static bool beyond(double v, double m) { return v < m; }
  static double pick(double v, double m) { return beyond(v, m) ? v : m; }
  static double run(const double* x, size_t n, double m) { return simd::active().min8(x, n, m); }
  static size_t first(const simd::Kernels& k, const double* x, size_t n, double* b) { return k.first_min(x, n, b); }
#if defined(__SSE2__)
  static __m128d pick2(__m128d v, __m128d m) { return _mm_min_pd(v, m); }
#endif
};
struct Greater {
  static constexpr double start = -kInf;
  static bool beyond(double v, double m) { return v > m; }
  static double pick(double v, double m) { return beyond(v, m) ? v : m; }
  static double run(const double* x, size_t n, double m) { return simd::active().max8(x, n, m); }
  static size_t first(const simd::Kernels& k, const double* x, size_t n, double* b) { return k.first_max(x, n, b); }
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

// merge_run of the four runs s, s + step, s + 2 step, s + 3 step in that order, each running
// value held in a register across the four: the merges of one output stay in their order,
// and d is read and written once for four runs.
template <class B>
void merge_runs4(double* __restrict d, const double* __restrict s, ptrdiff_t step, size_t n) {
  const double* s1 = s + step;
  const double* s2 = s1 + step;
  const double* s3 = s2 + step;
  size_t t = 0;
#if defined(__SSE2__)
  for (; t + 4 <= n; t += 4) {
    __m128d a = _mm_loadu_pd(d + t), b = _mm_loadu_pd(d + t + 2);
    a = B::pick2(_mm_loadu_pd(s + t), a), b = B::pick2(_mm_loadu_pd(s + t + 2), b);
    a = B::pick2(_mm_loadu_pd(s1 + t), a), b = B::pick2(_mm_loadu_pd(s1 + t + 2), b);
    a = B::pick2(_mm_loadu_pd(s2 + t), a), b = B::pick2(_mm_loadu_pd(s2 + t + 2), b);
    a = B::pick2(_mm_loadu_pd(s3 + t), a), b = B::pick2(_mm_loadu_pd(s3 + t + 2), b);
    _mm_storeu_pd(d + t, a), _mm_storeu_pd(d + t + 2, b);
  }
#endif
  for (; t < n; ++t) d[t] = B::pick(s3[t], B::pick(s2[t], B::pick(s1[t], B::pick(s[t], d[t]))));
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
  // Slice k merged into the running values for k = 0, 1, ... The slices differ only in their
  // first element, so one walk pairs every output with its elements at all positions (one
  // walk per slice cost more than the merging of a small array); each output still takes
  // them in axis order.
  const Order o = slice_order(r, base);
  const ptrdiff_t step = r.step;
  const size_t len = r.len;
  walk_reduced(r, base, out, o, 0, count, [&](const double* in, ptrdiff_t is, double* dst, ptrdiff_t os, size_t n) {
    size_t k = 0;
    if (is == 1 && os == 1)
      for (; k + 4 <= len; k += 4) merge_runs4<B>(dst, in + static_cast<ptrdiff_t>(k) * step, step, n);
    for (; k < len; ++k) {
      const double* row = in + static_cast<ptrdiff_t>(k) * step;
      if (is == 1 && os == 1) {
        merge_run<B>(dst, row, n);
        continue;
      }
      for (size_t t = 0; t < n; ++t) {
        const ptrdiff_t q = static_cast<ptrdiff_t>(t);
        dst[q * os] = B::pick(row[q * is], dst[q * os]);
      }
    }
  });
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

// Blocks short enough that a second look at one (for the last NaN or the last largest
// element) finds it in the first-level cache.
constexpr size_t kBlock = 2048;

// The elements in row-major order as consecutive blocks f(p, len): the array's own storage
// when it is row-major, else runs gathered into a buffer.
template <class F>
void row_major_blocks(const Array& a, F&& f) {
  const size_t n = a.size();
  if (a.is_c_contiguous()) {
    for (size_t i = 0; i < n; i += kBlock) f(a.ptr() + i, std::min(kBlock, n - i));
    return;
  }
  double buf[kBlock];
  size_t fill = 0;
  for_each_run<1>(a.shape(), {a.ptr()}, {a.strides().span()},
                  [&](std::array<double*, 1> p, size_t len, std::array<ptrdiff_t, 1> st) {
                    const double* q = p[0];
                    while (len > 0) {
                      const size_t take = std::min(len, kBlock - fill);
                      for (size_t i = 0; i < take; ++i) buf[fill + i] = q[static_cast<ptrdiff_t>(i) * st[0]];
                      fill += take;
                      len -= take;
                      q += static_cast<ptrdiff_t>(take) * st[0];
                      if (fill == kBlock) f(static_cast<const double*>(buf), fill), fill = 0;
                    }
                  });
  if (fill != 0) f(static_cast<const double*>(buf), fill);
}

// The scan "an element strictly beyond the best becomes the best" over consecutive blocks.
template <class B>
struct FirstBeyond {
  const simd::Kernels& k;
  double best;
  uint64_t at = 0, pos = 0;
  void feed(const double* p, size_t len) {
    const size_t i = B::first(k, p, len, &best);
    if (i != len) at = pos + i;
    pos += len;
  }
};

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
  const axes::Lanes l = axes::lanes_of(a.shape(), k);
  Array out = unwrap_shape(Array::zeros(shape, l.len ? l.count() : 0));
  if (l.count() == 0 || l.len == 0) return NdArray::real(std::move(out));
  const RowMajor buf(a);
  double* o = out.ptr();
  using B = std::conditional_t<Max, Greater, Less>;
  const simd::Kernels& kt = simd::active();
  if (l.inner == 1) {
    for (size_t j = 0; j < l.count(); ++j) {
      double best = B::start;
      const size_t at = B::first(kt, buf.data() + j * l.len, l.len, &best);
      o[j] = at == l.len ? 0.0 : static_cast<double>(at);
    }
    return NdArray::real(std::move(out));
  }
  // Neighbouring lanes side by side, each in increasing k; the position is kept as a float.
  double best[kSideLanes], at[kSideLanes];
  for (size_t j = 0; j < l.count();) {
    const size_t oi = j / l.inner, i = j % l.inner;
    const size_t g = std::min({kSideLanes, l.count() - j, l.inner - i});
    const double* base = buf.data() + oi * l.len * l.inner + i;
    for (size_t t = 0; t < g; ++t) best[t] = B::start, at[t] = 0.0;
    for (size_t kk = 0; kk < l.len; ++kk) {
      const double* row = base + kk * l.inner;
      const double pos = static_cast<double>(kk);
      for (size_t t = 0; t < g; ++t) {
        const bool take = B::beyond(row[t], best[t]);
        best[t] = take ? row[t] : best[t];
        at[t] = take ? pos : at[t];
      }
    }
    for (size_t t = 0; t < g; ++t) o[j + t] = at[t];
    j += g;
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
    // Both extremes of a block, the second look within the first-level cache: one pass over
    // memory. The tables keep the element-order fold's bits except for the sign of a zero
    // extreme, which the difference ignores unless both extremes are zeros; the fold then
    // holds the first zero in both, and their difference is 0.0.
    const simd::Kernels& k = simd::active();
    double lo = kInf, hi = -kInf;
    row_major_blocks(a, [&](const double* p, size_t len) {
      lo = k.min8(p, len, lo);
      hi = k.max8(p, len, hi);
    });
    return NdArray::real(Array::scalar(lo == 0.0 && hi == 0.0 ? 0.0 : hi - lo));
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
  const Array& a = x.data;
  if (a.size() == 0) return value_error("Empty array");
  // The candidate is replaced only by a smaller element: a NaN at position 0 stays, and
  // otherwise the result is the first of the least elements.
  const double first = a.ptr()[0];
  if (first != first) return 0;
  FirstBeyond<Less> s{simd::active(), first};
  row_major_blocks(a, [&](const double* p, size_t len) { s.feed(p, len); });
  return s.at;
}

Result<uint64_t> argmax_flat(const NdArray& x) {
  if (x.data.size() == 0) return value_error("Empty array");
  // Every element not below the candidate replaces it, and a NaN candidate hands over to the
  // next element: after a block's last NaN the block's last largest element wins, and a
  // block's last largest element wins over a candidate it is not below. Position 0 starts
  // as if a NaN came before it.
  const simd::Kernels& k = simd::active();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double best = nan;
  uint64_t at = 0, pos = 0;
  row_major_blocks(x.data, [&](const double* p, size_t len) {
    bool has_nan;
    double m = k.max_nan(p, len, -kInf, &has_nan);
    size_t from = 0;
    if (has_nan) {
      const size_t r = k.find_last(p, len, nan);
      from = r + 1;
      best = nan, at = pos + r;
      if (from < len) m = k.max8(p + from, len - from, -kInf);
    }
    if (from < len && !(best > m)) best = m, at = pos + from + k.find_last(p + from, len - from, m);
    pos += len;
  });
  return at;
}

Result<NdArray> argmin_axis(const NdArray& x, std::optional<int32_t> axis) { return arg_axis<false>(x, axis); }
Result<NdArray> argmax_axis(const NdArray& x, std::optional<int32_t> axis) { return arg_axis<true>(x, axis); }

}  // namespace kel::stats
