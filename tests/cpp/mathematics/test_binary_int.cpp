// The integer kernels of gcd and lcm and the integer view of a float, pinned to the exact
// integers (which the float results cannot tell apart near 2^63).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "lib/core/int64.hpp"
#include "mathematics/binary.hpp"

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// The magnitude of kMin, one more than kMax, so it needs the unsigned type.
constexpr uint64_t kTwo63 = uint64_t{1} << 63;

TEST(IntegerView, EdgesOfTheRange) {
  struct Case {
    double x;
    int64_t v;
  };
  // NaN gives 0, fractions are cut towards zero, and values outside the range stop at kMin or
  // kMax. The doubles next to 2^63 in size are 1024 smaller, which is why the neighbours end in
  // 4784: they are the largest magnitudes below 2^63 and convert exactly.
  const Case cases[] = {
      {std::nan(""), 0},
      {-std::nan(""), 0},
      {0.99, 0},
      {-0.99, 0},
      {-0.0, 0},
      {7.9, 7},
      {-7.9, -7},
      {9223372036854775808.0, kMax},
      {std::nextafter(9223372036854775808.0, 0.0), 9223372036854774784},
      {-9223372036854775808.0, kMin},
      {std::nextafter(-9223372036854775808.0, 0.0), -9223372036854774784},
      {1e300, kMax},
      {-1e300, kMin},
      {INFINITY, kMax},
      {-INFINITY, kMin},
  };
  for (const Case& c : cases) EXPECT_EQ(kel::float_to_int64(c.x), c.v) << c.x;
  // Negating kMin in int64 would overflow, so the magnitude is returned unsigned.
  EXPECT_EQ(kel::magnitude(kMin), kTwo63);
  EXPECT_EQ(kel::magnitude(-5), 5u);
  EXPECT_EQ(kel::int64_to_float(kMax), 9223372036854775808.0);
  EXPECT_EQ(kel::int64_to_float(9007199254740993), 9007199254740992.0);
}

TEST(IntegerView, UnsignedEdgesOfTheRange) {
  constexpr uint64_t kUMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    double x;
    uint64_t v;
  };
  // Anything negative becomes 0, not a wrapped value. 2^63 is an ordinary number here, the double
  // just below 2^64 is 2048 smaller and still exact, and from 2^64 on the result stays at kUMax.
  const Case cases[] = {
      {std::nan(""), 0},
      {-std::nan(""), 0},
      {0.0, 0},
      {-0.0, 0},
      {0.99, 0},
      {-0.99, 0},
      {-7.9, 0},
      {-1e300, 0},
      {-INFINITY, 0},
      {7.9, 7},
      {9223372036854775808.0, kTwo63},
      {std::nextafter(18446744073709551616.0, 0.0), 18446744073709549568u},
      {18446744073709551616.0, kUMax},
      {1e300, kUMax},
      {INFINITY, kUMax},
  };
  for (const Case& c : cases) EXPECT_EQ(kel::float_to_uint64(c.x), c.v) << c.x;
}

// The index form agrees with the unsigned view below 2^63 and stays at 2^63 or above past it,
// so a comparison with any length below 2^63 decides alike.
TEST(IntegerView, IndexDecidesAsTheUnsignedView) {
  std::vector<double> xs = {std::nan(""), -std::nan(""), 0.0, -0.0, 0.99, -0.99, 1.0, -1.0,
                            4.9e-324, -4.9e-324, 7.9, -7.9, INFINITY, -INFINITY, 1e300, -1e300,
                            9223372036854775808.0, std::nextafter(9223372036854775808.0, 0.0),
                            std::nextafter(18446744073709551616.0, 0.0), 18446744073709551616.0};
  // A fixed seed, so a failure comes back on the next run.
  std::mt19937_64 g(5);
  for (int i = 0; i < 20000; ++i) {
    // every exponent from far below 1 to past 2^64, both signs
    const double m = std::uniform_real_distribution<double>(1.0, 2.0)(g);
    // The exponent runs from -20 to 69 and the sign alternates.
    xs.push_back(std::ldexp(i % 2 ? -m : m, static_cast<int>(g() % 90) - 20));
  }
  for (const double x : xs) {
    const uint64_t u = kel::float_to_uint64(x), k = kel::float_to_index(x);
    // Negative inputs and NaN have an unsigned view of 0, so they fall in this branch and their
    // index must be 0 too.
    if (u < kTwo63) EXPECT_EQ(k, u) << x;
    else EXPECT_GE(k, kTwo63) << x;
  }
}

