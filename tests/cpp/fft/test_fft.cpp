/*
 * Compares the FFT plans with references computed in this file. Signals are interleaved re, im
 * doubles, and a plan overwrites its buffer in place, so a test keeps or computes what it needs
 * before calling execute. Short lengths are held against a slow direct sum, long ones against a
 * round trip and a pure tone whose spectrum is known. Other tests ask for identical bits at each
 * level, for trivial lengths 0 and 1, and for plan reuse within one thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "../lib/support.hpp"
#include "fft/fft.hpp"
#include "fft/fft_internal.hpp"

namespace {

using kel::fft::Direction;
using kel::fft::Plan;

// Repeatable noise: the same n and seed give the same 2n doubles. The + 1 keeps seed 0 from giving
// a zero state, which the xorshift steps could never leave.
std::vector<double> signal(size_t n, uint64_t seed) {
  std::vector<double> v(2 * n);
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (double& x : v) {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    // The top 53 bits over 2^53 give an exact value in [0, 1), then shifted to [-0.5, 0.5).
    x = static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
  }
  return v;
}

// O(n^2) transform in extended precision with exactly reduced angles.
std::vector<long double> direct(const std::vector<double>& x, Direction d) {
  const size_t n = x.size() / 2;
  std::vector<long double> c(n), s(n);
  const long double pi = 3.141592653589793238462643383279502884L;
  for (size_t k = 0; k < n; ++k) {
    c[k] = cosl(2 * pi * static_cast<long double>(k) / static_cast<long double>(n));
    s[k] = sinl(2 * pi * static_cast<long double>(k) / static_cast<long double>(n));
  }
  const long double sg = d == Direction::Forward ? -1.0L : 1.0L;
  std::vector<long double> out(2 * n);
  for (size_t k = 0; k < n; ++k) {
    long double re = 0, im = 0;
    for (size_t j = 0; j < n; ++j) {
      // The 128-bit product cannot overflow before the reduction. For n = 8, j = 5, k = 7 the
      // product 35 becomes table entry 3.
      const size_t a = static_cast<size_t>((static_cast<unsigned __int128>(j) * k) % n);
      const long double wr = c[a], wi = sg * s[a];
      re += x[2 * j] * wr - x[2 * j + 1] * wi;
      im += x[2 * j] * wi + x[2 * j + 1] * wr;
    }
    out[2 * k] = re, out[2 * k + 1] = im;
  }
  return out;
}

// Ratio of Euclidean norms over the whole output, so a bin that is nearly zero does not blow up
// the result. An all-zero reference falls back to the absolute error.
double rel_error(const std::vector<double>& got, const std::vector<long double>& want) {
  long double num = 0, den = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const long double d = got[i] - want[i];
    num += d * d, den += want[i] * want[i];
  }
  return den == 0 ? static_cast<double>(std::sqrt(num)) : static_cast<double>(std::sqrt(num / den));
}

// Grows with the depth of the transform: 4e-15 at n = 1024. The max keeps the bound from reaching
// zero at n = 1.
double bound(size_t n) { return 4e-16 * std::max(1.0, std::log2(static_cast<double>(n))); }

using kel::test_support::for_each_level;

const size_t kDirectLengths[] = {2,   3,   4,   5,   6,   7,   8,   9,    10,   11,  12,  13,  15,  16,  17,  18,
                                 20,  24,  25,  27,  30,  31,  32,  36,   45,   49,  59,  60,  61,  64,  67,  81,
                                 97,  100, 120, 121, 125, 127, 128, 143,  210,  243, 256, 360, 512, 625, 720, 1000,
                                 1009, 1024, 1331, 2048, 2310, 3125, 4096, 4913};

TEST(Fft, MatchesDirectTransform) {
  for_each_level([](int) {
    for (size_t n : kDirectLengths) {
      for (Direction d : {Direction::Forward, Direction::Inverse}) {
        Plan p(n, d);
        auto x = signal(n, n);
        // Must run before execute, which replaces x with its spectrum.
        const auto want = direct(x, d);
        p.execute(x.data());
        EXPECT_LT(rel_error(x, want), bound(n)) << "n=" << n << " " << p.describe();
      }
    }
  });
}

TEST(Fft, LevelsAgreeBitForBit) {
  const size_t lengths[] = {7, 16, 27, 96, 125, 1000, 1009, 4096, 59049, 65536, 65537, 100000, 177147, 262144};
  for (size_t n : lengths) {
    std::vector<double> first;
    for_each_level([&](int) {
      Plan p(n, Direction::Forward);
      auto x = signal(n, 3);
      p.execute(x.data());
      // The first level's output becomes the reference. memcmp also tells -0.0 from 0.0, which ==
      // would not.
      if (first.empty()) first = x;
      else EXPECT_EQ(0, std::memcmp(first.data(), x.data(), x.size() * sizeof(double))) << "n=" << n;
    });
  }
}

// Round trip and the single-frequency check on lengths too long for the direct sum: the
// four-step and Bluestein paths at large sizes.
TEST(Fft, LargeLengthsRoundTripAndTone) {
  const size_t lengths[] = {65536, 65521, 98304, 100000, 131072, 1 << 20, 3 * 3 * 3 * 3 * 3 * 3 * 3 * 3 * 3 * 3 * 3,
                            999983, 1 << 21};
  for (size_t n : lengths) {
    Plan f(n, Direction::Forward), b(n, Direction::Inverse);
    auto x = signal(n, 11);
    auto y = x;
    f.execute(y.data());
    b.execute(y.data());
    long double num = 0, den = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      // Neither direction scales, so forward then inverse returns n times the input.
      const long double d = y[i] / static_cast<double>(n) - x[i];
      num += d * d, den += static_cast<long double>(x[i]) * x[i];
    }
    EXPECT_LT(static_cast<double>(std::sqrt(num / den)), 2 * bound(n)) << "n=" << n << " " << f.describe();

    // exp(2 pi i 5 j / n) transforms to n at bin 5 and zero elsewhere.
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<double> t(2 * n);
    for (size_t j = 0; j < n; ++j) {
      // Reducing 5 * j modulo n first keeps the angle below one turn, where cosl and sinl lose no
      // accuracy to a large argument.
      const long double a = 2 * pi * static_cast<long double>((5 * j) % n) / static_cast<long double>(n);
      t[2 * j] = static_cast<double>(cosl(a));
      t[2 * j + 1] = static_cast<double>(sinl(a));
    }
    f.execute(t.data());
    double worst = 0;
    for (size_t k = 0; k < n; ++k) {
      const double er = t[2 * k] - (k == 5 ? static_cast<double>(n) : 0.0), ei = t[2 * k + 1];
      worst = std::max(worst, std::hypot(er, ei));
    }
    EXPECT_LT(worst / static_cast<double>(n), 1e-14) << "n=" << n;
  }
}

TEST(Fft, ZeroAndOneAreIdentity) {
  Plan z(0, Direction::Forward);
  z.execute(nullptr);
  double one[2] = {1.5, -2.5};
  Plan o(1, Direction::Inverse);
  o.execute(one);
  EXPECT_EQ(one[0], 1.5);
  EXPECT_EQ(one[1], -2.5);
}

TEST(Fft, PlannerCachesPerThreadAndDirection) {
  auto a = kel::fft::plan(360, Direction::Forward);
  auto b = kel::fft::plan(360, Direction::Forward);
  auto c = kel::fft::plan(360, Direction::Inverse);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
  EXPECT_EQ(c->direction(), Direction::Inverse);
  const Plan* other = nullptr;
  // The plan held by a keeps its address taken, so a different pointer proves a separate plan. The
  // plan behind other may be gone after the join, hence it is compared and not dereferenced.
  std::thread([&] { other = kel::fft::plan(360, Direction::Forward).get(); }).join();
  EXPECT_NE(other, a.get());
}

}  // namespace
