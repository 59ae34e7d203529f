// Logic, closeness and element-wise extrema as instances of the broadcasting engine, the
// NaN and infinity tests, and the whole-array tests (truth, closeness, equality) that reduce
// to one bool. Truth of an element is v != 0.0: NaN and both infinities are true, both zeros
// false. Every result element is a bit copy of an operand (extrema) or exactly 1.0 / +0.0.
#pragma once
#include <cmath>
#include <limits>

#include "lib/core/array.hpp"
#include "lib/core/broadcast.hpp"
#include "lib/core/errors.hpp"
#include "lib/core/rules.hpp"

namespace kel {

namespace rules {
struct LogicalAnd {
  double operator()(double x, double y) const { return (x != 0.0) & (y != 0.0) ? 1.0 : 0.0; }
};
struct LogicalOr {
  double operator()(double x, double y) const { return (x != 0.0) | (y != 0.0) ? 1.0 : 0.0; }
};
struct LogicalXor {
  double operator()(double x, double y) const { return (x != 0.0) != (y != 0.0) ? 1.0 : 0.0; }
};
// x close to y: |x - y| <= atol + rtol * |y|, product rounded before the sum (the build
// forbids contraction); an unordered comparison is not close. Only y scales rtol.
struct IsClose {
  double atol;
  double rtol;
  double operator()(double x, double y) const { return std::fabs(x - y) <= atol + rtol * std::fabs(y) ? 1.0 : 0.0; }
};
struct IsNan {
  double operator()(double v) const { return v != v ? 1.0 : 0.0; }
};
struct IsInf {
  double operator()(double v) const { return std::fabs(v) == std::numeric_limits<double>::infinity() ? 1.0 : 0.0; }
};
struct IsFinite {
  double operator()(double v) const { return std::fabs(v) < std::numeric_limits<double>::infinity() ? 1.0 : 0.0; }
};
}  // namespace rules

// x from the first operand, y from the second; only real parts are ever given.
KResult<Array> broadcast_logical_and(const Array& a, const Array& b);
KResult<Array> broadcast_logical_or(const Array& a, const Array& b);
KResult<Array> broadcast_logical_xor(const Array& a, const Array& b);
KResult<Array> broadcast_isclose(const Array& a, const Array& b, double atol, double rtol);
KResult<Array> broadcast_maximum(const Array& a, const Array& b);
KResult<Array> broadcast_minimum(const Array& a, const Array& b);

// 1.0 where the element is NaN / infinite / finite, on the calling thread, same shape.
Array isnan_array(const Array& x);
Array isinf_array(const Array& x);
Array isfinite_array(const Array& x);

// Whole-array tests on the calling thread: row-major walks of any layout, one flat run when
// contiguous, stopped at the first deciding element, nothing copied.
bool array_all(const Array& x);  // no element equals 0.0 (true when empty)
bool array_any(const Array& x);  // some element is unequal to 0.0 (false when empty)
// Equal element counts, and no pair (each array in its own row-major order) with
// |x - y| > atol + rtol * |y|; a NaN on either side of that comparison passes.
bool allclose_arrays(const Array& a, const Array& b, double rtol, double atol);
// Equal shapes and every pair ordered and equal (NaN unequal to itself, -0.0 == 0.0).
bool array_equal_arrays(const Array& a, const Array& b);

}  // namespace kel
