// The sort routines on input shapes: each shape's time beside the same routine on uniform
// random input of the same length at the same level, and beside a plain copy of the records
// the routine sorts. The shapes are the ones bench/suite/sorting_shapes.py gives the module.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <format>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "lib/core/targets.hpp"
#include "sorting/sort.hpp"

#include "registry.hpp"

using namespace kel;

namespace {

constexpr const char* kShapes[] = {"random",       "sorted",        "reversed",       "rising-falling",
                                   "runs of 1000", "all equal",     "two values",     "16 distinct",
                                   "ints < 1000",  "one NaN",       "1% NaN",         "10% zeros +-",
                                   "few infs",     "nearly sorted"};
constexpr size_t kShapeCount = std::size(kShapes);

// Shape k of n values from uniform [0, 1). The NaN, zero and infinity shapes overwrite the
// random draw of the same seed, so random is also their input without those values.
std::vector<double> shape(size_t k, size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed * 1000003 + n);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::string_view name = kShapes[k];
  if (name == "sorted") std::sort(v.begin(), v.end());
  else if (name == "reversed") std::sort(v.begin(), v.end(), std::greater<>());
  else if (name == "rising-falling") {
    std::sort(v.begin(), v.begin() + n / 2);
    std::sort(v.begin() + n / 2, v.end(), std::greater<>());
  } else if (name == "runs of 1000") {
    for (size_t i = 0; i < n; i += 1000) std::sort(v.begin() + i, v.begin() + std::min(n, i + 1000));
  } else if (name == "all equal") std::fill(v.begin(), v.end(), 0.5);
  else if (name == "two values") for (double& x : v) x = std::floor(x * 2);
  else if (name == "16 distinct") for (double& x : v) x = std::floor(x * 16);
  else if (name == "ints < 1000") for (double& x : v) x = std::floor(x * 1000);
  else if (name == "one NaN") v[n / 2] = nan;
  else if (name == "1% NaN") {
    for (double& x : v)
      if (u(rng) < 0.01) x = nan;
  } else if (name == "10% zeros +-") {
    for (double& x : v) {
      const double w = u(rng);
      if (w < 0.05) x = -0.0;
      else if (w < 0.1) x = 0.0;
    }
  } else if (name == "few infs") {
    for (size_t j = 0; j < 16; ++j) v[j * (n / 16) + n / 32] = j % 2 ? -inf : inf;
  } else if (name == "nearly sorted") {
    std::sort(v.begin(), v.end());
    for (size_t j = 0; j < n / 100; ++j) std::swap(v[rng() % n], v[rng() % n]);
  }
  return v;
}

// One routine on one input: fill() restores the records it sorts (untimed), run() sorts them,
// bytes is the size of those records (the plain copy's).
struct Work {
  std::function<void()> fill, run;
  size_t bytes;
};

struct Input {
  std::vector<double> x, y;  // the shape of seeds 1 and 2 (imaginary parts, the second key)
};

struct Buffers {
  std::vector<double> values, out, im;
  std::vector<LanePair> pairs;
  std::vector<ComplexEntry> complex;
  std::vector<UniqueEntry> unique;
  std::vector<uint64_t> idx, keys;
};

using Maker = Work (*)(const Input&, Buffers&);

Work ascending(const Input& in, Buffers& b) {
  return {[&] { b.values = in.x; }, [&] { sort_f64_ascending(b.values); }, 8 * in.x.size()};
}

Work total(const Input& in, Buffers& b) {
  return {[&] { b.values = in.x; }, [&] { sort_f64_total(b.values); }, 8 * in.x.size()};
}

Work argsort(const Input& in, Buffers& b) {
  return {[&] { b.out.resize(in.x.size()); }, [&] { argsort_values(in.x, b.out.data()); }, 8 * in.x.size()};
}

Work lane_pairs(const Input& in, Buffers& b) {
  return {[&] {
            b.pairs.resize(in.x.size());
            for (size_t i = 0; i < in.x.size(); ++i) b.pairs[i] = LanePair{i, in.x[i]};
          },
          [&] { sort_lane_pairs(b.pairs); }, sizeof(LanePair) * in.x.size()};
}

// As the module sorts a complex lane: the vector sort of the parts where it takes them, else
// the entries, made and written back in the time.
Work complex_values(const Input& in, Buffers& b) {
  return {[&] {
            b.values = in.x;
            b.im = in.y;
            b.keys.resize(3 * in.x.size());
          },
          [&] {
            const size_t n = b.values.size();
            if (sort_complex_values(b.values.data(), b.im.data(), n, 1, b.keys.data())) return;
            b.complex.resize(n);
            for (size_t t = 0; t < n; ++t) b.complex[t] = ComplexEntry{b.values[t], b.im[t], t};
            sort_complex_entries(b.complex);
            for (size_t t = 0; t < n; ++t) {
              b.values[t] = b.complex[t].re;
              b.im[t] = b.complex[t].im;
            }
          },
          16 * in.x.size()};
}

Work complex_entries(const Input& in, Buffers& b) {
  return {[&] {
            b.complex.resize(in.x.size());
            for (size_t t = 0; t < in.x.size(); ++t) b.complex[t] = ComplexEntry{in.x[t], in.y[t], t};
          },
          [&] { sort_complex_entries(b.complex); }, sizeof(ComplexEntry) * in.x.size()};
}

