// Stockham passes for the baseline instruction set (2 doubles per vector).
#include "fft/fft_internal.hpp"

#define KEL_FFT_NS k_baseline
#define KEL_FFT_VW 2
#include "fft/kernels.inc"

namespace kel::fft::detail {
const Kernels& kernels_baseline() {
  static constexpr Kernels k = k_baseline::make_table("baseline", 0);
  return k;
}
}  // namespace kel::fft::detail
