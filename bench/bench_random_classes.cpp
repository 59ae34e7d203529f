// The one-by-one kernels of the Generator class against plain C++ loops of the same draws and
// multiplies, measured in the same run: integers in [0, 1000) (Lemire on 64-bit draws), picks
// from 1000 values (32-bit draws) and a permutation by the Fisher-Yates walk, all of 10^7
// values; goal within 1.3x. The words alone (refills only) bound every loop from below.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "random/random.hpp"

#include "timing.hpp"

namespace kr = kel::random;

int main() {
  const size_t n = 10000000;
  std::vector<double> out(n);
  const kr::IntRange range = kr::IntRange::of(0, 1000);
  const double words = best_of(5, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    uint32_t acc = 0;
    for (size_t i = 0; i < n / 32; ++i) {
      kr::refill(g);
      acc += g.buf[i & 63];
    }
    sink = acc;
  });
  const double kernel_int = best_of(5, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    kr::fill_ints(g, range, out.data(), n);
    sink = out[n / 2];
  });
  std::vector<double> pop(1000);
  for (size_t i = 0; i < pop.size(); ++i) pop[i] = double(i);
  const double kernel_pick = best_of(5, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    kr::fill_picks(g, pop.data(), pop.size(), out.data(), n);
    sink = out[n / 2];
  });
  const double plain_pick = best_of(5, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    for (size_t i = 0; i < n; ++i) out[i] = pop[(uint64_t(kr::draw_u32(g)) * 1000) >> 32];
    sink = out[n / 2];
  });
  const double plain_int = best_of(5, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    for (size_t i = 0; i < n; ++i) out[i] = double(uint64_t(((unsigned __int128)kr::draw_u64(g) * 1000) >> 64));
    sink = out[n / 2];
  });
  const double kernel_perm = best_of(3, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    for (size_t i = 0; i < n; ++i) out[i] = double(i);
    kr::fisher_yates(g, n, [&](uint64_t i, uint64_t j) { std::swap(out[i], out[j]); });
    sink = out[n / 2];
  });
  const double plain_perm = best_of(3, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    for (size_t i = 0; i < n; ++i) out[i] = double(i);
    for (size_t i = n; i >= 2; --i) std::swap(out[i - 1], out[(uint64_t(kr::draw_u32(g)) * i) >> 32]);
    sink = out[n / 2];
  });
  std::printf("Generator kernels, %zu values (ns per value; ratio to the plain loop in brackets)\n", n);
  std::printf("  64-bit words alone  %.3f\n", words / n * 1e9);
  std::printf("  integers [0, 1000)  %.3f [%.2fx]  plain %.3f\n", kernel_int / n * 1e9, kernel_int / plain_int,
              plain_int / n * 1e9);
  std::printf("  picks of 1000       %.3f [%.2fx]  plain %.3f\n", kernel_pick / n * 1e9, kernel_pick / plain_pick,
              plain_pick / n * 1e9);
  std::printf("  permutation         %.3f [%.2fx]  plain %.3f\n", kernel_perm / n * 1e9, kernel_perm / plain_perm,
              plain_perm / n * 1e9);
  return 0;
}
