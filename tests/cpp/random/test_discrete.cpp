#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "../lib/support.hpp"
#include "random/random.hpp"

namespace kr = kel::random;
using kel::test_support::for_each_level;

namespace {

std::vector<uint64_t> bits_of(const double* p, size_t n) {
  std::vector<uint64_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = std::bit_cast<uint64_t>(p[i]);
  return b;
}

// The index rule written out from its definition, on a twin generator.
uint64_t index_by_rule(kr::BlockGenerator& w, uint64_t n) {
  if (n <= (uint64_t(1) << 32)) {
    const uint64_t r = n % (uint64_t(1) << 32);
    if (r == 0) return kr::draw_u32(w);
    const uint64_t t = ((uint64_t(1) << 32) - r) % r;
    for (;;) {
      const uint64_t m = uint64_t(kr::draw_u32(w)) * r;
      if ((m & 0xFFFFFFFFull) >= t) return m >> 32;
    }
  }
  const uint64_t t = (0 - n) % n;
  for (;;) {
    const unsigned __int128 m = (unsigned __int128)kr::draw_u64(w) * n;
    if (uint64_t(m) >= t) return uint64_t(m >> 64);
  }
}

}  // namespace

TEST(UniformBelow, BothBranchesFollowTheRule) {
  // 3 * 2^30 and 3 * 2^62 reject a quarter of their draws.
  const uint64_t ns[] = {1,         5,         (uint64_t(1) << 32) - 1, uint64_t(1) << 32, (uint64_t(1) << 32) + 1,
                         3ull << 30, 3ull << 62, ~uint64_t(0)};
  for (uint64_t n : ns) {
    kr::BlockGenerator g = kr::generator_from_seed(n), w = kr::generator_from_seed(n);
    for (int i = 0; i < 3000; ++i) {
      const uint64_t v = kr::uniform_below(g, n);
      ASSERT_EQ(v, index_by_rule(w, n)) << n;
      ASSERT_LT(v, n);
    }
    EXPECT_EQ(g.index, w.index) << n;
    EXPECT_EQ(g.counter, w.counter) << n;
  }
}

TEST(UniformBelow, WordWidthAndRejection) {
  auto words_used = [](uint64_t n, int draws) {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    for (int i = 0; i < draws; ++i) kr::uniform_below(g, n);
    return (g.counter - 4) * 16 + g.index;  // 32-bit words taken
  };
  EXPECT_EQ(words_used(uint64_t(1) << 32, 1000), 1000u);        // one plain draw_u32
  EXPECT_EQ(words_used(7, 1000), 1000u);                        // no rejection at t = 4 here
  EXPECT_GT(words_used(3ull << 30, 1000), 1150u);               // 32-bit words, a quarter rejected
  EXPECT_LT(words_used(3ull << 30, 1000), 1500u);
  EXPECT_EQ(words_used((uint64_t(1) << 32) + 1, 1000), 2000u);  // 64-bit draws beyond 2^32
}

TEST(FisherYates, WalksFromTheTopAndDrawsNothingForShortSequences) {
  for (uint64_t n : {0u, 1u}) {
    kr::BlockGenerator g = kr::generator_from_seed(3);
    kr::fisher_yates(g, n, [](uint64_t, uint64_t) { FAIL(); });
    EXPECT_EQ(g.index, 64u);
  }
  kr::BlockGenerator g = kr::generator_from_seed(3), w = kr::generator_from_seed(3);
  std::vector<uint64_t> seen;
  kr::fisher_yates(g, 5, [&](uint64_t i, uint64_t j) {
    seen.push_back(i);
    EXPECT_EQ(j, index_by_rule(w, i + 1));
  });
  EXPECT_EQ(seen, (std::vector<uint64_t>{4, 3, 2, 1}));
}

TEST(Binomial, CertainOutcomesTakeNoDraws) {
  for (double p : {0.0, 1.0}) {
    for (uint64_t n : {uint64_t(0), uint64_t(10), ~uint64_t(0)}) {
      kr::BlockGenerator g = kr::generator_from_seed(9);
      const kr::BinomialParams b = kr::prepare_binomial(n, p);
      EXPECT_EQ(kr::sample_binomial(g, b), p == 0.0 ? 0 : n);
      EXPECT_EQ(g.index, 64u);
      EXPECT_EQ(g.counter, 0u);
    }
  }
}

