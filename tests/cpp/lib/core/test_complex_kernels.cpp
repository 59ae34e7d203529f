// The flat complex loops at every level against the strided route of the complex kernel (the
// same values read through reversed views), on signed zeros, infinities, NaN and values whose
// products overflow or underflow, at lengths around every vector width.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "lib/core/complex_arith.hpp"
#include "lib/core/complex_kernels.hpp"

#include "../support.hpp"

using namespace kel;

namespace {

using test_support::bits;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");
const double kValues[] = {0.0, -0.0, 1.0, -1.5, kInf, -kInf, kNaN, 1e200, 1e-200, 3.0, -1e-310, 7.25};
constexpr size_t kNV = sizeof(kValues) / sizeof(kValues[0]);

// Element i takes value (i * step + shift) mod kNV, so that every pair meets at some length.
Array row(size_t n, size_t step, size_t shift) {
  Storage s = Storage::uninit(n);
  for (size_t i = 0; i < n; ++i) s.data()[i] = kValues[(i * step + shift) % kNV];
  return Array::from_parts(std::move(s), Shape{n}, Strides{1}, 0);
}

// The same elements stored backwards and read through a reversed view: the strided route.
Array reversed(const Array& a) {
  const size_t n = a.size();
  Storage s = Storage::uninit(n);
  for (size_t i = 0; i < n; ++i) s.data()[n - 1 - i] = a.ptr()[i];
  return Array::from_parts(std::move(s), Shape{n}, Strides{-1}, static_cast<ptrdiff_t>(n) - 1);
}

const ArithOp kOps[] = {ArithOp::Add, ArithOp::Subtract, ArithOp::Multiply, ArithOp::Divide};

}  // namespace

TEST(ComplexKernels, EveryLevelGivesTheStridedRouteBits) {
  const size_t lengths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 144};
  test_support::for_each_level([&](int) {
    for (size_t n : lengths) {
      SCOPED_TRACE(n);
      const Array a = row(n, 1, 0), b = row(n, 5, 3), c = row(n, 7, 1), d = row(n, 11, 4);
      const Array ra = reversed(a), rb = reversed(b), rc = reversed(c), rd = reversed(d);
      for (ArithOp op : kOps) {
        SCOPED_TRACE(static_cast<int>(op));
        auto flat = complex_broadcast_kernel(a, b, c, d, op);
        auto strided = complex_broadcast_kernel(ra, rb, rc, rd, op);
        ASSERT_TRUE(flat && strided);
        EXPECT_EQ(bits(flat->re), bits(strided->re));
        EXPECT_EQ(bits(flat->im), bits(strided->im));
        EXPECT_TRUE(flat->re.is_c_contiguous() && flat->im.is_c_contiguous());
      }
    }
  });
}

TEST(ComplexKernels, MissingImaginaryPartIsPlusZeroAtEveryLevel) {
  // A real operand on either side: what an explicit plane of +0.0 gives, through the strided
  // route, including -0.0 - (+0.0) = -0.0, -0.0 + (+0.0) = +0.0 and 0 * inf = NaN.
  test_support::for_each_level([&](int) {
    for (size_t n : {1, 5, 8, 13, 40}) {
      SCOPED_TRACE(n);
      const NdArray z = NdArray::complex(row(n, 1, 2), row(n, 5, 1));
      const NdArray x = NdArray::real(row(n, 7, 0));
      const Array zeros = unwrap_shape(Array::zeros(Shape{n}));
      const Array rz = reversed(z.data), rzi = reversed(*z.imag), rx = reversed(x.data), r0 = reversed(zeros);
      for (ArithOp op : kOps) {
        SCOPED_TRACE(static_cast<int>(op));
        auto right_real = complex_binary_op(z, x, op);
        auto left_real = complex_binary_op(x, z, op);
        auto want_right = complex_broadcast_kernel(rz, rzi, rx, r0, op);
        auto want_left = complex_broadcast_kernel(rx, r0, rz, rzi, op);
        ASSERT_TRUE(right_real && left_real && want_right && want_left);
        EXPECT_EQ(bits(right_real->data), bits(want_right->re));
        EXPECT_EQ(bits(*right_real->imag), bits(want_right->im));
        EXPECT_EQ(bits(left_real->data), bits(want_left->re));
        EXPECT_EQ(bits(*left_real->imag), bits(want_left->im));
      }
    }
  });
}

TEST(ComplexKernels, FixedValues) {
  // (1+0i)(inf+0i) = inf + NaN i; (1+1i)/(1e200+0i) = 0+0i (q overflows); -0-0i minus +0+0i.
  test_support::for_each_level([&](int) {
    auto one = [](double re, double im) {
      return NdArray::complex(Array::from_vector({re}, Shape{1}).value(), Array::from_vector({im}, Shape{1}).value());
    };
    auto real = [](double v) { return NdArray::real(Array::from_vector({v}, Shape{1}).value()); };
    auto m = complex_binary_op(one(1.0, 0.0), real(kInf), ArithOp::Multiply);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->data.ptr()[0], kInf);
    EXPECT_TRUE(std::isnan(m->imag->ptr()[0]));
    auto q = complex_binary_op(one(1.0, 1.0), real(1e200), ArithOp::Divide);
    ASSERT_TRUE(q);
    EXPECT_EQ(std::bit_cast<uint64_t>(q->data.ptr()[0]), 0u);
    EXPECT_EQ(std::bit_cast<uint64_t>(q->imag->ptr()[0]), 0u);
    auto s = complex_binary_op(one(-0.0, -0.0), one(0.0, 0.0), ArithOp::Subtract);
    ASSERT_TRUE(s);
    EXPECT_TRUE(std::signbit(s->data.ptr()[0]) && std::signbit(s->imag->ptr()[0]));
  });
}
