// argpartition's selection: the AVX-512 Lomuto pass against the scalar one, pass by pass, and
// argpartition_along at the baseline level against the automatic one, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/simd.hpp"
#include "sorting/sorting.hpp"
#include "sorting/vsort.hpp"
#include "support.hpp"

using namespace kel;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

bool have_avx512() { return kel::targets::best_level() >= 2; }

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

// The pinned selection moves one position per pass through a run of equal values or NaNs
// (quadratic), so the longest lanes take only the kinds without them.
bool too_slow(size_t n, int kind) { return n > 5000 && kind != 0 && kind != 3 && kind != 4; }

}  // namespace

TEST(ArgpartitionPass, VectorPassMovesEveryRecordAsTheScalarPass) {
  if (!have_avx512()) GTEST_SKIP() << "no AVX-512 here";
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
        if (HasFatalFailure()) {
          ADD_FAILURE() << "n " << n << " kind " << kind << " k " << k;
          return;
        }
        lo = k + 1;
      }
    }
  EXPECT_GT(passes, 10000u);  // the walk reached the long passes, not only the first
}

// Passes over a sub-range with the pivot at every kind of rank: none below it (the fronts
// stay in place), all below it, a NaN pivot, and a front count that crosses the block
// boundary at every offset.
TEST(ArgpartitionPass, ExtremePivotsAndOffsets) {
  if (!have_avx512()) GTEST_SKIP() << "no AVX-512 here";
  std::mt19937_64 rng(3);
  const double pivots[] = {-kInf, kInf, std::numeric_limits<double>::quiet_NaN(), 0.0, -0.0, 0.5, -0.999};
  for (size_t n : {9, 16, 17, 40, 64, 129, 1000})
    for (int kind = 0; kind < kKinds; ++kind)
      for (double pv : pivots)
        for (size_t lo : {0, 1, 3, 7, 8}) {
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
}

TEST(ArgpartitionPass, CountUpGivesThePositions) {
  if (!have_avx512()) GTEST_SKIP() << "no AVX-512 here";
  for (size_t n : {0, 1, 7, 8, 9, 63, 1001}) {
    std::vector<double> p(n + 1, -1.0);
    vsort::count_up(p.data(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], static_cast<double>(i));
    EXPECT_EQ(p[n], -1.0);  // nothing past the end
  }
}

// The whole function, at the baseline level (the scalar pass) and the automatic one, on
// contiguous lanes and on lanes along an inner axis.
TEST(Argpartition, VectorPathArrangesAsTheScalarPath) {
  if (!have_avx512()) GTEST_SKIP() << "no AVX-512 here";
  std::mt19937_64 rng(23);
  for (size_t n : {2, 8, 15, 16, 17, 33, 300, 4099, 100000})
    for (int kind = 0; kind < kKinds; ++kind) {
      if (too_slow(n, kind)) continue;
      const std::vector<double> v = lane(rng, kind, n);
      const Array a = array_of(v, {n});
      const Array m = array_of(v, {1, n, 1});
      const std::vector<std::vector<int64_t>> kths = {
          {int64_t(n / 2)}, {0}, {-1}, {int64_t(n / 5), int64_t(n / 3), -2}};
      for (const auto& kth : kths) {
        auto scalar = sort_test::at_level(0, [&] { return sorting::argpartition_along(a, 0, kth); });
        auto vector = sorting::argpartition_along(a, 0, kth);
        auto middle = sorting::argpartition_along(m, 1, kth);
        ASSERT_TRUE(scalar && vector && middle);
        EXPECT_EQ(bits_of(*vector), bits_of(*scalar)) << n << " " << kind;
        EXPECT_EQ(bits_of(*middle), bits_of(*scalar)) << n << " " << kind;
      }
    }
}
