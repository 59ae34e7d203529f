// Per-instruction-set loops of the one-operand bitwise rules: one source (vector_kernels.inc)
// compiled for each instruction level and chosen at run time. Only the AVX-512 level has a
// vector conversion between floats and 64-bit integers; the others run the rule itself. Every
// table gives the rule's bits.
#pragma once
#include <cstddef>

namespace kel::bitwise::vec {

// r[i] = rule(x[i]) for i < n, all contiguous.
using MapFn = void (*)(const double* x, double* r, size_t n);

struct Kernels {
  const char* name;
  int level;  // 0 baseline, 1 avx2, 2 avx512
  MapFn bitwise_not;
  MapFn bitwise_count;
};

// The table of targets::level(), and the one of a level (0 baseline, 1 avx2, 2 avx512).
const Kernels& active();
const Kernels& at(int level);

}  // namespace kel::bitwise::vec
