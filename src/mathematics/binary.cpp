// The instances of the two-operand math functions on the broadcasting engine.
#include "mathematics/binary.hpp"

#include "lib/core/broadcast.hpp"

namespace kel::math {

// Each function here hands its operands to broadcast_binary with one rule object and returns that
// result unchanged, errors included. The rule is the only thing that differs between them.
KResult<Array> broadcast_gcd(const Array& x1, const Array& x2) { return broadcast_binary(x1, x2, rules::Gcd{}); }
KResult<Array> broadcast_lcm(const Array& x1, const Array& x2) { return broadcast_binary(x1, x2, rules::Lcm{}); }
KResult<Array> broadcast_fmax(const Array& x1, const Array& x2) { return broadcast_binary(x1, x2, rules::Fmax{}); }
KResult<Array> broadcast_fmin(const Array& x1, const Array& x2) { return broadcast_binary(x1, x2, rules::Fmin{}); }
KResult<Array> broadcast_hypot(const Array& x1, const Array& x2) { return broadcast_binary(x1, x2, rules::Hypot{}); }
// Takes y before x, the usual arctan2 order; swapping them would change the angle.
KResult<Array> broadcast_arctan2(const Array& y, const Array& x) { return broadcast_binary(y, x, rules::Arctan2{}); }
KResult<Array> broadcast_ldexp(const Array& x1, const Array& x2) { return broadcast_binary(x1, x2, rules::Ldexp{}); }
KResult<Array> broadcast_copysign(const Array& x1, const Array& x2) {
  return broadcast_binary(x1, x2, rules::Copysign{});
}
// Operand order matters here too, as in ldexp and copysign: the step starts at x1 and heads
// towards x2.
KResult<Array> broadcast_nextafter(const Array& x1, const Array& x2) {
  return broadcast_binary(x1, x2, rules::Nextafter{});
}

}  // namespace kel::math
