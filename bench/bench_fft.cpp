// Time per complex transform of kel's FFT and, when available, of FFTW 3 with FFTW_ESTIMATE
// plans on the same data in the same run. Usage: bench_fft [length ...]; KEL_FFT_LEVEL=0|1|2
// forces the baseline, AVX2 or AVX-512 kernels.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fft/fft.hpp"
#include "fft/fft_internal.hpp"

#ifdef KEL_HAVE_FFTW3
#include <fftw3.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Best time per call of run() over several blocks; the buffer is restored before each block
// of four calls so values stay far from overflow.
template <class F>
double time_per_call(double* buf, const std::vector<double>& init, double budget_s, F&& run) {
  const size_t bytes = init.size() * sizeof(double);
  std::memcpy(buf, init.data(), bytes);
  run();  // warm up
  double best = 1e30, spent = 0;
  int blocks = 0;
  while (blocks < 3 || (spent < budget_s && blocks < 2000)) {
    std::memcpy(buf, init.data(), bytes);
    const auto t0 = Clock::now();
    for (int i = 0; i < 4; ++i) run();
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::min(best, dt / 4);
    spent += dt;
    ++blocks;
  }
  return best;
}

void bench(size_t n, double budget_s) {
  std::vector<double> init(2 * n);
  for (size_t i = 0; i < n; ++i) init[2 * i] = std::sin(0.1 * i), init[2 * i + 1] = std::cos(0.37 * i);
  double* buf = static_cast<double*>(std::aligned_alloc(64, ((2 * n * sizeof(double)) + 63) & ~size_t(63)));

  auto t0 = Clock::now();
  kel::fft::Plan plan(n, kel::fft::Direction::Forward);
  const double plan_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const double ours = time_per_call(buf, init, budget_s, [&] { plan.execute(buf); });
  std::printf("%9zu  %11.2f", n, ours * 1e6);
#ifdef KEL_HAVE_FFTW3
  fftw_plan fp = fftw_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(buf),
                                  reinterpret_cast<fftw_complex*>(buf), FFTW_FORWARD, FFTW_ESTIMATE);
  const double theirs = time_per_call(buf, init, budget_s, [&] { fftw_execute(fp); });
  fftw_destroy_plan(fp);
  std::printf("  %11.2f  %6.2f", theirs * 1e6, ours / theirs);
#endif
  std::printf("  %8.1f  %s\n", plan_ms, plan.describe());
  std::free(buf);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(std::strtoull(argv[i], nullptr, 10));
  if (lengths.empty()) {
    for (int k = 10; k <= 22; ++k) lengths.push_back(size_t(1) << k);
    for (size_t v : {2187, 59049, 1594323}) lengths.push_back(v);     // 3^7, 3^10, 3^13
    for (size_t v : {3125, 78125, 1953125}) lengths.push_back(v);     // 5^5, 5^7, 5^9
    for (size_t v : {1000, 1000000, 10007, 999983}) lengths.push_back(v);  // primes near 1e4, 1e6
  }
  if (const char* lv = std::getenv("KEL_FFT_LEVEL"))
    if (!kel::fft::detail::set_kernel_level(std::atoi(lv))) std::printf("kernel level %s not supported here\n", lv);
  std::printf("fft kernels: %s\n", kel::fft::detail::active_kernels().name);
#ifdef KEL_HAVE_FFTW3
  std::printf("%9s  %11s  %11s  %6s  %8s  %s\n", "length", "kel us", "fftw us", "ratio", "plan ms", "plan");
#else
  std::printf("%9s  %11s  %8s  %s   (built without FFTW 3)\n", "length", "kel us", "plan ms", "plan");
#endif
  for (size_t n : lengths) bench(n, 0.25);
}
