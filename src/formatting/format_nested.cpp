#include "formatting/format_nested.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>

namespace kel::fmt {

namespace {

// The longest text an array may have: the element limit of arrays, in bytes.
constexpr size_t kMaxTextBytes = size_t(1) << 60;

// Room for any plain text: 309 integer digits, sign, point and 8 decimals.
constexpr size_t kPlainRoom = 400;

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

char* put_u64(char* p, uint64_t v) { return std::to_chars(p, p + 24, v).ptr; }

// Two decimal digits of 0..99.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The 8 decimals of fp (1 .. 99999999) after a point, trailing zeros dropped.
char* put_decimals(char* p, uint32_t fp) {
  *p = '.';
  for (int k = 3; k >= 0; --k) {
    std::memcpy(p + 1 + 2 * k, kDigitPairs + 2 * (fp % 100), 2);
    fp /= 100;
  }
  char* end = p + 9;
  while (end[-1] == '0') --end;
  return end;
}

// format_float_plain into p (kPlainRoom bytes); returns the end. Works on the bits: x is
// m * 2^-shift. A non-integral x has shift >= 1 and |x| < 2^52; its integer part is
// m >> shift and its fraction f / 2^shift times 10^8 is computed exactly in 128 bits and
// rounded half to even, so the text is exact without a general float printer.
char* put_plain(char* p, double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const bool neg = bits >> 63;
  const unsigned bexp = static_cast<unsigned>((bits >> 52) & 0x7ff);
  const uint64_t frac = bits & ((uint64_t(1) << 52) - 1);
  if (bexp == 0x7ff) {
    if (frac) return put(p, "nan");
    return put(p, neg ? "-inf" : "inf");
  }
  const uint64_t m = bexp ? (frac | (uint64_t(1) << 52)) : frac;
  const int shift = bexp ? 1075 - static_cast<int>(bexp) : 1074;
  if (shift <= 0) {
    // Integral, at least 2^52 in magnitude.
    if (std::fabs(x) < 1e16) return std::to_chars(p, p + 24, static_cast<int64_t>(x)).ptr;
    return std::to_chars(p, p + kPlainRoom, x, std::chars_format::fixed, 0).ptr;  // exact digits
  }
  uint64_t ip = 0;
  uint64_t f = m;
  if (shift < 64) {
    ip = m >> shift;
    f = m & ((uint64_t(1) << shift) - 1);
  }
  if (f == 0) {
    // Integral below 2^52; -0.0 gives "0".
    *p = '-';
    p += neg && ip != 0;
    return put_u64(p, ip);
  }
  // f < 2^53, so f * 10^8 < 2^80: beyond a shift of 80 the decimals round to zero.
  uint64_t fp = 0;
  if (shift <= 80) {
    using u128 = unsigned __int128;
    const u128 scaled = u128(f) * 100000000u;
    fp = static_cast<uint64_t>(scaled >> shift);
    const u128 rest = scaled & ((u128(1) << shift) - 1);
    const u128 half = u128(1) << (shift - 1);
    fp += rest > half || (rest == half && (fp & 1));
    if (fp == 100000000u) ++ip, fp = 0;
  }
  *p = '-';
  p += neg;
  p = put_u64(p, ip);
  return fp ? put_decimals(p, static_cast<uint32_t>(fp)) : p;
}

// Exponent form: one digit, point, 10 digits (correctly rounded), "e", exponent without "+"
// and without leading zeros.
std::string exponent_form(double v) {
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 10).ptr;
  std::string_view s(buf, static_cast<size_t>(end - buf));
  const size_t e = s.find('e');
  std::string out(s.substr(0, e + 1));
  std::string_view ex = s.substr(e + 1);
  if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
    if (ex[0] == '-') out += '-';
    ex.remove_prefix(1);
  }
  while (ex.size() > 1 && ex[0] == '0') ex.remove_prefix(1);
  out += ex;
  return out;
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The nested layout without recursion (an array may have very many axes): level j of an
// array of rank d is written with the indent text followed by j blanks and a line width
// reduced by j; level d - 1 holds the rows.
struct Writer {
  const ElementText& element;
  std::string_view indent;
  size_t width;
  std::string elem;  // text of the current element

