// Layout predicates of the strided container against their definitions, checked by walking
// every element's offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lib/core/array.hpp"

using namespace kel;

namespace {

Array laid_out(std::vector<size_t> shape, std::vector<ptrdiff_t> strides) {
  // Room for every offset the layout reaches, the first element placed past the negative ones.
  ptrdiff_t lo = 0, hi = 0;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 0) continue;
    const ptrdiff_t reach = strides[i] * static_cast<ptrdiff_t>(shape[i] - 1);
    (reach < 0 ? lo : hi) += reach;
  }
  Storage s = Storage::uninit(static_cast<size_t>(hi - lo + 1));
  return Array::from_parts(std::move(s), Shape(shape.begin(), shape.end()), Strides(strides.begin(), strides.end()),
                           -lo);
}

// One block without gaps: the element offsets, sorted, are consecutive.
bool fills_one_block(const Array& a) {
  if (a.size() == 0) return true;
  std::vector<ptrdiff_t> offs;
  for_each_element(a.view(), [&](double& v) { offs.push_back(&v - a.ptr()); });
  std::sort(offs.begin(), offs.end());
  for (size_t i = 1; i < offs.size(); ++i)
    if (offs[i] != offs[i - 1] + 1) return false;
  return true;
}

}  // namespace

TEST(ArrayLayout, DenseMeansOneBlockOnEveryLayout) {
  const std::vector<std::pair<std::vector<size_t>, std::vector<ptrdiff_t>>> layouts = {
      {{}, {}},
      {{1000}, {1}},
      {{5}, {-1}},
      {{5}, {2}},
      {{3, 4}, {4, 1}},
      {{3, 4}, {1, 3}},
      {{3, 4}, {-4, 1}},
      {{3, 4}, {1, -3}},
      {{3, 4}, {8, 2}},
      {{3, 4}, {5, 1}},
      {{3, 1, 4}, {4, 99, 1}},
      {{3, 1, 4}, {4, -7, 1}},
      {{1, 1}, {5, 9}},
      {{2, 3, 4}, {12, 4, 1}},
      {{2, 3, 4}, {1, 2, 6}},
      {{2, 3, 4}, {3, 1, 6}},
      {{2, 3, 4}, {12, 1, 3}},
      {{2, 2}, {1, 1}},
      {{4, 2}, {2, 2}},
      {{0, 3}, {3, 1}},
      {{3, 0}, {7, 5}},
  };
  for (const auto& [shape, strides] : layouts) {
    const Array a = laid_out(shape, strides);
    EXPECT_EQ(a.is_dense(), fills_one_block(a)) << shape_text(shape);
    // Row-major (and column-major) are dense ways of filling the block.
    if (a.is_c_contiguous() || a.is_f_contiguous()) {
      EXPECT_TRUE(a.is_dense()) << shape_text(shape);
    }
  }
}

// The row-major read of an array or a view: the elements in row-major order, from the source's
// own storage exactly when it is row-major.
TEST(ArrayLayout, RowMajorReadsInPlaceOnlyWhenRowMajor) {
  const std::pair<std::vector<size_t>, std::vector<ptrdiff_t>> layouts[] = {
      {{5}, {1}},          {{5}, {-1}},         {{5}, {2}},          {{3, 4}, {4, 1}},    {{3, 4}, {1, 3}},
      {{3, 4}, {-4, 1}},   {{3, 4}, {8, 2}},    {{3, 1, 4}, {4, 99, 1}}, {{2, 3, 4}, {1, 2, 6}}, {{0, 3}, {3, 1}},
  };
  for (const auto& [shape, strides] : layouts) {
    const Array a = laid_out(shape, strides);
    double next = 1.0;
    for_each_element(a.view(), [&](double& v) { v = next++; });
    std::vector<double> expected;
    for_each_element(a.view(), [&](double& v) { expected.push_back(v); });
    const RowMajor from_array(a);
    const RowMajor from_view(a.view());
    for (const RowMajor* r : {&from_array, &from_view}) {
      EXPECT_EQ(r->data() == a.ptr(), a.is_c_contiguous()) << shape_text(shape);
      EXPECT_EQ(std::vector<double>(r->data(), r->data() + expected.size()), expected) << shape_text(shape);
    }
  }
}
