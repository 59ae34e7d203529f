// The rounding and clipping kernels: round (with and without ndigits) and clip.
#include <cmath>

#include "lib/core/elementwise.hpp"
#include "mathematics/element.hpp"
#include "mathematics/mathematics.hpp"

namespace kel::math {

Array round_array(const Array& x, std::optional<int32_t> ndigits) {
  if (!ndigits) return elementwise::map_real_sequential(x, rules::Round{});
  return elementwise::map_real_sequential(x, rules::RoundScaled{std::pow(10.0, static_cast<double>(*ndigits))});
}

Array clip_array(const Array& x, double lo, double hi) {
  return elementwise::map_real_sequential(x, rules::Clip{lo, hi});
}

}  // namespace kel::math
