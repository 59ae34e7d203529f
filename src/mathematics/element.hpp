// Every one-operand rule of mathematics: real rules (double -> double), the rules of round,
// clip, conjugation, signbit, spacing, sinc, heaviside, frexp, i0 and interp, and the complex
// rules ((re, im) -> (re', im')). Each complex formula keeps its operation order exactly, so
// overflow, signed zeros and NaN come out as written.
#pragma once
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "lib/core/rule_traits.hpp"
#include "lib/core/rules.hpp"
#include "mathematics/bits.hpp"
#include "mathematics/vector.hpp"

namespace kel::math {

using Pair = std::pair<double, double>;

inline constexpr double kLn10 = 2.302585092994046;
inline constexpr double kPi = 3.141592653589793;

struct FrexpParts {
  double m;
  double e;
};

namespace rules {

// ---- real rules -----------------------------------------------------------------------

#define KEL_REAL_RULE(name, cost_class, expr)              \
  struct name {                                            \
    static constexpr Cost cost = Cost::cost_class;         \
    double operator()(double x) const { return (expr); }   \
  };

KEL_REAL_RULE(Sin, Expensive, std::sin(x))
KEL_REAL_RULE(Cos, Expensive, std::cos(x))
KEL_REAL_RULE(Tan, Expensive, std::tan(x))
KEL_REAL_RULE(Asin, Expensive, std::asin(x))
KEL_REAL_RULE(Acos, Expensive, std::acos(x))
KEL_REAL_RULE(Atan, Expensive, std::atan(x))
KEL_REAL_RULE(Sinh, Expensive, std::sinh(x))
KEL_REAL_RULE(Cosh, Expensive, std::cosh(x))
KEL_REAL_RULE(Tanh, Expensive, std::tanh(x))
KEL_REAL_RULE(Asinh, Expensive, std::asinh(x))
KEL_REAL_RULE(Acosh, Expensive, std::acosh(x))
KEL_REAL_RULE(Atanh, Expensive, 0.5 * std::log1p((x + x) / (1.0 - x)))
KEL_REAL_RULE(Exp, Expensive, std::exp(x))
KEL_REAL_RULE(Expm1, Expensive, std::expm1(x))
KEL_REAL_RULE(Log, Expensive, std::log(x))
KEL_REAL_RULE(Log10, Expensive, std::log10(x))
KEL_REAL_RULE(Log2, Expensive, std::log2(x))
KEL_REAL_RULE(Log1p, Expensive, std::log1p(x))
KEL_REAL_RULE(Cbrt, Expensive, std::cbrt(x))
KEL_REAL_RULE(Deg2rad, Cheap, x * 0.017453292519943295)
KEL_REAL_RULE(Rad2deg, Cheap, x * 57.29577951308232)

#undef KEL_REAL_RULE

// The rules with table loops live in the core.
using kel::rules::Abs;
using kel::rules::Ceil;
using kel::rules::Floor;
using kel::rules::Reciprocal;
using kel::rules::Rint;
using kel::rules::Sign;
using kel::rules::Sqrt;
using kel::rules::Square;
using kel::rules::Trunc;

// ---- rounding and clipping ---------------------------------------------------------------

// round without ndigits, and with it as round(x * 10^nd) / 10^nd with p = 10^nd; contiguous
// runs take the tables' loops, which give the same bits.
struct Round {
  // A NaN comes back quiet, as from the C runtime and the vector loop: the compiler's inline
  // form would pass a signalling one through.
  double operator()(double v) const { return ::kel::rules::quiet_nan_or(v, std::round(v)); }
  void run(const double* x, double* r, size_t n) const { vec::active().round(x, r, n); }
};
struct RoundScaled {
  double p;
  double operator()(double v) const { return std::round(v * p) / p; }
  void run(const double* x, double* r, size_t n) const { vec::active().round_scaled(x, p, r, n); }
};
struct Clip {
  double lo, hi;
  double operator()(double v) const {
    double m = v > lo ? v : lo;
    if (std::isnan(m)) m = v;
    double r = m < hi ? m : hi;
    if (std::isnan(r)) r = m;
    return r;
  }
};

// ---- bit rules ------------------------------------------------------------------------------

// The imaginary part of the conjugate: the sign bit flipped, NaN payloads kept.
struct Negate {
  double operator()(double v) const { return std::bit_cast<double>(std::bit_cast<uint64_t>(v) ^ kSignBit); }
};

struct Signbit {
  double operator()(double v) const { return (std::bit_cast<uint64_t>(v) & kSignBit) ? 1.0 : 0.0; }
};

// nextUp(v) - v; never negative.
struct Spacing {
  double operator()(double v) const {
    const uint64_t b = std::bit_cast<uint64_t>(v);
    if (std::isnan(v) || b == kInfBits) return v - v;
    uint64_t nb;
    if ((b & ~kSignBit) == 0) nb = 1;
    else if (!(b & kSignBit)) nb = b + 1;
    else nb = b - 1;
    return std::bit_cast<double>(nb) - v;
  }
};

// Mantissa in [0.5, 1) and exponent; zeros, infinities and NaN are their own mantissa with
// exponent 0.
struct Frexp {
  FrexpParts operator()(double v) const {
    uint64_t b = std::bit_cast<uint64_t>(v);
    if ((b & ~kSignBit) == 0 || (b & ~kSignBit) >= kInfBits) return {v, 0.0};
    int64_t adjust = 0;
    if (((b >> 52) & 0x7FF) == 0) {  // subnormal: scale into the normal range exactly
      b = std::bit_cast<uint64_t>(v * 18446744073709551616.0);
      adjust = -64;
    }
    const int64_t field = static_cast<int64_t>((b >> 52) & 0x7FF);
    const uint64_t mb = (b & ~(uint64_t(0x7FF) << 52)) | (uint64_t(1022) << 52);
    return {std::bit_cast<double>(mb), static_cast<double>(field - 1022 + adjust)};
  }
};

// ---- special functions ----------------------------------------------------------------------

struct Sinc {
  double operator()(double v) const {
    if (v == 0.0) return 1.0;
    const double y = v * kPi;
    return std::sin(y) / y;
  }
};

struct Heaviside {
  double h0;
  double operator()(double v) const { return v > 0.0 ? 1.0 : (v < 0.0 ? 0.0 : h0); }
};

// Terms beyond any that a finite result needs (about 480 at the largest finite i0).
inline constexpr int kI0MaxTerms = 1000;

// i0 by its power series, summed until the terms no longer reach the sum's last digits.
// An overflowing or NaN sum stops at once: inf for infinite input, NaN for NaN.
struct I0 {
  static constexpr Cost cost = Cost::Expensive;
  double operator()(double v) const {
    const double h = v * 0.5;
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= kI0MaxTerms; ++k) {
      const double q = h / static_cast<double>(k);
      term = (q * q) * term;
      sum = sum + term;
      if (sum * 1e-18 > term) break;
      if (!(sum < HUGE_VAL)) break;
    }
    return sum;
  }
};

// Linear interpolation over sample lists xp (ascending) and fp, with fp at least as long as
// xp. A point that names no segment (NaN, or an xp list that starts with NaN) gives NaN.
struct Interp {
  static constexpr Cost cost = Cost::Expensive;
  const double* xp;
  const double* fp;
  size_t n;
  double left;
  double right;

