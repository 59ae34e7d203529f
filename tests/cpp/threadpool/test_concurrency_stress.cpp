// The concurrent core pushed from several threads at once: the pool from outside callers with
// nested joins, failing pieces and replacements of the global pool; the storage cache with
// releases on other threads than the allocating one while its helper gives blocks back; the
// borrow words; the random fills on the default pool. Each case is bounded in count and in
// time (a deadline ends its loops early on a slow machine), and checks every result exactly.
// Under the thread sanitizer (make test-thread) a missing order shows as a report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/errors.hpp"
#include "lib/core/memory.hpp"
#include "lib/py/borrow.hpp"
#include "random/random.hpp"
#include "threadpool/pool.hpp"

namespace kp = kel::pool;
namespace km = kel::memory;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Ends the process when a case makes no progress (a lost or doubled job hangs a join).
class Watchdog {
 public:
  explicit Watchdog(const char* what, std::chrono::seconds limit) {
    thread_ = std::thread([this, what, limit] {
      std::unique_lock<std::mutex> g(mu_);
      if (!cv_.wait_for(g, limit, [this] { return done_; })) {
        std::fprintf(stderr, "%s: no end in %lld s\n", what, static_cast<long long>(limit.count()));
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Sum of i + 1 over [b, e).
uint64_t span_sum(size_t b, size_t e) { return (e * (e + 1) - b * (b + 1)) / 2; }

}  // namespace

// Four outside callers on the global pool while a fifth thread keeps replacing it (as
// set_num_threads does). Each call is one of: a split range whose pieces sometimes nest a
// second range on the same pool; a range where one piece fails, caught by the caller with the
// failing index in its message after every other piece has ended; a range whose pieces
// install jobs into a second, private pool (the waiting worker keeps serving its own pool),
// one of which fails there and is caught inside the piece.
TEST(ConcurrencyStress, PoolCallersNestFailAndOutliveReplacedPools) {
  const Watchdog dog("pool stress", 240s);
  const kp::PoolHandle saved = kp::get_global_pool();
  const uint64_t saved_count = kp::NUM_THREADS.load();
  const kp::PoolHandle side = kp::build_pool(3);
  const auto deadline = Clock::now() + 6s;
  constexpr int kCallers = 4, kCalls = 240;

  std::atomic<bool> stop_replacing{false};
  std::atomic<int> replaced{0};
  // At most 200 pools, each started as threads: the sanitizer's thread table is finite.
  std::thread replacer([&] {
    for (int k = 0; k < 200 && !stop_replacing.load(); ++k) {
      kp::rebuild_global_pool(1 + static_cast<uint64_t>(k % 4));
      replaced.fetch_add(1);
      std::this_thread::sleep_for(2ms);
    }
  });

  struct Tally {
    int plain = 0, failed = 0, crossed = 0, calls = 0;
    std::vector<std::string> faults;
  };
  std::vector<Tally> tally(kCallers);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      Tally& t = tally[c];
      std::mt19937_64 rng(977u * static_cast<unsigned>(c + 1));
      for (int call = 0; call < kCalls && Clock::now() < deadline; ++call) {
        ++t.calls;
        const kp::PoolHandle pool = kp::get_global_pool();
        const size_t n = 1 + rng() % 3000;
        const size_t grain = 1 + rng() % 8;
        const int mode = static_cast<int>(rng() % 3);
        std::vector<uint64_t> ran(n, 0);  // each index written by the one piece that owns it
        if (mode == 0) {
          std::atomic<uint64_t> nested_bad{0};
          kp::parallel_for(pool, n, grain, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) ran[i] += i + 1;
            if ((b * 2654435761u) % 7 == 0) {
              std::atomic<uint64_t> s{0};
              kp::parallel_for(pool, 200, 1, [&](size_t ib, size_t ie) { s.fetch_add(span_sum(ib, ie)); });
              if (s.load() != span_sum(0, 200)) nested_bad.fetch_add(1);
            }
          });
          if (nested_bad.load() != 0) t.faults.push_back("nested range lost items");
          ++t.plain;
        } else if (mode == 1) {
          const size_t bad_at = rng() % n;
          std::atomic<int> running{0};
          int running_at_catch = -1;
          std::string what;
          try {
            kp::parallel_for(pool, n, grain, [&](size_t b, size_t e) {
              running.fetch_add(1);
              for (size_t i = b; i < e; ++i) ran[i] += i + 1;
              if (b <= bad_at && bad_at < e) {
                running.fetch_sub(1);
                throw std::runtime_error("piece " + std::to_string(bad_at));
              }
              running.fetch_sub(1);
            });
          } catch (const std::runtime_error& e) {
            what = e.what();
            running_at_catch = running.load();
          }
          if (what != "piece " + std::to_string(bad_at)) t.faults.push_back("failure lost: '" + what + "'");
          if (running_at_catch != 0) t.faults.push_back("a piece ran past the rethrow");
          ++t.failed;
          // A failing range may skip the pieces a join had not started: only doubles are faults.
          for (size_t i = 0; i < n; ++i)
            if (ran[i] != 0 && ran[i] != i + 1) t.faults.push_back("index " + std::to_string(i) + " ran twice");
          continue;
        } else {
          std::atomic<int> caught{0}, pieces{0}, lost{0};
          kp::parallel_for(pool, n, std::max<size_t>(grain, n / 8 + 1), [&](size_t b, size_t e) {
            pieces.fetch_add(1);
            for (size_t i = b; i < e; ++i) ran[i] += i + 1;
            try {
              kp::install(side, [&] {
                std::atomic<uint64_t> s{0};
                kp::parallel_for(side, 64, 1, [&](size_t ib, size_t ie) { s.fetch_add(span_sum(ib, ie)); });
                if (s.load() != span_sum(0, 64)) throw std::logic_error("side range lost items");
                if (b == 0) KEL_CHECK(false, "side job failed");
              });
            } catch (const kel::InternalError& e) {
              if (e.message == "side job failed") caught.fetch_add(1);
            } catch (const std::logic_error&) {
              lost.fetch_add(1);
            }
          });
          if (lost.load() != 0) t.faults.push_back("side range lost items");
          if (caught.load() != 1) t.faults.push_back("side failure caught " + std::to_string(caught.load()) + " times");
          if (pieces.load() < 1) t.faults.push_back("no piece ran");
          ++t.crossed;
        }
        for (size_t i = 0; i < n; ++i)
          if (ran[i] != i + 1) {
            t.faults.push_back("index " + std::to_string(i) + " ran " + std::to_string(ran[i] / (i + 1)) + " times");
            break;
          }
      }
    });
  for (auto& th : callers) th.join();
  stop_replacing = true;
  replacer.join();
  kp::restore_global_pool(saved, saved_count);

