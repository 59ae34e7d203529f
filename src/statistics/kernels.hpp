// The NaN-ignoring family, covariance and averages, order statistics, histograms and bin
// counts, differences and cleaning: Python-free kernels of the statistics functions that have
// no ndarray method. All of them read `data` only (gradient also `imag`) and return new
// row-major real arrays.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/axes.hpp"
#include "lib/core/errors.hpp"
#include "lib/core/int64.hpp"

namespace kel::stats {

// A result length taken from the values: MemoryError at or beyond the container's limit.
Result<size_t> checked_length(uint64_t n);

// ---- the NaN-ignoring family -------------------------------------------------------------

struct NanSplit {
  axes::Lanes lanes;  // outer, len, inner over the row-major order
  Shape shape;        // of the result
};

// Axis None: one lane of every element; else the lanes along the axis ("axis out of bounds").
Result<NanSplit> nan_axis_split(std::span<const size_t> shape, std::optional<int64_t> axis, bool keepdims);

enum class NanReduce { Sum, Prod, Max, Min, Mean };
Result<NdArray> nan_reduce(const NdArray& x, std::optional<int64_t> axis, bool keepdims, NanReduce kind);
// var (root false) or std (root true) of the non-NaN values; NaN when their count <= ddof.
Result<NdArray> nan_variance(const Array& data, std::optional<int64_t> axis, uint64_t ddof, bool keepdims,
                             bool root = false);
Result<NdArray> nan_arg_extreme(const NdArray& x, std::optional<int64_t> axis, bool largest);
Result<NdArray> nan_running(const NdArray& x, std::optional<int64_t> axis, bool product);

// ---- covariance and averages -------------------------------------------------------------

// The n x n sample covariance of the variables (rows, or columns without rowvar) of a 1-D or
// 2-D array; `name` goes into the rank error.
Result<Array> covariance_matrix(const Array& data, bool rowvar, std::string_view name = "cov");
Result<Array> correlation_matrix(const Array& data);
Result<Array> weighted_average(const Array& a, std::optional<int64_t> axis, const Array* weights, bool returned);

// ---- order statistics --------------------------------------------------------------------

double median_of_sorted(std::span<const double> s);
double percentile_of_sorted(std::span<const double> s, double q);
// q is nullopt for the median.
Result<Array> order_statistic(const Array& x, std::optional<double> q, std::optional<int64_t> axis, bool keepdims);

// ---- histograms and bin counts -----------------------------------------------------------

struct Histogram {
  Array counts, edges;
};
// `range` as (lower, upper) when given; the caller has already refused an empty array.
Result<Histogram> histogram(const Array& a, uint64_t bins, std::optional<std::pair<double, double>> range);

struct Histogram2d {
  Array counts;
  std::vector<double> x_edges, y_edges;
};
Result<Histogram2d> histogram2d(const Array& x, const Array& y, uint64_t bins);

Result<Array> bincount(const Array& x, uint64_t minlength);
Result<Array> bincount_weighted(const Array& x, const Array& weights, uint64_t minlength);

// The number of sorted edges e <= v (sorted: ascending under plain less-than).
inline size_t edges_at_or_below(const double* sorted, size_t m, double v) {
  const double* base = sorted;
  size_t len = m;
  while (len > 0) {
    const size_t half = len / 2;
    const bool right = base[half] <= v;
    base = right ? base + half + 1 : base;
    len = right ? len - half - 1 : half;
  }
  return static_cast<size_t>(base - sorted);
}
Array digitize(const Array& x, const Array& bins);

// ---- differences, integration, cleaning --------------------------------------------------

Result<NdArray> gradient(const NdArray& f);
Result<Array> diff(const Array& a, int64_t n, int64_t axis);
Array ediff1d(const Array& a, std::span<const double> to_end, std::span<const double> to_begin);
Array trapz(const Array& y, double dx);
Array nan_to_num(const Array& x, double nan, double posinf, double neginf);
Array trim_zeros(const Array& x, bool front, bool back);

}  // namespace kel::stats
