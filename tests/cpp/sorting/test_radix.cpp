// The radix path against the stable merge routine: a stable sort of a consistent order has
// one result, so both must agree record for record, for every order and every length. A NaN
// under the plain and complex orders hands the list back to the merge routine untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <xmmintrin.h>

#include "lib/core/simd.hpp"
#include "sorting/radix.hpp"
#include "sorting/vsort.hpp"
#include "sorting/sort.hpp"
#include "threadpool/pool.hpp"
#include "support.hpp"

using namespace kel;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kSub = std::numeric_limits<double>::denorm_min();

using test_support::bits;

// A named input of length n.
struct Input {
  std::string name;
  std::vector<double> v;
};

std::vector<Input> inputs(size_t n) {
  std::mt19937_64 rng(n);
  std::vector<Input> out;
  auto make = [&](const char* name, auto f) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = f(i);
    out.push_back({name, std::move(v)});
  };
  std::uniform_real_distribution<double> u(-1e6, 1e6);
  make("random", [&](size_t) { return u(rng); });
  make("duplicates", [&](size_t) { return static_cast<double>(rng() % 7) - 3.0; });
  make("zeros of both signs", [&](size_t) { return (rng() & 1) ? -0.0 : 0.0; });
  make("zeros and ones", [&](size_t) {
    const double t[] = {0.0, -0.0, 1.0, -1.0};
    return t[rng() % 4];
  });
  make("infinities", [&](size_t) {
    const double t[] = {kInf, -kInf, 0.0, 2.5, -2.5, std::numeric_limits<double>::max()};
    return t[rng() % 6];
  });
  make("subnormals", [&](size_t) {
    const double t[] = {kSub, -kSub, 3 * kSub, std::numeric_limits<double>::min(), -0.0, 0.0};
    return t[rng() % 6];
  });
  make("all equal", [](size_t) { return 4.25; });
  // One value apart, where a spread sample of the list does not look.
  make("one low bit apart", [](size_t i) { return i == 1 ? std::nextafter(1.0, 2.0) : 1.0; });
  make("one far value", [](size_t i) { return i == 1 ? -1e300 : 1.0; });
  // Keys over the whole word and a few units in the last place apart: an argsort's words cut
  // the low bits off, and the tied runs are put in order by their full keys.
  make("ulps apart beside far values", [&](size_t i) {
    if (i % 5 == 0) return (rng() & 1) ? 1e300 : -1e300;
    return std::bit_cast<double>(std::bit_cast<uint64_t>(1.0) + rng() % 8);
  });
  make("sorted", [](size_t i) { return static_cast<double>(i) * 0.5; });
  make("reversed", [n](size_t i) { return static_cast<double>(n - i); });
  return out;
}

const size_t kLengths[] = {2, 20, 21, 300, 4096};
// Long lists: well past every length at which a route changes.
const size_t kLong = (size_t(1) << 18) + 17;

template <class T>
std::vector<T> radix_sorted(std::vector<T> v, const auto& pol) {
  EXPECT_TRUE(radix::sort(std::span<T>(v), pol));
  return v;
}

template <class T, class Less>
std::vector<T> merge_sorted(std::vector<T> v, Less less) {
  stable::sort(std::span<T>(v), less);
  return v;
}

template <class T, class Less>
std::vector<T> insertion_sorted(std::vector<T> v, Less less) {
  stable::insertion(v.data(), v.size(), less);
  return v;
}

}  // namespace

TEST(Radix, ValuesMatchTheMergeRoutine) {
  for (size_t n : kLengths)
    for (const Input& in : inputs(n)) {
      SCOPED_TRACE(in.name + " n=" + std::to_string(n));
      const auto plain = merge_sorted(in.v, [](double a, double b) { return a < b; });
      const auto rp = radix_sorted(in.v, radix::PlainValue{});
      const auto total =
          merge_sorted(in.v, [](double a, double b) { return total_order_key(a) < total_order_key(b); });
      const auto rt = radix_sorted(in.v, radix::TotalValue{});
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(bits(rp[i]), bits(plain[i])) << i;
        ASSERT_EQ(bits(rt[i]), bits(total[i])) << i;
      }
      std::vector<uint64_t> u(n);
      for (size_t i = 0; i < n; ++i) u[i] = bits(in.v[i]);
      ASSERT_EQ(radix_sorted(u, radix::Unsigned{}), merge_sorted(u, [](uint64_t a, uint64_t b) { return a < b; }));
    }
}

// The passes over only the digits the keys differ on.
TEST(Radix, DifferingDigitsMatchTheMergeRoutine) {
  for (size_t n : kLengths)
    for (const Input& in : inputs(n)) {
      SCOPED_TRACE(in.name + " n=" + std::to_string(n));
      std::vector<uint64_t> u(n);
      uint64_t all = ~uint64_t(0), any = 0;
      for (size_t i = 0; i < n; ++i) {
        u[i] = radix::total_key(in.v[i]);
        all &= u[i];
        any |= u[i];
      }
      std::vector<double> t = in.v;
      radix::sort_differing(std::span<double>(t), radix::TotalValue{}, all ^ any);
      const auto total =
          merge_sorted(in.v, [](double a, double b) { return total_order_key(a) < total_order_key(b); });
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(bits(t[i]), bits(total[i])) << i;
      const auto sorted_keys = merge_sorted(u, [](uint64_t a, uint64_t b) { return a < b; });
      radix::sort_differing(std::span<uint64_t>(u), radix::Unsigned{}, all ^ any);
      ASSERT_EQ(u, sorted_keys);
    }
}

