// The distinct-value functions and the set operations stay on the calling thread at every
// length. Every worker of the global pool is held inside one job while they run: one that
// queued work on the pool would wait for a worker and time out here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/array.hpp"
#include "setops/setops.hpp"
#include "threadpool/pool.hpp"
#include "../lib/support.hpp"

using namespace kel;
using test_support::ran_beside_the_pool;
using namespace std::chrono_literals;

namespace {

// Well past every length at which a sort changes its road.
constexpr size_t kLength = size_t(1) << 18;

struct Input {
  std::string name;
  std::vector<double> v;
};

// One input per road of the sorts: few distinct integers (radix), distinct reals (vector
// sort of pairs), and reals with -0.0 among them (records).
std::vector<Input> inputs() {
  std::mt19937_64 rng(7);
  std::vector<Input> out{{"integers", {}}, {"reals", {}}, {"negative zeros", {}}};
  std::uniform_int_distribution<int> few(0, 999);
  std::uniform_real_distribution<double> any(-1.0, 1.0);
  for (size_t i = 0; i < kLength; ++i) {
    out[0].v.push_back(few(rng));
    out[1].v.push_back(any(rng));
    out[2].v.push_back(i % 97 == 0 ? -0.0 : any(rng));
  }
  return out;
}

TEST(SetOperations, RunOnTheCallingThreadWhileEveryWorkerIsBusy) {
  for (const Input& x : inputs()) {
    const Array a = Array::vector(x.v);
    const Array b = Array::vector(std::vector<double>(x.v.rbegin(), x.v.rend()));
    const size_t dims[] = {kLength, 1};
    const Array column = unwrap_shape(a.reshaped(dims));
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"unique", [&] { setops::unique_bits(a); }},
        {"unique_full", [&] { setops::unique_full(a, true, true, true); }},
        {"unique_axis", [&] { (void)setops::unique_axis(column, 0, true, true, true, true); }},
        {"unique_all", [&] { setops::unique_all(a); }},
        {"intersect1d", [&] { setops::intersect1d(a, b); }},
        {"union1d", [&] { setops::union1d(a, b); }},
        {"setdiff1d", [&] { setops::setdiff1d(a, b); }},
        {"setxor1d", [&] { setops::setxor1d(a, b); }},
        {"isin", [&] { setops::isin(a, b, false); }},
    };
    for (const auto& [name, call] : calls) EXPECT_TRUE(ran_beside_the_pool(call)) << name << " of " << x.name << " waited for the pool";
  }
}

}  // namespace
