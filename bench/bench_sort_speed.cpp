// 1-D sort, argsort and unique of random doubles against std::sort (not stable) of the same
// doubles, in the same run, on one worker and on all workers. Goals on one worker from 10^5:
// sort <= 0.12x std::sort, argsort <= 2x our sort, unique <= 1.3x our sort; on all workers a
// sort of 10^7 at least 4x faster than on one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "lib/core/array.hpp"
#include "setops/setops.hpp"
#include "sorting/sorting.hpp"
#include "threadpool/pool.hpp"

#include "timing.hpp"

using namespace kel;

namespace {

Array random_array(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(0.0, 1.0);
  Array a = unwrap_shape(Array::uninit(std::vector<size_t>{n}));
  for (size_t i = 0; i < n; ++i) a.ptr()[i] = d(rng);
  return a;
}

}  // namespace

int main() {
  const size_t all = pool::processor_count();
  std::printf("1-D, random doubles in [0, 1), best of several; times in ms\n");
  for (size_t workers : {size_t(1), all}) {
    pool::rebuild_global_pool(workers);
    std::printf("-- %zu worker(s)\n", workers);
    for (size_t n : {size_t(10000), size_t(100000), size_t(1000000), size_t(10000000)}) {
      const int reps = n >= 10000000 ? 3 : n >= 1000000 ? 5 : n >= 100000 ? 20 : 200;
      const Array a = random_array(n, n);
      std::vector<double> v;
      auto fill = [&] { v.assign(a.ptr(), a.ptr() + n); };
      const double ref = best_of(reps, fill, [&] { std::sort(v.begin(), v.end()); });
      const double s = best_of(reps, [] {}, [&] { (void)sorting::sort_lanes(a, 0); });
      const double as = best_of(reps, [] {}, [&] { (void)sorting::argsort_lanes(a, 0); });
      const double u = best_of(reps, [] {}, [&] { (void)setops::unique_bits(a); });
      std::printf(
          "n=%-9zu std::sort %9.3f | sort %8.3f (%.3fx std) | argsort %8.3f (%.2fx sort) | unique %8.3f "
          "(%.2fx sort)\n",
          n, ref * 1e3, s * 1e3, s / ref, as * 1e3, as / s, u * 1e3, u / s);
    }
  }
  pool::rebuild_global_pool(pool::default_num_threads());
  return 0;
}
