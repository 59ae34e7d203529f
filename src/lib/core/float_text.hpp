// The plain text of a float: the shortest digits that read back as the same value, in
// positional notation without an exponent, no fractional part for an integral value, and
// "NaN", "inf", "-inf" for the special values. Messages and text files share it.
#pragma once
#include <string>

namespace kel {

std::string plain_float_text(double x);

}  // namespace kel
