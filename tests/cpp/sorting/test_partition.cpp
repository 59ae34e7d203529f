// argpartition's selection and partition's splits: the vector forms of every level against the
// scalar ones, pass by pass, and both functions at the baseline level against every other, bit
// for bit; argpartition against the plain Lomuto walk where its passes are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/simd.hpp"
#include "sorting/partition_runs.hpp"
#include "sorting/sorting.hpp"
#include "sorting/vsort.hpp"
#include "support.hpp"

using namespace kel;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

using test_support::for_each_level;

bool vector_level(int level) { return level >= 1 && vsort::select_available(); }

std::vector<uint64_t> bits_of(const std::vector<double>& v) {
  std::vector<uint64_t> b(v.size());
  std::memcpy(b.data(), v.data(), v.size() * sizeof(double));
  return b;
}

std::vector<uint64_t> bits_of(const Array& a) {
  const Array c = a.to_c();
  std::vector<uint64_t> b(c.size());
  std::memcpy(b.data(), c.ptr(), c.size() * sizeof(double));
  return b;
}

Array array_of(const std::vector<double>& v, std::vector<size_t> shape) {
  return unwrap_shape(Array::from_vector(v, shape));
}

constexpr int kKinds = 7;

// Lanes of one kind: 0 random, 1 three distinct values, 2 a third NaN (both signs, other
// payloads), 3 ascending, 4 descending, 5 all equal, 6 zeros of both signs and infinities
// among numbers.
std::vector<double> lane(std::mt19937_64& rng, int kind, size_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double nans[] = {std::bit_cast<double>(uint64_t(0x7ff8000000000000)),
                         std::bit_cast<double>(uint64_t(0xfff8000000000001)),
                         std::bit_cast<double>(uint64_t(0x7ff0000000000bad))};
  const double odd[] = {-0.0, 0.0, kInf, -kInf};
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: v[i] = u(rng); break;
      case 1: v[i] = static_cast<double>(rng() % 3); break;
      case 2: v[i] = rng() % 3 == 0 ? nans[rng() % 3] : u(rng); break;
      case 3: v[i] = static_cast<double>(i); break;
      case 4: v[i] = static_cast<double>(n - i); break;
      case 5: v[i] = 2.5; break;
      default: v[i] = rng() % 2 ? odd[rng() % 4] : u(rng); break;
    }
  }
  return v;
}

// The selection of argpartition, every pass run both ways on the same records: values,
// positions and the returned front count must agree before the walk goes on.
void select_both_ways(std::vector<double>& v, std::vector<double>& t, size_t lo, size_t hi, size_t k,
                      size_t& passes) {
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    std::swap(v[mid], v[hi]);
    std::swap(t[mid], t[hi]);
    std::vector<double> vv = v, tv = t;
    const size_t j = sorting::lomuto_pass(v.data(), t.data(), lo, hi);
    const size_t jv = vsort::lomuto_pass(vv.data(), tv.data(), lo, hi);
    ASSERT_EQ(jv, j) << lo << " " << hi;
    ASSERT_EQ(bits_of(vv), bits_of(v)) << lo << " " << hi;
    ASSERT_EQ(bits_of(tv), bits_of(t)) << lo << " " << hi;
    ++passes;
    std::swap(v[j], v[hi]);
    std::swap(t[j], t[hi]);
    if (j == k) return;
    if (j < k) lo = j + 1;
    else hi = j - 1;
  }
}

std::vector<size_t> lengths() {
  std::vector<size_t> n;
  for (size_t i = 1; i <= 300; ++i) n.push_back(i);
  for (size_t i : {511, 1000, 4099, 100000}) n.push_back(i);
  return n;
}

// The plain walk moves one position per pass through a run of equal values or NaNs
// (quadratic), so the longest lanes take only the kinds without them.
bool too_slow(size_t n, int kind) { return n > 5000 && kind != 0 && kind != 3 && kind != 4; }

