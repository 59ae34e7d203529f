// The coordinate grid kernel against its definition by index.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "creation/creation.hpp"

namespace {

std::string text(const std::vector<size_t>& shape, size_t axis) {
  std::string s = "(";
  for (size_t d : shape) s += std::to_string(d) + ",";
  return s + ") axis " + std::to_string(axis);
}

}  // namespace

// Every position holds x[its index along the axis]: blocks smaller and larger than the copied
// stretch, one or many of them, a last copy that is cut short, and empty grids.
TEST(Grid, EveryPositionHoldsTheValueOfItsIndexAlongTheAxis) {
  const std::pair<std::vector<size_t>, size_t> cases[] = {
      {{7}, 0},          {{4097}, 0},        {{5000, 3}, 1},     {{3, 5000}, 0},   {{3, 5000}, 1},
      {{1000, 1000}, 0}, {{1000, 1000}, 1},  {{7, 2, 3001}, 1},  {{9, 4, 5}, 2},   {{9, 4, 5}, 0},
      {{2, 0, 4}, 2},    {{2, 0, 4}, 1},     {{3, 1, 2}, 1},     {{4099, 1}, 0},
  };
  for (const auto& [shape, axis] : cases) {
    size_t total = 1, inner = 1;
    for (size_t d : shape) total *= d;
    for (size_t k = axis + 1; k < shape.size(); ++k) inner *= shape[k];
    std::vector<double> x(shape[axis]);
    for (size_t j = 0; j < x.size(); ++j) x[j] = 0.5 + static_cast<double>(j);
    std::vector<double> out(total + 1, -1.0);
    kel::creation::grid_values(out.data(), shape, axis, x.data());
    size_t wrong = 0;
    for (size_t p = 0; p < total; ++p) wrong += out[p] != x[(p / inner) % shape[axis]];
    EXPECT_EQ(wrong, 0u) << text(shape, axis);
    EXPECT_EQ(out[total], -1.0) << "written past the end: " << text(shape, axis);
  }
}
