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
  // form without a precision writes the exact binary expansion of a large integral value (and
  // takes longer to find the same digits).
  char sci[32];
  const char* end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
  const char* p = sci;
  char* o = buf;
  if (*p == '-') *o++ = *p++;
  // "d[.ddd]e+XX" or "d[.ddd]e-XXX": the exponent has two or three digits.
  const char* e = end[-4] == 'e' ? end - 4 : end - 5;
  int exp = (e[2] - '0') * 10 + (e[3] - '0');
  if (e + 5 == end) exp = exp * 10 + (e[4] - '0');
  if (e[1] == '-') exp = -exp;
  // The digits: the leading one, then the fraction's after the point.
  const char* frac = p + 2;
  const int nf = e > p + 1 ? static_cast<int>(e - frac) : 0;
  const int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', static_cast<size_t>(-point));
    o += -point;
    *o++ = *p;
    std::memcpy(o, frac, static_cast<size_t>(nf));
    o += nf;
  } else if (point > nf) {
    *o++ = *p;
    std::memcpy(o, frac, static_cast<size_t>(nf));
    o += nf;
    std::memset(o, '0', static_cast<size_t>(point - 1 - nf));
    o += point - 1 - nf;
  } else {
    *o++ = *p;
    std::memcpy(o, frac, static_cast<size_t>(point - 1));
    o += point - 1;
    *o++ = '.';
    std::memcpy(o, frac + point - 1, static_cast<size_t>(nf - point + 1));
    o += nf - point + 1;
  }
  return static_cast<size_t>(o - buf);
}

void append_plain_float(std::string& out, double x) {
  char buf[kPlainFloatChars];
  out.append(buf, plain_float_chars(x, buf));
}

}  // namespace kel
