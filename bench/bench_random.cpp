// Random fills: uniform and normal fills of 10^5, 10^7 and 10^8 values on one worker and on
// all, in ns per value, set against a plain one-thread loop of draw_u64 + unit52 into a buffer
// and a plain multi-threaded write of the same bytes, both measured in the same run. Checks that
// every worker count gives the same array.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "random/random.hpp"

#include "timing.hpp"

namespace kr = kel::random;
namespace kp = kel::pool;

namespace {

// Plain threads, each writing its share of the buffer.
void plain_write(double* p, size_t n, size_t threads) {
  std::vector<std::thread> team;
  const size_t per = (n + threads - 1) / threads;
  for (size_t t = 0; t < threads; ++t) {
    const size_t lo = std::min(n, t * per), hi = std::min(n, lo + per);
    team.emplace_back([=] { std::fill(p + lo, p + hi, 0.5); });
  }
  for (auto& t : team) t.join();
}

}  // namespace

int main() {
  const size_t all = kp::processor_count();
  auto one = kp::build_pool(1), every = kp::build_pool(all);
  std::printf("random fills, %zu workers at most (ns per value; ratios in brackets)\n", all);
  for (size_t n : {size_t(100000), size_t(10000000), size_t(100000000)}) {
    const int reps = n >= 100000000 ? 2 : n >= 10000000 ? 4 : 50;
    std::vector<double> buf(n);
    const double loop = best_of(reps, [&] {
      kr::BlockGenerator g = kr::generator_from_seed(1);
      for (size_t i = 0; i < n; ++i) buf[i] = kr::unit52(kr::draw_u64(g));
      sink = buf[n / 2];
    });
    // The same loop into fresh zeroed memory, as a fill's new result is.
    const double fresh = best_of(reps, [&] {
      auto* p = static_cast<double*>(std::calloc(n, sizeof(double)));
      kr::BlockGenerator g = kr::generator_from_seed(1);
      for (size_t i = 0; i < n; ++i) p[i] = kr::unit52(kr::draw_u64(g));
      sink = p[n / 2];
      std::free(p);
    });
    const double write = best_of(reps, [&] { plain_write(buf.data(), n, all); });
    const size_t shape[1] = {n};
    std::printf("n = %zu: plain loop %.3f (into fresh memory %.3f), plain %zu-thread write %.3f\n", n, loop / n * 1e9,
                fresh / n * 1e9, all, write / n * 1e9);
    double uniform_one = 0;
    for (auto [name, d] : {std::pair{"uniform", kr::Distribution::uniform(0.0, 1.0)},
                           std::pair{"normal", kr::Distribution::normal(0.0, 1.0)}}) {
      kel::Array first, last;
      const double t1 = best_of(reps, [&] { first = *kr::fill_random(shape, 7, d, one); });
      const double tn = best_of(reps, [&] { last = *kr::fill_random(shape, 7, d, every); });
      const bool same = std::memcmp(first.ptr(), last.ptr(), n * sizeof(double)) == 0;
      if (uniform_one == 0) uniform_one = t1;
      std::printf("  %-8s 1 worker %.3f [%.2fx loop, %.2fx uniform]  %zu workers %.3f [%.2fx speed-up, %.0f%% of write]%s\n",
                  name, t1 / n * 1e9, t1 / loop, t1 / uniform_one, all, tn / n * 1e9, t1 / tn, 100 * write / tn,
                  same ? "" : "  ARRAYS DIFFER");
    }
  }
  return 0;
}
