// The comparison instances of the broadcasting engine: 1.0 where the relation holds, +0.0
// elsewhere; any NaN gives 0.0. Equality holds within the absolute tolerance 1e-12.
#pragma once
#include <cmath>

#include "lib/core/array.hpp"
#include "lib/core/broadcast.hpp"
#include "lib/core/errors.hpp"

namespace kel {

inline constexpr double kEqualTolerance = 1e-12;

namespace rules {
struct Equal {
  double operator()(double x, double y) const { return std::fabs(x - y) < kEqualTolerance ? 1.0 : 0.0; }
};
struct NotEqual {
  double operator()(double x, double y) const { return std::fabs(x - y) >= kEqualTolerance ? 1.0 : 0.0; }
};
struct Less {
  double operator()(double x, double y) const { return x < y ? 1.0 : 0.0; }
};
struct LessEqual {
  double operator()(double x, double y) const { return x <= y ? 1.0 : 0.0; }
};
struct Greater {
  double operator()(double x, double y) const { return x > y ? 1.0 : 0.0; }
};
struct GreaterEqual {
  double operator()(double x, double y) const { return x >= y ? 1.0 : 0.0; }
};
}  // namespace rules

KResult<Array> broadcast_equal(const Array& a, const Array& b);
KResult<Array> broadcast_not_equal(const Array& a, const Array& b);
KResult<Array> broadcast_less(const Array& a, const Array& b);
KResult<Array> broadcast_less_equal(const Array& a, const Array& b);
KResult<Array> broadcast_greater(const Array& a, const Array& b);
KResult<Array> broadcast_greater_equal(const Array& a, const Array& b);

// Every element x of an array against a number s (x op s), as element_add_scalar.
Array element_eq_scalar(const Array& x, double s);
Array element_ne_scalar(const Array& x, double s);
Array element_lt_scalar(const Array& x, double s);
Array element_le_scalar(const Array& x, double s);
Array element_gt_scalar(const Array& x, double s);
Array element_ge_scalar(const Array& x, double s);

}  // namespace kel

namespace kel::simd {
template <>
struct BinaryId<rules::Equal> {
  static constexpr Binary id = Binary::Equal;
};
template <>
struct BinaryId<rules::NotEqual> {
  static constexpr Binary id = Binary::NotEqual;
};
template <>
struct BinaryId<rules::Less> {
  static constexpr Binary id = Binary::Less;
};
template <>
struct BinaryId<rules::LessEqual> {
  static constexpr Binary id = Binary::LessEqual;
};
template <>
struct BinaryId<rules::Greater> {
  static constexpr Binary id = Binary::Greater;
};
template <>
struct BinaryId<rules::GreaterEqual> {
  static constexpr Binary id = Binary::GreaterEqual;
};
}  // namespace kel::simd
