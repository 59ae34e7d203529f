// The mathematics tables: every table's modulus loop gives the C runtime's hypot bit for bit,
// its convolution blocks give the sums of the definition (terms from 0.0 in increasing i,
// each product rounded first) bit for bit, and its round loops give the rule round(x * 10^nd)
// / 10^nd (plain round without ndigits) bit for bit at every digit count.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "../lib/support.hpp"
#include "lib/core/simd.hpp"
#include "mathematics/mathematics.hpp"
#include "mathematics/unary.hpp"
#include "mathematics/vector.hpp"

namespace vec = kel::math::vec;

namespace {

double from_bits(uint64_t b) { return std::bit_cast<double>(b); }
using kel::test_support::bits;


// Count of pairs where the table differs from the runtime's hypot, and the first of them.
struct Mismatch {
  size_t count = 0;
  double x = 0, y = 0;
};
Mismatch compare_hypot(const vec::Kernels& k, const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<double> got(x.size());
  k.hypot(x.data(), y.data(), got.data(), x.size());
  Mismatch m;
  for (size_t i = 0; i < x.size(); ++i)
    if (bits(got[i]) != bits(std::hypot(x[i], y[i]))) {
      if (m.count++ == 0) m.x = x[i], m.y = y[i];
    }
  return m;
}

std::vector<double> special_values() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> v = {0.0, 1.0, 3.0, 4.0, 0.5, 1.0 + 0x1p-52, 1.0 - 0x1p-53, 0x1p-1074, 0x1p-1073 * 3,
                           0x1p-1022 - 0x1p-1074, 0x1p-1022, 0x1p-600, 0x1p-537, 0x1p-511, 0x1p-459, 0x1p-459 - 0x1p-512,
                           0x1p-459 + 0x1p-511, 0x1p-457, 0x1p511, 0x1p511 - 0x1p458, 0x1p511 + 0x1p459, 0x1p512,
                           0x1p54, 0x1p54 + 0x1p2, 0x1p-54, 0x1p53, 1e300, 1e-300, 1e200, 1e-200,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::max() / 2, inf,
                           from_bits(0x7ff8000000000000), from_bits(0x7ff8000000000123), from_bits(0x7ff0000000000001),
                           from_bits(0x7ff4000000000abc)};
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) v.push_back(-v[i]);
  return v;
}

}  // namespace

TEST(MathVectorKernels, ModulusOfSpecialValuePairs) {
  // Every ordered pair of zeros, subnormals, the scaling thresholds and their neighbours,
  // the point where the smaller operand stops counting (2^54 apart), the largest values,
  // infinities and quiet and signalling NaNs of either sign and several payloads.
  const std::vector<double> s = special_values();
  std::vector<double> x, y;
  for (double a : s)
    for (double b : s) x.push_back(a), y.push_back(b);
  kel::test_support::for_each_level([&](int level) {
    const Mismatch m = compare_hypot(vec::at(level), x, y);
    EXPECT_EQ(m.count, 0u) << vec::at(level).name << " first at hypot(" << m.x << ", " << m.y << ")";
  });
}

TEST(MathVectorKernels, ModulusOfTenMillionRandomPairs) {
  // Uniform bit patterns (every exponent, subnormals, infinities and NaNs included), pairs of
  // close magnitude (where the correction step decides the last bit), ratios near 2^54, and
  // pairs around the scaling thresholds.
  std::mt19937_64 rng(37);
  const size_t n = 10'000'000;
  std::vector<double> x(n), y(n);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (size_t i = 0; i < n; ++i) {
    switch (i % 5) {
      case 0:
        x[i] = from_bits(rng()), y[i] = from_bits(rng());
        break;
      case 1: {
        const double a = std::ldexp(1.0 + unit(rng), static_cast<int>(rng() % 2098) - 1074);
        x[i] = a, y[i] = a * (0.5 + unit(rng));
        break;
      }
      case 2: {
        const double a = std::ldexp(1.0 + unit(rng), static_cast<int>(rng() % 200) - 100);
        x[i] = a, y[i] = std::ldexp(a, -static_cast<int>(50 + rng() % 8)) * (1.0 + unit(rng));
        break;
      }
      case 3: {
        const int e = (rng() & 1) ? 511 : (rng() & 1) ? -459 : -511;
        x[i] = std::ldexp(1.0 + unit(rng), e - 1 + static_cast<int>(rng() % 3));
        y[i] = std::ldexp(1.0 + unit(rng), e - 1 - static_cast<int>(rng() % 60));
        break;
      }
      default:
        x[i] = std::ldexp(unit(rng), static_cast<int>(rng() % 2200) - 1100);
        y[i] = std::ldexp(unit(rng), static_cast<int>(rng() % 2200) - 1100);
        break;
    }
    if (rng() & 1) x[i] = -x[i];
    if (rng() & 1) y[i] = -y[i];
  }
  kel::test_support::for_each_level([&](int level) {
    const Mismatch m = compare_hypot(vec::at(level), x, y);
    EXPECT_EQ(m.count, 0u) << vec::at(level).name << " first at hypot(" << m.x << ", " << m.y << ")";
  });
}

