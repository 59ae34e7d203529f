// Index-array conversion and whole-array masks below Python: every instruction level and the
// pooled conversion give the indices of the scalar rules, and the bounds found on the way.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "../lib/support.hpp"
#include "indexing/indexing.hpp"
#include "lib/core/simd.hpp"
#include "threadpool/pool.hpp"

using namespace kel;
using namespace kel::indexing;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();

// Truncation toward zero, NaN as 0, saturation, then one negative adjustment.
int64_t expected(double v, size_t dim) {
  int64_t x;
  if (std::isnan(v)) x = 0;
  else if (v >= 0x1p63) x = kMax;
  else if (v < -0x1p63) x = kMin;
  else x = static_cast<int64_t>(v);
  return x < 0 ? x + static_cast<int64_t>(dim) : x;
}

Array vector_of(const std::vector<double>& v) {
  const size_t n[1] = {v.size()};
  return *Array::from_vector(v, n);
}


// The edge values, then in-range ones, cycled to `n` entries.
std::vector<double> index_values(size_t n, bool with_edges) {
  const std::vector<double> edges{kNan, kInf, -kInf, 0x1p63, -0x1p63, 0x1p63 - 1024, -0x1p63 - 2048, 1e300, -1e300,
                                  2.7, -2.7, -0.0, -10.0, -11.0, 9.0, 10.0};
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = with_edges ? edges[(i * 7) % edges.size()] : static_cast<double>(static_cast<int64_t>(i * 5 % 20) - 10);
  return v;
}

}  // namespace

TEST(IndexConversion, EveryLevelAndThePoolGiveTheScalarRules) {
  const size_t dim = 10;
  const size_t saved = ParallelThresholds::medium();
  kel::test_support::for_each_level([&](int level) {
    for (size_t medium : {saved, size_t(1)}) {
      ParallelThresholds::set_medium(medium);
      for (size_t n : {1, 7, 8, 9, 16, 23, 100, 70000})
        for (bool edges : {true, false}) {
          const std::vector<double> v = index_values(n, edges);
          const IndexItem it = index_array_to_item(vector_of(v), dim);
          ASSERT_EQ(it.indices.size(), n);
          bool inside = true;
          for (size_t i = 0; i < n; ++i) {
            const int64_t want = expected(v[i], dim);
            ASSERT_EQ(it.indices[i], want) << "level " << level << ", n " << n << ", value " << v[i];
            inside = inside && want >= 0 && want < static_cast<int64_t>(dim);
          }
          EXPECT_EQ(it.bounded_by, inside ? std::optional<uint64_t>(dim) : std::nullopt) << "level " << level << ", n " << n;
        }
    }
  });
  ParallelThresholds::set_medium(saved);
}

TEST(WholeMask, PositionsAndRefusalsAtEveryLevel) {
  // 0/1 values over several blocks, -0.0 counted as 0.
  std::vector<double> m(9000);
  std::vector<uint64_t> want;
  for (size_t i = 0; i < m.size(); ++i) {
    m[i] = (i * 2654435761u) % 7 < 3 ? 1.0 : (i % 2 ? -0.0 : 0.0);
    if (m[i] == 1.0) want.push_back(i);
  }
  const size_t shape[1] = {m.size()};
  const size_t other[2] = {90, 100};
  kel::test_support::for_each_level([&](int level) {
    auto item = whole_mask_item(vector_of(m), shape);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->kind, IndexItem::Kind::Mask);
    EXPECT_EQ(std::vector<uint64_t>(item->positions.begin(), item->positions.end()), want) << "level " << level;
    // One other value anywhere, in the first block or a later one, makes it no mask.
    for (size_t at : {size_t(0), size_t(31), size_t(32), size_t(4100), size_t(8999)})
      for (double bad : {2.0, kNan, 0.5}) {
        std::vector<double> b = m;
        b[at] = bad;
        EXPECT_FALSE(whole_mask_item(vector_of(b), shape).has_value()) << "level " << level << ", at " << at << ", value " << bad;
      }
    EXPECT_FALSE(whole_mask_item(vector_of(m), other).has_value());
    for (size_t n : {0, 1, 7, 8, 9, 33}) {
      const std::vector<double> ones(n, 1.0);
      const size_t sn[1] = {n};
      auto all = whole_mask_item(vector_of(ones), sn);
      ASSERT_TRUE(all.has_value());
      EXPECT_EQ(all->positions.size(), n);
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(all->positions[i], i);
    }
  });
  // A column-major mask: positions in row-major order of its shape.
  const size_t s2[2] = {3, 4};
  Storage st = Storage::uninit(12);
  const std::vector<double> cm{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1};  // storage, column by column
  for (size_t k = 0; k < 12; ++k) st.data()[k] = cm[k];
  const Array f = Array::from_parts(std::move(st), Shape{3, 4}, Strides{1, 3}, 0);
  auto fm = whole_mask_item(f, s2);
  ASSERT_TRUE(fm.has_value());
  EXPECT_EQ(std::vector<uint64_t>(fm->positions.begin(), fm->positions.end()), (std::vector<uint64_t>{0, 3, 5, 10, 11}));
}

