// The level rule, the target strings it rests on, and the one override every family reads.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "../support.hpp"
#include "fft/fft_internal.hpp"
#include "lib/core/simd.hpp"
#include "lib/core/targets.hpp"
#include "mathematics/vector.hpp"
#include "random/random.hpp"
#include "sorting/vsort.hpp"
#include "statistics/gram.hpp"

namespace kt = kel::targets;

namespace {

constexpr uint32_t kGroup = kt::kAvx512f | kt::kAvx512vl | kt::kAvx512dq | kt::kAvx512bw | kt::kAvx512cd | kt::kBmi |
                            kt::kBmi2 | kt::kPopcnt;

// The levels of every family, in one string.
std::string family_levels() {
  return std::to_string(kel::simd::active().level) + std::to_string(kel::math::vec::active().level) +
         std::to_string(kel::stats::gram::active().level) + std::to_string(kel::fft::detail::active().level) +
         std::to_string(kel::random::chacha::active().level) + std::to_string(kel::simd::level());
}

}  // namespace

TEST(Targets, LevelForFeatures) {
  struct Case {
    const char* what;
    uint32_t features;
    int level;
  };
  const uint32_t l1 = kt::kAvx2 | kt::kFma;
  const Case cases[] = {
      {"none", 0, 0},
      {"avx2 without fma", kt::kAvx2, 0},
      {"fma alone", kt::kFma, 0},
      {"avx2 fma", l1, 1},
      {"avx2 fma avx512f", l1 | kt::kAvx512f, 1},
      {"avx2 fma and the AVX-512 parts of the chacha and select code", l1 | kt::kAvx512f | kt::kAvx512vl | kt::kAvx512dq, 1},
      {"the whole group", l1 | kGroup, 2},
      {"the whole group and avx2 without fma", kt::kAvx2 | kGroup, 0},
      {"the whole group and fma without avx2", kt::kFma | kGroup, 0},
      {"the AVX-512 group without avx2", kGroup, 0},
      {"avx512f alone", kt::kAvx512f, 0},
      {"bmi, bmi2, popcnt alone", kt::kBmi | kt::kBmi2 | kt::kPopcnt, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(kt::level_for(c.features), c.level) << c.what;
  // Any one member of the group missing keeps level 1.
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if (kGroup & bit) {
      EXPECT_EQ(kt::level_for((l1 | kGroup) & ~bit), 1) << "without bit " << std::countr_zero(bit);
    }
  }
}

TEST(Targets, RequirementsAreTheTargetStrings) {
  EXPECT_EQ(kt::features_of(KEL_TARGET_AVX2), uint32_t{kt::kAvx2});
  EXPECT_EQ(kt::features_of(KEL_TARGET_AVX2_FMA), uint32_t{kt::kAvx2 | kt::kFma});
  EXPECT_EQ(kt::features_of(KEL_TARGET_AVX512), kGroup);
  EXPECT_EQ(kt::kRequired[1], uint32_t{kt::kAvx2 | kt::kFma});
  EXPECT_EQ(kt::kRequired[2], kGroup | kt::kAvx2 | kt::kFma);
  EXPECT_EQ(kt::features_of("avx512f,xop"), ~0u);  // a name outside the table never passes
  for (const char* part : {KEL_TARGET_AVX512F, KEL_TARGET_AVX512F_VL, KEL_TARGET_AVX512F_DQ})
    EXPECT_EQ(kt::features_of(part) & ~kGroup, 0u) << part;
  EXPECT_EQ(kt::best_level(), kt::level_for(kt::cpu_features()));
}

namespace {

// A product and a sum written apart, in code compiled with FMA at hand.
[[gnu::noinline]] __attribute__((target(KEL_TARGET_AVX2_FMA))) double product_then_sum(double a, double b, double c) {
  return a * b + c;
}

}  // namespace

// Contraction stays off where FMA is compiled in: (1 + 2^-27)(1 - 2^-27) = 1 - 2^-54 rounds to 1,
// so the two roundings give 0 where one fused rounding would give -2^-54.
TEST(Targets, ProductsAndSumsStayUnfusedUnderFma) {
  if (kt::best_level() < 1) GTEST_SKIP() << "no FMA on this processor";
  volatile double a = 1.0 + 0x1p-27, b = 1.0 - 0x1p-27, c = -1.0;
  EXPECT_EQ(std::bit_cast<uint64_t>(product_then_sum(a, b, c)), 0u);
}

// One override moves every family, and with them the vector sort and the copy and select paths
// (which read targets::level()), and its release brings back the widest level.
TEST(Targets, OneOverrideForEveryFamily) {
  const int best = kt::best_level();
  const std::string widest(6, char('0' + best));
  ASSERT_EQ(family_levels(), widest);
  {
    const kel::test_support::ForcedLevel forced(0);
    ASSERT_TRUE(forced.ok);
    EXPECT_EQ(kt::level(), 0);
    EXPECT_EQ(family_levels(), "000000");
    EXPECT_FALSE(kel::vsort::available());
    EXPECT_FALSE(kt::testing::force_level(best + 1));
    EXPECT_FALSE(kt::testing::force_level(-1));
    EXPECT_EQ(family_levels(), "000000");
  }
  EXPECT_EQ(kt::level(), best);
  EXPECT_EQ(family_levels(), widest);
  EXPECT_EQ(kel::vsort::available(), best >= 2);
}
