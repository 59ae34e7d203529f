// norm, and the diagonal and trace of a matrix.
#include <cmath>
#include <limits>
#include <string>

#include "lib/core/axes.hpp"
#include "lib/core/float_text.hpp"
#include "linalg/linalg.hpp"
#include "linalg/small.hpp"

namespace kel::linalg {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

enum class Ord { One, Two, Inf, Other };

Ord ord_of(double ord) {
  if (ord == 1.0) return Ord::One;
  if (ord == 2.0) return Ord::Two;
  if (ord == kInf) return Ord::Inf;
  return Ord::Other;
}

// Running maximum of magnitudes: NaN never replaces it.
void take_max(double& m, double v) {
  if (v > m) m = v;
}

// The norm of one lane of L elements `step` apart, in order: the sum of magnitudes (One) or
// the root of the sum of squares (Two), each sum from `from`; otherwise the largest magnitude,
// 0.0 for an empty lane.
double lane_norm(Ord o, const double* p, size_t L, ptrdiff_t step, double from) {
  auto at = [&](size_t i) { return p[static_cast<ptrdiff_t>(i) * step]; };
  double acc = from;
  if (o == Ord::One) {
    for (size_t i = 0; i < L; ++i) acc += std::fabs(at(i));
  } else if (o == Ord::Two) {
    for (size_t i = 0; i < L; ++i) acc += at(i) * at(i);
    acc = std::sqrt(acc);
  } else {
    acc = 0.0;
    for (size_t i = 0; i < L; ++i) take_max(acc, std::fabs(at(i)));
  }
  return acc;
}

// The largest sum of magnitudes among the lanes of a matrix along axis k: the columns' for
// the one-norm (k = 0), the rows' for the inf-norm (k = 1).
double max_lane_sum(const Array& x, size_t k) {
  const size_t other = 1 - k;
  double m = 0.0;
  for (size_t i = 0; i < x.dim(other); ++i) {
    const double* lane = x.ptr() + static_cast<ptrdiff_t>(i) * x.stride(other);
    take_max(m, lane_norm(Ord::One, lane, x.dim(k), x.stride(k), -0.0));
  }
  return m;
}

// Sum of squares or of magnitudes of all elements in row-major order, from -0.0.
double flat_sum(const Array& x, bool squares) {
  double s = -0.0;
  for_each_element(x.view(), [&](double& v) { s += squares ? v * v : std::fabs(v); });
  return s;
}

}  // namespace

Result<Array> norm(const Array& x, double ord, std::optional<int64_t> axis) {
  const Ord o = ord_of(ord);
  const size_t nd = x.ndim();
  if (axis) {
    Result<size_t> k = [&]() -> Result<size_t> {
      auto r = axes::normalize_axis(*axis, nd, "axis out of bounds");
      if (!r) return fail(ApiError::from(r.error()));
      return *r;
    }();
    if (!k) return fail(k.error());
    Shape shape;
    for (size_t i = 0; i < nd; ++i)
      if (i != *k) shape.push_back(x.dim(i));
    Array r = unwrap_shape(Array::uninit(shape));
    const size_t P = r.size(), L = x.dim(*k);
    if (o == Ord::Other && P > 0 && L > 0) return value_error("Unsupported norm order: " + plain_float_text(ord));
    // Result position p walks the other axes in row-major order; the lane runs along k.
    View heads{x.ptr(), {}, {}};
    for (size_t i = 0; i < nd; ++i)
      if (i != *k) heads.shape.push_back(x.dim(i)), heads.strides.push_back(x.stride(i));
    const ptrdiff_t step = x.stride(*k);
    double* out = r.ptr();
    for_each_element(heads, [&](double& first) { *out++ = lane_norm(o, &first, L, step, 0.0); });
    return r;
  }

  if (nd == 1) {
    if (o == Ord::Other) return value_error("Unsupported norm order for 1D array: " + plain_float_text(ord));
    return Array::scalar(lane_norm(o, x.ptr(), x.dim(0), x.stride(0), -0.0));
  }
  if (nd == 2) {
    switch (o) {
      case Ord::One: return Array::scalar(max_lane_sum(x, 0));
      case Ord::Inf: return Array::scalar(max_lane_sum(x, 1));
      case Ord::Two: return Array::scalar(std::sqrt(flat_sum(x, true)));
      case Ord::Other: return value_error("Unsupported norm order for matrix: " + plain_float_text(ord));
    }
  }
  if (o == Ord::Two) return Array::scalar(std::sqrt(flat_sum(x, true)));
  return Array::scalar(flat_sum(x, false));
}

Result<Array> diagonal(const Array& a) {
  if (a.ndim() != 2) return value_error("diagonal requires a 2D array");
  const size_t n = std::min(a.dim(0), a.dim(1));
  Array r = unwrap_shape(Array::uninit(std::span(&n, 1)));
  // The layout read once: the steps of an array with axes live behind a pointer.
  const double* p = a.ptr();
  const ptrdiff_t step = a.stride(0) + a.stride(1);
  double* w = r.ptr();
  for (size_t i = 0; i < n; ++i) w[i] = p[static_cast<ptrdiff_t>(i) * step];
  return r;
}

Result<double> trace(const Array& a) {
  if (a.ndim() != 2 || a.dim(0) != a.dim(1)) return value_error("trace requires a square matrix");
  double s = 0.0;
  const double* p = a.ptr();
  const ptrdiff_t step = a.stride(0) + a.stride(1);
  for (size_t i = 0, n = a.dim(0); i < n; ++i) s += p[static_cast<ptrdiff_t>(i) * step];
  return s;
}

}  // namespace kel::linalg
