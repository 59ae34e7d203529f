// The per-instruction-set tables against the baseline table and the rule itself, bit for bit,
// on special values; and the engine's maps giving the same bits whichever table is active.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "../support.hpp"
#include "lib/arith/arith.hpp"
#include "lib/arith/compare.hpp"
#include "lib/arith/logic.hpp"
#include "lib/core/elementwise.hpp"
#include "lib/core/rules.hpp"
#include "lib/core/simd.hpp"

using namespace kel;

namespace {

using L = std::numeric_limits<double>;

// Special values, repeated past every vector width with a ragged tail.
std::vector<double> specials() {
  const double base[] = {0.0,       -0.0,        1.0,         -1.0,          0.5,         -0.5,
                         1.5,       -1.5,        2.5,         -2.5,          0.49999999999999994,
                         L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN(),
                         L::denorm_min(), -L::denorm_min(), L::min(),   -L::min(),     L::max(),
                         -L::max(), 4503599627370496.5, 4503599627370497.0, -4503599627370495.5,
                         1e-12,     -1e-12,      3e-13,       1e300,         -7.25,       0.1};
  std::vector<double> v;
  for (int r = 0; r < 3; ++r)
    for (double x : base) v.push_back(x);
  v.push_back(-3.75);
  return v;
}

using test_support::bits;

template <class R>
void check_unary(const simd::Kernels& k, const std::vector<double>& x) {
  std::vector<double> want(x.size()), got(x.size());
  for (size_t i = 0; i < x.size(); ++i) want[i] = R{}(x[i]);
  k.unary[static_cast<int>(R::table)](x.data(), got.data(), x.size());
  EXPECT_EQ(bits(got), bits(want)) << k.name << " unary " << static_cast<int>(R::table);
}

template <class R>
void check_binary(const simd::Kernels& k, const std::vector<double>& x) {
  const int id = static_cast<int>(R::table);
  const size_t n = x.size();
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) y[i] = x[(i * 7 + 3) % n];  // every pairing of specials over the table
  std::vector<double> want(n), got(n);
  for (size_t i = 0; i < n; ++i) want[i] = R{}(x[i], y[i]);
  k.pair[id](x.data(), y.data(), got.data(), n);
  EXPECT_EQ(bits(got), bits(want)) << k.name << " pair " << id;
  for (double s : {0.0, -0.0, 1.5, -L::infinity(), L::quiet_NaN(), L::denorm_min()}) {
    for (size_t i = 0; i < n; ++i) want[i] = R{}(x[i], s);
    k.second[id](x.data(), s, got.data(), n);
    EXPECT_EQ(bits(got), bits(want)) << k.name << " second " << id << " " << s;
    for (size_t i = 0; i < n; ++i) want[i] = R{}(s, x[i]);
    k.first[id](s, x.data(), got.data(), n);
    EXPECT_EQ(bits(got), bits(want)) << k.name << " first " << id << " " << s;
  }
}

const simd::Kernels* table_at(int level) { return &simd::at(level); }

// Inputs for the reductions: each family at lengths 0..40 and a few past several chunks (the
// last one past the widest table's switch to its narrower vectors), starting at every offset
// of a 64-byte line.
struct Lcg {
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint64_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return s >> 17;
  }
};

const double kPayloadNaN = std::bit_cast<double>(0x7ff8000000000123ull);

