// The element loops for baseline x86-64 (SSE2).
#include <emmintrin.h>

#include "lib/core/rules.hpp"
#include "lib/core/simd.hpp"

#define KEL_SIMD_NS k_baseline
#include "lib/core/simd_kernels.inc"

namespace kel::simd {
const Kernels& kernels_baseline() {
  static constexpr Kernels k = k_baseline::make_table("baseline", 0);
  return k;
}
}  // namespace kel::simd
