// The vector passes around the 1-D sort, the column sorts behind short lanes along an inner
// axis, sort_complex through the vector sort, and searchsorted_axis through its binary search:
// each against the path it replaces (forced with the baseline instruction level) or against a
// plain reference written here, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/simd.hpp"
#include "sorting/radix.hpp"
#include "sorting/sort.hpp"
#include "sorting/sorting.hpp"
#include "sorting/vsort.hpp"
#include "support.hpp"

using namespace kel;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using test_support::bits;

bool have_avx512() { return kel::targets::best_level() >= 2; }
// The column sorts run from AVX2 on.
bool have_columns() { return kel::targets::best_level() >= 1; }

using sort_test::at_level;

// Values of one kind: 0 random, 1 few distinct (ties, both zeros, infinities), 2 with -0.0,
// 3 with NaN, 4 descending, 6 a few units in the last place apart (around -1, 0 and 1, ties
// among them).
double draw(std::mt19937_64& rng, int kind, size_t i, size_t n) {
  static const double few[] = {-kInf, -2.0, -1.0, -0.0, 0.0, 0.5, 1.0, 3.0, kInf};
  static const double near[] = {-1.0, 0.0, 1.0};
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  switch (kind) {
    case 0: return u(rng);
    case 1: return few[rng() % 9];
    case 2: return rng() % 5 == 0 ? ((rng() & 1) ? -0.0 : 0.0) : u(rng);
    case 3: return rng() % 9 == 0 ? kNaN : u(rng);
    case 6: {
      const uint64_t d = rng() % 40;  // units in the last place away from the base, outwards
      return std::bit_cast<double>(std::bit_cast<uint64_t>(near[rng() % 3]) + d);
    }
    default: return static_cast<double>(n - i);
  }
}

Array array_of(const std::vector<double>& v, std::vector<size_t> shape) {
  return unwrap_shape(Array::from_vector(v, shape));
}

std::vector<uint64_t> bits_of(const Array& a) {
  const Array c = a.to_c();
  std::vector<uint64_t> out(c.size());
  for (size_t i = 0; i < c.size(); ++i) out[i] = bits(c.ptr()[i]);
  return out;
}

}  // namespace

// The key passes against the scalar keys, on special values and every tail length, at each
// vector width the processor runs.
TEST(VectorPasses, KeysMatchTheScalarKeys) {
  if (kel::targets::best_level() < 1) GTEST_SKIP() << "no AVX2 here";
  const double special[] = {0.0, -0.0, 1.0, -1.0, kInf, -kInf, kNaN, -kNaN,
                            std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::max()};
  kel::test_support::for_each_level([&](int level) {
  if (level < 1) return;
  std::mt19937_64 rng(1);
  for (size_t n = 0; n <= 40; ++n) {
    std::vector<double> v(n);
    for (double& x : v) x = rng() % 3 ? special[rng() % 10] : std::bit_cast<double>(rng());
    std::vector<uint64_t> total(n + 1, 7), plain(n + 1, 7);
    const vsort::Found f = vsort::to_total_keys(v.data(), n, total.data());
    vsort::to_plain_keys(v.data(), n, plain.data());
    bool nan = false, negative_zero = false;
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(total[i], radix::total_key(v[i])) << n << " " << i;
      ASSERT_EQ(plain[i], radix::plain_key(v[i])) << n << " " << i;
      nan |= v[i] != v[i];
      negative_zero |= bits(v[i]) == bits(-0.0);
    }
    EXPECT_EQ(total[n], 7u);  // nothing written past the end
    EXPECT_EQ(plain[n], 7u);
    EXPECT_EQ(f.nan, nan);
    EXPECT_EQ(f.negative_zero, negative_zero);
    EXPECT_EQ(vsort::scan(v.data(), n).nan, nan);
    EXPECT_EQ(vsort::scan(v.data(), n).negative_zero, negative_zero);
    std::vector<double> back(n + 1, 7.0);
    vsort::from_keys(total.data(), n, back.data());
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(bits(back[i]), bits(v[i]));
    EXPECT_EQ(back[n], 7.0);
    // In place, as the sorts use them.
    std::vector<double> w = v;
    vsort::to_total_keys(w.data(), n, reinterpret_cast<uint64_t*>(w.data()));
    vsort::from_keys(reinterpret_cast<uint64_t*>(w.data()), n, w.data());
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(bits(w[i]), bits(v[i]));
  }
  });
}