TEST(Radix, RecordsWithPositionsMatchTheMergeRoutine) {
  for (size_t n : kLengths)
    for (const Input& in : inputs(n)) {
      SCOPED_TRACE(in.name + " n=" + std::to_string(n));
      std::vector<LanePair> lp(n);
      std::vector<UniqueEntry> ue(n);
      std::vector<ComplexEntry> ce(n);
      for (size_t i = 0; i < n; ++i) {
        lp[i] = LanePair{i, in.v[i]};
        ue[i] = UniqueEntry{in.v[i], i};
        ce[i] = ComplexEntry{in.v[i], in.v[(i * 7 + 3) % n], i};
      }
      const auto lp_m = merge_sorted(lp, [](const LanePair& a, const LanePair& b) { return a.value < b.value; });
      const auto lp_r = radix_sorted(lp, radix::PlainPair{});
      const auto ue_m = merge_sorted(ue, [](const UniqueEntry& a, const UniqueEntry& b) { return a.value < b.value; });
      const auto ue_r = radix_sorted(ue, radix::PlainUnique{});
      const auto ce_m = merge_sorted(ce, [](const ComplexEntry& a, const ComplexEntry& b) {
        return a.re < b.re || (a.re == b.re && a.im < b.im);
      });
      const auto ce_r = radix_sorted(radix_sorted(ce, radix::ComplexImag{}), radix::ComplexReal{});
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(lp_r[i].pos, lp_m[i].pos) << i;
        ASSERT_EQ(bits(lp_r[i].value), bits(lp_m[i].value)) << i;
        ASSERT_EQ(ue_r[i].pos, ue_m[i].pos) << i;
        ASSERT_EQ(bits(ue_r[i].value), bits(ue_m[i].value)) << i;
        ASSERT_EQ(ce_r[i].pos, ce_m[i].pos) << i;
        ASSERT_EQ(bits(ce_r[i].re), bits(ce_m[i].re)) << i;
        ASSERT_EQ(bits(ce_r[i].im), bits(ce_m[i].im)) << i;
      }
    }
}

// The public routines, which take the radix path from radix::kMin on: the index sorts by a
// value list, by a key table and by several keys, against the merge routine's comparisons.
TEST(Radix, IndexSortsMatchTheMergeRoutine) {
  for (size_t n : {size_t(300), size_t(5000)})
    for (const Input& in : inputs(n)) {
      SCOPED_TRACE(in.name + " n=" + std::to_string(n));
      std::vector<uint64_t> iota(n);
      for (size_t i = 0; i < n; ++i) iota[i] = i;
      const double* v = in.v.data();
      std::vector<uint64_t> idx = iota;
      sort_indices_by_value(idx, in.v);
      EXPECT_EQ(idx, merge_sorted(iota, [v](uint64_t i, uint64_t j) { return v[i] < v[j]; }));

      std::vector<uint64_t> keys(n);
      for (size_t i = 0; i < n; ++i) keys[i] = bits(in.v[i]) * 0x9E3779B97F4A7C15ull;
      idx = iota;
      sort_indices_by_key(idx, keys);
      EXPECT_EQ(idx, merge_sorted(iota, [&](uint64_t i, uint64_t j) { return keys[i] < keys[j]; }));

      std::vector<double> k1(n), k2(n);
      for (size_t i = 0; i < n; ++i) {
        k1[i] = in.v[(i * 5 + 1) % n];
        k2[i] = std::floor(in.v[i] / 3.0);
      }
      const std::vector<std::span<const double>> ks = {k1, k2};
      idx = iota;
      sort_indices_by_keys(idx, ks);
      EXPECT_EQ(idx, merge_sorted(iota, [&](uint64_t i, uint64_t j) {
                  return k2[i] < k2[j] || (k2[i] == k2[j] && k1[i] < k1[j]);
                }));
    }
}

// Long lists, with one worker in the pool and with all of them: the pool plays no part.
TEST(Radix, LongListsAgreeForAnyWorkerCount) {
  const size_t n = kLong;
  std::mt19937_64 rng(5);
  std::vector<double> v(n);
  for (double& x : v) x = (rng() % 5 == 0) ? ((rng() & 1) ? -0.0 : 0.0) : static_cast<double>(rng() % 100000) - 5e4;
  const auto expect = merge_sorted(v, [](double a, double b) { return a < b; });
  std::vector<uint64_t> iota(n);
  for (size_t i = 0; i < n; ++i) iota[i] = i;
  const auto expect_idx = merge_sorted(iota, [&](uint64_t i, uint64_t j) { return v[i] < v[j]; });
  const size_t saved = pool::default_num_threads();
  for (size_t workers : {size_t(1), pool::processor_count()}) {
    pool::rebuild_global_pool(workers);
    std::vector<double> w = v;
    sort_f64_ascending(w);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(bits(w[i]), bits(expect[i])) << workers << " " << i;
    std::vector<uint64_t> idx = iota;
    sort_indices_by_value(idx, v);
    EXPECT_EQ(idx, expect_idx) << workers;
  }
  pool::rebuild_global_pool(saved);
}

// A NaN anywhere: the radix path refuses the list and leaves it as it was; the routines then
// give exactly what the merge routine gives.
// With a NaN the radix passes refuse the list, and each routine gives straight insertion's
// arrangement at every length.
TEST(Radix, NaNGivesStraightInsertion) {
  for (size_t n : {size_t(300), size_t(4096)})
    for (size_t at : {size_t(0), n / 2, n - 1}) {
      SCOPED_TRACE("n=" + std::to_string(n) + " at=" + std::to_string(at));
      std::mt19937_64 rng(at);
      std::vector<double> v(n);
      for (double& x : v) x = static_cast<double>(rng() % 50);
      v[at] = kNaN;
      std::vector<double> w = v;
      EXPECT_FALSE(radix::sort(std::span<double>(w), radix::PlainValue{}));
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(bits(w[i]), bits(v[i]));

      const auto expect = insertion_sorted(v, [](double a, double b) { return a < b; });
      w = v;
      sort_f64_ascending(w);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(bits(w[i]), bits(expect[i])) << i;

      std::vector<uint64_t> iota(n);
      for (size_t i = 0; i < n; ++i) iota[i] = i;
      std::vector<uint64_t> idx = iota;
      sort_indices_by_value(idx, v);
      EXPECT_EQ(idx, insertion_sorted(iota, [&](uint64_t i, uint64_t j) { return v[i] < v[j]; }));

      // Only the imaginary part holds the NaN: the complex order is just as inconsistent.
      std::vector<ComplexEntry> ce(n);
      for (size_t i = 0; i < n; ++i) ce[i] = ComplexEntry{std::floor(v[(i + 1) % n] / 10), v[i], i};
      if (std::isnan(ce[at].re)) ce[at].re = 1.0;
      std::vector<ComplexEntry> cr = ce;
      sort_complex_entries(cr);
      const auto cm = insertion_sorted(ce, [](const ComplexEntry& a, const ComplexEntry& b) {
        return a.re < b.re || (a.re == b.re && a.im < b.im);
      });
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(cr[i].pos, cm[i].pos) << i;

      // Total order: NaN is an ordinary key there, and the radix path takes it.
      w = v;
      EXPECT_TRUE(radix::sort(std::span<double>(w), radix::TotalValue{}));
      EXPECT_EQ(bits(w[n - 1]), bits(kNaN));
    }
}

