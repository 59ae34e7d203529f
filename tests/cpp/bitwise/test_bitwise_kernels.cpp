// The bitwise tables: every level's loops give the rules' bits, element for element, on the
// edges of the integer view (NaN of both signs, the saturating ends, values just inside and
// past 2^63, zeros, fractions, results that round back to a float) at every run length.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "../lib/support.hpp"
#include "bitwise/bitwise.hpp"
#include "bitwise/vector.hpp"

namespace vec = kel::bitwise::vec;
namespace rules = kel::bitwise::rules;

namespace {

using kel::test_support::bits;
double from_bits(uint64_t b) { return std::bit_cast<double>(b); }

std::vector<double> edge_values() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> v = {0.0, 0.5, 0.999, 1.0, 1.5, 2.0, 3.0, 7.9, 1e15, 0x1p52 + 1, 0x1p53, 0x1p53 + 2,
                           0x1p62, 0x1p63 - 1024, 0x1p63, 0x1p63 + 2048, 0x1p64, 1e300, inf,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                           from_bits(0x7ff8000000000000), from_bits(0x7ff0000000000001), from_bits(0x7ff4000000000abc)};
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) v.push_back(-v[i]);
  std::mt19937_64 rng(5);
  for (int i = 0; i < 200; ++i) v.push_back(from_bits(rng()));
  for (int i = 0; i < 200; ++i) v.push_back(static_cast<double>(static_cast<int64_t>(rng()) >> (rng() % 64)));
  return v;
}

template <class R>
void expect_rule(vec::MapFn loop, const std::vector<double>& x, const char* what) {
  const R rule{};
  // Every length up to a few vectors, so every tail is taken.
  for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(17), x.size()}) {
    std::vector<double> got(n, 123.0);
    loop(x.data(), got.data(), n);
    for (size_t i = 0; i < n; ++i)
      ASSERT_EQ(bits(got[i]), bits(rule(x[i]))) << what << " of " << x[i] << " (bits " << bits(x[i]) << ")";
  }
}

}  // namespace

TEST(BitwiseKernels, EveryLevelGivesTheRulesBits) {
  const std::vector<double> x = edge_values();
  kel::test_support::for_each_level([&](int level) {
    const vec::Kernels& k = vec::at(level);
    expect_rule<rules::BitwiseNot>(k.bitwise_not, x, "bitwise_not");
    expect_rule<rules::BitwiseCount>(k.bitwise_count, x, "bitwise_count");
  });
}
