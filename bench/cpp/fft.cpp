// Complex transforms against FFTW 3 (FFTW_ESTIMATE plans) on the same data, when the build
// found it. KEL_FFT_LENGTHS="1024 4096 ..." replaces the default lengths; KEL_FFT_LEVEL=0|1|2
// forces the baseline, AVX2 or AVX-512 kernels.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "fft/fft.hpp"
#include "fft/fft_internal.hpp"
#include "lib/core/targets.hpp"

#ifdef KEL_HAVE_FFTW3
#include <fftw3.h>
#endif

#include "registry.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Best time per call of run() over several blocks; the buffer is restored before each block
// of four calls so values stay far from overflow.
template <class F>
double time_per_call(double* buf, const std::vector<double>& init, double budget_s, F&& run) {
  // Callers set the size through init: buf must hold at least init.size() doubles.
  const size_t bytes = init.size() * sizeof(double);
  std::memcpy(buf, init.data(), bytes);
  run();  // warm up
  double best = 1e30, spent = 0;
  int blocks = 0;
  // At least three blocks run even when one exceeds the budget, and at most 2000 for tiny lengths.
  // Only the timed calls count towards spent, not the copies that restore the buffer.
  while (blocks < 3 || (spent < budget_s && blocks < 2000)) {
    std::memcpy(buf, init.data(), bytes);
    const auto t0 = Clock::now();
    for (int i = 0; i < 4; ++i) run();
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    // Each block gives the mean of its four calls, and the smallest mean is kept, so a block
    // disturbed by other load does not raise the result.
    best = std::min(best, dt / 4);
    spent += dt;
    ++blocks;
  }
  return best;
}

// Both libraries work in place on the one buffer, so they see the same alignment and data.
// Planning is timed once, on its own, and stays out of the per-call figures.
void transform(size_t n, double budget_s) {
  std::vector<double> init(2 * n);
  // Interleaved complex values: real parts at even indices, imaginary parts at odd ones.
  for (size_t i = 0; i < n; ++i) init[2 * i] = std::sin(0.1 * i), init[2 * i + 1] = std::cos(0.37 * i);
  // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
  // up to 64: n=10007 needs 160112 bytes and gets 160128.
  double* buf = static_cast<double*>(std::aligned_alloc(64, ((2 * n * sizeof(double)) + 63) & ~size_t(63)));

  auto t0 = Clock::now();
  kel::fft::Plan plan(n, kel::fft::Direction::Forward);
  const double plan_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const double ours = time_per_call(buf, init, budget_s, [&] { plan.execute(buf); });
#ifdef KEL_HAVE_FFTW3
  // FFTW_ESTIMATE plans without overwriting the arrays. Passing buf as input and output makes the
  // transform in place.
  fftw_plan fp = fftw_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(buf),
                                  reinterpret_cast<fftw_complex*>(buf), FFTW_FORWARD, FFTW_ESTIMATE);
  const double theirs = time_per_call(buf, init, budget_s, [&] { fftw_execute(fp); });
  fftw_destroy_plan(fp);
  bench::row(std::format("n={} vs fftw estimate", n), ours, theirs);
#else
  bench::text("n={}: {:.2f} us per transform (built without FFTW 3: no limit)", n, ours * 1e6);
#endif
  bench::text("n={}: plan {:.1f} ms, {}", n, plan_ms, plan.describe());
  std::free(buf);
}

}  // namespace

KEL_BENCH_CASE("fft/transforms") {
  std::vector<size_t> lengths;
  if (const char* env = std::getenv("KEL_FFT_LENGTHS")) {
    std::string s(env);
    // Commas become blanks, so "1024,4096" and "1024 4096" read alike.
    std::replace(s.begin(), s.end(), ',', ' ');
    std::istringstream in(s);
    for (size_t v; in >> v;) lengths.push_back(v);
    // Extraction stops short of the end at a token that is no number, as in "1024 q". Zero parses
    // well, so it is looked for separately.
    if (!in.eof() || std::find(lengths.begin(), lengths.end(), size_t(0)) != lengths.end())
      throw std::invalid_argument(std::format("KEL_FFT_LENGTHS: positive lengths expected, got \"{}\"", env));
  }
  if (lengths.empty()) {
    // Powers of two from 1024 to 4194304.
    for (int k = 10; k <= 22; ++k) lengths.push_back(size_t(1) << k);
    for (size_t v : {2187, 59049, 1594323}) lengths.push_back(v);          // 3^7, 3^10, 3^13
    for (size_t v : {3125, 78125, 1953125}) lengths.push_back(v);          // 5^5, 5^7, 5^9
    // 1000 and 1000000 are products of 2s and 5s, which mix two radices; the other two are the
    // primes.
    for (size_t v : {1000, 1000000, 10007, 999983}) lengths.push_back(v);  // primes near 1e4, 1e6
  }
  // Forced before the note and the first plan, so that both see the chosen level. The runner
  // releases it after the case.
  if (const char* lv = std::getenv("KEL_FFT_LEVEL"))
    if (!kel::targets::testing::force_level(std::atoi(lv)))
      bench::text("kernel level {} not supported here", lv);
  bench::note(std::format("fft kernels: {}", kel::fft::detail::active().name));
  for (size_t n : lengths) transform(n, 0.25);
}
