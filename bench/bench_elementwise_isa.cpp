// sqrt, abs, floor and add of 10^7 doubles on one worker, with each instruction-set table
// forced, against a copy of the same bytes (read n doubles, write n) in the same run. Goal:
// within 10% of the copy on the widest table.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "lib/arith/arith.hpp"
#include "lib/core/array.hpp"
#include "lib/core/elementwise.hpp"
#include "lib/core/rules.hpp"
#include "lib/core/simd.hpp"
#include "threadpool/pool.hpp"

#include "timing.hpp"

using namespace kel;

int main() {
  const size_t n = 10000000;
  pool::rebuild_global_pool(1);
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> d(-1e3, 1e3);
  Array a = unwrap_shape(Array::uninit(std::vector<size_t>{n}));
  Array b = unwrap_shape(Array::uninit(std::vector<size_t>{n}));
  for (size_t i = 0; i < n; ++i) {
    a.ptr()[i] = d(rng);
    b.ptr()[i] = d(rng);
  }
  const int reps = 7;
  // The copy limit: a new array of n doubles filled from one source, as a one-operand map is.
  const double copy1 = best_of(reps, [&] {
    Array r = unwrap_shape(Array::uninit(std::vector<size_t>{n}));
    std::memcpy(r.ptr(), a.ptr(), n * sizeof(double));
  });
  // add moves 3n doubles (two read, one written): a copy of 1.5n doubles into a new array.
  Array src15 = unwrap_shape(Array::uninit(std::vector<size_t>{n + n / 2}));
  std::memset(src15.ptr(), 0, (n + n / 2) * sizeof(double));
  const double copy2 = best_of(reps, [&] {
    Array r = unwrap_shape(Array::uninit(std::vector<size_t>{n + n / 2}));
    std::memcpy(r.ptr(), src15.ptr(), (n + n / 2) * sizeof(double));
  });
  std::printf("10^7 doubles, one worker, best of %d; copy of the same bytes: %.2f ms (one operand), %.2f ms (two)\n",
              reps, copy1 * 1e3, copy2 * 1e3);
  for (int level = 0; level <= simd::best_level(); ++level) {
    simd::set_level(level);
    const double s = best_of(reps, [&] { (void)elementwise::map_real(a, rules::Sqrt{}); });
    const double ab = best_of(reps, [&] { (void)elementwise::map_real(a, rules::Abs{}); });
    const double fl = best_of(reps, [&] { (void)elementwise::map_real(a, rules::Floor{}); });
    const double ad = best_of(reps, [&] { (void)broadcast_add(a, b); });
    std::printf("%-8s sqrt %7.2f ms (%.2fx copy) | abs %7.2f (%.2fx) | floor %7.2f (%.2fx) | add %7.2f (%.2fx copy)\n",
                simd::active().name, s * 1e3, s / copy1, ab * 1e3, ab / copy1, fl * 1e3, fl / copy1, ad * 1e3,
                ad / copy2);
  }
  simd::set_level(-1);
  pool::rebuild_global_pool(pool::default_num_threads());
  return 0;
}
