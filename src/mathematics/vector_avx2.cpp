// The mathematics loops for the avx2 instruction set (4 doubles per vector).
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "mathematics/vector.hpp"

#pragma GCC push_options
#pragma GCC target("avx2")
#define KEL_VEC_NS k_avx2
#define KEL_VEC_W 4
#include "mathematics/vector_kernels.inc"
#pragma GCC pop_options

namespace kel::math::vec {
const Kernels& kernels_avx2() {
  static constexpr Kernels k = k_avx2::make_table("avx2", 1);
  return k;
}
}  // namespace kel::math::vec
