/*
 * Pins down the text of two float formats and the layout of nested arrays. The plain format is
 * checked by fixed examples and then by random values against std::to_chars, while the short
 * format has examples only. The layout tests pass an element writer to format_nested, mostly the
 * plain format, and compare whole strings, so brackets, line breaks and indentation all count.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>

#include "formatting/format_nested.hpp"

using kel::fmt::format_float_plain;
using kel::fmt::format_float_short;

namespace {

// The general printer's fixed 8-decimal text with trailing zeros and point removed.
std::string reference_plain(double x) {
  // The largest finite double needs 309 integer digits, and sign, point and 8 decimals bring that
  // to 319, well within the buffer.
  char buf[512];
  char* end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 8).ptr;
  std::string s(buf, end);
  while (s.back() == '0') s.pop_back();
  // The point stops the zero stripping, so 100.00000000 becomes "100." and then "100", not "1".
  // For -0.0 this helper gives "-0" where the plain format gives "0", so that value belongs in the
  // examples and not in the comparison.
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

TEST(FormatFloatPlain, Examples) {
  EXPECT_EQ(format_float_plain(0.1), "0.1");
  EXPECT_EQ(format_float_plain(1.0 / 3), "0.33333333");
  EXPECT_EQ(format_float_plain(2.0 / 3), "0.66666667");
  EXPECT_EQ(format_float_plain(2.5), "2.5");
  EXPECT_EQ(format_float_plain(1e-9), "0");
  // A negative value that rounds to zero keeps its sign, unlike -0.0 itself in the next check.
  EXPECT_EQ(format_float_plain(-1e-9), "-0");
  EXPECT_EQ(format_float_plain(-0.0), "0");
  EXPECT_EQ(format_float_plain(1e16), "1" + std::string(16, '0'));
  EXPECT_EQ(format_float_plain(1.5e16), "15" + std::string(15, '0'));
  EXPECT_EQ(format_float_plain(123456789.123456789), "123456789.12345679");
  EXPECT_EQ(format_float_plain(9999999999999998.0), "9999999999999998");
  EXPECT_EQ(format_float_plain(-7.0), "-7");
  EXPECT_EQ(format_float_plain(NAN), "nan");
  EXPECT_EQ(format_float_plain(INFINITY), "inf");
  EXPECT_EQ(format_float_plain(-INFINITY), "-inf");
  // Exact ties at the 9th decimal go to the even neighbour.
  EXPECT_EQ(format_float_plain(std::ldexp(1.0, -9)), "0.00195312");   // 0.001953125
  // The digit before the tie decides: 0.00585937|5 has an odd 7 and goes up, while 0.00195312|5
  // above has an even 2 and stays.
  EXPECT_EQ(format_float_plain(std::ldexp(3.0, -9)), "0.00585938");   // 0.005859375
  EXPECT_EQ(format_float_plain(-std::ldexp(1.0, -9)), "-0.00195312");
  // The carry runs through all the decimals into the integer part.
  EXPECT_EQ(format_float_plain(0.999999999), "1");
  EXPECT_EQ(format_float_plain(4.9e-324), "0");
  EXPECT_EQ(format_float_plain(4503599627370495.5), "4503599627370495.5");  // largest non-integral
  const std::string big = format_float_plain(1e300);
  // 1e300 is not exactly representable, so only the length and the leading digits are compared.
  EXPECT_EQ(big.size(), 301u);
  EXPECT_EQ(big.substr(0, 17), "10000000000000000");
}

// The 128-bit rounding path must agree with the general printer everywhere.
TEST(FormatFloatPlain, AgreesWithGeneralPrinter) {
  std::mt19937_64 g(12345);
  std::uniform_int_distribution<uint64_t> bits;
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns reach subnormals and huge magnitudes alike. NaN and infinities are
    // skipped because the reference is meant for finite values.
    double x = std::bit_cast<double>(bits(g));
    if (!std::isfinite(x)) continue;
    ASSERT_EQ(format_float_plain(x), reference_plain(x)) << x;
  }
  for (int i = 0; i < 200000; ++i) {
    const double scale[] = {1e-9, 1e-7, 1.0, 1e3, 1e8, 1e12, 1e15};
    double x = unit(g) * scale[i % 7];
    ASSERT_EQ(format_float_plain(x), reference_plain(x)) << x;
    // Values on the 9th decimal, where ties and near-ties sit.
    double y = std::round(x * 1e9) / 1e9 + 5e-9;
    // When the rounded value ends in 0 at the 9th decimal, the added 5e-9 puts it next to a tie:
    // 0.12345678 becomes about 0.123456785.
    ASSERT_EQ(format_float_plain(y), reference_plain(y)) << y;
  }
}

TEST(FormatFloatShort, Examples) {
  EXPECT_EQ(format_float_short(NAN), "nan");
  EXPECT_EQ(format_float_short(INFINITY), "inf");
  EXPECT_EQ(format_float_short(-INFINITY), "-inf");
  EXPECT_EQ(format_float_short(0.0), "0.");
  EXPECT_EQ(format_float_short(-0.0), "-0.");
  // The sign rule is the reverse of the plain format's: a tiny negative loses its sign here, and
  // -0.0 keeps it.
  EXPECT_EQ(format_float_short(-3e-9), "0.");
  EXPECT_EQ(format_float_short(1e-10), "0.");
  EXPECT_EQ(format_float_short(1e-11), "1.0000000000e-11");
  EXPECT_EQ(format_float_short(-1e-11), "-1.0000000000e-11");
  EXPECT_EQ(format_float_short(3.0), "3.");
  EXPECT_EQ(format_float_short(-3.0), "-3.");
  EXPECT_EQ(format_float_short(1.5), "1.5");
  EXPECT_EQ(format_float_short(0.1), "0.1");
  EXPECT_EQ(format_float_short(-0.25), "-0.25");
  EXPECT_EQ(format_float_short(1e-7), "0.0000001");
  EXPECT_EQ(format_float_short(1.0 / 3), "0.33333333");
  EXPECT_EQ(format_float_short(0.123456785), "0.12345679");  // rounded half away from zero first
  EXPECT_EQ(format_float_short(2.5e10), "25000000000.");
  // The added 0.25 makes the value fractional, which at this size leads to exponent text, while
  // the whole number 2.5e10 above is written out in full.
  EXPECT_EQ(format_float_short(1.2345678901e10 + 0.25), "1.2345678901e10");
  EXPECT_EQ(format_float_short(1e16), "1.0000000000e16");
  EXPECT_EQ(format_float_short(9999999999999998.0), "9999999999999998.");
  EXPECT_EQ(format_float_short(1e300), "1.0000000000e300");
  EXPECT_EQ(format_float_short(1e305), "1.0000000000e305");
  EXPECT_EQ(format_float_short(-1e305), "-1.0000000000e305");
  EXPECT_EQ(format_float_short(4.9406564584124654e-324), "4.9406564584e-324");
  // Exponent mantissas tie to even.
  EXPECT_EQ(format_float_short(10000000000500000.0), "1.0000000000e16");
  // The mantissa 1.0000000001|5 ends in an odd digit and goes up to 2. In the check above,
  // 1.0000000000|5 stays at 0.
  EXPECT_EQ(format_float_short(10000000001500000.0), "1.0000000002e16");
}

namespace {

std::string nested(const kel::View& v, std::string_view indent, size_t width) {
  return kel::fmt::format_nested(v, indent, width, [](double x, std::string& out) { out += format_float_plain(x); });
}

kel::Array make(std::vector<double> v, std::vector<size_t> shape) { return *kel::Array::from_values(v, shape); }

}  // namespace

TEST(FormatNested, NarrowWidthsKeepOneElementPerLine) {
  kel::Array a = make({1, 22, 3}, {3});
  EXPECT_EQ(nested(a.view(), " ", 1), "[1\n 22\n 3]");
  EXPECT_EQ(nested(a.view(), " ", 0), "[1\n 22\n 3]");
  EXPECT_EQ(nested(a.view(), " ", 6), "[1 22\n 3]");  // "[1 22" is 5 characters, the limit
  // The limit is now 4 characters, so "[1 22" no longer fits and 22 moves to its own line.
  EXPECT_EQ(nested(a.view(), " ", 5), "[1\n 22\n 3]");
  kel::Array b = make({1, 2, 3, 4}, {2, 2});
  EXPECT_EQ(nested(b.view(), " ", 0), "[[1\n  2]\n [3\n  4]]");
}

TEST(FormatNested, IndentTextIsKeptOnContinuationLines) {
  kel::Array a = make({1, 2}, {2});
  EXPECT_EQ(nested(a.view(), "ab", 75), "[1 2]");
  EXPECT_EQ(nested(a.view(), "ab", 4), "[1\nab2]");
  kel::Array b = make({1, 2, 3, 4}, {2, 2});
  EXPECT_EQ(nested(b.view(), "ab", 75), "[[1 2]\nab[3 4]]");
  // A continuation line starts with the indent text plus one space for each enclosing bracket
  // beyond the first, hence "ab[3" for a row but "ab 4" for an element inside it.
  EXPECT_EQ(nested(b.view(), "ab", 5), "[[1\nab 2]\nab[3\nab 4]]");
}

TEST(FormatNested, CallbackRunsOncePerElementInRowMajorOrder) {
  // Reversing the axes leaves 1 to 6 in storage order but makes the rows 1 4, 2 5 and 3 6, so a
  // walk through memory would give a different sequence.
  kel::Array a = make({1, 2, 3, 4, 5, 6}, {2, 3}).reversed_axes();  // 3x2, column-major
  std::vector<double> seen;
  std::string s = kel::fmt::format_nested(a.view(), " ", 75, [&](double x, std::string& out) {
    // The writer gets an empty string for each element, not the text built so far.
    EXPECT_TRUE(out.empty());
    seen.push_back(x);
    out += "<" + format_float_plain(x) + ">";
  });
  EXPECT_EQ(seen, (std::vector<double>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(s, "[[<1> <4>]\n [<2> <5>]\n [<3> <6>]]");
  kel::Array z = kel::Array::scalar(2.5);
  EXPECT_EQ(nested(z.view(), " ", 75), "2.5");
  kel::Array e = *kel::Array::zeros(std::vector<size_t>{2, 0, 3});
  // The axis of length 0 closes as "[]" without reaching the last axis. Blocks along the first of
  // three axes are separated by a blank line, even when empty.
  EXPECT_EQ(nested(e.view(), " ", 75), "[[]\n\n []]");
}
