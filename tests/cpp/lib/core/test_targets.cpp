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
         std::to_string(kel::stats::gram::active().level) + std::to_string(kel::fft::detail::active_kernels().level) +
         std::to_string(kel::random::chacha_kernels().level) + std::to_string(kel::simd::level());
}

}  // namespace

TEST(Targets, LevelForFeatures) {
  struct Case {
    const char* what;
    uint32_t features;
    int level;
  };
  const Case cases[] = {
      {"none", 0, 0},
      {"avx2", kt::kAvx2, 1},
      {"avx2 avx512f", kt::kAvx2 | kt::kAvx512f, 1},
      {"avx2 and the AVX-512 parts of the chacha and select code", kt::kAvx2 | kt::kAvx512f | kt::kAvx512vl | kt::kAvx512dq, 1},
      {"the whole group", kt::kAvx2 | kGroup, 2},
      {"the AVX-512 group without avx2", kGroup, 0},
      {"avx512f alone", kt::kAvx512f, 0},
      {"bmi, bmi2, popcnt alone", kt::kBmi | kt::kBmi2 | kt::kPopcnt, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(kt::level_for(c.features), c.level) << c.what;
  // Any one member of the group missing keeps level 1.
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if (kGroup & bit) {
      EXPECT_EQ(kt::level_for((kt::kAvx2 | kGroup) & ~bit), 1) << "without bit " << std::countr_zero(bit);
    }
  }
}

TEST(Targets, RequirementsAreTheTargetStrings) {
  EXPECT_EQ(kt::features_of(KEL_TARGET_AVX2), uint32_t{kt::kAvx2});
  EXPECT_EQ(kt::features_of(KEL_TARGET_AVX512), kGroup);
  EXPECT_EQ(kt::kRequired[2], kGroup | kt::kAvx2);
  EXPECT_EQ(kt::features_of("avx512f,fma"), ~0u);  // a name outside the table never passes
  for (const char* part : {KEL_TARGET_AVX512F, KEL_TARGET_AVX512F_VL, KEL_TARGET_AVX512F_DQ})
    EXPECT_EQ(kt::features_of(part) & ~kGroup, 0u) << part;
  EXPECT_EQ(kt::best_level(), kt::level_for(kt::cpu_features()));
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
