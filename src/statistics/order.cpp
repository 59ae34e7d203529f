// Median and percentile: sorted copies of the whole array or of each row or column.
#include <algorithm>
#include <cmath>

#include "lib/core/memory.hpp"
#include "sorting/sort.hpp"
#include "statistics/kernels.hpp"
#include "statistics/statistics.hpp"

namespace kel::stats {

double median_of_sorted(std::span<const double> s) {
  const size_t n = s.size();
  if (n % 2 == 1) return s[n / 2];
  return (s[n / 2 - 1] + s[n / 2]) * 0.5;
}

double percentile_of_sorted(std::span<const double> s, double q) {
  const size_t n = s.size();
  const double pos = (q / 100.0) * static_cast<double>(n - 1);
  const uint64_t lo = float_to_uint64(std::floor(pos));
  const uint64_t hi = float_to_uint64(std::ceil(pos));
  if (lo == hi || hi >= n) return s[std::min<uint64_t>(lo, n - 1)];
  const double f = pos - static_cast<double>(lo);
  return (1.0 - f) * s[lo] + f * s[hi];
}

Result<Array> order_statistic(const Array& x, std::optional<double> q, std::optional<int64_t> axis, bool keepdims) {
  const char* empty = q ? "Cannot compute percentile of empty array" : "Cannot compute median of empty array";
  if (q && !(*q >= 0.0 && *q <= 100.0)) return value_error("Percentile must be between 0 and 100");
  auto pick = [&](std::span<const double> s) { return q ? percentile_of_sorted(s, *q) : median_of_sorted(s); };
  if (!axis) {
    const size_t n = x.size();
    if (n == 0) return value_error(empty);
    // From the array allocator: its blocks come back call after call, where a fresh list's
    // pages would each be faulted in again.
    memory::Scratch<double> v(n);
    x.copy_into(v.get());
    const std::span<double> s(v.get(), n);
    sort_f64_ascending(s);
    return Array::scalar(pick(s));
  }
  if (x.ndim() != 2) return value_error("axis requires a 2-D array");
  if (*axis < -2 || *axis > 1) return value_error("axis out of bounds");
  const size_t ax = static_cast<size_t>(*axis < 0 ? *axis + 2 : *axis);
  const size_t lanes = x.dim(1 - ax), len = x.dim(ax);
  if (lanes != 0 && len == 0) return value_error(empty);
  Array out = unwrap_shape(Array::uninit(axis_shape(x.shape(), ax, keepdims && q)));
  double* o = out.ptr();
  const ptrdiff_t lane_step = x.stride(1 - ax), k_step = x.stride(ax);
  memory::Scratch<double> lane(len);
  const std::span<double> v(lane.get(), len);
  std::vector<double> scratch;
  for (size_t j = 0; j < lanes; ++j) {
    const double* p = x.ptr() + static_cast<ptrdiff_t>(j) * lane_step;
    for (size_t k = 0; k < len; ++k) v[k] = p[static_cast<ptrdiff_t>(k) * k_step];
    sort_f64_ascending(v, scratch);
    o[j] = pick(v);
  }
  return out;
}

}  // namespace kel::stats
