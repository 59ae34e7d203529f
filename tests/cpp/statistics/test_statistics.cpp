// Summation order and lane rules on layouts Python cannot make: reversed axes, gaps
// between rows, rows that step by more than one element.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "statistics/kernels.hpp"
#include "statistics/statistics.hpp"
#include "../lib/support.hpp"

using namespace kel;

namespace {

Array make(std::vector<size_t> shape, std::vector<ptrdiff_t> strides, std::vector<double> storage, ptrdiff_t offset) {
  Storage s = Storage::uninit(storage.size());
  for (size_t k = 0; k < storage.size(); ++k) s.data()[k] = storage[k];
  return Array::from_parts(std::move(s), Shape(shape.begin(), shape.end()), Strides(strides.begin(), strides.end()),
                           offset);
}

NdArray real(const Array& a) { return NdArray::real(a.clone()); }

std::vector<double> vals(const Result<NdArray>& r) {
  EXPECT_TRUE(r.has_value());
  return r->data.to_vector();
}

using test_support::bits;

// Eight partial sums in this storage order give 2.0; in the reverse order 0.0, and so does
// adding the reversed elements one by one.
const std::vector<double> kS = {1e100, 1.0, 0.0, 0.0, -1e100, 0.0, 0.0, 0.0, 1.0};

}  // namespace

TEST(Summation, ReversedBlockIsWalkedFromItsLowestAddress) {
  const Array rev = make({9}, {-1}, kS, 8);
  EXPECT_EQ(rev.flat_get(0), 1.0);  // logical order is the reverse of storage
  EXPECT_EQ(stats::sum_all(rev), 2.0);
  EXPECT_EQ(stats::sum_all(rev.to_c()), 0.0);
  EXPECT_EQ(vals(stats::mean_reduce(real(rev), std::nullopt, false))[0], 2.0 / 9.0);
  // a reversed lane along the smallest stride is summed as a 1-D array: the same block rule
  EXPECT_EQ(vals(stats::sum_reduce(real(rev), 0, false))[0], 2.0);
  std::vector<double> two = kS;
  two.insert(two.end(), kS.begin(), kS.end());
  const Array both = make({2, 9}, {-9, -1}, two, 17);
  EXPECT_EQ(vals(stats::sum_reduce(real(both), 1, false)), (std::vector<double>{2.0, 2.0}));
}

TEST(Summation, RowsOfAnArrayWithGaps) {
  std::vector<double> st(20, 0.0);
  for (size_t k = 0; k < 9; ++k) st[k] = st[10 + k] = kS[k];
  // rows with step 1: eight partials each, the row sums added in order
  EXPECT_EQ(stats::sum_all(make({2, 9}, {10, 1}, st, 0)), 4.0);
  // reversed rows of a non-dense array: added in order, so each row gives 0.0
  EXPECT_EQ(stats::sum_all(make({2, 9}, {10, -1}, st, 8)), 0.0);
  // rows stepping by two: in order, 1e100 + 1 ... - 1e100 ... + 1 = 1.0 each
  std::vector<double> wide(40, 0.0);
  for (size_t k = 0; k < 9; ++k) wide[2 * k] = wide[20 + 2 * k] = kS[k];
  const Array stepped = make({2, 9}, {20, 2}, wide, 0);
  EXPECT_EQ(stats::sum_all(stepped), 2.0);
  // along the last axis the lanes step by two: in order as well
  EXPECT_EQ(vals(stats::sum_reduce(real(stepped), 1, true)), (std::vector<double>{1.0, 1.0}));
  // along axis 0 (not the smallest stride) the rows are added element by element
  EXPECT_EQ(vals(stats::sum_reduce(real(stepped), 0, false))[0], 2e100);
}

