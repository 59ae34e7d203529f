// The element-wise engine's tables against a copy of the same bytes.
#include <cstring>
#include <random>
#include <vector>

#include "lib/arith/arith.hpp"
#include "lib/core/array.hpp"
#include "lib/core/elementwise.hpp"
#include "lib/core/rules.hpp"
#include "lib/core/simd.hpp"
#include "lib/core/targets.hpp"
#include "threadpool/pool.hpp"

#include "registry.hpp"

using namespace kel;

// sqrt, abs, floor and add of 10^7 doubles on one worker, with each instruction-set table
// forced, against a copy of the same bytes into a new array (read n doubles, write n; for add
// 1.5n and 1.5n). Goal: within 10% of the copy on the widest table.
KEL_BENCH_CASE("elementwise/isa") {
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
  for (int level = 0; level <= targets::best_level(); ++level) {
    targets::testing::force_level(level);
    const double s = best_of(reps, [&] { (void)elementwise::map_real(a, rules::Sqrt{}); });
    const double ab = best_of(reps, [&] { (void)elementwise::map_real(a, rules::Abs{}); });
    const double fl = best_of(reps, [&] { (void)elementwise::map_real(a, rules::Floor{}); });
    const double ad = best_of(reps, [&] { (void)broadcast_add(a, b); });
    const char* goal = level == targets::best_level() ? "elementwise.widest_copy" : "";
    const std::string at = std::format("{} n={}", simd::active().name, n);
    bench::row("sqrt vs copy " + at, s, copy1, goal);
    bench::row("abs vs copy " + at, ab, copy1, goal);
    bench::row("floor vs copy " + at, fl, copy1, goal);
    bench::row("add vs copy " + at, ad, copy2, goal);
  }
  targets::testing::release();
  pool::rebuild_global_pool(pool::default_num_threads());
}
