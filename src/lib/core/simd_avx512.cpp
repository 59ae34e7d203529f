// The element loops for the avx512 instruction set.
#include <immintrin.h>

#include "lib/core/rules.hpp"
#include "lib/core/simd.hpp"

#pragma GCC push_options
#pragma GCC target("avx512f")
#define KEL_SIMD_NS k_avx512
#include "lib/core/simd_kernels.inc"
#pragma GCC pop_options

namespace kel::simd {
const Kernels& kernels_avx512() {
  static constexpr Kernels k = k_avx512::make_table("avx512", 2);
  return k;
}
}  // namespace kel::simd
