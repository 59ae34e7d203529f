#include "lib/ndarray/typestr.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kel {

Result<TypeStr> parse_typestr(std::string_view text) {
  // Characters, not bytes: the first is the byte order and the second the kind, whatever
  // their length in UTF-8; the size is what follows them.
  const auto char_len = [&](size_t at) -> size_t {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return std::min(n, text.size() - at);
  };
  if (text.empty()) return value_error(std::string(kInvalidTypestr));
  const size_t first = char_len(0);
  if (first >= text.size()) return value_error(std::string(kInvalidTypestr));
  const size_t second = char_len(first);
  TypeStr t;
  t.big_endian = text[0] == '>';
  // A kind of more than one byte matches no entry of the kind table.
  t.kind = second == 1 ? text[first] : 0;
  std::string_view size = text.substr(first + second);
  if (!size.empty() && size[0] == '+') size.remove_prefix(1);
  if (size.empty()) return value_error(std::string(kInvalidTypestr));
  uint64_t v = 0;
  for (char c : size) {
    if (c < '0' || c > '9') return value_error(std::string(kInvalidTypestr));
    if (__builtin_mul_overflow(v, uint64_t(10), &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v))
      return value_error(std::string(kInvalidTypestr));
  }
  t.itemsize = v;
  return t;
}

bool typestr_supported(const TypeStr& t) {
  const uint64_t s = t.itemsize;
  switch (t.kind) {
    case 'b': return s == 1;
    case 'f': return s == 4 || s == 8;
    case 'i':
    case 'u': return s == 1 || s == 2 || s == 4 || s == 8;
    default: return false;
  }
}

namespace {

// x truncated toward zero and saturated to I's range; NaN gives 0. The bounds are powers
// of two, exact as doubles, so no out-of-range conversion is ever made.
template <class I>
I saturate(double x) {
  if (std::isnan(x)) return 0;
  const double t = std::trunc(x);
  constexpr int bits = std::numeric_limits<I>::digits;                 // value bits
  constexpr double upper = static_cast<double>(uint64_t(1) << (bits - 1)) * 2.0;  // 2^bits
  if (t >= upper) return std::numeric_limits<I>::max();
  if constexpr (std::is_signed_v<I>) {
    if (t < -upper) return std::numeric_limits<I>::min();
  } else {
    if (t <= 0.0) return 0;
  }
  return static_cast<I>(t);
}

// Nearest float; values at or beyond the midpoint between the largest float and 2^128 are
// infinities (handled here so the narrowing conversion always has a float neighbour).
float to_f32(double x) {
  constexpr double overflow = 0x1.ffffffp127;
  if (x >= overflow) return std::numeric_limits<float>::infinity();
  if (x <= -overflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(x);
}

template <class T>
void store(unsigned char* out, T v, bool swap) {
  if constexpr (sizeof(T) > 1) {
    using U = std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>;
    U u = std::bit_cast<U>(v);
    if (swap) u = std::byteswap(u);
    std::memcpy(out, &u, sizeof u);
  } else {
    std::memcpy(out, &v, 1);
  }
}

// saturate for the widths whose range a double clamps exactly: the same result without
// branches, so that a contiguous run vectorises.
template <class I>
I clamp_to(double x) {
  static_assert(std::numeric_limits<I>::digits <= 32);
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<I>::max());
  double y = x > lo ? x : lo;
  y = y < hi ? y : hi;
  // NaN gives 0 by a mask of the bits, copied through memory: a choice between two doubles,
  // or the same mask by bit_cast, compiled to a branch here, and the loop did not vectorise.
  const uint64_t keep = x == x ? ~uint64_t(0) : 0;
  uint64_t bits;
  std::memcpy(&bits, &y, sizeof bits);
  bits &= keep;
  std::memcpy(&y, &bits, sizeof y);
  if constexpr (std::numeric_limits<I>::digits < 32)
    return static_cast<I>(static_cast<int32_t>(y));
  else
    return static_cast<I>(static_cast<int64_t>(y));
}

// conv is a lambda, not a function pointer: a pointer is called once per element, and the
// loop neither inlines nor vectorises it.
template <class T, class Conv>
void encode_with(const Array& a, unsigned char* out, bool swap, Conv conv) {
  if (a.is_c_contiguous()) {
    const double* p = a.ptr();
    const size_t n = a.size();
    if constexpr (std::is_same_v<T, double>) {
      if (!swap) {
        std::memcpy(out, p, n * sizeof(double));
        return;
      }
    }
    if (!swap) {
      for (size_t i = 0; i < n; ++i) {
        const T v = conv(p[i]);
        std::memcpy(out + i * sizeof(T), &v, sizeof(T));
      }
      return;
    }
    for (size_t i = 0; i < n; ++i) store<T>(out + i * sizeof(T), conv(p[i]), true);
    return;
  }
  for_each_element(a.view(), [&](double& x) {
    store<T>(out, conv(x), swap);
    out += sizeof(T);
  });
}

}  // namespace

