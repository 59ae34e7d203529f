// The element loops for the avx2 instruction set.
#include <immintrin.h>

#include "lib/core/rules.hpp"
#include "lib/core/simd.hpp"

#pragma GCC push_options
#pragma GCC target("avx2")
#define KEL_SIMD_NS k_avx2
#include "lib/core/simd_kernels.inc"
#pragma GCC pop_options

namespace kel::simd {
const Kernels& kernels_avx2() {
  static constexpr Kernels k = k_avx2::make_table("avx2", 1);
  return k;
}
}  // namespace kel::simd