// ---- the vector quicksort ------------------------------------------------------------------

namespace {

using sort_test::at_level;

// Every public routine through the vector path (AVX-512) and through the radix and merge
// paths (baseline level), record for record.
struct Routines {
  std::vector<uint64_t> plain, total, u64, u64_bits, lane_pos, unique_pos, by_value, by_keys, argsort, complex;
};

Routines run_routines(const std::vector<double>& v) {
  const size_t n = v.size();
  Routines r;
  std::vector<double> w = v;
  sort_f64_ascending(w);
  for (double x : w) r.plain.push_back(bits(x));
  std::vector<double> scratch;
  w = v;
  sort_f64_ascending(w, scratch);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(bits(w[i]), r.plain[i]) << i;
  std::vector<double> into(n, 7.0);
  sort_f64_ascending_into(v, into.data());
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(bits(into[i]), r.plain[i]) << i;
  w = v;
  sort_f64_total(w);
  for (double x : w) r.total.push_back(bits(x));
  for (double x : v) r.u64.push_back(bits(x) * 0x9E3779B97F4A7C15ull);
  sort_u64_ascending(r.u64);
  for (double x : v) r.u64_bits.push_back(bits(x));
  sort_u64_ascending(r.u64_bits);
  std::vector<LanePair> lp(n);
  std::vector<UniqueEntry> ue(n);
  std::vector<uint64_t> order(n);
  for (size_t i = 0; i < n; ++i) {
    order[i] = (i * 11) % n;  // positions need not be increasing
    lp[i] = LanePair{order[i], v[i]};
    ue[i] = UniqueEntry{v[i], i};
  }
  sort_lane_pairs(lp);
  sort_unique_full_entries(ue);
  for (size_t i = 0; i < n; ++i) {
    r.lane_pos.push_back(lp[i].pos);
    if (n <= 4096) {
      EXPECT_EQ(bits(lp[i].value), bits(v[std::find(order.begin(), order.end(), lp[i].pos) - order.begin()]));
    }
    r.unique_pos.push_back(ue[i].pos);
    EXPECT_EQ(bits(ue[i].value), bits(v[ue[i].pos]));
  }
  std::vector<uint64_t> idx(n);
  for (size_t i = 0; i < n; ++i) idx[i] = i;
  sort_indices_by_value(idx, v);
  r.by_value = idx;
  // A shuffled index list (its own order breaks ties) and two keys.
  for (size_t i = 0; i < n; ++i) idx[i] = (i * 7 + 3) % n;
  std::vector<double> k1(n);
  for (size_t i = 0; i < n; ++i) k1[i] = std::floor(v[i] / 4.0);
  const std::vector<std::span<const double>> ks = {v, k1};
  sort_indices_by_keys(idx, ks);
  r.by_keys = idx;
  std::vector<double> pos(n);
  argsort_values(v, pos.data());
  for (double x : pos) r.argsort.push_back(bits(x));
  // Complex values by the pairs' road where it takes them, else as entries.
  std::vector<double> re = v, im(n);
  for (size_t i = 0; i < n; ++i) im[i] = v[(i * 5 + 1) % n];
  std::vector<uint64_t> keys(3 * n);
  if (!sort_complex_values(re.data(), im.data(), n, 1, keys.data())) {
    std::vector<ComplexEntry> e(n);
    for (size_t i = 0; i < n; ++i) e[i] = ComplexEntry{v[i], v[(i * 5 + 1) % n], i};
    sort_complex_entries(e);
    for (size_t i = 0; i < n; ++i) {
      re[i] = e[i].re;
      im[i] = e[i].im;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    r.complex.push_back(bits(re[i]));
    r.complex.push_back(bits(im[i]));
  }
  return r;
}

}  // namespace

// At each vector level the processor runs (AVX2 sorts values alone, AVX-512 pairs as well).
TEST(VectorSort, RoutinesMatchTheOtherPaths) {
  if (kel::targets::best_level() < 1) GTEST_SKIP() << "no AVX2 here";
  for (int level = 1; level <= kel::targets::best_level(); ++level)
  for (size_t n : {size_t(21), size_t(64), size_t(65), size_t(128), size_t(129), size_t(300), size_t(4096)})
    for (const Input& in : inputs(n)) {
      SCOPED_TRACE(in.name + " n=" + std::to_string(n) + " level=" + std::to_string(level));
      const Routines vec = at_level(level, [&] { return run_routines(in.v); });
      const Routines base = at_level(0, [&] { return run_routines(in.v); });
      ASSERT_EQ(vec.plain, base.plain);
      ASSERT_EQ(vec.total, base.total);
      ASSERT_EQ(vec.u64, base.u64);
      ASSERT_EQ(vec.u64_bits, base.u64_bits);
      ASSERT_EQ(vec.lane_pos, base.lane_pos);
      ASSERT_EQ(vec.unique_pos, base.unique_pos);
      ASSERT_EQ(vec.by_value, base.by_value);
      ASSERT_EQ(vec.by_keys, base.by_keys);
      ASSERT_EQ(vec.argsort, base.argsort);
      ASSERT_EQ(vec.complex, base.complex);
    }
}

// Long lists, with one worker in the pool and with all: the pool plays no part.
TEST(VectorSort, LongListsAgreeForAnyWorkerCount) {
  if (kel::targets::best_level() < 2) GTEST_SKIP() << "no AVX-512 here";
  const size_t n = kLong;
  std::mt19937_64 rng(9);
  std::vector<Input> ins;
  // Integers differ on few digits: the radix passes over those alone.
  for (const char* kind : {"random", "few values", "integers", "one value", "zeros of both signs"}) {
    std::vector<double> v(n);
    const std::string k = kind;
    for (double& x : v)
      x = k == "random"       ? static_cast<double>(rng() >> 11) - 4e15
          : k == "few values" ? static_cast<double>(rng() % 3)
          : k == "integers"   ? static_cast<double>(rng() % 250000)
          : k == "one value"  ? 1.5
                              : ((rng() & 1) ? -0.0 : 0.0);
    ins.push_back({kind, std::move(v)});
  }
  const size_t saved = pool::default_num_threads();
  for (const Input& in : ins) {
    SCOPED_TRACE(in.name);
    const Routines base = at_level(0, [&] { return run_routines(in.v); });
    for (size_t workers : {size_t(1), pool::processor_count()}) {
      pool::rebuild_global_pool(workers);
      const Routines vec = at_level(2, [&] { return run_routines(in.v); });
      ASSERT_EQ(vec.plain, base.plain) << workers;
      ASSERT_EQ(vec.total, base.total) << workers;
      ASSERT_EQ(vec.u64, base.u64) << workers;
      ASSERT_EQ(vec.u64_bits, base.u64_bits) << workers;
      ASSERT_EQ(vec.lane_pos, base.lane_pos) << workers;
      ASSERT_EQ(vec.unique_pos, base.unique_pos) << workers;
      ASSERT_EQ(vec.by_value, base.by_value) << workers;
      ASSERT_EQ(vec.by_keys, base.by_keys) << workers;
    }
  }
  pool::rebuild_global_pool(saved);
}

// The kernel alone on arrangements that are hard for a quicksort: every result equals
// std::sort's (keys) and the (key, payload) order (pairs).
TEST(VectorSort, KernelOnHardArrangements) {
  if (kel::targets::best_level() < 2) GTEST_SKIP() << "no AVX-512 here";
  std::mt19937_64 rng(3);
  for (size_t n : {size_t(2), size_t(9), size_t(127), size_t(129), size_t(193), size_t(200), size_t(256), size_t(257),
                   size_t(1000), size_t(70000)})
    for (int kind = 0; kind < 6; ++kind) {
      SCOPED_TRACE("n=" + std::to_string(n) + " kind=" + std::to_string(kind));
      std::vector<uint64_t> k(n), p(n);
      for (size_t i = 0; i < n; ++i) {
        k[i] = kind == 0 ? rng()
               : kind == 1 ? (i < n / 2 ? i : n - i)           // organ pipe
               : kind == 2 ? i % 17                             // sawtooth
               : kind == 3 ? ~uint64_t(0) - (rng() & 1)         // next to the padding word
               : kind == 4 ? (i % 64 == 0 ? 0 : rng() % 4)      // a rare least key
                           : uint64_t(1) << (rng() % 64);
        p[i] = rng() % 5 == 0 ? i : n - i;  // distinct, in no order
      }
      std::vector<std::pair<uint64_t, uint64_t>> expect(n);
      for (size_t i = 0; i < n; ++i) expect[i] = {k[i], p[i]};
      std::sort(expect.begin(), expect.end());
      std::vector<uint64_t> ks = k;
      vsort::sort_keys(ks.data(), n);
      std::vector<uint64_t> kp = k, pp = p;
      vsort::sort_pairs(kp.data(), pp.data(), n);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(ks[i], expect[i].first) << i;
        ASSERT_EQ(kp[i], expect[i].first) << i;
        ASSERT_EQ(pp[i], expect[i].second) << i;
      }
    }
}

