// Per-instruction-set loops of the presence map's test (dense.hpp): one source
// (scan_kernels.inc) compiled for each instruction level and chosen at run time. Every table
// gives the same verdict, bounds and zeros.
#pragma once
#include <cstddef>

namespace kel::setops::scan {

// What a pass saw of its values besides the verdict.
struct Seen {
  double lo, hi;  // least and greatest, widened from their values on entry
  bool zero = false, neg_zero = false;  // a 0.0, a -0.0
};

// Whether every value of v[0..n) (n >= 1) is an integer of magnitude below 2^52; widens `seen`.
using IntegralFn = bool (*)(const double* v, size_t n, Seen& seen);

struct Kernels {
  const char* name;
  int level;  // 0 baseline, 1 avx2, 2 avx512
  IntegralFn integral;
};

// The table of targets::level(), and the one of a level (0 baseline, 1 avx2, 2 avx512).
const Kernels& active();
const Kernels& at(int level);

}  // namespace kel::setops::scan