double draw(int family, Lcg& g) {
  const uint64_t r = g.next();
  const double sp[] = {0.0,           -0.0,         1.0,          -1.0,          L::infinity(), -L::infinity(),
                       L::quiet_NaN(), -L::quiet_NaN(), kPayloadNaN, L::denorm_min(), -L::denorm_min(), L::min(),
                       L::max(),       -L::max(),     1e-300,       3.5,           -7.25,         0.1};
  const double v = static_cast<double>(r % 1000) + 0.5;
  switch (family) {
    case 0: return sp[r % std::size(sp)];
    // Mostly positive (negative) with rare zeros of either sign: the smallest (largest) is a
    // zero whose sign only the order decides.
    case 1: return r % 97 == 0 ? 0.0 : r % 97 == 1 ? -0.0 : r % 97 == 2 ? L::quiet_NaN() : v;
    case 2: return r % 97 == 0 ? 0.0 : r % 97 == 1 ? -0.0 : r % 97 == 2 ? -L::quiet_NaN() : -v;
    // Finite sums with rare NaNs of both signs and infinities of both signs (their sum is the
    // default NaN).
    case 3: return r % 211 == 0 ? -L::quiet_NaN() : r % 211 == 1 ? kPayloadNaN : r % 211 == 2 ? L::infinity()
                   : r % 211 == 3 ? -L::infinity() : (v - 500.0) * 1e-3;
    default: return sp[9 + r % 2] * (r & 4 ? 0.0 : 1.0) * (r & 8 ? -1.0 : 1.0);  // subnormals and zeros
  }
}

// Same bits, or both NaN.
bool same_or_nan(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

double eight_partials(const double* x, size_t n) {
  double p[8] = {};
  const size_t main = n - n % 8;
  for (size_t i = 0; i < main; i += 8)
    for (size_t l = 0; l < 8; ++l) p[l] += x[i + l];
  double total = 0.0;
  for (size_t l = 0; l < 4; ++l) total = total + (p[l] + p[l + 4]);
  for (size_t i = main; i < n; ++i) total = total + x[i];
  return total;
}

template <bool Max>
double pick(double v, double m) {
  return (Max ? v > m : v < m) ? v : m;
}

template <bool Max>
double eight_running(const double* x, size_t n, double m) {
  double r[8];
  for (double& v : r) v = m;
  const size_t main = n - n % 8;
  for (size_t i = 0; i < main; i += 8)
    for (size_t l = 0; l < 8; ++l) r[l] = pick<Max>(x[i + l], r[l]);
  for (size_t i = main; i < n; ++i) m = pick<Max>(x[i], m);
  for (double v : r) m = pick<Max>(v, m);
  return m;
}

}  // namespace

// Every table's sum, smallest and largest against the baseline table bit for bit (the NaN a
// sum keeps and the sign of a zero extreme included), and against the loops they stand for.
TEST(SimdKernels, EveryTableGivesTheBaselineReductionBits) {
  const simd::Kernels& base = simd::at(0);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (size_t n : {63, 64, 65, 129, 1000, 2048 + 64 + 5, 3 * 4096 + 7, 100003, (1 << 18) + 21})
    lengths.push_back(n);
  const double starts[] = {L::infinity(), -L::infinity(), 0.0, -0.0, 2.0, L::quiet_NaN()};
  Lcg g;
  size_t zero_extremes = 0, nan_sums = 0;
  for (int family = 0; family <= 4; ++family)
    for (size_t n : lengths)
      for (size_t off = 0; off < 8; ++off) {
        std::vector<double> buf(n + off);
        for (double& v : buf) v = draw(family, g);
        const double* x = buf.data() + off;
        const double want = base.sum8(x, n);
        EXPECT_TRUE(same_or_nan(want, eight_partials(x, n))) << family << " " << n << " " << off;
        nan_sums += std::isnan(want);
        for (double m : starts) {
          const double lo = eight_running<false>(x, n, m), hi = eight_running<true>(x, n, m);
          EXPECT_EQ(std::bit_cast<uint64_t>(base.min8(x, n, m)), std::bit_cast<uint64_t>(lo)) << family << " " << n;
          EXPECT_EQ(std::bit_cast<uint64_t>(base.max8(x, n, m)), std::bit_cast<uint64_t>(hi)) << family << " " << n;
          zero_extremes += (lo == 0.0) + (hi == 0.0);
        }
        for (int level = 1; level <= kel::targets::best_level(); ++level) {
          const simd::Kernels& k = *table_at(level);
          EXPECT_EQ(std::bit_cast<uint64_t>(k.sum8(x, n)), std::bit_cast<uint64_t>(want))
              << k.name << " sum " << family << " " << n << " " << off;
          for (double m : starts) {
            EXPECT_EQ(std::bit_cast<uint64_t>(k.min8(x, n, m)), std::bit_cast<uint64_t>(base.min8(x, n, m)))
                << k.name << " min " << family << " " << n << " " << off << " " << m;
            EXPECT_EQ(std::bit_cast<uint64_t>(k.max8(x, n, m)), std::bit_cast<uint64_t>(base.max8(x, n, m)))
                << k.name << " max " << family << " " << n << " " << off << " " << m;
          }
        }
      }
  // The inputs reach the cases that tell the orders apart.
  EXPECT_GT(zero_extremes, 100u);
  EXPECT_GT(nan_sums, 100u);
}

