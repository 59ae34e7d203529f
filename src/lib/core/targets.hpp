// The instruction levels of the per-target kernel families, the rule that picks one and the
// target strings their code is compiled with.
//
// Level 0 is baseline x86-64 (SSE2), level 1 AVX2 with FMA, level 2 AVX-512. A level is chosen
// only when the processor has every feature the code of that level and of the levels below it is
// compiled for: level 1 code is built with KEL_TARGET_AVX2 and, for its fused lanes,
// KEL_TARGET_AVX2_FMA, so AVX2 alone does not select it; level 2 code is built with the whole
// group of KEL_TARGET_AVX512 (the vector sort needs all of it), so AVX-512F alone does not. Every family reads the one level() below, and a
// C++ test may force a lower one for all of them at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>

// The target strings of every pragma and attribute. Each level-2 string names a part of
// KEL_TARGET_AVX512, and each family keeps the one its code has always been compiled with.
// Only lanes that fuse on purpose are compiled with FMA: the build turns contraction off
// (-ffp-contract=off), so a product and a sum written apart stay two roundings there too.
#define KEL_TARGET_AVX2 "avx2"
#define KEL_TARGET_AVX2_FMA "avx2,fma"
#define KEL_TARGET_AVX512F "avx512f"
#define KEL_TARGET_AVX512F_VL "avx512f,avx512vl"
#define KEL_TARGET_AVX512F_DQ "avx512f,avx512dq"
#define KEL_TARGET_AVX512 "avx512f,avx512vl,avx512dq,avx512bw,avx512cd,popcnt,bmi,bmi2"

// A region of functions compiled for target string T (a macro above), closed by KEL_TARGET_END.
#define KEL_TARGET_PRAGMA_(x) _Pragma(#x)
#define KEL_TARGET_BEGIN(T) KEL_TARGET_PRAGMA_(GCC push_options) KEL_TARGET_PRAGMA_(GCC target(T))
#define KEL_TARGET_END KEL_TARGET_PRAGMA_(GCC pop_options)

namespace kel::targets {

inline constexpr int kLevels = 3;

// Processor features, one bit each, in the order of kFeatureNames.
enum Feature : uint32_t {
  kAvx2 = 1u << 0,
  kAvx512f = 1u << 1,
  kAvx512vl = 1u << 2,
  kAvx512dq = 1u << 3,
  kAvx512bw = 1u << 4,
  kAvx512cd = 1u << 5,
  kBmi = 1u << 6,
  kBmi2 = 1u << 7,
  kPopcnt = 1u << 8,
  kFma = 1u << 9,
};
inline constexpr std::string_view kFeatureNames[] = {"avx2",     "avx512f", "avx512vl", "avx512dq", "avx512bw",
                                                     "avx512cd", "bmi",     "bmi2",     "popcnt",   "fma"};

// The feature bits of a comma-separated target string; a name outside the table gives ~0u.
constexpr uint32_t features_of(std::string_view s) {
  uint32_t bits = 0;
  while (!s.empty()) {
    const size_t comma = s.find(',');
    const std::string_view name = s.substr(0, comma);
    uint32_t bit = ~0u;
    for (size_t i = 0; i < std::size(kFeatureNames); ++i)
      if (kFeatureNames[i] == name) bit = 1u << i;
    bits |= bit;
    s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
  }
  return bits;
}

// What each level requires: its own target strings and everything the levels below need.
inline constexpr uint32_t kRequired[kLevels] = {
    0, features_of(KEL_TARGET_AVX2) | features_of(KEL_TARGET_AVX2_FMA),
    features_of(KEL_TARGET_AVX2) | features_of(KEL_TARGET_AVX2_FMA) | features_of(KEL_TARGET_AVX512)};
static_assert(((features_of(KEL_TARGET_AVX512F) | features_of(KEL_TARGET_AVX512F_VL) |
                features_of(KEL_TARGET_AVX512F_DQ)) & ~kRequired[2]) == 0,
              "every level-2 target string is a part of the level-2 group");
static_assert(kRequired[1] != ~0u && kRequired[2] != ~0u, "every name of a target string is in kFeatureNames");

// The widest level whose requirement the features meet.
constexpr int level_for(uint32_t features) {
  int level = 0;
  while (level + 1 < kLevels && (features & kRequired[level + 1]) == kRequired[level + 1]) ++level;
  return level;
}

// Names of the levels, for tables and messages.
inline constexpr const char* kLevelNames[kLevels] = {"baseline", "avx2", "avx512"};

// The three tables of a family compiled through lib/core/for_each_target.hpp, in level order:
// each level namespace's F(name, level).
#define KEL_PER_LEVEL(F)                                                                  \
  {                                                                                       \
    k_baseline::F(::kel::targets::kLevelNames[0], 0), k_avx2::F(::kel::targets::kLevelNames[1], 1), \
        k_avx512::F(::kel::targets::kLevelNames[2], 2)                                    \
  }

// This processor's features and the widest level it runs.
uint32_t cpu_features();
int best_level();

namespace detail {
extern std::atomic<int> g_level;  // the level in force; -1 until first read
int first_level();
}  // namespace detail

// The level every family runs: best_level(), unless a test forced a lower one.
inline int level() {
  const int l = detail::g_level.load(std::memory_order_relaxed);
  return l >= 0 ? l : detail::first_level();
}

// A single loop: a function outside the families with a version of its own for AVX-512 (some
// also for AVX2), written beside its scalar loop with one signature. Its versions sit in one
// table by level, a level without one of its own repeating the one below, and the call site
// calls `table()`, the version of the level in force, so the one override moves it with the
// families. The C++ tests run every version against the scalar one (`expect_as_scalar` of
// tests/cpp/lib/support.hpp); docs/levels.md lists them all.
template <class Fn>
struct Single {
  const char* name;
  Fn* by_level[kLevels];
  Fn* operator()() const { return by_level[level()]; }
  // Whether the level in force has a version beyond the scalar loop.
  bool vector() const { return (*this)() != by_level[0]; }
};

template <class Fn>
constexpr Single<Fn> single(const char* name, Fn* scalar, Fn* avx512) {
  return {name, {scalar, scalar, avx512}};
}
template <class Fn>
constexpr Single<Fn> single(const char* name, Fn* scalar, Fn* avx2, Fn* avx512) {
  return {name, {scalar, avx2, avx512}};
}

// The hook of the C++ tests: every family runs `level` (false, nothing changed, when the
// processor lacks it); release() restores best_level().
namespace testing {
bool force_level(int level);
void release();
}  // namespace testing

}  // namespace kel::targets
