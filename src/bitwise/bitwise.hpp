// Bitwise operations on elements taken as signed 64-bit integers (float_to_int64 in, the
// nearest float out), truth inversion, bit counts, bit packing and the binary text of an
// integer. The entry points in entries.cpp parse, borrow and wrap.
#pragma once
#include <bit>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"
#include "bitwise/vector.hpp"
#include "lib/core/int64.hpp"

namespace kel::bitwise {

// The shift count of an element: the low six bits of its integer view's pattern, so 64 shifts
// by 0, -1 by 63, NaN by 0 and anything from 2^63 on by 63.
[[gnu::always_inline]] inline unsigned shift_count(double y) {
  return static_cast<unsigned>(static_cast<uint64_t>(float_to_int64(y)) & 63);
}

// The rules are forced inline: the engine's loops must not call out per element.
namespace rules {

struct BitwiseAnd {
  [[gnu::always_inline]] double operator()(double x, double y) const {
    return int64_to_float(float_to_int64(x) & float_to_int64(y));
  }
};
struct BitwiseOr {
  [[gnu::always_inline]] double operator()(double x, double y) const {
    return int64_to_float(float_to_int64(x) | float_to_int64(y));
  }
};
struct BitwiseXor {
  [[gnu::always_inline]] double operator()(double x, double y) const {
    return int64_to_float(float_to_int64(x) ^ float_to_int64(y));
  }
};
// x the value, y the count. The unsigned pattern is shifted, so bits leave at the top
// without signed overflow and whatever lands in bit 63 is the sign.
struct LeftShift {
  [[gnu::always_inline]] double operator()(double x, double y) const {
    return int64_to_float(static_cast<int64_t>(static_cast<uint64_t>(float_to_int64(x)) << shift_count(y)));
  }
};
// Arithmetic: copies of the sign bit come in, the quotient rounds toward minus infinity.
struct RightShift {
  [[gnu::always_inline]] double operator()(double x, double y) const {
    return int64_to_float(float_to_int64(x) >> shift_count(y));
  }
};

// One-operand rules.
struct Invert {  // truth inversion of the float, no integer view
  [[gnu::always_inline]] double operator()(double e) const { return e == 0.0 ? 1.0 : 0.0; }
};
// The contiguous runs of the two rules that take the integer view alone go through the tables
// of vector.hpp, whose AVX-512 loops convert eight lanes at a time.
struct BitwiseNot {  // ~v, never -v - 1 (which would negate INT64_MIN)
  [[gnu::always_inline]] double operator()(double e) const { return int64_to_float(~float_to_int64(e)); }
  void run(const double* x, double* r, size_t n) const { vec::active().bitwise_not(x, r, n); }
};
// The set bits of u in plain arithmetic: baseline x86-64 has no popcount instruction, and
// std::popcount there is a library call per element.
[[gnu::always_inline]] inline unsigned bit_count(uint64_t u) {
  u = u - ((u >> 1) & 0x5555555555555555ull);
  u = (u & 0x3333333333333333ull) + ((u >> 2) & 0x3333333333333333ull);
  u = (u + (u >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((u * 0x0101010101010101ull) >> 56);
}
struct BitwiseCount {  // set bits of |e|: the sign bit is cleared on the float first
  [[gnu::always_inline]] double operator()(double e) const {
    const double a = std::bit_cast<double>(std::bit_cast<uint64_t>(e) & 0x7FFFFFFFFFFFFFFFull);
    return static_cast<double>(bit_count(static_cast<uint64_t>(float_to_int64(a))));
  }
  void run(const double* x, double* r, size_t n) const { vec::active().bitwise_count(x, r, n); }
};

}  // namespace rules

// The instances: x1 the left operand (for the shifts the value), x2 the right one (the count).
KResult<Array> broadcast_bitwise_and(const Array& x1, const Array& x2);
KResult<Array> broadcast_bitwise_or(const Array& x1, const Array& x2);
KResult<Array> broadcast_bitwise_xor(const Array& x1, const Array& x2);
KResult<Array> broadcast_left_shift(const Array& x1, const Array& x2);
KResult<Array> broadcast_right_shift(const Array& x1, const Array& x2);

// One pass on the calling thread into the mapped layout: a gap-free input lends its strides to
// the result, anything else gives row-major.
Array invert_array(const Array& x);
Array bitwise_not_array(const Array& x);
Array bitwise_count_array(const Array& x);

// The elements in row-major order, whatever the layout, eight truth values to a byte: the
// first of each group at bit 7 when `big`, at bit 0 otherwise. ceil(n / 8) byte values.
Array packbits_array(const Array& a, bool big);
// Each element in row-major order as a byte (truncated and clamped to 0..255, NaN as 0),
// spread into eight bits in the same two orders; the first min(count, 8 m) bits are kept.
Array unpackbits_array(const Array& a, std::optional<uint64_t> count, bool big);

// The widest text binary_repr builds.
inline constexpr uint64_t kMaxWidth = 65535;
// Whether a negative num has room in `width` bits: -2^width <= num.
bool fits_in_width(int64_t num, uint64_t width);
// Binary digits of num, most significant first; a negative num through its two's complement
// (in the fewest bits that hold its magnitude without a width, in `width` bits otherwise).
// Needs width <= kMaxWidth and fits_in_width.
std::string binary_repr_text(int64_t num, std::optional<uint64_t> width);

}  // namespace kel::bitwise
