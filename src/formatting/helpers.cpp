/*
 * Turns arrays of doubles into aligned bracketed text in two passes: the first finds the widest
 * text, the second pads each element to it while format_nested lays out brackets and lines.
 * Integer-bit and complex texts are made once, kept in one string and replayed in row-major order.
 * Float texts are measured first and made again during layout, after one scan of the magnitudes
 * has picked positional or exponent form for the whole array. A 0-d array skips padding and
 * layout.
 */
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "formatting/format_nested.hpp"
#include "formatting/formatting.hpp"
#include "lib/core/number_text.hpp"

namespace kel::fmt {
namespace {

// These must stay in step with padded_text_room, which computes its room for a one-blank indent
// and a width of 75.
constexpr std::string_view kIndent = " ";
constexpr size_t kWidth = 75;

// A text longer than w is written whole; the test also keeps the unsigned subtraction from
// wrapping.
void pad_left(std::string& out, std::string_view s, size_t w) {
  if (s.size() < w) out.append(w - s.size(), ' ');
  out.append(s);
}

// Visits every element once, in any order (widths do not depend on it).
template <class F>
void each(const View& a, F&& f) {
  for_each_element(a, [&](double& x) { f(x); });
}

// Texts right-aligned to the widest of one text function. Each text is made once, in row-major
// order, and kept for the layout, which visits the elements in that order.
template <class Text>
std::string aligned(const View& a, Text text, size_t usual_size) {
  std::string s;
  if (a.ndim() == 0) {
    text(*a.ptr, s);
    return s;
  }
  const size_t n = a.size();
  const RowMajor copy(a);
  const double* src = copy.data();
  std::vector<uint16_t> lens(n);  // a text is at most kPlainFloatChars and a few bytes
  s.reserve(n * usual_size);
  size_t w = 1;
  for (size_t i = 0; i < n; ++i) {
    const size_t at = s.size();
    text(src[i], s);
    lens[i] = static_cast<uint16_t>(s.size() - at);
    w = std::max<size_t>(w, lens[i]);
  }
  // Both cursors live across the callback's calls, which ignore the value and take the next stored
  // text. This holds only while format_nested visits each element once in the order of src. With
  // lengths 1 and 3, w is 3 and the first text gets two blanks.
  size_t k = 0, at = 0;
  return format_nested(
      a, kIndent, kWidth,
      [&](double, std::string& out) {
        pad_left(out, std::string_view(s).substr(at, lens[k]), w);
        at += lens[k++];
      },
      padded_text_room(a, w));
}

// The longest text has 20 characters: -0.0 has only the sign bit set and gives
// "-9223372036854775808".
void int_bits(double x, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, std::bit_cast<int64_t>(x));
  out.append(buf, r.ptr);
}

void complex_one(double x, std::string& out) {
  if (std::isnan(x)) {
    out += "nan+nanj";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "inf+0.j" : "-inf+0.j";
    return;
  }
  char buf[kel::kPlainFloatChars];
  // The bound keeps the cast within int64_t; 3.0 takes this branch and ends as "3.+0.j".
  if (x == std::trunc(x) && std::fabs(x) < 1e16) {
    auto r = std::to_chars(buf, buf + 24, static_cast<int64_t>(x));  // -0.0 gives "0"
    out.append(buf, r.ptr);
    out += '.';
  } else {
    out.append(buf, kel::plain_float_chars(x, buf));
  }
  out += "+0.j";
}

// Parts of the shortest scientific text: "-2.5e+10" gives "-2", "5", false, 10.
struct Sci {
  std::string ip, fp;
  bool neg_exp = false;
  std::string exp_digits;
};

// A mantissa without a point leaves fp empty: 1.0 is written "1e+00" and gives "1", "", false,
// "0". The minus sign of the value stays in ip and so counts towards its width.
Sci sci_of(double x) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = s.find('e');
  std::string_view mant = s.substr(0, e), ex = s.substr(e + 1);
  Sci out;
  const size_t dot = mant.find('.');
  out.ip = std::string(mant.substr(0, dot));
  if (dot != std::string_view::npos) out.fp = std::string(mant.substr(dot + 1));
  if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
    out.neg_exp = ex[0] == '-';
    ex.remove_prefix(1);
  }
  while (ex.size() > 1 && ex[0] == '0') ex.remove_prefix(1);
  out.exp_digits = std::string(ex);
  return out;
}

}  // namespace

