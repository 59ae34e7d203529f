// Sorting, argsort, partition and the set kernels beside them.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/axes.hpp"
#include "lib/core/simd.hpp"
#include "lib/core/targets.hpp"
#include "setops/setops.hpp"
#include "sorting/radix.hpp"
#include "sorting/sort.hpp"
#include "sorting/sorting.hpp"
#include "sorting/vsort.hpp"
#include "threadpool/pool.hpp"

#include "registry.hpp"

using namespace kel;

namespace {

std::vector<double> random_doubles(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  std::vector<double> v(n);
  for (double& x : v) x = d(rng);
  return v;
}

Array random_unit_array(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(0.0, 1.0);
  Array a = unwrap_shape(Array::uninit(std::vector<size_t>{n}));
  for (size_t i = 0; i < n; ++i) a.ptr()[i] = d(rng);
  return a;
}

}  // namespace

// Sort routines against std::stable_sort of the same data with a plain less-than (NaN-free
// input), single-threaded; and unique/isin kernels against that sort. Goal: ours <= 1.2x std.
KEL_BENCH_CASE("sorting/stable") {
  const char* goal = "sorting.stable";
  const size_t sizes[] = {1000, 100000, 1000000, 10000000};
  for (size_t n : sizes) {
    const int reps = n >= 10000000 ? 2 : n >= 1000000 ? 3 : n >= 100000 ? 10 : 400;
    // Several inputs in turn: repeating one short input lets the branch predictor learn it.
    std::vector<std::vector<double>> inputs;
    for (uint64_t k = 0; k < (n >= 1000000 ? 2u : 8u); ++k) inputs.push_back(random_doubles(n, n + k));
    size_t turn = 0;
    const std::vector<double>* cur = &inputs[0];
    std::vector<double> v;
    auto fill = [&] {
      cur = &inputs[turn++ % inputs.size()];
      v = *cur;
    };
    const double ours = best_of(reps, fill, [&] { sort_f64_ascending(v); });
    const double ref = best_of(reps, fill, [&] { std::stable_sort(v.begin(), v.end()); });
    bench::row(std::format("sort_f64_ascending n={}", n), ours, ref, goal);

    std::vector<uint64_t> idx;
    auto fill_idx = [&] {
      cur = &inputs[turn++ % inputs.size()];
      idx.resize(n);
      for (size_t i = 0; i < n; ++i) idx[i] = i;
    };
    const double a_ours = best_of(reps, fill_idx, [&] { sort_indices_by_value(idx, *cur); });
    const double a_ref = best_of(reps, fill_idx, [&] {
      const double* s = cur->data();
      std::stable_sort(idx.begin(), idx.end(), [s](uint64_t i, uint64_t j) { return s[i] < s[j]; });
    });
    bench::row(std::format("sort_indices_by_value (argsort 1-D) n={}", n), a_ours, a_ref, goal);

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
    bench::row(std::format("sort_lane_pairs (argsort lanes) n={}", n), p_ours, p_ref, goal);
  }

  // 1000 x 10000, every row on the calling thread: the single-threaded cost of the 2-D sort.
  {
    const size_t rows = 1000, len = 10000;
    const std::vector<double> src = random_doubles(rows * len, 7);
    std::vector<double> v;
    std::vector<double> scratch;
    auto fill = [&] { v = src; };
    const double ours = best_of(2, fill, [&] {
      for (size_t r = 0; r < rows; ++r) sort_f64_ascending(std::span<double>(v.data() + r * len, len), scratch);
    });
    const double ref = best_of(2, fill, [&] {
      for (size_t r = 0; r < rows; ++r) std::stable_sort(v.begin() + r * len, v.begin() + (r + 1) * len);
    });
    bench::row("rows of 1000x10000", ours, ref, goal);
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
    bench::row(std::format("unique, 1000 distinct n={}", n), u, ref, goal);
    for (size_t m : {size_t(10), size_t(100000)}) {
      Array test = unwrap_shape(Array::uninit(std::vector<size_t>{m}));
      for (size_t i = 0; i < m; ++i) test.ptr()[i] = static_cast<double>(rng() % 2000);
      const double t = best_of(2, [] {}, [&] { (void)setops::isin(data, test, false); });
      bench::row(std::format("isin n={} m={}", n, m), t, ref, goal);
    }
  }
}

