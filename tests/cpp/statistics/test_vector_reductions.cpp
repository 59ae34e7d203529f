// The vector routes of the searches and of the calling-thread reductions against the scalar
// rules they stand for, written out here element by element: positions, values and bits
// (NaN payloads, signed zeros) on inputs full of ties, NaN, zeros and infinities, across the
// blocks the routes work in, on every layout, with each instruction-set table forced.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "../lib/support.hpp"
#include "lib/core/simd.hpp"
#include "statistics/kernels.hpp"
#include "statistics/statistics.hpp"

using namespace kel;

namespace {

using L = std::numeric_limits<double>;
const double kInf = L::infinity();

using test_support::bits;

// The payload is ORed into the free low bits of a quiet NaN, so it must stay below 2^51 to leave
// the quiet bit, exponent and sign as chosen. nan_with(9, true) is 0xFFF8000000000009. Distinct
// payloads let a bit comparison show which of several NaNs came through.
double nan_with(uint64_t payload, bool negative = false) {
  return std::bit_cast<double>((negative ? 0xFFF8000000000000ull : 0x7FF8000000000000ull) | payload);
}

// The low bits of a generator modulo 2^64 repeat after short periods, so next() drops 33 of them
// and gives 31-bit numbers on which r % 2 or r % 5 still vary. The seed is fixed, so runs repeat.
// A test that draws inside each_table carries the state on, so each level sees different inputs
// and has to be compared with the rule, not with another level.
struct Lcg {
  uint64_t s = 12345;
  uint64_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return s >> 33;
  }
};

// Families: 0 distinct values, 1 few values (many ties), 2 ties with NaN, 3 zeros of both
// signs with NaN and infinities, 4 NaN and infinities only, 5 rising, 6 falling.
double draw(int family, size_t i, size_t n, Lcg& g) {
  // Drawn before the switch, so the rising and falling families, which ignore it, advance the
  // generator just like the others.
  const uint64_t r = g.next();
  switch (family) {
    case 0:
      return static_cast<double>(r % 1000003) / 7.0 - 50000.0;
    case 1:
      return static_cast<double>(r % 5);
    case 2:
      // About one element in seven is a NaN, with a payload from 0 to 60 and either sign; the rest
      // are 0 to 3, so nearly every length has ties for both extremes.
      return r % 7 == 0 ? nan_with(r % 61, r % 2) : static_cast<double>(r % 4);
    case 3: {
      const double v[] = {0.0, -0.0, 0.0, -0.0, kInf, -kInf, nan_with(1), -1.0, 1.0};
      return v[r % 9];
    }
    case 4: {
      const double v[] = {kInf, -kInf, nan_with(2), nan_with(3, true)};
      return v[r % 4];
    }
    case 5:
      return static_cast<double>(i);
    default:
      // Counts down from n to 1, so each element is a new minimum and a search has to go to the
      // very end.
      return static_cast<double>(n - i);
  }
}

constexpr int kFamilies = 7;

// Lengths 1 to 40 leave every small remainder after whole vectors. The larger ones sit just below,
// on and above 64 and 2048, or run over several blocks of 2048 with a tail.
std::vector<size_t> lengths() {
  std::vector<size_t> v;
  for (size_t n = 1; n <= 40; ++n) v.push_back(n);
  for (size_t n : {63, 64, 65, 2047, 2048, 2049, 4096 + 17, 10007}) v.push_back(n);
  return v;
}