// Every column of every length up to kColumnMax, every group tail, rows wider than the
// columns: against each column sorted alone (stably, by plain less-than).
TEST(ColumnSorts, EveryColumnIsItsStableSort) {
  if (!have_columns()) GTEST_SKIP() << "no AVX2 here";
  kel::test_support::for_each_level([&](int level) {
  if (level < 1) return;
  std::mt19937_64 rng(2);
  for (size_t L = 1; L <= vsort::kColumnMax; ++L)
    for (size_t cnt : {size_t(1), size_t(3), size_t(4), size_t(5), size_t(7), size_t(8), size_t(9), size_t(31),
                       size_t(32), size_t(40)})
      for (int kind : {0, 1, 4, 6}) {
        SCOPED_TRACE("L=" + std::to_string(L) + " cnt=" + std::to_string(cnt) + " kind=" + std::to_string(kind));
        const size_t stride = cnt + 3;
        std::vector<double> src(L * stride, -7.0);
        for (size_t t = 0; t < L; ++t)
          for (size_t c = 0; c < cnt; ++c) src[t * stride + c] = draw(rng, kind, t, L);
        if (kind == 1)  // no -0.0 for the value sort: it refuses the lanes that hold one
          for (double& x : src)
            if (bits(x) == bits(-0.0)) x = 0.0;
        std::vector<double> sorted(L * stride, 9.0), order(L * stride, 9.0);
        ASSERT_TRUE(vsort::sort_columns(src.data(), stride, sorted.data(), stride, L, cnt));
        // Ties (and -0.0 with 0.0) for the positions: the stable order is what is asked.
        std::vector<double> tied = src;
        if (kind == 1)
          for (size_t i = 0; i < tied.size(); i += 3)
            if (tied[i] == 0.0) tied[i] = -0.0;
        ASSERT_TRUE(vsort::argsort_columns(tied.data(), stride, order.data(), stride, L, cnt));
        for (size_t c = 0; c < stride; ++c) {
          std::vector<double> lane(L);
          std::vector<size_t> pos(L);
          for (size_t t = 0; t < L; ++t) {
            lane[t] = src[t * stride + c];
            pos[t] = t;
          }
          if (c >= cnt) {  // outside the columns: untouched
            for (size_t t = 0; t < L; ++t) ASSERT_EQ(sorted[t * stride + c], 9.0);
            for (size_t t = 0; t < L; ++t) ASSERT_EQ(order[t * stride + c], 9.0);
            continue;
          }
          std::stable_sort(lane.begin(), lane.end());
          std::stable_sort(pos.begin(), pos.end(),
                           [&](size_t a, size_t b) { return tied[a * stride + c] < tied[b * stride + c]; });
          for (size_t t = 0; t < L; ++t) {
            ASSERT_EQ(bits(sorted[t * stride + c]), bits(lane[t])) << c << " " << t;
            ASSERT_EQ(order[t * stride + c], static_cast<double>(pos[t])) << c << " " << t;
          }
        }
        // In place (dst = src), as the value sort allows.
        std::vector<double> inplace = src;
        ASSERT_TRUE(vsort::sort_columns(inplace.data(), stride, inplace.data(), stride, L, cnt));
        for (size_t t = 0; t < L; ++t)
          for (size_t c = 0; c < cnt; ++c) ASSERT_EQ(bits(inplace[t * stride + c]), bits(sorted[t * stride + c]));
      }
  });
}