  int calls = 0;
  for (int c = 0; c < kCallers; ++c) {
    EXPECT_EQ(tally[c].faults, std::vector<std::string>{}) << "caller " << c;
    EXPECT_EQ(tally[c].plain + tally[c].failed + tally[c].crossed, tally[c].calls);
    calls += tally[c].calls;
  }
  EXPECT_GE(calls, kCallers * 10);
  EXPECT_GT(replaced.load(), 0);
  // Every pool involved still works.
  std::atomic<uint64_t> s{0};
  kp::parallel_for(side, 5000, 1, [&](size_t b, size_t e) { s.fetch_add(span_sum(b, e)); });
  kp::parallel_for(kp::get_global_pool(), 5000, 1, [&](size_t b, size_t e) { s.fetch_add(span_sum(b, e)); });
  EXPECT_EQ(s.load(), 2 * span_sum(0, 5000));
}

// A worker that waits for a job in another pool runs its own queued halves meanwhile, newest
// first, and may stop after some of them: here it runs the inner half [1, 2) of a range split
// twice while [2, 4), the outer half, is still queued, and the job it waits for ends during
// [1, 2). The inner join then finds the outer half where its own was; the outer half must
// still run once, and the range end without a failure. The pool's other worker is held in a
// piece meanwhile, so no thief changes the order.
TEST(ConcurrencyStress, WaitOnAnotherPoolStopsBetweenOwnHalves) {
  const Watchdog dog("own halves", 120s);
  const kp::PoolHandle pool = kp::build_pool(2), side = kp::build_pool(1);
  std::atomic<bool> scenario_done{false}, side_may_end{false}, side_ended{false};
  std::vector<std::atomic<int>> ran(4);
  std::string failure;
  auto wait_for = [](const std::atomic<bool>& flag, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!flag.load() && Clock::now() < until) std::this_thread::sleep_for(100us);
    return flag.load();
  };
  kp::parallel_for(pool, 2, 1, [&](size_t b, size_t) {
    if (b == 0) {
      wait_for(scenario_done, 60s);  // holds this worker until the other one is through
      return;
    }
    try {
      kp::parallel_for(pool, 4, 1, [&](size_t ib, size_t ie) {
        for (size_t i = ib; i < ie; ++i) ran[i].fetch_add(1);
        if (ib == 0) {
          kp::install(side, [&] {
            wait_for(side_may_end, 30s);
            side_ended = true;
          });
        } else if (ib == 1) {
          side_may_end = true;
          wait_for(side_ended, 30s);
          std::this_thread::sleep_for(20ms);  // the side job's latch is set meanwhile
        }
      });
    } catch (const kel::InternalError& e) {
      failure = e.message;
    }
    scenario_done = true;
  });
  EXPECT_EQ(failure, "");
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ran[i].load(), 1) << "index " << i;
}