// The in-place road of one index array against the general one (converted item, plan, gather,
// scatter) on the same doubles, at every level: the same values gathered, the same bounds
// verdict, the same elements written with the last write kept.
TEST(LoneIndexArray, MatchesTheGeneralRoadAtEveryLevel) {
  kel::test_support::for_each_level([&](int) {
    for (size_t dim : {size_t(1), size_t(10), size_t(200000)})
      for (size_t n : {size_t(0), size_t(1), size_t(9), size_t(1024), size_t(1025), size_t(3000)})
        for (int mode : {0, 1, 2}) {
          // 0: in-range values; 1: the edge values; 2: the edges that name a position (NaN, -0.0,
          // fractions), the others replaced by -1.0.
          SCOPED_TRACE(::testing::Message() << "dim " << dim << " n " << n << " mode " << mode);
          std::vector<double> iv = index_values(n, mode > 0);
          for (size_t i = 0; i < n; ++i) {
            if (mode == 0 && dim == 1) iv[i] = i % 2 ? -1.0 : 0.0;
            const int64_t e = expected(iv[i], dim);
            if (mode == 2 && (e < 0 || static_cast<size_t>(e) >= dim)) iv[i] = -1.0;
          }
          const Array idx = vector_of(iv);
          std::vector<double> sv(dim);
          for (size_t i = 0; i < dim; ++i) sv[i] = 0.5 + static_cast<double>(i);
          const Array src = vector_of(sv);
          const size_t shape[1] = {dim};
          Key key{index_array_to_item(idx, dim)};
          ASSERT_TRUE(complete_key(key, shape).has_value());
          auto sel = plan_selection(key, shape, true);
          std::vector<double> out(n + 1, -1.0);
          const bool ok = gather_indexed(src.ptr(), 1, iv.data(), n, dim, out.data());
          std::vector<int64_t> conv(kIndexBlock);
          EXPECT_EQ(indices_inside(iv.data(), n, dim, conv.data()), ok);
          EXPECT_EQ(sel.has_value(), ok);
          if (!ok) continue;
          const Array want = gather_multi(src, key, *sel);
          for (size_t k = 0; k < n; ++k) ASSERT_EQ(out[k], want.ptr()[k]) << k;
          std::vector<double> values(std::max<size_t>(n, 1));
          for (size_t k = 0; k < values.size(); ++k) values[k] = 1000.0 + static_cast<double>(k);
          for (bool one : {false, true}) {
            Array general = *Array::zeros(shape), lean = *Array::zeros(shape);
            scatter_multi(general, key, *sel, values, one);
            scatter_indexed(lean.ptr(), 1, dim >= kFarTarget, iv.data(), n, dim, n <= kIndexBlock ? conv.data() : nullptr,
                            values, one);
            for (size_t i = 0; i < dim; ++i) ASSERT_EQ(lean.ptr()[i], general.ptr()[i]) << i;
          }
        }
  });
}
