// The work-stealing worker pool: per-worker lock-free deques, a FIFO for jobs from outside, sleeping
// idle workers, fork-join by recursive halving.
//
// Lifetime: a WorkerPool handle owns a Core; each worker thread holds the Core too. When the
// last handle goes, the Core is told to end and the detached workers exit once idle; the last
// one out frees it. Workers touch nothing but their Core, so a pool that is still alive at
// process exit sleeps through the destruction of static objects.
#include "threadpool/pool.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "lib/core/errors.hpp"

namespace kel::pool {

namespace {

// Every tuned figure of the pool, with what set it. Times are in microseconds and turn into
// time-stamp ticks by the counter's rate, measured once before the first pool starts
// (TickLimits below); counts are in rounds or items.
struct Tuning {
  // -- splitting
  // Deepest halving of one fork-join range: at most 1024 pieces (the bound parallel_for
  // promises), many per worker on any processor count, so a thief always finds more to take.
  static constexpr unsigned max_depth = 10;
  // Jobs a worker can have queued; beyond that a join runs its second half in place. A bound,
  // not a timing: one range queues at most max_depth at a time on a worker, so this leaves room
  // for loops nested inside pieces.
  static constexpr size_t deque_capacity = 256;

  // -- idle workers
  // Rounds of looking for work before an idle worker sleeps, with short pauses between them
  // (about 0.2 ms in all): freshly split work is handed over without a wake-up, and an idle
  // pool still goes quiet soon (0.4 ms of its workers' time over 5 s idle).
  static constexpr int spin_rounds = 1024;
  static constexpr int pauses_per_round = 4;
  // The last eighth of those rounds yields the processor, and a worker stops counting as
  // searching then: on a loaded machine a yielding thread may wait long for the processor, and
  // while it counted as searching, new work woke none of the sleepers.
  static constexpr int yield_rounds = spin_rounds / 8;
  // Polls in which an idle worker leaves a job from outside to the worker that took the last
  // one while that one is awake: back-to-back calls then find their data in one worker's cache
  // (each call's data went to a different worker's cache before).
  static constexpr uint32_t favour_polls = 8;
  // Tries of the outside FIFO's spin lock before a contender yields: its sections are a few
  // instructions long, and a sleeping mutex put contenders on the futex for tens of
  // microseconds per split.
  static constexpr int lock_spins = 64;