  double operator()(double v) const {
    if (v <= xp[0]) return left;
    if (v >= xp[n - 1]) return right;
    size_t size = n, base = 0;
    while (size > 1) {
      const size_t half = size / 2, mid = base + half;
      if (v >= xp[mid]) base = mid;
      size -= half;
    }
    const size_t idx = v >= xp[base] ? base + 1 : base;
    if (idx == 0) return std::numeric_limits<double>::quiet_NaN();
    const double x0 = xp[idx - 1], x1 = xp[idx];
    const double f0 = fp[idx - 1];
    if (x0 == x1) return f0;
    return f0 + ((v - x0) * (fp[idx] - f0)) / (x1 - x0);
  }
};

// ---- complex rules ----------------------------------------------------------------------

struct CExp {
  Pair operator()(double a, double b) const {
    const double e = std::exp(a);
    return {e * std::cos(b), e * std::sin(b)};
  }
};

struct CLog {
  Pair operator()(double a, double b) const { return {0.5 * std::log(b * b + a * a), std::atan2(b, a)}; }
};

struct CLog10 {
  Pair operator()(double a, double b) const {
    return {(0.5 * std::log(b * b + a * a)) / kLn10, std::atan2(b, a) / kLn10};
  }
};

struct CSqrt {
  Pair operator()(double a, double b) const {
    const double m = std::sqrt(b * b + a * a);
    const double re = std::sqrt((a + m) * 0.5);
    const double im = std::sqrt((m - a) * 0.5);
    return {re, b < 0.0 ? -im : im};
  }
};

struct CSin {
  Pair operator()(double a, double b) const {
    return {std::sin(a) * std::cosh(b), std::cos(a) * std::sinh(b)};
  }
};

struct CCos {
  Pair operator()(double a, double b) const {
    return {std::cos(a) * std::cosh(b), std::sin(a) * (-std::sinh(b))};
  }
};

struct CSinh {
  Pair operator()(double a, double b) const {
    return {std::sinh(a) * std::cos(b), std::cosh(a) * std::sin(b)};
  }
};

struct CCosh {
  Pair operator()(double a, double b) const {
    return {std::cosh(a) * std::cos(b), std::sinh(a) * std::sin(b)};
  }
};

// (A + iB) / (D + iC) by the plain division.
inline Pair plain_quotient(double A, double B, double C, double D) {
  const double q = C * C + D * D;
  return {(A * D + B * C) / q, (B * D - A * C) / q};
}

struct CTan {
  Pair operator()(double a, double b) const {
    const double A = std::sin(a) * std::cosh(b);
    const double B = std::cos(a) * std::sinh(b);
    const double C = (-std::sinh(b)) * std::sin(a);
    const double D = std::cosh(b) * std::cos(a);
    return plain_quotient(A, B, C, D);
  }
};

struct CTanh {
  Pair operator()(double a, double b) const {
    const double A = std::sinh(a) * std::cos(b);
    const double B = std::sin(b) * std::cosh(a);
    const double C = std::sinh(a) * std::sin(b);
    const double D = std::cosh(a) * std::cos(b);
    return plain_quotient(A, B, C, D);
  }
};

}  // namespace rules

}  // namespace kel::math