TEST(GcdLcm, SmallestViewAndSaturation) {
  using kel::math::gcd_int64;
  using kel::math::lcm_int64;
  // The result is 2^63, which int64 cannot hold; this is why gcd returns an unsigned value. A zero
  // argument leaves the magnitude of the other one, and two zeros give 0.
  EXPECT_EQ(gcd_int64(kMin, kMin), kTwo63);
  EXPECT_EQ(gcd_int64(kMin, 0), kTwo63);
  EXPECT_EQ(gcd_int64(0, kMin), kTwo63);
  EXPECT_EQ(gcd_int64(kMin, 6), 2u);
  EXPECT_EQ(gcd_int64(kMin, -1), 1u);
  EXPECT_EQ(gcd_int64(kMax, 7), 7u);
  EXPECT_EQ(gcd_int64(0, 0), 0u);
  EXPECT_EQ(gcd_int64(-12, 18), 6u);
  EXPECT_EQ(lcm_int64(-4, 6), 12u);
  EXPECT_EQ(lcm_int64(kMin, 0), 0u);
  EXPECT_EQ(lcm_int64(kMax, 7), uint64_t(kMax));  // a multiple of 7, exact
  // The true multiple is 2^63, one more than kMax, so the result stops at kMax.
  EXPECT_EQ(lcm_int64(kMin, 1), uint64_t(kMax));
  EXPECT_EQ(lcm_int64(kMin, -1), uint64_t(kMax));
  EXPECT_EQ(lcm_int64(kMin, 7), uint64_t(kMax));
  EXPECT_EQ(lcm_int64(kMin, kMin), uint64_t(kMax));
  // 3 * 2^62 is above kMax and saturates, while 3 * 2^61, two lines down, still fits and must be
  // exact.
  EXPECT_EQ(lcm_int64(3, int64_t{1} << 62), uint64_t(kMax));
  EXPECT_EQ(lcm_int64(kMax, 2), uint64_t(kMax));
  EXPECT_EQ(lcm_int64(3, int64_t{1} << 61), uint64_t{3} << 61);
  // 2^53 - 1 has no factor 3, so the result is the plain product. It is odd and above 2^54, so a
  // route through double could not give it.
  EXPECT_EQ(lcm_int64(3, 9007199254740991), 27021597764222973u);
}

TEST(GcdLcm, BinaryGcdAgreesWithEuclid) {
  std::mt19937_64 g(11);
  for (int i = 0; i < 200000; ++i) {
    // mixed magnitudes, with shared powers of two and shared odd factors
    const int sa = static_cast<int>(g() % 64), sb = static_cast<int>(g() % 64);
    const uint64_t common = (g() % 1000) + 1;
    // The shifts by sa and sb vary the bit length. The product with common may wrap, which is
    // defined for unsigned values and harmless here, as both functions get the same m and n.
    const uint64_t m = ((g() >> sa) * common) >> (g() % 8), n = ((g() >> sb) * common) << (g() % 4);
    EXPECT_EQ(kel::math::gcd_magnitudes(m, n), std::gcd(m, n)) << m << " " << n;
  }
  // Pure powers of two: 2^63 and 2^58 share 2^58, and 2^63 shares nothing with an odd number.
  EXPECT_EQ(kel::math::gcd_magnitudes(kTwo63, kTwo63 >> 5), kTwo63 >> 5);
  EXPECT_EQ(kel::math::gcd_magnitudes(kTwo63, 3), 1u);
}

}  // namespace
