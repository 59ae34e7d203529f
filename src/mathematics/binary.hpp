// The two-operand math functions: gcd, lcm, fmax, fmin, hypot, arctan2, ldexp, copysign and
// nextafter, each one element rule on the broadcasting engine. The rule's first argument is
// always the element of the first parameter (x1, or y for arctan2) and its second argument
// that of the second, on every route: with a 0-d operand the engine's scalar route keeps the
// scalar in its own position, so no rule is ever called with its operands exchanged (which
// would change the sign of a zero that fmax or fmin returns, or which NaN comes out).
#pragma once
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"
#include "lib/core/int64.hpp"
#include "lib/core/rules.hpp"
#include "mathematics/bits.hpp"

namespace kel::math {

// ---- integer kernels of gcd and lcm -------------------------------------------------------

// Greatest common divisor of two magnitudes (up to 2^63) by the binary method: shifts and
// subtractions only, no division. gcd(m, 0) = m, gcd(0, 0) = 0.
inline uint64_t gcd_magnitudes(uint64_t m, uint64_t n) {
  if (m == 0) return n;
  if (n == 0) return m;
  const int shift = std::countr_zero(m | n);
  m >>= std::countr_zero(m);
  for (;;) {
    n >>= std::countr_zero(n);
    if (m > n) std::swap(m, n);
    n -= m;
    if (n == 0) return m << shift;
  }
}

// gcd of the magnitudes of two integer views; the result lies in [0, 2^63].
inline uint64_t gcd_int64(int64_t a, int64_t b) { return gcd_magnitudes(magnitude(a), magnitude(b)); }

// lcm of the magnitudes of two integer views: 0 when either is 0; otherwise (m / g) * n formed
// in 128 bits, saturating at 2^63 - 1 (which covers every INT64_MIN view with a non-zero
// partner, since 2^63 then divides the multiple).
inline uint64_t lcm_int64(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  const uint64_t m = magnitude(a), n = magnitude(b);
  const unsigned __int128 p = static_cast<unsigned __int128>(m / gcd_magnitudes(m, n)) * n;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return p > kMax ? kMax : static_cast<uint64_t>(p);
}

// ---- helpers of the float rules -----------------------------------------------------------

// Forced inline so that the contiguous loops vectorise the rule and hoist a 0-d exponent's
// factor out of the loop.
#define KEL_BINARY_INLINE [[gnu::always_inline]] inline

// The exponent of ldexp: 0 for NaN, else clamped to the int32 range and truncated. The clamp
// comes first, so the cast always has a value in range; the three tests are all made and
// their outcomes selected by masks, which the compiler may vectorise (a conditional float
// comparison it may not, since comparisons can raise flags).
KEL_BINARY_INLINE int32_t ldexp_exponent(double t) {
  const bool over = t > 2147483647.0, under = t < -2147483648.0, nan = t != t;
  const double c = select_bits(nan, 0.0, select_bits(under, -2147483648.0, select_bits(over, 2147483647.0, t)));
  return static_cast<int32_t>(c);
}

// 2^n as a double built from bit patterns: the same value as pow(2.0, n), exact from -1074 to
// 1023, +inf from 1024 on and +0.0 from -1075 down. Without branches, so that loops vectorise:
// 2^hi * 2^lo with both factors normal (or hi = 1024, whose pattern is +inf); the product is
// exact down to 2^-1074, and 2^-1075 lies halfway to zero and rounds to it.
KEL_BINARY_INLINE double pow2_factor(int32_t n) {
  const int32_t c = std::clamp(n, -1075, 1024);
  const int32_t hi = std::max(c, -1022);
  const int32_t lo = c - hi;  // -53 ... 0
  return from_bits(static_cast<uint64_t>(hi + 1023) << 52) * from_bits(static_cast<uint64_t>(lo + 1023) << 52);
}

namespace rules {

struct Gcd {
  double operator()(double x, double y) const {
    return uint64_to_float(gcd_int64(float_to_int64(x), float_to_int64(y)));
  }
};
struct Lcm {
  double operator()(double x, double y) const {
    return uint64_to_float(lcm_int64(float_to_int64(x), float_to_int64(y)));
  }
};

// fmax and fmin are the core's rules, which the per-instruction-set tables compile.
using kel::rules::Fmax;
using kel::rules::Fmin;

// One C-library call per element; what it returns is stored unchanged.
struct Hypot {
  double operator()(double x, double y) const { return std::hypot(x, y); }
};
struct Arctan2 {
  double operator()(double y, double x) const { return std::atan2(y, x); }
};

// x times the power of two of y's exponent, one rounding. The factor is formed on its own, so
// 0.0 with an exponent from 1024 on gives NaN and a finite x from -1075 down gives a zero.
struct Ldexp {
  KEL_BINARY_INLINE double operator()(double x, double y) const { return x * pow2_factor(ldexp_exponent(y)); }
};

// Exponent and fraction of x, sign bit of y: bit operations only.
struct Copysign {
  double operator()(double x, double y) const {
    return from_bits((bits_of(x) & kMagnitudeBits) | (bits_of(y) & kSignBit));
  }
};

// One step of x's bit pattern toward y; a NaN on either side gives the one quiet NaN, equal
// values give y.
struct Nextafter {
  double operator()(double x, double y) const {
    if (x != x || y != y) return from_bits(kQuietNaNBits);
    const uint64_t u = bits_of(x);
    const bool zero = (u & kMagnitudeBits) == 0;
    const bool negative = (u & kSignBit) != 0;
    if (y > x) return from_bits(zero ? 1 : negative ? u - 1 : u + 1);
    if (x > y) return from_bits(zero ? kSignBit | 1 : negative ? u + 1 : u - 1);
    return y;
  }
};

}  // namespace rules

// The instances: a new real array over the two operands under broadcasting, or the engine's
// KernelError for shapes that do not broadcast.
KResult<Array> broadcast_gcd(const Array& x1, const Array& x2);
KResult<Array> broadcast_lcm(const Array& x1, const Array& x2);
KResult<Array> broadcast_fmax(const Array& x1, const Array& x2);
KResult<Array> broadcast_fmin(const Array& x1, const Array& x2);
KResult<Array> broadcast_hypot(const Array& x1, const Array& x2);
KResult<Array> broadcast_arctan2(const Array& y, const Array& x);
KResult<Array> broadcast_ldexp(const Array& x1, const Array& x2);
KResult<Array> broadcast_copysign(const Array& x1, const Array& x2);
KResult<Array> broadcast_nextafter(const Array& x1, const Array& x2);

}  // namespace kel::math