namespace {

// The form of the correction step a plain pair takes: h <= 2 ay (ax >= ay).
bool takes_near_form(double x, double y) {
  const double ax = std::max(std::fabs(x), std::fabs(y)), ay = std::min(std::fabs(x), std::fabs(y));
  return std::sqrt(ax * ax + ay * ay) <= 2.0 * ay;
}

// x moved by k units in the last place (k may be negative).
double ulps(double x, int k) {
  for (; k > 0; --k) x = std::nextafter(x, std::numeric_limits<double>::infinity());
  for (; k < 0; ++k) x = std::nextafter(x, 0.0);
  return x;
}

}  // namespace

TEST(MathVectorKernels, ModulusOfBothFormsOfTheCorrectionStep) {
  // Plain pairs, half with h <= 2 ay and half beyond it, the ratio ay / ax spread over each
  // form's whole range, random signs, every magnitude the plain step takes.
  std::mt19937_64 rng(91);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const size_t n = 2'000'000;
  std::vector<double> x(n), y(n);
  size_t near = 0;
  for (size_t i = 0; i < n; ++i) {
    const double a = std::ldexp(1.0 + unit(rng), static_cast<int>(rng() % 960) - 450);
    const double r = (i & 1) ? 0.5773502691896258 + (1.0 - 0.5773502691896258) * unit(rng)
                             : std::ldexp(1.0 + unit(rng), -1 - static_cast<int>(rng() % 53)) * 0.57;
    x[i] = a, y[i] = a * r;
    if (rng() & 1) std::swap(x[i], y[i]);
    if (rng() & 1) x[i] = -x[i];
    if (rng() & 1) y[i] = -y[i];
    near += takes_near_form(x[i], y[i]);
  }
  EXPECT_GT(near, n * 2 / 5);
  EXPECT_GT(n - near, n * 2 / 5);
  kel::test_support::for_each_level([&](int level) {
    const Mismatch m = compare_hypot(vec::at(level), x, y);
    EXPECT_EQ(m.count, 0u) << vec::at(level).name << " first at hypot(" << m.x << ", " << m.y << ")";
  });
}

TEST(MathVectorKernels, ModulusOnBothSidesOfEachPathsThreshold) {
  // Some units in the last place either side of ax = 2^511, of ay = 2^-459 and of ay = ax 2^-54
  // (and of h = 2 ay, where the form of the step changes), subnormal and zero ay under normal
  // and subnormal ax, and the largest values.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> x, y;
  auto add = [&](double a, double b) {
    for (int s = 0; s < 4; ++s) {
      x.push_back((s & 1) ? -a : a), y.push_back((s & 2) ? -b : b);
      x.push_back((s & 2) ? -b : b), y.push_back((s & 1) ? -a : a);
    }
  };
  for (int k = -40; k <= 40; ++k)
    for (int j = 0; j < 40; ++j) {
      const double r = unit(rng);
      add(ulps(0x1p511, k), ulps(0x1p511, k) * (j < 20 ? 0.6 + 0.4 * r : std::ldexp(1.0 + r, -2 - j)));
      add(ulps(0x1p-459, k) * (j < 20 ? 1.0 + 0.7 * r : std::ldexp(1.0 + r, j)), ulps(0x1p-459, k));
      const double a = std::ldexp(1.0 + r, static_cast<int>(rng() % 900) - 440);
      add(a, ulps(a * 0x1p-54, k));
      add(a, ulps(std::ldexp(1.0 + r, -54 + static_cast<int>(rng() % 3)) * a, k));
      // h = 2 ay exactly when ax = sqrt(3) ay: ay from each side of ax / sqrt(3).
      add(a, ulps(a / std::sqrt(3.0), k));
    }
  for (int j = 0; j < 4000; ++j) {
    const double sub = std::ldexp(unit(rng), -1022);
    add(std::ldexp(1.0 + unit(rng), static_cast<int>(rng() % 1100) - 1022), sub);
    add(std::ldexp(unit(rng), -1022), sub);
    add(std::ldexp(1.0 + unit(rng), static_cast<int>(rng() % 2000) - 1000), j % 2 ? 0.0 : 0x1p-1074);
    add(std::ldexp(1.0 + unit(rng), 1023), std::ldexp(1.0 + unit(rng), 1023 - static_cast<int>(rng() % 60)));
  }
  kel::test_support::for_each_level([&](int level) {
    const Mismatch m = compare_hypot(vec::at(level), x, y);
    EXPECT_EQ(m.count, 0u) << vec::at(level).name << " first at hypot(" << m.x << ", " << m.y << ")";
  });
}

