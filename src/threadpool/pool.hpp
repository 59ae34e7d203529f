// Worker pool interface used by every parallel kernel.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kel::pool {

class WorkerPool;
using PoolHandle = std::shared_ptr<WorkerPool>;

// The process-wide pool, built with default_num_threads() workers on first use.
PoolHandle get_global_pool();
// The facility's default pool (processor-count workers), for random fills and cumsum/cumprod.
PoolHandle default_pool();
size_t worker_count(const WorkerPool& p);

// The time-stamp counter's ticks per microsecond, by which the pool's timings turn into ticks;
// 0 where there is no counter. Measured once, over about 200 us, by the first call (the first
// pool's start calls it before any lock of its own).
double ticks_per_microsecond();

// A pool of n >= 1 workers named "quarzel-wk-<i>". Throws InternalError when a worker thread
// cannot be started (the workers already started end on their own). The pool ends when its
// last handle goes: its workers finish the work in hand and exit; nobody waits for them.
PoolHandle build_pool(size_t n);

// A pool of the parent seen in a forked child: it has no threads there.
bool inherited_through_fork(const WorkerPool& p);

// The calling thread's number: distinct for every thread of the process, from 1, never reused;
// given on first need (a pool worker takes its own when it starts).
uint64_t thread_number();

// Index of the calling thread among the workers of `p`; nullopt on any other thread.
std::optional<size_t> current_worker_index(const WorkerPool& p);

// A borrowed callable, cheap to pass through the type-erased pool boundary.
class RangeFn {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cv_t<F>, RangeFn>)
  RangeFn(F& f) : obj_(const_cast<void*>(static_cast<const void*>(&f))),
                  call_([](void* o, size_t b, size_t e) { (*static_cast<F*>(o))(b, e); }) {}
  void operator()(size_t b, size_t e) const { call_(obj_, b, e); }

 private:
  void* obj_;
  void (*call_)(void*, size_t, size_t);
};

// A borrowed callable without arguments.
class TaskFn {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cv_t<F>, TaskFn>)
  TaskFn(F& f) : obj_(const_cast<void*>(static_cast<const void*>(&f))),
                 call_([](void* o) { (*static_cast<F*>(o))(); }) {}
  void operator()() const { call_(obj_); }

 private:
  void* obj_;
  void (*call_)(void*);
};

// Runs f inside `pool`: in place on one of its workers; from a worker of another pool, queued
// there while the calling worker goes on with its own pool's jobs; from any other thread,
// queued while the caller blocks. An exception thrown by f is rethrown here.
void install(const PoolHandle& pool, TaskFn f);

template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, TaskFn>)
void install(const PoolHandle& pool, F&& f) {
  install(pool, TaskFn(f));
}

// Runs body(begin, end) over pieces that cover [0, n) exactly once, splitting by recursive
// halving (budget: the worker count, halved per level, renewed on a steal, at most 10
// levels) and never below `grain` items per piece. Runs inside `pool`: in place on one of its
// workers, otherwise the caller queues the job and blocks. An exception thrown by a piece is
// rethrown here after all pieces have ended.
void parallel_for(const PoolHandle& pool, size_t n, size_t grain, RangeFn body);

template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, RangeFn>)
void parallel_for(const PoolHandle& pool, size_t n, size_t grain, F&& body) {
  parallel_for(pool, n, grain, RangeFn(body));
}

// Convenience: the global pool.
template <class F>
void parallel_for(size_t n, size_t grain, F&& body) {
  parallel_for(get_global_pool(), n, grain, RangeFn(body));
}

// ---- the process-wide pool and its size ---------------------------------------------------

// Worker count of the pool in GLOBAL_POOL; 0 until the first build. Written only under the
// exclusive side of the GLOBAL_POOL lock.
extern std::atomic<uint64_t> NUM_THREADS;

// Logical processors available to the process (at least 1), asked afresh on every call.
size_t processor_count();
// The exact parse of QUARZEL_NUM_THREADS: an optional "+", then ASCII digits only, fitting
// 64 unsigned bits.
std::optional<uint64_t> parse_thread_count(std::string_view text);
// QUARZEL_NUM_THREADS when it parses to a value > 0 (capped at the processor count),
// otherwise the processor count.
size_t default_num_threads();
// Builds min(max(n, 1), processor count) workers outside the lock and swaps them into
// GLOBAL_POOL; a failed build throws InternalError and keeps the previous pool.
PoolHandle rebuild_global_pool(uint64_t n);
// A copy of the handle in GLOBAL_POOL (empty before the first build).
PoolHandle current_global_pool();
// Puts a saved pool back into GLOBAL_POOL together with its worker count.
void restore_global_pool(PoolHandle saved, uint64_t num_threads);

}  // namespace kel::pool

namespace kel {

// Process-wide parallel thresholds: relaxed atomics, read at the start of each operation.
struct ParallelThresholds {
  static inline std::atomic<size_t> cheap_{262144};
  static inline std::atomic<size_t> medium_{49152};
  static inline std::atomic<size_t> expensive_{32768};
  static size_t cheap() { return cheap_.load(std::memory_order_relaxed); }
  static size_t medium() { return medium_.load(std::memory_order_relaxed); }
  static size_t expensive() { return expensive_.load(std::memory_order_relaxed); }
  static void set_cheap(size_t v) { cheap_.store(v, std::memory_order_relaxed); }
  static void set_medium(size_t v) { medium_.store(v, std::memory_order_relaxed); }
  static void set_expensive(size_t v) { expensive_.store(v, std::memory_order_relaxed); }
};

}  // namespace kel
