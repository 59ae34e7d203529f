// take over one lane and without an axis converts its positions a chunk at a time through the
// indexing subsystem's per-level conversion: every level gives the scalar rule's elements, bit
// for bit, for long position lists with positions outside the table in some chunks only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "lib/core/int64.hpp"
#include "searching/searching.hpp"
#include "../lib/support.hpp"

using namespace kel;
using test_support::bits;
using test_support::for_each_level;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> table(size_t n) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 0.25 * static_cast<double>(i) - 3.0;
  v[1] = std::bit_cast<double>(uint64_t{0x7FF0'0000'0000'00A1});  // signalling, with a payload
  v[n - 2] = -kNaN;
  return v;
}

// Scattered positions, with `odd` written at chunk ends and into one chunk in the middle.
std::vector<double> positions(size_t n, size_t k, double odd) {
  std::vector<double> p(k);
  for (size_t i = 0; i < k; ++i) p[i] = static_cast<double>((i * 7919 + 5) % n);
  for (size_t at : {size_t{0}, size_t{63}, size_t{64}, size_t{1023}, size_t{1024}, size_t{2600}, k - 1})
    if (at < k) p[at] = odd;
  return p;
}

std::vector<double> lane_rule(const std::vector<double>& t, const std::vector<double>& p) {
  const int64_t L = static_cast<int64_t>(t.size());
  std::vector<double> out;
  for (double x : p) {
    int64_t q = float_to_int64(x);
    if (q < 0) q += L;
    if (q < 0 || q >= L) q = L - 1;
    out.push_back(t[static_cast<size_t>(q)]);
  }
  return out;
}

std::vector<double> flat_rule(const std::vector<double>& t, const std::vector<double>& p) {
  std::vector<double> out;
  for (double x : p) {
    const uint64_t q = float_to_uint64(x);
    out.push_back(q < t.size() ? t[q] : 0.0);
  }
  return out;
}

}  // namespace

TEST(TakeChunks, EveryLevelFollowsTheRule) {
  const double odds[] = {1.0, -1.0, -0.5, -2.0, 2.5, kNaN, -kNaN, 1e300, -1e300, 1e19, 4e9, -4e9};
  for (size_t n : {size_t{5000}, (size_t{1} << 18) + 3}) {
    const std::vector<double> t = table(n);
    const Array a = Array::vector(t);
    for (double odd : odds) {
      for (double o : {odd, static_cast<double>(n), -static_cast<double>(n), -static_cast<double>(n) - 1.0}) {
        const std::vector<double> p = positions(n, 3000, o);
        const Array idx = Array::vector(p);
        SCOPED_TRACE(::testing::Message() << "n " << n << " odd " << o);
        for_each_level([&](int) {
          EXPECT_EQ(bits(searching::take_flat(a, idx)), bits(flat_rule(t, p)));
          auto r = searching::take_axis(a, idx, 0);
          ASSERT_TRUE(r.has_value());
          EXPECT_EQ(bits(*r), bits(lane_rule(t, p)));
        });
      }
    }
  }
}

TEST(TakeChunks, ListLengthsAroundTheChunks) {
  const size_t n = (size_t{1} << 18) + 3;
  const std::vector<double> t = table(n);
  const Array a = Array::vector(t);
  for (size_t k : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{128}, size_t{129}, size_t{1088},
                   size_t{1089}, size_t{2113}}) {
    const std::vector<double> p = positions(n, k, -1.0);
    const Array idx = Array::vector(p);
    SCOPED_TRACE(::testing::Message() << "k " << k);
    for_each_level([&](int) {
      EXPECT_EQ(bits(searching::take_flat(a, idx)), bits(flat_rule(t, p)));
      EXPECT_EQ(bits(*searching::take_axis(a, idx, 0)), bits(lane_rule(t, p)));
    });
  }
}