void encode_items(const TypeStr& t, const Array& a, unsigned char* out) {
  KEL_CHECK(typestr_supported(t), "encode_items given an unsupported type");
  const bool swap = t.big_endian != (std::endian::native == std::endian::big);
  switch (t.kind) {
    case 'b':
      return encode_with<uint8_t>(a, out, swap, [](double x) { return uint8_t(x != 0.0 || std::isnan(x)); });
    case 'f':
      if (t.itemsize == 4) return encode_with<float>(a, out, swap, [](double x) { return to_f32(x); });
      return encode_with<double>(a, out, swap, [](double x) { return x; });
    case 'i':
      switch (t.itemsize) {
        case 1: return encode_with<int8_t>(a, out, swap, [](double x) { return clamp_to<int8_t>(x); });
        case 2: return encode_with<int16_t>(a, out, swap, [](double x) { return clamp_to<int16_t>(x); });
        case 4: return encode_with<int32_t>(a, out, swap, [](double x) { return clamp_to<int32_t>(x); });
        default: return encode_with<int64_t>(a, out, swap, [](double x) { return saturate<int64_t>(x); });
      }
    default:
      switch (t.itemsize) {
        case 1: return encode_with<uint8_t>(a, out, swap, [](double x) { return clamp_to<uint8_t>(x); });
        case 2: return encode_with<uint16_t>(a, out, swap, [](double x) { return clamp_to<uint16_t>(x); });
        case 4: return encode_with<uint32_t>(a, out, swap, [](double x) { return clamp_to<uint32_t>(x); });
        default: return encode_with<uint64_t>(a, out, swap, [](double x) { return saturate<uint64_t>(x); });
      }
  }
}

namespace {

template <class T>
void decode_with(const unsigned char* in, size_t count, double* out, bool swap) {
  using U = std::conditional_t<sizeof(T) == 1, uint8_t,
                               std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
  if constexpr (std::is_same_v<T, double>) {
    if (!swap) {
      std::memcpy(out, in, count * 8);
      return;
    }
  }
  for (size_t i = 0; i < count; ++i, in += sizeof(T)) {
    U u;
    std::memcpy(&u, in, sizeof u);
    if constexpr (sizeof(T) > 1) {
      if (swap) u = std::byteswap(u);
    }
    out[i] = static_cast<double>(std::bit_cast<T>(u));
  }
}

}  // namespace

void decode_items(const TypeStr& t, const unsigned char* in, size_t count, double* out) {
  KEL_CHECK(typestr_supported(t), "decode_items given an unsupported type");
  const bool swap = t.big_endian != (std::endian::native == std::endian::big);
  switch (t.kind) {
    case 'b':
      for (size_t i = 0; i < count; ++i) out[i] = in[i] != 0 ? 1.0 : 0.0;
      return;
    case 'f':
      if (t.itemsize == 4) return decode_with<float>(in, count, out, swap);
      return decode_with<double>(in, count, out, swap);
    case 'i':
      switch (t.itemsize) {
        case 1: return decode_with<int8_t>(in, count, out, swap);
        case 2: return decode_with<int16_t>(in, count, out, swap);
        case 4: return decode_with<int32_t>(in, count, out, swap);
        default: return decode_with<int64_t>(in, count, out, swap);
      }
    default:
      switch (t.itemsize) {
        case 1: return decode_with<uint8_t>(in, count, out, swap);
        case 2: return decode_with<uint16_t>(in, count, out, swap);
        case 4: return decode_with<uint32_t>(in, count, out, swap);
        default: return decode_with<uint64_t>(in, count, out, swap);
      }
  }
}

}  // namespace kel