TEST(MathVectorKernels, ModulusOfOneOddLaneAmongPlainOnes) {
  // One lane of a vector (every position, every table width) off the plain step, the rest
  // plain pairs of both forms: the odd lane's path and the plain lanes' step in one vector.
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, double>> odd = {
      {from_bits(0x7ff8000000000000), 1.0}, {2.0, from_bits(0xfff8000000000123)}, {from_bits(0x7ff0000000000001), 3.0},
      {inf, from_bits(0x7ff4000000000abc)}, {-inf, 5.0},  {7.0, inf},  {0x1p600, 0x1p599},  {0x1p1023, -0x1p1022},
      {1e-300, 3e-301},  {0x1p-1074, 0x1p-1073},  {0.0, 0.0},  {-0.0, 2.5},  {1.0, 0x1p-60},  {0x1p-500, 0x1p-470},
      {0x1p511 * (1 + 0x1p-52), 0x1p510},  {0x1p-459 - 0x1p-511, 0x1p-458}};
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> x, y;
  for (const auto& [a, b] : odd)
    for (size_t pos = 0; pos < 8; ++pos)
      for (size_t lane = 0; lane < 8; ++lane) {
        if (lane == pos) {
          x.push_back(a), y.push_back(b);
        } else {
          const double m = std::ldexp(1.0 + unit(rng), static_cast<int>(rng() % 200) - 100);
          x.push_back(m), y.push_back(-m * (lane & 1 ? 0.6 + 0.4 * unit(rng) : 0.5 * unit(rng)));
        }
      }
  kel::test_support::for_each_level([&](int level) {
    const Mismatch m = compare_hypot(vec::at(level), x, y);
    EXPECT_EQ(m.count, 0u) << vec::at(level).name << " first at hypot(" << m.x << ", " << m.y << ")";
  });
}

TEST(MathVectorKernels, ModulusOfOneOddLaneInABlockOfPlainVectors) {
  // One pair off the plain step at each position of a run of 32 plain pairs (the blocks of
  // square roots taken ahead of their correction steps), then the blocks after it plain again,
  // and a tail past the last whole block.
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, double>> odd = {
      {from_bits(0xfff8000000000123), 2.0}, {inf, 1.0}, {0x1p600, 0x1p599}, {1e-300, 3e-301}, {1.0, 0x1p-60}, {0.0, -0.0}};
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const auto& [a, b] : odd)
    for (size_t pos = 0; pos < 32; ++pos) {
      std::vector<double> x, y;
      for (size_t i = 0; i < 3 * 32 + 7; ++i) {
        const double m = std::ldexp(1.0 + unit(rng), static_cast<int>(rng() % 200) - 100);
        x.push_back(m), y.push_back(m * (i & 1 ? 0.6 + 0.4 * unit(rng) : -0.5 * unit(rng)));
      }
      x[32 + pos] = a, y[32 + pos] = b;
      kel::test_support::for_each_level([&](int level) {
        const Mismatch m = compare_hypot(vec::at(level), x, y);
        EXPECT_EQ(m.count, 0u) << vec::at(level).name << " pos " << pos << " first at hypot(" << m.x << ", " << m.y << ")";
      });
    }
}

