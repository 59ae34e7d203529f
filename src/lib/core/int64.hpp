// The integer view of a float element, shared by gcd, lcm, the bitwise functions and every
// float index or count: a 64-bit integer (signed or unsigned) truncated toward zero, saturating
// at both ends of the range, NaN as 0; and the way back to the nearest float, ties to even.
#pragma once
#include <immintrin.h>

#include <cstdint>
#include <limits>

#include "lib/core/targets.hpp"

namespace kel {

inline constexpr double kTwoTo63 = 9223372036854775808.0;
inline constexpr double kTwoTo64 = 18446744073709551616.0;

// Every comparison comes before the cast, so no NaN or out-of-range value ever reaches it. No
// double lies strictly between 9223372036854774784.0 and 2^63, so >= 2^63 is the whole
// overflowing side. Forced inline so that the loops of every rule that uses it make no calls;
// the branches are predictable on real data (masks measured several times slower).
[[gnu::always_inline]] inline int64_t float_to_int64(double x) {
  if (x != x) return 0;
  if (x >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (x <= -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// The same toward an unsigned 64-bit integer: NaN, zeros and negatives give 0, 2^64 and above
// the largest value.
[[gnu::always_inline]] inline uint64_t float_to_uint64(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= kTwoTo64) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

// For a bound check against a length below 2^63: float_to_uint64(x) wherever that is below
// 2^63, and some value of 2^63 or more wherever it is not, so `float_to_index(x) < len` decides
// as `float_to_uint64(x) < len` does. No branch: the truncating instruction gives 2^63 for NaN
// and past its range, and a mask clears NaN, zeros and negatives. Index loops take it because
// a branch on the sign is not predictable there (a zero index among small ones).
[[gnu::always_inline]] inline uint64_t float_to_index(double x) {
  const uint64_t q = static_cast<uint64_t>(_mm_cvttsd_si64(_mm_set_sd(x)));
  return q & (uint64_t{0} - static_cast<uint64_t>(x > 0.0));
}

// float_to_int64 of eight lanes, for AVX-512 code. The truncating conversion gives INT64_MIN
// for NaN and for every value out of range, which is already the saturated value below -2^63;
// NaN and the values from 2^63 on are put right.
[[gnu::always_inline]] __attribute__((target(KEL_TARGET_AVX512F_DQ))) inline __m512i float_to_int64_x8(__m512d x) {
  const __m512i q = _mm512_cvttpd_epi64(x);
  const __mmask8 high = _mm512_cmp_pd_mask(x, _mm512_set1_pd(kTwoTo63), _CMP_GE_OQ);
  const __mmask8 ordered = _mm512_cmp_pd_mask(x, x, _CMP_ORD_Q);
  return _mm512_maskz_mov_epi64(ordered, _mm512_mask_mov_epi64(q, high, _mm512_set1_epi64(INT64_MAX)));
}

// The nearest double (the default rounding mode is to nearest, ties to even).
inline double int64_to_float(int64_t v) { return static_cast<double>(v); }
inline double uint64_to_float(uint64_t v) { return static_cast<double>(v); }

// |v| as an unsigned quantity: the magnitude of INT64_MIN is 2^63, with no signed overflow.
inline uint64_t magnitude(int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  return v < 0 ? uint64_t{0} - u : u;
}

}  // namespace kel
