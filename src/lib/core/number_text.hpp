// Number texts shared by the file writers and the norms: the plain float text (shortest
// digits that read back as the same double, positional, never an exponent).
#pragma once
#include <cstddef>
#include <string>

namespace kel {

// Room for any plain float text, with a wide margin: the 309 digits of DBL_MAX, or a sign,
// "0." and 323 zeros before the digits of a subnormal.
inline constexpr size_t kPlainFloatChars = 1100;

// Writes the plain text of x into buf (at least kPlainFloatChars bytes) and returns its
// length: "NaN", "inf", "-inf"; an integral value without a point ("1", "-0"); else the
// shortest round-trip digits in positional form ("0.1", "0.0000001").
size_t plain_float_chars(double x, char* buf);

void append_plain_float(std::string& out, double x);

}  // namespace kel