// The networks by the 0-1 principle: a comparator network that sorts every column of zeros and
// ones sorts every column. All 2^L such columns for L up to 14, side by side.
TEST(ColumnSorts, NetworksSortEveryZeroOneColumn) {
  if (!have_columns()) GTEST_SKIP() << "no AVX2 here";
  kel::test_support::for_each_level([&](int level) {
  if (level < 1) return;
  for (size_t L = 2; L <= 14; ++L) {
    const size_t cnt = size_t(1) << L;
    std::vector<double> a(L * cnt), out(L * cnt), pos(L * cnt);
    for (size_t t = 0; t < L; ++t)
      for (size_t c = 0; c < cnt; ++c) a[t * cnt + c] = static_cast<double>((c >> t) & 1);
    ASSERT_TRUE(vsort::sort_columns(a.data(), cnt, out.data(), cnt, L, cnt));
    ASSERT_TRUE(vsort::argsort_columns(a.data(), cnt, pos.data(), cnt, L, cnt));
    for (size_t c = 0; c < cnt; ++c) {
      const size_t ones = static_cast<size_t>(std::popcount(c));
      for (size_t t = 0; t < L; ++t) {
        ASSERT_EQ(out[t * cnt + c], t >= L - ones ? 1.0 : 0.0) << L << " " << c;
        // Stable: the zeros' positions ascending, then the ones'.
        ASSERT_EQ(a[static_cast<size_t>(pos[t * cnt + c]) * cnt + c], out[t * cnt + c]);
        if (t > 0 && out[t * cnt + c] == out[(t - 1) * cnt + c]) {
          ASSERT_LT(pos[(t - 1) * cnt + c], pos[t * cnt + c]);
        }
      }
    }
  }
  // The longer networks (in memory) the same way, on random zero-one columns.
  std::mt19937_64 rng(3);
  for (size_t L = 33; L <= vsort::kColumnMax; ++L) {
    const size_t cnt = 4096;
    std::vector<double> a(L * cnt), out(L * cnt);
    for (double& x : a) x = static_cast<double>(rng() & 1);
    ASSERT_TRUE(vsort::sort_columns(a.data(), cnt, out.data(), cnt, L, cnt));
    for (size_t c = 0; c < cnt; ++c)
      for (size_t t = 1; t < L; ++t) ASSERT_LE(out[(t - 1) * cnt + c], out[t * cnt + c]) << L << " " << c;
  }
  });
}

TEST(ColumnSorts, RefuseNaNAndNegativeZero) {
  if (!have_columns()) GTEST_SKIP() << "no AVX2 here";
  kel::test_support::for_each_level([&](int level) {
  if (level < 1) return;
  for (size_t L : {size_t(2), size_t(3), size_t(20), size_t(50)})
    for (size_t at : {size_t(10), size_t(7), size_t(0)}) {  // in the tail group, a whole one, the first
      SCOPED_TRACE("L=" + std::to_string(L) + " column=" + std::to_string(at));
      std::vector<double> a(L * 11, 1.0), out(L * 11);
      a[(L - 1) * 11 + at] = kNaN;
      EXPECT_FALSE(vsort::sort_columns(a.data(), 11, out.data(), 11, L, 11));
      EXPECT_FALSE(vsort::argsort_columns(a.data(), 11, out.data(), 11, L, 11));
      EXPECT_TRUE(vsort::sort_columns(a.data(), 11, out.data(), 11, L, at));  // the columns before it
      EXPECT_TRUE(vsort::sort_columns(a.data() + at + 1, 11, out.data(), 11, L, 10 - at));  // and after it
      a[(L - 1) * 11 + at] = -0.0;
      EXPECT_FALSE(vsort::sort_columns(a.data(), 11, out.data(), 11, L, 11));
      EXPECT_TRUE(vsort::argsort_columns(a.data(), 11, out.data(), 11, L, 11));
    }
  });
}

