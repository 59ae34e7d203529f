// Timing helpers shared by the C++ benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

// Wall time of one call of run(), in seconds.
inline double seconds(const std::function<void()>& run) {
  const auto t0 = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best wall time of reps calls of run(): the least disturbed one.
inline double best_of(int reps, const std::function<void()>& run) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) best = std::min(best, seconds(run));
  return best;
}

// As above, with setup() before each call and outside the timing (to restore unsorted input).
inline double best_of(int reps, const std::function<void()>& setup, const std::function<void()>& run) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    setup();
    best = std::min(best, seconds(run));
  }
  return best;
}

// Timed results are stored here so the compiler cannot drop the work that made them.
inline volatile double sink;

// Compiled twice: the vectoriser gives the baseline and the AVX2 form; the wider one where
// the processor has it, so that data within the caches is read as fast as it can be.
template <int Wide>
__attribute__((always_inline)) inline uint64_t plain_read_loop(const double* p, size_t n) {
  uint64_t acc[8] = {};
  const size_t main = n - n % 8;
  for (size_t i = 0; i < main; i += 8)
    for (size_t l = 0; l < 8; ++l) {
      uint64_t u;
      std::memcpy(&u, p + i + l, 8);
      acc[l] += u;
    }
  uint64_t t = 0;
  for (uint64_t v : acc) t += v;
  for (size_t i = main; i < n; ++i) {
    uint64_t u;
    std::memcpy(&u, p + i, 8);
    t += u;
  }
  return t;
}

inline __attribute__((noinline)) uint64_t plain_read_base(const double* p, size_t n) { return plain_read_loop<0>(p, n); }
inline __attribute__((noinline, target("avx2"))) uint64_t plain_read_avx2(const double* p, size_t n) {
  return plain_read_loop<1>(p, n);
}

// The limit of one pass of reads: every byte read once, added into eight integer lanes.
inline uint64_t plain_read(const double* p, size_t n) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? plain_read_avx2(p, n) : plain_read_base(p, n);
}
