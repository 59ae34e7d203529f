// The pool's timings: the counter's rate they are turned into ticks by, the watch that rescues a
// range whose owner is stuck in a long piece, and an idle pool that costs nothing.
#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "threadpool/pool.hpp"
#include "tasks.hpp"

namespace kp = kel::pool;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using kel::testing::task_ids;
using kel::testing::task_name;

// The workers of a pool built by `build`: the named threads that appeared meanwhile.
template <class Build>
std::vector<std::string> workers_of(Build&& build) {
  const std::vector<std::string> before = task_ids();
  build();
  const std::set<std::string> old(before.begin(), before.end());
  std::vector<std::string> out;
  for (const std::string& t : task_ids())
    if (!old.count(t) && task_name(t).rfind("quarzel-wk-", 0) == 0) out.push_back(t);
  return out;
}

// Nanoseconds the thread has run, the first field of its schedstat.
uint64_t run_nanos(const std::string& tid) {
  std::ifstream f("/proc/self/task/" + tid + "/schedstat");
  uint64_t ns = 0;
  f >> ns;
  return ns;
}

uint64_t run_nanos(const std::vector<std::string>& tids) {
  uint64_t sum = 0;
  for (const std::string& t : tids) sum += run_nanos(t);
  return sum;
}

}  // namespace

TEST(PoolTuning, CounterRateIsMeasuredOnceAndMatchesTheClock) {
  const double rate = kp::ticks_per_microsecond();
  EXPECT_EQ(kp::ticks_per_microsecond(), rate);  // measured once, not again per call
#if defined(__x86_64__) || defined(__i386__)
  // The same rate over 50 ms, a span long enough for the ends' error to vanish.
  const auto c0 = Clock::now();
  const uint64_t t0 = __rdtsc();
  std::this_thread::sleep_for(50ms);
  const auto c1 = Clock::now();
  const uint64_t t1 = __rdtsc();
  const double reference = static_cast<double>(t1 - t0) / std::chrono::duration<double, std::micro>(c1 - c0).count();
  EXPECT_GT(rate, 0.0);
  EXPECT_NEAR(rate / reference, 1.0, 0.05) << "measured " << rate << " ticks/us, reference " << reference;
#else
  EXPECT_EQ(rate, 0.0);
#endif
}

// A range whose owner enters a long piece right after queuing the rest, while every other
// worker sleeps: nobody is woken for pieces still held, and the owner pushes nothing more
// until its piece ends. The blocked caller's watch must find the queued pieces and wake a
// worker, which brings the others; the owner's piece waits for all of them (10 s at most), so
// without the watch the call would take those 10 s. Two ways in: the range split as soon as
// the call is queued (the caller's early nudge may see it), and split by a job that first runs
// 100 ms on its own (the nudge and any worker it woke are long past: only the watch is left).
TEST(PoolTuning, RangeWhoseOwnerIsInALongPieceIsJoinedWithinTheWatch) {
  kp::PoolHandle pool = kp::build_pool(4);
  for (const auto delay : {0ms, 100ms}) {
    for (int round = 0; round < 4; ++round) {
      std::this_thread::sleep_for(50ms);  // every worker asleep
      std::atomic<int> others{0};
      std::atomic<bool> owner_ran{false}, timed_out{false};
      std::atomic<int64_t> last_join_us{-1};
      Clock::time_point split_at;
      kp::install(pool, [&] {
        const auto until = Clock::now() + delay;
        while (Clock::now() < until) {
        }
        split_at = Clock::now();
        kp::parallel_for(pool, 4, 1, [&](size_t b, size_t) {
          if (b == 0) {
            owner_ran = true;
            const auto deadline = Clock::now() + 10s;
            while (others.load() < 3) {
              if (Clock::now() > deadline) {
                timed_out = true;
                return;
              }
              std::this_thread::sleep_for(20us);  // long, but leaves the processor to others
            }
            return;
          }
          const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - split_at).count();
          int64_t seen = last_join_us.load();
          while (us > seen && !last_join_us.compare_exchange_weak(seen, us)) {
          }
          others.fetch_add(1);
        });
      });
      const std::string where = "delay " + std::to_string(delay.count()) + " ms, round " + std::to_string(round);
      EXPECT_TRUE(owner_ran.load()) << where;
      EXPECT_FALSE(timed_out.load()) << where;
      EXPECT_EQ(others.load(), 3) << where;
      // The watch looks every millisecond; the rest is room for wake-ups on a loaded machine
      // (15 ms was seen with five threads to every processor).
      EXPECT_LT(last_join_us.load(), 100'000) << where;
    }
  }
}

// After its spin an idle pool sleeps: over 1.5 s its workers run for almost nothing (0.4 ms over
// 5 s was measured; spinning workers would take the whole time each).
TEST(PoolTuning, IdlePoolCostsNoProcessorTime) {
  kp::PoolHandle pool;
  const std::vector<std::string> tids = workers_of([&] { pool = kp::build_pool(4); });
  ASSERT_EQ(tids.size(), 4u);
  const uint64_t start = run_nanos(tids);
  std::atomic<uint64_t> sink{0};
  for (int call = 0; call < 50; ++call) {
    kp::parallel_for(pool, 1 << 16, 256, [&](size_t b, size_t e) {
      uint64_t h = b;
      for (size_t i = b; i < e; ++i) h = h * 6364136223846793005ull + i;
      sink.fetch_add(h, std::memory_order_relaxed);
    });
    kp::install(pool, [&] { sink.fetch_add(1, std::memory_order_relaxed); });
  }
  std::this_thread::sleep_for(200ms);  // past the spin
  const uint64_t idle_from = run_nanos(tids);
  EXPECT_GT(idle_from, start) << "the workers read are not the ones that ran the work";
  std::this_thread::sleep_for(1500ms);
  const uint64_t idle_ns = run_nanos(tids) - idle_from;
  EXPECT_LT(idle_ns, 20'000'000u) << idle_ns << " ns of processor time while idle";
}
