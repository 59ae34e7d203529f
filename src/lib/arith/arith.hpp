// The arithmetic instances of the broadcasting engine and their array-with-number maps.
#pragma once
#include <cmath>

#include "lib/core/array.hpp"
#include "lib/core/broadcast.hpp"
#include "lib/core/errors.hpp"

namespace kel {

namespace rules {
struct Add {
  double operator()(double x, double y) const { return x + y; }
};
struct Subtract {
  double operator()(double x, double y) const { return x - y; }
};
struct SubtractReflected {
  double operator()(double x, double y) const { return y - x; }
};
struct Multiply {
  double operator()(double x, double y) const { return x * y; }
};
struct Divide {
  double operator()(double x, double y) const { return x / y; }
};
struct DivideReflected {
  double operator()(double x, double y) const { return y / x; }
};
struct Power {
  double operator()(double x, double y) const { return std::pow(x, y); }
};
struct Mod {
  double operator()(double x, double y) const { return std::fmod(x, y); }
};
}  // namespace rules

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

}  // namespace kel

namespace kel::simd {
template <>
struct BinaryId<rules::Add> {
  static constexpr Binary id = Binary::Add;
};
template <>
struct BinaryId<rules::Subtract> {
  static constexpr Binary id = Binary::Subtract;
};
template <>
struct BinaryId<rules::SubtractReflected> {
  static constexpr Binary id = Binary::SubtractReflected;
};
template <>
struct BinaryId<rules::Multiply> {
  static constexpr Binary id = Binary::Multiply;
};
template <>
struct BinaryId<rules::Divide> {
  static constexpr Binary id = Binary::Divide;
};
template <>
struct BinaryId<rules::DivideReflected> {
  static constexpr Binary id = Binary::DivideReflected;
};
}  // namespace kel::simd