TEST(Binomial, MethodByMean) {
  EXPECT_EQ(kr::prepare_binomial(99, 0.1).mode, kr::BinomialParams::Inversion);  // np 9.9
  EXPECT_EQ(kr::prepare_binomial(100, 0.1).mode, kr::BinomialParams::Btpe);      // np 10
  // 1 - 0.9 is 0.09999999999999998 in doubles, so np stays below 10.
  EXPECT_EQ(kr::prepare_binomial(100, 0.9).mode, kr::BinomialParams::Inversion);
  EXPECT_EQ(kr::prepare_binomial(200, 0.9).mode, kr::BinomialParams::Btpe);
  EXPECT_TRUE(kr::prepare_binomial(200, 0.9).flip);
  EXPECT_EQ(kr::prepare_binomial(uint64_t(1) << 60, 1e-18).mode, kr::BinomialParams::Poisson);
}

TEST(Binomial, CountsStayWithinNNearTwoToTheSixtyFour) {
  const uint64_t n = ~uint64_t(0);
  for (double p : {0.5, 1e-12, 1 - 1e-12, 0x1p-60}) {
    kr::BlockGenerator g = kr::generator_from_seed(4);
    const kr::BinomialParams b = kr::prepare_binomial(n, p);
    for (int i = 0; i < 2000; ++i) ASSERT_LE(kr::sample_binomial(g, b), n);
  }
}

TEST(Poisson, MethodSwitchesAtTwelve) {
  EXPECT_FALSE(kr::prepare_poisson(11.9).pd);
  EXPECT_TRUE(kr::prepare_poisson(12.0).pd);
  // Knuth: the product of unit53 uniforms, counted until it is at most e^-lam.
  kr::BlockGenerator g = kr::generator_from_seed(6), w = kr::generator_from_seed(6);
  const kr::PoissonParams p = kr::prepare_poisson(4.5);
  for (int i = 0; i < 500; ++i) {
    double u = kr::unit53(kr::draw_u64(w)), k = 0;
    while (u > std::exp(-4.5)) u *= kr::unit53(kr::draw_u64(w)), k += 1;
    ASSERT_EQ(kr::sample_poisson(g, p), k);
  }
}

// The bulk bounded draws against the rule one value at a time, on twin generators: from even
// and odd buffer positions, with words of zero placed in the buffer (rejected in both ranges
// below) and across refills. The twins end in the same state.
TEST(BulkDraws, IntsAndPicksFollowTheRuleAndLeaveTheSameState) {
  const uint64_t range = 1000, pop_size = 7;
  const uint64_t t64 = (0 - range) % range;
  std::vector<double> pop(pop_size);
  for (size_t i = 0; i < pop_size; ++i) pop[i] = 0.5 * double(i);
  for (int skip : {0, 1, 62, 63}) {
    for (size_t n : {size_t(0), size_t(1), size_t(31), size_t(33), size_t(100), size_t(1000)}) {
      for (int kind = 0; kind < 2; ++kind) {
        kr::BlockGenerator g = kr::generator_from_seed(uint64_t(skip) * 7 + n);
        for (int i = 0; i < skip; ++i) (void)kr::draw_u32(g);
        if (skip < 60) g.buf[skip + 2] = g.buf[skip + 3] = g.buf[skip + 6] = 0;
        kr::BlockGenerator w = g;
        std::vector<double> got(n), want(n);
        if (kind == 0) {
          kr::fill_ints(g, kr::IntRange::of(-3, int64_t(range) - 3), got.data(), n);
          for (size_t i = 0; i < n; ++i) {
            unsigned __int128 m;
            do m = (unsigned __int128)kr::draw_u64(w) * range;
            while (uint64_t(m) < t64);
            want[i] = double(int64_t(m >> 64) - 3);
          }
        } else {
          kr::fill_picks(g, pop.data(), pop_size, got.data(), n);
          for (size_t i = 0; i < n; ++i) want[i] = pop[index_by_rule(w, pop_size)];
        }
        ASSERT_EQ(got, want) << kind << " skip " << skip << " n " << n;
        EXPECT_EQ(g.index, w.index);
        EXPECT_EQ(g.counter, w.counter);
        EXPECT_EQ(std::vector<uint32_t>(g.buf, g.buf + 64), std::vector<uint32_t>(w.buf, w.buf + 64));
      }
    }
  }
}

