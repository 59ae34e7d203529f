// Reductions and the statistics kernels, against one pass of reads of the same bytes or the
// plain loops of the same formulas.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "lib/core/simd.hpp"
#include "lib/core/targets.hpp"
#include "sorting/sort.hpp"
#include "statistics/kernels.hpp"
#include "statistics/statistics.hpp"
#include "threadpool/pool.hpp"

#include "registry.hpp"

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

}  // namespace

// Whole-array sum, mean, min and max, contiguous and transposed (column-major), against a
// plain single-threaded read of the same bytes with eight vectorised integer accumulators
// (goal: limit / ours >= 0.85 from 10^7 elements on); along either axis beside them.
KEL_BENCH_CASE("statistics/whole_array") {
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
    for (const Case& k : cases) {
      const double ours = best_of(reps, [&] { sink = k.f(*k.x, std::nullopt, false)->data.ptr()[0]; });
      bench::row(std::format("{} n={}", k.name, n), ours, lim, n >= 10000000 ? "statistics.whole_read" : "");
    }
    // Along an axis: the slice merge (axis 0) and the lanes (axis 1), one reference each.
    for (int64_t axis : {0, 1}) {
      const double ours = best_of(reps, [&] { sink = stats::min_reduce(xc, axis, false)->data.ptr()[0]; });
      const double s = best_of(reps, [&] { sink = stats::sum_reduce(xc, axis, false)->data.ptr()[0]; });
      bench::row(std::format("min axis {} n={}", axis, n), ours, lim);
      bench::row(std::format("sum axis {} n={}", axis, n), s, lim);
    }
  }
}

// On one worker, the whole-array sum, min and max with each instruction-set table forced,
// against the plain read measured beside them ("min 0": a block whose smallest element is a
// zero of either sign). Time per call.
KEL_BENCH_CASE("statistics/tables") {
  pool::rebuild_global_pool(1);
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
    for (int level = 0; level <= targets::best_level(); ++level) {
      targets::testing::force_level(level);
      const double s = per_call(n, reps, [&] { sink = stats::sum_reduce(xa, std::nullopt, false)->data.ptr()[0]; });
      const double lo = per_call(n, reps, [&] { sink = stats::min_reduce(xa, std::nullopt, false)->data.ptr()[0]; });
      const double hi = per_call(n, reps, [&] { sink = stats::max_reduce(xa, std::nullopt, false)->data.ptr()[0]; });
      const double z0 = per_call(n, reps, [&] { sink = stats::min_reduce(za, std::nullopt, false)->data.ptr()[0]; });
      const std::string at = std::format("{} n={}", simd::active().name, n);
      bench::row("sum " + at, s, lim);
      bench::row("min " + at, lo, lim);
      bench::row("max " + at, hi, lim);
      bench::row("min 0 " + at, z0, lim);
    }
  }
  targets::testing::release();
  pool::rebuild_global_pool(pool::default_num_threads());
}

namespace {

Array filled_with(Shape shape, uint64_t seed) {
  Array a = unwrap_shape(Array::uninit(shape));
  uint64_t s = seed;
  for (size_t i = 0; i < a.size(); ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    a.ptr()[i] = static_cast<double>(s >> 11) * 0x1.0p-53 * 1000.0;
  }
  return a;
}

// All workers against one: the limit is one worker's time split evenly over all of them, so
// the ratio is workers x (time on all) / (time on one); goal: speedup >= 0.6 x workers.
void speedup(const char* what, const std::function<void()>& run) {
  const size_t workers = pool::processor_count();
  pool::rebuild_global_pool(1);
  const double one = best_of(5, run);
  pool::rebuild_global_pool(workers);
  const double many = best_of(5, run);
  bench::row(std::format("{} on {} workers vs one / workers", what, workers), many,
             one / static_cast<double>(workers), "statistics.pooled_speedup");
}

}  // namespace