// Of two NaNs the sum keeps the left operand's: the running partial's over a later element,
// p[l + 4]'s over p[l], the total's over a pair and over a tail element.
TEST(SimdKernels, SumKeepsTheLeftOperandsNaN) {
  const double a = kPayloadNaN, b = -L::quiet_NaN();
  struct Case {
    size_t n;
    std::vector<std::pair<size_t, double>> at;
    double want;
  };
  const Case cases[] = {
      {16, {{0, a}, {8, b}}, a},  // partial 0 meets a second NaN
      {16, {{0, b}, {8, a}}, b},
      {8, {{0, b}, {4, a}}, a},   // p4 + p0
      {8, {{0, a}, {4, b}}, b},
      {8, {{0, b}, {1, a}}, b},   // total + (p5 + p1)
      {8, {{3, a}, {2, b}}, b},   // total + (p7 + p3) after (p6 + p2)
      {9, {{0, b}, {8, a}}, b},   // total + tail
      {11, {{9, a}, {10, b}}, a},
  };
  for (int level = 0; level <= kel::targets::best_level(); ++level) {
    const simd::Kernels& k = *table_at(level);
    for (const Case& c : cases) {
      std::vector<double> x(c.n + 1, 1.0);
      for (auto [i, v] : c.at) x[1 + i] = v;  // an odd start
      EXPECT_EQ(std::bit_cast<uint64_t>(k.sum8(x.data() + 1, c.n)), std::bit_cast<uint64_t>(c.want))
          << k.name << " n " << c.n << " first NaN at " << c.at[0].first;
    }
  }
}

TEST(SimdKernels, EveryTableGivesTheRuleBits) {
  const std::vector<double> x = specials();
  for (int level = 0; level <= kel::targets::best_level(); ++level) {
    const simd::Kernels& k = *table_at(level);
    ASSERT_EQ(k.level, level);
    check_unary<rules::Sqrt>(k, x);
    check_unary<rules::Abs>(k, x);
    check_unary<rules::Floor>(k, x);
    check_unary<rules::Ceil>(k, x);
    check_unary<rules::Trunc>(k, x);
    check_unary<rules::Rint>(k, x);
    check_unary<rules::Square>(k, x);
    check_unary<rules::Reciprocal>(k, x);
    check_unary<rules::Sign>(k, x);
    check_binary<rules::Add>(k, x);
    check_binary<rules::Subtract>(k, x);
    check_binary<rules::SubtractReflected>(k, x);
    check_binary<rules::Multiply>(k, x);
    check_binary<rules::Divide>(k, x);
    check_binary<rules::DivideReflected>(k, x);
    check_binary<rules::Equal>(k, x);
    check_binary<rules::NotEqual>(k, x);
    check_binary<rules::Less>(k, x);
    check_binary<rules::LessEqual>(k, x);
    check_binary<rules::Greater>(k, x);
    check_binary<rules::GreaterEqual>(k, x);
    check_binary<rules::Maximum>(k, x);
    check_binary<rules::Minimum>(k, x);
    check_binary<rules::Fmax>(k, x);
    check_binary<rules::Fmin>(k, x);
    check_binary<rules::Mod>(k, x);
  }
}

