// The arithmetic instances of the broadcasting engine and their array-with-number maps; the
// rules are those of the core (lib/core/rules.hpp).
#pragma once
#include <cmath>
#include <optional>
#include <utility>

#include "lib/core/array.hpp"
#include "lib/core/broadcast.hpp"
#include "lib/core/complex_arith.hpp"
#include "lib/core/errors.hpp"
#include "lib/core/rules.hpp"

namespace kel {

// x from the first operand, y from the second.
KResult<Array> broadcast_add(const Array& a, const Array& b);                   // x + y
KResult<Array> broadcast_subtract(const Array& a, const Array& b);              // x - y
KResult<Array> broadcast_multiply(const Array& a, const Array& b);              // x * y
KResult<Array> broadcast_divide(const Array& a, const Array& b);                // x / y
KResult<Array> broadcast_subtract_reflected(const Array& a, const Array& b);    // y - x
KResult<Array> broadcast_divide_reflected(const Array& a, const Array& b);      // y / x
KResult<Array> broadcast_power(const Array& a, const Array& b);                 // pow(x, y)
KResult<Array> broadcast_mod(const Array& a, const Array& b);                   // fmod(x, y)

// Every element x of an array with a number s, named by the side of the scalar: element_*
// computes x op s, scalar_* computes s op x. Calling thread below `cheap` elements (mapped
// layout), pool pieces from `cheap` on (collected layout).
Array element_add_scalar(const Array& x, double s);
Array element_sub_scalar(const Array& x, double s);
Array scalar_sub_element(const Array& x, double s);
Array element_mul_scalar(const Array& x, double s);
Array element_div_scalar(const Array& x, double s);
Array scalar_div_element(const Array& x, double s);
Array element_pow_scalar(const Array& x, double s);

// The operator slots' 0-d forms: where the route of the instance (two 0-d operands) or of the
// array-with-number map (a 0-d x) runs on the calling thread, its one element through the same
// loop entry, for a result that holds it (Array::held_scalar, no block); nullopt where the
// route differs (an operand not 0-d, or the pool threshold at 1 or below).
// With two 0-d arrays: the instance of the slot (add, subtract, multiply, divide; reflected:
// subtract_reflected, divide_reflected) over (a, b).
std::optional<double> held_instance(ArithOp op, bool reflected, const Array& a, const Array& b);
// With a number s: the map of the slot's number path (element_*_scalar, scalar_*_element).
std::optional<double> held_with_number(ArithOp op, bool reflected, const Array& x, double s);
// (a + bi) op (c + di) as the complex kernel's flat loop computes one element (no threshold).
std::pair<double, double> held_complex(ArithOp op, double a, double b, double c, double d);

}  // namespace kel
