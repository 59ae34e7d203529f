// Variance and standard deviation.
#include <cmath>
#include <limits>

#include "lib/core/layout.hpp"
#include "statistics/statistics.hpp"

namespace kel::stats {

namespace {

double finish_value(double q, double d, bool root) {
  const double v = q / d;
  return root ? std::sqrt(v) : v;
}

double divisor(size_t count, uint64_t ddof) {
  return ddof < count ? static_cast<double>(count - ddof) : std::numeric_limits<double>::quiet_NaN();
}

// The sum of the squared deviations from m, in the storage order of a dense array, else in
// row-major order: the sum of the row-major array of squared deviations.
double squared_deviations(const Array& a, double m) {
  const auto sq = [m](double v) {
    const double d = v - m;
    return d * d;
  };
  const size_t n = a.size();
  if (n == 0) return 0.0;
  if (a.is_dense()) return eight_partial_sum(a.ptr() + block_offset(a), n, sq);
  // In row-major chunks of a multiple of eight, so the partial sums see the same sequence.
  constexpr size_t kChunk = 1024;
  double chunk[kChunk];
  double p[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  size_t fill = 0;
  for_each_element(a.view(), [&](double& v) {
    chunk[fill++] = sq(v);
    if (fill == kChunk) {
      for (size_t i = 0; i < kChunk; i += 8)
        for (size_t l = 0; l < 8; ++l) p[l] += chunk[i + l];
      fill = 0;
    }
  });
  const size_t main = fill - fill % 8;
  for (size_t i = 0; i < main; i += 8)
    for (size_t l = 0; l < 8; ++l) p[l] += chunk[i + l];
  double total = 0.0;
  total = total + (p[0] + p[4]);
  total = total + (p[1] + p[5]);
  total = total + (p[2] + p[6]);
  total = total + (p[3] + p[7]);
  for (size_t i = main; i < fill; ++i) total = total + chunk[i];
  return total;
}

}  // namespace

Result<NdArray> variance_reduce(const NdArray& x, std::optional<int64_t> axis, uint64_t ddof, bool keepdims,
                                bool root) {
  const Array& a = x.data;
  if (!axis) {
    const size_t n = a.size();
    const double m = n == 0 ? 0.0 : sum_all(a) / static_cast<double>(n);
    const double q = squared_deviations(a, m);
    return NdArray::real(filled(whole_shape(a.ndim(), keepdims), finish_value(q, divisor(n, ddof), root)));
  }
  auto k = check_axis(*axis, a.ndim(), "Invalid axis");
  if (!k) return fail(k.error());
  const size_t len = a.dim(*k);
  if (len == 0) return value_error("Invalid axis");
  const RowMajor buf(a);
  const axes::Lanes l = axes::lanes_of(a.shape(), *k);
  // The means of mean_reduce, every output whole on one worker. Off the smallest stride
  // the sum along the axis adds the sub-arrays in order: the lane fold from 0.0.
  Array means;
  if (smallest_stride_axis(a) == *k) {
    means = sum_along(a, *k, true);
  } else {
    means = unwrap_shape(Array::uninit(axis_shape(a.shape(), *k, false)));
    double* s = means.ptr();
    for_lane_groups(l, true, [&](size_t lo, size_t hi) {
      fold_lanes<double>(
          buf.data(), l, s, lo, hi, [](size_t) { return 0.0; }, [](double t, double v, size_t) { return t + v; },
          [](double t, size_t) { return t; });
    });
  }
  double* mp = means.ptr();
  for (size_t i = 0, n = means.size(); i < n; ++i) mp[i] = mp[i] / static_cast<double>(len);
  const double d = divisor(len, ddof);
  Array out = unwrap_shape(Array::uninit(axis_shape(a.shape(), *k, keepdims)));
  double* o = out.ptr();
  const double* M = mp;
  for_lane_groups(l, true, [&](size_t lo, size_t hi) {
    fold_lanes<double>(
        buf.data(), l, o, lo, hi, [](size_t) { return 0.0; },
        [M](double s, double v, size_t j) {
          const double e = v - M[j];
          return s + e * e;
        },
        [d, root](double s, size_t) { return finish_value(s, d, root); });
  });
  return NdArray::real(std::move(out));
}

}  // namespace kel::stats
