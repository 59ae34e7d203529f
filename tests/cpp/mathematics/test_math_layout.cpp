// Result layouts of the unary engines: mapped below the threshold, collected on the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mathematics/element.hpp"
#include "mathematics/unary.hpp"

using kel::Array;
using kel::Shape;
using kel::Storage;
using kel::Strides;

namespace {

// An array over storage 0, 1, 2 ... with the given layout.
Array strided(size_t storage, Shape shape, Strides strides, ptrdiff_t offset = 0) {
  // The storage starts without defined contents, so the loop fills all of it, including cells that
  // a gapped layout skips. The values are -1, -0.75, -0.5 and so on, all exact in binary.
  Storage s = Storage::uninit(storage);
  for (size_t i = 0; i < storage; ++i) s.data()[i] = 0.25 * static_cast<double>(i) - 1.0;
  // The offset is the storage position of the first element. With stride -1 and offset 3, four
  // elements are read from positions 3, 2, 1, 0.
  return Array::from_parts(std::move(s), std::move(shape), std::move(strides), offset);
}

Strides layout_of(const Array& a) { return a.strides(); }

// The results are later compared for equality with no tolerance, so the engines must give the same
// values as std::sin.
std::vector<double> expected_sin(const Array& a) {
  std::vector<double> v = a.to_vector();
  for (double& x : v) x = std::sin(x);
  return v;
}

struct Case {
  const char* name;
  Array in;
  Strides sequential;  // mapped layout
  Strides pooled;      // collected layout
};

// The mapped result keeps the strides of an input without gaps, even reversed or permuted ones,
// and is row-major otherwise. The collected result is column-major when the first axis has stride
// 1 and the last has not, and row-major in the other cases with several axes. So strides {1, 6} on
// shape {3, 4} give {4, 1} when mapped and {1, 3} when collected.
std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"row-major", strided(6, {2, 3}, {3, 1}), {3, 1}, {3, 1}});
  c.push_back({"column-major", strided(6, {2, 3}, {1, 2}), {1, 2}, {1, 2}});
  c.push_back({"reversed", strided(4, {4}, {-1}, 3), {-1}, {1}});
  c.push_back({"reversed rows", strided(6, {2, 3}, {-3, 1}, 3), {-3, 1}, {3, 1}});
  c.push_back({"permuted 3-d", strided(24, {2, 3, 4}, {1, 8, 2}), {1, 8, 2}, {1, 2, 6}});
  c.push_back({"gapped", strided(8, {4}, {2}), {1}, {1}});
  c.push_back({"gapped, unit first axis", strided(24, {3, 4}, {1, 6}), {4, 1}, {1, 3}});
  c.push_back({"gapped, unit last axis", strided(32, {3, 4}, {8, 1}), {4, 1}, {4, 1}});
  c.push_back({"gapped, no unit axis", strided(48, {3, 4}, {2, 8}), {4, 1}, {4, 1}});
  c.push_back({"zero-d", strided(1, {}, {}), {}, {}});
  return c;
}

}  // namespace

// The map reads the threshold of the rule's cost: sin is expensive.
TEST(MathLayout, MappedBelowAndCollectedFromTheThreshold) {
  // The threshold is shared by the whole process, so it is saved here and put back after each pair
  // of maps.
  const size_t saved = kel::ParallelThresholds::expensive();
  for (Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const size_t n = c.in.size();
    // With n + 1 the input is one element short of the threshold; with n it just reaches it, which
    // already counts as large.
    kel::ParallelThresholds::set_expensive(n + 1);
    Array below = kel::elementwise::map_real(c.in, kel::math::rules::Sin{});
    kel::ParallelThresholds::set_expensive(n);
    Array at = kel::elementwise::map_real(c.in, kel::math::rules::Sin{});
    kel::ParallelThresholds::set_expensive(saved);
    EXPECT_EQ(below.shape(), c.in.shape());
    EXPECT_EQ(at.shape(), c.in.shape());
    EXPECT_EQ(layout_of(below), c.sequential);
    EXPECT_EQ(layout_of(at), c.pooled);
    const std::vector<double> want = expected_sin(c.in);
    EXPECT_EQ(below.to_vector(), want);
    EXPECT_EQ(at.to_vector(), want);
  }
}

TEST(MathLayout, LargePooledMapsCoverEveryElementOnce) {
  // Big enough for many pieces; transposed so that the pieces walk a strided input.
  const size_t r = 301, k = 517;
  // Element (i, j) is at storage position j * k + i, so neighbours along the last axis lie 517
  // cells apart.
  Array in = strided(r * k, {k, r}, {1, static_cast<ptrdiff_t>(k)});
  struct Count {
    double operator()(double x) const { return x * 2.0 + 1.0; }
  };
  // Calls the pooled engine directly, so the outcome does not depend on the current threshold.
  Array out = kel::elementwise::map_real_pooled(in, Count{});
  EXPECT_EQ(layout_of(out), (Strides{1, static_cast<ptrdiff_t>(k)}));
  std::vector<double> a = in.to_vector(), b = out.to_vector();
  ASSERT_EQ(a.size(), b.size());
  // An element that was skipped or mapped twice would break this equality, except -1, which the
  // rule maps to itself.
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], a[i] * 2.0 + 1.0) << i;
}

TEST(MathLayout, EmptyInputsGiveEmptyResults) {
  // The storage has one cell, but an axis of length 0 means that no element refers to it. The
  // shape {3, 0} has to survive in both engines.
  Array e = strided(1, {3, 0}, {0, 1});
  EXPECT_EQ(kel::elementwise::map_real_sequential(e, kel::math::rules::Sin{}).shape(), (Shape{3, 0}));
  EXPECT_EQ(kel::elementwise::map_real_pooled(e, kel::math::rules::Sin{}).shape(), (Shape{3, 0}));
}

TEST(MathLayout, ComplexPartsShareTheCollectedLayout) {
  Array fre = strided(6, {2, 3}, {1, 2}), fim = strided(6, {2, 3}, {1, 2});
  auto r = kel::elementwise::map_complex(fre, fim, kel::math::rules::CExp{});
  EXPECT_EQ(layout_of(r.first), (Strides{1, 2}));
  EXPECT_EQ(layout_of(r.second), (Strides{1, 2}));
  const std::vector<double> re = fre.to_vector(), im = fim.to_vector();
  const std::vector<double> got_re = r.first.to_vector(), got_im = r.second.to_vector();
  for (size_t i = 0; i < re.size(); ++i) {
    // Compared without tolerance against exp(a + bi) = exp(a) * (cos b + i sin b), so the rule
    // must round as these library calls and this product do.
    EXPECT_EQ(got_re[i], std::exp(re[i]) * std::cos(im[i]));
    EXPECT_EQ(got_im[i], std::exp(re[i]) * std::sin(im[i]));
  }
  // One row-major and one column-major part: the leans cancel, so row-major.
  Array cim = strided(6, {2, 3}, {3, 1});
  auto m = kel::elementwise::map_complex(fre, cim, kel::math::rules::CSin{});
  EXPECT_EQ(layout_of(m.first), (Strides{3, 1}));
  Array mod = kel::math::complex_modulus(fre, fim);
  EXPECT_EQ(layout_of(mod), (Strides{1, 2}));
  // Position 1 in logical order is element (0, 1), which a column-major part stores in cell 2.
  // Both parts hold -0.5 there.
  EXPECT_EQ(mod.to_vector()[1], std::hypot(re[1], im[1]));
}
