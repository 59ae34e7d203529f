// Sort routines against std::stable_sort of the same data with a plain less-than (NaN-free
// input), single-threaded, in the same run; and unique/isin kernels against that sort.
// Prints the time of each and the ratio ours / std (goal: <= 1.2).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "setops/setops.hpp"
#include "sorting/sort.hpp"

#include "timing.hpp"

using namespace kel;

namespace {

// A fixed seed gives the same sequence on each run, and the distribution yields finite values, so
// plain less-than is a valid ordering for the reference sorts.
std::vector<double> random_doubles(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  std::vector<double> v(n);
  for (double& x : v) x = d(rng);
  return v;
}

// Both times are in seconds. A ratio below 1 means ours is faster; throughput counts ours alone,
// so 10^7 elements in 0.5 s print as 20.0 Melem/s.
void row(const char* what, size_t n, double ours, double ref) {
  std::printf("%-34s n=%-9zu ours %9.3f ms  std::stable_sort %9.3f ms  ratio %.2f  (%.1f Melem/s)\n", what, n,
              ours * 1e3, ref * 1e3, ours / ref, n / ours / 1e6);
}

}  // namespace

int main() {
  const size_t sizes[] = {1000, 100000, 1000000, 10000000};
  for (size_t n : sizes) {
    const int reps = n >= 10000000 ? 2 : n >= 1000000 ? 3 : n >= 100000 ? 10 : 400;
    // Several inputs in turn: repeating one short input lets the branch predictor learn it.
    std::vector<std::vector<double>> inputs;
    // Seeds n + k make the inputs differ: n = 1000 uses 1000 to 1007. From 10^6 on only two are
    // held, 160 MB at 10^7. The outer vector must not grow after this loop, because cur points
    // into it.
    for (uint64_t k = 0; k < (n >= 1000000 ? 2u : 8u); ++k) inputs.push_back(random_doubles(n, n + k));
    size_t turn = 0;
    const std::vector<double>* cur = &inputs[0];
    std::vector<double> v;
    // The timed sorts work in place, so they need a fresh unsorted copy. turn is shared by the
    // three fills of this size and never reset, so later measurements continue the rotation.
    auto fill = [&] {
      cur = &inputs[turn++ % inputs.size()];
      v = *cur;
    };
    const double ours = best_of(reps, fill, [&] { sort_f64_ascending(v); });
    const double ref = best_of(reps, fill, [&] { std::stable_sort(v.begin(), v.end()); });
    row("sort_f64_ascending", n, ours, ref);

    std::vector<uint64_t> idx;
    // Restores the identity permutation and moves cur to the next input; the values stay as they
    // are, since only the indices get sorted.
    auto fill_idx = [&] {
      cur = &inputs[turn++ % inputs.size()];
      idx.resize(n);
      for (size_t i = 0; i < n; ++i) idx[i] = i;
    };
    const double a_ours = best_of(reps, fill_idx, [&] { sort_indices_by_value(idx, *cur); });
    const double a_ref = best_of(reps, fill_idx, [&] {
      // Fetched inside the run because the fill repoints cur. Equal values keep ascending indices,
      // as the sort is stable and idx starts as 0, 1, 2 and so on.
      const double* s = cur->data();
      std::stable_sort(idx.begin(), idx.end(), [s](uint64_t i, uint64_t j) { return s[i] < s[j]; });
    });
    row("sort_indices_by_value (argsort 1-D)", n, a_ours, a_ref);

    std::vector<LanePair> pairs;
    auto fill_pairs = [&] {
      cur = &inputs[turn++ % inputs.size()];
      pairs.resize(n);
      for (size_t i = 0; i < n; ++i) pairs[i] = LanePair{i, (*cur)[i]};
    };
    const double p_ours = best_of(reps, fill_pairs, [&] { sort_lane_pairs(pairs); });
    const double p_ref = best_of(reps, fill_pairs, [&] {
      std::stable_sort(pairs.begin(), pairs.end(), [](const LanePair& x, const LanePair& y) { return x.value < y.value; });
    });
    row("sort_lane_pairs (argsort lanes)", n, p_ours, p_ref);
  }

  // 1000 x 10000, every row on the calling thread: the single-threaded cost of the 2-D sort.
  {
    const size_t rows = 1000, len = 10000;
    const std::vector<double> src = random_doubles(rows * len, 7);
    std::vector<double> v;
    std::vector<double> scratch;
    auto fill = [&] { v = src; };
    const double ours = best_of(2, fill, [&] {
      // Row r covers elements r * 10000 up to (r + 1) * 10000 of one block. scratch lives outside
      // the lambda, so one vector serves the rows of both measured runs.
      for (size_t r = 0; r < rows; ++r) sort_f64_ascending(std::span<double>(v.data() + r * len, len), scratch);
    });
    const double ref = best_of(2, fill, [&] {
      for (size_t r = 0; r < rows; ++r) std::stable_sort(v.begin() + r * len, v.begin() + (r + 1) * len);
    });
    row("rows of 1000x10000", rows * len, ours, ref);
  }

  // unique of 10^7 values with many repeats, and isin of 10^7 against 10 and 10^5 values.
  {
    const size_t n = 10000000;
    std::mt19937_64 rng(3);
    Array data = unwrap_shape(Array::uninit(std::vector<size_t>{n}));
    for (size_t i = 0; i < n; ++i) data.ptr()[i] = static_cast<double>(rng() % 1000);
    std::vector<double> v;
    auto fill = [&] { v.assign(data.ptr(), data.ptr() + n); };
    const double ref = best_of(2, fill, [&] { std::stable_sort(v.begin(), v.end()); });
    const double u = best_of(2, [] {}, [&] { (void)setops::unique_bits(data); });
    row("unique, 1000 distinct", n, u, ref);
    for (size_t m : {size_t(10), size_t(100000)}) {
      Array test = unwrap_shape(Array::uninit(std::vector<size_t>{m}));
      // Candidates span 0 to 1999 but data only 0 to 999, so lookups include values that cannot
      // match; at m = 100000 repeats are certain.
      for (size_t i = 0; i < m; ++i) test.ptr()[i] = static_cast<double>(rng() % 2000);
      const double t = best_of(2, [] {}, [&] { (void)setops::isin(data, test, false); });
      std::printf("%-34s n=%-9zu m=%-7zu %9.3f ms  (%.1f Melem/s, ratio to the sort above %.2f)\n", "isin", n, m,
                  t * 1e3, n / t / 1e6, t / ref);
    }
  }
  return 0;
}