// The run of bounded draws at every level against its scalar loop: ranges inside and past 32
// bits, lows at and past the edges of the exactly converted values, and a draw that may be
// rejected (the zero draw: its product's low word is 0) at each position of a group of four.
TEST(BulkDraws, IntsRunEveryLevelAsScalar) {
  constexpr int64_t e = int64_t(1) << 51;
  const uint64_t ranges[] = {1, 1000, (uint64_t(1) << 32) - 1, uint64_t(1) << 32, 3ull << 40};
  kr::BlockGenerator g = kr::generator_from_seed(11);
  std::vector<uint32_t> words(64);
  for (auto& v : words) v = kr::draw_u32(g);
  for (uint64_t range : ranges)
    for (int64_t low : {int64_t(0), int64_t(-3), -e, -e - 1, e - int64_t(range), e - int64_t(range) + 1, INT64_MIN})
      for (int zero_at : {-1, 0, 1, 2, 3, 6, 29}) {
        std::vector<uint32_t> w = words;
        if (zero_at >= 0) w[2 * zero_at] = w[2 * zero_at + 1] = 0;
        for (size_t k : {size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(8), size_t(31), size_t(32)}) {
          std::vector<double> want(k + 1, -1.5);
          const size_t want_count = kr::detail::kIntsRun.by_level[0](w.data(), k, low, range, want.data());
          ASSERT_EQ(want_count, zero_at >= 0 && size_t(zero_at) < k ? size_t(zero_at) : k);
          for_each_level([&](int) {
            std::vector<double> got(k + 1, -1.5);
            EXPECT_EQ(kr::detail::kIntsRun()(w.data(), k, low, range, got.data()), want_count);
            EXPECT_EQ(bits_of(got.data(), got.size()), bits_of(want.data(), want.size()))
                << range << " " << low << " " << zero_at << " " << k;
          });
        }
      }
}

// The binomial fill against one sample at a time on twin generators, for each sampler (the
// inversion's lanes among them, from odd and even positions), ending in the same state.
TEST(BulkDraws, BinomialFillFollowsTheSampler) {
  const std::pair<uint64_t, double> params[] = {{20, 0.3}, {7, 0.9}, {43, 0.2}, {1000, 0.3}, {1000000000000, 1e-12}, {5, 0.0}};
  for (auto [n, p] : params) {
    const kr::BinomialParams b = kr::prepare_binomial(n, p);
    for (int skip : {0, 1, 57}) {
      kr::BlockGenerator g = kr::generator_from_seed(n + uint64_t(skip));
      for (int i = 0; i < skip; ++i) (void)kr::draw_u32(g);
      kr::BlockGenerator w = g;
      std::vector<double> got(777), want(777);
      kr::fill_binomial(g, b, got.data(), got.size());
      for (double& v : want) v = double(kr::sample_binomial(w, b));
      ASSERT_EQ(got, want) << n << " " << p << " skip " << skip;
      EXPECT_EQ(g.index, w.index);
      EXPECT_EQ(g.counter, w.counter);
    }
  }
}

// The Poisson fill against one sample at a time on twin generators: Knuth's method, and PD
// with its values taken at once and those that go on to the later steps.
TEST(BulkDraws, PoissonFillFollowsTheSampler) {
  for (double lam : {3.0, 12.0, 30.0, 1e6}) {
    const kr::PoissonParams p = kr::prepare_poisson(lam);
    for (int skip : {0, 1, 63}) {
      kr::BlockGenerator g = kr::generator_from_seed(uint64_t(lam) + uint64_t(skip)), w = g;
      for (int i = 0; i < skip; ++i) (void)kr::draw_u32(g), (void)kr::draw_u32(w);
      std::vector<double> got(2000), want(2000);
      kr::fill_poisson(g, p, got.data(), got.size());
      for (double& v : want) v = kr::sample_poisson(w, p);
      ASSERT_EQ(got, want) << lam << " skip " << skip;
      EXPECT_EQ(g.index, w.index);
      EXPECT_EQ(g.counter, w.counter);
    }
  }
}
