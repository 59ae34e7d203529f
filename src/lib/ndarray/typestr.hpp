// Array-interface type strings ("<f8", "|b1", ">i4" ...): parsing, the supported kind and
// size pairs, and the conversion of float64 elements into items of such a type.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"

namespace kel {

// A well-formed type string: byte order, kind character, item size (0 is well formed).
struct TypeStr {
  bool big_endian = false;  // ">" first; every other first character is little-endian
  char kind = 0;
  uint64_t itemsize = 0;
};

inline constexpr std::string_view kInvalidTypestr = "invalid array interface typestr";
inline constexpr std::string_view kUnsupportedTypestr = "unsupported array interface typestr";

// Reads UTF-8 text: the first character is the byte order, the second the kind (0 when it
// is not ASCII), the rest an unsigned decimal size with an optional leading "+", fitting 64
// bits. Fails with ValueError "invalid array interface typestr".
Result<TypeStr> parse_typestr(std::string_view text);

// True for b1, f4, f8, i1/i2/i4/i8 and u1/u2/u4/u8.
bool typestr_supported(const TypeStr& t);

// Writes every element of `a` in row-major order as an item of `t` (a supported pair) into
// out, which holds a.size() * t.itemsize bytes. Integers are truncated toward zero and
// saturated, NaN giving 0; f4 rounds to nearest (overflow to infinity); b1 is 1 for anything
// but zero.
void encode_items(const TypeStr& t, const Array& a, unsigned char* out);

// The other direction: count items of `t` (a supported pair) from in, in the type's byte
// order, as doubles: b1 is 1.0 for any nonzero byte, f4 widens exactly, integers round to
// the nearest double.
void decode_items(const TypeStr& t, const unsigned char* in, size_t count, double* out);

}  // namespace kel
