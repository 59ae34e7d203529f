// The entry tables of the mathematics files, joined in entries.cpp.
#pragma once
#include "lib/py/py.hpp"
#include "mathematics/mathematics.hpp"

namespace kel::math {

// ---- entry point tables -----------------------------------------------------------------

reg::Functions unary_defs();    // the thirty functions of the unary engines
reg::Functions special_defs();  // signbit, rint, spacing, sinc, heaviside, frexp, i0, interp
reg::Functions signal_defs();   // convolve, correlate, unwrap, cross, base_repr, polymul
reg::Functions rounding_defs(); // round, clip
void rounding_methods(reg::ClassItems& it);  // conj, conjugate, __round__, clip

}  // namespace kel::math
