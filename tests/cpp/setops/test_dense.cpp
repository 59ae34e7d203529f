// The presence-map road of the distinct-value functions against plain models built on
// std::sort: lists of integers at the map's word edges, across zero, with both zeros, and
// lists that leave the road late (a fraction, a NaN, an infinity, 2^52, a span too wide).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/core/array.hpp"
#include "setops/dense.hpp"
#include "setops/setops.hpp"
#include "sorting/sort.hpp"
#include "../lib/support.hpp"

using namespace kel;

namespace {

using test_support::bits;
double fold(double x) { return x == 0.0 ? 0.0 : x; }

// unique: distinct bit patterns, ascending as unsigned integers.
std::vector<uint64_t> unique_model(const std::vector<double>& v) {
  std::set<uint64_t> s;
  for (double x : v) s.insert(bits(x));
  return {s.begin(), s.end()};
}

// The sorted-unique list of lists without NaN: folded, ascending, each value once.
std::vector<uint64_t> sorted_unique_model(const std::vector<double>& v) {
  std::vector<double> f;
  for (double x : v) f.push_back(fold(x));
  std::sort(f.begin(), f.end());
  f.erase(std::unique(f.begin(), f.end()), f.end());
  std::vector<uint64_t> out;
  for (double x : f) out.push_back(bits(x));
  return out;
}

struct Case {
  std::string name;
  std::vector<double> v;
  bool dense;  // whether the map takes it
};

std::vector<double> integers(size_t n, int64_t lo, int64_t hi, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int64_t> d(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = static_cast<double>(d(rng));
  return v;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  // Spans starting and ending at and beside multiples of 64, across zero and below it.
  for (int64_t lo : {-129, -128, -64, -63, -1, 0, 1, 63, 64, 1000})
    for (int64_t width : {1, 63, 64, 65, 200})
      out.push_back({"lo " + std::to_string(lo) + " width " + std::to_string(width),
                     integers(300, lo, lo + width - 1, static_cast<uint64_t>(lo * 131 + width)), true});
  // Both ends present exactly, so the span is what it says.
  for (Case& c : out) {
    c.v.front() = *std::min_element(c.v.begin(), c.v.end());
    c.v.back() = *std::max_element(c.v.begin(), c.v.end());
  }
  auto with = [](std::vector<double> v, size_t at, double x) {
    v[at] = x;
    return v;
  };
  const std::vector<double> base = integers(20000, -3000, 3000, 9);
  out.push_back({"both zeros", with(with(base, 17, -0.0), 5000, 0.0), true});
  std::vector<double> neg_zero_only = integers(500, 1, 40, 4);
  neg_zero_only[250] = -0.0;
  out.push_back({"-0.0 without 0.0", neg_zero_only, true});
  std::vector<double> negatives = integers(500, -900, -1, 5);
  negatives[3] = -0.0;
  out.push_back({"negatives and -0.0", negatives, true});
  out.push_back({"0.0 without -0.0", integers(500, -40, 40, 6), true});
  const double big = 0x1p52;
  std::vector<double> top(100, big - 1.0);
  for (size_t i = 0; i < top.size(); ++i) top[i] -= static_cast<double>(i % 7);
  out.push_back({"just below 2^52", top, true});
  std::vector<double> bottom = top;
  for (double& x : bottom) x = -x;
  out.push_back({"just above -2^52", bottom, true});
  // Turned down, some of them after many blocks.
  out.push_back({"a fraction at the end", with(base, base.size() - 1, 0.5), false});
  out.push_back({"a fraction past the first block", with(base, 64, -7.25), false});
  out.push_back({"NaN late", with(base, 9000, std::numeric_limits<double>::quiet_NaN()), false});
  out.push_back({"negative NaN late", with(base, 9000, -std::numeric_limits<double>::quiet_NaN()), false});
  out.push_back({"infinity late", with(base, 19999, std::numeric_limits<double>::infinity()), false});
  out.push_back({"-infinity first", with(base, 0, -std::numeric_limits<double>::infinity()), false});
  out.push_back({"2^52", with(top, 50, big), false});
  out.push_back({"-2^52", with(bottom, 99, -big), false});
  std::vector<double> wide(1000);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<double>(i * 9);  // grows past 8 per value late
  out.push_back({"span outgrows the limit late", wide, false});
  // Long enough for the values spread over the list to be read first: a sorted list too wide
  // by its ends, and one fraction where a spread value lands.
  std::vector<double> wide_sorted(5000);
  for (size_t i = 0; i < wide_sorted.size(); ++i) wide_sorted[i] = static_cast<double>(i * 9);
  out.push_back({"sorted, too wide by its ends", wide_sorted, false});
  out.push_back({"a fraction where a spread value lands", with(base, (base.size() - 1) / 63 * 40, 3.5), false});
  std::vector<double> fits(1000);
  for (size_t i = 0; i < fits.size(); ++i) fits[i] = static_cast<double>(i * 7);
  out.push_back({"span within the limit", fits, true});
  out.push_back({"short list", integers(setops::dense::kMinLength - 1, 0, 10, 3), false});
  return out;
}

TEST(DenseMap, TakesJustTheIntegerListsWithinTheSpan) {
  for (const Case& c : cases()) {
    EXPECT_EQ(setops::dense::Map::of(c.v.data(), c.v.size()).has_value(), c.dense) << c.name;
  }
}

TEST(DenseMap, UniqueGivesTheBitOrderOfTheModel) {
  for (const Case& c : cases()) {
    const Array a = Array::vector(c.v);
    EXPECT_EQ(bits(setops::unique_bits(a)), unique_model(c.v)) << c.name;
    // The same list read through a view with a step: the gathered road.
    Storage st = Storage::uninit(2 * c.v.size());
    for (size_t i = 0; i < c.v.size(); ++i) st.data()[2 * i] = c.v[i], st.data()[2 * i + 1] = 1.5;
    const Array strided = Array::from_parts(std::move(st), Shape{c.v.size()}, Strides{2}, 0);
    EXPECT_EQ(bits(setops::unique_bits(strided)), unique_model(c.v)) << c.name;
  }
}

TEST(DenseMap, SortedUniqueListsAndSetOperationsMatchTheModel) {
  const std::vector<Case> all = cases();
  for (const Case& c : all) {
    if (std::any_of(c.v.begin(), c.v.end(), [](double x) { return std::isnan(x); })) continue;
    std::vector<double> f;
    for (double x : c.v) f.push_back(fold(x));
    std::vector<double> w = f;
    w.resize(setops::sort_unique_folded(w));
    EXPECT_EQ(bits(w), sorted_unique_model(c.v)) << c.name;
  }
  // Pairs: both on the road, one of them only, spans far apart.
  const std::vector<std::pair<std::vector<double>, std::vector<double>>> pairs = {
      {integers(5000, -100, 900, 1), integers(3000, 400, 1500, 2)},
      {integers(5000, -100, 900, 1), integers(70, -100, -37, 3)},
      {integers(100, 0, 50, 4), integers(100, 60000, 60050, 5)},  // one span too wide together
      {integers(5000, 0, 900, 6), [] {
         std::vector<double> v = integers(4000, 0, 900, 7);
         v[3999] = 0.25;
         return v;
       }()},
  };
  for (size_t k = 0; k < pairs.size(); ++k) {
    const auto& [x, y] = pairs[k];
    const std::vector<uint64_t> ux = sorted_unique_model(x), uy = sorted_unique_model(y);
    std::vector<uint64_t> both, in_both, only_x, one;
    std::set_union(ux.begin(), ux.end(), uy.begin(), uy.end(), std::back_inserter(both),
                   [](uint64_t p, uint64_t q) { return std::bit_cast<double>(p) < std::bit_cast<double>(q); });
    std::set_intersection(ux.begin(), ux.end(), uy.begin(), uy.end(), std::back_inserter(in_both),
                          [](uint64_t p, uint64_t q) { return std::bit_cast<double>(p) < std::bit_cast<double>(q); });
    std::set_difference(ux.begin(), ux.end(), uy.begin(), uy.end(), std::back_inserter(only_x),
                        [](uint64_t p, uint64_t q) { return std::bit_cast<double>(p) < std::bit_cast<double>(q); });
    std::set_symmetric_difference(
        ux.begin(), ux.end(), uy.begin(), uy.end(), std::back_inserter(one),
        [](uint64_t p, uint64_t q) { return std::bit_cast<double>(p) < std::bit_cast<double>(q); });
    const Array a = Array::vector(x), b = Array::vector(y);
    EXPECT_EQ(bits(setops::union1d(a, b)), both) << k;
    EXPECT_EQ(bits(setops::intersect1d(a, b)), in_both) << k;
    EXPECT_EQ(bits(setops::setdiff1d(a, b)), only_x) << k;
    EXPECT_EQ(bits(setops::setxor1d(a, b)), one) << k;
  }
}

}  // namespace
