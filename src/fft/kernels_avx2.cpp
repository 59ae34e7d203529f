// Stockham passes for the avx2 instruction set (4 doubles per vector).
#include "fft/fft_internal.hpp"

#pragma GCC push_options
#pragma GCC target("avx2")
#define KEL_FFT_NS k_avx2
#define KEL_FFT_VW 4
#include "fft/kernels.inc"
#pragma GCC pop_options

namespace kel::fft::detail {
const Kernels& kernels_avx2() {
  static constexpr Kernels k = k_avx2::make_table("avx2", 1);
  return k;
}
}  // namespace kel::fft::detail
