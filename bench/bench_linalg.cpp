// Matrix products of linalg against cblas_dgemm called directly on the same buffers in the
// same run (goal: ratio <= 1.05): matmul of row-major matrices, and inner, whose b is passed
// transposed. A third column calls cblas_dgemm into a new array each time, as a product
// result must be: the page faults of fresh memory are the part of the gap no caller avoids.
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "linalg/linalg.hpp"

#include "timing.hpp"

using namespace kel;

namespace {

// Best time of each, measured in alternation so all see the same machine state.
std::vector<double> best_each(int reps, const std::vector<std::function<void()>>& runs) {
  std::vector<double> best(runs.size(), 1e300);
  for (int r = 0; r < reps; ++r)
    for (size_t i = 0; i < runs.size(); ++i) best[i] = std::min(best[i], seconds(runs[i]));
  return best;
}

Array random_matrix(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  Array a = unwrap_shape(Array::uninit(std::array<size_t, 2>{n, n}));
  for (size_t i = 0; i < n * n; ++i) a.ptr()[i] = d(rng);
  return a;
}

}  // namespace

int main() {
  for (size_t n : {1000, 2000}) {
    const NdArray a = NdArray::real(random_matrix(n, 1));
    const NdArray b = NdArray::real(random_matrix(n, 2));
    Array c = unwrap_shape(Array::uninit(std::array<size_t, 2>{n, n}));
    const int ni = static_cast<int>(n);
    const int reps = n <= 1000 ? 9 : 5;
    (void)linalg::matmul(a, b);  // loads the library and starts its threads
    for (const bool transposed : {false, true}) {
      const CBLAS_TRANSPOSE tb = transposed ? CblasTrans : CblasNoTrans;
      auto direct = [&](double* out) {
        cblas_dgemm(CblasRowMajor, CblasNoTrans, tb, ni, ni, ni, 1.0, a.data.ptr(), ni, b.data.ptr(), ni, 0.0, out, ni);
      };
      const std::vector<double> t = best_each(
          reps, {[&] { (void)(transposed ? linalg::inner(a, b) : linalg::matmul(a, b)); }, [&] { direct(c.ptr()); },
                 [&] {
                   Array out = unwrap_shape(Array::zeros(std::array<size_t, 2>{n, n}));
                   direct(out.ptr());
                 }});
      const double flops = 2.0 * double(n) * double(n) * double(n);
      std::printf("%-22s n=%-5zu ours %8.2f ms  cblas_dgemm %8.2f ms  ratio %.3f  (%.1f GFLOP/s)"
                  "  [into a new array: %8.2f ms, ratio %.3f]\n",
                  transposed ? "inner (b transposed)" : "matmul", n, t[0] * 1e3, t[1] * 1e3, t[0] / t[1],
                  flops / t[0] / 1e9, t[2] * 1e3, t[0] / t[2]);
    }
  }
  return 0;
}
