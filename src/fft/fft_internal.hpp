// Shared between the planner and the kernels (kernels.inc, compiled once per instruction level
// by kernels.cpp). Plain data only: the kernels are compiled under different target options.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel::fft::detail {

// How a buffer of n complex values is stored. Split: re[0..n) then im[0..n).
enum Lay : int { kSplit = 0, kInter = 1, kInterConj = 2 };

// Radix slots of the kernel tables.
enum RadixId : int { kR2 = 0, kR3, kR4, kR5, kR8, kRGen, kRadixCount };

// Largest prime handled by the generic odd radix; larger prime factors go to Bluestein.
inline constexpr int kMaxGenericRadix = 61;

// Cosines and sines of 2 pi k / p for the generic odd radix p.
struct GenTab {
  int p;
  const double* cosv;
  const double* sinv;
};

// One pass of a Stockham transform of length n over s0 interleaved sequences.
// Input x[q + s (p + t m)], output y[q + s (r p + u)], q < s, p < m, t, u < r, twiddles
// w^(p u) of the current length r m. Kind A (s >= 2) keeps twiddles p-major
// (tw[p (r-1) + u-1]); kind B (s == 1) keeps them u-major (tw[(u-1) m + p]).
struct Stage {
  int radix;
  int rid;
  bool kind_b;
  int max_level;  // widest kernel level worth using for this pass's vector run length
  size_t s, m;
  const double* twr;
  const double* twi;
  GenTab gen;
};

// A pass: x holds nx complex values (layout per kernel), y holds ny.
using PassFn = void (*)(const Stage&, const double* x, size_t nx, double* y, size_t ny);

// Four-step data movement in blocks of kBatch columns or rows (full blocks only): 16 values
// of 16 bytes touch four cache lines per row; the batched sub-transforms stay in L2.
inline constexpr size_t kBatch = 16;

// exp(-2 pi i a / n) as hi[a >> lg] lo[a & (2^lg - 1)] (interleaved pairs), and the block
// twiddles e[k1 kBatch + b] = exp(-2 pi i b k1 / n) (split: er, ei).
struct FourStepTw {
  const double* lo;
  const double* hi;
  unsigned lg;
  const double* er;
  const double* ei;
};

// x (n values, layout) columns j2b .. j2b+kBatch-1 of the n1 x n2 matrix -> b[b + kBatch j1]
// (split, kBatch n1).
using GatherColsFn = void (*)(const double* x, size_t n, size_t n1, size_t n2, size_t j2b, double* b);
// b[b + kBatch k1] (split) times exp(-2 pi i (j2b + b) k1 / n) -> T[k1 n2 + j2b + b] (split, n).
using TwiddleColsFn = void (*)(const double* b, size_t n1, size_t n2, size_t j2b, const FourStepTw& tw, double* T,
                               size_t n);
// Rows k1b .. k1b+kBatch-1 of T (split, n) -> b[b + kBatch j2] (split, kBatch n2).
using GatherRowsFn = void (*)(const double* T, size_t n, size_t n2, size_t k1b, double* b);
// b[b + kBatch k2] (split) -> x[k1b + b + n1 k2] (layout).
using ScatterRowsFn = void (*)(const double* b, size_t n1, size_t n2, size_t k1b, double* x, size_t n);

struct Kernels {
  const char* name;
  int level;  // 0 baseline (2 doubles per vector), 1 avx2 (4), 2 avx512 (8)
  PassFn pass_a[kRadixCount][3];  // split in, output layout
  PassFn pass_b[kRadixCount][3];  // input layout, split out
  GatherColsFn gather_cols[3];
  TwiddleColsFn twiddle_cols;
  GatherRowsFn gather_rows;
  ScatterRowsFn scatter_rows[3];
};

// The table of targets::level(), which plans use, and the one of a level (0 baseline, 1 avx2,
// 2 avx512). Every level gives the same bits.
const Kernels& active();
const Kernels& at(int level);

// exp(-2 pi i k / n) for k < count (count <= n) as interleaved pairs, rounded from extended
// precision like the plans' own twiddles.
void twiddles(size_t n, size_t count, double* w);

}  // namespace kel::fft::detail
