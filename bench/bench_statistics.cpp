// Whole-array sum, mean, min and max, contiguous and transposed (column-major), against a
// plain single-threaded read of the same bytes with eight vectorised integer accumulators,
// in the same run. Prints each time and the ratio limit-time / ours (goal: >= 0.85 from
// 10^7 elements on). Then, on one worker, the whole-array sum, min and max with each
// instruction-set table forced, against the plain read measured beside them ("min 0": a
// block whose smallest element is a zero of either sign).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "lib/core/simd.hpp"
#include "statistics/statistics.hpp"
#include "threadpool/pool.hpp"

#include "timing.hpp"

using namespace kel;

namespace {

volatile uint64_t sink_u;


// Per-call time of f: the best of `reps` samples, each of enough calls to take ~1 ms.
double per_call(size_t n, int reps, const std::function<void()>& f) {
  const size_t inner = std::max<size_t>(1, 1000000 / n);
  return best_of(reps, [&] {
           for (size_t i = 0; i < inner; ++i) f();
         }) /
         static_cast<double>(inner);
}

void per_table_group() {
  pool::rebuild_global_pool(1);
  std::printf("\none worker, each table forced: time per call, ratio plain-read time / ours\n");
  for (size_t n = 1000; n <= 100000000; n *= 10) {
    const int reps = n >= 100000000 ? 3 : n >= 10000000 ? 5 : 15;
    Array x = unwrap_shape(Array::uninit(Shape{n}));
    Array z = unwrap_shape(Array::uninit(Shape{n}));
    for (size_t i = 0; i < n; ++i) {
      x.ptr()[i] = static_cast<double>((i * 7919) % 1021) * 0.5 - 100.0;
      const size_t h = (i * 2654435761u) % 4099;
      z.ptr()[i] = h == 0 ? 0.0 : h == 1 ? -0.0 : static_cast<double>(h) * 0.25;
    }
    const NdArray xa = NdArray::real(x.clone()), za = NdArray::real(z.clone());
    const double lim = per_call(n, reps, [&] { sink_u = plain_read(x.ptr(), n); });
    std::printf("n=%-10zu plain read %10.3f us\n", n, lim * 1e6);
    for (int level = 0; level <= simd::best_level(); ++level) {
      simd::set_level(level);
      const double s = per_call(n, reps, [&] { sink = stats::sum_reduce(xa, std::nullopt, false)->data.ptr()[0]; });
      const double lo = per_call(n, reps, [&] { sink = stats::min_reduce(xa, std::nullopt, false)->data.ptr()[0]; });
      const double hi = per_call(n, reps, [&] { sink = stats::max_reduce(xa, std::nullopt, false)->data.ptr()[0]; });
      const double z0 = per_call(n, reps, [&] { sink = stats::min_reduce(za, std::nullopt, false)->data.ptr()[0]; });
      std::printf("  %-8s sum %10.3f us %.2f | min %10.3f us %.2f | max %10.3f us %.2f | min 0 %10.3f us %.2f\n",
                  simd::active().name, s * 1e6, lim / s, lo * 1e6, lim / lo, hi * 1e6, lim / hi, z0 * 1e6, lim / z0);
    }
  }
  simd::set_level(-1);
  pool::rebuild_global_pool(pool::default_num_threads());
}

}  // namespace

int main() {
  for (size_t n : {size_t(1000), size_t(100000), size_t(1000000), size_t(10000000), size_t(100000000)}) {
    const int reps = n >= 100000000 ? 3 : n >= 10000000 ? 5 : n >= 1000000 ? 20 : n >= 100000 ? 200 : 20000;
    Array c = unwrap_shape(Array::uninit(Shape{n / 1000, 1000}));
    for (size_t i = 0; i < n; ++i) c.ptr()[i] = static_cast<double>(i % 1021) * 0.5 - 100.0;
    // The transposed view of the same block: column-major, walked in storage order.
    Array t = Array::from_parts(c.storage().clone(), Shape{1000, n / 1000}, Strides{1, 1000}, 0);
    const NdArray xc = NdArray::real(c.clone()), xt = NdArray::real(t.clone());
    const double lim = best_of(reps, [&] { sink_u = plain_read(c.ptr(), n); });
    struct Case {
      const char* name;
      const NdArray* x;
      Result<NdArray> (*f)(const NdArray&, std::optional<int64_t>, bool);
    };
    const Case cases[] = {{"sum", &xc, stats::sum_reduce},   {"sum .T", &xt, stats::sum_reduce},
                          {"mean", &xc, stats::mean_reduce}, {"mean .T", &xt, stats::mean_reduce},
                          {"min", &xc, stats::min_reduce},   {"min .T", &xt, stats::min_reduce},
                          {"max", &xc, stats::max_reduce},   {"max .T", &xt, stats::max_reduce}};
    std::printf("n=%-10zu plain read %10.3f us\n", n, lim * 1e6);
    for (const Case& k : cases) {
      const double ours = best_of(reps, [&] { sink = k.f(*k.x, std::nullopt, false)->data.ptr()[0]; });
      std::printf("  %-8s %10.3f us  %7.2f GB/s  ratio %.2f\n", k.name, ours * 1e6, n * 8.0 / ours / 1e9, lim / ours);
    }
    // Along an axis: the slice merge (axis 0) and the lanes (axis 1), one reference each.
    for (int64_t axis : {0, 1}) {
      const double ours = best_of(reps, [&] { sink = stats::min_reduce(xc, axis, false)->data.ptr()[0]; });
      const double s = best_of(reps, [&] { sink = stats::sum_reduce(xc, axis, false)->data.ptr()[0]; });
      std::printf("  axis %lld: min %10.3f us ratio %.2f   sum %10.3f us ratio %.2f\n", static_cast<long long>(axis),
                  ours * 1e6, lim / ours, s * 1e6, lim / s);
    }
  }
  per_table_group();
  return 0;
}
