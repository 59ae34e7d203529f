// The covariance product tables: every table gives, for every entry, the sum of the
// definition (from 0.0, each product rounded, added in increasing i with the running sum as
// the first operand) times f, in both halves, across the block and chunk edges; and the
// covariance matrix is the same at every level, through either product loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "../lib/support.hpp"
#include "lib/core/simd.hpp"
#include "statistics/gram.hpp"
#include "statistics/kernels.hpp"

using namespace kel;
namespace gram = kel::stats::gram;

namespace {

using test_support::bits;
double from_bits(uint64_t b) { return std::bit_cast<double>(b); }

double add_first(double s, double x) {
  asm("addsd %1, %0" : "+x"(s) : "x"(x));
  return s;
}

struct Lcg {
  uint64_t s;
  uint64_t next() { return s = s * 6364136223846793005u + 1442695040888963407u; }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53 * 2.0 - 1.0; }
};

const double kInf = std::numeric_limits<double>::infinity();
const double kBig = std::numeric_limits<double>::max();

// Variable-major values c[j][i]: mixed scales, overflowing and cancelling values, infinities in
// some variables, and NaNs of two payloads in variable `nan_var` (none when it is n or more).
std::vector<std::vector<double>> centred(size_t n, size_t N, size_t nan_var, uint64_t seed) {
  Lcg g{seed};
  std::vector<std::vector<double>> c(n, std::vector<double>(N));
  const double odd[] = {kBig, -1e200, 1e154, -0.0, 0.0, 5e-324, -kInf, kInf};
  for (size_t j = 0; j < n; ++j)
    for (size_t i = 0; i < N; ++i) {
      const uint64_t r = g.next() >> 40;
      double v = g.uniform() * std::ldexp(1.0, static_cast<int>(r % 17) - 8);
      if (r % 23 == 0) v = odd[(r >> 5) % (j % 3 == 0 ? 8 : 6)];
      if (j == nan_var && r % 5 == 0) v = from_bits((r >> 3) % 2 ? 0x7ff8000000000000u : 0xfff8000000001234u);
      c[j][i] = v;
    }
  return c;
}

// Observations [i0, i0 + len) of c in the panels of a chunk, the columns from n on at 0.0.
std::vector<double> panels(const std::vector<std::vector<double>>& c, size_t np, size_t i0, size_t len) {
  std::vector<double> t(np * len, 0.0);
  for (size_t j = 0; j < c.size(); ++j)
    for (size_t i = 0; i < len; ++i) t[((j / gram::kPanel) * len + i) * gram::kPanel + j % gram::kPanel] = c[j][i0 + i];
  return t;
}

// The sums over chunks of `step` observations (the table's own chunk when 0).
void check_table(const gram::Kernels& k, size_t n, size_t N, size_t step, size_t nan_var, uint64_t seed) {
  const auto c = centred(n, N, nan_var, seed);
  const size_t np = (n + k.pad - 1) / k.pad * k.pad;
  ASSERT_EQ(np % gram::kPanel, 0u);
  ASSERT_EQ(np % k.cols, 0u);
  if (step == 0) step = gram::chunk(np);
  std::vector<double> tiles(gram::tile_count(k, n) * k.rows * k.cols, from_bits(0x7ff4000000000bad));
  std::vector<double> out(n * n, from_bits(0x7ff4000000000bad));
  const double f = 1.0 / (static_cast<double>(N) - 1.0);
  size_t i0 = 0;
  do {
    const size_t len = std::min(step, N - i0);
    const std::vector<double> t = panels(c, np, i0, len);
    k.products(t.data(), n, len, i0 == 0, i0 + len == N, f, out.data(), tiles.data());
    i0 += len;
  } while (i0 < N);
  size_t wrong = 0;
  for (size_t j = 0; j < n; ++j)
    for (size_t q = j; q < n; ++q) {
      double s = 0.0;
      for (size_t i = 0; i < N; ++i) s = add_first(s, c[j][i] * c[q][i]);
      const uint64_t want = bits(s * f);
      if (bits(out[j * n + q]) != want || bits(out[q * n + j]) != want) {
        if (wrong++ == 0)
          ADD_FAILURE() << k.name << " n=" << n << " N=" << N << " step " << step << " entry " << j << "," << q
                        << ": " << std::hex << bits(out[j * n + q]) << " " << bits(out[q * n + j]) << " want " << want;
      }
    }
  EXPECT_EQ(wrong, 0u) << k.name << " n=" << n << " N=" << N << " step " << step;
}

}  // namespace

