#include <algorithm>

#include "bitwise/bitwise.hpp"
#include "lib/core/broadcast.hpp"
#include "lib/core/elementwise.hpp"

namespace kel::bitwise {

KResult<Array> broadcast_bitwise_and(const Array& x1, const Array& x2) {
  return broadcast_binary(x1, x2, rules::BitwiseAnd{});
}
KResult<Array> broadcast_bitwise_or(const Array& x1, const Array& x2) {
  return broadcast_binary(x1, x2, rules::BitwiseOr{});
}
KResult<Array> broadcast_bitwise_xor(const Array& x1, const Array& x2) {
  return broadcast_binary(x1, x2, rules::BitwiseXor{});
}
KResult<Array> broadcast_left_shift(const Array& x1, const Array& x2) {
  return broadcast_binary(x1, x2, rules::LeftShift{});
}
KResult<Array> broadcast_right_shift(const Array& x1, const Array& x2) {
  return broadcast_binary(x1, x2, rules::RightShift{});
}

Array invert_array(const Array& x) { return elementwise::map_real_sequential(x, rules::Invert{}); }
Array bitwise_not_array(const Array& x) { return elementwise::map_real_sequential(x, rules::BitwiseNot{}); }
Array bitwise_count_array(const Array& x) { return elementwise::map_real_sequential(x, rules::BitwiseCount{}); }

namespace {

// A 1-D row-major result of exactly n elements; its shape cannot be refused.
Array new_vector(size_t n, const char* check_text) {
  const size_t shape[] = {n};
  SResult<Array> r = Array::uninit(shape);
  KEL_CHECK(r.has_value(), check_text);
  return std::move(*r);
}

// Calls run(p, step, len) over the elements of `a` in row-major order, a run at a time.
template <class Run>
void row_major_runs(const Array& a, Run&& run) {
  if (a.is_c_contiguous()) {
    if (a.size() > 0) run(a.ptr(), ptrdiff_t{1}, a.size());
    return;
  }
  for_each_run<1>(a.shape(), {a.ptr()}, {a.strides().span()},
                  [&](std::array<double*, 1> p, size_t len, std::array<ptrdiff_t, 1> s) { run(p[0], s[0], len); });
}

inline unsigned truth(double v) { return v != 0.0 ? 1u : 0u; }

// The byte of one element: NaN as 0, clamped to 0..255 before the cast, then truncated.
inline unsigned byte_of(double v) {
  const double c = v != v ? 0.0 : std::clamp(v, 0.0, 255.0);
  return static_cast<unsigned>(c);
}

}  // namespace

Array packbits_array(const Array& a, bool big) {
  const size_t n = a.size();
  Array out = new_vector(n / 8 + (n % 8 != 0), "打包比特后构造数组形状必然合法");
  double* dst = out.ptr();
  unsigned byte = 0;
  unsigned filled = 0;  // bits of `byte` taken so far
  auto put = [&](double v) {
    byte |= truth(v) << (big ? 7 - filled : filled);
    if (++filled == 8) *dst++ = byte, byte = 0, filled = 0;
  };
  row_major_runs(a, [&](const double* p, ptrdiff_t step, size_t len) {
    size_t i = 0;
    for (; i < len && filled != 0; ++i) put(p[static_cast<ptrdiff_t>(i) * step]);
    if (step == 1) {
      // whole bytes straight from contiguous elements
      for (; i + 8 <= len; i += 8) {
        unsigned b = 0;
        for (unsigned k = 0; k < 8; ++k) b |= truth(p[i + k]) << (big ? 7 - k : k);
        *dst++ = b;
      }
    }
    for (; i < len; ++i) put(p[static_cast<ptrdiff_t>(i) * step]);
  });
  if (filled != 0) *dst = byte;  // the unreached positions of the last byte stay 0
  return out;
}

Array unpackbits_array(const Array& a, std::optional<uint64_t> count, bool big) {
  const uint64_t all = 8 * static_cast<uint64_t>(a.size());  // below 2^63: a holds fewer than 2^60
  const size_t total = count ? static_cast<size_t>(std::min(*count, all)) : all;
  Array out = new_vector(total, "展开比特后构造数组形状必然合法");
  double* dst = out.ptr();
  size_t left = total;
  row_major_runs(a, [&](const double* p, ptrdiff_t step, size_t len) {
    for (size_t i = 0; i < len && left > 0; ++i) {
      const unsigned b = byte_of(p[static_cast<ptrdiff_t>(i) * step]);
      const unsigned k_end = left >= 8 ? 8 : static_cast<unsigned>(left);
      for (unsigned k = 0; k < k_end; ++k) dst[k] = static_cast<double>((b >> (big ? 7 - k : k)) & 1u);
      dst += k_end;
      left -= k_end;
    }
  });
  return out;
}

bool fits_in_width(int64_t num, uint64_t width) {
  return num >= 0 || width >= 64 || magnitude(num) <= (uint64_t{1} << width);
}

namespace {

// Appends the lowest `digits` bits of v, most significant first (digits <= 64).
void append_bits(std::string& s, uint64_t v, unsigned digits) {
  for (unsigned k = digits; k-- > 0;) s.push_back(static_cast<char>('0' + ((v >> k) & 1)));
}

unsigned bit_length(uint64_t v) { return static_cast<unsigned>(64 - std::countl_zero(v)); }

// The digits of v without leading zeros (one zero for 0), zeros in front up to `fill`.
std::string filled_digits(uint64_t v, uint64_t fill) {
  const unsigned len = std::max(bit_length(v), 1u);
  std::string s;
  s.reserve(std::max<uint64_t>(len, fill));
  if (fill > len) s.append(fill - len, '0');
  append_bits(s, v, len);
  return s;
}

}  // namespace

std::string binary_repr_text(int64_t num, std::optional<uint64_t> width) {
  const uint64_t pattern = static_cast<uint64_t>(num);
  if (!width) {
    if (num >= 0) return filled_digits(pattern, 0);
    // The lowest L bits of the two's complement, L the length of the magnitude (1 to 64):
    // 2^L + num, without forming 2^64.
    const unsigned l = bit_length(magnitude(num));
    return filled_digits(l == 64 ? pattern : pattern & ((uint64_t{1} << l) - 1), l);
  }
  const uint64_t w = *width;
  if (num >= 0) return filled_digits(pattern, w);
  if (w < 64) return filled_digits(pattern & ((uint64_t{1} << w) - 1), w);
  // 2^w + num for w >= 64: ones above the lowest 64 bits, which are num's pattern.
  std::string s;
  s.reserve(w);
  s.append(w - 64, '1');
  append_bits(s, pattern, 64);
  return s;
}

}  // namespace kel::bitwise
