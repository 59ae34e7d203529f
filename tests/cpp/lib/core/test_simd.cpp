// The per-instruction-set tables against the baseline table and the rule itself, bit for bit,
// on special values; and the engine's maps giving the same bits whichever table is active.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "lib/arith/arith.hpp"
#include "lib/arith/compare.hpp"
#include "lib/core/simd.hpp"
#include "mathematics/element.hpp"

using namespace kel;

namespace {

using L = std::numeric_limits<double>;

// Special values, repeated past every vector width with a ragged tail.
std::vector<double> specials() {
  const double base[] = {0.0,       -0.0,        1.0,         -1.0,          0.5,         -0.5,
                         1.5,       -1.5,        2.5,         -2.5,          0.49999999999999994,
                         L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN(),
                         L::denorm_min(), -L::denorm_min(), L::min(),   -L::min(),     L::max(),
                         -L::max(), 4503599627370496.5, 4503599627370497.0, -4503599627370495.5,
                         1e-12,     -1e-12,      3e-13,       1e300,         -7.25,       0.1};
  std::vector<double> v;
  for (int r = 0; r < 3; ++r)
    for (double x : base) v.push_back(x);
  v.push_back(-3.75);
  return v;
}

std::vector<uint64_t> bits_of(const std::vector<double>& v) {
  std::vector<uint64_t> b(v.size());
  for (size_t i = 0; i < v.size(); ++i) b[i] = std::bit_cast<uint64_t>(v[i]);
  return b;
}

template <class R>
void check_unary(const simd::Kernels& k, const std::vector<double>& x) {
  std::vector<double> want(x.size()), got(x.size());
  for (size_t i = 0; i < x.size(); ++i) want[i] = R{}(x[i]);
  k.unary[static_cast<int>(simd::UnaryId<R>::id)](x.data(), got.data(), x.size());
  EXPECT_EQ(bits_of(got), bits_of(want)) << k.name << " unary " << static_cast<int>(simd::UnaryId<R>::id);
}

template <class R>
void check_binary(const simd::Kernels& k, const std::vector<double>& x) {
  const int id = static_cast<int>(simd::BinaryId<R>::id);
  const size_t n = x.size();
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) y[i] = x[(i * 7 + 3) % n];  // every pairing of specials over the table
  std::vector<double> want(n), got(n);
  for (size_t i = 0; i < n; ++i) want[i] = R{}(x[i], y[i]);
  k.pair[id](x.data(), y.data(), got.data(), n);
  EXPECT_EQ(bits_of(got), bits_of(want)) << k.name << " pair " << id;
  for (double s : {0.0, -0.0, 1.5, -L::infinity(), L::quiet_NaN(), L::denorm_min()}) {
    for (size_t i = 0; i < n; ++i) want[i] = R{}(x[i], s);
    k.second[id](x.data(), s, got.data(), n);
    EXPECT_EQ(bits_of(got), bits_of(want)) << k.name << " second " << id << " " << s;
    for (size_t i = 0; i < n; ++i) want[i] = R{}(s, x[i]);
    k.first[id](s, x.data(), got.data(), n);
    EXPECT_EQ(bits_of(got), bits_of(want)) << k.name << " first " << id << " " << s;
  }
}

const simd::Kernels* table_at(int level) {
  return level == 2 ? &simd::kernels_avx512() : level == 1 ? &simd::kernels_avx2() : &simd::kernels_baseline();
}

}  // namespace

TEST(SimdKernels, EveryTableGivesTheRuleBits) {
  const std::vector<double> x = specials();
  for (int level = 0; level <= simd::best_level(); ++level) {
    const simd::Kernels& k = *table_at(level);
    ASSERT_EQ(k.level, level);
    namespace m = math::rules;
    check_unary<m::Sqrt>(k, x);
    check_unary<m::Abs>(k, x);
    check_unary<m::Floor>(k, x);
    check_unary<m::Ceil>(k, x);
    check_unary<m::Trunc>(k, x);
    check_unary<m::Rint>(k, x);
    check_unary<m::Square>(k, x);
    check_unary<m::Reciprocal>(k, x);
    check_unary<m::Sign>(k, x);
    check_binary<rules::Add>(k, x);
    check_binary<rules::Subtract>(k, x);
    check_binary<rules::SubtractReflected>(k, x);
    check_binary<rules::Multiply>(k, x);
    check_binary<rules::Divide>(k, x);
    check_binary<rules::DivideReflected>(k, x);
    check_binary<rules::Equal>(k, x);
    check_binary<rules::NotEqual>(k, x);
    check_binary<rules::Less>(k, x);
    check_binary<rules::LessEqual>(k, x);
    check_binary<rules::Greater>(k, x);
    check_binary<rules::GreaterEqual>(k, x);
  }
}

// Through the engine with each level forced: the array-with-array, array-with-number and
// one-operand routes give the baseline's bits.
TEST(SimdKernels, EngineRoutesAgreeAtEveryLevel) {
  const std::vector<double> xs = specials();
  std::vector<double> ys(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) ys[i] = xs[(i * 5 + 1) % xs.size()];
  const Array x = Array::vector(xs), y = Array::vector(ys);
  auto run = [&] {
    std::vector<std::vector<double>> out;
    out.push_back(broadcast_divide(x, y)->to_vector());
    out.push_back(broadcast_less_equal(x, y)->to_vector());
    out.push_back(element_sub_scalar(x, -0.0).to_vector());
    out.push_back(scalar_div_element(x, 3.0).to_vector());
    out.push_back(element_eq_scalar(x, 1e-12).to_vector());
    out.push_back(elementwise::map_real(x, 1u << 30, math::rules::Floor{}).to_vector());
    out.push_back(elementwise::map_real(x, 1, math::rules::Sqrt{}).to_vector());
    std::vector<std::vector<uint64_t>> b;
    for (const auto& v : out) b.push_back(bits_of(v));
    return b;
  };
  ASSERT_TRUE(simd::set_level(0));
  const auto base = run();
  for (int level = 1; level <= simd::best_level(); ++level) {
    ASSERT_TRUE(simd::set_level(level));
    EXPECT_EQ(simd::level(), level);
    EXPECT_EQ(run(), base) << level;
  }
  EXPECT_FALSE(simd::set_level(simd::best_level() + 1));
  ASSERT_TRUE(simd::set_level(-1));
  EXPECT_EQ(simd::level(), simd::best_level());
}