// The four-lane keys sort (AVX2 without AVX-512) against std::sort: every length through the
// networks and the first partitions, then longer lists, on arrangements hard for a quicksort and
// on the words where its signed compare turns (the top bit) and its padding word.
TEST(VectorSort, FourLaneKeysMatchStdSort) {
  if (kel::targets::best_level() < 1) GTEST_SKIP() << "no AVX2 here";
  const test_support::ForcedLevel forced(1);
  const uint64_t edge[] = {0, 1, (uint64_t(1) << 63) - 1, uint64_t(1) << 63, (uint64_t(1) << 63) + 1, ~uint64_t(0)};
  std::mt19937_64 rng(21);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {size_t(1000), size_t(4099), size_t(16384), size_t(70001)}) lengths.push_back(n);
  for (size_t n : lengths)
    for (int kind = 0; kind < 7; ++kind) {
      SCOPED_TRACE("n=" + std::to_string(n) + " kind=" + std::to_string(kind));
      std::vector<uint64_t> k(n);
      for (size_t i = 0; i < n; ++i)
        k[i] = kind == 0 ? rng()
               : kind == 1 ? edge[rng() % 6]                     // the top bit's edges, many ties
               : kind == 2 ? (i < n / 2 ? i : n - i)             // organ pipe
               : kind == 3 ? i % 17                              // sawtooth
               : kind == 4 ? 42                                  // all equal
               : kind == 5 ? (i % 64 == 0 ? 0 : rng() % 4)       // a rare least key
                           : n - i;                              // descending
      std::vector<uint64_t> expect = k;
      std::sort(expect.begin(), expect.end());
      vsort::sort_keys(k.data(), n);
      ASSERT_EQ(k, expect);
    }
}

