// UTF-8 helpers of the file readers: lossy decoding, validation and the Unicode White_Space
// set. Internal to src/io.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kel::io::utf8 {

// Length of the valid sequence starting at s[i] (1 to 4), or 0 with `bad` set to the length
// of its maximal invalid prefix (at least 1).
inline size_t sequence(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if (c == 0xED) len = 3, hi = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) len = 3;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c == 0xF4) len = 4, hi = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else return 0;
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char d = b(i + k);
    if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return 0;
    bad = k + 1;
  }
  return len;
}

inline bool valid(std::string_view s) {
  size_t i = 0, bad;
  while (i < s.size()) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= s.size()) {
      uint64_t w;
      __builtin_memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = sequence(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Each invalid sequence replaced by U+FFFD.
inline std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0, bad;
  while (i < s.size()) {
    const size_t n = sequence(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

inline bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Code point of the valid sequence at s[i] of length n.
inline uint32_t decode(std::string_view s, size_t i, size_t n) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Length of the White_Space character at s[i] of valid text, 0 when it is none.
inline size_t white_at(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  size_t bad;
  const size_t n = sequence(s, i, bad);
  if (n == 0) return 0;
  return is_white_space(decode(s, i, n)) ? n : 0;
}

// Length of the White_Space character ending at s[end) of valid text, 0 when none.
inline size_t white_before(std::string_view s, size_t end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const size_t n = white_at(s, start);
  return start + n == end ? n : 0;
}

// Valid text with White_Space removed from both ends.
inline std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    const size_t n = white_at(s, b);
    if (!n) break;
    b += n;
  }
  while (e > b) {
    const size_t n = white_before(s, e);
    if (!n) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

}  // namespace kel::io::utf8