// 1-D sort, argsort and unique of random doubles in [0, 1) against std::sort (not stable) of
// the same doubles, on one worker and on all workers. Goals on one worker from 10^5: sort <=
// 0.12x std::sort, argsort <= 2x our sort, unique <= 1.3x our sort. One list is sorted on the
// calling thread, so a sort of 10^7 takes as long on all workers as on one.
KEL_BENCH_CASE("sorting/sort_speed") {
  const size_t all = pool::processor_count();
  std::vector<std::pair<size_t, double>> one_worker_sort;
  for (size_t workers : {size_t(1), all}) {
    pool::rebuild_global_pool(workers);
    bench::note(std::format("{} worker(s)", workers));
    for (size_t n : {size_t(10000), size_t(100000), size_t(1000000), size_t(10000000)}) {
      const int reps = n >= 10000000 ? 3 : n >= 1000000 ? 5 : n >= 100000 ? 20 : 200;
      const Array a = random_unit_array(n, n);
      std::vector<double> v;
      auto fill = [&] { v.assign(a.ptr(), a.ptr() + n); };
      const double ref = best_of(reps, fill, [&] { std::sort(v.begin(), v.end()); });
      const double s = best_of(reps, [] {}, [&] { (void)sorting::sort_lanes(a, 0); });
      const double as = best_of(reps, [] {}, [&] { (void)sorting::argsort_lanes(a, 0); });
      const double u = best_of(reps, [] {}, [&] { (void)setops::unique_bits(a); });
      const bool judged = workers == 1 && n >= 100000;
      const std::string at = std::format("w={} n={}", workers, n);
      bench::row("sort vs std::sort " + at, s, ref, judged ? "sorting.sort_std" : "");
      bench::row("argsort vs sort " + at, as, s, judged ? "sorting.argsort_sort" : "");
      bench::row("unique vs sort " + at, u, s, judged ? "sorting.unique_sort" : "");
      if (workers == 1) one_worker_sort.emplace_back(n, s);
      else
        for (const auto& [m, s1] : one_worker_sort)
          if (m == n) bench::row("sort on all workers vs one " + at, s, s1, n == 10000000 ? "sorting.one_list_sort" : "");
    }
  }
}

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

// argpartition_along of random doubles at kth n/2 on every instruction level the processor
// has, against partition_along of the same array (same level), and against the selection over
// (value, position) records side by side in one array, the layout the scalar pass used before
// it read values and positions from two arrays; above the baseline, both against themselves at
// the baseline level.
KEL_BENCH_CASE("sorting/argpartition_isa") {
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
    double ap0 = 0.0, p0 = 0.0;
    for (int level = 0; level <= targets::best_level(); ++level) {
      targets::testing::force_level(level);
      const double ap = best_of(reps, [&] { sink = sorting::argpartition_along(a, 0, kth)->ptr()[n / 2]; });
      const double p = best_of(reps, [&] { sink = sorting::partition_along(a, 0, kth)->ptr()[n / 2]; });
      const std::string at = std::format("{} n={}", simd::active().name, n);
      bench::row("argpartition vs partition " + at, ap, p);
      bench::row("argpartition vs records side by side " + at, ap, rec);
      if (level == 0) {
        ap0 = ap;
        p0 = p;
      } else {  // the gain of the level's passes and splits
        bench::row("argpartition vs the baseline level " + at, ap, ap0);
        bench::row("partition vs the baseline level " + at, p, p0);
      }
    }
    targets::testing::release();
  }
}

