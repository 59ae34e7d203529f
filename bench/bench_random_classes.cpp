// The one-by-one kernels of the Generator class against plain C++ loops of the same draws and
// multiplies, measured in the same run: integers in [0, 1000) (Lemire on 64-bit draws) and a
// permutation by the Fisher-Yates walk, both of 10^7 values; goal within 1.3x.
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
  const double kernel_int = best_of(5, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    for (size_t i = 0; i < n; ++i) out[i] = double(kr::draw_int(g, range));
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
  std::printf("  integers [0, 1000)  %.3f [%.2fx]  plain %.3f\n", kernel_int / n * 1e9, kernel_int / plain_int,
              plain_int / n * 1e9);
  std::printf("  permutation         %.3f [%.2fx]  plain %.3f\n", kernel_perm / n * 1e9, kernel_perm / plain_perm,
              plain_perm / n * 1e9);
  return 0;
}
