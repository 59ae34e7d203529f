// The sort routines below Python: behaviour under orders that are not consistent, the
// insertion/merge boundary, the contexts of the index sorts, and result layouts that Python
// cannot see.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "setops/setops.hpp"
#include "sorting/sort.hpp"
#include "sorting/sorting.hpp"
#include "../lib/support.hpp"

using namespace kel;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<uint64_t> iota(size_t n) {
  std::vector<uint64_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

bool is_permutation_of_iota(std::vector<uint64_t> v) {
  std::vector<bool> seen(v.size(), false);
  for (uint64_t x : v) {
    if (x >= v.size() || seen[x]) return false;
    seen[x] = true;
  }
  return true;
}

using test_support::bits;

}  // namespace

// An order that answers at random is as inconsistent as an order can be; every length, on
// both sides of the insertion limit, must still end with a permutation.
TEST(StableSort, RandomOrderEndsWithAPermutation) {
  std::mt19937_64 rng(42);
  for (size_t n : {0u, 1u, 2u, 19u, 20u, 21u, 22u, 31u, 32u, 33u, 100u, 1000u, 4097u, 40000u}) {
    std::vector<uint64_t> v = iota(n);
    stable::sort(std::span<uint64_t>(v), [&](uint64_t, uint64_t) { return (rng() & 1) != 0; });
    EXPECT_TRUE(is_permutation_of_iota(v)) << n;
    std::vector<uint64_t> w = iota(n);
    stable::sort(std::span<uint64_t>(w), [](uint64_t, uint64_t) { return true; });
    EXPECT_TRUE(is_permutation_of_iota(w)) << n;
  }
}

TEST(StableSort, StableAcrossTheInsertionLimit) {
  for (size_t n : {20u, 21u, 47u, 1025u, 8191u, 8192u, 8193u, 40000u}) {  // past the cache block too
    std::vector<UniqueEntry> e(n);
    for (size_t i = 0; i < n; ++i) e[i] = UniqueEntry{static_cast<double>((i * 7) % 3), i};
    sort_unique_full_entries(e);
    for (size_t i = 1; i < n; ++i) {
      ASSERT_LE(e[i - 1].value, e[i].value);
      if (e[i - 1].value == e[i].value) {
        ASSERT_LT(e[i - 1].pos, e[i].pos);
      }
    }
  }
}

TEST(SortRoutines, PlainOrderWithNaN) {
  // 20 elements: straight insertion, every NaN keeps its place, each stretch sorted alone
  std::vector<double> v = {5, 4, 3, kNaN, 2, 1, 9, 8, kNaN, 7, 6, 0, 3, 3, kNaN, 1, 2, 0, 5, 4};
  std::vector<double> w = v;
  sort_f64_ascending(w);
  const std::vector<double> expect = {3, 4, 5, kNaN, 1, 2, 8, 9, kNaN, 0, 3, 3, 6, 7, kNaN, 0, 1, 2, 4, 5};
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(bits(w[i]), bits(expect[i])) << i;
  // 21 elements and more: a permutation
  v.push_back(kNaN);
  for (int r = 0; r < 50; ++r) v.push_back(static_cast<double>(r % 9));
  w = v;
  sort_f64_ascending(w);
  auto count = [](const std::vector<double>& x, double y) {
    size_t c = 0;
    for (double e : x) c += std::isnan(y) ? std::isnan(e) : e == y;
    return c;
  };
  for (double y : {kNaN, 0.0, 1.0, 3.0, 8.0, 9.0}) EXPECT_EQ(count(w, y), count(v, y));
}

