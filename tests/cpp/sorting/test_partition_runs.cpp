// The lanes partition rebuilds from their monotone runs: which lanes are read as runs, where the
// runs end, and what select leaves, against a full sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "sorting/partition_runs.hpp"

using namespace kel::sorting;

namespace {

std::vector<double> sorted_block(std::mt19937_64& rng, size_t n, bool down) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  if (down) std::sort(v.begin(), v.end(), [](double a, double b) { return b < a; });
  else std::sort(v.begin(), v.end());
  return v;
}

std::vector<double> joined(std::mt19937_64& rng, const std::vector<std::pair<size_t, bool>>& parts) {
  std::vector<double> v;
  for (auto [n, down] : parts) {
    const auto b = sorted_block(rng, n, down);
    v.insert(v.end(), b.begin(), b.end());
  }
  return v;
}

std::vector<double> strided(const std::vector<double>& v, size_t step) {
  std::vector<double> s(v.size() * step, -7.0);
  for (size_t i = 0; i < v.size(); ++i) s[i * step] = v[i];
  return s;
}

}  // namespace

TEST(PartitionRuns, RunsEndWhereTheOrderTurns) {
  // 700 up, then 1300 down (starting below the top, so the first run ends at the turn), then
  // 600 equal, read as one run going up, then 500 up
  std::vector<double> v;
  for (size_t i = 0; i < 700; ++i) v.push_back(double(i));
  for (size_t i = 0; i < 1300; ++i) v.push_back(650.0 - double(i));
  for (size_t i = 0; i < 600; ++i) v.push_back(-2000.0);
  for (size_t i = 0; i < 500; ++i) v.push_back(double(i) - 1999.0);
  for (size_t step : {1, 3}) {
    const auto s = strided(v, step);
    std::vector<runs::Run> r;
    ASSERT_TRUE(runs::find(s.data(), ptrdiff_t(step), v.size(), r));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].begin, 0u);
    EXPECT_EQ(r[0].end, 700u);
    EXPECT_FALSE(r[0].down);
    EXPECT_EQ(r[1].end, 2000u + 600u);  // the equal values carry on the way down
    EXPECT_TRUE(r[1].down);
    EXPECT_EQ(r[2].begin, 2600u);
    EXPECT_EQ(r[2].end, v.size());
    EXPECT_FALSE(r[2].down);
  }
}

TEST(PartitionRuns, LanesNotReadAsRuns) {
  std::mt19937_64 rng(3);
  std::vector<runs::Run> r;
  const auto check_not = [&](const std::vector<double>& v) {
    EXPECT_FALSE(runs::find(v.data(), 1, v.size(), r));
    const auto s = strided(v, 2);
    EXPECT_FALSE(runs::find(s.data(), 2, v.size(), r));
  };
  check_not(joined(rng, {{500, false}, {500, true}}));  // shorter than kMinLength
  check_not(joined(rng, {{5000, false}}));              // one run
  check_not(joined(rng, {{5000, true}}));
  check_not(std::vector<double>(4000, 1.5));
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> random(4000);
  for (double& x : random) x = u(rng);
  check_not(random);
  auto nan = joined(rng, {{2000, false}, {2000, true}});
  for (size_t at : {size_t(0), size_t(1999), size_t(2000), size_t(3999)}) {
    auto w = nan;
    w[at] = std::numeric_limits<double>::quiet_NaN();
    check_not(w);
  }
  // three runs, but the values sampled at even steps are in order: as good as one run
  std::vector<double> dip(5000);
  for (size_t i = 0; i < dip.size(); ++i) dip[i] = double(i);
  std::swap(dip[10], dip[11]);
  check_not(dip);
  // runs of 100: too many for the length
  std::vector<std::pair<size_t, bool>> short_runs(40, {100, false});
  check_not(joined(rng, short_runs));
  EXPECT_TRUE(runs::find(nan.data(), 1, nan.size(), r));
  EXPECT_EQ(r.size(), 2u);
}