// Six threads take blocks of several classes and hand most of them to a neighbour, which
// checks the owner's marks and releases them; meanwhile the helper gives back blocks idle for
// 1 ms and the bound keeps trimming. A block given to two owners at once, or cleared storage
// that is not, shows as a wrong mark.
TEST(ConcurrencyStress, CacheReleasesFromManyThreadsWhileTheHelperTrims) {
  const Watchdog dog("cache stress", 240s);
  constexpr size_t kMiB = size_t(1) << 20;
  const size_t saved_bound = km::set_cache_bound(24 * kMiB);
  const uint64_t saved_idle = km::set_idle_limit(1'000'000);
  km::empty_cache();
  const size_t sizes[] = {(160 << 10) / 8, (640 << 10) / 8, kMiB / 8, 3 * kMiB / 8, 5 * kMiB / 8};
  constexpr int kThreads = 6, kRounds = 300;
  const auto deadline = Clock::now() + 6s;

  struct Block {
    double* p;
    size_t n;
    double tag;
  };
  struct Inbox {
    std::mutex mu;
    std::deque<Block> q;
  };
  std::vector<Inbox> inbox(kThreads);
  std::vector<int> faults(kThreads, 0), handed(kThreads, 0);
  std::atomic<int> finished{0};
  auto marks_hold = [](const Block& b) {
    for (size_t i = 0; i < b.n; i += 512)
      if (b.p[i] != b.tag) return false;
    return b.p[b.n - 1] == b.tag;
  };
  auto drain = [&](int t) {
    std::deque<Block> mine;
    {
      std::lock_guard<std::mutex> g(inbox[t].mu);
      mine.swap(inbox[t].q);
    }
    for (const Block& b : mine) {
      if (!marks_hold(b)) ++faults[t];
      km::release(b.p, b.n);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      uint64_t x = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(t + 1);
      for (int r = 0; r < kRounds && Clock::now() < deadline; ++r) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const size_t n = sizes[x % 5];
        const bool cleared = (x >> 8) % 4 == 0;
        double* p = km::allocate(n, cleared ? km::Fill::cleared : km::Fill::any);
        if (cleared) {
          for (size_t i = 0; i < n; i += 512)
            if (p[i] != 0.0) {
              ++faults[t];
              break;
            }
        }
        const Block b{p, n, t * 100000.0 + r + 1};
        for (size_t i = 0; i < n; i += 512) p[i] = b.tag;
        p[n - 1] = b.tag;
        if ((x >> 16) % 4 != 0) {
          std::lock_guard<std::mutex> g(inbox[(t + 1) % kThreads].mu);
          inbox[(t + 1) % kThreads].q.push_back(b);
          ++handed[t];
        } else {
          std::this_thread::yield();
          if (!marks_hold(b)) ++faults[t];
          km::release(p, n);
        }
        if (r % 3 == 0) drain(t);
        if (r % 50 == 49) std::this_thread::sleep_for(2ms);  // blocks fall idle: the next calls decay them
      }
      finished.fetch_add(1);
      // Blocks handed here after the last round are released by their addressee all the same.
      while (finished.load() < kThreads) {
        drain(t);
        std::this_thread::yield();
      }
      drain(t);
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) drain(t);

  EXPECT_EQ(faults, std::vector<int>(kThreads, 0));
  int total_handed = 0;
  for (int h : handed) total_handed += h;
  EXPECT_GT(total_handed, 0);
  EXPECT_LE(km::cache_stats().bytes, 24 * kMiB);
  // Blocks of the last rounds stay until a call finds them idle: a block larger than the bound,
  // never kept, is that call.
  std::this_thread::sleep_for(20ms);
  const size_t over = 32 * kMiB / 8;
  km::release(km::allocate(over, km::Fill::any), over);
  EXPECT_EQ(km::cache_stats().blocks, 0u);
  EXPECT_EQ(km::cache_stats().bytes, 0u);
  km::set_idle_limit(saved_idle);
  km::set_cache_bound(saved_bound);
  km::empty_cache();
}

