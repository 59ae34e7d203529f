// nansum along either axis and digitize with all workers against one (goal: speedup >= 0.6 x
// workers); single-threaded digitize against a plain loop of std::upper_bound (goal: ratio
// >= 1/1.2); median and percentile against a copy plus sort_f64_ascending (goal >= 1/1.1);
// histogram, bincount and cov against plain loops of the same formulas (goal >= 1/1.2). Each
// ratio is limit-time / ours, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "sorting/sort.hpp"
#include "statistics/kernels.hpp"
#include "threadpool/pool.hpp"

#include "timing.hpp"

using namespace kel;

namespace {

// A linear congruential generator whose unsigned product wraps modulo 2^64. The shift keeps the
// top 53 bits, which a double holds exactly; scaling by 2^-53 and then 1000 gives values from 0 up
// to but not including 1000, the same for the same seed.
Array filled_with(Shape shape, uint64_t seed) {
  Array a = unwrap_shape(Array::uninit(shape));
  uint64_t s = seed;
  for (size_t i = 0; i < a.size(); ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    a.ptr()[i] = static_cast<double>(s >> 11) * 0x1.0p-53 * 1000.0;
  }
  return a;
}

// The ratio is above 1 when ours is faster. A goal of 1 / 1.2, printed as 0.83, lets ours take up
// to 1.2 times the limit.
void report(const char* what, double ours, double limit, double goal) {
  std::printf("%-44s ours %9.3f ms  limit %9.3f ms  ratio %5.2f (goal >= %.2f)\n", what, ours * 1e3, limit * 1e3,
              limit / ours, goal);
}

// Replaces the global pool twice and leaves it with one worker per processor, which is the pool
// the later sections run on. With 8 workers the goal is a speedup of 4.8.
void speedup(const char* what, const std::function<void()>& run) {
  const size_t workers = pool::processor_count();
  pool::rebuild_global_pool(1);
  const double one = best_of(5, run);
  pool::rebuild_global_pool(workers);
  const double many = best_of(5, run);
  std::printf("%-44s 1 worker %8.3f ms  %zu workers %8.3f ms  speedup %5.2f (goal >= %.1f)\n", what, one * 1e3,
              workers, many * 1e3, one / many, 0.6 * static_cast<double>(workers));
}

}  // namespace