// nansum along either axis and digitize with all workers against one; single-threaded
// digitize against a plain loop of std::upper_bound (goal: limit / ours >= 1/1.2); median and
// percentile against a copy plus sort_f64_ascending (goal >= 1/1.1); histogram, bincount and
// cov against plain loops of the same formulas (goal >= 1/1.2).
KEL_BENCH_CASE("statistics/analysis") {
  const NdArray wide = NdArray::real(filled_with(Shape{100000, 100}, 1));
  const NdArray tall = NdArray::real(filled_with(Shape{100, 100000}, 2));
  speedup("nansum 1e5 x 100 axis 1", [&] { sink = stats::nan_reduce(wide, 1, false, stats::NanReduce::Sum)->data.ptr()[0]; });
  speedup("nansum 100 x 1e5 axis 0", [&] { sink = stats::nan_reduce(tall, 0, false, stats::NanReduce::Sum)->data.ptr()[0]; });

  const size_t n = 10000000;
  const Array values = filled_with(Shape{n}, 3);
  const Array edges = filled_with(Shape{1000}, 4);
  speedup("digitize 1e7 values, 1e3 bins", [&] { sink = stats::digitize(values, edges).ptr()[0]; });
  {
    const size_t saved = ParallelThresholds::expensive();
    ParallelThresholds::set_expensive(SIZE_MAX);
    const double ours = best_of(3, [&] { sink = stats::digitize(values, edges).ptr()[0]; });
    ParallelThresholds::set_expensive(saved);
    const double limit = best_of(3, [&] {
      std::vector<double> e = edges.to_vector();
      std::sort(e.begin(), e.end());
      std::vector<double> out(n);
      for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<double>(std::upper_bound(e.begin(), e.end(), values.ptr()[i]) - e.begin());
      sink = out[0];
    });
    bench::row("digitize single thread vs upper_bound", ours, limit, "statistics.digitize");
  }

  for (size_t m : {size_t(1000000), size_t(10000000)}) {
    const Array x = filled_with(Shape{m}, 5);
    const double limit = best_of(3, [&] {
      std::vector<double> v = x.to_vector();
      sort_f64_ascending(v);
      sink = v[0];
    });
    bench::row(std::format("median n={} vs copy + sort", m),
               best_of(3, [&] { sink = stats::order_statistic(x, std::nullopt, std::nullopt, false)->ptr()[0]; }),
               limit, "statistics.order_sort");
    bench::row(std::format("percentile n={} vs copy + sort", m),
               best_of(3, [&] { sink = stats::order_statistic(x, 37.0, std::nullopt, false)->ptr()[0]; }), limit,
               "statistics.order_sort");
  }

  {
    const double* v = values.ptr();
    const double ours = best_of(5, [&] { sink = stats::histogram(values, 100, std::nullopt)->counts.ptr()[0]; });
    const double limit = best_of(5, [&] {
      double lo = INFINITY, hi = -INFINITY;
      for (size_t i = 0; i < n; ++i) lo = v[i] < lo ? v[i] : lo, hi = v[i] > hi ? v[i] : hi;
      const double w = (hi - lo) / 100.0;
      std::vector<double> c(100);
      for (size_t i = 0; i < n; ++i) {
        if (v[i] > hi || v[i] < lo) continue;
        size_t b = static_cast<size_t>((v[i] - lo) / w);
        c[b > 99 ? 99 : b] += 1.0;
      }
      sink = c[0];
    });
    bench::row("histogram 1e7 values, 100 bins", ours, limit, "statistics.plain");
  }
  {
    Array ints = unwrap_shape(Array::uninit(Shape{n}));
    for (size_t i = 0; i < n; ++i) ints.ptr()[i] = std::floor(values.ptr()[i]);
    const double* v = ints.ptr();
    const double ours = best_of(5, [&] { sink = stats::bincount(ints, 0)->ptr()[0]; });
    const double limit = best_of(5, [&] {
      int64_t m = -1;
      for (size_t i = 0; i < n; ++i) m = std::max(m, static_cast<int64_t>(v[i]));
      std::vector<double> c(static_cast<size_t>(m + 1));
      for (size_t i = 0; i < n; ++i) c[static_cast<size_t>(v[i])] += 1.0;
      sink = c[0];
    });
    bench::row("bincount 1e7 values, 1000 bins", ours, limit, "statistics.plain");
  }
  {
    const Array vars = filled_with(Shape{100, 100000}, 6);
    const size_t nv = 100, N = 100000;
    const double ours = best_of(3, [&] { sink = stats::covariance_matrix(vars, true)->ptr()[0]; });
    const double limit = best_of(3, [&] {
      const double* x = vars.ptr();
      std::vector<double> c(nv * N), out(nv * nv);
      for (size_t j = 0; j < nv; ++j) {
        double s = -0.0;
        for (size_t i = 0; i < N; ++i) s += x[j * N + i];
        for (size_t i = 0; i < N; ++i) c[j * N + i] = x[j * N + i] - s / static_cast<double>(N);
      }
      const double f = 1.0 / (static_cast<double>(N) - 1.0);
      for (size_t j = 0; j < nv; ++j)
        for (size_t k = 0; k < nv; ++k) {
          double s = 0.0;
          for (size_t i = 0; i < N; ++i) s += c[j * N + i] * c[k * N + i];
          out[j * nv + k] = s * f;
        }
      sink = out[0];
    });
    bench::row("cov 100 x 1e5", ours, limit, "statistics.plain");
  }
}

