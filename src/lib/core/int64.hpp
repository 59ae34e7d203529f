// The integer view of a float element, shared by gcd, lcm and the bitwise functions: a signed
// 64-bit integer truncated toward zero, saturating at both ends of the range, NaN as 0; and
// the way back to the nearest float, ties to even.
#pragma once
#include <bit>
#include <cstdint>
#include <limits>

namespace kel {

inline constexpr double kTwoTo63 = 9223372036854775808.0;

// Every comparison comes before the cast, so no NaN or out-of-range value ever reaches it (the
// cast sees 0.0 instead). No double lies strictly between 9223372036854774784.0 and 2^63, so
// >= 2^63 is the whole overflowing side. Written without branches: mixed data costs no
// mispredictions.
inline int64_t float_to_int64(double x) {
  const bool nan = x != x, high = x >= kTwoTo63, low = x <= -kTwoTo63;
  const uint64_t keep = uint64_t{0} - static_cast<uint64_t>(!(nan | high | low));
  const int64_t t = static_cast<int64_t>(std::bit_cast<double>(std::bit_cast<uint64_t>(x) & keep));
  return high ? std::numeric_limits<int64_t>::max() : low ? std::numeric_limits<int64_t>::min() : t;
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
