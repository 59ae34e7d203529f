// The element rules of arithmetic, comparisons and element-wise extrema, and the one-operand
// rules the per-instruction-set tables vectorise, with their traits (rule_traits.hpp). They
// sit in the core because the tables compile them; lib/arith and src/mathematics use them
// from here.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>

#include "lib/core/rule_traits.hpp"
#include "lib/core/simd.hpp"

namespace kel {

// Equality holds within this absolute tolerance.
inline constexpr double kEqualTolerance = 1e-12;

// a where `take_a`, else b, as a bit copy: masks rather than a float move or a min/max
// instruction, so a signalling NaN, a NaN payload or the sign of a zero pass unchanged, and
// contiguous loops vectorise it.
[[gnu::always_inline]] inline double select_bits(bool take_a, double a, double b) {
  const uint64_t k = uint64_t{0} - static_cast<uint64_t>(take_a);
  return std::bit_cast<double>((std::bit_cast<uint64_t>(a) & k) | (std::bit_cast<uint64_t>(b) & ~k));
}

namespace rules {

// ---- arithmetic: x from the first operand, y from the second ------------------------------

struct Add {
  static constexpr simd::Binary table = simd::Binary::Add;
  double operator()(double x, double y) const { return x + y; }
};
struct Subtract {
  static constexpr simd::Binary table = simd::Binary::Subtract;
  double operator()(double x, double y) const { return x - y; }
};
struct SubtractReflected {
  static constexpr simd::Binary table = simd::Binary::SubtractReflected;
  double operator()(double x, double y) const { return y - x; }
};
struct Multiply {
  static constexpr simd::Binary table = simd::Binary::Multiply;
  double operator()(double x, double y) const { return x * y; }
};
struct Divide {
  static constexpr simd::Binary table = simd::Binary::Divide;
  double operator()(double x, double y) const { return x / y; }
};
struct DivideReflected {
  static constexpr simd::Binary table = simd::Binary::DivideReflected;
  double operator()(double x, double y) const { return y / x; }
};
struct Power {
  double operator()(double x, double y) const { return std::pow(x, y); }
};
struct Mod {
  static constexpr simd::Binary table = simd::Binary::Mod;
  double operator()(double x, double y) const { return std::fmod(x, y); }
};

// ---- extrema: every result is the bit pattern of one operand -----------------------------

// y NaN gives x; x > y gives x; anything else y. The candidate is NaN exactly when y is, so
// two NaNs give x's and ties (the two zeros included) give y's bits.
struct Maximum {
  static constexpr simd::Binary table = simd::Binary::Maximum;
  double operator()(double x, double y) const {
    const double c = x > y ? x : y;
    return c != c ? x : c;
  }
};
struct Minimum {
  static constexpr simd::Binary table = simd::Binary::Minimum;
  double operator()(double x, double y) const {
    const double c = x < y ? x : y;
    return c != c ? x : c;
  }
};

// x NaN -> y; y NaN -> x; x >= y -> x; else y.
struct Fmax {
  static constexpr simd::Binary table = simd::Binary::Fmax;
  double operator()(double x, double y) const { return select_bits((x >= y) | ((y != y) & (x == x)), x, y); }
};
// x NaN -> y; y NaN -> x; x <= y -> x; else y.
struct Fmin {
  static constexpr simd::Binary table = simd::Binary::Fmin;
  double operator()(double x, double y) const { return select_bits((x <= y) | ((y != y) & (x == x)), x, y); }
};

// ---- comparisons: 1.0 where the relation holds, +0.0 elsewhere; any NaN gives 0.0 ---------

struct Equal {
  static constexpr simd::Binary table = simd::Binary::Equal;
  double operator()(double x, double y) const { return std::fabs(x - y) < kEqualTolerance ? 1.0 : 0.0; }
};
struct NotEqual {
  static constexpr simd::Binary table = simd::Binary::NotEqual;
  double operator()(double x, double y) const { return std::fabs(x - y) >= kEqualTolerance ? 1.0 : 0.0; }
};
struct Less {
  static constexpr simd::Binary table = simd::Binary::Less;
  double operator()(double x, double y) const { return x < y ? 1.0 : 0.0; }
};
struct LessEqual {
  static constexpr simd::Binary table = simd::Binary::LessEqual;
  double operator()(double x, double y) const { return x <= y ? 1.0 : 0.0; }
};
struct Greater {
  static constexpr simd::Binary table = simd::Binary::Greater;
  double operator()(double x, double y) const { return x > y ? 1.0 : 0.0; }
};
struct GreaterEqual {
  static constexpr simd::Binary table = simd::Binary::GreaterEqual;
  double operator()(double x, double y) const { return x >= y ? 1.0 : 0.0; }
};

// ---- one-operand rules with table loops --------------------------------------------------

#define KEL_TABLE_RULE(name, cost_class, expr)                  \
  struct name {                                                 \
    static constexpr simd::Unary table = simd::Unary::name;     \
    static constexpr Cost cost = Cost::cost_class;              \
    double operator()(double x) const { return (expr); }        \
  };

KEL_TABLE_RULE(Sqrt, Medium, std::sqrt(x))
KEL_TABLE_RULE(Abs, Cheap, std::fabs(x))
// The rounding rules quiet a signalling NaN, as the C functions and the round instruction do.
// Without that instruction (baseline x86-64) the compiler's inline form passes every value of
// magnitude 2^52 and above through unchanged, NaN included, whatever its kind; the quiet bit is
// set on a NaN there, as x + x would, so that every loop, widened, strided or one of the level
// tables, gives the same bits. A bit operation, unlike x + x, lets the loops stay widened.
inline double quiet_nan_or(double x, double r) {
  return x != x ? std::bit_cast<double>(std::bit_cast<uint64_t>(x) | (uint64_t(1) << 51)) : r;
}
KEL_TABLE_RULE(Floor, Cheap, quiet_nan_or(x, std::floor(x)))
KEL_TABLE_RULE(Ceil, Cheap, quiet_nan_or(x, std::ceil(x)))
KEL_TABLE_RULE(Trunc, Cheap, quiet_nan_or(x, std::trunc(x)))
KEL_TABLE_RULE(Rint, Cheap, quiet_nan_or(x, std::rint(x)))
KEL_TABLE_RULE(Square, Cheap, x* x)
KEL_TABLE_RULE(Reciprocal, Cheap, 1.0 / x)
KEL_TABLE_RULE(Sign, Cheap, x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0))

#undef KEL_TABLE_RULE

}  // namespace rules
}  // namespace kel
