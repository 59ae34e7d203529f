// The element loops of creation, on the calling thread. Each product and sum is rounded on its
// own (the build has no fused multiply-add).
#include "creation/creation.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kel::creation {

// The values i * step + start for i < c while each passes its test against stop, into p; the
// count kept. Blocks are written and tested without a branch per value (below 2^53 the index
// counts exactly as a double); the first block with a failing value is searched for it.
size_t arange_values(double* p, uint64_t c, double start, double stop, double step) {
  const bool rising = step > 0.0;
  constexpr uint64_t kBlock = 256;
  if (c > (uint64_t(1) << 53)) {
    size_t n = 0;
    for (uint64_t i = 0; i < c; ++i) {
      const double v = static_cast<double>(i) * step + start;
      if (rising ? !(stop > v) : !(v > stop)) break;
      p[n++] = v;
    }
    return n;
  }
  for (uint64_t i0 = 0; i0 < c; i0 += kBlock) {
    const uint64_t m = std::min(kBlock, c - i0);
    double* q = p + i0;
    const double d0 = static_cast<double>(i0);
    bool out = false;
    if (rising) {
      for (uint64_t j = 0; j < m; ++j) {
        const double v = (d0 + static_cast<double>(static_cast<uint32_t>(j))) * step + start;
        q[j] = v;
        out |= !(stop > v);
      }
    } else {
      for (uint64_t j = 0; j < m; ++j) {
        const double v = (d0 + static_cast<double>(static_cast<uint32_t>(j))) * step + start;
        q[j] = v;
        out |= !(v > stop);
      }
    }
    if (out) {
      uint64_t j = 0;
      while (rising ? stop > q[j] : q[j] > stop) ++j;
      return i0 + j;
    }
  }
  return c;
}

void linspace_values(double* p, uint64_t num, double start, double step) {
  for (uint64_t i = 0; i < num; ++i) p[i] = static_cast<double>(i) * step + start;
}

void logspace_values(double* p, uint64_t num, double start, double step, double base) {
  // The exponents a block at a time, each block raised while it is in cache.
  constexpr uint64_t kBlock = 512;
  for (uint64_t i0 = 0; i0 < num; i0 += kBlock) {
    const uint64_t m = std::min(kBlock, num - i0);
    double* q = p + i0;
    for (uint64_t j = 0; j < m; ++j) q[j] = static_cast<double>(i0 + j) * step + start;
    for (uint64_t j = 0; j < m; ++j) q[j] = std::pow(base, q[j]);
  }
}

void geomspace_values(double* p, uint64_t num, double log_start, double step) {
  for (uint64_t i = 0; i < num; ++i) p[i] = std::exp(static_cast<double>(i) * step + log_start);
}

// Bounded by the diagonal's length, so (2^62, 0) costs nothing.
uint64_t eye_length(uint64_t n, uint64_t m, int32_t k) {
  const uint64_t d = k >= 0 ? static_cast<uint64_t>(k) : static_cast<uint64_t>(-static_cast<int64_t>(k));
  return k >= 0 ? (d < m ? std::min(n, m - d) : 0) : (d < n ? std::min(m, n - d) : 0);
}

void eye_ones(double* p, uint64_t n, uint64_t m, int32_t k) {
  const uint64_t len = eye_length(n, m, k);
  const uint64_t d = k >= 0 ? static_cast<uint64_t>(k) : static_cast<uint64_t>(-static_cast<int64_t>(k));
  if (k >= 0)
    for (uint64_t i = 0; i < len; ++i) p[i * m + i + d] = 1.0;
  else
    for (uint64_t j = 0; j < len; ++j) p[(j + d) * m + j] = 1.0;
}

// The grid is one block (the axis and the axes after it) repeated for every position of the
// axes before it. The first block is written from x: rows copied whole when the axis is the
// last, else runs of one value. The part done is then copied on after itself, doubling until
// it spans kStretch elements, and that stretch again and again: every store is a whole
// contiguous run, and the source stays in the first caches.
void grid_values(double* out, std::span<const size_t> shape, size_t axis, const double* x) {
  constexpr size_t kStretch = size_t(1) << 12;  // 32 KiB
  size_t outer = 1, inner = 1;
  for (size_t k = 0; k < axis; ++k) outer *= shape[k];
  for (size_t k = axis + 1; k < shape.size(); ++k) inner *= shape[k];
  const size_t len = shape[axis];
  const size_t block = len * inner;
  if (outer == 0 || block == 0) return;
  if (inner == 1) {
    std::memcpy(out, x, len * sizeof(double));
  } else {
    for (size_t j = 0; j < len; ++j) std::fill_n(out + j * inner, inner, x[j]);
  }
  const size_t total = outer * block;
  size_t done = block;  // always a whole number of blocks until the last copy
  while (done < total && done < kStretch) {
    const size_t n = std::min(done, total - done);
    std::memcpy(out + done, out, n * sizeof(double));
    done += n;
  }
  const size_t stretch = done;
  while (done < total) {
    const size_t n = std::min(stretch, total - done);
    std::memcpy(out + done, out, n * sizeof(double));
    done += n;
  }
}

}  // namespace kel::creation