TEST(GramTables, EveryEntryIsItsOwnSumInOrder) {
  for (int level = 0; level <= kel::targets::best_level(); ++level) {
    const gram::Kernels& k = gram::at(level);
    EXPECT_EQ(k.level, level);
    for (size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 31, 33, 40}) {
      const size_t np = (n + k.pad - 1) / k.pad * k.pad;
      const size_t c = gram::chunk(np);
      for (size_t N : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, c - 1, c, c + 1, 2 * c + 5})
        for (size_t nan_var : {n, n / 2}) check_table(k, n, N, 0, nan_var, 77 + n * 131 + N);
      for (size_t step : {1, 3, 50}) check_table(k, n, 101, step, n - 1, 5 + n + step);
    }
  }
}

// Every level and both product loops (one NaN variable, several) give the same covariance
// matrix, of variables read as rows and as columns.
TEST(GramTables, CovarianceIsTheSameAtEveryLevel) {
  for (size_t n : {1, 3, 8, 17, 40})
    for (size_t N : {size_t{1}, size_t{6}, size_t{700}})
      for (size_t nans : {0, 1, 3}) {
        Lcg g{n * 1000 + N + nans};
        std::vector<double> v(n * N);
        for (double& x : v) x = g.uniform() * 8.0;
        for (size_t q = 0; q < nans && q < n; ++q) {
          const size_t j = (q * 7) % n;
          v[j * N + (g.next() >> 33) % N] = q % 2 ? from_bits(0xfff8000000001234u) : kInf;
          v[j * N + (g.next() >> 33) % N] = from_bits(0x7ff8000000000000u);
        }
        Storage s = Storage::uninit(v.size()), st = Storage::uninit(v.size());
        for (size_t j = 0; j < n; ++j)
          for (size_t i = 0; i < N; ++i) s.data()[j * N + i] = st.data()[i * n + j] = v[j * N + i];
        const Array rows = Array::from_parts(std::move(s), Shape{n, N}, Strides{static_cast<ptrdiff_t>(N), 1}, 0);
        const Array cols = Array::from_parts(std::move(st), Shape{N, n}, Strides{static_cast<ptrdiff_t>(n), 1}, 0);
        std::vector<uint64_t> first;
        kel::test_support::for_each_level([&](int level) {
          for (const Array* a : {&rows, &cols}) {
            auto m = stats::covariance_matrix(*a, a == &rows);
            ASSERT_TRUE(m);
            std::vector<uint64_t> got;
            for (double x : m->to_vector()) got.push_back(bits(x));
            if (first.empty()) first = got;
            EXPECT_EQ(got, first) << "level " << level << " n=" << n << " N=" << N << " nans=" << nans;
          }
        });
      }
}

// The sums of eight rows and their panels, at every level, against the loops of the definition
// over lengths around the blocks of eight, with NaNs of two payloads and infinities.
TEST(GramTables, RowSumsAndPanelsOfEightRows) {
  for (int level = 0; level <= kel::targets::best_level(); ++level) {
    const gram::Kernels& k = gram::at(level);
    for (size_t N : {0, 1, 7, 8, 9, 15, 16, 17, 64, 203}) {
      const size_t stride = N + 3;
      const auto c = centred(8, stride, 2, 900 + N);
      std::vector<double> x(8 * stride);
      for (size_t l = 0; l < 8; ++l)
        for (size_t i = 0; i < stride; ++i) x[l * stride + i] = c[l][i];
      double s[8], mean[8];
      k.row_sums(x.data(), stride, N, s);
      for (size_t l = 0; l < 8; ++l) {
        double want = -0.0;
        for (size_t i = 0; i < N; ++i) want = add_first(want, x[l * stride + i]);
        EXPECT_EQ(bits(s[l]), bits(want)) << k.name << " N=" << N << " row " << l;
        mean[l] = l % 3 == 1 ? x[l * stride] : std::ldexp(c[l][N + 1], 3);
      }
      std::vector<double> tp(8 * N, from_bits(0x7ff4000000000bad));
      k.pack_rows(x.data(), stride, N, mean, tp.data());
      for (size_t i = 0; i < N; ++i)
        for (size_t l = 0; l < 8; ++l)
          ASSERT_EQ(bits(tp[i * 8 + l]), bits(x[l * stride + i] - mean[l])) << k.name << " N=" << N << " " << i << "," << l;
    }
  }
}