// argpartition_along at kth n/2 of lanes of long sorted stretches, whose passes go stretch by
// stretch (runs of 1000 ascending, sorted), and of a nearly sorted lane (n/100 pairs swapped,
// too broken for that), each against a uniform random lane of the same length at the same
// level, on every instruction level the processor has.
KEL_BENCH_CASE("sorting/argpartition_stretches") {
  for (size_t n : {size_t(10000), size_t(100000)}) {
    const int reps = n >= 100000 ? 40 : 300;
    std::mt19937_64 rng(n + 1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> random(n);
    for (double& x : random) x = u(rng);
    std::vector<double> runs = random, sorted = random;
    for (size_t i = 0; i < n; i += 1000) std::sort(runs.begin() + ptrdiff_t(i), runs.begin() + ptrdiff_t(std::min(n, i + 1000)));
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> nearly = sorted;
    for (size_t i = 0; i < n / 100; ++i) std::swap(nearly[rng() % n], nearly[rng() % n]);
    const size_t shape[] = {n};
    const std::pair<const char*, Array> lanes[] = {{"runs of 1000", unwrap_shape(Array::from_vector(runs, shape))},
                                                   {"sorted", unwrap_shape(Array::from_vector(sorted, shape))},
                                                   {"nearly sorted", unwrap_shape(Array::from_vector(nearly, shape))}};
    const Array base = unwrap_shape(Array::from_vector(random, shape));
    const std::vector<int64_t> kth = {int64_t(n / 2)};
    for (int level = 0; level <= targets::best_level(); ++level) {
      targets::testing::force_level(level);
      const double r = best_of(reps, [&] { sink = sorting::argpartition_along(base, 0, kth)->ptr()[n / 2]; });
      for (const auto& [name, a] : lanes) {
        const double t = best_of(reps, [&] { sink = sorting::argpartition_along(a, 0, kth)->ptr()[n / 2]; });
        bench::row(std::format("argpartition of {} vs random {} n={}", name, simd::active().name, n), t, r);
      }
    }
    targets::testing::release();
  }
}

// Short lanes along axis 0 of 32x32 and sort_complex of 10^3, at every instruction level the
// processor has. The 2-D sorts hand their lanes to the pool: each is set against the hand-over
// of a whole call (the same sort of a 2x1 array); the pool's hand-over of the same lane loop
// with an empty body, and the column sort of the same rows on the calling thread, against the
// whole call, tell the pool's part from the sort's. sort_complex of 10^3 random complex values,
// and of their real parts alone, against the 1-D sort of the real parts, and against the one
// sort its packed road makes (10^3 single words), which bounds it.
KEL_BENCH_CASE("sorting/short_lanes") {
  constexpr int reps = 4000;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> m(32 * 32), re(1000), im(1000);
  for (double& x : m) x = u(rng);
  for (size_t i = 0; i < re.size(); ++i) {
    re[i] = u(rng);
    im[i] = u(rng);
  }
  auto array = [](const std::vector<double>& v, std::vector<size_t> shape) {
    return unwrap_shape(Array::from_vector(v, shape));
  };
  const Array mat = array(m, {32, 32}), pair = array({1.0, 0.0}, {2, 1});
  const NdArray c = NdArray::complex(array(re, {1000}), array(im, {1000}));
  const NdArray r{array(re, {1000}), std::nullopt};
  std::vector<double> out(32 * 32);
  for (int level = 0; level <= targets::best_level(); ++level) {
    targets::testing::force_level(level);
    const std::string at = targets::kLevelNames[level];
    const double hand = best_of(reps, [&] { sink = sorting::sort_lanes(pair, 0).ptr()[0]; });
    const double s = best_of(reps, [&] { sink = sorting::sort_lanes(mat, 0).ptr()[0]; });
    const double a = best_of(reps, [&] { sink = sorting::argsort_lanes(mat, 0).ptr()[0]; });
    const double dispatch = best_of(reps, [&] { pool::parallel_for(32, axes::lane_grain(32), [](size_t, size_t) {}); });
    bench::row("sort 32x32 axis 0 vs the hand-over of 2x1 " + at, s, hand);
    bench::row("the pool's hand-over of its 32 lanes, an empty body, vs sort 32x32 " + at, dispatch, s);
    bench::row("argsort 32x32 axis 0 vs the hand-over of 2x1 " + at, a, hand);
    if (vsort::columns_available()) {
      const double cs = best_of(reps, [&] { sink = vsort::sort_columns(mat.ptr(), 32, out.data(), 32, 32, 32); });
      const double ca = best_of(reps, [&] { sink = vsort::argsort_columns(mat.ptr(), 32, out.data(), 32, 32, 32); });
      bench::row("column sort of its rows alone vs sort 32x32 " + at, cs, s);
      bench::row("column argsort of its rows alone vs argsort 32x32 " + at, ca, a);
    }
    const double one = best_of(reps, [&] { sink = sorting::sort_lanes(r.data, 0).ptr()[0]; });
    const double sc = best_of(reps, [&] { sink = sorting::sort_complex_along(c, 0)->data.ptr()[0]; });
    const double sr = best_of(reps, [&] { sink = sorting::sort_complex_along(r, 0)->data.ptr()[0]; });
    bench::row("sort_complex 10^3 complex vs sort of the real parts " + at, sc, one);
    bench::row("sort_complex 10^3 real vs sort of them " + at, sr, one);
    if (vsort::keys_available()) {
      // The one sort of the packed road: the real parts' keys with each entry's number below.
      std::vector<uint64_t> words(re.size()), w;
      for (size_t t = 0; t < re.size(); ++t) words[t] = (radix::total_key(re[t]) & ~uint64_t(1023)) | t;
      const double keys = best_of(reps, [&] { w = words; }, [&] { vsort::sort_keys(w.data(), w.size()); });
      bench::row("sort_complex 10^3 complex vs its sort of 10^3 packed words alone " + at, sc, keys);
    }
  }
  targets::testing::release();
}

// sort_complex of 10^3 random complex values at level 1, beside each piece of its road done by
// hand: the result's two parts allocated, the one pass that packs the words, the sort of the
// packed words, the scan for shared high bits and the copy of the parts in the sorted order. The pieces' sum against the whole call tells what the call adds; the work around the
// sort (the whole call less the sort) is set against a plain copy of both parts.
KEL_BENCH_CASE("sorting/complex_pieces") {
  if (targets::best_level() < 1) return;
  targets::testing::force_level(1);
  constexpr int reps = 4000;
  constexpr size_t n = 1000;
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> re(n), im(n);
  for (size_t i = 0; i < n; ++i) {
    re[i] = u(rng);
    im[i] = u(rng);
  }
  const std::vector<size_t> shape{n};
  const NdArray c = NdArray::complex(unwrap_shape(Array::from_vector(re, shape)), unwrap_shape(Array::from_vector(im, shape)));
  // The first thousands of calls run slower: the whole call is timed after a warm-up.
  for (int r = 0; r < reps; ++r) sink = sorting::sort_complex_along(c, 0)->data.ptr()[0];
  const double whole = best_of(reps, [&] { sink = sorting::sort_complex_along(c, 0)->data.ptr()[0]; });
  const double alloc = best_of(reps, [&] {
    Array a = unwrap_shape(Array::uninit(shape)), b = unwrap_shape(Array::uninit(shape));
    sink = double(a.size() + b.size());
  });
  const unsigned b = unsigned(std::bit_width(n - 1));
  const uint64_t low = (uint64_t(1) << b) - 1;
  std::vector<uint64_t> w(n), sorted(n);
  const double pack = best_of(reps, [&] { sink = double(detail::kPackComplex()(re.data(), im.data(), n, b, w.data())); });
  const double sort = best_of(reps, [&] { sorted = w; }, [&] { vsort::sort_keys(sorted.data(), n); });
  std::vector<double> outr(n), outi(n);
  const double scan = best_of(reps, [&] { sink = double(detail::kSharedHigh()(sorted.data(), n, b)); });
  const double copy = best_of(reps, [&] {
    for (size_t t = 0; t < n; ++t) {
      const uint64_t i = sorted[t] & low;
      outr[t] = re[i];
      outi[t] = im[i];
    }
    sink = outr[0] + outi[0];
  });
  const double plain = best_of(reps, [&] {
    std::memcpy(outr.data(), re.data(), n * sizeof(double));
    std::memcpy(outi.data(), im.data(), n * sizeof(double));
    sink = outr[n - 1] + outi[n - 1];
  });
  bench::row("sort_complex 10^3 level 1 vs its pieces' sum", whole, alloc + pack + sort + scan + copy);
  bench::row("sort_complex 10^3 level 1 less its sort vs a copy of both parts", whole - sort, plain);
  bench::row("the result's two parts allocated vs sort_complex 10^3", alloc, whole);
  bench::row("the pass that packs the words vs sort_complex 10^3", pack, whole);
  bench::row("the sort of 10^3 packed words vs sort_complex 10^3", sort, whole);
  bench::row("the scan for shared high bits vs sort_complex 10^3", scan, whole);
  bench::row("the parts copied in sorted order vs sort_complex 10^3", copy, whole);
  targets::testing::release();
}

namespace {

// Keys of n doubles in one of the shapes the keys sort meets: random, sorted, reversed, all
// equal, two values, sixteen values.
std::vector<double> shaped_doubles(size_t n, int shape) {
  std::mt19937_64 rng(n * 8 + unsigned(shape));
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) {
    switch (shape) {
      case 0: v[i] = std::uniform_real_distribution<double>(-1e6, 1e6)(rng); break;
      case 1: v[i] = double(i) * 0.5 - 1e5; break;
      case 2: v[i] = double(n - i) * 0.5 - 1e5; break;
      case 3: v[i] = 3.25; break;
      case 4: v[i] = (rng() & 1) ? 1.5 : -2.0; break;
      default: v[i] = double(rng() % 16) - 7.5; break;
    }
  }
  return v;
}

constexpr const char* kShapes[] = {"random", "sorted", "reversed", "all-equal", "two-valued", "16-distinct"};

}  // namespace