int main() {
  const NdArray wide = NdArray::real(filled_with(Shape{100000, 100}, 1));
  const NdArray tall = NdArray::real(filled_with(Shape{100, 100000}, 2));
  speedup("nansum 1e5 x 100 axis 1", [&] { sink = stats::nan_reduce(wide, 1, false, stats::NanReduce::Sum)->data.ptr()[0]; });
  speedup("nansum 100 x 1e5 axis 0", [&] { sink = stats::nan_reduce(tall, 0, false, stats::NanReduce::Sum)->data.ptr()[0]; });

  const size_t n = 10000000;
  const Array values = filled_with(Shape{n}, 3);
  const Array edges = filled_with(Shape{1000}, 4);
  speedup("digitize 1e7 values, 1e3 bins", [&] { sink = stats::digitize(values, edges).ptr()[0]; });
  {
    // The pool still has all its workers here, so the threshold is raised out of reach to keep
    // digitize on the calling thread. The setting is global and outlives this block, hence the
    // second call once ours is timed.
    ParallelThresholds::set_expensive(SIZE_MAX);
    const double ours = best_of(3, [&] { sink = stats::digitize(values, edges).ptr()[0]; });
    ParallelThresholds::set_expensive(32768);
    const double limit = best_of(3, [&] {
      std::vector<double> e = edges.to_vector();
      // The edges are generated unsorted and upper_bound needs ascending order, so the copy and
      // sort count towards the limit. The result is the number of edges not above the value: edges
      // 1, 2, 3 and value 2 give 2.
      std::sort(e.begin(), e.end());
      std::vector<double> out(n);
      for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<double>(std::upper_bound(e.begin(), e.end(), values.ptr()[i]) - e.begin());
      sink = out[0];
    });
    report("digitize single thread vs upper_bound", ours, limit, 1 / 1.2);
  }

  for (size_t m : {size_t(1000000), size_t(10000000)}) {
    const Array x = filled_with(Shape{m}, 5);
    // One limit serves both reports below: median and percentile are each held against a full copy
    // and sort of the same values.
    const double limit = best_of(3, [&] {
      std::vector<double> v = x.to_vector();
      sort_f64_ascending(v);
      sink = v[0];
    });
    char label[64];
    std::snprintf(label, sizeof label, "median n=%zu vs copy + sort", m);
    report(label, best_of(3, [&] { sink = stats::order_statistic(x, std::nullopt, std::nullopt, false)->ptr()[0]; }),
           limit, 1 / 1.1);
    std::snprintf(label, sizeof label, "percentile n=%zu vs copy + sort", m);
    report(label, best_of(3, [&] { sink = stats::order_statistic(x, 37.0, std::nullopt, false)->ptr()[0]; }), limit,
           1 / 1.1);
  }

  {
    const double* v = values.ptr();
    const double ours = best_of(5, [&] { sink = stats::histogram(values, 100, std::nullopt)->counts.ptr()[0]; });
    const double limit = best_of(5, [&] {
      double lo = INFINITY, hi = -INFINITY;
      // No range is passed to histogram, so the limit also pays for a pass that finds the smallest
      // and largest value before any binning.
      for (size_t i = 0; i < n; ++i) lo = v[i] < lo ? v[i] : lo, hi = v[i] > hi ? v[i] : hi;
      const double w = (hi - lo) / 100.0;
      std::vector<double> c(100);
      for (size_t i = 0; i < n; ++i) {
        if (v[i] > hi || v[i] < lo) continue;
        size_t b = static_cast<size_t>((v[i] - lo) / w);
        // The cast truncates, and the largest value can land one past the end: with lo = 0, hi =
        // 1000 and w = 10, the value 1000 gives 100 and is put in bin 99.
        c[b > 99 ? 99 : b] += 1.0;
      }
      sink = c[0];
    });
    report("histogram 1e7 values, 100 bins", ours, limit, 1 / 1.2);
  }
  {
    Array ints = unwrap_shape(Array::uninit(Shape{n}));
    for (size_t i = 0; i < n; ++i) ints.ptr()[i] = std::floor(values.ptr()[i]);
    const double* v = ints.ptr();
    const double ours = best_of(5, [&] { sink = stats::bincount(ints, 0)->ptr()[0]; });
    const double limit = best_of(5, [&] {
      // Starting at -1 makes the bin count m + 1 come out as 0 for no input; a largest value of
      // 999 gives 1000 bins, enough to index each floored value directly.
      int64_t m = -1;
      for (size_t i = 0; i < n; ++i) m = std::max(m, static_cast<int64_t>(v[i]));
      std::vector<double> c(static_cast<size_t>(m + 1));
      for (size_t i = 0; i < n; ++i) c[static_cast<size_t>(v[i])] += 1.0;
      sink = c[0];
    });
    report("bincount 1e7 values, 1000 bins", ours, limit, 1 / 1.2);
  }
  {
    const Array vars = filled_with(Shape{100, 100000}, 6);
    const size_t nv = 100, N = 100000;
    const double ours = best_of(3, [&] { sink = stats::covariance_matrix(vars, true)->ptr()[0]; });
    const double limit = best_of(3, [&] {
      const double* x = vars.ptr();
      std::vector<double> c(nv * N), out(nv * nv);
      for (size_t j = 0; j < nv; ++j) {
        // Negative zero is the exact identity of addition: a sum of only -0.0 terms stays -0.0,
        // whereas a start of +0.0 would turn it into +0.0.
        double s = -0.0;
        for (size_t i = 0; i < N; ++i) s += x[j * N + i];
        for (size_t i = 0; i < N; ++i) c[j * N + i] = x[j * N + i] - s / static_cast<double>(N);
      }
      // Each row is a variable and each column an observation, so the divisor is N - 1 = 99999.
      // The rows are centred first, which reduces an entry to a dot product times f.
      const double f = 1.0 / (static_cast<double>(N) - 1.0);
      // Both (j, k) and (k, j) are computed although the matrix is symmetric, so the limit does
      // 100 * 100 dot products of 10^5 terms, 10^9 multiply-adds in all.
      for (size_t j = 0; j < nv; ++j)
        for (size_t k = 0; k < nv; ++k) {
          double s = 0.0;
          for (size_t i = 0; i < N; ++i) s += c[j * N + i] * c[k * N + i];
          out[j * nv + k] = s * f;
        }
      sink = out[0];
    });
    report("cov 100 x 1e5", ours, limit, 1 / 1.2);
  }
  return 0;
}