// sort and argsort along every axis of 2-D and 3-D arrays, NaN and -0.0 lanes included (they
// take the lane-by-lane path): the vector level against the baseline level, which has no
// column sorts, bit for bit.
TEST(ColumnSorts, AxisSortsMatchTheLaneByLanePath) {
  if (!have_columns()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937_64 rng(4);
  for (size_t L : {size_t(2), size_t(3), size_t(5), size_t(16), size_t(17), size_t(32), size_t(33), size_t(64),
                   size_t(65)})
    for (int kind : {0, 1, 2, 3, 4, 6})
      for (const std::vector<size_t>& shape :
           {std::vector<size_t>{L, 39}, std::vector<size_t>{3, L, 12}, std::vector<size_t>{L, 1, 8}}) {
        size_t size = 1;
        for (size_t d : shape) size *= d;
        std::vector<double> v(size);
        for (size_t i = 0; i < size; ++i) v[i] = draw(rng, kind, i, size);
        const Array a = array_of(v, shape);
        for (size_t k = 0; k < shape.size(); ++k) {
          SCOPED_TRACE("L=" + std::to_string(L) + " kind=" + std::to_string(kind) + " axis=" + std::to_string(k) +
                       " ndim=" + std::to_string(shape.size()));
          const auto base = at_level(0, [&] { return std::make_pair(bits_of(sorting::sort_lanes(a, k)), bits_of(sorting::argsort_lanes(a, k))); });
          for (int level = 1; level <= kel::targets::best_level(); ++level) {
            SCOPED_TRACE(std::string("level ") + kel::targets::kLevelNames[level]);
            const auto vec = at_level(level, [&] { return std::make_pair(bits_of(sorting::sort_lanes(a, k)), bits_of(sorting::argsort_lanes(a, k))); });
            ASSERT_EQ(vec.first, base.first);
            ASSERT_EQ(vec.second, base.second);
          }
        }
      }
}

// sort_complex: each vector level against the baseline level's radix and merge passes.
TEST(ComplexSort, VectorPathMatchesTheOtherPaths) {
  if (!have_columns()) GTEST_SKIP() << "no AVX2 here";
  std::mt19937_64 rng(5);
  for (size_t n : {size_t(21), size_t(64), size_t(255), size_t(256), size_t(1000), size_t(5000)})
    for (int kind : {0, 1, 2, 3, 4, 6}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " kind=" + std::to_string(kind));
      std::vector<double> re(n), im(n);
      for (size_t i = 0; i < n; ++i) {
        re[i] = draw(rng, kind, i, n);
        im[i] = draw(rng, kind == 4 ? 1 : kind, i, n);
      }
      const NdArray c = NdArray::complex(array_of(re, {n}), array_of(im, {n}));
      const NdArray r{array_of(re, {n}), std::nullopt};
      auto run = [&] {
        const Result<NdArray> sc = sorting::sort_complex_along(c, 0), sr = sorting::sort_complex_along(r, 0);
        EXPECT_TRUE(sc.has_value() && sr.has_value());
        return std::vector<std::vector<uint64_t>>{bits_of(sc->data), bits_of(*sc->imag), bits_of(sr->data),
                                                  bits_of(*sr->imag)};
      };
      const auto base = at_level(0, run);
      std::vector<ComplexEntry> b(n);
      for (size_t i = 0; i < n; ++i) b[i] = ComplexEntry{re[i], im[i], i};
      at_level(0, [&] { sort_complex_entries(b); return 0; });
      for (int level = 1; level <= kel::targets::best_level(); ++level) {
        SCOPED_TRACE(std::string("level ") + kel::targets::kLevelNames[level]);
        ASSERT_EQ(at_level(level, run), base);
        std::vector<ComplexEntry> e(n);
        for (size_t i = 0; i < n; ++i) e[i] = ComplexEntry{re[i], im[i], i};
        at_level(level, [&] { sort_complex_entries(e); return 0; });
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(e[i].pos, b[i].pos) << i;
      }
    }
}