// Plain order with NaN spread through a list longer than the cache block.
TEST(SortRoutines, LongListWithNaNIsAPermutation) {
  std::mt19937_64 rng(7);
  std::vector<double> v(50000);
  for (double& x : v) x = (rng() % 4 == 0) ? kNaN : static_cast<double>(rng() % 100);
  std::vector<uint64_t> idx = iota(v.size());
  sort_indices_by_value(idx, v);
  EXPECT_TRUE(is_permutation_of_iota(idx));
  std::vector<double> w = v;
  sort_f64_ascending(w);
  size_t nan_v = 0, nan_w = 0;
  double sum_v = 0, sum_w = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    nan_v += std::isnan(v[i]);
    nan_w += std::isnan(w[i]);
    sum_v += std::isnan(v[i]) ? 0 : v[i];
    sum_w += std::isnan(w[i]) ? 0 : w[i];
  }
  EXPECT_EQ(nan_v, nan_w);
  EXPECT_EQ(sum_v, sum_w);  // integers: exact
}

TEST(SortRoutines, TotalOrder) {
  const double neg_nan = std::bit_cast<double>(uint64_t(0xFFF8000000000000));
  std::vector<double> v = {0.0, -0.0};
  sort_f64_total(v);
  EXPECT_EQ(bits(v[0]), bits(-0.0));
  EXPECT_EQ(bits(v[1]), bits(0.0));
  v = {neg_nan, 1.0, -INFINITY, kNaN};
  sort_f64_total(v);
  EXPECT_EQ(bits(v[0]), bits(neg_nan));
  EXPECT_EQ(v[1], -INFINITY);
  EXPECT_EQ(v[2], 1.0);
  EXPECT_EQ(bits(v[3]), bits(kNaN));
}

TEST(SortRoutines, IndexSorts) {
  std::vector<uint64_t> idx = iota(3);
  sort_indices_by_value(idx, std::vector<double>{5.0, 5.0, 1.0});
  EXPECT_EQ(idx, (std::vector<uint64_t>{2, 0, 1}));

  idx = iota(3);
  const std::vector<double> k1 = {1, 0, 1}, k2 = {0, 0, 0};
  const std::vector<std::span<const double>> keys = {k1, k2};
  sort_indices_by_keys(idx, keys);
  EXPECT_EQ(idx, (std::vector<uint64_t>{1, 0, 2}));

  idx = iota(3);
  sort_indices_by_key(idx, std::vector<uint64_t>{uint64_t(1) << 63, 5, 7});
  EXPECT_EQ(idx, (std::vector<uint64_t>{1, 2, 0}));

  const std::vector<double> rows = {1, kNaN, 1, 2, 1, kNaN, -0.0, 3};
  const RowContext ctx{rows, 2};
  EXPECT_FALSE(row_less(ctx, 0, 2));  // NaN equals NaN
  EXPECT_TRUE(row_less(ctx, 1, 0));   // a number before NaN
  EXPECT_FALSE(row_less(ctx, 0, 1));
  EXPECT_TRUE(row_less(ctx, 3, 1));   // -0.0 < 1
  idx = iota(4);
  sort_indices_by_row(idx, ctx);
  EXPECT_EQ(idx, (std::vector<uint64_t>{3, 1, 0, 2}));
}

TEST(SortRoutines, IndexOutsideItsContextIsAnInternalError) {
  std::vector<uint64_t> idx = {0, 3};
  EXPECT_THROW(sort_indices_by_value(idx, std::vector<double>{1.0, 2.0}), InternalError);
}

TEST(SortLanes, StridedInputMatchesRowMajorCopy) {
  // A 4 x 3 column-major array and a reversed view of it.
  Storage s = Storage::uninit(12);
  const double vals[12] = {5, 1, 4, 2, 8, 0.5, 7, 3, 6, 1, 1, 0};
  std::copy(vals, vals + 12, s.data());
  Array f = Array::from_parts(std::move(s), Shape{4, 3}, Strides{1, 4}, 0);
  for (const Array& a : {f.clone(), f.flipped(0), f.flipped(1)}) {
    const Array c = a.to_c();
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(sorting::sort_lanes(a, k).to_vector(), sorting::sort_lanes(c, k).to_vector());
      EXPECT_EQ(sorting::argsort_lanes(a, k).to_vector(), sorting::argsort_lanes(c, k).to_vector());
      EXPECT_TRUE(sorting::sort_lanes(a, k).is_c_contiguous());
    }
  }
}

