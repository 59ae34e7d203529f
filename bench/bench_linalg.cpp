// Matrix products of linalg against cblas_dgemm called directly on the same buffers in the
// same run (goal: ratio <= 1.05): matmul of row-major matrices, and inner, whose b is passed
// transposed. Prints each time, the ratio and the rate.
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

#include "linalg/linalg.hpp"

using namespace kel;

namespace {

double seconds(const std::function<void()>& run) {
  const auto t0 = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best times of the two, measured in alternation so both see the same machine state.
std::pair<double, double> best_pair(int reps, const std::function<void()>& ours, const std::function<void()>& ref) {
  double a = 1e300, b = 1e300;
  for (int r = 0; r < reps; ++r) {
    b = std::min(b, seconds(ref));
    a = std::min(a, seconds(ours));
  }
  return {a, b};
}

Array random_matrix(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  Array a = unwrap_shape(Array::uninit(std::array<size_t, 2>{n, n}));
  for (size_t i = 0; i < n * n; ++i) a.ptr()[i] = d(rng);
  return a;
}

void row(const char* what, size_t n, double ours, double ref) {
  const double flops = 2.0 * double(n) * double(n) * double(n);
  std::printf("%-28s n=%-5zu ours %8.2f ms  cblas_dgemm %8.2f ms  ratio %.3f  (%.1f GFLOP/s)\n", what, n, ours * 1e3,
              ref * 1e3, ours / ref, flops / ours / 1e9);
}

}  // namespace

int main() {
  for (size_t n : {1000, 2000}) {
    const NdArray a = NdArray::real(random_matrix(n, 1));
    const NdArray b = NdArray::real(random_matrix(n, 2));
    Array c = unwrap_shape(Array::uninit(std::array<size_t, 2>{n, n}));
    const int ni = static_cast<int>(n);
    const int reps = n <= 1000 ? 7 : 4;
    // Warm up the library's threads once.
    (void)linalg::matmul(a, b);
    const auto [ours, ref] = best_pair(reps, [&] { (void)linalg::matmul(a, b); }, [&] {
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, ni, ni, ni, 1.0, a.data.ptr(), ni, b.data.ptr(), ni, 0.0,
                  c.ptr(), ni);
    });
    row("matmul", n, ours, ref);
    const auto [ours_t, ref_t] = best_pair(reps, [&] { (void)linalg::inner(a, b); }, [&] {
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, ni, ni, ni, 1.0, a.data.ptr(), ni, b.data.ptr(), ni, 0.0,
                  c.ptr(), ni);
    });
    row("inner (b transposed)", n, ours_t, ref_t);
  }
  return 0;
}