// searchsorted_axis on long unsorted lanes with NaN, both sides, lanes along the last axis and
// along a strided one, against the forward scan written out here.
TEST(SearchSorted, LanesMatchTheForwardScan) {
  std::mt19937_64 rng(6);
  const double pool[] = {kNaN, -kInf, kInf, -0.0, 0.0, 1.0, -1.0, 2.0};
  for (size_t L : {size_t(1), size_t(31), size_t(32), size_t(33), size_t(1000), size_t(100003)})
    for (const bool strided : {false, true}) {
      const size_t inner = strided ? 5 : 1;
      std::vector<double> v(L * inner);
      for (size_t i = 0; i < v.size(); ++i) {
        const size_t t = i / inner;
        // Long NaN stretches, then a rising trend with noise and repeats.
        v[i] = t < L / 3 && rng() % 4 ? kNaN
               : rng() % 3 == 0         ? pool[rng() % 8]
                                        : static_cast<double>(t) / static_cast<double>(L) * 4.0 - 2.0 +
                                   static_cast<double>(rng() % 1000) / 500.0 - 1.0;
      }
      std::vector<double> w(300);
      for (double& x : w) x = rng() % 3 == 0 ? pool[rng() % 8] : static_cast<double>(rng() % 1000) / 200.0 - 2.5;
      const Array a = strided ? array_of(v, {L, inner}) : array_of(v, {L});
      for (const sorting::Side side : {sorting::Side::Left, sorting::Side::Right}) {
        SCOPED_TRACE("L=" + std::to_string(L) + " strided=" + std::to_string(strided) +
                     " side=" + std::to_string(side == sorting::Side::Left));
        const Result<Array> res = sorting::searchsorted_lanes(a, 0, w, false, side);
        ASSERT_TRUE(res.has_value());
        const Array& got = *res;
        for (size_t r = 0; r < inner; ++r)
          for (size_t j = 0; j < w.size(); ++j) {
            size_t p = 0;
            while (p < L && !(side == sorting::Side::Left ? v[p * inner + r] >= w[j] : v[p * inner + r] > w[j])) ++p;
            ASSERT_EQ(got.ptr()[j * inner + r], static_cast<double>(p)) << r << " " << j << " " << w[j];
          }
      }
    }
}

// The vector splits of partition's selection follow the scalar ones batch for batch, so both
// give one arrangement, bit for bit (NaN payloads and zeros included), at every length around
// the points where the split changes (16 for the first, 256 in place) and on many equal values.
TEST(PartitionSplits, VectorPathArrangesAsTheScalarPath) {
  if (!have_avx512()) GTEST_SKIP() << "no AVX-512 here";
  std::mt19937_64 rng(5);
  for (size_t n : {6, 15, 16, 17, 255, 256, 257, 300, 511, 600, 1000, 4099, 70001}) {
    for (int kind = 0; kind < 6; ++kind) {
      std::vector<double> v(n);
      for (size_t i = 0; i < n; ++i) v[i] = kind == 5 ? static_cast<double>(rng() % 3) : draw(rng, kind, i, n);
      const Array a = array_of(v, {n});
      const Array m = array_of(v, {1, n, 1});
      const std::vector<std::vector<int64_t>> kths = {
          {int64_t(n / 2)}, {0}, {-1}, {int64_t(n / 5), int64_t(n / 3), -2}};
      for (const auto& kth : kths) {
        auto scalar = at_level(0, [&] { return sorting::partition_along(a, 0, kth); });
        auto vector = sorting::partition_along(a, 0, kth);
        auto middle = sorting::partition_along(m, 1, kth);  // a lane along an inner axis
        ASSERT_TRUE(scalar && vector && middle);
        EXPECT_EQ(bits_of(*vector), bits_of(*scalar)) << n << " " << kind;
        EXPECT_EQ(bits_of(*middle), bits_of(*scalar)) << n << " " << kind;
      }
    }
  }
}