// Through the engine with each level forced: the array-with-array, array-with-number and
// one-operand routes give the baseline's bits.
TEST(SimdKernels, EngineRoutesAgreeAtEveryLevel) {
  const std::vector<double> xs = specials();
  std::vector<double> ys(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) ys[i] = xs[(i * 5 + 1) % xs.size()];
  const Array x = Array::vector(xs), y = Array::vector(ys);
  auto run = [&] {
    std::vector<std::vector<double>> out;
    out.push_back(broadcast_divide(x, y)->to_vector());
    out.push_back(broadcast_less_equal(x, y)->to_vector());
    out.push_back(broadcast_mod(x, y)->to_vector());
    out.push_back(broadcast_mod(y, x)->to_vector());
    out.push_back(broadcast_maximum(x, y)->to_vector());
    out.push_back(broadcast_minimum(y, x)->to_vector());
    out.push_back(element_sub_scalar(x, -0.0).to_vector());
    out.push_back(scalar_div_element(x, 3.0).to_vector());
    out.push_back(element_eq_scalar(x, 1e-12).to_vector());
    out.push_back(elementwise::map_real_sequential(x, rules::Floor{}).to_vector());
    out.push_back(elementwise::map_real_pooled(x, rules::Sqrt{}).to_vector());
    std::vector<std::vector<uint64_t>> b;
    for (const auto& v : out) b.push_back(bits(v));
    return b;
  };
  std::vector<std::vector<uint64_t>> base;
  kel::test_support::for_each_level([&](int level) {
    EXPECT_EQ(simd::level(), level);
    if (level == 0) base = run();
    else EXPECT_EQ(run(), base) << level;
  });
  EXPECT_EQ(simd::level(), kel::targets::best_level());
}

// ---- extrema and fmod: every pair of special values, and random pairs --------------------

