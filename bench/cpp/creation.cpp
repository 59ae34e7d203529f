// Ranges of values, against the loops they replaced and the limits that bound them.
#include <cmath>
#include <cstring>
#include <vector>

#include "creation/creation.hpp"
#include "lib/core/array.hpp"

#include "registry.hpp"

// arange and logspace of 10^7 values on the calling thread, each into new storage as the
// module functions write it, beside the loops they replaced (a test per value for arange, two
// passes for logspace), against the limits: a copy of the same bytes into new storage for
// arange, a plain loop of pow over the same exponents into memory already touched for logspace.
KEL_BENCH_CASE("creation/ranges") {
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
  bench::row(std::format("arange n={} vs copy into new storage", n), arange, copy);
  bench::row(std::format("arange, a test per value n={} vs copy into new storage", n), arange_tested, copy);
  bench::row(std::format("logspace n={} vs plain pow loop", n), logspace, pow_plain);
  bench::row(std::format("logspace, two passes n={} vs plain pow loop", n), logspace_two, pow_plain);
}
