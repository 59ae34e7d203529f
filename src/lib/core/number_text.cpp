#include "lib/core/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kel {

size_t plain_float_chars(double x, char* buf) {
  if (std::isnan(x)) {
    std::memcpy(buf, "NaN", 3);
    return 3;
  }
  if (std::isinf(x)) {
    if (x < 0) {
      std::memcpy(buf, "-inf", 4);
      return 4;
    }
    std::memcpy(buf, "inf", 3);
    return 3;
  }
  // The digits and exponent of the shortest scientific text, laid out positionally: the fixed
  // form without a precision writes the exact binary expansion of a large integral value.
  char sci[32];
  const auto r = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  const char* p = sci;
  char* o = buf;
  if (*p == '-') *o++ = *p++;
  char digits[24];
  int nd = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[nd++] = *p;
  ++p;
  if (*p == '+') ++p;
  int exp = 0;
  std::from_chars(p, r.ptr, exp);
  const int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', static_cast<size_t>(-point));
    o += -point;
    std::memcpy(o, digits, static_cast<size_t>(nd));
    o += nd;
  } else if (point >= nd) {
    std::memcpy(o, digits, static_cast<size_t>(nd));
    o += nd;
    std::memset(o, '0', static_cast<size_t>(point - nd));
    o += point - nd;
  } else {
    std::memcpy(o, digits, static_cast<size_t>(point));
    o += point;
    *o++ = '.';
    std::memcpy(o, digits + point, static_cast<size_t>(nd - point));
    o += nd - point;
  }
  return static_cast<size_t>(o - buf);
}

void append_plain_float(std::string& out, double x) {
  char buf[kPlainFloatChars];
  out.append(buf, plain_float_chars(x, buf));
}

}  // namespace kel
