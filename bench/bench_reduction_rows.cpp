// The calling-thread reductions of the speed survey, each against the limit that bounds it,
// measured in the same run: one pass of reads of the same bytes (eight vectorised integer
// accumulators), or the plain loop of the work its order fixes (one dependent chain of
// additions per pinned sum, the scatter of the bin sums). Prints the best time of each, the
// limit and the ratio limit / ours. `--tsv` prints name, ours, limit (seconds) per line for
// bench_reduction_rows.py, which runs several builds of this file side by side.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "statistics/kernels.hpp"
#include "statistics/statistics.hpp"

#include "timing.hpp"

using namespace kel;

namespace {

volatile uint64_t sink_u;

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

int main(int argc, char** argv) {
  const bool tsv = argc > 1 && std::string_view(argv[1]) == "--tsv";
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
  if (!tsv) std::printf("best time of each; ratio = limit / ours (1.00 is the limit)\n");
  for (const Row& r : rows) {
    // Alternated, so both see the same disturbances.
    double ours = 1e300, lim = 1e300;
    for (int k = 0; k < r.reps; ++k) {
      ours = std::min(ours, seconds(r.ours));
      lim = std::min(lim, seconds(r.limit));
    }
    if (tsv)
      std::printf("%s\t%.9g\t%.9g\n", r.name, ours, lim);
    else
      std::printf("%-58s %9.3f ms  limit %9.3f ms  ratio %.2f\n", r.name, ours * 1e3, lim * 1e3, lim / ours);
  }
  return 0;
}
