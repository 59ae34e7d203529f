// The mathematics loops for the baseline instruction set (2 doubles per vector).
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "mathematics/vector.hpp"

#define KEL_VEC_NS k_baseline
#define KEL_VEC_W 2
#include "mathematics/vector_kernels.inc"

namespace kel::math::vec {
const Kernels& kernels_baseline() {
  static constexpr Kernels k = k_baseline::make_table("baseline", 0);
  return k;
}
}  // namespace kel::math::vec