// The positions argpartition gives by the plain walk (every pass run), kth normalised.
std::vector<uint64_t> walked(const std::vector<double>& lane, const std::vector<size_t>& ks) {
  const size_t n = lane.size();
  std::vector<double> v = lane, t(n);
  for (size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i);
  size_t lo = 0;
  for (size_t k : ks) {
    for (size_t a = lo, b = n - 1; a < b;) {
      const size_t mid = a + (b - a) / 2;
      std::swap(v[mid], v[b]);
      std::swap(t[mid], t[b]);
      const size_t j = sorting::lomuto_pass(v.data(), t.data(), a, b);
      std::swap(v[j], v[b]);
      std::swap(t[j], t[b]);
      if (j == k) break;
      if (j < k) a = j + 1;
      else b = j - 1;
    }
    lo = k + 1;
  }
  return bits_of(t);
}

// What partition's scalar split_into gives: the fronts in order, then the others from the end
// down.
std::vector<uint64_t> split_reference(const std::vector<double>& src, double p, vsort::Split how, size_t& fronts) {
  const auto front = [&](double x) {
    return how == vsort::Split::below ? x < p : how == vsort::Split::number ? x == x : x <= p;
  };
  std::vector<double> out(src.size());
  size_t l = 0, r = src.size();
  for (double x : src) (front(x) ? out[l++] : out[--r]) = x;
  fronts = l;
  return bits_of(out);
}

}  // namespace

TEST(ArgpartitionPass, VectorPassMovesEveryRecordAsTheScalarPass) {
  for_each_level([](int level) {
    if (!vector_level(level)) return;
    std::mt19937_64 rng(17);
    size_t passes = 0;
    for (size_t n : lengths())
      for (int kind = 0; kind < kKinds; ++kind) {
        if (too_slow(n, kind)) continue;
        std::vector<double> v = lane(rng, kind, n), t(n);
        for (size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i);
        // Several kth in a row, each later one from just past the one before.
        const std::vector<size_t> ks = {n / 7, n / 2, n / 2 + 1, n - 1};
        size_t lo = 0;
        for (size_t k : ks) {
          if (k < lo) continue;
          select_both_ways(v, t, lo, n - 1, k, passes);
          if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "n " << n << " kind " << kind << " k " << k;
            return;
          }
          lo = k + 1;
        }
      }
    EXPECT_GT(passes, 10000u);  // the walk reached the long passes, not only the first
  });
}

// Passes over a sub-range with the pivot at every kind of rank: none below it (the fronts
// stay in place), all below it, a NaN pivot, and a front count that crosses the block
// boundary at every offset.
TEST(ArgpartitionPass, ExtremePivotsAndOffsets) {
  for_each_level([](int level) {
    if (!vector_level(level)) return;
    std::mt19937_64 rng(3);
    const double pivots[] = {-kInf, kInf, std::numeric_limits<double>::quiet_NaN(), 0.0, -0.0, 0.5, -0.999};
    for (size_t n : {5, 6, 9, 12, 16, 17, 40, 64, 129, 1000})
      for (int kind = 0; kind < kKinds; ++kind)
        for (double pv : pivots)
          for (size_t lo : {0, 1, 2, 3, 5, 7, 8}) {
            if (lo + 1 >= n) continue;
            std::vector<double> v = lane(rng, kind, n), t(n);
            for (size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i);
            v[n - 1] = pv;
            std::vector<double> vv = v, tv = t;
            const size_t j = sorting::lomuto_pass(v.data(), t.data(), lo, n - 1);
            ASSERT_EQ(vsort::lomuto_pass(vv.data(), tv.data(), lo, n - 1), j) << n << " " << kind << " " << pv;
            ASSERT_EQ(bits_of(vv), bits_of(v)) << n << " " << kind << " " << pv << " " << lo;
            ASSERT_EQ(bits_of(tv), bits_of(t)) << n << " " << kind << " " << pv << " " << lo;
          }
  });
}

