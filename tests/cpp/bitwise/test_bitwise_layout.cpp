// Layouts the Python tests cannot build: gapped and reversed views for the one-operand maps and
// the bit packing.
#include <gtest/gtest.h>

#include <vector>

#include "bitwise/bitwise.hpp"

using kel::Array;
using kel::Shape;
using kel::Storage;
using kel::Strides;

namespace {

Array over(std::vector<double> values, Shape shape, Strides strides, ptrdiff_t offset) {
  Storage s = Storage::uninit(values.size());
  for (size_t i = 0; i < values.size(); ++i) s.data()[i] = values[i];
  return Array::from_parts(std::move(s), std::move(shape), std::move(strides), offset);
}

TEST(BitwiseMaps, GapFreeKeepsItsStridesOtherwiseRowMajor) {
  const std::vector<double> v = {0.0, 5.7, -5.7, 3.0, 7.0, -0.0, 12.0, 1.0};
  // dense, column-major, reversed on one axis
  const Array f = over(v, Shape{2, 4}, Strides{-1, 2}, 1);
  const Array rf = kel::bitwise::bitwise_not_array(f);
  EXPECT_EQ(rf.strides(), f.strides());
  EXPECT_EQ(rf.to_vector(), (std::vector<double>{-6.0, -4.0, -1.0, -2.0, -1.0, 4.0, -8.0, -13.0}));
  // every other element: a gap, so a row-major result
  const Array gap = over(v, Shape{2, 2}, Strides{4, 2}, 0);
  const Array rg = kel::bitwise::bitwise_count_array(gap);
  EXPECT_EQ(rg.strides(), (Strides{2, 1}));
  EXPECT_EQ(rg.to_vector(), (std::vector<double>{0.0, 2.0, 3.0, 2.0}));
  const Array ri = kel::bitwise::invert_array(gap);
  EXPECT_EQ(ri.to_vector(), (std::vector<double>{1.0, 0.0, 0.0, 0.0}));
}

TEST(BitPacking, GappedAndReversedViewsInRowMajorOrder) {
  // row-major elements of the view: storage 9, 7, 5, 3, 1 then 8, 6, 4, 2, 0
  std::vector<double> v(10);
  for (size_t i = 0; i < 10; ++i) v[i] = (i % 3 == 0) ? 1.0 : 0.0;  // 1 at storage 0, 3, 6, 9
  const Array a = over(v, Shape{2, 5}, Strides{-1, -2}, 9);
  // bits 1,0,0,1,0 | 0,1,0,0,1
  EXPECT_EQ(kel::bitwise::packbits_array(a, true).to_vector(), (std::vector<double>{0b10010010, 0b01000000}));
  EXPECT_EQ(kel::bitwise::packbits_array(a, false).to_vector(), (std::vector<double>{0b01001001, 0b00000010}));
  const Array bytes = over({1.0, 200.0, 3.0, 255.0}, Shape{2}, Strides{-2}, 3);  // 255, 200
  EXPECT_EQ(kel::bitwise::unpackbits_array(bytes, 12, true).to_vector(),
            (std::vector<double>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
}

}  // namespace
