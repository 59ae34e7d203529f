// NaN payloads through the closed forms' kernels, signalling NaNs included: where both operands
// are NaN the first one comes out, quieted, so each expectation follows from the operand order
// the formula is written in.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "linalg/linalg.hpp"

using namespace kel;

namespace {

constexpr uint64_t kA = 0xfff8000000000005ULL;   // quiet, sign set
constexpr uint64_t kB = 0x7ff8000000000006ULL;   // quiet
constexpr uint64_t kS = 0x7ff0000000000007ULL;   // signalling
constexpr uint64_t kSq = 0x7ff8000000000007ULL;  // kS quieted

double f(uint64_t b) { return std::bit_cast<double>(b); }
uint64_t b(double x) { return std::bit_cast<uint64_t>(x); }

Array stack(std::vector<double> v) {
  const std::array<size_t, 3> shape{v.size() / 4, 2, 2};
  return unwrap_shape(Array::from_vector(std::move(v), shape));
}

}  // namespace

TEST(ClosedPayloads, RealStackedInverse) {
  // d = a11 a00 - a10 a01, q = 1 / d, entries [a11 q, (-a01) q, (-a10) q, q a00].
  // Matrix 0 [[B, 1], [1, S]]: d = S B - 1 is S quieted, and so is q; q a00 = Sq B gives Sq
  // (a00 q would give B). Matrix 1 [[1, A], [B, 1]]: d = 1 - B A = B; (-A) q gives A without its
  // sign, (-B) q B with the sign set.
  const Array s = stack({f(kB), 1.0, 1.0, f(kS), 1.0, f(kA), f(kB), 1.0});
  const std::array<double, 4> e0 = linalg::inverse_2x2_real(s, 0);
  for (double e : e0) EXPECT_EQ(b(e), kSq);
  const std::array<double, 4> e1 = linalg::inverse_2x2_real(s, 1);
  EXPECT_EQ(b(e1[0]), kB);
  EXPECT_EQ(b(e1[1]), kA ^ (1ULL << 63));
  EXPECT_EQ(b(e1[2]), kB ^ (1ULL << 63));
  EXPECT_EQ(b(e1[3]), kB);
}

TEST(ClosedPayloads, ComplexStackedInverse) {
  // x = [[1, 0], [0, 1]], y = [[B, 0], [0, A]]: dr = ((1 1 - B A) - 0 0) + 0 0 = B and
  // di = ((1 B + 1 A) - 0 0) - 0 0 = B, m = B B + B B = B, q = (B / B, (-B) / B) = (B, -B).
  // a11 q = (B 1 - (-B) A, 1 (-B) + A B) = (B, -B); a00 q = (B 1 - (-B) B, (-B) 1 + B B) =
  // (B, -B); a01 q = (B 0 - (-B) 0, 0 (-B) + 0 B) = (B, -B), negated (-B, B), a10 q alike.
  const Array x = stack({1.0, 0.0, 0.0, 1.0});
  const Array y = stack({f(kB), 0.0, 0.0, f(kA)});
  const auto e = linalg::inverse_2x2_complex(x, y, 0);
  const uint64_t nb = kB ^ (1ULL << 63);
  const std::array<std::pair<uint64_t, uint64_t>, 4> want{{{kB, nb}, {nb, kB}, {nb, kB}, {kB, nb}}};
  for (size_t t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(b(e[t].first), want[t].first);
    EXPECT_EQ(b(e[t].second), want[t].second);
  }
}

TEST(ClosedPayloads, CubicEigenvalues) {
  // diag(A, S, 1): T = (A + S) + 1 = A, C = ((S A - 0 0) + (1 A - 0 0)) + (1 S - 0 0) = Sq,
  // D = 0 (0 0 - 0 S) + (A (1 S - 0 0) - 0 (..)) = Sq + A = Sq; p = T T / -3 + C = A,
  // q = A, m = M = A and the cosine -A (from s = -q / ..): each root M cos(..) - T / -3 = A.
  const double m[3][3] = {{f(kA), 0.0, 0.0}, {0.0, f(kS), 0.0}, {0.0, 0.0, 1.0}};
  const std::optional<std::array<double, 3>> lam = linalg::cubic_eigenvalues(m);
  ASSERT_TRUE(lam.has_value());
  for (double l : *lam) EXPECT_EQ(b(l), kA);
  // diag(S, A, 1): T = S quieted, and so is every root.
  const double n[3][3] = {{f(kS), 0.0, 0.0}, {0.0, f(kA), 0.0}, {0.0, 0.0, 1.0}};
  const std::optional<std::array<double, 3>> mu = linalg::cubic_eigenvalues(n);
  ASSERT_TRUE(mu.has_value());
  for (double l : *mu) EXPECT_EQ(b(l), kSq);
}

TEST(ClosedPayloads, DeterminantsOfAnyLayout) {
  // [[A, 1, 2], [3, S, 5], [7, 11, 13]]: (S 13 - 5 11) A is Sq (the minor first), and the other
  // two terms keep it. Read through reversed strides the same matrix gives the same bits.
  const std::vector<double> v{f(kA), 1.0, 2.0, 3.0, f(kS), 5.0, 7.0, 11.0, 13.0};
  const Array a = unwrap_shape(Array::from_vector(v, std::array<size_t, 2>{3, 3}));
  const Result<double> d = linalg::det(a);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(b(*d), kSq);
  Storage s = Storage::uninit(v.size());
  for (size_t k = 0; k < v.size(); ++k) s.data()[k] = v[v.size() - 1 - k];
  const Array back = Array::from_parts(std::move(s), Shape{3, 3}, Strides{-3, -1}, 8);
  const Result<double> e = linalg::det(back);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(b(*e), kSq);
}