// A pivot near the top of its range: one to three records not below it (greater, equal, NaN)
// keep the queue of others shorter than a block for the whole pass, where blocks of four fronts
// turn it at once.
TEST(ArgpartitionPass, FewOthersBehindManyFronts) {
  for_each_level([](int level) {
    if (!vector_level(level)) return;
    std::mt19937_64 rng(13);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double others[] = {2.0, 1.0, std::numeric_limits<double>::quiet_NaN(), kInf};
    for (size_t n : {9, 12, 30, 64, 257, 1000})
      for (size_t count = 1; count <= 3; ++count)
        for (int rep = 0; rep < 20; ++rep) {
          std::vector<double> v(n), t(n);
          for (size_t i = 0; i < n; ++i) {
            v[i] = u(rng);
            t[i] = static_cast<double>(i);
          }
          v[n - 1] = 1.0;
          for (size_t c = 0; c < count; ++c) v[rng() % (n - 1)] = others[rng() % 4];
          const size_t lo = rng() % 3;
          std::vector<double> vv = v, tv = t;
          const size_t j = sorting::lomuto_pass(v.data(), t.data(), lo, n - 1);
          ASSERT_EQ(vsort::lomuto_pass(vv.data(), tv.data(), lo, n - 1), j) << n << " " << count;
          ASSERT_EQ(bits_of(vv), bits_of(v)) << n << " " << count << " " << rep;
          ASSERT_EQ(bits_of(tv), bits_of(t)) << n << " " << count << " " << rep;
        }
  });
}

// The first pass read straight from the input against copying, counting up, swapping the
// middle record with the last and the pass in place.
TEST(ArgpartitionPass, FirstPassFromTheInputIsThePassInPlace) {
  for_each_level([](int) {
    if (!vsort::first_pass_available()) return;
    std::mt19937_64 rng(31);
    for (size_t n : {2, 3, 4, 5, 7, 8, 9, 13, 16, 33, 100, 257, 1000, 4099})
      for (int kind = 0; kind < kKinds; ++kind) {
        const std::vector<double> src = lane(rng, kind, n);
        std::vector<double> v = src, t(n);
        for (size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i);
        const size_t mid = (n - 1) / 2;
        std::swap(v[mid], v[n - 1]);
        std::swap(t[mid], t[n - 1]);
        const size_t j = sorting::lomuto_pass(v.data(), t.data(), 0, n - 1);
        std::vector<double> fv(n + 4, -7.0), ft(n + 4, -7.0);
        ASSERT_EQ(vsort::first_pass(src.data(), n, fv.data(), ft.data()), j) << n << " " << kind;
        EXPECT_EQ(fv[n], -7.0);  // nothing past the end
        fv.resize(n);
        ft.resize(n);
        ASSERT_EQ(bits_of(fv), bits_of(v)) << n << " " << kind;
        ASSERT_EQ(bits_of(ft), bits_of(t)) << n << " " << kind;
      }
  });
}

TEST(ArgpartitionPass, CountUpGivesThePositions) {
  for_each_level([](int level) {
    if (!vector_level(level)) return;
    for (size_t n : {0, 1, 3, 4, 5, 7, 8, 9, 63, 1001}) {
      std::vector<double> p(n + 1, -1.0);
      vsort::count_up(p.data(), n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], static_cast<double>(i));
      EXPECT_EQ(p[n], -1.0);  // nothing past the end
    }
  });
}

// The split that copies: fronts in order, the others from the end down, at every length around
// the vector widths and for each test.
TEST(PartitionSplit, VectorSplitIntoGivesTheScalarArrangement) {
  for_each_level([](int level) {
    if (!vector_level(level)) return;
    std::mt19937_64 rng(41);
    for (size_t n : {16, 17, 18, 19, 20, 23, 24, 31, 33, 100, 257, 1000})
      for (int kind = 0; kind < kKinds; ++kind)
        for (double p : {0.0, -0.0, 0.25, -kInf, kInf, 2.5})
          for (vsort::Split how : {vsort::Split::below, vsort::Split::number, vsort::Split::not_above}) {
            const std::vector<double> src = lane(rng, kind, n);
            size_t fronts = 0;
            const std::vector<uint64_t> want = split_reference(src, p, how, fronts);
            std::vector<double> out(n + 8, 7.0);
            ASSERT_EQ(vsort::split_into(src.data(), n, out.data(), p, how), fronts) << n << " " << kind << " " << p;
            EXPECT_EQ(out[n], 7.0);  // nothing past the end
            out.resize(n);
            ASSERT_EQ(bits_of(out), want) << n << " " << kind << " " << p;
          }
  });
}