namespace {

double nan_bits(uint64_t b) { return std::bit_cast<double>(b); }

// Zeros, subnormals, ones, large values, infinities, NaNs of both signs with payloads and
// signalling ones, and pairs whose quotient is an integer, just off one, or near 2^52.
std::vector<double> pair_specials() {
  const double base[] = {0.0,
                         1.0,
                         L::denorm_min(),
                         std::bit_cast<double>(0x000FFFFFFFFFFFFFull),
                         L::min(),
                         L::max(),
                         1e300,
                         L::infinity(),
                         nan_bits(0x7FF8000000000000ull),
                         nan_bits(0x7FF8000000000123ull),
                         nan_bits(0x7FF0000000000001ull),
                         nan_bits(0x7FF4000000ABCDEFull),
                         0x1p52,
                         0x1p52 - 1.0,
                         0x1p52 + 1.0,
                         0x1p53,
                         0x1p53 - 1.0,
                         0x1p52 * 3.0,
                         4503599627370495.5,
                         3.0,
                         7.0,
                         0.1,
                         0.3,
                         1.0000000000000002,
                         0.9999999999999999,
                         2.5,
                         1e-300,
                         6.0 * 0.1};
  std::vector<double> v;
  for (double b : base) v.push_back(b), v.push_back(-b);
  return v;
}

// The C library's fmod, called rather than expanded inline.
double (*volatile libm_fmod)(double, double) = &::fmod;

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// Whether x / y rounded up onto the next integer, from fmod's result r: the division lands on
// an integer below 2^52 while the remainder is more than half the divisor.
bool rounds_onto_next(double x, double y, double r) {
  const double q = x / y;
  return std::isfinite(x) && std::isfinite(y) && y != 0.0 && std::fabs(q) < 0x1p52 && q == std::trunc(q) &&
         2.0L * std::fabs(r) > std::fabs(static_cast<long double>(y));
}

// got against want bit for bit, at most a few failures reported.
void expect_bits(const std::vector<double>& got, const std::vector<double>& want, const std::vector<double>& x,
                 const std::vector<double>& y, const char* what) {
  int reported = 0;
  for (size_t i = 0; i < got.size() && reported < 5; ++i)
    if (!same_bits(got[i], want[i])) {
      ++reported;
      ADD_FAILURE() << what << " at " << i << ": x " << std::bit_cast<uint64_t>(x[i]) << " y "
                    << std::bit_cast<uint64_t>(y[i]) << " got " << std::bit_cast<uint64_t>(got[i]) << " want "
                    << std::bit_cast<uint64_t>(want[i]);
    }
}

// Every form of the rule's table entry in every table against the rule, the operands at an
// odd start.
template <class R>
void check_every_table(const std::vector<double>& x, const std::vector<double>& y,
                       const std::vector<double>& scalars) {
  const int id = static_cast<int>(R::table);
  const size_t n = x.size();
  std::vector<double> xb(n + 1), yb(n + 1), got(n);
  std::copy(x.begin(), x.end(), xb.begin() + 1);
  std::copy(y.begin(), y.end(), yb.begin() + 1);
  std::vector<double> want(n);
  for (size_t i = 0; i < n; ++i) want[i] = R{}(x[i], y[i]);
  std::vector<std::vector<double>> second, first;
  for (double s : scalars) {
    second.emplace_back(n), first.emplace_back(n);
    for (size_t i = 0; i < n; ++i) second.back()[i] = R{}(x[i], s), first.back()[i] = R{}(s, y[i]);
  }
  for (int level = 0; level <= kel::targets::best_level(); ++level) {
    const simd::Kernels& k = *table_at(level);
    SCOPED_TRACE(testing::Message() << "table " << k.name << " rule " << id);
    k.pair[id](xb.data() + 1, yb.data() + 1, got.data(), n);
    expect_bits(got, want, x, y, "pair");
    for (size_t j = 0; j < scalars.size(); ++j) {
      const std::vector<double> sv(n, scalars[j]);
      k.second[id](xb.data() + 1, scalars[j], got.data(), n);
      expect_bits(got, second[j], x, sv, "second");
      k.first[id](scalars[j], yb.data() + 1, got.data(), n);
      expect_bits(got, first[j], sv, y, "first");
    }
  }
}

// fmod itself: the rule gives the C library's result, bit for bit unless both are NaN. Returns
// how many quotients rounded onto the next integer.
size_t expect_libm_fmod(const std::vector<double>& x, const std::vector<double>& y) {
  int reported = 0;
  size_t onto_next = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double got = rules::Mod{}(x[i], y[i]), want = libm_fmod(x[i], y[i]);
    onto_next += rounds_onto_next(x[i], y[i], want);
    if (!same_bits(got, want) && !(std::isnan(got) && std::isnan(want)) && reported++ < 5)
      ADD_FAILURE() << "fmod x " << std::bit_cast<uint64_t>(x[i]) << " y " << std::bit_cast<uint64_t>(y[i]);
  }
  return onto_next;
}

// A random double of one of several families: any bit pattern (NaNs with random payloads
// included), exponents near 1, small integers and halves, subnormals.
double random_value(Lcg& g) {
  const uint64_t r = g.next();
  const uint64_t sign = (r & 1) << 63;
  switch (r % 5) {
    case 0: return std::bit_cast<double>((g.next() << 17) ^ g.next());
    case 1: return std::bit_cast<double>(sign | ((1023 - 64 + (r >> 3) % 128) << 52) | (g.next() & 0xFFFFFFFFFFFFFull));
    case 2: return static_cast<double>(static_cast<int64_t>(g.next() % 4001) - 2000) * 0.5;
    case 3: return std::bit_cast<double>(sign | (g.next() & 0x1FFFFFFFFFFFFFull));
    default: return std::bit_cast<double>(sign | (((g.next() % 2046) + 1) << 52) | (g.next() & 0xFFFFFFFFFFFFFull));
  }
}

