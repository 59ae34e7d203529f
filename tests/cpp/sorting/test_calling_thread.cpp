// Every sort of one list runs on the thread that calls it, at every length. Each routine is
// run on long lists while every worker of the global pool is held inside one job: a routine
// that queued work on the pool would wait for a worker and time out here. Its result must
// still be the merge routine's, record for record (with a NaN, straight insertion's).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/core/array.hpp"
#include "sorting/sort.hpp"
#include "sorting/sorting.hpp"
#include "statistics/kernels.hpp"
#include "../lib/support.hpp"

using namespace kel;
using test_support::ran_beside_the_pool;

namespace {

// Well past every length at which a sort changes its road.
constexpr size_t kLength = (size_t(1) << 19) + 13;

using test_support::bits;

template <class T, class Less>
std::vector<T> merge_sorted(std::vector<T> v, Less less) {
  stable::sort(std::span<T>(v), less);
  return v;
}

// Straight insertion's arrangement where NaN makes the order inconsistent, for long lists: a
// record whose key at a level is NaN stays in place among those equal to it on every key before
// (keys[0] first), and each stretch between such records is sorted by the merge routine.
template <class T>
void insertion_arranged(std::vector<T>& v, size_t lo, size_t hi, const std::vector<std::function<double(const T&)>>& keys,
                        size_t level = 0) {
  if (level == keys.size()) return;
  const auto& key = keys[level];
  const auto stretch = [&](size_t a, size_t b) {
    stable::sort(std::span<T>(v.data() + a, b - a), [&](const T& x, const T& y) { return key(x) < key(y); });
    for (size_t i = a; i < b;) {
      size_t e = i + 1;
      while (e < b && key(v[e]) == key(v[i])) ++e;
      insertion_arranged(v, i, e, keys, level + 1);
      i = e;
    }
  };
  size_t a = lo;
  for (size_t i = lo; i < hi; ++i)
    if (std::isnan(key(v[i]))) {
      stretch(a, i);
      a = i + 1;
    }
  stretch(a, hi);
}

template <class T>
std::vector<T> insertion_sorted(std::vector<T> v, const std::vector<std::function<double(const T&)>>& keys) {
  insertion_arranged(v, 0, v.size(), keys);
  return v;
}

std::vector<uint64_t> iota(size_t n) {
  std::vector<uint64_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

struct Input {
  std::string name;
  std::vector<double> v;
};

// One input per road: distinct reals (vector sort), few integers (radix passes over few
// digits), reals with zeros of both signs (the zeros' order), and one NaN (the merge routine).
std::vector<Input> inputs() {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  std::vector<Input> out{{"reals", {}}, {"integers", {}}, {"zeros of both signs", {}}, {"a NaN", {}}};
  for (size_t i = 0; i < kLength; ++i) {
    out[0].v.push_back(any(rng));
    out[1].v.push_back(static_cast<double>(rng() % 1000));
    out[2].v.push_back(i % 53 == 0 ? ((rng() & 1) ? -0.0 : 0.0) : std::floor(any(rng) * 1e4));
    out[3].v.push_back(i == kLength / 3 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(rng() % 5000));
  }
  return out;
}

bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(bits(got[i]), bits(want[i])) << what << " at " << i;
}

std::vector<double> elements(const Array& a) { return a.to_vector(); }

}  // namespace