// The split in place against partition's scalar one, through partition_along: every lane long
// enough for in-place splits (256 and more after the first), at kth values that keep several
// rounds going, must come out with the same bits at every level.
TEST(Partition, EveryLevelArrangesAsTheBaseline) {
  std::mt19937_64 rng(29);
  for (size_t n : {300, 513, 1000, 4099, 20000})
    for (int kind = 0; kind < kKinds + 3; ++kind) {
      std::vector<double> v;
      if (kind < kKinds) {
        v = lane(rng, kind, n);
      } else {  // rising then falling, runs of 100 ascending (the spread pivots), runs of 300
                // ascending tied across runs; the first and the last are read as runs from 1024 on
        v.resize(n);
        for (size_t i = 0; i < n; ++i)
          v[i] = kind == kKinds       ? static_cast<double>(i < n / 2 ? i : n - i)
                 : kind == kKinds + 1 ? static_cast<double>(i % 100 + (i / 100) % 7)
                                      : static_cast<double>((i % 300) * 3 + (i / 300) % 11);
      }
      const Array a = array_of(v, {n});
      const Array m = array_of(v, {1, n, 1});
      const std::vector<std::vector<int64_t>> kths = {
          {int64_t(n / 2)}, {0}, {-1}, {int64_t(n / 5), int64_t(n / 3), -2}, {int64_t(n / 9), int64_t(n - n / 9)}};
      for (const auto& kth : kths) {
        auto base = sort_test::at_level(0, [&] { return sorting::partition_along(a, 0, kth); });
        ASSERT_TRUE(base);
        for_each_level([&](int) {
          auto got = sorting::partition_along(a, 0, kth);
          auto middle = sorting::partition_along(m, 1, kth);
          ASSERT_TRUE(got && middle);
          EXPECT_EQ(bits_of(*got), bits_of(*base)) << n << " " << kind;
          EXPECT_EQ(bits_of(*middle), bits_of(*base)) << n << " " << kind;
        });
      }
    }
}

// The whole function at every level against the baseline one, on contiguous lanes and on lanes
// along an inner axis; every kind at every length now (equal values and NaN skip their passes).
TEST(Argpartition, EveryLevelArrangesAsTheBaseline) {
  std::mt19937_64 rng(23);
  for (size_t n : {2, 4, 5, 8, 15, 16, 17, 33, 300, 4099, 100000})
    for (int kind = 0; kind < kKinds; ++kind) {
      const std::vector<double> v = lane(rng, kind, n);
      const Array a = array_of(v, {n});
      const Array m = array_of(v, {1, n, 1});
      const std::vector<std::vector<int64_t>> kths = {
          {int64_t(n / 2)}, {0}, {-1}, {int64_t(n / 5), int64_t(n / 3), -2}};
      for (const auto& kth : kths) {
        auto scalar = sort_test::at_level(0, [&] { return sorting::argpartition_along(a, 0, kth); });
        ASSERT_TRUE(scalar);
        for_each_level([&](int) {
          auto vector = sorting::argpartition_along(a, 0, kth);
          auto middle = sorting::argpartition_along(m, 1, kth);
          ASSERT_TRUE(vector && middle);
          EXPECT_EQ(bits_of(*vector), bits_of(*scalar)) << n << " " << kind;
          EXPECT_EQ(bits_of(*middle), bits_of(*scalar)) << n << " " << kind;
        });
      }
    }
}

