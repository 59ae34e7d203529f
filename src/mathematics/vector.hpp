// Per-instruction-set loops of mathematics: the complex modulus, the convolution blocks and
// round.
// One source (vector_kernels.inc) compiled for each instruction level and chosen at run time; every table gives the same bits.
#pragma once
#include <cstddef>

namespace kel::math::vec {

// out[i] = C hypot(re[i], im[i]) for i < n, all contiguous.
using HypotFn = void (*)(const double* re, const double* im, double* out, size_t n);

// Convolution blocks of `width` outputs: for b < blocks and l < width,
//   out[b width + l] = 0.0 + c[t0] p[b width + l + t0 step] + ... + c[t1-1] p[b width + l + (t1-1) step],
// each product rounded, then added in increasing t.
using ConvFn = void (*)(const double* p, ptrdiff_t step, const double* c, size_t t0, size_t t1, double* out,
                        size_t blocks);

// out[i] = C round(x[i]) (halves away from zero), and round(x[i] * p) / p, for i < n.
using RoundFn = void (*)(const double* x, double* out, size_t n);
using RoundScaledFn = void (*)(const double* x, double p, double* out, size_t n);

struct Kernels {
  const char* name;
  int level;  // 0 baseline, 1 avx2, 2 avx512
  HypotFn hypot;
  ConvFn conv;
  size_t conv_width;
  RoundFn round;
  RoundScaledFn round_scaled;
};

// The table of targets::level(), and the one of a level (0 baseline, 1 avx2, 2 avx512).
const Kernels& active();
const Kernels& at(int level);

}  // namespace kel::math::vec