namespace {

// The two in-order passes of a variance: the chain of the sum, then that of the squares.
__attribute__((noinline)) double two_chains(const double* x, size_t n) {
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) s = s + x[i];
  const double m = s / static_cast<double>(n);
  double q = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double d = x[i] - m;
    q = q + d * d;
  }
  return q;
}

// Two in-order sums side by side: the weighted total and the total of the weights.
__attribute__((noinline)) double paired_chains(const double* x, const double* w, size_t n) {
  double a = -0.0, b = -0.0;
  for (size_t i = 0; i < n; ++i) {
    a = a + x[i] * w[i];
    b = b + w[i];
  }
  return a / b;
}

__attribute__((noinline)) void scatter(const double* x, const double* w, size_t n, double* s) {
  for (size_t i = 0; i < n; ++i) s[static_cast<size_t>(x[i])] += w[i];
}

uint64_t lcg(uint64_t& s) {
  s = s * 6364136223846793005ull + 1442695040888963407ull;
  return s >> 11;
}

Array random_array(Shape shape, uint64_t seed, double scale) {
  Array a = unwrap_shape(Array::uninit(shape));
  for (size_t i = 0; i < a.size(); ++i) a.ptr()[i] = static_cast<double>(lcg(seed)) / 9007199254740992.0 * scale;
  return a;
}

struct Row {
  const char* name;
  std::function<void()> ours, limit;
  int reps;
};

}  // namespace

