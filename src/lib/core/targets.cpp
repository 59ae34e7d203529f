/*
 * Turns the processor's features into the widest level it can run, works that out once, and keeps
 * the level in force in one atomic, g_level. The inline level() reads that atomic and comes here
 * only while it is still -1; force_level and release overwrite it.
 */
#include "lib/core/targets.hpp"

namespace kel::targets {

uint32_t cpu_features() {
  __builtin_cpu_init();
  uint32_t f = 0;
  if (__builtin_cpu_supports("avx2")) f |= kAvx2;
  if (__builtin_cpu_supports("avx512f")) f |= kAvx512f;
  if (__builtin_cpu_supports("avx512vl")) f |= kAvx512vl;
  if (__builtin_cpu_supports("avx512dq")) f |= kAvx512dq;
  if (__builtin_cpu_supports("avx512bw")) f |= kAvx512bw;
  if (__builtin_cpu_supports("avx512cd")) f |= kAvx512cd;
  if (__builtin_cpu_supports("bmi")) f |= kBmi;
  if (__builtin_cpu_supports("bmi2")) f |= kBmi2;
  if (__builtin_cpu_supports("popcnt")) f |= kPopcnt;
  if (__builtin_cpu_supports("fma")) f |= kFma;
  return f;
}

int best_level() {
  static const int best = level_for(cpu_features());
  return best;
}

namespace detail {
constinit std::atomic<int> g_level{-1};

// A failed exchange puts the stored value into expected, so a level forced between the caller's
// load and this exchange is returned and not overwritten.
int first_level() {
  int expected = -1;
  const int best = best_level();
  g_level.compare_exchange_strong(expected, best, std::memory_order_relaxed);
  return expected < 0 ? best : expected;
}
}  // namespace detail

namespace testing {
bool force_level(int level) {
  if (level < 0 || level > best_level()) return false;
  detail::g_level.store(level, std::memory_order_relaxed);
  return true;
}

void release() { detail::g_level.store(best_level(), std::memory_order_relaxed); }
}  // namespace testing

}  // namespace kel::targets
