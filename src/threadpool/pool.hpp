// Worker pool interface used by every parallel kernel.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace kel::pool {

class WorkerPool;
using PoolHandle = std::shared_ptr<WorkerPool>;

// The process-wide pool, built with default_num_threads() workers on first use.
PoolHandle get_global_pool();
// The facility's default pool (processor-count workers), for random fills and cumsum/cumprod.
PoolHandle default_pool();
size_t worker_count(const WorkerPool& p);

// A borrowed callable, cheap to pass through the type-erased pool boundary.
class RangeFn {
 public:
  template <class F>
  RangeFn(F& f) : obj_(&f), call_([](void* o, size_t b, size_t e) { (*static_cast<F*>(o))(b, e); }) {}
  void operator()(size_t b, size_t e) const { call_(obj_, b, e); }

 private:
  void* obj_;
  void (*call_)(void*, size_t, size_t);
};

// Runs body(begin, end) over pieces that cover [0, n) exactly once, splitting by recursive
// halving (budget: the worker count, halved per level, renewed on a steal, at most 10
// levels) and never below `grain` items per piece. Runs inside `pool`: in place on one of its
// workers, otherwise the caller queues the job and blocks. An exception thrown by a piece is
// rethrown here after all pieces have ended.
void parallel_for(const PoolHandle& pool, size_t n, size_t grain, RangeFn body);

template <class F>
void parallel_for(const PoolHandle& pool, size_t n, size_t grain, F&& body) {
  parallel_for(pool, n, grain, RangeFn(body));
}

// Convenience: the global pool.
template <class F>
void parallel_for(size_t n, size_t grain, F&& body) {
  parallel_for(get_global_pool(), n, grain, RangeFn(body));
}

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
};

}  // namespace kel