  // -- hand-over
  // A split piece stays with the worker that queued it this long before a thief may take it,
  // and nobody is woken for a piece still held: the owner runs a near-empty range's pieces
  // itself faster than thieves could take them over (32 running sums of one value each on the
  // pool 8.3 -> 4.5 us), while a range worth splitting still spreads at once. A sleeper woken
  // for a range that ends within the hold finds nothing, and while it polls, its reads of the
  // owner's lines slow every push and take of the calls that follow (a 32-piece loop back to
  // back: 3.8 against 1.6 us median).
  static constexpr double hold_us = 2;
  // A blocked caller wakes one sleeper itself once its job has run this long (twice the hold):
  // pieces queued past their hold by an owner that went on with a piece of its own.
  static constexpr double nudge_us = 4;
  // A thread blocked on a job polls this long before it sleeps on the futex: a call that a
  // worker's brief preemption held up past a shorter poll paid a futex wake and the sleeper's
  // own wake-up on top. Where there is no tick counter it polls a fixed number of pauses.
  static constexpr double blocked_poll_us = 32;
  static constexpr uint32_t blocked_poll_pauses = 2048;
  // Polls between two reads of the counter while blocked: before the nudge, and before the end
  // of the poll.
  static constexpr uint32_t nudge_check_polls = 16;
  static constexpr uint32_t poll_end_check_polls = 64;
  // The watch: once asleep, a blocked caller looks every this often for queued pieces nobody
  // was woken for (a range whose owner is in a long piece pushes nothing meanwhile). Each look
  // wakes the caller, which may take a worker's processor for a moment: every 50 us made pooled
  // maps of 10^6 elements a fifth slower.
  static constexpr long watch_us = 1000;
};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

#if defined(__x86_64__) || defined(__i386__)
inline uint64_t ticks() { return __rdtsc(); }
#else
inline uint64_t ticks() { return 1; }
#endif

// Tuning's times in ticks of the counter; all zero where there is none (no hold, no nudge, a
// poll counted in pauses). Written once before the first pool starts and only read after.
struct TickLimits {
  double per_us = 0;
  uint64_t hold = 0, nudge = 0, blocked_poll = 0;
};
TickLimits g_ticks;
std::atomic<bool> g_ticks_set{false};  // once set, callers skip the once-call

// The counter's ticks per microsecond against the steady clock over about 200 us. Each end
// reads the counter on both sides of the clock and takes the middle; it reads again when the
// two are over about 2 us apart (a preemption in between would skew the rate).
double measure_ticks_per_us() {
#if defined(__x86_64__) || defined(__i386__)
  using clock = std::chrono::steady_clock;
  auto read_both = [](uint64_t& t, clock::time_point& c) {
    for (int k = 0; k < 8; ++k) {
      const uint64_t a = __rdtsc();
      c = clock::now();
      const uint64_t b = __rdtsc();
      t = a + (b - a) / 2;
      if (b - a < 4096) return;
    }
  };
  uint64_t t0 = 0, t1 = 0;
  clock::time_point c0, c1;
  read_both(t0, c0);
  do read_both(t1, c1);
  while (c1 - c0 < std::chrono::microseconds(200));
  const double us = std::chrono::duration<double, std::micro>(c1 - c0).count();
  return t1 > t0 ? static_cast<double>(t1 - t0) / us : 0.0;
#else
  return 0.0;
#endif
}

void set_tick_limits() {
  if (g_ticks_set.load(std::memory_order_acquire)) return;
  static std::once_flag once;
  std::call_once(once, [] {
    const double r = measure_ticks_per_us();
    auto at = [r](double us) { return static_cast<uint64_t>(us * r + 0.5); };
    g_ticks.per_us = r;
    g_ticks.hold = at(Tuning::hold_us);
    g_ticks.nudge = at(Tuning::nudge_us);
    g_ticks.blocked_poll = at(Tuning::blocked_poll_us);
    g_ticks_set.store(true, std::memory_order_release);
  });
}

inline uint32_t* futex_word(std::atomic<uint32_t>* a) { return reinterpret_cast<uint32_t*>(a); }

void futex_wait(std::atomic<uint32_t>* a, uint32_t expected) {
  syscall(SYS_futex, futex_word(a), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// As futex_wait, for at most `nanos`.
void futex_wait_for(std::atomic<uint32_t>* a, uint32_t expected, long nanos) {
  timespec t{0, nanos};
  syscall(SYS_futex, futex_word(a), FUTEX_WAIT_PRIVATE, expected, &t, nullptr, 0);
}

// Only the address is passed: the word may already be gone, which the kernel tolerates.
void futex_wake(std::atomic<uint32_t>* a, int count) {
  syscall(SYS_futex, futex_word(a), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Guards the FIFO of jobs from outside. The sections are a few instructions long, but every
// idle worker may reach for a new job at once: a sleeping mutex would put a contender on the
// futex for tens of microseconds, so contenders spin briefly, then yield.
class SpinLock {
 public:
  void lock() {
    for (int k = 0;; ++k) {
      if (!held_.exchange(true, std::memory_order_acquire)) return;
      while (held_.load(std::memory_order_relaxed)) {
        if (++k > Tuning::lock_spins) sched_yield();
        else cpu_relax();
      }
    }
  }
  bool try_lock() {
    return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire);
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

struct Core;
struct Worker;

thread_local Worker* tls_worker = nullptr;

// Raised in the child of a fork, where no worker thread of an earlier pool exists.
std::atomic<uint64_t> g_fork_generation{0};

// Set once when a job has ended. The waiter is a worker (woken through its sleep word) or,
// when `waiter` is null, a thread blocked on the latch word itself.
class Latch {
 public:
  Latch(Worker* waiter, std::shared_ptr<Core> keep) : waiter_(waiter), keep_(std::move(keep)) {}
  bool probe() const { return state_.load(std::memory_order_acquire) == kSet; }
  // The check a worker makes after announcing that it goes to sleep.
  bool probe_before_sleep() const { return state_.load(std::memory_order_seq_cst) == kSet; }
  void set();
  // `core`: the pool running the job, whose sleepers the waiter may wake (null: none).
  void wait_blocking(Core* core);

 private:
  static constexpr uint32_t kUnset = 0, kSleeper = 1, kSet = 2;
  std::atomic<uint32_t> state_{kUnset};
  Worker* waiter_;
  // The waiter's pool, held while a worker of another pool sets the latch.
  std::shared_ptr<Core> keep_;
};

struct Job {
  void (*run)(Job*, bool migrated) = nullptr;
  Worker* origin = nullptr;  // the worker that queued it; null for jobs from outside
  Job* next = nullptr;       // link in the outside FIFO
};

// A worker's deque is the fixed-ring work-stealing deque of Chase and Lev: the owner pushes and
// takes at `bottom`, thieves take at `top`, and only a take of the last job (by anyone) races
// for it with a compare-and-swap on `top`. Indices only grow (64 bits do not wrap), so a slot's
// index names one job for ever. The orders:
// - push: the slot (relaxed), then `bottom` with release; a thief reads `bottom` with acquire
//   before the slot, so it sees the slot and the job written before the push. Every store to
//   `bottom` is a release or stronger, so whichever one a thief reads carries that forward.
// - take: `bottom` lowered with a seq_cst store, then `top` read seq_cst (the one full fence of
//   the owner's path). A thief reads `top`, then `bottom`, both seq_cst. In the single order of
//   seq_cst operations, if the owner read top < b, any thief that read top == b read it after
//   the owner's store, so it reads the lowered `bottom` (or a later one) and finds nothing at
//   b: the owner alone has job b. When top == b, both sides compare-and-swap top from b and
//   exactly one wins. The restores of `bottom` after such a race are releases, so a thief that
//   reads them is ordered after the race and its own swap on `top` fails.
// - A thief reads a slot before its swap and uses the job only after it won; the owner writes
//   a slot again only once `top` (read with acquire) has passed it, that is after the winning
//   swap, so the slots need no more than relaxed atomic access.
// Every job pushed is taken back by its owner's join unless a thief took it, so no job is ever
// stranded, whoever sleeps.
struct alignas(64) Worker {
  Core* core = nullptr;
  size_t index = 0;
  uint64_t rng = 0;
  uint32_t inj_polls = 0;  // polls that saw a job from outside left to another worker

  // The owner's end and the ring, written by the owner only. A slot's stamp is the tick at
  // which the deque last filled from empty before that job was pushed: a thief leaves the job
  // alone until the hold has passed.
  std::atomic<int64_t> bottom{0};
  uint64_t filled = 0;
  std::atomic<Job*> ring[Tuning::deque_capacity];
  std::atomic<uint64_t> stamp[Tuning::deque_capacity];
  // The thieves' end, on a line of its own.
  alignas(64) std::atomic<int64_t> top{0};

  // What idle workers poll: 0 while the deque is empty, else the tick at which it last filled
  // from empty (odd), the age of its oldest job; nobody looks at the ends before the hold
  // after that, so while every job is held a thief reads this line alone and leaves the ends,
  // which the owner writes at every push and take, to the owner. Alone on its line and written
  // by the owner only: set when a push finds the deque empty, cleared when the owner finds it
  // empty outside a join (looking for work, or starting a piece), so one split range writes it
  // once per level of its halving: every store to it pulls the line away from every idle worker
  // polling it. While it is set the deque may be empty (a join took its last job back, or
  // thieves took them), so a sleeper looks at the ends too.
  alignas(64) std::atomic<uint64_t> has_jobs{0};

  static constexpr uint32_t kAwake = 0, kSleepy = 1, kWoken = 2;
  alignas(64) std::atomic<uint32_t> sleep{kAwake};

  // Owner only. Returns false when full.
  bool push(Job* j) {
    const int64_t b = bottom.load(std::memory_order_relaxed);
    const int64_t t = top.load(std::memory_order_acquire);  // never ahead of the true top
    if (b - t >= static_cast<int64_t>(Tuning::deque_capacity)) return false;
    if (t == b) filled = ticks();
    ring[static_cast<uint64_t>(b) % Tuning::deque_capacity].store(j, std::memory_order_relaxed);
    stamp[static_cast<uint64_t>(b) % Tuning::deque_capacity].store(filled, std::memory_order_relaxed);
    // Onto an empty deque a worker may be deciding to sleep: the job is published before any
    // wake-up test that follows (Core::wake_one, seq_cst loads) by the flag's seq_cst store,
    // which the sleeper's seq_cst check (looks_busy) is ordered against; that store also
    // carries the release of `bottom` to a thief that reads the flag. A push onto jobs the
    // owner still sees (t < b) needs neither: a sleeper that checked found those.
    bottom.store(b + 1, std::memory_order_release);
    if (t == b) has_jobs.store(filled | 1, std::memory_order_seq_cst);
    return true;
  }
  // Owner only: the newest job, or null when none is left.
  Job* take() {
    const int64_t b = bottom.load(std::memory_order_relaxed) - 1;
    // `top` only grows, so a stale read can only make the deque look fuller than it is.
    if (top.load(std::memory_order_relaxed) > b) return nullptr;
    bottom.store(b, std::memory_order_seq_cst);
    int64_t t = top.load(std::memory_order_seq_cst);
    Job* j = ring[static_cast<uint64_t>(b) % Tuning::deque_capacity].load(std::memory_order_relaxed);
    if (t < b) return j;  // others are left: no thief can reach this one
    if (t > b || !top.compare_exchange_strong(t, t + 1, std::memory_order_seq_cst, std::memory_order_relaxed))
      j = nullptr;  // a thief took it
    bottom.store(b + 1, std::memory_order_release);
    return j;
  }
  // Owner only: takes j back when no thief has taken it. Everything a join pushes after j is
  // gone again when it asks, and thieves take the oldest first, so when j was stolen nothing
  // older is left. The owner itself may have run j already: waiting for a job in another pool
  // it runs its own queued jobs, newest first, and that wait may end before it reached the
  // older ones, which belong to the joins around this one. Those are run here, as the wait
  // would have run them; each join finds its own gone and waits for its latch.
  bool take_back(Job* j) {
    while (Job* got = take()) {
      if (got == j) return true;
      got->run(got, false);
    }
    return false;
  }
  // Owner only: whether the jobs queued here are past their hold, so that waking a sleeper
  // for them is worth its cost.
  bool jobs_past_hold() const {
    const uint64_t since = has_jobs.load(std::memory_order_relaxed);
    return since != 0 && ticks() - since >= g_ticks.hold;
  }
  // Owner only: clears the flag when the deque is empty. A stale `top` errs on keeping it.
  void settle() {
    if (has_jobs.load(std::memory_order_relaxed) != 0 &&
        top.load(std::memory_order_relaxed) >= bottom.load(std::memory_order_relaxed))
      has_jobs.store(0, std::memory_order_relaxed);
  }
  Job* steal() {
    const uint64_t since = has_jobs.load(std::memory_order_relaxed);
    if (since == 0 || ticks() - since < g_ticks.hold) return nullptr;
    int64_t t = top.load(std::memory_order_seq_cst);
    const int64_t b = bottom.load(std::memory_order_seq_cst);
    if (t >= b) return nullptr;
    // A stale stamp (the slot pushed again meanwhile) only delays this try: the swap fails.
    if (ticks() - stamp[static_cast<uint64_t>(t) % Tuning::deque_capacity].load(std::memory_order_relaxed) < g_ticks.hold)
      return nullptr;
    Job* j = ring[static_cast<uint64_t>(t) % Tuning::deque_capacity].load(std::memory_order_relaxed);
    if (!top.compare_exchange_strong(t, t + 1, std::memory_order_seq_cst, std::memory_order_relaxed)) return nullptr;
    return j;
  }
  // Whether jobs seem to be queued here, for a worker about to sleep.
  bool looks_busy() const {
    if (has_jobs.load(std::memory_order_seq_cst) == 0) return false;
    return top.load(std::memory_order_seq_cst) < bottom.load(std::memory_order_seq_cst);
  }
  // Wakes this worker if it sleeps or is about to.
  void wake() {
    uint32_t s = kSleepy;
    if (sleep.compare_exchange_strong(s, kWoken, std::memory_order_seq_cst)) futex_wake(&sleep, 1);
  }
};

struct Core : std::enable_shared_from_this<Core> {
  explicit Core(size_t n)
      : n(n), generation(g_fork_generation.load(std::memory_order_relaxed)), workers(new Worker[n]) {
    for (size_t i = 0; i < n; ++i) {
      workers[i].core = this;
      workers[i].index = i;
      workers[i].rng = 0x9e3779b97f4a7c15ull * (i + 1);
    }
  }

  const size_t n;
  const uint64_t generation;
  std::unique_ptr<Worker[]> workers;

  // A pool inherited through fork has no threads; its jobs run on the calling thread.
  bool orphaned() const { return generation != g_fork_generation.load(std::memory_order_relaxed); }

  SpinLock inj_mu;
  Job* inj_head = nullptr;
  Job* inj_tail = nullptr;
  std::atomic<uint32_t> inj_count{0};
  // The worker that took the last job from outside. A new one is left to it for a moment,
  // while it is awake, so that back-to-back calls find their data in one worker's cache.
  std::atomic<size_t> favourite{0};

  std::atomic<uint32_t> sleepers{0};
  // Idle workers looking for work before they sleep; new work wakes nobody while one does.
  std::atomic<uint32_t> spinning{0};
  std::atomic<bool> ending{false};
  std::atomic<size_t> wake_cursor{0};

  void inject(Job* j) {
    {
      std::lock_guard<SpinLock> g(inj_mu);
      j->next = nullptr;
      if (inj_tail) inj_tail->next = j;
      else inj_head = j;
      inj_tail = j;
      inj_count.fetch_add(1, std::memory_order_seq_cst);
    }
    if (spinning.load(std::memory_order_seq_cst) != 0 || sleepers.load(std::memory_order_seq_cst) == 0) return;
    Worker& f = workers[favourite.load(std::memory_order_relaxed)];
    if (f.sleep.load(std::memory_order_relaxed) == Worker::kSleepy) f.wake();
    else wake_one();
  }

  Job* take_injected(Worker& w) {
    if (inj_count.load(std::memory_order_relaxed) == 0) {
      w.inj_polls = 0;
      return nullptr;
    }
    const size_t f = favourite.load(std::memory_order_relaxed);
    if (f != w.index && workers[f].sleep.load(std::memory_order_relaxed) == Worker::kAwake &&
        ++w.inj_polls < Tuning::favour_polls)
      return nullptr;
    // Every idle worker sees the job at once: one takes it, the others go on looking.
    if (!inj_mu.try_lock()) return nullptr;
    std::lock_guard<SpinLock> g(inj_mu, std::adopt_lock);
    Job* j = inj_head;
    if (!j) return nullptr;
    inj_head = j->next;
    if (!inj_head) inj_tail = nullptr;
    inj_count.fetch_sub(1, std::memory_order_relaxed);
    w.inj_polls = 0;
    if (f != w.index) favourite.store(w.index, std::memory_order_relaxed);
    return j;
  }

  // Called after new work was queued (the queue's count was raised, seq_cst, before).
  void wake_one() {
    if (spinning.load(std::memory_order_seq_cst) != 0 || sleepers.load(std::memory_order_seq_cst) == 0) return;
    size_t start = wake_cursor.fetch_add(1, std::memory_order_relaxed);
    for (size_t k = 0; k < n; ++k) {
      Worker& v = workers[(start + k) % n];
      uint32_t s = Worker::kSleepy;
      if (v.sleep.load(std::memory_order_relaxed) == Worker::kSleepy &&
          v.sleep.compare_exchange_strong(s, Worker::kWoken, std::memory_order_seq_cst)) {
        futex_wake(&v.sleep, 1);
        return;
      }
    }
  }

  // After w queued work or started a piece: wakes a sleeper when w's jobs are past their hold
  // and nobody searches (the counters first: they spare the tick read).
  void wake_for_held_over(const Worker& w) {
    if (spinning.load(std::memory_order_seq_cst) != 0 || sleepers.load(std::memory_order_seq_cst) == 0) return;
    if (w.jobs_past_hold()) wake_one();
  }

  // The last handle has gone: workers exit once they are idle.
  void end() {
    ending.store(true, std::memory_order_seq_cst);
    for (size_t i = 0; i < n; ++i) workers[i].wake();
  }

  bool any_work() const {
    if (inj_count.load(std::memory_order_seq_cst) != 0) return true;
    for (size_t i = 0; i < n; ++i)
      if (workers[i].looks_busy()) return true;
    return false;
  }

  // `foreign`: the job came from another worker's deque or from outside.
  Job* find_work(Worker& w, bool& foreign) {
    foreign = false;
    if (Job* j = w.take()) return j;
    w.settle();
    foreign = true;
    if (n > 1) {
      w.rng ^= w.rng << 13;
      w.rng ^= w.rng >> 7;
      w.rng ^= w.rng << 17;
      size_t start = static_cast<size_t>(w.rng % n);
      for (size_t k = 0; k < n; ++k) {
        Worker& v = workers[(start + k) % n];
        if (&v == &w) continue;
        if (Job* j = v.steal()) return j;
      }
    }
    return take_injected(w);
  }

  // Wakes a sleeper when work is queued that nobody may have been woken for: after a worker
  // took a foreign job (work queued while it searched woke nobody; the sleeper does the same in
  // turn), or when a blocked caller looks in on its running job.
  void wake_if_work() {
    if (any_work()) wake_one();
  }

  static void execute(Job* j, Worker& w) { j->run(j, j->origin != &w); }

  // Sleeps until woken, unless work, the latch or the end shows up meanwhile.
  void sleep(Worker& w, const Latch* latch) {
    w.sleep.store(Worker::kSleepy, std::memory_order_seq_cst);
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    bool stop = latch ? latch->probe_before_sleep() : ending.load(std::memory_order_seq_cst);
    if (!stop && !any_work()) {
      while (w.sleep.load(std::memory_order_acquire) == Worker::kSleepy) futex_wait(&w.sleep, Worker::kSleepy);
    }
    sleepers.fetch_sub(1, std::memory_order_seq_cst);
    w.sleep.store(Worker::kAwake, std::memory_order_relaxed);
  }

  // Runs jobs until the latch is set (a waiting worker) or the pool ends (latch null).
  void run_until(Worker& w, const Latch* latch) {
    for (;;) {
      if (latch && latch->probe()) return;
      bool foreign = false;
      if (Job* j = find_work(w, foreign)) {
        if (foreign) wake_if_work();
        execute(j, w);
        continue;
      }
      // An idle worker counts as searching while it spins, not yet yielding (a yielding thread
      // may wait long for the processor on a loaded machine): new work wakes nobody meanwhile.
      bool counted = latch == nullptr;
      if (counted) spinning.fetch_add(1, std::memory_order_seq_cst);
      Job* found = nullptr;
      for (int r = 0; r < Tuning::spin_rounds; ++r) {
        for (int i = 0; i < Tuning::pauses_per_round; ++i) cpu_relax();
        if (latch && latch->probe()) return;
        if (r >= Tuning::spin_rounds - Tuning::yield_rounds) {
          if (counted) spinning.fetch_sub(1, std::memory_order_seq_cst);
          counted = false;
          sched_yield();
        }
        if ((found = find_work(w, foreign))) break;
      }
      if (counted) spinning.fetch_sub(1, std::memory_order_seq_cst);
      if (found) {
        if (foreign) wake_if_work();
        execute(found, w);
        continue;
      }
      if (!latch && ending.load(std::memory_order_acquire)) return;
      sleep(w, latch);
    }
  }
};

void Latch::set() {
  if (Worker* w = waiter_) {
    std::shared_ptr<Core> keep = keep_;  // the latch may be gone right after the store
    state_.store(kSet, std::memory_order_seq_cst);
    w->wake();
  } else if (state_.exchange(kSet, std::memory_order_seq_cst) == kSleeper) {
    futex_wake(&state_, INT_MAX);
  }
}

void Latch::wait_blocking(Core* core) {
  const uint64_t start = ticks();
  const uint64_t nudge = g_ticks.nudge, poll = g_ticks.blocked_poll;
  bool nudged = core == nullptr || nudge == 0;
  for (uint32_t i = 1;; ++i) {
    if (probe()) return;
    cpu_relax();
    if (!nudged && i % Tuning::nudge_check_polls == 0 && ticks() - start >= nudge) {
      nudged = true;
      core->wake_if_work();
    }
    if (i % Tuning::poll_end_check_polls == 0 && (poll ? ticks() - start >= poll : i >= Tuning::blocked_poll_pauses))
      break;
  }
  uint32_t s = kUnset;
  if (!state_.compare_exchange_strong(s, kSleeper, std::memory_order_acq_rel)) return;  // set meanwhile
  while (state_.load(std::memory_order_acquire) != kSet) {
    if (!core) {
      futex_wait(&state_, kSleeper);
      continue;
    }
    // While its job runs the waiter looks in now and then: a piece queued while its owner was
    // about to start a long one woke nobody, and the owner pushes nothing until that ends.
    futex_wait_for(&state_, kSleeper, Tuning::watch_us * 1000);
    if (state_.load(std::memory_order_acquire) != kSet) core->wake_if_work();
  }
}

// A job on the stack of the thread that waits for it.
template <class F>
struct StackJob : Job {
  StackJob(F& f, Worker* origin, Worker* waiter, std::shared_ptr<Core> keep)
      : fn(f), latch(waiter, std::move(keep)) {
    this->origin = origin;
    this->run = &StackJob::exec;
  }
  static void exec(Job* base, bool migrated) {
    auto* self = static_cast<StackJob*>(base);
    try {
      self->fn(migrated);
    } catch (...) {
      self->error = std::current_exception();
    }
    self->latch.set();
  }
  F& fn;
  Latch latch;
  std::exception_ptr error;
};

// Runs a(…) here and b(…) here or on a thief; rethrows the first failure after both ended.
template <class A, class B>
void join(Worker& w, A&& a, B&& b) {
  StackJob<std::remove_reference_t<B>> jb(b, &w, &w, nullptr);
  const bool queued = w.push(&jb);
  if (queued) w.core->wake_for_held_over(w);
  std::exception_ptr err;
  try {
    a(false);
  } catch (...) {
    err = std::current_exception();
  }
  if (!queued || w.take_back(&jb)) {
    // Not taken by anyone: run it here, unless the first half already failed.
    if (!err) {
      try {
        b(false);
      } catch (...) {
        err = std::current_exception();
      }
    }
  } else {
    w.core->run_until(w, &jb.latch);
    if (!err) err = jb.error;
  }
  if (err) std::rethrow_exception(err);
}

void bridge(size_t b, size_t e, size_t grain, size_t splits, unsigned depth, bool migrated, const RangeFn& body) {
  Worker& w = *tls_worker;
  const size_t len = e - b;
  bool split = false;
  if (depth < Tuning::max_depth && len / 2 >= grain) {
    if (migrated) {
      splits = std::max(w.core->n, splits / 2);
      split = true;
    } else if (splits > 0) {
      splits /= 2;
      split = true;
    }
  }
  if (!split) {
    w.settle();  // a piece may run long: let idle workers see that nothing is queued here
    w.core->wake_for_held_over(w);
    body(b, e);
    return;
  }
  const size_t mid = b + len / 2;
  join(
      w, [&](bool m) { bridge(b, mid, grain, splits, depth + 1, m, body); },
      [&](bool m) { bridge(mid, e, grain, splits, depth + 1, m, body); });
}

void worker_main(std::shared_ptr<Core> core, size_t i) {
  (void)thread_number();
  Worker& w = core->workers[i];
  tls_worker = &w;
  core->run_until(w, nullptr);
  tls_worker = nullptr;
}

}  // namespace

class WorkerPool {
 public:
  explicit WorkerPool(std::shared_ptr<Core> c) : core(std::move(c)) {}
  ~WorkerPool() { core->end(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  std::shared_ptr<Core> core;
};

namespace {

struct DefaultPool {
  std::mutex mu;
  PoolHandle pool;
};
// Never destroyed: its workers live until the process ends. Replaced in a forked child.
DefaultPool* g_default = new DefaultPool;

void forget_pools_in_child() {
  g_fork_generation.fetch_add(1, std::memory_order_relaxed);
  g_default = new DefaultPool;  // the child is single-threaded here; the old one is left as is
}

}  // namespace

bool inherited_through_fork(const WorkerPool& p) { return p.core->orphaned(); }

namespace {

PoolHandle start_pool(size_t n, bool named) {
  set_tick_limits();  // a no-op once measured; the callers that hold a lock here measured first
  static std::once_flag fork_hook;
  std::call_once(fork_hook, [] { pthread_atfork(nullptr, nullptr, forget_pools_in_child); });
  if (n == 0) n = 1;
  auto core = std::make_shared<Core>(n);
  for (size_t i = 0; i < n; ++i) {
    try {
      std::thread t(worker_main, core, i);
      if (named) {
        std::string name = "quarzel-wk-" + std::to_string(i);
        name.resize(std::min<size_t>(name.size(), 15));  // the kernel's limit for thread names
        pthread_setname_np(t.native_handle(), name.c_str());
      }
      t.detach();
    } catch (const std::system_error& e) {
      core->end();
      internal_failure(std::string("cannot start worker thread of the pool: ") + e.what(), __FILE__, __LINE__);
    }
  }
  return std::make_shared<WorkerPool>(std::move(core));
}

}  // namespace

PoolHandle build_pool(size_t n) { return start_pool(n, true); }

uint64_t thread_number() {
  static std::atomic<uint64_t> next{1};
  thread_local uint64_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

PoolHandle default_pool() {
  set_tick_limits();  // before the first build, outside the lock
  DefaultPool& d = *g_default;
  std::lock_guard<std::mutex> g(d.mu);
  if (!d.pool) d.pool = start_pool(processor_count(), false);
  return d.pool;
}

size_t worker_count(const WorkerPool& p) { return p.core->n; }

double ticks_per_microsecond() {
  set_tick_limits();
  return g_ticks.per_us;
}

std::optional<size_t> current_worker_index(const WorkerPool& p) {
  Worker* w = tls_worker;
  if (w && w->core == p.core.get()) return w->index;
  return std::nullopt;
}

void install(const PoolHandle& pool, TaskFn f) {
  KEL_CHECK(pool != nullptr, "install into an empty pool handle");
  Core& c = *pool->core;
  Worker* me = tls_worker;
  if ((me && me->core == &c) || c.orphaned()) {
    f();
    return;
  }
  auto run = [&](bool) { f(); };
  StackJob<decltype(run)> job(run, nullptr, me, me ? me->core->shared_from_this() : nullptr);
  c.inject(&job);
  if (me) me->core->run_until(*me, &job.latch);
  else job.latch.wait_blocking(&c);
  if (job.error) std::rethrow_exception(job.error);
}

void parallel_for(const PoolHandle& pool, size_t n, size_t grain, RangeFn body) {
  if (n == 0) return;
  KEL_CHECK(pool != nullptr, "parallel_for on an empty pool handle");
  if (pool->core->orphaned()) {
    body(0, n);
    return;
  }
  const size_t g = std::max<size_t>(grain, 1);
  const size_t splits = pool->core->n;
  install(pool, [&] { bridge(0, n, g, splits, 0, false, body); });
}

}  // namespace kel::pool