// The keys sort at every level that has it, on the shapes its shortcuts look for (lists in
// order either way, ranges of one key, a key with a few lesser or greater ones) and at lengths
// around the networks' sizes, the partition's least length and the wider pivot sample, against
// std::sort. The list sits inside a larger buffer whose words around it must stay as they were.
TEST(VectorSort, KeysSortShapesAtEveryLevel) {
  using Shape = uint64_t (*)(size_t i, size_t n, std::mt19937_64& rng);
  const std::pair<const char*, Shape> shapes[] = {
      {"random", [](size_t, size_t, std::mt19937_64& r) { return uint64_t(r()); }},
      {"all equal, top bit set", [](size_t, size_t, std::mt19937_64&) { return ~uint64_t(0); }},
      {"all equal, below the top bit", [](size_t, size_t, std::mt19937_64&) { return (uint64_t(1) << 63) - 1; }},
      {"two values across the top bit",
       [](size_t, size_t, std::mt19937_64& r) { return (uint64_t(1) << 63) - (r() & 1); }},
      {"ascending with ties", [](size_t i, size_t, std::mt19937_64&) { return (uint64_t(1) << 63) - 40 + i / 3; }},
      {"descending with ties", [](size_t i, size_t n, std::mt19937_64&) { return (uint64_t(1) << 63) - 40 + (n - i) / 3; }},
      {"ascending, the last key least", [](size_t i, size_t n, std::mt19937_64&) { return i + 1 == n ? 0 : i + 5; }},
      {"descending, the first key least", [](size_t i, size_t n, std::mt19937_64&) { return i == 0 ? 0 : n - i + 5; }},
      {"one key, a few lesser", [](size_t i, size_t, std::mt19937_64&) { return uint64_t(i % 97 == 50 ? 7 : 42); }},
      {"one key, a few greater", [](size_t i, size_t, std::mt19937_64&) { return uint64_t(i % 97 == 50 ? 99 : 42); }},
      {"16 values", [](size_t, size_t, std::mt19937_64& r) { return uint64_t(r() % 16) << 60; }},
      {"edge words",
       [](size_t, size_t, std::mt19937_64& r) {
         const uint64_t top = uint64_t(1) << 63;
         const uint64_t edge[] = {0, 1, top - 1, top, top + 1, ~uint64_t(0)};
         return edge[r() % 6];
       }},
  };
  std::vector<size_t> lengths = {1, 2, 3, 4, 5, 31, 32, 33, 63, 64, 65, 66, 95, 96, 97, 127, 128, 129, 130, 200};
  for (size_t n : {size_t(2047), size_t(2048), size_t(2049), size_t(4100), size_t(70001), size_t(300007)})
    lengths.push_back(n);
  const uint64_t guard = 0x5A5A5A5A5A5A5A5Aull;
  test_support::for_each_level([&](int) {
    if (!vsort::keys_available()) return;
    for (const auto& [name, shape] : shapes)
      for (size_t n : lengths) {
        SCOPED_TRACE(std::string(name) + " n=" + std::to_string(n));
        std::mt19937_64 rng(n);
        std::vector<uint64_t> buf(n + 16, guard);
        for (size_t i = 0; i < n; ++i) buf[8 + i] = shape(i, n, rng);
        std::vector<uint64_t> expect(buf.begin() + 8, buf.end() - 8);
        std::sort(expect.begin(), expect.end());
        vsort::sort_keys(buf.data() + 8, n);
        ASSERT_TRUE(std::equal(expect.begin(), expect.end(), buf.begin() + 8));
        for (size_t i = 0; i < 8; ++i) {
          ASSERT_EQ(buf[i], guard);
          ASSERT_EQ(buf[n + 8 + i], guard);
        }
      }
  });
}

// The keys sort where its networks may compare a range's keys as doubles (their distance above
// the range's lower bound read as a double, which holds while that distance is at most the
// bits of infinity): keys whose distances sit on either side of that limit, and keys so close
// that every distance is a denormal, also with the thread flushing denormals (the sort must then
// keep to its integer compares), against std::sort, at every level.
TEST(VectorSort, KeysSortNearAndFarSpans) {
  constexpr uint64_t inf_bits = 0x7FF0000000000000;
  using Shape = uint64_t (*)(std::mt19937_64& rng);
  const std::pair<const char*, Shape> shapes[] = {
      {"distances at the limit",
       [](std::mt19937_64& r) { return (r() % 3) * inf_bits + r() % 3 - 1; }},
      // Mostly the least word, so that a pivot takes it; past it mostly the word one beyond the
      // limit, which then bounds a range of itself and a few keys at the limit.
      {"one beyond the limit",
       [](std::mt19937_64& r) {
         const uint64_t p = r() % 100;
         return p < 60 ? 5 : p < 63 ? 5 + inf_bits : p < 93 ? 6 + inf_bits : 7 + 2 * inf_bits;
       }},
      {"a limit's width around the top bit",
       [](std::mt19937_64& r) { return (uint64_t(1) << 63) - inf_bits / 2 + (r() % 3) * (inf_bits / 2) + r() % 2; }},
      {"denormal distances", [](std::mt19937_64& r) { return (uint64_t(1) << 63) - 500 + r() % 1000; }},
      {"denormal and normal distances",
       [](std::mt19937_64& r) { return (r() & 1) ? r() % 4096 : (uint64_t(1) << 52) + r() % 4096; }},
  };
  const unsigned csr = _mm_getcsr();
  test_support::for_each_level([&](int) {
    if (!vsort::keys_available()) return;
    for (const bool flush : {false, true}) {
      // Denormals-are-zero and flush-to-zero.
      _mm_setcsr(flush ? csr | 0x8040 : csr);
      for (const auto& [name, shape] : shapes)
        for (size_t n : {size_t(65), size_t(100), size_t(129), size_t(300), size_t(1000), size_t(5000)})
          for (unsigned seed = 0; seed < 20; ++seed) {
            SCOPED_TRACE(std::string(name) + " n=" + std::to_string(n) + " seed=" + std::to_string(seed) +
                         (flush ? " flushing" : ""));
            std::mt19937_64 rng(n * 64 + seed);
            std::vector<uint64_t> k(n);
            for (uint64_t& x : k) x = shape(rng);
            std::vector<uint64_t> expect = k;
            std::sort(expect.begin(), expect.end());
            vsort::sort_keys(k.data(), n);
            _mm_setcsr(csr);
            ASSERT_EQ(k, expect);
            _mm_setcsr(flush ? csr | 0x8040 : csr);
          }
    }
    _mm_setcsr(csr);
  });
}

