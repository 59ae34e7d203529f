#include "lib/core/simd.hpp"

#include <atomic>

namespace kel::simd {

namespace {

const Kernels* kernels_at(int level) {
  switch (level) {
    case 2: return &kernels_avx512();
    case 1: return &kernels_avx2();
    default: return &kernels_baseline();
  }
}

std::atomic<const Kernels*>& active_slot() {
  static std::atomic<const Kernels*> k{kernels_at(best_level())};
  return k;
}

}  // namespace

int best_level() {
  static const int best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 2;
    if (__builtin_cpu_supports("avx2")) return 1;
    return 0;
  }();
  return best;
}

const Kernels& active() { return *active_slot().load(std::memory_order_relaxed); }

int level() { return active().level; }

bool set_level(int level) {
  if (level < 0) level = best_level();
  if (level > best_level()) return false;
  active_slot().store(kernels_at(level), std::memory_order_relaxed);
  return true;
}

}  // namespace kel::simd