// The scalar rules.
uint64_t argmin_rule(const std::vector<double>& v) {
  // Only a strictly smaller element replaces the candidate, so the first of equal minima stays.
  // Comparisons with NaN are false: a NaN at index 0 is never replaced, and a later NaN is never
  // taken.
  uint64_t at = 0;
  for (size_t i = 1; i < v.size(); ++i)
    if (v[at] > v[i]) at = i;
  return at;
}
uint64_t argmax_rule(const std::vector<double>& v) {
  // The negated test also replaces on ties, so the last of equal maxima wins. It is true whenever
  // either side is NaN, so a NaN is taken and then gives way to whatever follows. For {3, NaN, 1}
  // the candidate goes 0, 1, 2, and the answer is 2 although 3 is larger.
  uint64_t at = 0;
  for (size_t i = 1; i < v.size(); ++i)
    if (!(v[at] > v[i])) at = i;
  return at;
}
template <bool Max>
double axis_position_rule(const double* x, size_t n, size_t step) {
  // Unlike the flat rules, this one starts from an infinity and compares strictly both ways: NaNs
  // are skipped and the first of equal extremes wins. A lane with nothing beyond the start, such
  // as all NaN, or all -inf under Max, gives position 0.
  double best = Max ? -kInf : kInf;
  size_t at = 0;
  for (size_t k = 0; k < n; ++k) {
    const double v = x[k * step];
    if (Max ? v > best : v < best) best = v, at = k;
  }
  return static_cast<double>(at);
}
template <bool Max>
double nan_extreme_rule(const double* x, size_t n, size_t step) {
  // A flag rather than an infinite start value tells "no valid element yet" from a real infinity:
  // the minimum of a lane of +inf is +inf, that of a lane of NaN is NaN. Because 0.0 and -0.0
  // compare equal, the first zero met keeps its sign.
  bool have = false;
  double cur = 0.0;
  for (size_t k = 0; k < n; ++k) {
    const double v = x[k * step];
    if (v != v) continue;
    if (!have || (Max ? v > cur : v < cur)) cur = v, have = true;
  }
  return have ? cur : L::quiet_NaN();
}
double nan_variance_rule(const double* x, size_t n, size_t step, uint64_t ddof) {
  // The first pass sums and counts the elements that are not NaN, the second adds their squared
  // deviations in the same order. For {1, NaN, 3} with ddof 1: s = 4, c = 2, m = 2, q = 2, result
  // 2.
  double s = 0.0;
  uint64_t c = 0;
  for (size_t k = 0; k < n; ++k)
    if (x[k * step] == x[k * step]) s = s + x[k * step], ++c;
  // Tested before the division because both counts are unsigned: with c below ddof, c - ddof would
  // wrap to a huge number instead of giving NaN.
  if (c <= ddof) return L::quiet_NaN();
  const double m = s / static_cast<double>(c);
  double q = 0.0;
  for (size_t k = 0; k < n; ++k)
    if (x[k * step] == x[k * step]) {
      const double d = x[k * step] - m;
      q = q + d * d;
    }
  return q / static_cast<double>(c - ddof);
}
// a + b where two NaNs give a's (quiet NaNs throughout), whatever order the compiler picks.
double left_add(double a, double b) {
  if (a != a) return a;
  if (b != b) return b;
  return a + b;
}

Array vector_of(const std::vector<double>& v) { return Array::vector(v); }

// Strides and offset count elements, and offset is where the logical first element lies. A
// negative stride therefore needs an offset at the far end: shape {n} with stride -1 starts at n -
// 1. Nothing here checks that the view stays inside the storage.
Array make(std::vector<size_t> shape, std::vector<ptrdiff_t> strides, const std::vector<double>& storage,
           ptrdiff_t offset) {
  Storage s = Storage::uninit(storage.size());
  for (size_t k = 0; k < storage.size(); ++k) s.data()[k] = storage[k];
  return Array::from_parts(std::move(s), Shape(shape.begin(), shape.end()), Strides(strides.begin(), strides.end()),
                           offset);
}

// Runs body once per instruction-set table, restoring the automatic choice after.
template <class F>
void each_table(F&& body) {
  kel::test_support::for_each_level([&](int level) {
    body(level);
  });
}

std::vector<double> values(int family, size_t n, Lcg& g) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = draw(family, i, n, g);
  return v;
}

}  // namespace

