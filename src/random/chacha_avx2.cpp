// The ChaCha kernels for the avx2 instruction set.
#include <cstring>
#include <utility>

#include "random/random.hpp"

#pragma GCC push_options
#pragma GCC target("avx2")
#define KEL_CHACHA_NS k_avx2
#define KEL_CHACHA_TABLE chacha_avx2
#define KEL_CHACHA_NAME "avx2"
#define KEL_CHACHA_LEVEL 1
#define KEL_CHACHA_LANES 2
#define KEL_CHACHA_BATCH 8
#include "random/chacha_kernel.inc"
#pragma GCC pop_options
