// Running sums and products on NaN payloads, signalling NaNs, signed zeros and infinities: the
// running value is the first operand of every fold (t + x, t * x), on the flat road, along an
// axis with one inner column and with many, and at every position of the widened rows.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "../lib/support.hpp"
#include "statistics/statistics.hpp"

using namespace kel;

namespace {

constexpr uint64_t kQA = 0x7ff8000000000aaaULL, kQB = 0xfff8000000000bbbULL;
constexpr uint64_t kSA = 0x7ff0000000000001ULL;
constexpr uint64_t kDefault = 0xfff8000000000000ULL;
const uint64_t kSpecials[] = {kQA,
                              kQB,
                              kSA,
                              0x8000000000000000ULL,
                              0x7ff0000000000000ULL,
                              0xfff0000000000000ULL,
                              std::bit_cast<uint64_t>(1.5),
                              std::bit_cast<uint64_t>(-2.0),
                              0};
constexpr size_t kNS = sizeof(kSpecials) / sizeof(kSpecials[0]);

bool nan_bits(uint64_t b) { return (b & 0x7ff0000000000000ULL) == 0x7ff0000000000000ULL && (b << 12) != 0; }

uint64_t fold(uint64_t t, uint64_t x, bool sum) {
  if (nan_bits(t)) return t | (1ULL << 51);
  if (nan_bits(x)) return x | (1ULL << 51);
  const double r = sum ? std::bit_cast<double>(t) + std::bit_cast<double>(x)
                       : std::bit_cast<double>(t) * std::bit_cast<double>(x);
  return r != r ? kDefault : std::bit_cast<uint64_t>(r);
}

}  // namespace

TEST(RunningNanBits, ChunksKeepTheRunningPayload) {
  for (bool sum : {true, false}) {
    for (size_t inner : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17}) {
      for (size_t len : {1, 2, 3, 6}) {
        SCOPED_TRACE(::testing::Message() << sum << " inner " << inner << " len " << len);
        std::vector<double> block(inner * len);
        for (size_t i = 0; i < block.size(); ++i) block[i] = std::bit_cast<double>(kSpecials[(i * 7 + inner) % kNS]);
        std::vector<uint64_t> want(block.size());
        for (size_t c = 0; c < inner; ++c) {
          uint64_t t = std::bit_cast<uint64_t>(sum ? 0.0 : 1.0);
          for (size_t k = 0; k < len; ++k) want[k * inner + c] = t = fold(t, std::bit_cast<uint64_t>(block[k * inner + c]), sum);
        }
        if (sum) stats::running_sum_chunk(block.data(), inner, len, 0.0);
        else stats::running_product_chunk(block.data(), inner, len, 1.0);
        for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(std::bit_cast<uint64_t>(block[i]), want[i]) << i;
      }
    }
  }
}

TEST(RunningNanBits, EveryRoadOfRunningPart) {
  // Shape (outer, len, inner): axis None, axis 2 (rows side by side), axis 1 (inner columns),
  // axis 0; all through the default pool's blocks where an axis is given.
  const size_t outer = 6, len = 5, inner = 9;
  std::vector<double> v(outer * len * inner);
  for (size_t i = 0; i < v.size(); ++i) v[i] = std::bit_cast<double>(kSpecials[(i * 5 + 2) % kNS]);
  const Array a = Array::from_vector(v, Shape{outer, len, inner}).value();
  for (bool sum : {true, false}) {
    const stats::Running kind = sum ? stats::Running::Sum : stats::Running::Product;
    const uint64_t start = std::bit_cast<uint64_t>(sum ? 0.0 : 1.0);
    for (int axis : {-1, 0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << sum << " axis " << axis);
      const Array r = axis < 0 ? stats::running_part(a, std::nullopt, kind) : stats::running_part(a, size_t(axis), kind);
      const std::vector<uint64_t> got = test_support::bits(r);
      const size_t dims[3] = {outer, len, inner};
      const size_t step = axis < 0 ? 1 : axis == 0 ? len * inner : axis == 1 ? inner : 1;
      const size_t n = axis < 0 ? v.size() : dims[axis];
      std::vector<uint64_t> want(v.size());
      for (size_t s = 0; s < v.size(); ++s) {
        // s starts a lane when its index along the axis is 0.
        const size_t along = axis < 0 ? s : (s / step) % n;
        if (along != 0) continue;
        uint64_t t = start;
        for (size_t k = 0; k < n; ++k) want[s + k * step] = t = fold(t, std::bit_cast<uint64_t>(v[s + k * step]), sum);
      }
      ASSERT_EQ(got, want);
    }
  }
}
