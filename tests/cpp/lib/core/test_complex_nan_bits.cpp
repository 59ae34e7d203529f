// The complex element rule on NaN payloads of both signs, signalling NaNs, signed zeros and
// infinities in both parts of either operand, at every level and every position of the vector
// blocks and their tails: each operation as the processor does it with the rule's first
// operand first (two NaN operands give the first one, quieted; one NaN gives that one, quieted),
// and a missing imaginary part taking part as +0.0.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "lib/core/complex_arith.hpp"
#include "lib/core/complex_kernels.hpp"

#include "../support.hpp"

using namespace kel;

namespace {

using test_support::bits;

constexpr uint64_t kQA = 0x7ff8000000000aaaULL, kQB = 0xfff8000000000bbbULL;
constexpr uint64_t kSA = 0x7ff0000000000001ULL, kSB = 0xfff4000000000002ULL;
constexpr uint64_t kQuietSA = 0x7ff8000000000001ULL, kQuietSB = 0xfffc000000000002ULL;
constexpr uint64_t kDefault = 0xfff8000000000000ULL;
constexpr uint64_t kPZ = 0, kNZ = 0x8000000000000000ULL;
constexpr uint64_t kPInf = 0x7ff0000000000000ULL, kNInf = 0xfff0000000000000ULL;
const uint64_t kOne = std::bit_cast<uint64_t>(1.0), kTwo = std::bit_cast<uint64_t>(2.0);

double f(uint64_t b) { return std::bit_cast<double>(b); }

bool nan_bits(uint64_t b) { return (b & 0x7ff0000000000000ULL) == 0x7ff0000000000000ULL && (b << 12) != 0; }

// One operation as the processor gives it, x the first operand. For two ordinary operands the
// value does not depend on the order, and an invalid operation gives the default NaN.
uint64_t op_bits(uint64_t x, uint64_t y, char op) {
  if (nan_bits(x)) return x | (1ULL << 51);
  if (nan_bits(y)) return y | (1ULL << 51);
  const double a = f(x), b = f(y);
  const double r = op == '+' ? a + b : op == '-' ? a - b : op == '*' ? a * b : a / b;
  return r != r ? kDefault : std::bit_cast<uint64_t>(r);
}

void model(uint64_t a, uint64_t b, uint64_t c, uint64_t d, ArithOp op, uint64_t& re, uint64_t& im) {
  auto add = [](uint64_t x, uint64_t y) { return op_bits(x, y, '+'); };
  auto sub = [](uint64_t x, uint64_t y) { return op_bits(x, y, '-'); };
  auto mul = [](uint64_t x, uint64_t y) { return op_bits(x, y, '*'); };
  auto div = [](uint64_t x, uint64_t y) { return op_bits(x, y, '/'); };
  switch (op) {
    case ArithOp::Add: re = add(a, c), im = add(b, d); return;
    case ArithOp::Subtract: re = sub(a, c), im = sub(b, d); return;
    case ArithOp::Multiply: re = sub(mul(a, c), mul(b, d)), im = add(mul(b, c), mul(a, d)); return;
    case ArithOp::Divide: {
      const uint64_t q = add(mul(c, c), mul(d, d));
      re = div(add(mul(a, c), mul(b, d)), q), im = div(sub(mul(b, c), mul(a, d)), q);
      return;
    }
  }
}

const uint64_t kSpecials[] = {kQA, kQB, kSA, kSB, kPZ, kNZ, kPInf, kNInf, kOne, 0x0000000000000001ULL};
constexpr size_t kNS = sizeof(kSpecials) / sizeof(kSpecials[0]);
const ArithOp kOps[] = {ArithOp::Add, ArithOp::Subtract, ArithOp::Multiply, ArithOp::Divide};

std::vector<double> column(size_t n, size_t step, size_t shift) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = f(kSpecials[(i * step + shift) % kNS]);
  return v;
}

}  // namespace