std::string int_bits_text(const View& a) { return aligned(a, int_bits, 20); }

// Most texts of values below 1 in magnitude: "0.", 17 digits, "+0.j".
std::string complex_text(const View& a) { return aligned(a, complex_one, 23); }

std::string float_text(const View& a) {
  if (a.ndim() == 0) return format_float_short(*a.ptr);
  bool any_nonfinite = false, any_neg_inf = false, any_nonzero = false;
  double big = 0, small = INFINITY;
  each(a, [&](double x) {
    if (!std::isfinite(x)) {
      any_nonfinite = true;
      any_neg_inf |= x < 0;
      return;
    }
    const double m = std::fabs(x);
    if (m == 0) return;
    any_nonzero = true;
    big = std::max(big, m);
    small = std::min(small, m);
  });
  const size_t n = any_neg_inf ? 4 : 3;
  // One layout serves all elements: 1 and 1000 have a ratio of exactly 1e3 and stay positional,
  // while 0.5 and 600 give 1200 and switch to exponents. Zeros and non-finite values have no say.
  const bool exponent = any_nonzero && (big >= 1e8 || small < 1e-4 || big / small > 1e3);
  size_t ia = 0, fb = 0, ec = 2;
  if (!exponent) {
    each(a, [&](double x) {
      if (!std::isfinite(x)) return;
      const std::string s = format_float_short(x);
      const size_t dot = s.find('.');
      ia = std::max(ia, dot == std::string::npos ? s.size() : dot);
      fb = std::max(fb, dot == std::string::npos ? 0 : s.size() - dot - 1);
    });
    // Widens the integer part until the longest non-finite text fits the column. For 1.0 and -inf,
    // ia is 1 and fb 0, so ia becomes 3 and total 4. The tests guard the unsigned subtractions.
    if (any_nonfinite) ia = std::max({ia, 3 > fb + 1 ? 3 - (fb + 1) : 0, n > fb + 1 ? n - (fb + 1) : 0});
    const size_t total = ia + fb + 1;
    return format_nested(a, kIndent, kWidth, [&](double x, std::string& out) {
      if (!std::isfinite(x)) {
        pad_left(out, std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf", total);
        return;
      }
      const std::string s = format_float_short(x);
      const size_t dot = s.find('.');
      const std::string_view sv(s);
      const std::string_view ip = sv.substr(0, dot);
      const std::string_view fp = dot == std::string::npos ? std::string_view() : sv.substr(dot + 1);
      pad_left(out, ip, ia);
      out += '.';
      out.append(fp);
      // Blanks, not zeros, fill the decimals, so points line up without suggesting more digits.
      out.append(fb - fp.size(), ' ');
    });
  }
  each(a, [&](double x) {
    if (!std::isfinite(x)) return;
    const Sci s = sci_of(x);
    ia = std::max(ia, s.ip.size());
    fb = std::max(fb, s.fp.size());
    ec = std::max(ec, s.exp_digits.size());
  });
  // The 3 counts the point, "e" and the exponent's sign. With ia at least 1 and ec at least 2,
  // total is 6 or more, so "-inf" fits without widening. For 1e10 and 2.5 it is 7: "1.0e+10" and
  // "2.5e+00".
  const size_t total = ia + fb + ec + 3;
  return format_nested(a, kIndent, kWidth, [&](double x, std::string& out) {
    if (!std::isfinite(x)) {
      pad_left(out, std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf", total);
      return;
    }
    const Sci s = sci_of(x);
    pad_left(out, s.ip, ia);
    out += '.';
    out += s.fp;
    out.append(fb - s.fp.size(), '0');
    out += 'e';
    out += s.neg_exp ? '-' : '+';
    out.append(ec - s.exp_digits.size(), '0');
    out += s.exp_digits;
  });
}

}  // namespace kel::fmt