TEST(MathVectorKernels, ComplexModulusOfStridedAndContiguousParts) {
  // Runs of every length up to three vectors plus a tail, contiguous and strided.
  kel::test_support::for_each_level([&](int) {
    for (size_t n : {1, 7, 8, 9, 17, 31, 64, 65}) {
      kel::Storage sr = kel::Storage::uninit(2 * n), si = kel::Storage::uninit(2 * n);
      for (size_t i = 0; i < 2 * n; ++i) {
        sr.data()[i] = std::ldexp(1.0 + 0.37 * static_cast<double>(i % 5), static_cast<int>(i % 7) * 300 - 900);
        si.data()[i] = std::ldexp(1.0 + 0.11 * static_cast<double>(i % 3), static_cast<int>(i % 5) * 250 - 520);
      }
      for (ptrdiff_t step : {1, 2}) {
        kel::Storage cr = sr.clone(), ci = si.clone();
        kel::Array re = kel::Array::from_parts(std::move(cr), kel::Shape{n}, kel::Strides{step}, 0);
        kel::Array im = kel::Array::from_parts(std::move(ci), kel::Shape{n}, kel::Strides{step}, 0);
        const std::vector<double> got = kel::math::complex_modulus(re, im).to_vector();
        const std::vector<double> a = re.to_vector(), b = im.to_vector();
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(bits(got[i]), bits(std::hypot(a[i], b[i]))) << n << " " << i;
      }
    }
  });
}

namespace {

// The definition: F[i + j] = F[i + j] + v[j] a[i], i outer, from zeros.
std::vector<double> convolution_reference(const std::vector<double>& a, const std::vector<double>& v) {
  std::vector<double> f(a.size() + v.size() - 1, 0.0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < v.size(); ++j) f[i + j] = f[i + j] + v[j] * a[i];
  return f;
}

std::vector<double> values(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  std::vector<double> v(n);
  // Magnitudes over many scales, so that the order of the additions shows in the last bits.
  for (double& x : v) x = d(rng) * std::ldexp(1.0, static_cast<int>(rng() % 40) - 20);
  return v;
}

}  // namespace

TEST(MathVectorKernels, ConvolutionKeepsEachOutputsOrder) {
  // Both sequence orders, equal lengths, lengths around the block widths, and a short
  // sequence with zeros of both signs, infinities and NaN (summed one output at a time near the
  // ends) or a long one with them (read through the padded windows).
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    size_t n, m;
    std::vector<std::pair<size_t, double>> specials_a, specials_v;
  };
  const std::vector<Case> cases = {
      {1, 1, {}, {}},       {5, 3, {}, {}},     {3, 5, {}, {}},         {64, 64, {}, {}},    {65, 7, {}, {}},
      {7, 65, {}, {}},      {200, 100, {}, {}}, {100, 200, {}, {}},     {1000, 13, {}, {}},  {13, 1000, {}, {}},
      {513, 511, {}, {}},   {130, 1, {}, {}},   {1, 130, {}, {}},       {300, 2, {}, {}},
      {300, 20, {{0, -0.0}, {5, inf}, {299, nan}}, {}},
      {300, 20, {}, {{0, -0.0}, {3, inf}}},
      {20, 300, {{1, nan}}, {{7, -inf}, {150, -0.0}}},
      {90, 90, {{0, -0.0}, {89, inf}}, {{45, nan}}},
  };
  kel::test_support::for_each_level([&](int level) {
    for (const Case& c : cases) {
      std::vector<double> a = values(c.n, c.n * 31 + c.m), v = values(c.m, c.m * 17 + 1);
      for (auto [i, x] : c.specials_a) a[i] = x;
      for (auto [i, x] : c.specials_v) v[i] = x;
      const std::vector<double> want = convolution_reference(a, v);
      std::vector<double> got(want.size(), 12345.0);
      kel::math::convolve_range(a, v, 0, want.size(), got.data());
      for (size_t k = 0; k < want.size(); ++k)
        ASSERT_EQ(bits(got[k]), bits(want[k])) << vec::at(level).name << " n=" << c.n << " m=" << c.m << " k=" << k;
      // A window alone gives the same values as the whole.
      const size_t begin = want.size() / 3, len = want.size() - begin - want.size() / 4;
      std::vector<double> part(len);
      kel::math::convolve_range(a, v, begin, len, part.data());
      for (size_t k = 0; k < len; ++k) ASSERT_EQ(bits(part[k]), bits(want[begin + k]));
    }
  });
}