TEST(Summation, SquaredDeviationsFollowTheStorageOrder) {
  // mean 0 of a reversed block; the squares 1e200, 1, ... summed from the lowest address
  const std::vector<double> s = {1e100, 1.0, 0.0, 0.0, 1e100, 1.0, 0.0, 0.0, -2e100};
  const Array rev = make({9}, {-1}, s, 8);
  const double m = stats::sum_all(rev) / 9.0;
  double p[8] = {};
  for (size_t l = 0; l < 8; ++l) p[l] = (s[l] - m) * (s[l] - m);
  double q = 0.0;
  q = q + (p[0] + p[4]);
  q = q + (p[1] + p[5]);
  q = q + (p[2] + p[6]);
  q = q + (p[3] + p[7]);
  q = q + (s[8] - m) * (s[8] - m);
  EXPECT_EQ(bits(vals(stats::variance_reduce(real(rev), std::nullopt, 0, false, false))[0]), bits(q / 9.0));
}

TEST(Extremes, FirstZeroOfAReversedLaneDecidesTheSign) {
  std::vector<double> st(20, -0.0);
  for (size_t k = 10; k < 20; ++k) st[k] = 0.0;
  const Array lane = make({1, 20}, {20, -1}, st, 19);  // logical order: 0.0 x10, then -0.0 x10
  const auto lo = vals(stats::min_reduce(real(lane), 1, false));
  const auto hi = vals(stats::max_reduce(real(lane), -1, false));
  EXPECT_EQ(bits(lo[0]), bits(0.0));
  EXPECT_EQ(bits(hi[0]), bits(0.0));
  const Array fwd = make({1, 20}, {20, 1}, st, 0);  // -0.0 first
  EXPECT_EQ(bits(stats::lane_min(fwd, 1).ptr()[0]), bits(-0.0));
  EXPECT_EQ(bits(stats::lane_max(fwd, 1).ptr()[0]), bits(-0.0));
}

TEST(Extremes, PositionsCountInRowMajorOrderOfAnyLayout) {
  // storage 0..11; a (3, 2) view stepping by 4 and -1
  std::vector<double> st = {5, 9, 1, 7, 9, 3, 1, 8, 2, 2, 6, 0};
  const Array v = make({3, 2}, {4, -1}, st, 1);  // row-major values: 9 5 | 3 9 | 2 2
  EXPECT_EQ(*stats::argmax_flat(real(v)), 3u);    // the later 9
  EXPECT_EQ(*stats::argmin_flat(real(v)), 4u);    // the earlier 2
  EXPECT_EQ(vals(stats::argmin_axis(real(v), 1)), (std::vector<double>{1.0, 0.0, 0.0}));
  EXPECT_EQ(vals(stats::argmax_axis(real(v), 0)), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(vals(stats::ptp_reduce(real(v), 0)), (std::vector<double>{7.0, 7.0}));
}

TEST(Running, BlocksOfAStridedInput) {
  std::vector<double> st = {1, 2, 3, 4, 5, 6, 7, 8};
  const Array v = make({2, 2}, {-4, 2}, st, 4);  // rows (5, 7), (1, 3)
  const Array r = stats::running_part(v, 0, stats::Running::Sum);
  EXPECT_EQ(r.to_vector(), (std::vector<double>{5, 7, 6, 10}));
  const Array p = stats::running_part(v, std::nullopt, stats::Running::Product);
  EXPECT_EQ(p.to_vector(), (std::vector<double>{5, 35, 35, 105}));
  EXPECT_EQ(p.ndim(), 1u);
}

TEST(Summation, SquaredDeviationsOfRowsWithGapsFollowTheRowMajorOrder) {
  // integer values: every route gives the same exact mean, so only the order of the squares
  // matters; 3 x 700 crosses the chunks the squares are gathered in
  std::vector<double> st(3 * 701, 0.0);
  for (size_t k = 0; k < st.size(); ++k) st[k] = static_cast<double>((k * 7919) % 1013);
  const Array gaps = make({3, 700}, {701, 1}, st, 0);
  const Array copy = gaps.to_c();
  const auto a = vals(stats::variance_reduce(real(gaps), std::nullopt, 1, false, true));
  const auto b = vals(stats::variance_reduce(real(copy), std::nullopt, 1, false, true));
  EXPECT_EQ(bits(a[0]), bits(b[0]));
  // and it is the spread of those values
  double m = stats::sum_all(copy) / 2100.0, q = 0.0;
  for (double v : copy.to_vector()) q = q + (v - m) * (v - m);
  EXPECT_NEAR(a[0], std::sqrt(q / 2099.0), 1e-9 * a[0]);
}

namespace {

// A 6 x 7 block in three strided forms: column-major, rows reversed, gaps between elements.
std::vector<Array> strided_matrices() {
  std::vector<double> vals(84);
  for (size_t k = 0; k < vals.size(); ++k) vals[k] = static_cast<double>((k * 7919) % 101) * 0.125 - 3.0;
  std::vector<Array> forms;
  forms.push_back(make({6, 7}, {1, 6}, std::vector<double>(vals.begin(), vals.begin() + 42), 0));
  forms.push_back(make({6, 7}, {-7, 1}, std::vector<double>(vals.begin(), vals.begin() + 42), 35));
  forms.push_back(make({6, 7}, {14, 2}, vals, 0));
  return forms;
}

std::vector<uint64_t> bit_list(const std::vector<double>& v) {
  std::vector<uint64_t> out;
  for (double x : v) out.push_back(bits(x));
  return out;
}

}  // namespace

TEST(InPlaceReads, DifferencesOfStridedInputsMatchRowMajorCopies) {
  for (const Array& a : strided_matrices()) {
    const Array c = a.to_c();
    for (int64_t n : {0, 1, 3})
      for (int64_t axis : {0, 1, -1}) {
        auto d = stats::diff(a, n, axis), dc = stats::diff(c, n, axis);
        ASSERT_TRUE(d && dc);
        EXPECT_EQ(d->shape(), dc->shape());
        EXPECT_EQ(bit_list(d->to_vector()), bit_list(dc->to_vector()));
        EXPECT_TRUE(d->is_c_contiguous());
      }
    auto too_many = stats::diff(a, 6, 0);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().message, "Cannot compute diff: axis has less than 2 elements");
    const std::vector<double> end = {9.0}, begin = {-1.0, -2.0};
    EXPECT_EQ(bit_list(stats::ediff1d(a, end, begin).to_vector()), bit_list(stats::ediff1d(c, end, begin).to_vector()));
    EXPECT_EQ(stats::ediff1d(a, end, begin).size(), 41u + 3u);
  }
}