// The one-thread keys sort (vsort::sort_keys) and the value sorts over it, at every level the
// processor has, each beside a memcpy of the same bytes: sort_f64_ascending_into, argsort_values
// and rows of 1000 sorted one after another.
KEL_BENCH_CASE("sorting/keys_levels") {
  for (size_t n : {size_t(1000), size_t(100000), size_t(1000000), size_t(10000000)}) {
    const int reps = n >= 10000000 ? 3 : n >= 1000000 ? 7 : n >= 100000 ? 30 : 1000;
    for (int shape = 0; shape < 6; ++shape) {
      const std::vector<double> src = shaped_doubles(n, shape);
      std::vector<uint64_t> keys(n), work(n);
      std::vector<double> out(n), rows(n);
      for (size_t i = 0; i < n; ++i) keys[i] = radix::total_key(src[i]);
      std::vector<uint64_t> want = keys;
      std::sort(want.begin(), want.end());
      const double copy = best_of(reps, [&] { std::memcpy(work.data(), keys.data(), n * 8); sink = double(work[n / 2]); });
      for (int level = 0; level <= targets::best_level(); ++level) {
        targets::testing::force_level(level);
        const std::string at = std::format("{} {} n={}", simd::active().name, kShapes[shape], n);
        if (vsort::keys_available()) {
          const double t = best_of(reps, [&] { work = keys; }, [&] { vsort::sort_keys(work.data(), n); });
          bench::check(work == want, "sort_keys " + at);
          bench::row("sort_keys vs memcpy " + at, t, copy);
        }
        const double s = best_of(reps, [&] { sort_f64_ascending_into(src, out.data()); sink = out[n / 2]; });
        bench::row("sort_f64_ascending_into vs memcpy " + at, s, copy);
        const double a = best_of(reps, [&] { argsort_values(src, out.data()); sink = out[n / 2]; });
        bench::row("argsort_values vs memcpy " + at, a, copy);
        if (n >= 1000000 && shape == 0) {
          const double r = best_of(reps, [&] { rows = src; }, [&] {
            for (size_t i = 0; i < n; i += 1000) sort_f64_ascending(std::span<double>(rows.data() + i, 1000));
          });
          bench::row("rows of 1000 vs memcpy " + at, r, copy);
        }
      }
      targets::testing::release();
    }
  }
}