TEST(VectorSearch, TablesFindTheFirstAndLastEqualElement) {
  Lcg g;
  // 0.0 and -0.0 compare equal, so either target must match zeros of both signs. A NaN target
  // equals nothing and stands for a search for any NaN, whatever its payload.
  const double targets[] = {0.0, -0.0, 2.0, kInf, -kInf, L::quiet_NaN()};
  size_t found = 0;
  each_table([&](int level) {
    const simd::Kernels& k = simd::active();
    for (int family = 0; family < kFamilies; ++family)
      for (size_t n : lengths())
        for (size_t off = 0; off < 3; ++off) {
          // The buffer is off elements longer than needed, so x still has n elements when it
          // starts 0, 1 or 2 doubles in. That varies the alignment the kernels are given.
          const std::vector<double> buf = values(family, n + off, g);
          const double* x = buf.data() + off;
          for (double t : targets) {
            // n means "not found". The loop sets first only while it is still n and overwrites
            // last at every match.
            size_t first = n, last = n;
            for (size_t i = 0; i < n; ++i)
              if (t != t ? x[i] != x[i] : x[i] == t) first = first == n ? i : first, last = i;
            ASSERT_EQ(k.find_first(x, n, t), first) << level << " " << family << " " << n << " " << t;
            ASSERT_EQ(k.find_last(x, n, t), last) << level << " " << family << " " << n << " " << t;
            found += first != n;
          }
        }
    EXPECT_EQ(k.find_first(nullptr, 0, 1.0), 0u);
  });
  // Guards against an empty test: if the drawn inputs hardly ever held a target, the comparisons
  // above would only confirm "not found".
  EXPECT_GT(found, 1000u);
}

TEST(VectorSearch, TablesAddRowsInOrderKeepingTheRunningNaN) {
  Lcg g;
  each_table([&](int level) {
    const simd::Kernels& k = simd::active();
    for (size_t rows : {1, 2, 7, 8, 9, 17})
      for (size_t n : {1, 3, 8, 31, 32, 33, 100}) {
        const size_t width = n + 3;  // rows with a gap
        std::vector<double> x(rows * width), acc(n), want(n);
        for (double& v : x) {
          const uint64_t r = g.next();
          // The columns in the gap get drawn values too, so a kernel that read past n in a row
          // would add something visible. The finite values are multiples of 0.001, whose sums
          // round.
          v = r % 5 == 0 ? nan_with(r % 97 + 1, r % 2) : static_cast<double>(r % 1000) * 1e-3 - 0.5;
        }
        // Every third sum starts as a NaN with payload 500 + t, outside the 1 to 97 used in the
        // rows. It must survive all rows, and if it does not, the payload shows that the row
        // operand won.
        for (size_t t = 0; t < n; ++t) acc[t] = want[t] = t % 3 == 0 ? nan_with(500 + t) : 0.25 * static_cast<double>(t);
        for (size_t j = 0; j < rows; ++j)
          for (size_t t = 0; t < n; ++t) want[t] = left_add(want[t], x[j * width + t]);
        k.add_rows(acc.data(), x.data(), static_cast<ptrdiff_t>(width), rows, n);
        for (size_t t = 0; t < n; ++t) ASSERT_EQ(bits(acc[t]), bits(want[t])) << level << " " << rows << " " << n << " " << t;
        // the same rows walked backwards from the last one
        std::vector<double> back(n, 0.0), back_want(n, 0.0);
        // The decrement inside the condition visits rows - 1 down to 0 without the unsigned index
        // wrapping. The kernel call below makes the same walk, from a pointer to the last row and
        // a negative stride.
        for (size_t j = rows; j-- > 0;)
          for (size_t t = 0; t < n; ++t) back_want[t] = left_add(back_want[t], x[j * width + t]);
        k.add_rows(back.data(), x.data() + (rows - 1) * width, -static_cast<ptrdiff_t>(width), rows, n);
        for (size_t t = 0; t < n; ++t) ASSERT_EQ(bits(back[t]), bits(back_want[t])) << level << " back " << rows;
      }
  });
}

