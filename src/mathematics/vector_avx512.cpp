// The mathematics loops for the avx512 instruction set (8 doubles per vector).
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "mathematics/vector.hpp"

#pragma GCC push_options
#pragma GCC target("avx512f")
#define KEL_VEC_NS k_avx512
#define KEL_VEC_W 8
#include "mathematics/vector_kernels.inc"
#pragma GCC pop_options

namespace kel::math::vec {
const Kernels& kernels_avx512() {
  static constexpr Kernels k = k_avx512::make_table("avx512", 2);
  return k;
}
}  // namespace kel::math::vec