// The keys sort at every length through the networks and the first partitions, and around
// the length from which a range is partitioned in place rather than into a second buffer, on
// shapes that reach each way a partition ends (a sample of one key, a pivot with nothing above
// it, ranges near either end of the words, spans too wide for the networks' double compares,
// keys of doubles of [0, 1) sharing their high bits) and each leaf size of the networks (from
// one vector to two networks merged), with and without the thread flushing
// denormals, at every level; against std::sort, the words around the list left as they were.
TEST(VectorSort, KeysSortEveryLengthAndShape) {
  constexpr uint64_t inf_bits = 0x7FF0000000000000;
  using Shape = uint64_t (*)(size_t i, size_t n, std::mt19937_64& rng);
  const std::pair<const char*, Shape> shapes[] = {
      {"random", [](size_t, size_t, std::mt19937_64& r) { return uint64_t(r()); }},
      // The side below the first pivot spans less than the networks' double compares allow.
      {"random below 2^62", [](size_t, size_t, std::mt19937_64& r) { return uint64_t(r() >> 2); }},
      {"doubles of [0, 1)",
       [](size_t, size_t, std::mt19937_64& r) {
         return radix::total_key(std::uniform_real_distribution<double>(0.0, 1.0)(r));
       }},
      {"two values", [](size_t, size_t, std::mt19937_64& r) { return uint64_t(1000 + (r() & 1)); }},
      {"five values", [](size_t, size_t, std::mt19937_64& r) { return uint64_t(r() % 5) * 977; }},
      {"all equal", [](size_t, size_t, std::mt19937_64&) { return uint64_t(77); }},
      {"ascending", [](size_t i, size_t, std::mt19937_64&) { return uint64_t(i) * 3; }},
      {"descending", [](size_t i, size_t n, std::mt19937_64&) { return uint64_t(n - i) * 3; }},
      {"near zero", [](size_t, size_t, std::mt19937_64& r) { return uint64_t(r() % 300); }},
      {"near the greatest word", [](size_t, size_t, std::mt19937_64& r) { return ~uint64_t(0) - r() % 300; }},
      {"wider than the double compares",
       [](size_t, size_t, std::mt19937_64& r) { return (r() % 3) * (inf_bits + 1) + r() % 4; }},
      {"one key, a few lesser", [](size_t i, size_t, std::mt19937_64&) { return uint64_t(i % 61 == 7 ? 3 : 50); }},
  };
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {size_t(1000), size_t(4095), size_t(4096), size_t(4097), size_t(4099), size_t(8193), size_t(70001)})
    lengths.push_back(n);
  const uint64_t guard = 0x5A5A5A5A5A5A5A5Aull;
  const unsigned csr = _mm_getcsr();
  test_support::for_each_level([&](int) {
    if (!vsort::keys_available()) return;
    for (const bool flush : {false, true})
      for (const auto& [name, shape] : shapes)
        for (size_t n : lengths) {
          SCOPED_TRACE(std::string(name) + " n=" + std::to_string(n) + (flush ? " flushing" : ""));
          std::mt19937_64 rng(n * 32 + flush);
          std::vector<uint64_t> buf(n + 16, guard);
          for (size_t i = 0; i < n; ++i) buf[8 + i] = shape(i, n, rng);
          std::vector<uint64_t> expect(buf.begin() + 8, buf.end() - 8);
          std::sort(expect.begin(), expect.end());
          // Denormals-are-zero and flush-to-zero.
          _mm_setcsr(flush ? csr | 0x8040 : csr);
          vsort::sort_keys(buf.data() + 8, n);
          _mm_setcsr(csr);
          ASSERT_TRUE(std::equal(expect.begin(), expect.end(), buf.begin() + 8));
          for (size_t i = 0; i < 8; ++i) {
            ASSERT_EQ(buf[i], guard);
            ASSERT_EQ(buf[n + 8 + i], guard);
          }
        }
  });
}

// Keys alone at every length from one network to two and a merge: the second run's network
// changes at 8, 16, 32 and 64 keys past the first 128, and keys equal to the padding word must
// neither be lost nor gain copies.
TEST(VectorSort, KeysAtEveryLengthOfTwoRuns) {
  if (kel::targets::best_level() < 2) GTEST_SKIP() << "no AVX-512 here";
  std::mt19937_64 rng(11);
  for (size_t n = 120; n <= 264; ++n)
    for (int kind = 0; kind < 4; ++kind) {
      SCOPED_TRACE("n=" + std::to_string(n) + " kind=" + std::to_string(kind));
      std::vector<uint64_t> k(n);
      for (size_t i = 0; i < n; ++i)
        k[i] = kind == 0 ? rng()
               : kind == 1 ? rng() % 7                                 // many ties
               : kind == 2 ? (i % 3 == 0 ? ~uint64_t(0) : rng())       // the padding word itself
                           : n - i;                                     // descending
      std::vector<uint64_t> expect = k;
      std::sort(expect.begin(), expect.end());
      vsort::sort_keys(k.data(), n);
      ASSERT_EQ(k, expect);
    }
}

// ---- records whose order their keys carry -------------------------------------------------

namespace {

// Inputs long enough for the radix choice of the unique entries: few digits differ (repeated
// integral values), many differ (random), and either with a -0.0 among them.
std::vector<Input> digit_inputs(size_t n) {
  std::mt19937_64 rng(n + 1);
  std::vector<Input> out;
  std::vector<double> few(n), many(n);
  for (size_t i = 0; i < n; ++i) {
    few[i] = static_cast<double>(rng() % 1000);
    many[i] = std::ldexp(static_cast<double>(rng() >> 11), -53) - 0.5;
  }
  out.push_back({"few digits", few});
  out.push_back({"many digits", many});
  few[n / 3] = -0.0;
  many[n / 3] = -0.0;
  many[n / 2] = 0.0;
  out.push_back({"few digits, a -0.0", few});
  out.push_back({"many digits, -0.0 and 0.0", many});
  return out;
}

}  // namespace

TEST(UniqueEntries, EveryChoiceMatchesTheMergeRoutine) {
  for (size_t n : {size_t(300), size_t(5000), kLong + 5})
    for (const Input& in : digit_inputs(n))
      for (bool rising : {true, false})
        for (int level : {0, 2}) {
          if (level > kel::targets::best_level()) continue;
          SCOPED_TRACE(in.name + " n=" + std::to_string(n) + (rising ? " rising" : " shuffled") +
                       " level=" + std::to_string(level));
          std::vector<UniqueEntry> ue(n);
          for (size_t i = 0; i < n; ++i) ue[i] = UniqueEntry{in.v[i], rising ? i : (i * 7919) % n};
          const auto want = merge_sorted(ue, [](const UniqueEntry& a, const UniqueEntry& b) { return a.value < b.value; });
          sort_test::at_level(level, [&] { sort_unique_full_entries(ue); });
          for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(ue[i].pos, want[i].pos) << i;
            ASSERT_EQ(bits(ue[i].value), bits(want[i].value)) << i;
          }
        }
}