// Readers take shared borrows and writers exclusive ones of one word guarding plain data: a
// reader sees the four fields of one write, never a half-written state, and every exclusive
// borrow taken is one write counted.
TEST(ConcurrencyStress, BorrowWordsGuardPlainData) {
  const Watchdog dog("borrow stress", 120s);
  std::atomic<int64_t> word{0};
  uint64_t fields[4] = {0, 0, 0, 0};
  constexpr int kThreads = 6, kTries = 20000;
  std::vector<uint64_t> writes(kThreads, 0), reads(kThreads, 0), torn(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kTries; ++k) {
        if ((k + t) % 4 == 0) {
          if (!kel::py::try_borrow_exclusive(word)) continue;
          kel::py::ExclusiveBorrow g(&word);
          const uint64_t v = fields[0] + 1;
          for (uint64_t& f : fields) f = v;
          ++writes[t];
        } else {
          if (!kel::py::try_borrow_shared(word)) continue;
          kel::py::SharedBorrow g(&word);
          if (fields[1] != fields[0] || fields[2] != fields[0] || fields[3] != fields[0]) ++torn[t];
          ++reads[t];
        }
      }
    });
  for (auto& th : threads) th.join();
  uint64_t all_writes = 0, all_reads = 0;
  for (int t = 0; t < kThreads; ++t) all_writes += writes[t], all_reads += reads[t];
  EXPECT_EQ(torn, std::vector<uint64_t>(kThreads, 0));
  EXPECT_EQ(word.load(), 0);
  EXPECT_EQ(fields[0], all_writes);
  EXPECT_EQ(fields[3], all_writes);
  EXPECT_GT(all_writes, 0u);
  EXPECT_GT(all_reads, 0u);
}

// Several threads fill at once on the default pool (which the first of them may have to
// build): each array is the one a single fill gives, value for value.
TEST(ConcurrencyStress, RandomFillsFromSeveralThreadsAtOnce) {
  const Watchdog dog("fill stress", 240s);
  namespace kr = kel::random;
  const size_t shape[1] = {5 * kr::kChunk + 123};
  const kr::Distribution d = kr::Distribution::normal(0.5, 2.0);
  const auto one = kp::build_pool(1);
  auto want = kr::fill_random(shape, 2026, d, one);
  ASSERT_TRUE(want.has_value());
  constexpr int kThreads = 4, kFills = 6;
  std::vector<int> differ(kThreads, 0), failed(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kFills; ++k) {
        auto got = kr::fill_random(shape, 2026, d);
        if (!got.has_value() || got->size() != want->size()) {
          ++failed[t];
          continue;
        }
        if (std::memcmp(got->ptr(), want->ptr(), want->size() * sizeof(double)) != 0) ++differ[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed, std::vector<int>(kThreads, 0));
  EXPECT_EQ(differ, std::vector<int>(kThreads, 0));
}
