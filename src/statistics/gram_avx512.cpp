// The covariance product loops for the avx512 instruction set (8 doubles per vector).
#include <immintrin.h>

#include <cstddef>

#include "statistics/gram.hpp"

#pragma GCC push_options
#pragma GCC target("avx512f")
#define KEL_GRAM_NS k_avx512
#define KEL_GRAM_W 8
#define KEL_GRAM_ROWS 8
#define KEL_GRAM_VECS 2
#include "statistics/gram_kernels.inc"
#pragma GCC pop_options

namespace kel::stats::gram {
const Kernels& kernels_avx512() {
  static constexpr Kernels k = k_avx512::make_table("avx512", 2);
  return k;
}
}  // namespace kel::stats::gram
