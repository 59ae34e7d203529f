// The bit patterns of doubles that the one- and two-operand rules both read.
#pragma once
#include <bit>
#include <cstdint>

namespace kel::math {

inline uint64_t bits_of(double v) { return std::bit_cast<uint64_t>(v); }
inline double from_bits(uint64_t b) { return std::bit_cast<double>(b); }

inline constexpr uint64_t kSignBit = 0x8000000000000000ull;
inline constexpr uint64_t kMagnitudeBits = 0x7FFFFFFFFFFFFFFFull;
inline constexpr uint64_t kInfBits = 0x7FF0000000000000ull;
inline constexpr uint64_t kQuietNaNBits = 0x7FF8000000000000ull;

}  // namespace kel::math
