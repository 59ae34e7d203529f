/*
 * Returns what append_plain_float appends to an empty string.
 */
#include "lib/core/float_text.hpp"

#include "lib/core/number_text.hpp"

namespace kel {

std::string plain_float_text(double x) {
  std::string s;
  append_plain_float(s, x);
  return s;
}

}  // namespace kel
