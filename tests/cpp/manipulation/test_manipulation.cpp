// The helpers that other subsystems call below Python: the diagonal between two axes, value
// insertion, stacking, the flat flip, the column-major gather at very high rank, and the
// kernels with a vector path per instruction level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "../lib/support.hpp"
#include "manipulation/manipulation.hpp"
#include "searching/searching.hpp"

using namespace kel;

namespace {

// 0, 1, 2, ... in row-major order.
Array iota(std::vector<size_t> shape) {
  // The fill goes through ptr() by flat position, which matches logical order because a fresh
  // zeros array is dense and row-major. In shape {2, 3}, element (1, 0) is the fourth cell and
  // holds 3, so an expected value below also tells which cell it was read from.
  Array a = *Array::zeros(shape);
  for (size_t i = 0; i < a.size(); ++i) a.ptr()[i] = static_cast<double>(i);
  return a;
}

std::vector<double> values(const Array& a) { return a.to_vector(); }

// Hands over a clone, so the caller's array can be used for the next offset. The checks are
// EXPECT_ because ASSERT_ macros only compile in functions that return void.
std::vector<double> diag(const Array& a, int64_t k, uint64_t ax1 = 0, uint64_t ax2 = 1) {
  auto r = manip::diagonal_between_axes(NdArray::real(a.clone()), k, ax1, ax2);
  EXPECT_TRUE(r.has_value());
  EXPECT_FALSE(r->imag.has_value());
  EXPECT_EQ(r->ndim(), 1u);
  return values(r->data);
}

}  // namespace

TEST(DiagonalBetweenAxes, OffsetsAndAxes) {
  const Array sq = iota({3, 3});  // element (i, j) = 3i + j
  // Offset k selects the elements (i, i + k). For k = 1 these are (0, 1) = 1 and (1, 2) = 5; for k
  // = -1 they are (1, 0) = 3 and (2, 1) = 7.
  EXPECT_EQ(diag(sq, 0), (std::vector<double>{0, 4, 8}));
  EXPECT_EQ(diag(sq, 1), (std::vector<double>{1, 5}));
  EXPECT_EQ(diag(sq, -1), (std::vector<double>{3, 7}));
  // Naming axis 0 twice is accepted: the walk steps along axis 0 alone, with axis 1 left at index
  // 0, and reads the first column.
  EXPECT_EQ(diag(sq, 0, 0, 0), (std::vector<double>{0, 3, 6}));
  const Array wide = iota({2, 5});
  // The length pinned here is the shorter axis less the size of the offset: min(2, 5) - 1 = 1, so
  // only (0, 1) = 1 comes back although (1, 2) also lies inside the array. By the same rule k = 2
  // leaves 2 - 2 = 0 elements.
  EXPECT_EQ(diag(wide, 1), (std::vector<double>{1}));
  EXPECT_EQ(diag(wide, -1), (std::vector<double>{5}));
  EXPECT_TRUE(diag(wide, 2).empty());
  // Index 0 on axis 0, the diagonal of axes 1 and 2: (0, j, j) = 4j + j.
  EXPECT_EQ(diag(iota({2, 3, 4}), 0, 1, 2), (std::vector<double>{0, 5, 10}));
  // Read through the strides: the transposed view of sq.
  const Array t = sq.permuted(std::vector<size_t>{1, 0});
  // Element (i, j) of t is 3j + i, so offset 1 reads t(0, 1) = 3 and t(1, 2) = 7, the values that
  // offset -1 gives on sq.
  EXPECT_EQ(diag(t, 1), (std::vector<double>{3, 7}));
}

TEST(DiagonalBetweenAxes, HugeOffsetsAndEmptyArrays) {
  const Array sq = iota({3, 3});
  // 3 and -3 are the nearest offsets with nothing left on a 3 by 3 plane. The smallest int64 has
  // no positive counterpart in int64, so a length worked out by negating k in that type would
  // overflow.
  for (int64_t k : {int64_t(3), int64_t(-3), std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()})
    EXPECT_TRUE(diag(sq, k).empty()) << k;
  // No plane to read at index 0 of an empty outer axis.
  EXPECT_TRUE(diag(*Array::zeros(std::vector<size_t>{0, 3, 3}), 0, 1, 2).empty());
}