TEST(Isin, ResultTakesTheMappedLayout) {
  Storage s = Storage::uninit(6);
  for (size_t i = 0; i < 6; ++i) s.data()[i] = static_cast<double>(i);
  const Array f = Array::from_parts(std::move(s), Shape{2, 3}, Strides{1, 2}, 0);
  const Array test = Array::vector(std::vector<double>{1.0, 4.0});
  const Array r = setops::isin(f, test, false);
  EXPECT_EQ(r.strides(), f.strides());
  EXPECT_EQ(r.to_vector(), (std::vector<double>{0, 0, 1, 1, 0, 0}));  // rows of f: 0 2 4 / 1 3 5
  const Array flipped = f.flipped(1);
  const Array rf = setops::isin(flipped, test, true);
  EXPECT_EQ(rf.strides(), flipped.strides());
  EXPECT_EQ(rf.to_vector(), (std::vector<double>{0, 1, 1, 1, 1, 0}));  // rows: 4 2 0 / 5 3 1
}

namespace {

// One 4 x 5 x 6 block of values with repeats, NaN and -0.0, in four strided forms: column-major,
// an axis reversed, gaps between elements, and axes permuted.
std::vector<Array> strided_forms() {
  auto make = [](size_t storage, Strides st, ptrdiff_t offset) {
    Storage s = Storage::uninit(storage);
    for (size_t k = 0; k < storage; ++k)
      s.data()[k] = k % 13 == 0 ? NAN : k % 17 == 0 ? -0.0 : static_cast<double>(static_cast<int>(k * 37 % 11) - 5);
    return Array::from_parts(std::move(s), Shape{4, 5, 6}, std::move(st), offset);
  };
  std::vector<Array> forms;
  forms.push_back(make(120, Strides{1, 4, 20}, 0));
  forms.push_back(make(120, Strides{30, -6, 1}, 24));
  forms.push_back(make(240, Strides{60, 12, 2}, 0));
  forms.push_back(make(120, Strides{6, 24, 1}, 0));
  return forms;
}

}  // namespace

TEST(InPlaceReads, PartitionsOfStridedInputsMatchRowMajorCopies) {
  const std::vector<int64_t> kth = {1, -1, 3};
  for (const Array& a : strided_forms()) {
    const Array c = a.to_c();
    for (int64_t axis : {0, 1, 2, -1}) {
      auto p = sorting::partition_along(a, axis, kth), pc = sorting::partition_along(c, axis, kth);
      auto q = sorting::argpartition_along(a, axis, kth), qc = sorting::argpartition_along(c, axis, kth);
      ASSERT_TRUE(p && pc && q && qc);
      EXPECT_EQ(bits(*p), bits(*pc));
      EXPECT_EQ(bits(*q), bits(*qc));
      EXPECT_TRUE(p->is_c_contiguous() && q->is_c_contiguous());
      EXPECT_EQ(p->shape(), a.shape());
    }
    auto none = sorting::partition_along(a, 0, {});
    ASSERT_TRUE(none);
    EXPECT_EQ(bits(*none), bits(c));
  }
}

