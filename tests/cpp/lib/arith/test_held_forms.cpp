// The operator slots' 0-d forms against the routes they stand for, at every level: the same
// bits as the instance, the array-with-number map and the complex kernel on 0-d operands, NaN
// payloads included; no form below the pool threshold's reach.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "lib/arith/arith.hpp"
#include "lib/arith/compare.hpp"
#include "lib/core/complex_arith.hpp"

#include "../support.hpp"

using namespace kel;
using kel::test_support::for_each_level;

namespace {

// Compares the held scalar forms, bit for bit, with the slower routes that give the same result.
// Bit patterns become 0-d arrays or plain numbers, go through both the held form and the matching
// table entry or complex kernel, and come back as integers for comparison. The first three tests
// repeat this at each level that for_each_level supplies; the last checks when a held form must
// return no value. The operator tables tie each held call to its reference function.
const std::vector<uint64_t> kSpecial = {
    0x7FF8000000000123, 0xFFF800000000ABCD, 0x7FF4000000000077, 0x7FF8000000000000, 0x0000000000000000,
    0x8000000000000000, 0x7FF0000000000000, 0xFFF0000000000000, 0x0000000000000001, 0x8000000000000001,
    0x3D719799812DEA11 /* 1e-12 */, 0x3FF8000000000000 /* 1.5 */, 0xC000000000000000 /* -2 */};

double from_bits(uint64_t b) { return std::bit_cast<double>(b); }
// Comparing integers rather than doubles is what makes the checks strict: NaN never equals itself,
// and -0.0 equals +0.0, so a double comparison would fail on the first and miss a wrong sign on
// the second.
uint64_t bits_of(double v) { return std::bit_cast<uint64_t>(v); }

// The threshold set for the test's duration.
class Cheap {
 public:
  // saved_ is initialised before the body runs, so it holds the old threshold and not `v`.
  explicit Cheap(size_t v) : saved_(ParallelThresholds::cheap()) { ParallelThresholds::set_cheap(v); }
  // Restoring in the destructor also covers a test that leaves its scope early through a failed
  // ASSERT.
  ~Cheap() { ParallelThresholds::set_cheap(saved_); }