TEST(InPlaceReads, CovarianceOfStridedInputsMatchesRowMajorCopies) {
  for (const Array& a : strided_matrices()) {
    const Array c = a.to_c();
    for (bool rowvar : {true, false}) {
      auto m = stats::covariance_matrix(a, rowvar), mc = stats::covariance_matrix(c, rowvar);
      ASSERT_TRUE(m && mc);
      EXPECT_EQ(bit_list(m->to_vector()), bit_list(mc->to_vector()));
    }
    auto r = stats::correlation_matrix(a), rc = stats::correlation_matrix(c);
    ASSERT_TRUE(r && rc);
    EXPECT_EQ(bit_list(r->to_vector()), bit_list(rc->to_vector()));
  }
}

TEST(Covariance, EdgeBlocksSumEveryEntryInOrder) {
  // 6 variables (a 4 x 4 block and edges of 2) of 5 observations; each entry against a direct
  // sum in order from 0.0 of the centred products, times 1 / (N - 1).
  std::vector<double> v(30);
  for (size_t k = 0; k < v.size(); ++k) v[k] = std::sqrt(static_cast<double>(k + 2)) * (k % 3 ? 1.0 : -1.0);
  const Array a = make({6, 5}, {5, 1}, v, 0);
  auto m = stats::covariance_matrix(a, true);
  ASSERT_TRUE(m);
  double mean[6];
  for (size_t j = 0; j < 6; ++j) {
    double s = -0.0;
    for (size_t i = 0; i < 5; ++i) s = s + v[j * 5 + i];
    mean[j] = s / 5.0;
  }
  const double f = 1.0 / (5.0 - 1.0);
  for (size_t j = 0; j < 6; ++j)
    for (size_t k = 0; k < 6; ++k) {
      double s = 0.0;
      for (size_t i = 0; i < 5; ++i) s = s + (v[j * 5 + i] - mean[j]) * (v[k * 5 + i] - mean[k]);
      EXPECT_EQ(std::bit_cast<uint64_t>(m->ptr()[j * 6 + k]), std::bit_cast<uint64_t>(s * f)) << j << " " << k;
    }
}