// The keys sort on short lists, where partitions are few and the networks do most of the work:
// random and sixteen-valued keys at every level that has the sort, beside a memcpy of the same
// bytes and beside std::sort of the same keys.
KEL_BENCH_CASE("sorting/keys_short") {
  for (size_t n : {size_t(100), size_t(300), size_t(3000), size_t(10000)}) {
    const int reps = n >= 3000 ? 300 : 3000;
    for (int shape : {0, 5}) {
      const std::vector<double> src = shaped_doubles(n, shape);
      std::vector<uint64_t> keys(n), work(n);
      for (size_t i = 0; i < n; ++i) keys[i] = radix::total_key(src[i]);
      std::vector<uint64_t> want = keys;
      std::sort(want.begin(), want.end());
      const double copy = best_of(reps, [&] { std::memcpy(work.data(), keys.data(), n * 8); sink = double(work[n / 2]); });
      const double plain = best_of(reps, [&] { work = keys; }, [&] { std::sort(work.begin(), work.end()); });
      for (int level = 0; level <= targets::best_level(); ++level) {
        targets::testing::force_level(level);
        if (!vsort::keys_available()) continue;
        const std::string at = std::format("{} {} n={}", simd::active().name, kShapes[shape], n);
        const double t = best_of(reps, [&] { work = keys; }, [&] { vsort::sort_keys(work.data(), n); });
        bench::check(work == want, "sort_keys " + at);
        bench::row("sort_keys vs memcpy " + at, t, copy);
        bench::row("sort_keys vs std::sort " + at, t, plain);
      }
      targets::testing::release();
    }
  }
}