TEST(CallingThread, SortRoutinesFinishWhileEveryWorkerIsBusy) {
  for (const Input& in : inputs()) {
    SCOPED_TRACE(in.name);
    const std::vector<double>& v = in.v;
    const size_t n = v.size();
    const auto plain = insertion_sorted(v, {[](const double& x) { return x; }});
    const auto total = merge_sorted(v, total_less);
    const auto by_value = insertion_sorted(iota(n), {[&](const uint64_t& i) { return v[i]; }});
    std::vector<uint64_t> words(n);
    for (size_t i = 0; i < n; ++i) words[i] = bits(v[i]);
    const auto words_sorted = merge_sorted(words, [](uint64_t a, uint64_t b) { return a < b; });
    std::vector<double> second(n);
    for (size_t i = 0; i < n; ++i) second[i] = v[(i * 7 + 3) % n];
    const auto by_keys =
        insertion_sorted(iota(n), {[&](const uint64_t& i) { return v[i]; }, [&](const uint64_t& i) { return second[i]; }});
    std::vector<ComplexEntry> ce(n);
    std::vector<UniqueEntry> ue(n);
    std::vector<LanePair> lp(n);
    for (size_t i = 0; i < n; ++i) {
      ce[i] = ComplexEntry{std::floor(v[i] * 8.0), second[i], i};
      ue[i] = UniqueEntry{v[i], i};
      lp[i] = LanePair{i, v[i]};
    }
    const auto ce_want = insertion_sorted(ce, {[](const ComplexEntry& e) { return e.re; }, [](const ComplexEntry& e) { return e.im; }});
    const auto ue_want = insertion_sorted(ue, {[](const UniqueEntry& e) { return e.value; }});
    const auto lp_want = insertion_sorted(lp, {[](const LanePair& e) { return e.value; }});
    const Array arr = Array::vector(v);

    std::vector<double> s1 = v, s2 = v, s3(n), s4 = v, argsorted(n);
    std::vector<double> scratch;
    std::vector<uint64_t> u = words, idx = iota(n), idx_keys = iota(n);
    std::vector<ComplexEntry> ce_got = ce;
    std::vector<UniqueEntry> ue_got = ue;
    std::vector<LanePair> lp_got = lp;
    std::vector<double> re(n), im(n), keys(3 * n);
    for (size_t i = 0; i < n; ++i) {
      re[i] = ce[i].re;
      im[i] = ce[i].im;
    }
    bool complex_values_taken = false;
    std::vector<double> sorted_1d, argsorted_1d, lexsorted, median, digitized;
    const std::vector<std::span<const double>> key_spans = {second, v};
    std::vector<NdArray> key_arrays;
    key_arrays.push_back(NdArray::real(Array::vector(second)));
    key_arrays.push_back(NdArray::real(Array::vector(v)));
    // Few values against many bins: the values' own loop stays below its threshold, so only
    // the bins' sort could reach for the pool.
    const Array probes = Array::vector(std::vector<double>{-2.0, 0.25, 3.0});
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"sort_f64_ascending", [&] { sort_f64_ascending(s1); }},
        {"sort_f64_ascending with scratch", [&] { sort_f64_ascending(s2, scratch); }},
        {"sort_f64_ascending_into", [&] { sort_f64_ascending_into(v, s3.data()); }},
        {"sort_f64_total", [&] { sort_f64_total(s4); }},
        {"sort_u64_ascending", [&] { sort_u64_ascending(u); }},
        {"argsort_values", [&] { argsort_values(v, argsorted.data()); }},
        {"sort_indices_by_value", [&] { sort_indices_by_value(idx, v); }},
        {"sort_indices_by_keys", [&] { sort_indices_by_keys(idx_keys, key_spans); }},
        {"sort_complex_entries", [&] { sort_complex_entries(ce_got); }},
        {"sort_complex_values",
         [&] {
           complex_values_taken = sort_complex_values(re.data(), im.data(), n, 1, reinterpret_cast<uint64_t*>(keys.data()));
         }},
        {"sort_unique_full_entries", [&] { sort_unique_full_entries(ue_got); }},
        {"sort_lane_pairs", [&] { sort_lane_pairs(lp_got); }},
        {"sort of a 1-D array", [&] { sorted_1d = elements(sorting::sort_lanes(arr, 0)); }},
        {"argsort of a 1-D array", [&] { argsorted_1d = elements(sorting::argsort_lanes(arr, 0)); }},
        {"lexsort", [&] { lexsorted = elements(sorting::lexsort_keys(key_arrays).value()); }},
        {"median", [&] { median = elements(stats::order_statistic(arr, std::nullopt, std::nullopt, false).value()); }},
        {"digitize", [&] { digitized = elements(stats::digitize(probes, arr)); }},
    };
    for (const auto& [name, call] : calls) EXPECT_TRUE(ran_beside_the_pool(call)) << name << " waited for the pool";

    expect_same_bits(s1, plain, "sort_f64_ascending");
    expect_same_bits(s2, plain, "sort_f64_ascending with scratch");
    expect_same_bits(s3, plain, "sort_f64_ascending_into");
    expect_same_bits(s4, total, "sort_f64_total");
    expect_same_bits(sorted_1d, plain, "sort of a 1-D array");
    EXPECT_EQ(u, words_sorted);
    EXPECT_EQ(idx, by_value);
    EXPECT_EQ(idx_keys, by_keys);
    std::vector<double> by_value_f(n), by_keys_f(n);
    for (size_t i = 0; i < n; ++i) {
      by_value_f[i] = static_cast<double>(by_value[i]);
      by_keys_f[i] = static_cast<double>(by_keys[i]);
    }
    expect_same_bits(argsorted, by_value_f, "argsort_values");
    expect_same_bits(argsorted_1d, by_value_f, "argsort of a 1-D array");
    expect_same_bits(lexsorted, by_keys_f, "lexsort");
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(ce_got[i].pos, ce_want[i].pos) << i;
      ASSERT_EQ(ue_got[i].pos, ue_want[i].pos) << i;
      ASSERT_EQ(bits(ue_got[i].value), bits(ue_want[i].value)) << i;
      ASSERT_EQ(lp_got[i].pos, lp_want[i].pos) << i;
    }
    if (complex_values_taken)
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(bits(re[i]), bits(ce_want[i].re)) << i;
        ASSERT_EQ(bits(im[i]), bits(ce_want[i].im)) << i;
      }
    // n is odd: the median is the middle element of the sorted list.
    ASSERT_EQ(median.size(), 1u);
    EXPECT_EQ(bits(median[0]), bits(plain[n / 2]));
    // The bins at or below each probe, counted in the model's sorted list (a NaN among the
    // bins leaves the binary search's answer to where the NaN stands).
    ASSERT_EQ(digitized.size(), 3u);
    for (size_t t = 0; t < 3 && in.name != "a NaN"; ++t) {
      const double x = std::vector<double>{-2.0, 0.25, 3.0}[t];
      size_t at_or_below = 0;
      while (at_or_below < n && plain[at_or_below] <= x) ++at_or_below;
      EXPECT_EQ(digitized[t], static_cast<double>(at_or_below)) << t;
    }
  }
}
