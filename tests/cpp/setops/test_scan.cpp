// The presence map's test at every level: the same verdict, bounds and zeros as a plain model,
// for every run length around the vector widths and one odd value at every place of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../lib/support.hpp"
#include "setops/scan.hpp"

namespace scan = kel::setops::scan;

namespace {

scan::Seen model(const std::vector<double>& v, bool& ok) {
  scan::Seen s{v[0], v[0]};
  ok = true;
  for (double x : v) {
    ok &= std::fabs(x) < 0x1p52 && x == std::trunc(x);
    if (!std::isnan(x)) s.lo = std::min(s.lo, x), s.hi = std::max(s.hi, x);
    s.zero |= std::bit_cast<uint64_t>(x) == 0;
    s.neg_zero |= std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(-0.0);
  }
  return s;
}

TEST(PresenceScan, EveryLevelGivesTheModelsVerdictBoundsAndZeros) {
  const double odd[] = {0.5, -0.25, 0x1p52, -0x1p52, 0x1p52 - 0.5, 1e300, std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                        -std::numeric_limits<double>::quiet_NaN(), 5e-324, 0.0, -0.0, 0x1p52 - 1, -(0x1p52 - 1)};
  kel::test_support::for_each_level([&](int level) {
    const scan::Kernels& k = scan::active();
    ASSERT_EQ(k.level, level);
    for (size_t n = 1; n <= 19; ++n)
      for (double x : odd)
        for (size_t at = 0; at < n; ++at) {
          std::vector<double> v(n);
          for (size_t i = 0; i < n; ++i) v[i] = static_cast<double>(static_cast<int64_t>(i * 37 % 11) - 5) + 1.0;
          v[at] = x;
          bool ok = true;
          const scan::Seen want = model(v, ok);
          scan::Seen got{v[0], v[0]};
          const std::string where = "n " + std::to_string(n) + " at " + std::to_string(at) + " x " + std::to_string(x);
          ASSERT_EQ(k.integral(v.data(), n, got), ok) << where;
          if (!ok) continue;
          // Which zero stands for a bound of 0 is left open: the map reads either as 0.
          EXPECT_EQ(got.lo, want.lo) << where;
          EXPECT_EQ(got.hi, want.hi) << where;
          EXPECT_EQ(got.zero, want.zero) << where;
          EXPECT_EQ(got.neg_zero, want.neg_zero) << where;
        }
  });
}

}  // namespace