TEST(ComplexValues, SortedPartsAreThoseOfTheSortedEntries) {
  if (kel::targets::best_level() < 2) GTEST_SKIP() << "no AVX-512 here";
  std::mt19937_64 rng(17);
  for (size_t n : {size_t(21), size_t(129), size_t(1000), kLong + 3})
    for (size_t stride : {size_t(1), size_t(3)})
      for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE("n=" + std::to_string(n) + " stride=" + std::to_string(stride) + " kind=" + std::to_string(kind));
        // random parts; real parts from few values (ties decided by the imaginary part);
        // both from few values, with +0.0, infinities and subnormals (entries equal in both);
        // real parts in threes a few units in the last place apart, some equal
        auto part = [&] {
          if (kind == 0) return std::ldexp(static_cast<double>(rng() >> 11), -40) - 4096.0;
          const double t[] = {0.0, 1.0, -2.5, kInf, -kInf, kSub, -kSub};
          return t[rng() % 7];
        };
        std::vector<double> re(n * stride, 9.0), im(n * stride, 9.0);
        std::vector<ComplexEntry> e(n);
        for (size_t t = 0; t < n; ++t) {
          re[t * stride] = kind == 0   ? part()
                           : kind == 3 ? std::bit_cast<double>(bits(1.0 + static_cast<double>(t / 3)) + rng() % 4)
                                       : static_cast<double>(rng() % 3);
          im[t * stride] = kind == 1 ? std::ldexp(static_cast<double>(rng() >> 11), -53) : part();
          e[t] = ComplexEntry{re[t * stride], im[t * stride], t};
        }
        sort_complex_entries(e);
        std::vector<uint64_t> keys(3 * n);
        ASSERT_TRUE(sort_complex_values(re.data(), im.data(), n, stride, keys.data()));
        for (size_t t = 0; t < n * stride; ++t) {
          if (t % stride != 0) {
            ASSERT_EQ(re[t], 9.0);  // places between the lane's are not touched
            ASSERT_EQ(im[t], 9.0);
            continue;
          }
          ASSERT_EQ(bits(re[t]), bits(e[t / stride].re)) << t;
          ASSERT_EQ(bits(im[t]), bits(e[t / stride].im)) << t;
        }
      }
}

TEST(ComplexValues, RefusedListsStayAsTheyWere) {
  std::vector<uint64_t> keys(3 * 64);
  auto refused = [&](std::vector<double> re, std::vector<double> im, int level) {
    const std::vector<double> r0 = re, i0 = im;
    const bool done = sort_test::at_level(level, [&] {
      return sort_complex_values(re.data(), im.data(), re.size(), 1, keys.data());
    });
    EXPECT_FALSE(done);
    for (size_t t = 0; t < re.size(); ++t) {
      EXPECT_EQ(bits(re[t]), bits(r0[t])) << t;
      EXPECT_EQ(bits(im[t]), bits(i0[t])) << t;
    }
  };
  std::vector<double> re(64), im(64);
  for (size_t t = 0; t < 64; ++t) re[t] = 64.0 - t, im[t] = t % 5;
  refused(re, im, 0);  // no vector sort at the baseline level
  if (kel::targets::best_level() < 2) return;
  refused(std::vector<double>(re.begin(), re.begin() + 20), std::vector<double>(im.begin(), im.begin() + 20), 2);
  for (double bad : {kNaN, -0.0})
    for (bool in_re : {true, false}) {
      std::vector<double> r = re, i = im;
      (in_re ? r : i)[40] = bad;
      refused(r, i, 2);
    }
}

// sort_complex_values from a source lane into a separate one: the source is only read, a
// refused lane leaves the destination unwritten, and a taken one holds what the in-place call
// leaves and what writing back the sorted entries gives, bit for bit, at every level. Lengths
// around the vector widths, NaN and -0.0 at the tails, runs of shared high bits the packed road
// settles and runs it turns down.
TEST(ComplexValues, FromASourceAsInPlace) {
  std::mt19937_64 rng(23);
  const size_t lengths[] = {20, 21, 22, 23, 24, 25, 27, 28, 29, 64, 65, 1000, 4099};
  test_support::for_each_level([&](int) {
    for (size_t n : lengths)
      for (size_t stride : {size_t(1), size_t(3)})
        for (int kind = 0; kind < 8; ++kind) {
          SCOPED_TRACE("n=" + std::to_string(n) + " stride=" + std::to_string(stride) + " kind=" + std::to_string(kind));
          // random; real parts of three values (runs past the packed road's); real parts a few
          // units in the last place apart; zeros of both signs; then -0.0 or a NaN in the last
          // entry's real or imaginary part
          std::vector<double> re(n * stride, 7.0), im(n * stride, 7.0);
          for (size_t t = 0; t < n; ++t) {
            const double x = std::ldexp(static_cast<double>(rng() >> 11), -45) - 100.0;
            re[t * stride] = kind == 1   ? static_cast<double>(rng() % 3)
                             : kind == 2 ? std::bit_cast<double>(bits(1.0 + static_cast<double>(t % 5)) + rng() % 4)
                             : kind == 3 ? ((rng() & 1) ? -0.0 : 0.0)
                                         : x;
            im[t * stride] = kind == 3 ? ((rng() & 1) ? -0.0 : 0.0) : std::ldexp(static_cast<double>(rng() >> 11), -50);
          }
          const size_t last = (n - 1) * stride;
          if (kind >= 4) (kind % 2 ? im : re)[last] = kind < 6 ? -0.0 : std::bit_cast<double>(0xfff8000000000abcull);
          const std::vector<double> r0 = re, i0 = im;
          std::vector<double> dr(n * stride, 9.0), di(n * stride, 9.0);
          std::vector<uint64_t> keys(3 * n);
          const bool apart = sort_complex_values(re.data(), im.data(), dr.data(), di.data(), n, stride, keys.data());
          for (size_t t = 0; t < n * stride; ++t) {
            ASSERT_EQ(bits(re[t]), bits(r0[t])) << t;  // the source is only read
            ASSERT_EQ(bits(im[t]), bits(i0[t])) << t;
          }
          const bool in_place = sort_complex_values(re.data(), im.data(), n, stride, keys.data());
          ASSERT_EQ(apart, in_place);
          ASSERT_EQ(apart, n > stable::kInsertionMax && kind < 6 && vsort::keys_available() && (kind < 4 || !vsort::available()));
          std::vector<ComplexEntry> e(n);
          for (size_t t = 0; t < n; ++t) e[t] = ComplexEntry{r0[t * stride], i0[t * stride], t};
          sort_complex_entries(e);
          for (size_t t = 0; t < n * stride; ++t) {
            if (!apart || t % stride != 0) {
              ASSERT_EQ(dr[t], 9.0) << t;  // refused, or between the lane's places: not written
              ASSERT_EQ(di[t], 9.0) << t;
              continue;
            }
            ASSERT_EQ(bits(dr[t]), bits(re[t])) << t;
            ASSERT_EQ(bits(di[t]), bits(im[t])) << t;
            ASSERT_EQ(bits(dr[t]), bits(e[t / stride].re)) << t;
            ASSERT_EQ(bits(di[t]), bits(e[t / stride].im)) << t;
          }
        }
  });
}