// The best time of sort(work) with the inputs laid in turns (turn counts them across calls),
// each result checked before the next input is laid, outside the timing: false in ok at the
// first wrong one.
template <class T, class Sort>
double sort_in_turns(int reps, const std::vector<std::vector<T>>& inputs, const std::vector<std::vector<T>>& wants,
                     std::vector<T>& work, size_t& turn, bool& ok, Sort sort) {
  bool ran = false;
  size_t cur = 0;
  const double t = best_of(reps, [&] {
    if (ran) ok = ok && work == wants[cur];
    cur = turn++ % inputs.size();
    work = inputs[cur];
    ran = true;
  }, [&] { sort(work); });
  ok = ok && work == wants[cur];
  return t;
}

// The keys sort at every length from a short list to a long one, on random keys and on keys of
// doubles of [0, 1) (their high bits shared), at every level that has the sort, beside a memcpy
// of the same bytes. Several inputs of each length take turns, so that the branch predictor
// does not learn one.
KEL_BENCH_CASE("sorting/keys_sizes") {
  for (size_t n : {size_t(100), size_t(300), size_t(1000), size_t(3000), size_t(10000), size_t(100000), size_t(1000000),
                   size_t(10000000)}) {
    const int reps = n >= 10000000 ? 3 : n >= 1000000 ? 7 : n >= 100000 ? 30 : n >= 10000 ? 300 : 2000;
    for (int shape : {0, 1}) {
      const size_t count = n >= 1000000 ? 1 : 8;
      std::vector<std::vector<uint64_t>> inputs(count), wants(count);
      for (size_t c = 0; c < count; ++c) {
        std::mt19937_64 rng(n * 16 + c * 2 + unsigned(shape));
        inputs[c].resize(n);
        for (uint64_t& x : inputs[c]) x = shape == 0 ? rng() : radix::total_key(std::uniform_real_distribution<double>(0.0, 1.0)(rng));
        wants[c] = inputs[c];
        std::sort(wants[c].begin(), wants[c].end());
      }
      std::vector<uint64_t> work(n);
      size_t turn = 0;
      const double copy = best_of(reps, [&] {
        std::memcpy(work.data(), inputs[turn++ % count].data(), n * 8);
        sink = double(work[n / 2]);
      });
      for (int level = 0; level <= targets::best_level(); ++level) {
        targets::testing::force_level(level);
        if (!vsort::keys_available()) continue;
        const std::string at = std::format("{} {} n={}", simd::active().name, shape == 0 ? "random" : "unit", n);
        bool ok = true;
        const double t = sort_in_turns(reps, inputs, wants, work, turn, ok, [&](auto& w) { vsort::sort_keys(w.data(), n); });
        bench::check(ok, "sort_keys " + at);
        bench::row("sort_keys vs memcpy " + at, t, copy);
      }
      targets::testing::release();
    }
  }
}