// A divisor for x: unrelated (one in eight: across distant exponents the rule's remainder loop
// is long); x's over a random integer (up to 2^53), a few steps off; or at
// an exponent distance around the 2^52 bound.
double random_divisor(Lcg& g, double x) {
  const uint64_t r = g.next();
  if (r % 8 == 0 || !std::isfinite(x) || x == 0.0) return random_value(g);
  double y;
  if (r % 4 == 3) {
    y = std::ldexp(x, -static_cast<int>(40 + (r >> 2) % 20)) * (1.0 + static_cast<double>(g.next() % 1000) * 0x1p-11);
  } else {
    const double k = r % 4 == 1 ? static_cast<double>(g.next() % 4096 + 1) : static_cast<double>(g.next() >> 11);
    y = x / (k == 0.0 ? 1.0 : k);
  }
  if (!std::isfinite(y) || y == 0.0) return random_value(g);
  const uint64_t b = std::bit_cast<uint64_t>(y);
  const uint64_t m = (b & 0x7FFFFFFFFFFFFFFFull) + (g.next() % 5) - 2;
  return std::bit_cast<double>((b & 0x8000000000000000ull) | (m == 0 ? 1 : m)) * ((r >> 10) & 1 ? -1.0 : 1.0);
}

}  // namespace

// All pairs of the special values through every table, in each operand order; the scalar
// forms with each special value as the fixed operand.
TEST(SimdKernels, ExtremaAndFmodGiveTheRuleBitsOnEveryPairOfSpecials) {
  const std::vector<double> s = pair_specials();
  std::vector<double> x, y;
  for (double a : s)
    for (double b : s) x.push_back(a), y.push_back(b);
  check_every_table<rules::Maximum>(x, y, s);
  check_every_table<rules::Minimum>(x, y, s);
  check_every_table<rules::Fmax>(x, y, s);
  check_every_table<rules::Fmin>(x, y, s);
  check_every_table<rules::Mod>(x, y, s);
  EXPECT_GT(expect_libm_fmod(x, y), 10u);
}

// 10^7 random pairs in blocks of ragged length, every table against the rule; fmod also
// against the C library.
TEST(SimdKernels, ExtremaAndFmodGiveTheRuleBitsOnRandomPairs) {
  Lcg g;
  const double scalars[] = {0.0, -0.0, 3.0, -0.1, L::denorm_min(), L::infinity(), nan_bits(0xFFF8000000000042ull),
                            0x1p-1000, -1e300};
  size_t done = 0, onto_next = 0, block = 0;
  while (done < 10'000'000) {
    const size_t n = 65536 + block % 7;
    std::vector<double> x(n), y(n);
    for (size_t i = 0; i < n; ++i) {
      x[i] = random_value(g);
      y[i] = random_divisor(g, x[i]);
      if (g.next() % 8 == 0) std::swap(x[i], y[i]);
    }
    // the scalar forms on a few blocks only: each of them is a full pass
    const std::vector<double> fixed = block % 32 == 0 ? std::vector<double>(std::begin(scalars), std::end(scalars))
                                                      : std::vector<double>{};
    check_every_table<rules::Maximum>(x, y, fixed);
    check_every_table<rules::Minimum>(x, y, fixed);
    check_every_table<rules::Fmax>(x, y, fixed);
    check_every_table<rules::Fmin>(x, y, fixed);
    check_every_table<rules::Mod>(x, y, fixed);
    onto_next += expect_libm_fmod(x, y);
    done += n;
    ++block;
    if (HasFailure()) break;
  }
  EXPECT_GT(onto_next, 100000u);
}