TEST(VectorSearch, FlatPositionsFollowTheCandidateRules) {
  Lcg g;
  each_table([&](int level) {
    for (int family = 0; family < kFamilies; ++family)
      for (size_t n : lengths()) {
        const std::vector<double> v = values(family, n, g);
        const NdArray a = NdArray::real(vector_of(v));
        ASSERT_EQ(*stats::argmin_flat(a), argmin_rule(v)) << level << " " << family << " " << n;
        ASSERT_EQ(*stats::argmax_flat(a), argmax_rule(v)) << level << " " << family << " " << n;
        // the same row-major sequence stored backwards, and as the transpose of a block
        std::vector<double> rev(v.rbegin(), v.rend());
        // The storage is v backwards and the view reads it backwards again, so the logical
        // sequence is v. Positions count in that logical order, which is why the rule on v still
        // gives the expected answer.
        const NdArray r = NdArray::real(make({n}, {-1}, rev, static_cast<ptrdiff_t>(n) - 1));
        ASSERT_EQ(*stats::argmin_flat(r), argmin_rule(v)) << level << " reversed " << n;
        ASSERT_EQ(*stats::argmax_flat(r), argmax_rule(v)) << level << " reversed " << n;
        if (n % 3 == 0) {
          const size_t rows = 3, cols = n / 3;
          // Element (i, j) of the 3 x cols block goes to t[j * 3 + i], which strides {1, 3} read
          // back. With n = 6, v[3] is element (1, 1) and is stored at t[4].
          std::vector<double> t(n);
          for (size_t i = 0; i < rows; ++i)
            for (size_t j = 0; j < cols; ++j) t[j * rows + i] = v[i * cols + j];
          const NdArray c = NdArray::real(make({rows, cols}, {1, static_cast<ptrdiff_t>(rows)}, t, 0));
          ASSERT_EQ(*stats::argmin_flat(c), argmin_rule(v)) << level << " column-major " << n;
          ASSERT_EQ(*stats::argmax_flat(c), argmax_rule(v)) << level << " column-major " << n;
        }
      }
  });
}

TEST(VectorSearch, NaNPlacesDecideTheFlatPositions) {
  // A NaN first stays under argmin; under argmax the last NaN hands over to the element after
  // it, or stays when it is the last element; each placed around the block boundaries.
  const double nan = L::quiet_NaN();
  for (size_t at : {size_t(0), size_t(1), size_t(2046), size_t(2047), size_t(2048), size_t(4999)}) {
    std::vector<double> v(5000);
    // 37 and 101 have no common factor, so the values 0 to 100 each come once in every 101
    // elements. Both extremes thus recur in every block, and tie handling across blocks matters.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>((i * 37) % 101);
    v[at] = nan;
    each_table([&](int level) {
      const NdArray a = NdArray::real(vector_of(v));
      EXPECT_EQ(*stats::argmin_flat(a), argmin_rule(v)) << level << " " << at;
      EXPECT_EQ(*stats::argmax_flat(a), argmax_rule(v)) << level << " " << at;
    });
    // These two checks pin the hand-written rules themselves, so that an error in a rule cannot
    // pass by agreeing with the same error in the library.
    if (at == 0) {
      EXPECT_EQ(argmin_rule(v), 0u);
    }
    if (at == 4999) {
      EXPECT_EQ(argmax_rule(v), 4999u);
    }
  }
}

TEST(VectorSearch, AxisPositionsAndNaNExtremesOfEveryLane) {
  Lcg g;
  each_table([&](int level) {
    for (int family = 0; family < kFamilies; ++family)
      for (auto [outer, len, inner] : {std::array<size_t, 3>{3, 2100, 1}, {1, 10007, 1}, {40, 17, 1}, {5, 15, 1},
                                       {2, 33, 70}, {3, 20, 5}, {2, 9, 65}}) {
        // Lanes run along the middle axis with their elements inner apart: inner = 1 gives
        // contiguous lanes, larger values interleave them. The shapes mix lanes longer than 2048
        // with many short ones.
        const size_t n = outer * len * inner;
        const std::vector<double> v = values(family, n, g);
        const Array arr = make({outer, len, inner}, {static_cast<ptrdiff_t>(len * inner),
                                                     static_cast<ptrdiff_t>(inner), 1}, v, 0);
        const NdArray a = NdArray::real(arr.clone());
        const auto lo = stats::argmin_axis(a, 1)->data.to_vector();
        const auto hi = stats::argmax_axis(a, 1)->data.to_vector();
        const auto nlo = stats::nan_reduce(a, 1, false, stats::NanReduce::Min)->data.to_vector();
        const auto nhi = stats::nan_reduce(a, 1, false, stats::NanReduce::Max)->data.to_vector();
        const auto var = stats::nan_variance(arr, 1, 1, false, false)->data.to_vector();
        for (size_t o = 0; o < outer; ++o)
          for (size_t i = 0; i < inner; ++i) {
            // The lane starts at its outer block plus i, and j is its place in the result once the
            // middle axis is gone. For shape (3, 20, 5), o = 1 and i = 2 give start 102 and result
            // 7.
            const double* lane = v.data() + o * len * inner + i;
            const size_t j = o * inner + i;
            ASSERT_EQ(lo[j], axis_position_rule<false>(lane, len, inner)) << level << " " << family << " " << len;
            ASSERT_EQ(hi[j], axis_position_rule<true>(lane, len, inner)) << level << " " << family << " " << len;
            ASSERT_EQ(bits(nlo[j]), bits(nan_extreme_rule<false>(lane, len, inner))) << level << " " << family;
            ASSERT_EQ(bits(nhi[j]), bits(nan_extreme_rule<true>(lane, len, inner))) << level << " " << family;
            ASSERT_EQ(bits(var[j]), bits(nan_variance_rule(lane, len, inner, 1))) << level << " " << family;
          }
      }
  });
}

