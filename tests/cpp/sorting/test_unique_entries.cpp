// sort_unique_full_entries on lists it notices the shape of: with NaN it gives the arrangement
// of straight insertion at every length; ordered lists, a few runs and everything else give the
// stable sort by value, at every instruction level.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../lib/support.hpp"
#include "sorting/sort.hpp"

using namespace kel;
using kel::test_support::for_each_level;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Straight insertion under plain less-than on the value: the arrangement fixed for 20 entries
// or fewer, with NaN as well.
std::vector<UniqueEntry> by_insertion(std::vector<UniqueEntry> e) {
  auto less = [](const UniqueEntry& x, const UniqueEntry& y) { return x.value < y.value; };
  stable::insertion(e.data(), e.size(), less);
  return e;
}

void expect_same(const std::vector<UniqueEntry>& got, const std::vector<UniqueEntry>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(std::bit_cast<uint64_t>(got[i].value), std::bit_cast<uint64_t>(want[i].value)) << i;
    ASSERT_EQ(got[i].pos, want[i].pos) << i;
  }
}

std::vector<UniqueEntry> entries(const std::vector<double>& v) {
  std::vector<UniqueEntry> e(v.size());
  for (size_t i = 0; i < v.size(); ++i) e[i] = UniqueEntry{v[i], i};
  return e;
}

// Values with repeats, both zeros and infinities, so that stability shows.
std::vector<double> values(size_t n, std::mt19937_64& rng) {
  const double pool[] = {0.0, -0.0, 1.0, 2.5, -3.0, std::numeric_limits<double>::infinity()};
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = rng() % 3 == 0 ? pool[rng() % 6] : static_cast<double>(rng() % 100000) / 64.0 - 700.0;
  return v;
}

}  // namespace

TEST(UniqueEntries, WithNaNEveryLengthIsStraightInsertion) {
  std::mt19937_64 rng(5);
  for (size_t n : {21u, 22u, 100u, 257u, 3000u, 12000u}) {
    // NaNs first, last, adjacent, alone, one in 7, and stretches on both sides of the length
    // where a stretch takes the road of a list without NaN
    std::vector<std::vector<size_t>> places = {{0}, {n - 1}, {0, n - 1}, {n / 3, n / 3 + 1, n / 3 + 2}, {n / 2}};
    places.emplace_back();
    for (size_t p = 3; p < n; p += 7) places.back().push_back(p);
    places.emplace_back();
    for (size_t p = 0; p < n; p += 1500) places.back().push_back(p);
    for (const auto& where : places) {
      std::vector<double> v = values(n, rng);
      for (size_t p : where) v[p] = rng() % 2 ? kNaN : -kNaN;
      for_each_level([&](int) {
        std::vector<UniqueEntry> e = entries(v);
        sort_unique_full_entries(e);
        expect_same(e, by_insertion(entries(v)));
      });
    }
  }
}

TEST(UniqueEntries, TwentyAndOneNaNMoreAgree) {
  const std::vector<double> v = {3, kNaN, 1, 2, 2, -0.0, 0.0, kNaN, kNaN, 5, -1, 4, 4, kNaN, 9, 8, 7, -0.0, 6, 1};
  std::vector<UniqueEntry> a = entries(v), b = entries(v);
  b.push_back(UniqueEntry{kNaN, 20});
  sort_unique_full_entries(a);
  sort_unique_full_entries(b);
  b.pop_back();
  expect_same(b, a);
}

TEST(UniqueEntries, OrderedRunsAndFewValuesAreTheStableSort) {
  std::mt19937_64 rng(8);
  for (size_t n : {300u, 5000u, 70000u}) {
    const std::vector<double> r = values(n, rng);
    std::vector<double> sorted = r;
    std::stable_sort(sorted.begin(), sorted.end());
    std::vector<std::vector<double>> lists = {sorted, {sorted.rbegin(), sorted.rend()}};
    std::vector<double> rise_fall(r.begin(), r.begin() + n / 3), fall(r.begin() + n / 3, r.end());
    std::stable_sort(rise_fall.begin(), rise_fall.end());
    std::stable_sort(fall.begin(), fall.end(), [](double x, double y) { return y < x; });
    rise_fall.insert(rise_fall.end(), fall.begin(), fall.end());
    lists.push_back(rise_fall);
    std::vector<double> runs = r;  // 16 runs, falling and rising by turns, then 17
    for (size_t parts : {16u, 17u}) {
      for (size_t k = 0; k < parts; ++k) {
        auto lo = runs.begin() + n * k / parts, hi = runs.begin() + n * (k + 1) / parts;
        if (k % 2) std::stable_sort(lo, hi, [](double x, double y) { return y < x; });
        else std::stable_sort(lo, hi);
      }
      lists.push_back(runs);
    }
    std::vector<double> nearly = sorted;
    for (size_t k = 0; k < n / 100; ++k) {
      const size_t i = rng() % (n - 1);
      std::swap(nearly[i], nearly[i + 1]);
    }
    lists.push_back(nearly);
    lists.push_back(r);
    for (const auto& v : lists) {
      for_each_level([&](int) {
        std::vector<UniqueEntry> e = entries(v), want = entries(v);
        sort_unique_full_entries(e);
        std::stable_sort(want.begin(), want.end(),
                         [](const UniqueEntry& x, const UniqueEntry& y) { return x.value < y.value; });
        expect_same(e, want);
      });
    }
  }
}
