// The ChaCha kernels for the avx512 instruction set.
#include <cstring>
#include <utility>

#include "random/random.hpp"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl")
#define KEL_CHACHA_NS k_avx512
#define KEL_CHACHA_TABLE chacha_avx512
#define KEL_CHACHA_NAME "avx512"
#define KEL_CHACHA_LEVEL 2
#define KEL_CHACHA_LANES 4
#define KEL_CHACHA_BATCH 16
#include "random/chacha_kernel.inc"
#pragma GCC pop_options