TEST(ComplexNanBits, EveryLevelEveryPartsEveryPosition) {
  // Steps 1, 3, 7, 9 over ten specials: every (a, b, c, d) combination in a run of length
  // 10^4 would be long; these lengths put each special at every lane of a block and the tail.
  const size_t lengths[] = {1, 2, 3, 5, 8, 9, 15, 16, 17, 23, 100, 1000};
  test_support::for_each_level([&](int) {
    for (size_t n : lengths) {
      SCOPED_TRACE(n);
      const std::vector<double> a = column(n, 1, 0), b = column(n, 3, 1), c = column(n, 7, 2), d = column(n, 9, 5);
      for (ArithOp op : kOps) {
        SCOPED_TRACE(static_cast<int>(op));
        for (int parts : {cplx::kBoth, cplx::kLeftReal, cplx::kRightReal}) {
          SCOPED_TRACE(parts);
          std::vector<double> re(n), im(n);
          cplx::active().flat[static_cast<int>(op)][parts](a.data(), b.data(), c.data(), d.data(), re.data(),
                                                           im.data(), n);
          for (size_t i = 0; i < n; ++i) {
            const uint64_t bb = parts == cplx::kLeftReal ? kPZ : std::bit_cast<uint64_t>(b[i]);
            const uint64_t dd = parts == cplx::kRightReal ? kPZ : std::bit_cast<uint64_t>(d[i]);
            uint64_t wr, wi;
            model(std::bit_cast<uint64_t>(a[i]), bb, std::bit_cast<uint64_t>(c[i]), dd, op, wr, wi);
            ASSERT_EQ(std::bit_cast<uint64_t>(re[i]), wr) << i;
            ASSERT_EQ(std::bit_cast<uint64_t>(im[i]), wi) << i;
          }
        }
      }
    }
  });
}

TEST(ComplexNanBits, StridedRouteMatchesTheModel) {
  // Reversed views: the element-by-element route, with a plane of +0.0 for a real operand.
  const size_t n = 37;
  auto reversed = [](const std::vector<double>& v) {
    Storage s = Storage::uninit(v.size());
    for (size_t i = 0; i < v.size(); ++i) s.data()[v.size() - 1 - i] = v[i];
    return Array::from_parts(std::move(s), Shape{v.size()}, Strides{-1}, static_cast<ptrdiff_t>(v.size()) - 1);
  };
  const std::vector<double> a = column(n, 1, 0), b = column(n, 3, 4), c = column(n, 7, 1), d = column(n, 9, 2);
  const std::vector<double> zero(n, 0.0);
  for (ArithOp op : kOps) {
    for (bool right_real : {false, true}) {
      auto r = complex_broadcast_kernel(reversed(a), reversed(b), reversed(c), reversed(right_real ? zero : d), op);
      ASSERT_TRUE(r);
      const auto re = bits(r->re), im = bits(r->im);
      for (size_t i = 0; i < n; ++i) {
        uint64_t wr, wi;
        model(std::bit_cast<uint64_t>(a[i]), std::bit_cast<uint64_t>(b[i]), std::bit_cast<uint64_t>(c[i]),
              right_real ? kPZ : std::bit_cast<uint64_t>(d[i]), op, wr, wi);
        EXPECT_EQ(re[i], wr) << static_cast<int>(op) << " " << i;
        EXPECT_EQ(im[i], wi) << static_cast<int>(op) << " " << i;
      }
    }
  }
}

TEST(ComplexNanBits, WrittenOut) {
  // (a, b, c, d, op, re, im) with the expected bits spelled out.
  struct Case {
    uint64_t a, b, c, d;
    ArithOp op;
    uint64_t re, im;
  };
  const Case cases[] = {
      {kTwo, kSA, kOne, kPZ, ArithOp::Subtract, kOne, kQuietSA},   // b - 0.0 quiets b
      {kTwo, kSB, kOne, kPZ, ArithOp::Add, std::bit_cast<uint64_t>(3.0), kQuietSB},
      {kTwo, kNZ, kOne, kPZ, ArithOp::Subtract, kOne, kNZ},
      {kQA, kOne, kQB, kPZ, ArithOp::Divide, kQA, kQB},            // a*c: a's payload, not c's
      {kOne, kQA, kQB, kPZ, ArithOp::Divide, kQB, kQA},
      {kQA, kQB, kQB, kQA, ArithOp::Multiply, kQA, kQB},
      {kQA, kQB, kQB, kQA, ArithOp::Add, kQA, kQB},
      {kPZ, kPInf, kNInf, kPZ, ArithOp::Multiply, kDefault, kNInf},
  };
  test_support::for_each_level([&](int) {
    for (const Case& k : cases) {
      for (size_t n : {1, 4, 8, 11}) {
        const std::vector<double> a(n, f(k.a)), b(n, f(k.b)), c(n, f(k.c)), d(n, f(k.d));
        std::vector<double> re(n), im(n);
        const int parts = k.d == kPZ ? cplx::kRightReal : cplx::kBoth;
        cplx::active().flat[static_cast<int>(k.op)][parts](a.data(), b.data(), c.data(), d.data(), re.data(),
                                                           im.data(), n);
        for (size_t i = 0; i < n; ++i) {
          EXPECT_EQ(std::bit_cast<uint64_t>(re[i]), k.re) << std::hex << k.a << " " << k.b << " " << i;
          EXPECT_EQ(std::bit_cast<uint64_t>(im[i]), k.im) << std::hex << k.a << " " << k.b << " " << i;
        }
      }
    }
  });
}