  void text_of(double x) {
    elem.clear();
    element(x, elem);
  }

  void put_indent(std::string& s, size_t extra) const {
    s += indent;
    s.append(extra, ' ');
  }

  void write(std::string& out, const View& a) {
    const size_t d = a.ndim();
    if (d == 0) {
      text_of(*a.ptr);
      out += elem;
      return;
    }
    const bool empty = a.size() == 0;  // then no pointer is moved or read
    if (d == 1) {
      row_text(out, a.ptr, a.shape[0], a.strides[0], 0, width);
      return;
    }
    const size_t rows_level = d - 1;
    const size_t row_width = width > rows_level ? width - rows_level : 0;
    SmallVec<size_t> idx(rows_level, 0);
    size_t j = 0;
    out += '[';
    if (a.shape[0] == 0) {
      out += ']';
      return;
    }
    for (;;) {
      // Open the blocks below level j down to the rows; an empty block is "[]".
      bool empty_block = false;
      while (j + 1 < rows_level) {
        ++j;
        out += '[';
        if (a.shape[j] == 0) {
          out += ']';
          --j;
          empty_block = true;
          break;
        }
        idx[j] = 0;
      }
      if (!empty_block) {
        const double* p = a.ptr;
        if (!empty)
          for (size_t k = 0; k < rows_level; ++k) p += static_cast<ptrdiff_t>(idx[k]) * a.strides[k];
        row_text(out, p, a.shape[rows_level], a.strides[rows_level], rows_level, row_width);
      }
      // Next block at the deepest level that has one, closing the finished ones.
      for (;;) {
        if (idx[j] + 1 < a.shape[j]) {
          ++idx[j];
          out.append(d - 1 - j, '\n');  // blocks of rank r are parted by r - 1 line feeds
          put_indent(out, j);
          break;
        }
        out += ']';
        if (j == 0) return;
        --j;
      }
    }
  }

  // One row at level `extra`: its indent is the indent text and `extra` blanks. The row goes
  // straight into `out`, its opening bracket in the place of the first line's indent: that
  // line is measured as if the indent stood there.
  void row_text(std::string& out, const double* p, size_t n, ptrdiff_t step, size_t extra, size_t line_width) {
    const size_t L = indent.size() + extra;
    const size_t limit = line_width ? line_width - 1 : 0;
    out += '[';
    size_t line_start = out.size();
    size_t hidden = L;  // the first line's indent, counted though the bracket stands there
    for (size_t k = 0; k < n; ++k) {
      text_of(p[static_cast<ptrdiff_t>(k) * step]);
      const size_t cur = out.size() - line_start + hidden;
      if (cur > L && cur + elem.size() > limit) {
        size_t e = out.size();
        while (e > line_start && is_space(out[e - 1])) --e;
        out.resize(e);
        out += '\n';
        line_start = out.size();
        hidden = 0;
        put_indent(out, extra);
      }
      out += elem;
      if (k + 1 < n) out += ' ';
    }
    out += ']';
  }
};

}  // namespace

std::string format_float_plain(double x) {
  char buf[kPlainRoom];
  return std::string(buf, put_plain(buf, x));
}

std::string format_float_short(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x == 0.0) return std::signbit(x) ? "-0." : "0.";
  if (std::fabs(x) < 1e-10) return exponent_form(x);
  const double scaled = x * 100000000.0;
  const double y = std::isfinite(scaled) ? std::round(scaled) / 100000000.0 : x;
  if (y == std::floor(y) && std::fabs(y) < 1e16) {
    char buf[32];
    char* end = std::to_chars(buf, buf + 24, static_cast<int64_t>(y)).ptr;  // -0.0 gives "0"
    *end++ = '.';
    return std::string(buf, end);
  }
  if (std::fabs(y) < 1e10) {
    char buf[kPlainRoom];
    std::string s(buf, put_plain(buf, y));
    if (s.find('.') == std::string::npos) s += '.';
    return s;
  }
  return exponent_form(y);
}

