// Timing helpers shared by the C++ benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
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