TEST(VectorSearch, WholeArrayNaNExtremesAndSpread) {
  Lcg g;
  each_table([&](int level) {
    for (int family = 0; family < kFamilies; ++family)
      for (size_t n : lengths()) {
        const std::vector<double> v = values(family, n, g);
        const NdArray a = NdArray::real(vector_of(v));
        const double lo = stats::nan_reduce(a, std::nullopt, false, stats::NanReduce::Min)->data.ptr()[0];
        const double hi = stats::nan_reduce(a, std::nullopt, false, stats::NanReduce::Max)->data.ptr()[0];
        ASSERT_EQ(bits(lo), bits(nan_extreme_rule<false>(v.data(), n, 1))) << level << " " << family << " " << n;
        ASSERT_EQ(bits(hi), bits(nan_extreme_rule<true>(v.data(), n, 1))) << level << " " << family << " " << n;
        // With ddof 1 a single valid element already reaches the NaN branch of the rule, which
        // length 1 exercises; with ddof 0 it takes a lane without any valid element.
        for (uint64_t ddof : {0, 1}) {
          const double var = stats::nan_variance(a.data, std::nullopt, ddof, false, false)->data.ptr()[0];
          const double sd = stats::nan_variance(a.data, std::nullopt, ddof, false, true)->data.ptr()[0];
          const double want = nan_variance_rule(v.data(), n, 1, ddof);
          ASSERT_EQ(bits(var), bits(want)) << level << " " << family << " " << n;
          // A square root is correctly rounded under IEEE 754, so the spread can be held to the
          // exact bits of the root of the variance.
          ASSERT_EQ(bits(sd), bits(std::sqrt(want))) << level << " " << family << " " << n;
        }
      }
  });
}