TEST(InPlaceReads, SearchOfOneNumberProbesTheRowMajorPositions) {
  // Ascending in row-major order, stored column-major and reversed.
  Storage s = Storage::uninit(12);
  for (size_t k = 0; k < 12; ++k) s.data()[k] = static_cast<double>(k / 2);
  const Array up = Array::from_parts(std::move(s), Shape{3, 4}, Strides{-4, -1}, 11);  // 5 5 4 4 | ... reversed
  const Array asc = up.flipped(0).flipped(1);  // 0 0 1 1 2 2 ...
  EXPECT_EQ(asc.to_vector(), (std::vector<double>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
  const Array t = Array::from_parts(asc.storage().clone(), Shape{4, 3}, Strides{3, 1}, 0).permuted(std::vector<size_t>{1, 0});
  for (const Array* a : {&asc, &up, &t}) {
    const Array c = a->to_c();
    for (double v : {-1.0, 0.0, 2.0, 2.5, 5.0, 9.0, double(NAN)})
      for (sorting::Side side : {sorting::Side::Left, sorting::Side::Right})
        EXPECT_EQ(sorting::searchsorted_flat(*a, v, side), sorting::searchsorted_flat(c, v, side));
  }
  EXPECT_EQ(sorting::searchsorted_flat(asc, 2.0, sorting::Side::Left), 4u);
  EXPECT_EQ(sorting::searchsorted_flat(asc, 2.0, sorting::Side::Right), 6u);
}

TEST(InPlaceReads, UniqueFullOfStridedInputsMatchesRowMajorCopies) {
  for (const Array& a : strided_forms()) {
    const std::vector<NdArray> r = setops::unique_full(a, true, true, true);
    const std::vector<NdArray> rc = setops::unique_full(a.to_c(), true, true, true);
    ASSERT_EQ(r.size(), 4u);
    ASSERT_EQ(rc.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(bits(r[i].data), bits(rc[i].data)) << i;
  }
}

namespace {

// Straight insertion's arrangement by plain less-than: every NaN in place, each stretch between
// them sorted stably (a strict weak order there, so std::stable_sort gives it).
std::vector<double> stretches_sorted(std::vector<double> v) {
  size_t a = 0;
  for (size_t i = 0; i <= v.size(); ++i)
    if (i == v.size() || std::isnan(v[i])) {
      std::stable_sort(v.begin() + a, v.begin() + i, [](double x, double y) { return x < y; });
      a = i + 1;
    }
  return v;
}

std::vector<double> stretch_positions(const std::vector<double>& v) {
  std::vector<double> p(v.size());
  size_t a = 0;
  for (size_t i = 0; i <= v.size(); ++i)
    if (i == v.size() || std::isnan(v[i])) {
      std::vector<size_t> q(i - a);
      for (size_t t = 0; t < q.size(); ++t) q[t] = a + t;
      std::stable_sort(q.begin(), q.end(), [&](size_t x, size_t y) { return v[x] < v[y]; });
      for (size_t t = 0; t < q.size(); ++t) p[a + t] = static_cast<double>(q[t]);
      if (i < v.size()) p[i] = static_cast<double>(i);
      a = i + 1;
    }
  return p;
}

// Runs of values, each rising or falling: distinct numbers but for a stretch of zeros of both
// signs at random in the middle of every run (a falling run keeps its zeros' input order too).
std::vector<double> runs_of(size_t n, size_t runs, std::mt19937_64& rng) {
  std::vector<double> v(n);
  for (size_t r = 0; r < runs; ++r) {
    const size_t lo = n * r / runs, hi = n * (r + 1) / runs, m = hi - lo;
    for (size_t t = 0; t < m; ++t) {
      const double d = static_cast<double>(t) - static_cast<double>(m / 2);
      v[lo + t] = std::fabs(d) < 6.0 ? (rng() & 1 ? -0.0 : 0.0) : d * 0.25 + static_cast<double>(r) * 0.01;
    }
    std::shuffle(v.begin() + lo, v.begin() + hi, rng);
    if (r % 2) std::stable_sort(v.begin() + lo, v.begin() + hi, [](double x, double y) { return x > y; });
    else std::stable_sort(v.begin() + lo, v.begin() + hi, [](double x, double y) { return x < y; });
  }
  return v;
}

}  // namespace

// Lists of a few runs and of two values take their own roads; every road gives the stable
// sort's values (bit for bit, the zeros in input order) and positions, in place and into a copy.
TEST(SortRoutines, FewRunsAndTwoValuesAreTheStableSort) {
  kel::test_support::for_each_level([&](int) {
    std::mt19937_64 rng(7);
    std::vector<std::vector<double>> lists;
    for (size_t runs : {1u, 2u, 3u, 8u, 9u, 40u}) lists.push_back(runs_of(20000, runs, rng));
    for (const auto& pair : {std::pair{0.0, 1.0}, std::pair{2.5, -7.0}, std::pair{-0.0, 3.0}}) {
      std::vector<double> v(9000);
      for (double& x : v) x = rng() % 3 ? pair.first : pair.second;
      lists.push_back(v);
      v[8000] = -pair.first;  // a third bit pattern late (the other zero, or the value negated)
      lists.push_back(v);
      v[8000] = kNaN;
      lists.push_back(v);
      v[5] = kNaN;
      lists.push_back(v);
    }
    for (size_t k = 0; k < lists.size(); ++k) {
      const std::vector<double>& v = lists[k];
      const std::vector<double> want = stretches_sorted(v);
      std::vector<double> in_place = v, into(v.size()), pos(v.size());
      sort_f64_ascending(std::span<double>(in_place));
      sort_f64_ascending_into(std::span<const double>(v), into.data());
      argsort_values(std::span<const double>(v), pos.data());
      for (size_t i = 0; i < v.size(); ++i) {
        ASSERT_EQ(bits(in_place[i]), bits(want[i])) << k << " at " << i;
        ASSERT_EQ(bits(into[i]), bits(want[i])) << k << " at " << i;
      }
      EXPECT_EQ(pos, stretch_positions(v)) << k;
    }
  });
}

namespace {

// Lists with NaN and no -0.0 are sorted as their keys, stretch by stretch; stretches past a few
// thousand go back to values and the roads that find them in order. NaNs of both signs and of
// several payloads, so that each keeps its bits.
std::vector<double> nan_list(size_t n, size_t layout, std::mt19937_64& rng) {
  const double nans[3] = {kNaN, std::bit_cast<double>(uint64_t(0xFFF8000000000001)),
                          std::bit_cast<double>(uint64_t(0x7FF0000000000ABC))};
  std::vector<double> v(n);
  for (double& x : v) x = rng() % 4 ? static_cast<double>(rng() % 1000) * 0.125 - 50.0 : INFINITY;
  if (layout == 1) std::sort(v.begin(), v.begin() + n / 2);          // a long stretch in order
  if (layout == 2) std::sort(v.begin(), v.end(), std::greater<>());  // two, reversed
  // NaN about every third element, about 1%, or in the middle alone (long stretches)
  const size_t every = layout == 3 ? 3 : layout == 1 || layout == 2 ? 0 : 100;
  for (size_t i = 0; i < n; ++i)
    if ((every && rng() % every == 0) || i == n / 2) v[i] = nans[i % 3];
  if (layout == 4) v[n / 3] = -0.0;  // the list given back whole to the stretch roads
  return v;
}

}  // namespace

TEST(SortRoutines, ListsWithNaNSortEachStretch) {
  kel::test_support::for_each_level([&](int) {
    std::mt19937_64 rng(11);
    for (size_t n : {21u, 100u, 1000u, 20000u})
      for (size_t layout = 0; layout < 5; ++layout) {
        const std::vector<double> v = nan_list(n, layout, rng);
        const std::vector<double> want = stretches_sorted(v);
        std::vector<double> in_place = v, with_scratch = v, into(n);
        std::vector<double> scratch;
        sort_f64_ascending(std::span<double>(in_place));
        sort_f64_ascending(std::span<double>(with_scratch), scratch);
        sort_f64_ascending_into(std::span<const double>(v), into.data());
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(bits(in_place[i]), bits(want[i])) << n << " layout " << layout << " at " << i;
          ASSERT_EQ(bits(with_scratch[i]), bits(want[i])) << n << " layout " << layout << " at " << i;
          ASSERT_EQ(bits(into[i]), bits(want[i])) << n << " layout " << layout << " at " << i;
        }
      }
  });
}

// A lane with NaN sorted on its two parts where the key passes are there gives what writing
// back sort_complex_entries' sorted entries gives: NaN entries in place, equal real parts
// (zeros of both signs among them) ordered by the imaginary part around its NaNs.
TEST(SortRoutines, ComplexLaneWithNaNAsItsEntries) {
  kel::test_support::for_each_level([&](int level) {
    std::mt19937_64 rng(5);
    const double pool[5] = {-1.0, -0.0, 0.0, 2.0, INFINITY};
    const double nans[2] = {kNaN, std::bit_cast<double>(uint64_t(0xFFF8000000000123))};
    for (size_t n : {21u, 64u, 1000u, 5000u})
      for (size_t stride : {1u, 3u})
        for (unsigned where = 0; where < 4; ++where) {  // NaN in: real, imaginary, both, neither
          std::vector<double> re(n * stride, 7.0), im(n * stride, 7.0);
          for (size_t t = 0; t < n; ++t) {
            const bool few = rng() % 3 != 0;
            re[t * stride] = few ? pool[rng() % 5] : static_cast<double>(rng() % 5000) * 0.001;
            im[t * stride] = few ? pool[rng() % 5] : static_cast<double>(rng() % 5000) * 0.001;
            if (rng() % 10 == 0 || t == n / 2) {
              if (where == 0 || where == 2) re[t * stride] = nans[t % 2];
              if (where == 1 || where == 2) im[t * stride] = nans[(t + 1) % 2];
            }
          }
          std::vector<ComplexEntry> e(n);
          for (size_t t = 0; t < n; ++t) e[t] = ComplexEntry{re[t * stride], im[t * stride], t};
          sort_complex_entries(e);
          std::vector<double> r = re, i = im;
          std::vector<uint64_t> scratch;
          const bool taken = sort_complex_nan_values(r.data(), i.data(), n, stride, scratch);
          EXPECT_EQ(taken, level >= 1 && where != 3) << n << " " << stride << " " << where;
          for (size_t t = 0; t < n * stride; ++t) {
            if (!taken) {
              ASSERT_EQ(bits(r[t]), bits(re[t])) << n << " " << stride << " untouched at " << t;
              ASSERT_EQ(bits(i[t]), bits(im[t])) << n << " " << stride << " untouched at " << t;
              continue;
            }
            const bool in_lane = t % stride == 0;
            const double want_re = in_lane ? e[t / stride].re : 7.0, want_im = in_lane ? e[t / stride].im : 7.0;
            ASSERT_EQ(bits(r[t]), bits(want_re)) << n << " " << stride << " " << where << " at " << t;
            ASSERT_EQ(bits(i[t]), bits(want_im)) << n << " " << stride << " " << where << " at " << t;
          }
        }
  });
}

// Two values: the lesser one's positions from the front, the greater's after them, each side in
// input order, where the vectors' last slots of either side are written one by one.
TEST(SortRoutines, PositionsOfTwoValues) {
  kel::test_support::for_each_level([&](int) {
    std::mt19937_64 rng(3);
    for (size_t n : {256u, 257u, 259u, 1000u, 4099u})
      for (unsigned layout = 0; layout < 6; ++layout) {
        std::vector<double> v(n);
        for (size_t t = 0; t < n; ++t) {
          switch (layout) {
            case 0: v[t] = double(rng() % 2); break;                          // at random
            case 1: v[t] = t < n / 2 ? 0.0 : 1.0; break;                      // in order
            case 2: v[t] = t < n / 2 ? 1.0 : 0.0; break;                      // the greater first
            case 3: v[t] = t == 5 || t + 2 >= n ? -3.0 : 4.0; break;          // three of the lesser
            case 4: v[t] = t == 7 || t + 3 == n ? 9.0 : 2.0; break;           // two of the greater
            default: v[t] = rng() % 3 ? (rng() % 2 ? -0.0 : 0.0) : 1.0; break;  // both zeros are one
          }
        }
        std::vector<double> pos(n);
        argsort_values(std::span<const double>(v), pos.data());
        EXPECT_EQ(pos, stretch_positions(v)) << n << " layout " << layout;
      }
  });
}
