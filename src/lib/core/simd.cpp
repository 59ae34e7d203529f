#include "lib/core/simd.hpp"

namespace kel::simd {

KEL_LEVEL_CHOICE(Kernels)

int best_level() {
  static const int best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 2;
    if (__builtin_cpu_supports("avx2")) return 1;
    return 0;
  }();
  return best;
}

const Kernels& active() { return choice().active(); }

int level() { return active().level; }

bool set_level(int level) { return choice().set(level); }

}  // namespace kel::simd