TEST(VectorSums, SubArraysAreAddedInAxisOrderOnEveryLayout) {
  // Values whose sum depends on the order (1e16 and ones), NaN payloads that show which
  // operand of a sum of two NaNs wins; rows of 1000, of a gap, and stepping by two.
  Lcg g;
  const size_t rows = 21, cols = 45;
  std::vector<double> v(rows * cols * 2);
  for (size_t i = 0; i < v.size(); ++i) {
    const uint64_t r = g.next();
    // Neighbouring doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16. Hence 1e16 + 1
    // - 1e16 is 0 while 1e16 - 1e16 + 1 is 1, and a changed row order changes the result.
    v[i] = r % 9 == 0 ? nan_with(r % 50 + 1, r % 2) : r % 3 == 0 ? 1e16 : r % 3 == 1 ? 1.0 : -1e16;
  }
  struct Layout {
    std::vector<ptrdiff_t> strides;
    ptrdiff_t offset;
  };
  const ptrdiff_t w = static_cast<ptrdiff_t>(cols);
  // In turn: rows 90 apart with 45 used, the same rows from the last one up (offset 20 * 90 =
  // 1800), every second element of a row, and dense rows, which use only the first half of the
  // storage.
  const Layout layouts[] = {{{2 * w, 1}, 0}, {{-2 * w, 1}, static_cast<ptrdiff_t>((rows - 1) * 2 * cols)},
                            {{2 * w, 2}, 0}, {{w, 1}, 0}};
  each_table([&](int level) {
    for (const Layout& lay : layouts) {
      const Array a = make({rows, cols}, lay.strides, v, lay.offset);
      std::vector<double> want(cols, 0.0);
      for (size_t k = 0; k < rows; ++k)
        for (size_t t = 0; t < cols; ++t)
          want[t] = left_add(want[t], v[static_cast<size_t>(lay.offset + static_cast<ptrdiff_t>(k) * lay.strides[0] +
                                                          static_cast<ptrdiff_t>(t) * lay.strides[1])]);
      const auto sum = stats::sum_reduce(NdArray::real(a.clone()), 0, false)->data.to_vector();
      const auto mean = stats::mean_reduce(NdArray::real(a.clone()), 0, false)->data.to_vector();
      for (size_t t = 0; t < cols; ++t) {
        ASSERT_EQ(bits(sum[t]), bits(want[t])) << level << " " << lay.strides[0] << " " << lay.strides[1] << " " << t;
        // The expected mean is a division by 21. Multiplying by a rounded 1 / 21 could differ in
        // the last bit.
        ASSERT_EQ(bits(mean[t]), bits(want[t] / static_cast<double>(rows))) << level << " " << t;
      }
    }
  });
}

TEST(VectorSums, BinSumsAndTheWeightedAverageKeepTheirOrder) {
  Lcg g;
  const size_t n = 5000;
  // w is three elements longer than x, and the expected sums below use only its first n, so the
  // surplus weights must have no effect.
  std::vector<double> x(n), w(n + 3);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t r = g.next();
    x[i] = r % 11 == 0 ? nan_with(7) : r % 13 == 0 ? -2.5 : static_cast<double>(r % 40) + 0.75;
  }
  for (double& v : w) {
    const uint64_t r = g.next();
    v = r % 17 == 0 ? nan_with(r % 30 + 1, r % 2) : r % 2 ? 1e16 : 1.0 + static_cast<double>(r % 5);
  }
  std::vector<double> want(40, 0.0);
  for (size_t i = 0; i < n; ++i) {
    // NaN and -2.5 both fail x > 0.0 and go to bin 0; converting them to size_t directly would be
    // undefined. The other values are k + 0.75 and truncate to k, at most 39, which is why there
    // are 40 bins.
    const size_t b = x[i] > 0.0 ? static_cast<size_t>(x[i]) : 0;
    want[b] = left_add(want[b], w[i]);
  }
  const auto got = stats::bincount_weighted(vector_of(x), vector_of(w), 3)->to_vector();
  ASSERT_EQ(got.size(), want.size());
  for (size_t b = 0; b < want.size(); ++b) EXPECT_EQ(bits(got[b]), bits(want[b])) << b;

  // X and W each from -0.0 in order: numbers whose sums depend on that order.
  std::vector<double> fx(n), fw(n);
  for (size_t i = 0; i < n; ++i) {
    fx[i] = static_cast<double>(g.next() % 100) - 49.5;
    fw[i] = (i % 7 == 0 ? 1e16 : 1.0) * (i % 2 ? 1.0 : -0.5);
  }
  // -0.0 is the start that leaves every first term unchanged: -0.0 + -0.0 stays -0.0, whereas
  // starting from 0.0 would give 0.0.
  double X = -0.0, W = -0.0;
  for (size_t i = 0; i < n; ++i) X = X + fx[i] * fw[i];
  for (size_t i = 0; i < n; ++i) W = W + fw[i];
  // With a zero weight sum, X / W would be infinite or NaN and could no longer show the order of
  // the sums.
  ASSERT_NE(W, 0.0);
  const Array wa = vector_of(fw);
  const auto avg = stats::weighted_average(vector_of(fx), std::nullopt, &wa, true)->to_vector();
  EXPECT_EQ(bits(avg[0]), bits(X / W));
  EXPECT_EQ(bits(avg[1]), bits(W));
}