TEST(DiagonalBetweenAxes, Errors) {
  struct Case {
    std::vector<size_t> shape;
    uint64_t ax1, ax2;
    const char* text;
  };
  // The table also fixes the order of the checks. {3} with axis 1 is short of a dimension and out
  // of range, and the rank message wins; with both axes at 5, axis1 is reported before axis2.
  for (const Case& c : {Case{{3}, 0, 1, "diagonal requires at least 2-D array"},
                        Case{{2, 2}, 2, 1, "axis1 out of bounds"}, Case{{2, 2}, 0, 2, "axis2 out of bounds"},
                        Case{{2, 2}, 5, 5, "axis1 out of bounds"}}) {
    auto r = manip::diagonal_between_axes(NdArray::real(iota(c.shape)), 0, c.ax1, c.ax2);
    // This has to stop the test, since error() may only be read when the result holds no value.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrKind::Value);
    EXPECT_EQ(r.error().message, c.text);
  }
}

TEST(InsertValues, Flattened) {
  const Array a = Array::vector(std::vector<double>{1, 2, 3});
  struct Case {
    std::vector<int64_t> idx;
    std::vector<double> vals, want;
  };
  // Without an axis, indices are positions in the source, whatever their order: {0, 2} and {2, 0}
  // both insert before 1 and before 3. A negative index counts from the end, so -1 becomes 2, and
  // a repeated one inserts twice. 10 and -10, outside on either side, both append. A single index
  // takes the whole value list, a single value serves each index, and an empty list leaves the
  // array as it was.
  for (const Case& c : {Case{{1}, {9, 8}, {1, 9, 8, 2, 3}}, Case{{0, 2}, {9}, {9, 1, 2, 9, 3}},
                        Case{{0, -1}, {9}, {9, 1, 2, 9, 3}}, Case{{-1, -1}, {9}, {1, 2, 9, 9, 3}},
                        Case{{-1}, {9}, {1, 2, 9, 3}}, Case{{10}, {9}, {1, 2, 3, 9}}, Case{{-10}, {9}, {1, 2, 3, 9}},
                        Case{{2, 0}, {7}, {7, 1, 2, 7, 3}}, Case{{1}, {}, {1, 2, 3}}}) {
    auto r = manip::insert_values(a, c.idx, c.vals, std::nullopt);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->ndim(), 1u);
    EXPECT_EQ(values(*r), c.want);
  }
}

TEST(InsertValues, AlongAxis) {
  const Array a = iota({2, 3});  // [[0, 1, 2], [3, 4, 5]]
  struct Case {
    std::vector<int64_t> idx;
    std::vector<double> vals;
    int64_t axis;
    std::vector<size_t> shape;
    std::vector<double> want;
  };
  // Along an axis the indices are positions in the grown result. {0, 1} fills columns 0 and 1,
  // giving 9, 9, 0, 1, 2, and {1, 1} names one column twice, so the width grows from 3 to 4 and
  // not to 5. Index 5 is held to the end and -1 becomes 2. Two values go one to each row, while a
  // single one fills the whole slab.
  for (const Case& c : {
           Case{{1}, {7, 8}, 1, {2, 4}, {0, 7, 1, 2, 3, 8, 4, 5}},
           Case{{1, 1}, {7, 8}, 1, {2, 4}, {0, 7, 1, 2, 3, 8, 4, 5}},
           Case{{5}, {7, 8}, 1, {2, 4}, {0, 1, 2, 7, 3, 4, 5, 8}},
           Case{{0, 1}, {9}, -1, {2, 5}, {9, 9, 0, 1, 2, 9, 9, 3, 4, 5}},
           Case{{-1}, {9}, 1, {2, 4}, {0, 1, 9, 2, 3, 4, 9, 5}},
           Case{{0}, {7, 8, 9}, 0, {3, 3}, {7, 8, 9, 0, 1, 2, 3, 4, 5}},
       }) {
    auto r = manip::insert_values(a, c.idx, c.vals, c.axis);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(std::vector<size_t>(r->shape().begin(), r->shape().end()), c.shape);
    EXPECT_EQ(values(*r), c.want);
  }
}