// select against a full sort: position k holds the sorted value, the values below it, equal to
// it and above it follow each other, those below the first pivot lead, and the values are the
// input's.
TEST(PartitionRuns, SelectLeavesTheLanePartitioned) {
  std::mt19937_64 rng(11);
  const std::vector<std::vector<std::pair<size_t, bool>>> shapes = {
      {{2048, false}, {2048, true}},
      {{1000, false}, {1000, false}, {1000, false}, {1000, false}, {1000, false}},
      {{3000, true}, {400, false}, {900, true}, {2500, false}},
      {{1024, true}},
      std::vector<std::pair<size_t, bool>>(60, {300, false}),  // past the few runs searched alone
  };
  for (const auto& parts : shapes) {
    auto v = joined(rng, parts);
    if (parts.size() == 1) v.push_back(2.0);  // a run of one after the long one
    // ties across runs: values on a grid of 1/64
    if (parts.size() == 5 || parts.size() == 60)
      for (double& x : v) x = std::floor(x * 64.0) / 64.0;
    const size_t n = v.size();
    std::vector<double> want = v;
    std::sort(want.begin(), want.end());
    const double p = std::max(std::min(v[0], v[n / 2]), std::min(std::max(v[0], v[n / 2]), v[n - 1]));
    for (size_t step : {1, 2}) {
      const auto s = strided(v, step);
      std::vector<runs::Run> r;
      ASSERT_TRUE(runs::find(s.data(), ptrdiff_t(step), n, r));
      for (size_t k : {size_t(0), n / 3, n / 2, n - 2, n - 1}) {
        std::vector<double> out(n, -1.0);
        runs::select(s.data(), ptrdiff_t(step), n, k, r, out.data());
        ASSERT_EQ(out[k], want[k]);
        // below, equal to, then above the value at k
        const double y = out[k];
        std::vector<int> group(n);
        for (size_t i = 0; i < n; ++i) group[i] = out[i] < y ? 0 : out[i] == y ? 1 : 2;
        ASSERT_TRUE(std::is_sorted(group.begin(), group.end()));
        const auto first_up = std::find_if(out.begin(), out.end(), [&](double x) { return x >= p; });
        EXPECT_TRUE(std::all_of(first_up, out.end(), [&](double x) { return x >= p; }));
        std::vector<double> back = out;
        std::sort(back.begin(), back.end());
        EXPECT_EQ(back, want);
      }
    }
  }
}

// Runs whose values sampled at even steps all sit low while the middle rank is high: the
// sample's bracket misses, and the value is found in the runs above it.
TEST(PartitionRuns, SelectWhenTheSampleMisleads) {
  const size_t runs_n = 1024, len = 256, n = runs_n * len;
  std::vector<double> v(n);
  for (size_t r = 0; r < runs_n; ++r)
    for (size_t t = 0; t < len; ++t)  // up to the middle of the run tiny values, then large ones
      v[r * len + t] = t <= len / 2 ? double(t) * 1e-6 + double(r) * 1e-9 : 1.0 + double(t) + double(r % 7);
  std::vector<double> want = v;
  std::sort(want.begin(), want.end());
  std::vector<runs::Run> r;
  ASSERT_TRUE(runs::find(v.data(), 1, n, r));
  ASSERT_EQ(r.size(), runs_n);
  for (size_t k : {n / 2, n - 1, size_t(3)}) {
    std::vector<double> out(n);
    runs::select(v.data(), 1, n, k, r, out.data());
    ASSERT_EQ(out[k], want[k]);
    std::vector<int> group(n);
    for (size_t i = 0; i < n; ++i) group[i] = out[i] < out[k] ? 0 : out[i] == out[k] ? 1 : 2;
    ASSERT_TRUE(std::is_sorted(group.begin(), group.end()));
    std::sort(out.begin(), out.end());
    EXPECT_EQ(out, want);
  }
}