Work unique_entries(const Input& in, Buffers& b) {
  return {[&] {
            b.unique.resize(in.x.size());
            for (size_t t = 0; t < in.x.size(); ++t) b.unique[t] = UniqueEntry{in.x[t], t};
          },
          [&] { sort_unique_full_entries(b.unique); }, sizeof(UniqueEntry) * in.x.size()};
}

// Two keys, the shape deciding first and its seed-2 draw breaking ties.
Work by_keys(const Input& in, Buffers& b) {
  return {[&] {
            b.idx.resize(in.x.size());
            std::iota(b.idx.begin(), b.idx.end(), uint64_t(0));
          },
          [&] {
            const std::span<const double> keys[] = {in.y, in.x};
            sort_indices_by_keys(b.idx, keys);
          },
          8 * in.x.size()};
}

std::string length_id(size_t n) { return n == 100000 ? "1e5" : n == 1000000 ? "1e6" : std::to_string(n); }

// Every shape at 10^5 and 10^6 on every level: a row against random (same level, the random
// input timed in turns with each shape, its least kept), one of random against the plain copy,
// then the table of both ratios, shapes by (length, level).
void shapes_case(Maker make) {
  const size_t lengths[] = {100000, 1000000};
  const int levels = targets::best_level() + 1;
  // ratio[shape][column], column = length-major, level-minor
  std::vector<std::vector<double>> to_random(kShapeCount), to_copy(kShapeCount);
  std::vector<std::string> columns;
  for (size_t n : lengths) {
    const int reps = n >= 1000000 ? 3 : 6;
    std::vector<Input> inputs(kShapeCount);
    for (size_t k = 0; k < kShapeCount; ++k) inputs[k] = Input{shape(k, n, 1), shape(k, n, 2)};
    std::vector<char> src(8 * 3 * n, 0x5a), dst(8 * 3 * n, 0);
    for (int level = 0; level < levels; ++level) {
      if (!targets::testing::force_level(level)) continue;
      const std::string at = std::format("n={} level {}", length_id(n), level);
      columns.push_back(std::format("{} L{}", length_id(n), level));
      Buffers b, bs;
      const Work base = make(inputs[0], b);
      const size_t bytes = base.bytes;
      const double copy = best_of(reps, [&] { std::memcpy(dst.data(), src.data(), bytes); });
      double rand_t = 1e300;
      std::vector<double> times(kShapeCount);
      for (size_t k = 0; k < kShapeCount; ++k) {
        const Work w = make(inputs[k], bs);
        double t = 1e300;
        for (int r = 0; r < reps; ++r) {
          t = std::min(t, best_of(1, w.fill, w.run));
          rand_t = std::min(rand_t, best_of(1, base.fill, base.run));
        }
        times[k] = t;
      }
      times[0] = std::min(times[0], rand_t);
      for (size_t k = 0; k < kShapeCount; ++k) {
        bench::row(std::format("{} {}", kShapes[k], at), times[k], rand_t);
        to_random[k].push_back(times[k] / rand_t);
        to_copy[k].push_back(times[k] / copy);
      }
      bench::row(std::format("random vs plain copy {}", at), rand_t, copy);
    }
    targets::testing::release();
  }
  bench::text("  time / random at the same length and level (time / plain copy of the records)");
  std::string head = std::format("  {:16}", "shape");
  for (const auto& c : columns) head += std::format(" {:>16}", c);
  bench::text("{}", head);
  for (size_t k = 0; k < kShapeCount; ++k) {
    std::string line = std::format("  {:16}", kShapes[k]);
    for (size_t c = 0; c < columns.size(); ++c)
      line += std::format(" {:>16}", std::format("{:.2f} ({:.1f})", to_random[k][c], to_copy[k][c]));
    bench::text("{}", line);
  }
}

// Whether the sort kept every value and put the NaN-free ones in order (NaN shapes: only kept).
void check_ascending() {
  for (size_t k = 0; k < kShapeCount; ++k) {
    std::vector<double> v = shape(k, 100000, 1), w = v;
    sort_f64_ascending(w);
    auto bits = [](std::vector<double> a) {
      std::vector<uint64_t> u(a.size());
      std::memcpy(u.data(), a.data(), 8 * a.size());
      std::sort(u.begin(), u.end());
      return u;
    };
    const bool nan = std::any_of(v.begin(), v.end(), [](double x) { return x != x; });
    bench::check(bits(v) == bits(w), std::format("sort_f64_ascending of {} is a permutation", kShapes[k]));
    if (!nan) bench::check(std::is_sorted(w.begin(), w.end()), std::format("sort_f64_ascending of {} in order", kShapes[k]));
  }
}

}  // namespace

KEL_BENCH_CASE("sorting_shapes/sort_f64_ascending") {
  check_ascending();
  shapes_case(ascending);
}
KEL_BENCH_CASE("sorting_shapes/argsort_values") { shapes_case(argsort); }
KEL_BENCH_CASE("sorting_shapes/sort_lane_pairs") { shapes_case(lane_pairs); }
KEL_BENCH_CASE("sorting_shapes/sort_f64_total") { shapes_case(total); }
KEL_BENCH_CASE("sorting_shapes/sort_complex_values") { shapes_case(complex_values); }
KEL_BENCH_CASE("sorting_shapes/sort_complex_entries") { shapes_case(complex_entries); }
KEL_BENCH_CASE("sorting_shapes/sort_unique_full_entries") { shapes_case(unique_entries); }
KEL_BENCH_CASE("sorting_shapes/sort_indices_by_keys") { shapes_case(by_keys); }
