// Flat loops of complex arithmetic over contiguous parts of one length, compiled once per
// instruction level from complex_kernels.inc and chosen at run time; every table gives the
// same bits (each element is the scalar rule, one IEEE operation at a time, no fused steps).
#pragma once
#include <cstddef>

namespace kel::cplx {

// re[i], im[i] = (a[i] + b[i] i) op (c[i] + d[i] i) for i < n. In the forms for a real
// operand, b (left real) or d (right real) is not read and stands for +0.0 everywhere.
using FlatFn = void (*)(const double* a, const double* b, const double* c, const double* d, double* re, double* im,
                        size_t n);

// The parts that are present: both, or one operand without an imaginary part.
enum Parts : int { kBoth = 0, kLeftReal = 1, kRightReal = 2 };

struct Kernels {
  const char* name;
  int level;
  FlatFn flat[4][3];  // [ArithOp][Parts]
};

const Kernels& active();
const Kernels& at(int level);

}  // namespace kel::cplx
