// put with an imaginary part laid out unlike its real part: a layout Python cannot build,
// where a late contiguity test would leave the real part written.
#include <gtest/gtest.h>

#include <vector>

#include "searching/searching.hpp"

using namespace kel;

namespace {

Array vec(std::vector<double> v) { return Array::vector(v); }

// A (2, 3) array whose storage is column-major.
Array column_major_2x3(std::vector<double> col_storage) {
  const size_t s[2] = {3, 2};
  Array a = *Array::from_vector(std::move(col_storage), s);
  const size_t axes[2] = {1, 0};
  return a.permuted(axes);
}

}  // namespace

TEST(Put, NonContiguousImagFailsBeforeAnyWrite) {
  const size_t s[2] = {2, 3};
  NdArray a{*Array::from_vector({1, 2, 3, 4, 5, 6}, s), column_major_2x3({0, 0, 0, 0, 0, 0})};
  ASSERT_TRUE(a.data.is_c_contiguous());
  ASSERT_FALSE(a.imag->is_c_contiguous());
  const NdArray values = NdArray::complex(vec({9}), vec({1}));
  auto r = searching::put(a, vec({0, 4}), values);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "put requires contiguous array");
  EXPECT_EQ(a.data.to_vector(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  // A real value into the same array fails the same way: it would clear imag at the positions.
  auto r2 = searching::put(a, vec({0}), NdArray::real(vec({9})));
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(a.data.to_vector(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(Put, EmptyValuesWriteNothing) {
  NdArray a = NdArray::real(vec({1, 2, 3}));
  ASSERT_TRUE(searching::put(a, vec({0, 1, -1}), NdArray::complex(vec({}), vec({}))).has_value());
  EXPECT_EQ(a.data.to_vector(), (std::vector<double>{1, 2, 3}));
  EXPECT_FALSE(a.is_complex());
}
