// The element loops of arange and logspace, on the calling thread.
#include "creation/ranges.hpp"

#include <algorithm>
#include <cmath>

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

}  // namespace kel::creation
