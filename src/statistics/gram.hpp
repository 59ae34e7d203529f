// Per-instruction-set loops of the covariance products: the sums of products of centred
// variables, many entries side by side in vector lanes, each entry its own chain in order.
// One source (gram_kernels.inc) compiled for each instruction level and chosen at run time; every table gives the same bits.
#pragma once
#include <cstddef>

namespace kel::stats::gram {

// The centred values come a chunk of `len` observations at a time, in panels of 8 variables:
// value i of variable j at t[((j / 8) * len + i) * 8 + j % 8], for j < np (n rounded up to the
// table's `pad`; the columns from n on are never read into an entry).
inline constexpr size_t kPanel = 8;

// For every j <= k < n, the sum s = 0.0 + c_j[0] c_k[0] + ... + c_j[N-1] c_k[N-1], each product
// rounded, then added with the running sum as the first operand, in increasing i, over the
// chunks in order: the first starts from 0.0, the others go on from the sums `tiles` holds
// (tile_count(n) * rows * cols doubles; null when one chunk is the first and the last); the
// last writes s * f into out[j n + k] and out[k n + j]. Some entries are summed as (k, j): NaNs
// may stand in one variable only, so that no product meets two and the order of its factors
// cannot show.
using ProductsFn = void (*)(const double* t, size_t n, size_t len, bool first, bool last, double f, double* out,
                            double* tiles);

// s[l] = -0.0 + x[l stride] + x[l stride + 1] + ... + x[l stride + N - 1] for l < 8, added in
// order with the running sum as the first operand.
using RowSumsFn = void (*)(const double* x, size_t stride, size_t N, double* s);
// The panel of eight rows: tp[i * 8 + l] = x[l stride + i] - mean[l] for i < len, l < 8.
using PackRowsFn = void (*)(const double* x, size_t stride, size_t len, const double* mean, double* tp);

struct Kernels {
  const char* name;
  int level;    // 0 baseline, 1 avx2, 2 avx512
  size_t rows;  // entries of a block along j (divides kPanel)
  size_t cols;  // along k
  size_t pad;   // np is a multiple of it: of kPanel and of cols
  ProductsFn products;
  RowSumsFn row_sums;
  PackRowsFn pack_rows;
};

// Observations per chunk: the chunk of every panel stays in the second-level cache.
inline size_t chunk(size_t np) {
  const size_t c = (size_t{1} << 16) / (np == 0 ? 1 : np);
  return c < 64 ? 64 : c > 128 ? 128 : c;
}

// Tiles enough for the blocks of a chunk: for each column block k0, at most the row blocks
// j0 < min(n, k0 + cols).
inline size_t tile_count(const Kernels& k, size_t n) {
  size_t c = 0;
  for (size_t k0 = 0; k0 < n; k0 += k.cols) {
    const size_t top = n < k0 + k.cols ? n : k0 + k.cols;
    c += (top + k.rows - 1) / k.rows;
  }
  return c;
}

// The table of targets::level(), and the one of a level (0 baseline, 1 avx2, 2 avx512).
const Kernels& active();
const Kernels& at(int level);

}  // namespace kel::stats::gram