namespace {

// The exact length of the text of an array without elements (rank 2 and up): brackets, line
// feeds and indents only, so a shape like (2^62, 0) would ask for more text than any memory
// holds. Blocks are walked from the rows up; nullopt when the length overflows.
std::optional<size_t> empty_text_length(const View& a, std::string_view indent) {
  const size_t d = a.ndim();
  const size_t sep = d - 1 + indent.size();  // line feeds and indent between two blocks
  size_t child = 2;                           // an empty row: "[]"
  for (size_t j = d - 1; j-- > 0;) {
    const size_t n = a.shape[j];
    size_t len = 2;
    if (n > 0) {
      size_t body, gaps;
      if (__builtin_mul_overflow(n, child, &body) || __builtin_mul_overflow(n - 1, sep, &gaps) ||
          __builtin_add_overflow(body, gaps, &body) || __builtin_add_overflow(len, body, &len))
        return std::nullopt;
    }
    child = len;
  }
  return child;
}

void nested_into(std::string& out, const View& a, std::string_view indent, size_t width, const ElementText& element) {
  if (a.ndim() >= 2 && a.size() == 0) {
    // Refused before a single bracket is written when no string could hold the text.
    const std::optional<size_t> len = empty_text_length(a, indent);
    if (!len || *len > kMaxTextBytes - out.size()) throw std::bad_alloc();
    out.reserve(out.size() + *len);
  }
  Writer w{element, indent, width, {}};
  w.write(out, a);
}

}  // namespace

std::string format_nested(const View& a, std::string_view indent, size_t width, const ElementText& element,
                          size_t room) {
  std::string out;
  out.reserve(room);
  nested_into(out, a, indent, width, element);
  return out;
}

size_t padded_text_room(const View& a, size_t text_width) {
  if (a.ndim() == 0) return text_width;
  // Every element takes its width and a separator; rows add brackets, line feeds, indents, and
  // so does every line a row is wrapped into: a line of a row at level d - 1 holds at least
  // `per_line` texts, ended once one more would pass its limit.
  const size_t n = a.size(), d = a.ndim(), rows = n / std::max<size_t>(a.shape.back(), 1) + 1;
  const size_t indent = d, limit = 75 > d ? 75 - d : 0;  // " " and d - 1 blanks; 75 - (d - 1) - 1
  const size_t per_line = limit > indent + text_width ? (limit - indent - text_width) / (text_width + 1) + 1 : 1;
  return n * (text_width + 1) + (n / per_line + rows) * (indent + 1) + rows * (3 * d + 2);
}

std::string format_real_array(const View& a) {
  char buf[kPlainRoom];
  if (a.ndim() == 0) return std::string(buf, put_plain(buf, *a.ptr));
  size_t width = 1;
  auto measure = [&](double x) { width = std::max(width, static_cast<size_t>(put_plain(buf, x) - buf)); };
  // The widest text does not depend on the visiting order: a block is read straight.
  if (a.is_c_contiguous() || a.is_f_contiguous()) {
    const size_t n = a.size();
    for (size_t i = 0; i < n; ++i) measure(a.ptr[i]);
  } else {
    for_each_element(a, [&](double& x) { measure(x); });
  }
  const ElementText padded = [width](double x, std::string& out) {
    char b[kPlainRoom];
    const size_t len = static_cast<size_t>(put_plain(b, x) - b);
    if (len < width) out.append(width - len, ' ');
    out.append(b, len);
  };
  std::string out;
  out.reserve(padded_text_room(a, width));
  nested_into(out, a, " ", 75, padded);
  return out;
}

}  // namespace kel::fmt
