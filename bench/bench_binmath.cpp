// Two-operand math instances against a plain C loop of the same library function over the
// same data, in the same run: hypot, arctan2, ldexp (array exponent) and gcd, at 10^4, 10^6
// and 10^7 elements. Single-threaded (goal: ours within 10% of the loop, ratio <= 1.10) and on
// all workers (goal: speed at least 0.7 x workers x the loop's). Both sides write into fresh
// memory, as a new result is. Also checks that pooled results have the same bits as the
// calling thread's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "lib/core/array.hpp"
#include "mathematics/binary.hpp"
#include "threadpool/pool.hpp"

#include "timing.hpp"

using namespace kel;

namespace {

Array filled(const std::vector<double>& v) { return Array::vector(v); }

using Instance = KResult<Array> (*)(const Array&, const Array&);

struct Case {
  const char* name;
  Instance ours;
  std::function<void(const double*, const double*, double*, size_t)> plain;
  std::function<double(std::mt19937_64&)> first, second;
};

}  // namespace

int main() {
  const size_t workers = pool::processor_count();
  std::uniform_real_distribution<double> wide(-1e3, 1e3);
  std::uniform_int_distribution<int64_t> ints(1, int64_t{1} << 40);
  std::uniform_int_distribution<int> exps(-60, 60);
  const std::vector<Case> cases = {
      {"hypot", math::broadcast_hypot,
       [](const double* a, const double* b, double* r, size_t n) {
         for (size_t i = 0; i < n; ++i) r[i] = std::hypot(a[i], b[i]);
       },
       [&](std::mt19937_64& g) { return wide(g); }, [&](std::mt19937_64& g) { return wide(g); }},
      {"arctan2", math::broadcast_arctan2,
       [](const double* a, const double* b, double* r, size_t n) {
         for (size_t i = 0; i < n; ++i) r[i] = std::atan2(a[i], b[i]);
       },
       [&](std::mt19937_64& g) { return wide(g); }, [&](std::mt19937_64& g) { return wide(g); }},
      {"ldexp", math::broadcast_ldexp,
       [](const double* a, const double* b, double* r, size_t n) {
         for (size_t i = 0; i < n; ++i) r[i] = std::ldexp(a[i], static_cast<int>(b[i]));
       },
       [&](std::mt19937_64& g) { return wide(g); }, [&](std::mt19937_64& g) { return double(exps(g)); }},
      {"gcd", math::broadcast_gcd,
       [](const double* a, const double* b, double* r, size_t n) {
         for (size_t i = 0; i < n; ++i)
           r[i] = static_cast<double>(std::gcd(static_cast<int64_t>(a[i]), static_cast<int64_t>(b[i])));
       },
       [&](std::mt19937_64& g) { return double(ints(g)); }, [&](std::mt19937_64& g) { return double(ints(g)); }},
  };

  const size_t saved_cheap = ParallelThresholds::cheap();
  std::printf("%zu workers; ratio = our time / plain loop time (single: goal <= 1.10); "
              "pooled speed / (workers x plain speed) goal >= 0.70\n",
              workers);
  std::printf("%-8s %10s %12s %12s %7s %12s %8s %5s\n", "function", "elements", "plain ms", "ours ms", "ratio",
              "pooled ms", "vs 0.7wN", "bits");
  for (const Case& c : cases) {
    for (size_t n : {size_t{10'000}, size_t{1'000'000}, size_t{10'000'000}}) {
      std::mt19937_64 g(n);
      std::vector<double> a(n), b(n);
      for (size_t i = 0; i < n; ++i) a[i] = c.first(g), b[i] = c.second(g);
      const Array A = filled(a), B = filled(b);
      const int reps = n >= 10'000'000 ? 3 : n >= 1'000'000 ? 5 : 200;

      const double t_plain = best_of(reps, [&] {
        std::unique_ptr<double[]> r(new double[n]);
        c.plain(a.data(), b.data(), r.get(), n);
        sink = r[n / 2];
      });
      ParallelThresholds::set_cheap(~size_t{0});
      Array seq;
      const double t_ours = best_of(reps, [&] { seq = *c.ours(A, B); });
      ParallelThresholds::set_cheap(1);
      Array par;
      const double t_pool = best_of(reps, [&] { par = *c.ours(A, B); });
      ParallelThresholds::set_cheap(saved_cheap);
      const bool same = std::memcmp(seq.ptr(), par.ptr(), n * sizeof(double)) == 0;
      const double scaled = (1.0 / t_pool) / (static_cast<double>(workers) / t_plain);
      std::printf("%-8s %10zu %12.3f %12.3f %7.2f %12.3f %8.2f %5s\n", c.name, n, t_plain * 1e3, t_ours * 1e3,
                  t_ours / t_plain, t_pool * 1e3, scaled / 0.7, same ? "same" : "DIFF");
    }
  }
  return 0;
}