TEST(VectorSearch, LongLanesAtTheEdgesOfTheNaNExtremes) {
  // Past the length where lanes go through the tables: an extreme at the start value, a zero
  // extreme whose first occurrence decides the sign, a lane without valid elements.
  const double nan = nan_with(9, true), z = 0.0, nz = -0.0;
  struct Case {
    std::vector<double> head;  // then 3000 NaN, then tail
    std::vector<double> tail;
    double lo, hi;
  };
  // In the third case the minimum equals +inf, the natural start of a minimum search, and must not
  // be mistaken for "nothing found". In the fifth, the maximum is the leading 0.0, although -0.0
  // follows it directly and again after the NaNs.
  const Case cases[] = {
      {{}, {}, L::quiet_NaN(), L::quiet_NaN()},
      {{nan}, {-kInf}, -kInf, -kInf},
      {{kInf}, {nan}, kInf, kInf},
      {{nz, z}, {z}, nz, nz},
      {{z, nz}, {nz, -kInf}, -kInf, z},
      {{}, {nz, z, nz}, nz, nz},
      {{-kInf, kInf}, {-kInf}, -kInf, kInf},
  };
  each_table([&](int level) {
    for (const Case& c : cases) {
      std::vector<double> v = c.head;
      v.insert(v.end(), 3000, nan);
      v.insert(v.end(), c.tail.begin(), c.tail.end());
      const NdArray a = NdArray::real(vector_of(v));
      const double lo = stats::nan_reduce(a, std::nullopt, false, stats::NanReduce::Min)->data.ptr()[0];
      const double hi = stats::nan_reduce(a, std::nullopt, false, stats::NanReduce::Max)->data.ptr()[0];
      EXPECT_EQ(bits(lo), bits(c.lo)) << level << " " << v.size();
      EXPECT_EQ(bits(hi), bits(c.hi)) << level << " " << v.size();
    }
  });
}

TEST(VectorSearch, TablesFindTheFirstElementBeyondAndTheLargestWithNaN) {
  Lcg g;
  // A NaN start makes every comparison false, so the position stays n and the start value comes
  // back. With 0.0 or -0.0 as the start, a zero of the other sign is not beyond it and must not
  // replace it.
  const double starts[] = {kInf, -kInf, 0.0, -0.0, 2.0, L::quiet_NaN()};
  each_table([&](int level) {
    const simd::Kernels& k = simd::active();
    for (int family = 0; family < kFamilies; ++family)
      for (size_t n : lengths())
        for (size_t off = 0; off < 3; ++off) {
          const std::vector<double> buf = values(family, n + off, g);
          const double* x = buf.data() + off;
          for (double s : starts) {
            // the scalar scans, the element's own bits kept
            double lo = s, hi = s;
            size_t at_lo = n, at_hi = n;
            for (size_t i = 0; i < n; ++i) {
              if (x[i] < lo) lo = x[i], at_lo = i;
              if (x[i] > hi) hi = x[i], at_hi = i;
            }
            // b is both input and output: it brings in the start value and comes back holding the
            // extreme. It must be set to s again before first_max, or that search would start from
            // the minimum.
            double b = s;
            ASSERT_EQ(k.first_min(x, n, &b), at_lo) << level << " " << family << " " << n << " " << s;
            ASSERT_EQ(bits(b), bits(lo)) << level << " " << family << " " << n;
            b = s;
            ASSERT_EQ(k.first_max(x, n, &b), at_hi) << level << " " << family << " " << n << " " << s;
            ASSERT_EQ(bits(b), bits(hi)) << level << " " << family << " " << n;
            bool nan = false, want_nan = false;
            for (size_t i = 0; i < n; ++i) want_nan |= x[i] != x[i];
            const double m = k.max_nan(x, n, s, &nan);
            ASSERT_EQ(nan, want_nan) << level << " " << family << " " << n;
            // a zero of either sign; a NaN start stays
            ASSERT_TRUE(m == hi || bits(m) == bits(hi)) << level << " " << family << " " << n;
          }
        }
  });
}
