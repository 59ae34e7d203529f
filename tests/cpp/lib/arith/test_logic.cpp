// Layouts that Python cannot build yet (reversed axes, gaps between elements): the whole-array
// walks and the logic instances on them against the same values in row-major order.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "lib/arith/logic.hpp"

#include "../support.hpp"

using namespace kel;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// `vals` (row-major) laid out with element strides `st` of any sign; every storage slot that
// is not an element of the array holds `fill`, so a walk that strays into a gap shows.
Array laid_out(const std::vector<double>& vals, const std::vector<size_t>& shape, const std::vector<ptrdiff_t>& st,
               double fill) {
  ptrdiff_t lo = 0, hi = 0;
  for (size_t i = 0; i < shape.size(); ++i) {
    const ptrdiff_t span = st[i] * static_cast<ptrdiff_t>(shape[i] - 1);
    (span < 0 ? lo : hi) += span;
  }
  const size_t n = static_cast<size_t>(hi - lo + 1);
  Storage s = Storage::uninit(n);
  for (size_t k = 0; k < n; ++k) s.data()[k] = fill;
  std::vector<size_t> idx(shape.size(), 0);
  for (double v : vals) {
    ptrdiff_t off = -lo;
    for (size_t i = 0; i < shape.size(); ++i) off += static_cast<ptrdiff_t>(idx[i]) * st[i];
    s.data()[off] = v;
    for (size_t i = shape.size(); i-- > 0;)
      if (++idx[i] < shape[i]) break; else idx[i] = 0;
  }
  return Array::from_parts(std::move(s), Shape(shape.begin(), shape.end()), Strides(st.begin(), st.end()), -lo);
}

Array row_major(const std::vector<double>& vals, const std::vector<size_t>& shape) {
  return *Array::from_values(vals, Shape(shape.begin(), shape.end()));
}

// Layouts of a (3, 4) array.
const std::vector<std::vector<ptrdiff_t>> kLayouts = {
    {-4, -1},  // both axes reversed
    {8, 2},    // gaps after every element and row
    {1, 3},    // column-major
    {-1, 3},   // column-major with the first axis reversed
    {-9, 2},   // reversed rows with gaps
};

std::vector<double> with_at(double base, size_t k, double v) {
  std::vector<double> x(12, base);
  if (k < 12) x[k] = v;
  return x;
}

using test_support::bits;
using test_support::CheapGuard;

}  // namespace

TEST(WholeArray, TruthTestsReadOnlyTheElementsOfAnyLayout) {
  for (const auto& st : kLayouts) {
    for (size_t k = 0; k <= 12; ++k) {
      // the gaps hold the value that would flip the answer
      EXPECT_EQ(array_all(laid_out(with_at(1.0, k, -0.0), {3, 4}, st, 0.0)), k == 12);
      EXPECT_EQ(array_all(laid_out(with_at(kNan, k, 0.0), {3, 4}, st, 0.0)), k == 12);
      EXPECT_EQ(array_any(laid_out(with_at(0.0, k, kNan), {3, 4}, st, 1.0)), k < 12);
      EXPECT_EQ(array_any(laid_out(with_at(-0.0, k, 5e-324), {3, 4}, st, 1.0)), k < 12);
    }
  }
  EXPECT_TRUE(array_all(laid_out({}, {0, 4}, {-4, -1}, 0.0)));
  EXPECT_FALSE(array_any(laid_out({}, {3, 0}, {8, 2}, 1.0)));
}

TEST(WholeArray, PairWalksFollowEachArraysOwnRowMajorOrder) {
  std::vector<double> vals;
  for (int k = 0; k < 12; ++k) vals.push_back(k * 0.5 - 2.0);
  const Array c = row_major(vals, {3, 4});
  const Array flat = row_major(vals, {12});
  const Array other_shape = row_major(vals, {2, 6});
  for (const auto& st : kLayouts) {
    const Array a = laid_out(vals, {3, 4}, st, kNan);  // a NaN read from a gap fails equality
    EXPECT_TRUE(array_equal_arrays(a, c));
    EXPECT_TRUE(array_equal_arrays(c, a));
    EXPECT_FALSE(array_equal_arrays(a, other_shape));
    const Array far = laid_out(vals, {3, 4}, st, 1e300);  // a gap read fails closeness
    EXPECT_TRUE(allclose_arrays(far, flat, 0.0, 0.0));
    EXPECT_TRUE(allclose_arrays(other_shape, far, 0.0, 0.0));
    for (const auto& st2 : kLayouts) EXPECT_TRUE(allclose_arrays(far, laid_out(vals, {3, 4}, st2, 1e300), 0.0, 0.0));
    for (size_t k = 0; k < 12; ++k) {
      std::vector<double> moved = vals;
      moved[k] += 0.25;
      EXPECT_FALSE(array_equal_arrays(laid_out(moved, {3, 4}, st, 0.0), c));
      EXPECT_FALSE(allclose_arrays(flat, laid_out(moved, {3, 4}, st, 0.0), 0.0, 0.2));
      EXPECT_TRUE(allclose_arrays(flat, laid_out(moved, {3, 4}, st, 0.0), 0.0, 0.25));
    }
  }
}

TEST(Instances, ReversedAndGappedOperandsGiveTheRowMajorBits) {
  const std::vector<double> specials = {0.0, -0.0, kNan, -kNan, kInf, -kInf, 1.0, 1.00001, 2.5, 5e-324, -3.0, 1.0};
  std::vector<double> xs, ys;
  for (size_t k = 0; k < 12; ++k) xs.push_back(specials[k]), ys.push_back(specials[(k * 5 + 3) % 12]);
  using Fn = std::function<KResult<Array>(const Array&, const Array&)>;
  const std::vector<Fn> fns = {
      broadcast_logical_and, broadcast_logical_or, broadcast_logical_xor, broadcast_maximum, broadcast_minimum,
      [](const Array& a, const Array& b) { return broadcast_isclose(a, b, 1e-8, 1e-5); },
      [](const Array& a, const Array& b) { return broadcast_isclose(a, b, 0.5, 0.0); }};
  const Array cx = row_major(xs, {3, 4}), cy = row_major(ys, {3, 4});
  const Array row = row_major({ys.begin(), ys.begin() + 4}, {4});
  for (size_t cheap : {size_t(1) << 40, size_t(1)}) {
    CheapGuard g(cheap);
    for (const Fn& f : fns) {
      for (const auto& st : kLayouts) {
        const Array x = laid_out(xs, {3, 4}, st, 7.0), y = laid_out(ys, {3, 4}, st, 7.0);
        EXPECT_EQ(bits(*f(x, y)), bits(*f(cx, cy)));
        EXPECT_EQ(bits(*f(x, cy)), bits(*f(cx, cy)));
        EXPECT_EQ(bits(*f(x, row)), bits(*f(cx, row)));
        EXPECT_EQ(bits(*f(row, y)), bits(*f(row, cy)));
        for (double s : specials) {
          EXPECT_EQ(bits(*f(Array::scalar(s), y)), bits(*f(Array::scalar(s), cy)));
          EXPECT_EQ(bits(*f(x, Array::scalar(s))), bits(*f(cx, Array::scalar(s))));
        }
      }
    }
  }
}
