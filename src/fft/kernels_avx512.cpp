// Stockham passes for the avx512 instruction set (8 doubles per vector).
#include "fft/fft_internal.hpp"

#pragma GCC push_options
#pragma GCC target("avx512f")
#define KEL_FFT_NS k_avx512
#define KEL_FFT_VW 8
#include "fft/kernels.inc"
#pragma GCC pop_options

namespace kel::fft::detail {
const Kernels& kernels_avx512() {
  static constexpr Kernels k = k_avx512::make_table("avx512", 2);
  return k;
}
}  // namespace kel::fft::detail