// The passes argpartition skips (NaN pivots, pivots at the least number, a lone greatest) and
// the counts it keeps as records leave must give what running every pass gives, bit for bit,
// on lanes where those passes are most of the walk: few values, many NaNs, equal values.
TEST(Argpartition, SkippedPassesGiveThePlainWalk) {
  std::mt19937_64 rng(5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (size_t n : {2, 3, 6, 31, 64, 257, 1000, 3001})
    for (int shape = 0; shape < 6; ++shape) {
      std::vector<double> v(n);
      for (size_t i = 0; i < n; ++i) {
        const uint64_t r = rng();
        switch (shape) {
          case 0: v[i] = 4.0; break;
          case 1: v[i] = static_cast<double>(r % 2); break;
          case 2: v[i] = static_cast<double>(r % 5) - 2.0; break;
          case 3: v[i] = r % 2 ? nan : static_cast<double>(r % 7); break;
          case 4: v[i] = r % 10 ? -0.0 : 0.0; break;
          default: v[i] = i == n / 2 ? 9.0 : r % 4 ? 1.0 : nan; break;  // one greatest among equals
        }
      }
      const Array a = array_of(v, {n});
      for (const std::vector<size_t>& ks : std::vector<std::vector<size_t>>{{n / 2}, {0}, {n - 1}, {n / 4, n / 2, n - 2}}) {
        if (ks.back() >= n || !std::is_sorted(ks.begin(), ks.end(), std::less_equal<size_t>())) continue;
        const std::vector<uint64_t> want = walked(v, ks);
        std::vector<int64_t> kth(ks.begin(), ks.end());
        for_each_level([&](int) {
          auto got = sorting::argpartition_along(a, 0, kth);
          ASSERT_TRUE(got);
          EXPECT_EQ(bits_of(*got), want) << n << " " << shape << " " << ks[0];
        });
      }
    }
}

namespace {

// A lane of non-decreasing stretches of the given lengths, cycled: values drawn from `levels`
// steps (ties inside and across stretches), with zeros of both signs, infinities and, when
// nan_every is set, a NaN alone every nan_every positions.
std::vector<double> stretched(std::mt19937_64& rng, size_t n, const std::vector<size_t>& lengths, uint64_t levels,
                              size_t nan_every) {
  std::vector<double> v(n);
  for (size_t at = 0, r = 0; at < n; ++r) {
    const size_t len = std::min(lengths[r % lengths.size()], n - at);
    for (size_t i = 0; i < len; ++i) {
      const uint64_t x = rng() % levels;
      v[at + i] = x == 0 ? -kInf : x == 1 ? -0.0 : x == 2 ? 0.0 : x + 1 == levels ? kInf : static_cast<double>(x) - 3.0;
    }
    std::sort(v.begin() + ptrdiff_t(at), v.begin() + ptrdiff_t(at + len));
    at += len;
  }
  if (nan_every)
    for (size_t i = nan_every / 2; i < n; i += nan_every) v[i] = std::numeric_limits<double>::quiet_NaN();
  return v;
}

// Whether the plain walk of every k stays within argpartition's work bound, 2 m log2 m element
// steps for a range of m, so that argpartition gives the plain walk's result.
bool walk_within_bound(const std::vector<double>& lane, const std::vector<size_t>& ks) {
  const size_t n = lane.size();
  std::vector<double> v = lane, t(n);
  size_t lo = 0;
  for (size_t k : ks) {
    const size_t m = n - lo, bound = 2 * m * static_cast<size_t>(std::bit_width(m));
    size_t steps = 0;
    for (size_t a = lo, b = n - 1; a < b;) {
      const size_t mid = a + (b - a) / 2;
      std::swap(v[mid], v[b]);
      const size_t j = sorting::lomuto_pass(v.data(), t.data(), a, b);
      steps += b - a;
      std::swap(v[j], v[b]);
      if (j == k) break;
      if (j < k) a = j + 1;
      else b = j - 1;
    }
    if (steps > bound) return false;
    lo = k + 1;
  }
  return true;
}

// The breaks of v[lo..hi) by their definition.
std::vector<size_t> breaks_of(const std::vector<double>& v, size_t lo, size_t hi) {
  std::vector<size_t> b;
  for (size_t i = lo + 1; i < hi; ++i)
    if (!(v[i - 1] <= v[i])) b.push_back(i);
  return b;
}

}  // namespace

// Where stretches begin, and the refusal of a range with more than `most` of them.
TEST(ArgpartitionStretches, StartsAreTheBreaksUpToTheLimit) {
  std::mt19937_64 rng(41);
  for (size_t n : {2, 3, 33, 34, 65, 100, 1000})
    for (size_t run : {1, 3, 31, 32, 33, 200})
      for (size_t nan_every : {0, 7, 50}) {
        const std::vector<double> v = stretched(rng, n, {run, run / 2 + 1}, 40, nan_every);
        for (size_t lo : {size_t(0), size_t(1), n / 3}) {
          const std::vector<size_t> want = breaks_of(v, lo, n);
          std::vector<size_t> got = {99};
          ASSERT_TRUE(sorting::runs::stretch_starts(v.data(), lo, n, n, got)) << n << " " << run;
          EXPECT_EQ(got, want) << n << " " << run << " " << lo;
          if (!want.empty()) {
            EXPECT_TRUE(sorting::runs::stretch_starts(v.data(), lo, n, want.size(), got));
            EXPECT_FALSE(sorting::runs::stretch_starts(v.data(), lo, n, want.size() - 1, got)) << n << " " << run;
          }
        }
      }
}

// The pass by stretches against the scalar pass on the same records, with the pivot at every
// kind of rank (least, greatest, tied, NaN, between values), on ranges from several offsets;
// stretches cut further than their breaks (as the first pass of a lane has them) too.
TEST(ArgpartitionStretches, PassMovesEveryRecordAsTheScalarPass) {
  std::mt19937_64 rng(43);
  sorting::runs::PassRoom room;
  size_t passes = 0, moving = 0, kept = 0;
  for (size_t n : {2, 3, 5, 9, 40, 130, 1000, 4099})
    for (const std::vector<size_t>& lengths :
         std::vector<std::vector<size_t>>{{1}, {2, 1}, {7}, {33, 5}, {100}, {1000, 3, 1}, {5000}})
      for (uint64_t levels : {5, 1000000})
        for (size_t nan_every : {0, 13, 257})
          for (int pivot_kind = 0; pivot_kind < 6; ++pivot_kind)
            for (size_t lo : {size_t(0), size_t(1), n / 2}) {
              if (lo + 1 >= n) continue;
              std::vector<double> v = stretched(rng, n, lengths, levels, nan_every), t(n);
              for (size_t i = 0; i < n; ++i) t[i] = static_cast<double>(i);
              const size_t hi = n - 1;
              switch (pivot_kind) {
                case 0: break;                                     // the last value
                case 1: std::swap(v[lo + (hi - lo) / 2], v[hi]); break;  // the middle one, as the walk takes it
                case 2: v[hi] = v[lo + rng() % (hi - lo)]; break;  // a value of the range, tied
                case 3: v[hi] = std::numeric_limits<double>::quiet_NaN(); break;
                case 4: v[hi] = kInf; break;
                default: v[hi] = static_cast<double>(rng() % 9) - 4.5; break;  // between values
              }
              std::vector<size_t> starts = breaks_of(v, lo, hi);
              if (rng() % 2)  // cuts inside stretches change nothing
                for (int c = 0; c < 3; ++c) {
                  const size_t at = lo + 1 + rng() % (hi - lo);
                  if (at < hi && !std::binary_search(starts.begin(), starts.end(), at))
                    starts.insert(std::lower_bound(starts.begin(), starts.end(), at), at);
                }
              std::vector<double> vv = v, tv = t;
              const size_t j = sorting::lomuto_pass(v.data(), t.data(), lo, hi);
              ASSERT_EQ(sorting::runs::stretch_pass(vv.data(), tv.data(), lo, hi, starts, room), j) << n << " " << lo;
              ASSERT_EQ(bits_of(vv), bits_of(v)) << n << " " << lengths[0] << " " << pivot_kind << " " << lo;
              ASSERT_EQ(bits_of(tv), bits_of(t)) << n << " " << lengths[0] << " " << pivot_kind << " " << lo;
              if (room.kept) {  // the pieces it leaves on either side are in order
                ++kept;
                ASSERT_TRUE(std::is_sorted(room.fronts.begin(), room.fronts.end()));
                ASSERT_TRUE(room.fronts.empty() || (room.fronts[0] > lo && room.fronts.back() < j));
                for (size_t b : breaks_of(v, lo, j))
                  ASSERT_TRUE(std::binary_search(room.fronts.begin(), room.fronts.end(), b)) << n << " " << b;
                std::vector<size_t> ends;
                size_t at = j;
                for (size_t q = room.head; q < room.queue.size(); ++q) ends.push_back(at += room.queue[q]);
                ASSERT_EQ(at, hi);
                for (size_t b : breaks_of(v, j, hi))
                  ASSERT_TRUE(std::binary_search(ends.begin(), ends.end(), b)) << n << " " << b;
              }
              ++passes;
              moving += j > lo && j < hi;
            }
  EXPECT_GT(moving, passes / 3);  // most passes split their range, not only the extremes
  EXPECT_GT(kept, passes / 4);  // the sides were checked on many passes
}

// Whole lanes of long stretches, which argpartition walks pass by pass through them, against
// the plain walk, bit for bit, at every level: runs of several lengths and counts with ties
// within and across runs, NaN inside runs, zeros of both signs, sorted and nearly sorted lanes;
// one kth and several; contiguous lanes and lanes along axis 0 of two columns.
TEST(ArgpartitionStretches, LanesGiveThePlainWalk) {
  std::mt19937_64 rng(47);
  struct Shape {
    std::vector<size_t> lengths;
    uint64_t levels;
    size_t nan_every;
    bool low_end;  // the last value below most: the first pivot's swap puts it amid its ties
  };
  const std::vector<Shape> shapes = {{{1000}, 1000000, 0, false}, {{1000}, 20, 0, false},
                                     {{1000}, 20, 0, true},       {{1000}, 1000000, 900, false},
                                     {{100}, 1000000, 0, false},  {{300, 700}, 7, 0, true},
                                     {{64}, 1000000, 0, false},   {{5000}, 1000000, 0, false},
                                     {{1u << 30}, 1000000, 0, false}, {{1u << 30}, 3, 0, false},
                                     {{1u << 30}, 9, 0, true},    {{2000, 1}, 1000000, 999, false}};
  size_t lanes = 0, walks = 0;
  for (size_t n : {600, 3001, 12000})
    for (size_t si = 0; si <= shapes.size(); ++si) {
      std::vector<double> v;
      if (si < shapes.size()) {
        v = stretched(rng, n, shapes[si].lengths, shapes[si].levels, shapes[si].nan_every);
        if (shapes[si].low_end) v[0] = -kInf, v[n - 1] = -2.0;
      } else {  // nearly sorted: n / 100 random pairs swapped
        v = stretched(rng, n, {1u << 30}, 1000000, 0);
        for (size_t i = 0; i < n / 100; ++i) std::swap(v[rng() % n], v[rng() % n]);
      }
      if (!(v[0] < v[n - 1])) v[0] = -kInf, v[n - 1] = kInf;  // not a lane of equal ends
      std::vector<double> cols(2 * n);
      for (size_t i = 0; i < n; ++i) {
        cols[2 * i] = v[i];
        cols[2 * i + 1] = v[n - 1 - i];
      }
      const Array a = array_of(v, {n});
      const Array m = array_of(cols, {n, 2});
      for (const std::vector<size_t>& ks :
           std::vector<std::vector<size_t>>{{n / 2}, {0}, {n - 1}, {n / 7}, {n / 5, n / 2, n - 2}, {1, n / 3, n / 3 + 1}}) {
        ++lanes;
        if (!walk_within_bound(v, ks)) continue;  // past it the result is not the walk's
        ++walks;
        const std::vector<uint64_t> want = walked(v, ks);
        const std::vector<int64_t> kth(ks.begin(), ks.end());
        for_each_level([&](int) {
          auto got = sorting::argpartition_along(a, 0, kth);
          auto down = sorting::argpartition_along(m, 0, kth);
          ASSERT_TRUE(got && down);
          EXPECT_EQ(bits_of(*got), want) << n << " " << si << " " << ks[0];
          const std::vector<uint64_t> both = bits_of(*down);
          std::vector<uint64_t> first(n);
          for (size_t i = 0; i < n; ++i) first[i] = both[2 * i];
          EXPECT_EQ(first, want) << n << " " << si << " " << ks[0];
        });
      }
    }
  EXPECT_GT(walks, lanes * 3 / 4);  // the bound takes only a few
}
