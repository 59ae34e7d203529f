// Small helpers shared by the C++ tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <cstdint>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/targets.hpp"
#include "threadpool/pool.hpp"

namespace kel::test_support {

// Bit patterns, so -0.0 and NaN payloads compare exactly: of one value, of n values from p, of
// a list, and of an array's elements in row-major order.
constexpr uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

inline std::vector<uint64_t> bits(const double* p, size_t n) {
  std::vector<uint64_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = bits(p[i]);
  return out;
}

inline std::vector<uint64_t> bits(const std::vector<double>& v) { return bits(v.data(), v.size()); }

inline std::vector<uint64_t> bits(const Array& a) { return bits(a.to_vector()); }

// Sets the `cheap` threshold for one scope and puts the old value back.
struct CheapGuard {
  size_t saved = ParallelThresholds::cheap();
  explicit CheapGuard(size_t v) { ParallelThresholds::set_cheap(v); }
  ~CheapGuard() { ParallelThresholds::set_cheap(saved); }
};

// Every per-target family at one instruction level for one scope (`ok` false, nothing forced,
// when the processor lacks it), then the automatic choice again.
struct ForcedLevel {
  explicit ForcedLevel(int level) : ok(targets::testing::force_level(level)) {}
  ~ForcedLevel() { targets::testing::release(); }
  ForcedLevel(const ForcedLevel&) = delete;
  ForcedLevel& operator=(const ForcedLevel&) = delete;
  const bool ok;
};

// body(level) for every level the processor runs, lowest first, with every family forced to it.
template <class F>
void for_each_level(F&& body) {
  for (int level = 0; level <= kel::targets::best_level(); ++level) {
    const ForcedLevel forced(level);
    SCOPED_TRACE(::testing::Message() << "level " << targets::kLevelNames[level]);
    body(level);
  }
}

// A single loop (lib/core/targets.hpp) against its scalar loop: run(fn) calls one version on the
// test's inputs and gives back what it wrote and returned. Taken through the table as its call
// site takes it, every level the processor runs must give what the scalar loop gives, and the
// widest level must run a version of its own, so the comparison is not of the scalar loop with
// itself.
template <class Fn, class Run>
void expect_as_scalar(const targets::Single<Fn>& loop, Run&& run) {
  SCOPED_TRACE(loop.name);
  const auto want = run(loop.by_level[0]);
  const int best = targets::best_level();
  if (best >= 2) {
    EXPECT_NE(loop.by_level[2], loop.by_level[0]);
  }
  for_each_level([&](int level) {
    EXPECT_EQ(loop(), loop.by_level[level]);
    EXPECT_EQ(run(loop()), want);
  });
}

// Every worker of the global pool inside one piece until released.
class HeldPool {
 public:
  HeldPool() : pool_(pool::get_global_pool()), workers_(pool::worker_count(*pool_)) {
    holder_ = std::thread([this] {
      pool::parallel_for(pool_, workers_, 1, [this](size_t b, size_t e) {
        held_ += e - b;
        while (!released_.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
      });
    });
  }
  ~HeldPool() { release(); }
  // Whether every worker came to hold a piece within the time.
  bool all_held(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (held_.load() < workers_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return held_.load() == workers_;
  }
  void release() {
    released_ = true;
    if (holder_.joinable()) holder_.join();
  }

 private:
  pool::PoolHandle pool_;
  size_t workers_;
  std::atomic<size_t> held_{0};
  std::atomic<bool> released_{false};
  std::thread holder_;
};

// body() while every worker is held; false when it waited past the limit.
inline bool ran_beside_the_pool(const std::function<void()>& body) {
  HeldPool held;
  if (!held.all_held(std::chrono::seconds(60))) {
    held.release();
    ADD_FAILURE() << "the pool's workers did not all take a piece";
    return true;
  }
  auto done = std::async(std::launch::async, body);
  const bool finished = done.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  held.release();
  done.get();
  return finished;
}

}  // namespace kel::test_support