TEST(InsertValues, AxisErrors) {
  const Array a = iota({2, 3});
  const std::vector<int64_t> idx{0};
  const std::vector<double> one{1}, none{};
  struct Case {
    // Pointers let the table refer to arrays and lists declared in the test, which must therefore
    // outlive the loop.
    const Array* arr;
    int64_t axis;
    const std::vector<double>* vals;
  };
  const Array scalar = Array::scalar(1);
  const Array empty_plane = *Array::zeros(std::vector<size_t>{0, 3});
  // A 2-D array accepts axes -2 to 1, so 2 and -3 are the nearest refusals on each side. A scalar
  // has no axis at all, so even 0 is refused. In the last case the axis is valid, but the new row
  // has three cells and there is no value to fill them.
  for (const Case& c : {Case{&a, 2, &one}, Case{&a, -3, &one}, Case{&scalar, 0, &one}, Case{&a, 0, &none}}) {
    auto r = manip::insert_values(*c.arr, idx, *c.vals, c.axis);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrKind::Value);
  }
  // An empty slab needs no values.
  auto r = manip::insert_values(empty_plane, idx, none, 1);
  ASSERT_TRUE(r.has_value());
  // The shape still grows from {0, 3} to {0, 4}, even though the new column holds no cells.
  EXPECT_EQ(r->dim(1), 4u);
}

TEST(StackArrays, AnyStorageOrderAndAxisLimit) {
  const Array p = iota({2, 3});
  const Array t = iota({3, 2}).permuted(std::vector<size_t>{1, 0});  // (2, 3), column-major storage
  const std::vector<size_t> common{2, 3};
  std::vector<Array> both;
  // Clones go in because the list is moved into the call, while p is needed again for the refused
  // one.
  both.push_back(p.clone());
  both.push_back(t.clone());
  auto r = manip::stack_arrays(common, 1, std::move(both));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::vector<size_t>(r->shape().begin(), r->shape().end()), (std::vector<size_t>{2, 2, 3}));
  // Row i of each component, interleaved; t read in its logical order [[0, 2, 4], [1, 3, 5]].
  EXPECT_EQ(values(*r), (std::vector<double>{0, 1, 2, 0, 2, 4, 3, 4, 5, 1, 3, 5}));
  std::vector<Array> one;
  one.push_back(p.clone());
  // Stacking 2-D components gives a 3-D result, so the new axis may be 0, 1 or 2, and 3 is the
  // first one refused.
  auto bad = manip::stack_arrays(common, 3, std::move(one));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "axis out of bounds");
}

TEST(FlipElements, AxesOfAFlatList) {
  const std::vector<double> in{1, 2, 3, 4};
  const std::vector<size_t> shape{2, 2};
  struct Case {
    std::optional<int64_t> axis;
    std::vector<double> want;
  };
  // The list reads as [[1, 2], [3, 4]]. Axis 0 swaps the rows, 1 and -1 reverse each row, and no
  // axis reverses the whole list. Axes 2 and -3 lie outside the shape and give an unchanged copy,
  // since this helper returns no error to the caller.
  for (const Case& c : {Case{0, {3, 4, 1, 2}}, Case{1, {2, 1, 4, 3}}, Case{-1, {2, 1, 4, 3}},
                        Case{std::nullopt, {4, 3, 2, 1}}, Case{2, {1, 2, 3, 4}}, Case{-3, {1, 2, 3, 4}}}) {
    // The output is sized by the caller. Filling it with -1, which is not among the inputs, makes
    // a cell that was not written show up in the comparison.
    std::vector<double> out(4, -1);
    manip::flip_elements(c.axis, shape, in, out.data());
    EXPECT_EQ(out, c.want);
  }
}

TEST(GatherColumnMajor, SmallAndVeryHighRank) {
  std::vector<double> out;
  const std::vector<size_t> shape{2, 2}, steps{2, 1};
  const std::vector<double> src{1, 2, 3, 4};
  // The first axis varies fastest. With steps {2, 1} the source is read at offsets 0, 2, 1, 3,
  // which gives 1, 3, 2, 4.
  manip::gather_column_major(2, 0, shape, steps, src, out);
  EXPECT_EQ(out, (std::vector<double>{1, 3, 2, 4}));
  // 100000 axes of length 1 plus one of length 3: the walk must not deepen the stack.
  std::vector<size_t> big(100000, 1), big_steps(100000, 3);
  // The last entry is overwritten, not appended, so the rank stays at 100000. Its step is 1 and
  // the other axes have step 3, as in a row-major array whose last axis has length 3.
  big.back() = 3;
  big_steps.back() = 1;
  out.clear();
  manip::gather_column_major(big.size(), 0, big, big_steps, std::vector<double>{5, 6, 7}, out);
  EXPECT_EQ(out, (std::vector<double>{5, 6, 7}));
}