namespace {

// Halfway cases and their neighbours, the ends of the exact ranges (2^52, 2^53), the largest
// values, subnormals, zeros, infinities and quiet and signalling NaNs, of both signs.
std::vector<double> rounding_values() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> v = {0.0, 0x1p-1074, 0x1p-1022, 1e-300, 0.1, 0.25, 0.5 - 0x1p-54, 0.5, 0.5 + 0x1p-53,
                           0.75, 1.0, 1.5, 2.5, 3.5, 4.5, 1.005, 2.675, 0.125, 0.375, 12345.5, 1e15 + 0.5,
                           0x1p51 + 0.5, 0x1p51 + 1.5, 0x1p52 - 0.5, 0x1p52 - 1.5, 0x1p52, 0x1p52 + 1, 0x1p53 + 2,
                           1e22, 1e23, 1e300, std::numeric_limits<double>::max(), inf, from_bits(0x7ff8000000000000),
                           from_bits(0x7ff8000000000123), from_bits(0x7ff0000000000001), from_bits(0x7ff4000000000abc)};
  for (int k = 0; k < 64; ++k) v.push_back(static_cast<double>(k) + 0.5);
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) v.push_back(-v[i]);
  return v;
}

// Every ndigits whose power of ten lies between zero and infinity, some beyond on both sides,
// and the ends of the argument's range.
std::vector<int32_t> rounding_digits() {
  std::vector<int32_t> d = {std::numeric_limits<int32_t>::min(), -100000, -1000, std::numeric_limits<int32_t>::max(),
                            100000, 1000};
  for (int32_t k = -340; k <= 330; ++k) d.push_back(k);
  return d;
}

// Mismatches between the table and the rule round(x * 10^nd) / 10^nd (plain round without
// ndigits), and the first of them.
struct RoundMismatch {
  size_t count = 0;
  double x = 0;
  int32_t nd = 0;
};
void compare_round(const vec::Kernels& k, const std::vector<double>& x, std::optional<int32_t> nd,
                   RoundMismatch& m) {
  // An offset start and an odd count, so that the tail and unaligned loads are covered.
  std::vector<double> got(x.size() + 1);
  const double p = nd ? std::pow(10.0, static_cast<double>(*nd)) : 1.0;
  if (nd)
    k.round_scaled(x.data() + 1, p, got.data() + 1, x.size() - 1);
  else
    k.round(x.data() + 1, got.data() + 1, x.size() - 1);
  for (size_t i = 1; i < x.size(); ++i) {
    const double want = nd ? std::round(x[i] * p) / p : std::round(x[i]);
    if (bits(got[i]) != bits(want) && m.count++ == 0) m.x = x[i], m.nd = nd ? *nd : 0;
  }
}

}  // namespace

TEST(MathVectorKernels, RoundOfSpecialValuesAtEveryDigitCount) {
  std::vector<double> x = rounding_values();
  x.insert(x.begin(), 0.0);  // the skipped first slot
  kel::test_support::for_each_level([&](int level) {
    RoundMismatch m;
    compare_round(vec::at(level), x, std::nullopt, m);
    for (int32_t nd : rounding_digits()) compare_round(vec::at(level), x, nd, m);
    EXPECT_EQ(m.count, 0u) << vec::at(level).name << " first at " << m.x << " ndigits " << m.nd;
  });
}

TEST(MathVectorKernels, RoundOfRandomValuesAtEveryDigitCount) {
  // Uniform bit patterns; values of every magnitude; and for each digit count, halfway points
  // (k + 1/2) / 10^nd and their neighbours, where the product lands on or beside a tie.
  std::mt19937_64 rng(41);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const size_t n = 4001;
  std::vector<double> bits(n), wide(n);
  for (size_t i = 0; i < n; ++i) {
    bits[i] = from_bits(rng());
    wide[i] = std::ldexp(unit(rng), static_cast<int>(rng() % 2200) - 1100) * ((rng() & 1) ? -1.0 : 1.0);
  }
  kel::test_support::for_each_level([&](int level) {
    RoundMismatch m;
    compare_round(vec::at(level), bits, std::nullopt, m);
    compare_round(vec::at(level), wide, std::nullopt, m);
    for (int32_t nd : rounding_digits()) {
      compare_round(vec::at(level), bits, nd, m);
      compare_round(vec::at(level), wide, nd, m);
      std::vector<double> ties(n);
      const double p = std::pow(10.0, static_cast<double>(nd));
      for (size_t i = 0; i < n; ++i) {
        const double k = std::floor(std::ldexp(unit(rng), static_cast<int>(rng() % 60)));
        double t = (k + 0.5) / p;
        if (i % 3 == 1) t = std::nextafter(t, 0.0);
        if (i % 3 == 2) t = std::nextafter(t, INFINITY);
        ties[i] = (rng() & 1) ? -t : t;
      }
      compare_round(vec::at(level), ties, nd, m);
    }
    EXPECT_EQ(m.count, 0u) << vec::at(level).name << " first at " << m.x << " ndigits " << m.nd;
  });
}
