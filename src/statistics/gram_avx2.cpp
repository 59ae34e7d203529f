// The covariance product loops for the avx2 instruction set (4 doubles per vector).
#include <cstddef>

#include "statistics/gram.hpp"

#pragma GCC push_options
#pragma GCC target("avx2")
#define KEL_GRAM_NS k_avx2
#define KEL_GRAM_W 4
#define KEL_GRAM_ROWS 4
#define KEL_GRAM_VECS 2
#include "statistics/gram_kernels.inc"
#pragma GCC pop_options

namespace kel::stats::gram {
const Kernels& kernels_avx2() {
  static constexpr Kernels k = k_avx2::make_table("avx2", 1);
  return k;
}
}  // namespace kel::stats::gram
