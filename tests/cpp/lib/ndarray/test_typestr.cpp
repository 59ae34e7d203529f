/*
 * Checks the path from a type string to encoded bytes: parsing splits the text into byte order,
 * kind and item size, a separate test says whether that pair can be converted, and the encoder
 * then writes an array's elements into a caller's buffer. Parsing accepts more than the encoder
 * handles, so the two refusals are tested apart. The conversion tests go through one helper that
 * runs the three steps in that order and hands back raw bytes. The last two tests compare long
 * runs with single elements and check the order of elements for a transposed array.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "lib/ndarray/typestr.hpp"

using kel::Array;
using kel::parse_typestr;
using kel::TypeStr;

namespace {

std::vector<unsigned char> encode(const char* ts, std::vector<double> values) {
  auto t = parse_typestr(ts);
  EXPECT_TRUE(t.has_value()) << ts;
  EXPECT_TRUE(kel::typestr_supported(*t)) << ts;
  Array a = Array::vector(values);
  // The encoder gets only a pointer, so the buffer must hold the item size times the number of
  // elements beforehand.
  std::vector<unsigned char> out(values.size() * t->itemsize);
  kel::encode_items(*t, a, out.data());
  return out;
}

// Copies the bytes out instead of casting the pointer, which would ignore alignment and aliasing
// rules. Nothing is swapped, so on a little-endian host this suits the "<" types, and the byte
// count must be a multiple of the size of T.
template <class T>
std::vector<T> as(const std::vector<unsigned char>& b) {
  std::vector<T> v(b.size() / sizeof(T));
  std::memcpy(v.data(), b.data(), b.size());
  return v;
}

}  // namespace

TEST(Typestr, WellFormed) {
  struct Case {
    const char* text;
    bool big;
    char kind;
    uint64_t size;
  };
  // Among these first characters only '>' means big-endian; '=', '|' and even 'x' read as
  // little-endian. The size may carry a plus sign or leading zeros.
  for (Case c : {Case{"<f8", false, 'f', 8}, Case{">i4", true, 'i', 4}, Case{"|b1", false, 'b', 1},
                 Case{"=u2", false, 'u', 2}, Case{"<f08", false, 'f', 8}, Case{"<f+8", false, 'f', 8},
                 Case{"<z9", false, 'z', 9}, Case{"<f0", false, 'f', 0},
                 Case{"xi18446744073709551615", false, 'i', UINT64_MAX},
                 // characters, not bytes: a two-byte first character is a byte order too, and
                 // a two-byte kind is no kind of the table
                 Case{"\xc3\xa9" "f8", false, 'f', 8}, Case{"<\xc3\xa9" "8", false, 0, 8}}) {
    auto t = parse_typestr(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->big_endian, c.big) << c.text;
    EXPECT_EQ(t->kind, c.kind) << c.text;
    EXPECT_EQ(t->itemsize, c.size) << c.text;
  }
}

TEST(Typestr, Invalid) {
  // The size 18446744073709551616 is 2^64, one more than the item size can hold. The two-byte
  // character followed by 8 is a byte order and a kind with no size left. Its literal is split
  // because a hex escape would otherwise take in the digit 8.
  for (const char* s : {"", "<", "f8", "<f", "<f+", "<f-8", "<f 8", "<f8x", "<f99999999999999999999",
                        "<i18446744073709551616", "<f++8", "\xc3\xa9" "8", "<\xc3\xa9", "\xc3\xa9"}) {
    auto t = parse_typestr(s);
    ASSERT_FALSE(t.has_value()) << s;
    EXPECT_EQ(t.error().kind, kel::ErrKind::Value);
    EXPECT_EQ(t.error().message, "invalid array interface typestr");
  }
}

TEST(Typestr, SupportedPairs) {
  for (const char* s : {"<b1", "<f4", "<f8", "<i1", "<i2", "<i4", "<i8", "<u1", "<u2", "<u4", "<u8"})
    EXPECT_TRUE(kel::typestr_supported(*parse_typestr(s))) << s;
  // Kind and size are judged together and the kind is case-sensitive. The size counts bytes, so
  // "<i16" asks for a 16-byte integer.
  for (const char* s : {"<f2", "<c16", "<F8", "<i3", "<i16", "<u0", "<b2", "<B1", "<f16"})
    EXPECT_FALSE(kel::typestr_supported(*parse_typestr(s))) << s;
}

TEST(Typestr, Conversions) {
  const double nan = NAN;
  // Truth is a comparison with zero: NaN counts as true, and both zeros as false.
  EXPECT_EQ(encode("|b1", {1.5, -2.7, nan, 0.0, -0.0}), (std::vector<unsigned char>{1, 1, 1, 0, 0}));
  EXPECT_EQ(as<int32_t>(encode("<i4", {1.5, -2.7, nan})), (std::vector<int32_t>{1, -2, 0}));
  // 300.0 is clamped to 255, while 255.9 is in range once its fraction is cut.
  EXPECT_EQ(as<uint8_t>(encode("<u1", {1.5, -2.7, nan, 300.0, 255.9})), (std::vector<uint8_t>{1, 0, 0, 255, 255}));
  EXPECT_EQ(as<int8_t>(encode("<i1", {-200.5, 127.9, -128.9, 1e300})), (std::vector<int8_t>{-128, 127, -128, 127}));
  // The literal 2147483648 does not fit an int, so the smallest value is written as a difference.
  EXPECT_EQ(as<int32_t>(encode("<i4", {3e10, -3e10})), (std::vector<int32_t>{2147483647, -2147483647 - 1}));
  // 18446744073709549568 is 2^64 - 2048, the largest double below 2^64. It must convert exactly,
  // which a bound set too low would spoil.
  EXPECT_EQ(as<uint64_t>(encode("<u8", {1e300, -1.0, 18446744073709549568.0})),
            (std::vector<uint64_t>{UINT64_MAX, 0, 18446744073709549568ull}));
  // The bound is 2^63, about 9.22e18, so 9.3e18 is just past it on either side.
  EXPECT_EQ(as<int64_t>(encode("<i8", {9.3e18, -9.3e18, -INFINITY})),
            (std::vector<int64_t>{INT64_MAX, INT64_MIN, INT64_MIN}));
  EXPECT_EQ(as<int16_t>(encode("<i2", {-32768.5, 32767.5})), (std::vector<int16_t>{-32768, 32767}));
  EXPECT_EQ(as<uint32_t>(encode("<u4", {4294967295.7, 4294967296.0})), (std::vector<uint32_t>{4294967295u, 4294967295u}));

  // Narrowing to float rounds to nearest and overflows to infinity, unlike the integer types,
  // which clamp at their bounds.
  std::vector<float> f = as<float>(encode("<f4", {0.1, 1e39, -1e39, nan, 3.4028235677973366e38, 3.4028235e38}));
  EXPECT_EQ(f[0], 0.1f);
  EXPECT_TRUE(std::isinf(f[1]) && f[1] > 0);
  EXPECT_TRUE(std::isinf(f[2]) && f[2] < 0);
  EXPECT_TRUE(std::isnan(f[3]));
  EXPECT_TRUE(std::isinf(f[4]));                  // the midpoint above the largest float
  EXPECT_EQ(f[5], 3.4028234663852886e38f);        // just below it: the largest float

  // Byte orders: big-endian reverses each item.
  EXPECT_EQ(encode(">i2", {1.0}), (std::vector<unsigned char>{0, 1}));
  EXPECT_EQ(encode("<i2", {1.0}), (std::vector<unsigned char>{1, 0}));
  // 1.0 has the bit pattern 0x3ff0000000000000, so only its two top bytes are nonzero and a wrong
  // byte order shows at once.
  EXPECT_EQ(encode(">f8", {1.0}), (std::vector<unsigned char>{0x3f, 0xf0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encode("|f8", {1.0}), (std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0xf0, 0x3f}));
}

// A long contiguous run (vector loop and its tail) gives, item by item, what each element
// gives alone, for every supported type in both byte orders: NaN, infinities, signed zeros,
// fractions and values just past each bound at every position of a vector.
TEST(Typestr, LongRunsMatchSingleElements) {
  const std::vector<double> specials = {NAN, -NAN, INFINITY, -INFINITY, 0.0, -0.0, 0.5, -0.5, 1.9, -1.9,
                                        127.5, -128.5, 255.5, 256.0, -129.0, 32767.5, -32768.5, 65535.5,
                                        65536.0, 2147483647.5, -2147483648.5, 4294967295.5, 4294967296.0,
                                        9.3e18, -9.3e18, 1.9e19, 1e300, -1e300, 3.4028235677973366e38, 1e-310};
  std::vector<double> values;
  // The 30 specials and the step 7 share no factor, so every special turns up before one repeats.
  // The length 67 is 64 + 3, which leaves a tail of three items for vectors of 4, 8, 16, 32 or 64
  // items.
  for (size_t i = 0; i < 67; ++i) values.push_back(specials[(i * 7) % specials.size()]);
  for (const char* ts : {"|b1", "<f4", ">f4", "<f8", ">f8", "<i1", "<i2", ">i2", "<i4", ">i4", "<i8", ">i8",
                         "<u1", "<u2", ">u2", "<u4", ">u4", "<u8", ">u8"}) {
    const std::vector<unsigned char> run = encode(ts, values);
    const size_t size = run.size() / values.size();
    for (size_t i = 0; i < values.size(); ++i) {
      const std::vector<unsigned char> one = encode(ts, {values[i]});
      // Comparing bytes rather than numbers lets NaN match itself and tells -0.0 from 0.0.
      ASSERT_EQ(std::vector<unsigned char>(run.begin() + i * size, run.begin() + (i + 1) * size), one)
          << ts << " at " << i << " for " << values[i];
    }
  }
}

// Elements go out in row-major order whatever the layout.
TEST(Typestr, RowMajorOrder) {
  Array a = *Array::from_values(std::vector<double>{1, 2, 3, 4, 5, 6}, std::vector<size_t>{2, 3});
  // [[1, 2, 3], [4, 5, 6]] becomes [[1, 4], [2, 5], [3, 6]], which read row by row gives the
  // expected bytes.
  Array t = a.reversed_axes();  // 3x2, column-major storage
  std::vector<unsigned char> out(6);
  kel::encode_items(*parse_typestr("<u1"), t, out.data());
  EXPECT_EQ(out, (std::vector<unsigned char>{1, 4, 2, 5, 3, 6}));
}