// The calling-thread reductions of the speed survey, each against the limit that bounds it:
// one pass of reads of the same bytes (eight vectorised integer accumulators), or the plain
// loop of the work its order fixes (one dependent chain of additions per pinned sum, the
// scatter of the bin sums). Ours and the limit are timed in alternation.
KEL_BENCH_CASE("statistics/reduction_rows") {
  const size_t big = 10000000, mid = 1000000;
  const Array v = random_array(Shape{big}, 1, 1.0);
  const Array m = random_array(Shape{1000, 1000}, 2, 1.0);
  const Array bins = [] {
    Array b = random_array(Shape{1000000}, 3, 1000.0);
    for (size_t i = 0; i < b.size(); ++i) b.ptr()[i] = static_cast<double>(static_cast<size_t>(b.ptr()[i]));
    return b;
  }();
  const Array w = random_array(Shape{mid}, 4, 1.0);
  const Array xa = random_array(Shape{mid}, 5, 1.0);
  const NdArray nv = NdArray::real(v.clone()), nm = NdArray::real(m.clone());
  const NdArray small = NdArray::real(random_array(Shape{1000}, 6, 1.0));
  std::vector<double> counts(1000);
  const double* pv = v.ptr();
  const double* pm = m.ptr();
  auto reads = [](const double* p, size_t n) { return [p, n] { sink_u = plain_read(p, n); }; };

  const Row rows[] = {
      {"argmax 1e7", [&] { sink_u = *stats::argmax_flat(nv); }, reads(pv, big), 7},
      {"argmin 1e7", [&] { sink_u = *stats::argmin_flat(nv); }, reads(pv, big), 7},
      {"argmax_axis 1 1000x1000", [&] { sink = stats::argmax_axis(nm, 1)->data.ptr()[0]; }, reads(pm, mid), 25},
      {"argmin_axis 1 1000x1000", [&] { sink = stats::argmin_axis(nm, 1)->data.ptr()[0]; }, reads(pm, mid), 25},
      {"nanmax 1e7", [&] { sink = stats::nan_reduce(nv, std::nullopt, false, stats::NanReduce::Max)->data.ptr()[0]; },
       reads(pv, big), 7},
      {"nanmin 1e7", [&] { sink = stats::nan_reduce(nv, std::nullopt, false, stats::NanReduce::Min)->data.ptr()[0]; },
       reads(pv, big), 7},
      {"nanvar 1e7 (limit: the two chains)",
       [&] { sink = stats::nan_variance(v, std::nullopt, 0, false, false)->data.ptr()[0]; },
       [&] { sink = two_chains(pv, big); }, 5},
      {"nanstd 1e7 (limit: the two chains)",
       [&] { sink = stats::nan_variance(v, std::nullopt, 0, false, true)->data.ptr()[0]; },
       [&] { sink = two_chains(pv, big); }, 5},
      {"sum axis 0 1000x1000", [&] { sink = stats::sum_reduce(nm, 0, false)->data.ptr()[0]; }, reads(pm, mid), 25},
      {"mean axis 0 1000x1000", [&] { sink = stats::mean_reduce(nm, 0, false)->data.ptr()[0]; }, reads(pm, mid), 25},
      {"bincount_weighted 1e6 (limit: the scatter)",
       [&] { sink = stats::bincount_weighted(bins, w, 0)->ptr()[0]; },
       [&] {
         std::fill(counts.begin(), counts.end(), 0.0);
         scatter(bins.ptr(), w.ptr(), mid, counts.data());
         sink = counts[0];
       },
       25},
      {"average weights 1e6 (limit: the two chains side by side)",
       [&] { sink = stats::weighted_average(xa, std::nullopt, &w, false)->ptr()[0]; },
       [&] { sink = paired_chains(xa.ptr(), w.ptr(), mid); }, 25},
      // Neighbouring routes of the same functions.
      {"argmax_axis 0 1000x1000", [&] { sink = stats::argmax_axis(nm, 0)->data.ptr()[0]; }, reads(pm, mid), 25},
      {"nanmax axis 0 1000x1000", [&] { sink = stats::nan_reduce(nm, 0, false, stats::NanReduce::Max)->data.ptr()[0]; },
       reads(pm, mid), 25},
      {"nanmax axis 1 1000x1000", [&] { sink = stats::nan_reduce(nm, 1, false, stats::NanReduce::Max)->data.ptr()[0]; },
       reads(pm, mid), 25},
      {"nanvar axis 0 1000x1000", [&] { sink = stats::nan_variance(m, 0, 0, false, false)->data.ptr()[0]; },
       reads(pm, mid), 25},
      {"nanvar axis 1 1000x1000", [&] { sink = stats::nan_variance(m, 1, 0, false, false)->data.ptr()[0]; },
       reads(pm, mid), 25},
      {"sum axis 1 1000x1000", [&] { sink = stats::sum_reduce(nm, 1, false)->data.ptr()[0]; }, reads(pm, mid), 25},
      {"argmax 1000 (x 1000 calls)",
       [&] {
         for (int c = 0; c < 1000; ++c) sink_u = *stats::argmax_flat(small);
       },
       [&] {
         for (int c = 0; c < 1000; ++c) sink_u = plain_read(small.data.ptr(), 1000);
       },
       25},
  };
  for (const Row& r : rows) {
    // Alternated, so both see the same disturbances.
    double ours = 1e300, lim = 1e300;
    for (int k = 0; k < r.reps; ++k) {
      ours = std::min(ours, seconds(r.ours));
      lim = std::min(lim, seconds(r.limit));
    }
    bench::row(r.name, ours, lim);
  }
}
