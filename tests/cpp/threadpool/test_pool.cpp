/*
 * Exercises the fork-join pool from outside: how ranges are split, which threads run the pieces,
 * and what happens with nesting across pools, exceptions, pool replacement, idle time and fork. A
 * typical test passes a lambda that records into atomics or mutex-guarded containers, then checks
 * them once the blocking call has returned. The tests about splitting go through one helper that
 * checks coverage and hands back the pieces. The tests that look at threads from the system's side
 * list the task ids before building a pool and treat the ids that appear afterwards as its
 * workers. The tests of the global pool share process-wide state, so they compare with values they
 * have just set or read.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/core/errors.hpp"
#include "threadpool/pool.hpp"
#include "tasks.hpp"

namespace kp = kel::pool;
using namespace std::chrono_literals;

namespace {

using kel::testing::task_ids;
using kel::testing::task_name;

// Half-open range [b, e) as handed to one call of the loop body, so e - b is its length.
struct Piece {
  size_t b, e;
};

// Runs a parallel_for and returns its pieces sorted by start; checks exact coverage.
std::vector<Piece> pieces_of(const kp::PoolHandle& pool, size_t n, size_t grain) {
  // The body runs on several threads at once: the vector needs the lock, while the per-index
  // counters are atomic and can be bumped outside it.
  std::mutex mu;
  std::vector<Piece> out;
  std::vector<std::atomic<int>> hits(n);
  kp::parallel_for(pool, n, grain, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) hits[i].fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(mu);
    out.push_back({b, e});
  });
  // Both checks are needed: the counters show that each index ran once, and the walk below shows
  // that the reported ranges are non-empty and join without gap or overlap.
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(hits[i].load(), 1) << "index " << i;
  // Pieces are recorded in the order they finish, which varies from run to run; sorting by start
  // lets callers rely on front, back and index.
  std::sort(out.begin(), out.end(), [](const Piece& x, const Piece& y) { return x.b < y.b; });
  size_t at = 0;
  for (const Piece& p : out) {
    EXPECT_EQ(p.b, at);
    EXPECT_LT(p.b, p.e);
    at = p.e;
  }
  EXPECT_EQ(at, n);
  return out;
}

// Any thread of the process that started since the snapshot counts, so `before` has to be taken
// directly before the pool is built.
std::vector<std::string> new_tasks(const std::vector<std::string>& before) {
  std::set<std::string> old(before.begin(), before.end());
  std::vector<std::string> out;
  for (const std::string& t : task_ids())
    if (!old.count(t)) out.push_back(t);
  return out;
}

bool task_alive(const std::string& tid) { return access(("/proc/self/task/" + tid).c_str(), F_OK) == 0; }

// utime + stime of a thread, in clock ticks.
long cpu_ticks(const std::string& tid) {
  std::ifstream f("/proc/self/task/" + tid + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The thread name sits in parentheses and may itself hold spaces or parentheses, so fields are
  // counted from the last ')'. If the thread is gone the file reads as empty and the result is 0.
  size_t p = s.rfind(')');
  if (p == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string cur;
  // Starting at p + 2 skips the parenthesis and the space after it, which makes the state, field
  // 3, index 0. Field 14 is then index 11 and field 15 index 12.
  for (size_t i = p + 2; i < s.size(); ++i) {
    if (s[i] == ' ') fields.push_back(cur), cur.clear();
    else cur += s[i];
  }
  // After the name: state is field 3, utime 14 and stime 15.
  return std::stol(fields.at(11)) + std::stol(fields.at(12));
}

}  // namespace

TEST(Pool, CoversEveryIndexOnceRespectingGrain) {
  kp::PoolHandle pool = kp::build_pool(4);
  for (size_t n : {1u, 2u, 3u, 7u, 64u, 1000u, 100003u})
    for (size_t grain : {0u, 1u, 3u, 64u, 5000u}) {
      std::vector<Piece> ps = pieces_of(pool, n, grain);
      // Grain 0 is expected to act like grain 1.
      const size_t g = std::max<size_t>(grain, 1);
      // Two pieces of at least g need 2 * g indices. With grain 3, n = 3 must stay whole, while n
      // = 7 may become 3 and 4.
      if (n < 2 * g) {
        EXPECT_EQ(ps.size(), 1u) << n << " " << grain;
      }
      // A range shorter than the grain is still run as one piece, so the minimum length holds only
      // from n >= g on: n = 1 with grain 3 gives a piece of length 1.
      for (const Piece& p : ps)
        if (n >= g) {
          EXPECT_GE(p.e - p.b, g) << n << " " << grain;
        }
    }
}

TEST(Pool, EmptyRangeCallsNothing) {
  kp::PoolHandle pool = kp::build_pool(2);
  bool called = false;
  kp::parallel_for(pool, 0, 1, [&](size_t, size_t) { called = true; });
  EXPECT_FALSE(called);
}

TEST(Pool, SplitBudgetOfOneWorkerGivesTwoPieces) {
  // Budget 1: one halving, then none; nobody can steal, so no renewal.
  kp::PoolHandle pool = kp::build_pool(1);
  std::vector<Piece> ps = pieces_of(pool, 1000, 1);
  ASSERT_EQ(ps.size(), 2u);
  // The halving is in the middle: 1000 becomes [0, 500) and [500, 1000).
  EXPECT_EQ(ps[0].e, 500u);
  // 11 is one short of two pieces of 6 and stays whole; 12 is the smallest range that grain 6 lets
  // split.
  EXPECT_EQ(pieces_of(pool, 11, 6).size(), 1u);
  EXPECT_EQ(pieces_of(pool, 12, 6).size(), 2u);
}

TEST(Pool, NeverMoreThanTenHalvings) {
  kp::PoolHandle pool = kp::build_pool(8);
  const size_t n = size_t{1} << 20;
  for (int rep = 0; rep < 20; ++rep) {
    // Uneven work makes stealing (and budget renewal) happen often.
    std::atomic<size_t> count{0}, smallest{n};
    kp::parallel_for(pool, n, 1, [&](size_t b, size_t e) {
      count.fetch_add(1);
      size_t s = smallest.load();
      // An atomic minimum: a failed exchange reloads s with the current value, and the loop ends
      // once the stored minimum is no larger than this piece or the exchange succeeds.
      while (e - b < s && !smallest.compare_exchange_weak(s, e - b)) {
      }
      if (b % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
    // Ten halvings give at most 2^10 = 1024 pieces, and 2^20 indices halved ten times leave 2^20 /
    // 2^10 = 1024 per piece, the lower bound checked next.
    EXPECT_LE(count.load(), 1024u);
    EXPECT_GE(smallest.load(), n >> 10);
  }
}

TEST(Pool, PiecesRunOnWorkersNotOnTheCaller) {
  kp::PoolHandle pool = kp::build_pool(3);
  EXPECT_EQ(kp::worker_count(*pool), 3u);
  EXPECT_FALSE(kp::current_worker_index(*pool).has_value());
  std::atomic<int> outside{0};
  // One bit per worker index that ran a piece. Three workers have indices 0 to 2, so the bits must
  // stay within the mask 7.
  std::atomic<unsigned> seen{0};
  const auto caller = std::this_thread::get_id();
  kp::parallel_for(pool, 4096, 1, [&](size_t, size_t) {
    auto idx = kp::current_worker_index(*pool);
    // The empty index is tested first, so the branch that dereferences it is reached only on a
    // worker.
    if (!idx || std::this_thread::get_id() == caller) outside.fetch_add(1);
    else seen.fetch_or(1u << *idx);
    // Keeps each piece long enough for other workers to take part before the first one has run
    // them all.
    std::this_thread::sleep_for(200us);
  });
  EXPECT_EQ(outside.load(), 0);
  EXPECT_NE(seen.load(), 0u);
  EXPECT_EQ(seen.load() & ~7u, 0u);
}

TEST(Pool, NestedForkJoinRunsInPlaceOnTheSamePool) {
  kp::PoolHandle pool = kp::build_pool(4);
  const size_t outer = 64, inner = 1000;
  std::vector<std::atomic<int>> hits(outer * inner);
  std::atomic<int> moved{0};
  kp::parallel_for(pool, outer, 1, [&](size_t b, size_t e) {
    for (size_t o = b; o < e; ++o) {
      const auto me = std::this_thread::get_id();
      // From a worker of the same pool, install must run the job directly, so the thread id may
      // not change. The nested loop below may spread over other workers, hence it checks only that
      // its pieces run on some worker of this pool.
      kp::install(pool, [&] {
        if (std::this_thread::get_id() != me) moved.fetch_add(1);
      });
      kp::parallel_for(pool, inner, 7, [&](size_t ib, size_t ie) {
        if (!kp::current_worker_index(*pool)) moved.fetch_add(1);
        // Each pair (o, i) has its own slot: o = 2, i = 5 lands in 2005. A nested index that is
        // lost or run twice therefore shows up in one counter.
        for (size_t i = ib; i < ie; ++i) hits[o * inner + i].fetch_add(1);
      });
    }
  });
  EXPECT_EQ(moved.load(), 0);
  // ASSERT rather than EXPECT, so that a broken run stops at the first bad slot instead of
  // printing up to 64000 failures.
  for (auto& h : hits) ASSERT_EQ(h.load(), 1);
}

TEST(Pool, InstallFromAWorkerOfAnotherPool) {
  kp::PoolHandle a = kp::build_pool(2), b = kp::build_pool(3);
  std::atomic<int> wrong{0};
  std::atomic<long> sum{0};
  kp::parallel_for(a, 16, 1, [&](size_t lo, size_t hi) {
    for (size_t k = lo; k < hi; ++k)
      kp::parallel_for(b, 100, 1, [&](size_t ib, size_t ie) {
        // The inner pieces belong to b even though a worker of a asked for them, so the thread
        // must have an index in b and none in a.
        if (!kp::current_worker_index(*b) || kp::current_worker_index(*a)) wrong.fetch_add(1);
        for (size_t i = ib; i < ie; ++i) sum.fetch_add(static_cast<long>(i));
      });
  });
  EXPECT_EQ(wrong.load(), 0);
  // 0 + 1 + ... + 99 = 4950, once for each of the 16 outer indices.
  EXPECT_EQ(sum.load(), 16 * 4950);
}

TEST(Pool, WaitingWorkerKeepsServingItsOwnPool) {
  // The only worker of `a` waits for a job in `b` that needs `a` again: it must run that
  // job itself while it waits.
  kp::PoolHandle a = kp::build_pool(1), b = kp::build_pool(1);
  // A plain optional is enough because the three install calls nest and each blocks until its job
  // has run: the write is finished before the outermost call returns.
  std::optional<size_t> ran_on;
  kp::install(a, [&] {
    kp::install(b, [&] {
      kp::install(a, [&] { ran_on = kp::current_worker_index(*a); });
    });
  });
  ASSERT_TRUE(ran_on.has_value());
  EXPECT_EQ(*ran_on, 0u);
}

TEST(Pool, ManySmallJobsFromSeveralThreads) {
  kp::PoolHandle pool = kp::build_pool(4);
  const int threads = 8, jobs = 1500;
  std::atomic<long> bad{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&, t] {
      for (int j = 0; j < jobs; ++j) {
        // Sizes run from 1 to 300 and shift with the thread number, so callers queue different
        // ranges at the same time; the grain cycles through 1 to 5.
        const size_t n = static_cast<size_t>(1 + (j * 7 + t) % 300);
        std::atomic<long> s{0};
        kp::parallel_for(pool, n, 1 + static_cast<size_t>(j % 5), [&](size_t b, size_t e) {
          for (size_t i = b; i < e; ++i) s.fetch_add(static_cast<long>(i) + 1);
        });
        // The body adds i + 1, so that index 0 counts too. For n = 300 the sum is 300 * 301 / 2 =
        // 45150, and one lost or repeated index changes it.
        if (s.load() != static_cast<long>(n * (n + 1) / 2)) bad.fetch_add(1);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// Keeps the deques busy at both ends at once: pieces that take from nothing to a few
// microseconds (around the time a queued piece waits before thieves may take it), so owners
// take jobs back while thieves take the same deques' last jobs, from several outside callers,
// with nested loops waiting inside pieces. Every index of every call must run exactly once;
// a job run twice or lost usually hangs a join, so a watchdog ends the process instead.
TEST(Pool, StressEveryPieceRunsOnceWhileThievesRace) {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> g(mu);
    // The predicate is checked before waiting and after each wake-up, so a run that finishes early
    // is not missed and a spurious wake-up does not end the wait. False means that 300 s passed
    // with `finished` still unset.
    if (!cv.wait_for(g, 300s, [&] { return finished; })) {
      std::fprintf(stderr, "pool stress test: no progress in 300 s\n");
      std::abort();
    }
  });
  // At least 4 workers even on a small machine, so that thieves exist, and at most 8.
  kp::PoolHandle pool = kp::build_pool(std::max<size_t>(4, std::min<size_t>(8, kp::processor_count())));
  // Spins instead of sleeping: the delays are a few microseconds, and a sleep would give up the
  // processor and last far longer.
  auto spin_for = [](std::chrono::nanoseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  std::atomic<long> bad{0}, pieces{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 3; ++c)
    callers.emplace_back([&, c] {
      // A fixed seed per caller makes the sequence of sizes and grains repeatable, while the three
      // callers differ from each other.
      std::mt19937 rng(1234u + static_cast<unsigned>(c));
      for (int call = 0; call < 1000; ++call) {
        const size_t n = 1 + rng() % 700;
        const size_t grain = 1 + rng() % 4;
        // The mask keeps the low 12 bits of the hash as nanoseconds, so a delay is at most 4095
        // ns; with mask 0 the piece goes on at once.
        const unsigned delay_mask = (call % 3 == 0) ? 0u : 4095u;  // some calls near-empty
        std::vector<std::atomic<int>> hits(n);
        kp::parallel_for(pool, n, grain, [&](size_t b, size_t e) {
          pieces.fetch_add(1, std::memory_order_relaxed);
          for (size_t i = b; i < e; ++i) hits[i].fetch_add(1, std::memory_order_relaxed);
          // A hash of the range picks the piece's own delay and whether it nests.
          const uint64_t h = (b * 0x9e3779b97f4a7c15ull) ^ (e * 0xc2b2ae3d27d4eb4full);
          spin_for(std::chrono::nanoseconds((h >> 20) & delay_mask));
          // About one piece in 16 opens a nested loop and so waits inside a piece for jobs of the
          // same pool.
          if ((h >> 40) % 16 == 0) {
            std::vector<std::atomic<int>> inner(64);
            kp::parallel_for(pool, 64, 1, [&](size_t ib, size_t ie) {
              for (size_t i = ib; i < ie; ++i) inner[i].fetch_add(1, std::memory_order_relaxed);
            });
            for (auto& x : inner)
              if (x.load() != 1) bad.fetch_add(1);
          }
        });
        for (auto& x : hits)
          if (x.load() != 1) bad.fetch_add(1);
      }
    });
  for (auto& t : callers) t.join();
  {
    // Set under the mutex the watchdog waits with, so the change cannot slip in between its check
    // of the predicate and its going to sleep.
    std::lock_guard<std::mutex> g(mu);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
  EXPECT_EQ(bad.load(), 0);
  // 3 callers times 1000 calls give at least 3000 pieces, one per call; more than that shows that
  // ranges were really split.
  EXPECT_GT(pieces.load(), 3000);
}

// Runs body(piece) where every piece blocks until `need` pieces have started (or 10 s pass):
// it ends in time only if that many threads run pieces at once. Returns false on a time-out.
template <class Run>
bool all_pieces_meet(int need, Run&& run) {
  std::atomic<int> started{0};
  std::atomic<bool> timed_out{false};
  run([&] {
    started.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (started.load() < need)
      if (std::chrono::steady_clock::now() > deadline) {
        timed_out = true;
        return;
      }
  });
  return !timed_out.load();
}

// Only a few idle workers search and new work wakes nobody while one does: split pieces must
// still reach every worker, whether the workers were asleep or searching after an earlier
// loop. 4 items on 4 workers make 4 pieces of one, each needing the other three running.
TEST(Pool, SplitPiecesReachEveryWorkerAsleepOrSearching) {
  kp::PoolHandle pool = kp::build_pool(4);
  for (int round = 0; round < 6; ++round) {
    if (round % 3 == 0) std::this_thread::sleep_for(50ms);  // every worker asleep
    std::set<size_t> who;
    std::mutex mu;
    const bool met = all_pieces_meet(4, [&](auto&& meet) {
      kp::parallel_for(pool, 4, 1, [&](size_t, size_t) {
        {
          std::lock_guard<std::mutex> g(mu);
          who.insert(*kp::current_worker_index(*pool));
        }
        meet();
      });
    });
    EXPECT_TRUE(met) << "round " << round;
    EXPECT_EQ(who.size(), 4u) << "round " << round;
  }
}

// Jobs from several outside threads at once, each a single piece that waits for the others:
// each must get a worker of its own although a searching worker keeps them from waking
// anybody when they are queued.
TEST(Pool, JobsFromSeveralCallersRunAtOnce) {
  kp::PoolHandle pool = kp::build_pool(4);
  for (int round = 0; round < 6; ++round) {
    if (round % 3 == 0) std::this_thread::sleep_for(50ms);
    std::atomic<int> started{0};
    std::atomic<bool> timed_out{false};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c)
      callers.emplace_back([&] {
        kp::parallel_for(pool, 1, 1, [&](size_t, size_t) {
          started.fetch_add(1);
          const auto deadline = std::chrono::steady_clock::now() + 10s;
          // Three callers queue one piece each, so the count reaches 3 only when three workers
          // hold a piece at the same moment.
          while (started.load() < 3)
            if (std::chrono::steady_clock::now() > deadline) {
              timed_out = true;
              return;
            }
        });
      });
    for (auto& t : callers) t.join();
    EXPECT_FALSE(timed_out.load()) << "round " << round;
  }
}

TEST(Pool, ReplacingTheGlobalPoolWhileJobsRun) {
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0}, done{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 3; ++t)
    users.emplace_back([&] {
      while (!stop.load()) {
        // The handle is kept for the whole loop, so the pool stays usable when the main thread
        // replaces it midway.
        kp::PoolHandle p = kp::get_global_pool();
        std::atomic<long> s{0};
        kp::parallel_for(p, 20000, 16, [&](size_t b, size_t e) {
          for (size_t i = b; i < e; ++i) s.fetch_add(1, std::memory_order_relaxed);
        });
        if (s.load() != 20000) bad.fetch_add(1);
        done.fetch_add(1);
      }
    });
  for (int k = 0; k < 40; ++k) {
    kp::rebuild_global_pool(1 + k % 4);
    // The requested size cycles through 1 to 4 and is capped at the processor count: with 2
    // processors, k = 3 asks for 4 and must report 2.
    EXPECT_EQ(kp::NUM_THREADS.load(), std::min<uint64_t>(1 + k % 4, kp::processor_count()));
    std::this_thread::sleep_for(2ms);
  }
  stop = true;
  for (auto& t : users) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(done.load(), 0);
}

namespace {

// Throws from the piece that holds index 37 and checks that the caller gets the exception as type
// Ex, and only after the other started pieces have ended. An exception of another type leaves the
// function uncaught and fails the test.
template <class Ex, class Throw>
void expect_carried(Throw&& thrower) {
  kp::PoolHandle pool = kp::build_pool(4);
  std::atomic<int> active{0}, max_after{0};
  std::atomic<bool> thrown{false};
  bool caught = false;
  try {
    kp::parallel_for(pool, 64, 1, [&](size_t b, size_t e) {
      active.fetch_add(1);
      std::this_thread::sleep_for(1ms);
      if (b <= 37 && 37 < e) {
        thrown = true;
        // The throwing piece takes itself off the count first; otherwise the check in the catch
        // block would see it as still running.
        active.fetch_sub(1);
        thrower();
      }
      active.fetch_sub(1);
    });
  } catch (const Ex&) {
    caught = true;
    // Read at the moment the exception arrives: the pieces refer to locals of this function, so
    // none may still be running once the call has been left.
    max_after = active.load();
  }
  EXPECT_TRUE(caught);
  EXPECT_TRUE(thrown.load());
  EXPECT_EQ(max_after.load(), 0) << "a piece was still running when the exception arrived";
}

}  // namespace

TEST(Pool, ExceptionInAPieceReachesTheWaitingThread) {
  expect_carried<std::runtime_error>([] { throw std::runtime_error("piece failed"); });
  expect_carried<std::bad_alloc>([] { throw std::bad_alloc(); });
  expect_carried<kel::InternalError>([] { KEL_CHECK(false, "broken invariant"); });
  // The message survives the trip.
  kp::PoolHandle pool = kp::build_pool(2);
  try {
    kp::install(pool, [] { KEL_CHECK(1 + 1 == 3, "arithmetic is off"); });
    FAIL() << "no exception";
  } catch (const kel::InternalError& e) {
    EXPECT_EQ(e.message, "arithmetic is off");
  }
  // The pool stays usable.
  EXPECT_EQ(pieces_of(pool, 100, 1).back().e, 100u);
}

TEST(Pool, ExceptionFromAnotherPoolReachesTheWaitingWorker) {
  kp::PoolHandle a = kp::build_pool(2), b = kp::build_pool(2);
  std::atomic<int> caught{0};
  kp::parallel_for(a, 4, 1, [&](size_t, size_t) {
    try {
      kp::parallel_for(b, 10, 1, [](size_t lo, size_t) {
        // Relies on the range of 10 being halved into [0, 5) and [5, 10), so that one piece starts
        // at 5.
        if (lo == 5) throw std::out_of_range("five");
      });
    } catch (const std::out_of_range&) {
      caught.fetch_add(1);
    }
  });
  // An outer piece catches at most once, so 4 also means that the outer range was split down to
  // single indices.
  EXPECT_EQ(caught.load(), 4);
}

TEST(Pool, WorkersAreNamedAndEndWithTheLastHandle) {
  auto before = task_ids();
  kp::PoolHandle pool = kp::build_pool(3);
  std::vector<std::string> tids = new_tasks(before);
  ASSERT_EQ(tids.size(), 3u);
  std::set<std::string> names;
  for (const auto& t : tids) names.insert(task_name(t));
  EXPECT_EQ(names, (std::set<std::string>{"quarzel-wk-0", "quarzel-wk-1", "quarzel-wk-2"}));
  kp::parallel_for(pool, 3000, 1, [&](size_t, size_t) {
    auto idx = kp::current_worker_index(*pool);
    // Read by the worker itself, which ties the name the system shows to the index the pool
    // reports for the same thread.
    std::ifstream f("/proc/thread-self/comm");
    std::string s;
    std::getline(f, s);
    EXPECT_EQ(s, "quarzel-wk-" + std::to_string(*idx));
  });
  // Dropping the last handle does not promise that the threads are already gone, so the test polls
  // for up to 5 s.
  pool.reset();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  auto alive = [&] { return std::count_if(tids.begin(), tids.end(), task_alive); };
  while (alive() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(alive(), 0);
}

TEST(Pool, IdleWorkersSleep) {
  auto before = task_ids();
  kp::PoolHandle pool = kp::build_pool(4);
  std::vector<std::string> tids = new_tasks(before);
  ASSERT_EQ(tids.size(), 4u);
  kp::parallel_for(pool, 100000, 1, [](size_t, size_t) {});
  // Lets the workers finish searching for work after the loop, so that this is not charged to the
  // idle span.
  std::this_thread::sleep_for(50ms);
  long t0 = 0, t1 = 0;
  // The counters are totals since each thread started; only the difference between the two sums is
  // idle time.
  for (const auto& t : tids) t0 += cpu_ticks(t);
  std::this_thread::sleep_for(400ms);
  for (const auto& t : tids) t1 += cpu_ticks(t);
  // Four spinning workers would burn about 160 ticks of 10 ms here; a sleeping pool a few at
  // most, more on a crowded machine under the sanitizers (3 was seen there).
  EXPECT_LE(t1 - t0, 16);
}

TEST(Pool, DefaultPoolIsSeparateAndProcessorSized) {
  kp::PoolHandle d = kp::default_pool();
  EXPECT_EQ(d, kp::default_pool());
  EXPECT_EQ(kp::worker_count(*d), kp::processor_count());
  // The global pool shrinks to one worker while the default pool must keep both its identity and
  // its size.
  kp::rebuild_global_pool(1);
  EXPECT_NE(kp::get_global_pool(), d);
  EXPECT_EQ(kp::worker_count(*kp::default_pool()), kp::processor_count());
  EXPECT_EQ(pieces_of(d, 777, 1).back().e, 777u);
}

TEST(Pool, ParseThreadCountIsExact) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  // Accepted is an optional single plus followed by decimal digits only, leading zeros included. 0
  // is a valid result, distinct from no value, and the largest 64-bit number passes while the next
  // one is rejected instead of wrapping round.
  const Case cases[] = {{"3", 3},
                        {"+3", 3},
                        {"007", 7},
                        {"0", 0},
                        {"18446744073709551615", UINT64_MAX},
                        {"18446744073709551616", std::nullopt},
                        {"99999999999999999999", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"-", std::nullopt},
                        {"-3", std::nullopt},
                        {"++3", std::nullopt},
                        {" 3", std::nullopt},
                        {"3 ", std::nullopt},
                        {"3.0", std::nullopt},
                        {"1_000", std::nullopt},
                        {"0x10", std::nullopt},
                        {"\xd9\xa3", std::nullopt}};  // a non-ASCII digit
  for (const Case& c : cases) EXPECT_EQ(kp::parse_thread_count(c.text), c.value) << "'" << c.text << "'";
}

TEST(Pool, DefaultNumThreadsReadsTheEnvironmentEachTime) {
  const size_t cpus = kp::processor_count();
  ASSERT_GE(cpus, 1u);
  const char* outer = std::getenv("QUARZEL_NUM_THREADS");
  // Copied into a string because the pointer from getenv may become invalid once setenv changes
  // the variable.
  const std::optional<std::string> saved = outer ? std::optional<std::string>(outer) : std::nullopt;
  setenv("QUARZEL_NUM_THREADS", "1", 1);
  EXPECT_EQ(kp::default_num_threads(), 1u);
  setenv("QUARZEL_NUM_THREADS", "100000", 1);
  // Too large a number is capped at the processor count; 0, malformed text and an unset variable,
  // tried next, give that count as well.
  EXPECT_EQ(kp::default_num_threads(), cpus);
  setenv("QUARZEL_NUM_THREADS", "0", 1);
  EXPECT_EQ(kp::default_num_threads(), cpus);
  setenv("QUARZEL_NUM_THREADS", "2x", 1);
  EXPECT_EQ(kp::default_num_threads(), cpus);
  unsetenv("QUARZEL_NUM_THREADS");
  EXPECT_EQ(kp::default_num_threads(), cpus);
  if (saved) setenv("QUARZEL_NUM_THREADS", saved->c_str(), 1);
}

TEST(Pool, RebuildClampsAndSwaps) {
  // Keeps the current pool alive through the two replacements, so that it can be used and put back
  // at the end.
  kp::PoolHandle held = kp::get_global_pool();
  // Zero is raised to one worker; the huge request further down is lowered to the processor count.
  kp::PoolHandle fresh = kp::rebuild_global_pool(0);
  EXPECT_EQ(kp::worker_count(*fresh), 1u);
  EXPECT_EQ(kp::NUM_THREADS.load(), 1u);
  EXPECT_EQ(kp::get_global_pool(), fresh);
  fresh = kp::rebuild_global_pool(1u << 30);
  EXPECT_EQ(kp::worker_count(*fresh), kp::processor_count());
  EXPECT_EQ(kp::current_global_pool(), fresh);
  // A handle to a replaced pool keeps working.
  EXPECT_EQ(pieces_of(held, 5000, 1).back().e, 5000u);
  // Puts back the pool together with its thread count, since the two must agree for whoever uses
  // the global pool next.
  kp::restore_global_pool(held, kp::worker_count(*held));
  EXPECT_EQ(kp::get_global_pool(), held);
  EXPECT_EQ(kp::NUM_THREADS.load(), kp::worker_count(*held));
}

TEST(Pool, ForkedChildStartsAfresh) {
  kp::PoolHandle inherited = kp::build_pool(2);
  // Makes sure a global pool exists before the fork; otherwise the child's check that it starts
  // without one would prove nothing.
  kp::PoolHandle global = kp::get_global_pool();
  ASSERT_GT(kp::NUM_THREADS.load(), 0u);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Test failures recorded in the child would stay in its copy of memory, so each check sets one
    // bit of the exit status instead: a status of 5 means that checks 1 and 4 failed.
    int code = 0;
    // The parent's pools have no threads here: their jobs run on the calling thread.
    std::atomic<size_t> covered{0};
    kp::parallel_for(inherited, 1000, 1, [&](size_t b, size_t e) { covered += e - b; });
    if (covered != 1000) code |= 1;
    // Must come before the child asks for the global pool, which creates one and sets the count.
    if (kp::NUM_THREADS.load() != 0 || kp::current_global_pool()) code |= 2;
    auto before = task_ids();
    kp::PoolHandle fresh = kp::get_global_pool();
    // The new pool must be a different one and have started real threads in the child: as many new
    // tasks as it reports workers.
    if (fresh == global || new_tasks(before).size() != kp::worker_count(*fresh)) code |= 4;
    std::atomic<int> off_worker{0};
    kp::parallel_for(fresh, 1000, 1, [&](size_t, size_t) {
      if (!kp::current_worker_index(*fresh)) off_worker.fetch_add(1);
    });
    if (off_worker != 0) code |= 8;
    if (kp::default_pool() == nullptr) code |= 16;
    // Leaves at once, without running the exit handlers and static destructors inherited from the
    // parent or going on to the remaining tests.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
