// Matrix products of linalg against cblas_dgemm called directly on the same buffers.
#include <cblas.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <vector>

#include "linalg/linalg.hpp"

#include "registry.hpp"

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

// matmul of row-major matrices, and inner, whose b is passed transposed, against cblas_dgemm
// into a buffer kept across calls (goal: within 5%); and against cblas_dgemm into a new array
// each time, as a product result must be: the page faults of fresh memory are the part of the
// gap no caller avoids.
KEL_BENCH_CASE("linalg/products") {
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
      const char* what = transposed ? "inner (b transposed)" : "matmul";
      bench::row(std::format("{} n={} vs cblas_dgemm", what, n), t[0], t[1], "linalg.dgemm");
      bench::row(std::format("{} n={} vs cblas_dgemm into a new array", what, n), t[0], t[2]);
    }
  }
}
