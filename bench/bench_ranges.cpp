// arange and logspace of 10^7 values on the calling thread, in ms, each into new storage as
// the module functions write it, beside the loops they replaced (a test per value for arange,
// two passes for logspace) and the limits that bound them, all measured in the same run: a copy
// of the same bytes into new storage for arange, a plain loop of pow over the same exponents
// into memory already touched for logspace.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "creation/ranges.hpp"
#include "lib/core/array.hpp"

#include "timing.hpp"

int main() {
  const size_t n = 10000000;
  const int reps = 7;
  std::vector<double> src(n, 0.5), exps(n), kept(n);
  const double step = 3.0 / double(n - 1);
  for (size_t i = 0; i < n; ++i) exps[i] = double(i) * step;

  const double copy = best_of(reps, [&] {
    kel::Storage s = kel::Storage::uninit(n);
    std::memcpy(s.data(), src.data(), n * sizeof(double));
    sink = s.data()[n / 2];
  });
  const double arange = best_of(reps, [&] {
    kel::Storage s = kel::Storage::uninit(n);
    sink = double(kel::creation::arange_values(s.data(), n, 0.0, double(n), 1.0));
  });
  const double arange_tested = best_of(reps, [&] {
    kel::Storage s = kel::Storage::uninit(n);
    double* p = s.data();
    size_t k = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const double v = double(i) * 1.0 + 0.0;
      if (!(double(n) > v)) break;
      p[k++] = v;
    }
    sink = double(k);
  });
  const double pow_plain = best_of(reps, [&] {
    for (size_t i = 0; i < n; ++i) kept[i] = std::pow(10.0, exps[i]);
    sink = kept[n / 2];
  });
  const double logspace = best_of(reps, [&] {
    kel::Storage s = kel::Storage::uninit(n);
    kel::creation::logspace_values(s.data(), n, 0.0, step, 10.0);
    sink = s.data()[n / 2];
  });
  const double logspace_two = best_of(reps, [&] {
    kel::Storage s = kel::Storage::uninit(n);
    double* p = s.data();
    for (size_t i = 0; i < n; ++i) p[i] = double(i) * step + 0.0;
    for (size_t i = 0; i < n; ++i) p[i] = std::pow(10.0, p[i]);
    sink = p[n / 2];
  });
  std::printf("ranges of %zu values on one thread (ms; ratio to the limit in brackets)\n", n);
  std::printf("  arange    %7.2f [%.2fx copy]   a test per value %7.2f [%.2fx]   copy into new storage %7.2f\n",
              arange * 1e3, arange / copy, arange_tested * 1e3, arange_tested / copy, copy * 1e3);
  std::printf("  logspace  %7.2f [%.2fx pow]    two passes       %7.2f [%.2fx]   plain pow loop %7.2f\n",
              logspace * 1e3, logspace / pow_plain, logspace_two * 1e3, logspace_two / pow_plain, pow_plain * 1e3);
  return 0;
}