// A source lane into a separate one where the real parts come in long runs of one value (the
// packed road then sorts each run's imaginary parts where they land), or of values a unit in
// the last place apart (which it turns over to another road after writing): taken at every
// level the keys sort runs, the destination holds the sorted entries' parts, bit for bit.
TEST(ComplexValues, LongRunsOfOneRealPart) {
  std::mt19937_64 rng(29);
  test_support::for_each_level([&](int) {
    for (size_t n : {size_t(37), size_t(1000), size_t(4099), size_t(70001)})
      for (size_t run : {size_t(17), size_t(300), n})
        for (int kind = 0; kind < 3; ++kind) {
          SCOPED_TRACE("n=" + std::to_string(n) + " run=" + std::to_string(run) + " kind=" + std::to_string(kind));
          // imaginary parts distinct; of five values (subnormals and infinities among them);
          // distinct, with every run's middle real part a unit in the last place up
          std::vector<double> re(n), im(n);
          const double few[] = {kSub, -kInf, 2.0, 0.0, kInf};
          for (size_t t = 0; t < n; ++t) {
            re[t] = static_cast<double>(t / run) - 1.0;
            if (kind == 2 && t % run == run / 2) re[t] = std::nextafter(re[t], kInf);
            im[t] = kind == 1 ? few[rng() % 5] : std::ldexp(static_cast<double>(rng() >> 11), -50) - 4.0;
          }
          for (size_t t = n - 1; t > 0; --t) {
            const size_t j = rng() % (t + 1);
            std::swap(re[t], re[j]);
            std::swap(im[t], im[j]);
          }
          std::vector<ComplexEntry> e(n);
          for (size_t t = 0; t < n; ++t) e[t] = ComplexEntry{re[t], im[t], t};
          sort_complex_entries(e);
          std::vector<double> dr(n, 9.0), di(n, 9.0);
          std::vector<uint64_t> keys(3 * n);
          const bool taken = sort_complex_values(re.data(), im.data(), dr.data(), di.data(), n, 1, keys.data());
          ASSERT_EQ(taken, vsort::keys_available());
          if (!taken) continue;
          for (size_t t = 0; t < n; ++t) {
            ASSERT_EQ(bits(dr[t]), bits(e[t].re)) << t;
            ASSERT_EQ(bits(di[t]), bits(e[t].im)) << t;
          }
        }
  });
}

// argsort of lists whose keys span more bits than fit beside a position: values that differ
// only in their last bits share the sorted words' high part, and each such run is put in order
// by the full values afterwards. Every result is the merge routine's.
TEST(VectorSort, PositionsOfValuesAFewUnitsApart) {
  if (kel::targets::best_level() < 2) GTEST_SKIP() << "no AVX-512 here";
  std::mt19937_64 rng(21);
  for (size_t n : {size_t(21), size_t(1000), size_t(70000), size_t(300001)})
    for (int kind = 0; kind < 5; ++kind) {
      SCOPED_TRACE("n=" + std::to_string(n) + " kind=" + std::to_string(kind));
      std::vector<double> v(n);
      for (size_t i = 0; i < n; ++i) {
        const double base = static_cast<double>(rng() % 7) * 1.25 - 3.0;
        const int ulps = int(rng() % 5);
        v[i] = kind == 0   ? std::nextafter(base, base + (ulps & 1 ? 1.0 : -1.0))   // runs of mixed keys
               : kind == 1 ? std::ldexp(static_cast<double>(rng() >> 11), -53) * 1e-3 + 1.0  // bits to the last
               : kind == 2 ? (rng() % 3 ? 0.5 + std::ldexp(static_cast<double>(ulps), -52) : -0.0)
               : kind == 3 ? (i % 2 ? std::nextafter(2.0, 3.0) : 2.0)                      // one run, all n
                           : -std::ldexp(static_cast<double>(rng() >> 11), -60);          // negatives only
      }
      std::vector<uint64_t> iota(n);
      for (size_t i = 0; i < n; ++i) iota[i] = i;
      const auto want = merge_sorted(iota, [&](uint64_t i, uint64_t j) { return v[i] < v[j]; });
      std::vector<double> got(n);
      argsort_values(v, got.data());
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], static_cast<double>(want[i])) << i;
      std::vector<uint64_t> idx = iota;
      sort_indices_by_value(idx, v);
      ASSERT_EQ(idx, want);
      const std::vector<std::span<const double>> one_key = {v};
      idx = iota;
      sort_indices_by_keys(idx, one_key);
      ASSERT_EQ(idx, want);
    }
}
