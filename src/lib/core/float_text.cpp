#include "lib/core/float_text.hpp"

#include <charconv>
#include <cmath>

namespace kel {

std::string plain_float_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // The widest case is the smallest subnormal: "-0." and 323 zeros before its digit.
  char buf[400];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace kel
