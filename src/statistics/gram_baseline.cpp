// The covariance product loops for the baseline instruction set (2 doubles per vector).
#include <cstddef>

#include "statistics/gram.hpp"

#define KEL_GRAM_NS k_baseline
#define KEL_GRAM_W 2
#define KEL_GRAM_ROWS 4
#define KEL_GRAM_VECS 2
#include "statistics/gram_kernels.inc"

namespace kel::stats::gram {
const Kernels& kernels_baseline() {
  static constexpr Kernels k = k_baseline::make_table("baseline", 0);
  return k;
}
}  // namespace kel::stats::gram