namespace {

using kel::test_support::bits;
using kel::test_support::for_each_level;

// putmask, delete_positions and extract on every instruction level against their definitions,
// at lengths around each vector width.
TEST(LevelKernels, PutmaskWritesTheSelectedPositionsOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for_each_level([&](int) {
    // The lengths sit on and beside multiples of 4, 8, 16 and 64, so both full vector blocks and
    // leftovers of different sizes are run.
    for (size_t n : {size_t(1), size_t(3), size_t(4), size_t(5), size_t(7), size_t(8), size_t(9), size_t(16),
                     size_t(17), size_t(63), size_t(64), size_t(65), size_t(129), size_t(1000)}) {
      Array mask = *Array::zeros(std::vector<size_t>{n});
      // The mask mixes each kind of truth value: 1.0 and NaN select, 0.0 and -0.0 do not.
      // Positions 1 and 7 hold NaN, 4 and 10 hold -0.0.
      for (size_t i = 0; i < n; ++i) mask.ptr()[i] = i % 3 == 0 ? 1.0 : i % 3 == 1 ? (i % 2 ? nan : -0.0) : 0.0;
      // One value is used for each selected position; n values are matched by position, not by how
      // many were selected before.
      for (const size_t nv : {size_t(1), n}) {
        // Built anew for each value count, because putmask writes into the array it is given.
        Array arr = iota({n});
        Array vals = *Array::zeros(std::vector<size_t>{nv});
        // Negative values cannot be mistaken for the untouched contents of arr, which are zero or
        // above.
        for (size_t i = 0; i < nv; ++i) vals.ptr()[i] = -1.0 - static_cast<double>(i);
        ASSERT_TRUE(manip::putmask(arr, mask, vals).has_value());
        for (size_t i = 0; i < n; ++i) {
          const double m = mask.ptr()[i];
          const double want = m != 0.0 || m != m ? vals.ptr()[nv == 1 ? 0 : i] : static_cast<double>(i);
          EXPECT_EQ(arr.ptr()[i], want) << "n " << n << " values " << nv << " at " << i;
        }
      }
    }
  });
}

TEST(LevelKernels, DeleteAndExtractMatchTheirDefinitions) {
  // Kept outside the lambda so that the results of level 0 are still there when the other levels
  // are compared with them.
  std::vector<std::vector<uint64_t>> first_deleted, first_extracted;
  for_each_level([&](int level) {
    std::vector<std::vector<uint64_t>> deleted, extracted;
    for (size_t cols : {size_t(7), size_t(24), size_t(33)}) {
      std::vector<int64_t> every_third;
      // Columns 0, 3, 6 and so on are deleted. With 7 columns that leaves 1, 2, 4 and 5 in each of
      // the five rows.
      for (size_t j = 0; j < cols; j += 3) every_third.push_back(static_cast<int64_t>(j));
      auto r = manip::delete_positions(iota({5, cols}), every_third, 1);
      ASSERT_TRUE(r.has_value());
      // k is set once and runs on through all five rows, since the surviving elements lie one
      // after another in the result.
      for (size_t i = 0, k = 0; i < 5; ++i)
        for (size_t j = 0; j < cols; ++j) {
          if (j % 3) {
            EXPECT_EQ(r->ptr()[k++], static_cast<double>(i * cols + j)) << cols;
          }
        }
      deleted.push_back(bits(*r));
    }
    for (size_t n : {size_t(5), size_t(8), size_t(23), size_t(1000)}) {
      Array cond = *Array::zeros(std::vector<size_t>{n});
      // Selects positions 0 and 3 of every five, an uneven spacing that does not line up with a
      // vector width. For n = 5 the result is {0, 3}.
      for (size_t i = 0; i < n; ++i) cond.ptr()[i] = (i * 7) % 5 < 2 ? 1.0 : 0.0;
      const Array got = searching::extract(cond, iota({n}));
      std::vector<double> want;
      for (size_t i = 0; i < n; ++i)
        if (cond.ptr()[i] != 0.0) want.push_back(static_cast<double>(i));
      EXPECT_EQ(got.to_vector(), want) << n;
      extracted.push_back(bits(got));
    }
    // Level 0 sets the reference and so has to run before the others. Comparing bit patterns is
    // stricter than comparing values, which would let 0.0 pass for -0.0.
    if (level == 0) first_deleted = deleted, first_extracted = extracted;
    EXPECT_EQ(deleted, first_deleted);
    EXPECT_EQ(extracted, first_extracted);
  });
}

// ravel_multi_index under raise: flat indices past 2^53 (rounded once, as the exact integer
// is) and every kind of valid coordinate at lengths around the vector width; one entry outside
// its axis anywhere, in the vector part or the rest, refuses the call.
TEST(LevelKernels, RavelRaiseMatchesItsDefinition) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first and last shapes hold a little over 2^62 elements: flat indices pass 2^53, where
  // doubles stop holding every integer, yet still fit in int64.
  const std::vector<std::vector<uint64_t>> shapes = {
      {(uint64_t(1) << 31) + 11, (uint64_t(1) << 31) - 1}, {5, 9}, {3, 4, 5}, {(uint64_t(1) << 21) + 3, 1 << 20, 1 << 21}};
  for_each_level([&](int) {
    for (const auto& dims : shapes) {
      const size_t D = dims.size();
      std::vector<int64_t> w(D);
      // Row-major weights, built from the last axis back: {3, 4, 5} gives 20, 5, 1.
      for (size_t d = D, acc = 1; d-- > 0;) w[d] = static_cast<int64_t>(acc), acc *= dims[d];
      for (size_t n : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(255), size_t(256), size_t(257), size_t(1000)}) {
        std::vector<NdArray> coords;
        for (size_t d = 0; d < D; ++d) {
          Array c = *Array::zeros(std::vector<size_t>{n});
          const double len = static_cast<double>(dims[d]);
          for (size_t i = 0; i < n; ++i) {
            // 5 and 6 share no factor, so six entries in a row go through all six kinds, and
            // adding d gives the axes of one entry different kinds.
            const size_t kind = (i * 5 + d) % 6;
            // Each of these is valid. NaN counts as 0, -0.99 truncates to 0, and len - 0.5
            // truncates to the last index. The final form scales by at most 999/1000, so it stays
            // below len, and its 0.25 is dropped by truncation.
            c.ptr()[i] = kind == 0 ? nan
                         : kind == 1 ? -0.99
                         : kind == 2 ? len - 1.0
                         : kind == 3 ? len - 0.5
                                     : std::floor(len * static_cast<double>((i * 7919 + d * 104729) % 1000) / 1000.0) + 0.25;
          }
          coords.push_back(NdArray::real(std::move(c)));
        }
        auto r = manip::ravel_multi_index(coords, dims, manip::RavelMode::Raise, true);
        ASSERT_TRUE(r.has_value()) << n;
        for (size_t i = 0; i < n; ++i) {
          int64_t index = 0;
          for (size_t d = 0; d < D; ++d) {
            const double x = coords[d].data.ptr()[i];
            // Summed in int64, so the index is exact until the one conversion to double in the
            // check below.
            index += (x != x ? 0 : static_cast<int64_t>(x)) * w[d];
          }
          ASSERT_EQ(r->ptr()[i], static_cast<double>(index)) << "n " << n << " at " << i;
        }
        // -1.0 is just past what truncation brings back to 0, the axis length is the first index
        // beyond the end, and 2^63 is the smallest positive double that int64 cannot hold. The
        // rest are far out or infinite.
        for (const double bad : {-1.0, static_cast<double>(dims[D - 1]), 9223372036854775808.0, 1e300,
                                 std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
          for (const size_t at : {size_t(0), n / 2, n - 1}) {
            std::vector<NdArray> refused;
            for (const NdArray& c : coords) refused.push_back(NdArray::real(c.data.clone()));
            // Only one coordinate of one entry is spoiled, at the start, the middle or the end, so
            // a refusal can come from nothing else.
            refused[D - 1].data.ptr()[at] = bad;
            EXPECT_FALSE(manip::ravel_multi_index(refused, dims, manip::RavelMode::Raise, true).has_value())
                << "n " << n << " at " << at << " entry " << bad;
          }
      }
    }
  });
}

}  // namespace