// The sort of 32-bit words as sort_complex lays them (random high bits above the entry number:
// distinct, a few sharing their high bits) at the lengths its road takes and past them, beside a
// memcpy of the same bytes and the keys sort of the same entries in 64-bit words. It has its AVX2
// form only, whatever the level.
KEL_BENCH_CASE("sorting/words_sizes") {
  if (targets::best_level() < 1) return;
  for (size_t n : {size_t(100), size_t(300), size_t(1000), size_t(2000), size_t(4000), size_t(10000), size_t(100000)}) {
    const int reps = n >= 100000 ? 30 : n >= 10000 ? 300 : 2000;
    const size_t count = 8;
    const unsigned b = unsigned(std::bit_width(n - 1));
    std::vector<std::vector<uint32_t>> inputs(count), wants(count);
    std::vector<std::vector<uint64_t>> wide(count), wide_wants(count);
    for (size_t c = 0; c < count; ++c) {
      std::mt19937_64 rng(n * 16 + c);
      for (size_t t = 0; t < n; ++t) {
        const uint64_t high = rng();
        inputs[c].push_back(uint32_t(high >> (32 + b) << b) | uint32_t(t));
        wide[c].push_back(high >> b << b | t);
      }
      wants[c] = inputs[c];
      std::sort(wants[c].begin(), wants[c].end());
      wide_wants[c] = wide[c];
      std::sort(wide_wants[c].begin(), wide_wants[c].end());
    }
    std::vector<uint32_t> work(n), room(n);
    std::vector<uint64_t> wide_work(n);
    size_t turn = 0;
    const double copy = best_of(reps, [&] {
      std::memcpy(work.data(), inputs[turn++ % count].data(), n * 4);
      sink = double(work[n / 2]);
    });
    const std::string at = std::format("n={}", n);
    bool ok = true;
    const double t =
        sort_in_turns(reps, inputs, wants, work, turn, ok, [&](auto& w) { vsort::sort_words(w.data(), n, room.data()); });
    bench::check(ok, "sort_words " + at);
    bench::row("sort_words vs memcpy " + at, t, copy);
    ok = true;
    const double keys =
        sort_in_turns(reps, wide, wide_wants, wide_work, turn, ok, [&](auto& w) { vsort::sort_keys(w.data(), n); });
    bench::check(ok, "sort_keys of the same entries " + at);
    bench::row("sort_words vs sort_keys of the same entries " + at, t, keys);
  }
}
