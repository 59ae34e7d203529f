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
  const auto r = std::to_chars(buf, buf + kPlainFloatChars, x, std::chars_format::fixed);
  return static_cast<size_t>(r.ptr - buf);
}

void append_plain_float(std::string& out, double x) {
  char buf[kPlainFloatChars];
  out.append(buf, plain_float_chars(x, buf));
}

}  // namespace kel
