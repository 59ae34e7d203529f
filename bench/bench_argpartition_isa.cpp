// argpartition_along of random doubles at kth n/2 on every instruction level the processor
// has, in one run, each with its ratio to partition_along of the same array (same level), and
// to the selection over (value, position) records side by side in one array, the layout the
// scalar pass used before it read values and positions from two arrays.
#include <bit>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/simd.hpp"
#include "sorting/sorting.hpp"

#include "timing.hpp"

using namespace kel;

namespace {

struct Record {
  double value;
  uint64_t t;
};

uint64_t pick(bool f, uint64_t a, uint64_t b) {
  const uint64_t m = uint64_t(0) - uint64_t(f);
  return (a & m) | (b & ~m);
}

// The same selection as argpartition's scalar pass, over records in one array.
void select_records(Record* P, size_t lo, size_t hi, size_t k) {
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    std::swap(P[mid], P[hi]);
    const double pivot = P[hi].value;
    size_t j = lo;
    for (size_t s = lo; s < hi; ++s) {
      const Record x = P[s], y = P[j];
      const bool below = pivot > x.value;
      const uint64_t xv = std::bit_cast<uint64_t>(x.value), yv = std::bit_cast<uint64_t>(y.value);
      P[j] = Record{std::bit_cast<double>(pick(below, xv, yv)), pick(below, x.t, y.t)};
      P[s] = Record{std::bit_cast<double>(pick(below, yv, xv)), pick(below, y.t, x.t)};
      j += below;
    }
    std::swap(P[j], P[hi]);
    if (j == k) return;
    if (j < k) lo = j + 1;
    else hi = j - 1;
  }
}

}  // namespace

int main() {
  for (size_t n : {size_t(1000), size_t(100000), size_t(1000000), size_t(10000000)}) {
    const int reps = n >= 10000000 ? 3 : n >= 1000000 ? 8 : n >= 100000 ? 40 : 2000;
    std::mt19937_64 rng(n);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = u(rng);
    const size_t shape[] = {n};
    const Array a = unwrap_shape(Array::from_vector(v, shape));
    const std::vector<int64_t> kth = {int64_t(n / 2)};
    std::vector<Record> P(n);
    const double rec = best_of(reps, [&] {
      for (size_t i = 0; i < n; ++i) P[i] = Record{v[i], i};
      select_records(P.data(), 0, n - 1, n / 2);
      sink = static_cast<double>(P[n / 2].t);
    });
    std::printf("n=%-9zu records side by side %10.1f us\n", n, rec * 1e6);
    for (int level = 0; level <= simd::best_level(); ++level) {
      simd::set_level(level);
      const double ap = best_of(reps, [&] { sink = sorting::argpartition_along(a, 0, kth)->ptr()[n / 2]; });
      const double p = best_of(reps, [&] { sink = sorting::partition_along(a, 0, kth)->ptr()[n / 2]; });
      std::printf("  %-8s argpartition %10.1f us  partition %10.1f us  ratio %.2f  | to records %.2f\n",
                  simd::active().name, ap * 1e6, p * 1e6, ap / p, ap / rec);
    }
    simd::set_level(-1);
  }
}