 private:
  size_t saved_;
};

using Instance = KResult<Array> (*)(const Array&, const Array&);
using NumberMap = Array (*)(const Array&, double);

// One operator in one direction, with its two references: `instance` for two arrays and `map` for
// an array and a number. Both take the held operand x first; a reflected entry computes y op x
// inside the function, so callers never swap arguments.
struct ArithCase {
  ArithOp op;
  bool reflected;
  Instance instance;
  NumberMap map;
};

// Reflected Add and Multiply reuse the plain functions with x still first. With two NaN operands
// the order can decide which payload survives, so the held forms must keep that order too.
const ArithCase kArith[] = {
    {ArithOp::Add, false, broadcast_add, element_add_scalar},
    {ArithOp::Add, true, broadcast_add, element_add_scalar},
    {ArithOp::Subtract, false, broadcast_subtract, element_sub_scalar},
    {ArithOp::Subtract, true, broadcast_subtract_reflected, scalar_sub_element},
    {ArithOp::Multiply, false, broadcast_multiply, element_mul_scalar},
    {ArithOp::Multiply, true, broadcast_multiply, element_mul_scalar},
    {ArithOp::Divide, false, broadcast_divide, element_div_scalar},
    {ArithOp::Divide, true, broadcast_divide_reflected, scalar_div_element},
};

// The position is the comparison code passed to held_compare: 0 is less, 2 is equal, 4 is greater.
// kCompareMap must keep the same order, since one code indexes both tables.
const Instance kCompare[6] = {broadcast_less,      broadcast_less_equal, broadcast_equal,
                              broadcast_not_equal, broadcast_greater,    broadcast_greater_equal};
const NumberMap kCompareMap[6] = {element_lt_scalar, element_le_scalar, element_eq_scalar,
                                  element_ne_scalar, element_gt_scalar, element_ge_scalar};

TEST(HeldForms, ArithmeticGivesTheRoutesBits) {
  for_each_level([](int) {
    for (const ArithCase& c : kArith)
      for (uint64_t xb : kSpecial)
        for (uint64_t yb : kSpecial) {
          const Array x = Array::scalar(from_bits(xb)), y = Array::scalar(from_bits(yb));
          const std::optional<double> pair = held_instance(c.op, c.reflected, x, y);
          // A failed ASSERT returns from the lambda only, before the empty optional would be
          // dereferenced below.
          ASSERT_TRUE(pair.has_value());
          EXPECT_EQ(bits_of(*pair), bits_of(c.instance(x, y)->ptr()[0])) << xb << " " << yb;
          // The same y is now passed as a plain double, so its payload has to survive without an
          // array around it.
          const std::optional<double> num = held_with_number(c.op, c.reflected, x, from_bits(yb));
          ASSERT_TRUE(num.has_value());
          EXPECT_EQ(bits_of(*num), bits_of(c.map(x, from_bits(yb)).ptr()[0])) << xb << " " << yb;
        }
  });
}

TEST(HeldForms, ComparisonsGiveTheRoutesBits) {
  for_each_level([](int) {
    for (int code = 0; code < 6; ++code)
      for (uint64_t xb : kSpecial)
        for (uint64_t yb : kSpecial) {
          const Array x = Array::scalar(from_bits(xb)), y = Array::scalar(from_bits(yb));
          const std::optional<double> pair = held_compare(code, x, y);
          ASSERT_TRUE(pair.has_value());
          EXPECT_EQ(bits_of(*pair), bits_of(kCompare[code](x, y)->ptr()[0])) << code;
          const std::optional<double> num = held_compare_number(code, x, from_bits(yb));
          ASSERT_TRUE(num.has_value());
          EXPECT_EQ(bits_of(*num), bits_of(kCompareMap[code](x, from_bits(yb)).ptr()[0])) << code;
        }
  });
}

TEST(HeldForms, ComplexGivesTheKernelsBits) {
  // A shorter list than kSpecial, because four nested loops multiply quickly: 8 * 8 * 8 * 4 = 2048
  // operand sets for each operator.
  const std::vector<uint64_t> parts = {0x7FF8000000000123, 0xFFF800000000ABCD, 0x0000000000000000,
                                       0x8000000000000000, 0x7FF0000000000000, 0x3FF8000000000000,
                                       0xC000000000000000, 0x0000000000000001};
  for_each_level([&](int) {
    for (int op = 0; op < 4; ++op)
      for (uint64_t a : parts)
        for (uint64_t b : parts)
          for (uint64_t c : parts)
            for (uint64_t d : {uint64_t(0), uint64_t(0x8000000000000000), uint64_t(0x7FF8000000000123), b}) {
              const std::pair<double, double> got = held_complex(static_cast<ArithOp>(op), from_bits(a), from_bits(b),
                                                   from_bits(c), from_bits(d));
              const Array ar = Array::scalar(from_bits(a)), ai = Array::scalar(from_bits(b));
              const Array br = Array::scalar(from_bits(c)), bi = Array::scalar(from_bits(d));
              // The kernel takes real and imaginary parts as separate arrays, in the same order as
              // held_complex takes its numbers.
              KResult<ComplexPair> want = complex_broadcast_kernel(ar, ai, br, bi, static_cast<ArithOp>(op));
              ASSERT_TRUE(want.has_value());
              EXPECT_EQ(bits_of(got.first), bits_of(want->re.ptr()[0]));
              EXPECT_EQ(bits_of(got.second), bits_of(want->im.ptr()[0]));
            }
  });
}

TEST(HeldForms, NoneWhereTheRouteDiffers) {
  const Array x = Array::scalar(1.5), y = Array::scalar(2.0);
  // One element but one axis: the held forms must refuse it by rank, not by element count.
  const Array v = Array::vector(std::vector<double>{1.0});
  // an operand with an axis: the engine's own route
  EXPECT_FALSE(held_instance(ArithOp::Add, false, v, y).has_value());
  EXPECT_FALSE(held_instance(ArithOp::Add, false, x, v).has_value());
  EXPECT_FALSE(held_with_number(ArithOp::Divide, true, v, 2.0).has_value());
  EXPECT_FALSE(held_compare(0, x, v).has_value());
  EXPECT_FALSE(held_compare_number(5, v, 1.0).has_value());
  {
    const Cheap pool(1);  // one element reaches the threshold: the pool's route
    EXPECT_FALSE(held_instance(ArithOp::Multiply, false, x, y).has_value());
    EXPECT_FALSE(held_with_number(ArithOp::Subtract, false, x, 2.0).has_value());
    EXPECT_FALSE(held_compare(2, x, y).has_value());
    EXPECT_FALSE(held_compare_number(1, x, 2.0).has_value());
  }
  {
    // With the threshold at 2, a single element stays below it and the same operands are answered
    // again. The previous block has already put the old threshold back.
    const Cheap two(2);
    EXPECT_EQ(held_instance(ArithOp::Multiply, false, x, y), 3.0);
    // Reflected, so the number comes first: 2.0 - 1.5 = 0.5.
    EXPECT_EQ(held_with_number(ArithOp::Subtract, true, x, 2.0), 0.5);
    EXPECT_EQ(held_compare(0, x, y), 1.0);
    // Code 4 asks whether 1.5 > 2.0. False is returned as the value 0.0, which differs from an
    // empty optional.
    EXPECT_EQ(held_compare_number(4, x, 2.0), 0.0);
  }
}

}  // namespace
