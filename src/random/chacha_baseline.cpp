// The ChaCha kernels for the baseline instruction set.
#include <cstring>
#include <utility>

#include "random/random.hpp"

#define KEL_CHACHA_NS k_baseline
#define KEL_CHACHA_TABLE chacha_baseline
#define KEL_CHACHA_NAME "baseline"
#define KEL_CHACHA_LEVEL 0
#define KEL_CHACHA_LANES 1
#define KEL_CHACHA_BATCH 8
#include "random/chacha_kernel.inc"
