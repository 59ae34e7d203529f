// GLOBAL_POOL, NUM_THREADS and the choice of the worker count.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "lib/core/errors.hpp"
#include "threadpool/pool.hpp"

namespace kel::pool {

std::atomic<uint64_t> NUM_THREADS{0};

namespace {

struct GlobalPoolSlot {
  std::shared_mutex mu;
  PoolHandle pool;
};

// Never destroyed: the current pool's workers live until the process ends. A forked child
// starts with an empty slot (its parent's workers do not exist there).
GlobalPoolSlot* GLOBAL_POOL = new GlobalPoolSlot;

// The worker count the parent had chosen, for the child's first pool (0: none chosen).
std::atomic<uint64_t> g_count_from_parent{0};

void empty_slot_in_child() {
  GLOBAL_POOL = new GlobalPoolSlot;  // the child is single-threaded here; the old slot is left as is
  g_count_from_parent.store(NUM_THREADS.load(std::memory_order_relaxed), std::memory_order_relaxed);
  NUM_THREADS.store(0, std::memory_order_relaxed);
}

[[maybe_unused]] const int g_fork_hook = pthread_atfork(nullptr, nullptr, empty_slot_in_child);

// The lock is innermost and guards only copies and swaps of the handle; a lock that cannot
// be taken is an internal failure.
std::shared_lock<std::shared_mutex> read_lock() {
  try {
    return std::shared_lock<std::shared_mutex>(GLOBAL_POOL->mu);
  } catch (const std::system_error&) {
    internal_failure("GLOBAL_POOL poisoned", __FILE__, __LINE__);
  }
}

std::unique_lock<std::shared_mutex> write_lock() {
  try {
    return std::unique_lock<std::shared_mutex>(GLOBAL_POOL->mu);
  } catch (const std::system_error&) {
    internal_failure("GLOBAL_POOL poisoned", __FILE__, __LINE__);
  }
}

}  // namespace

size_t processor_count() {
  for (size_t ncpu = CPU_SETSIZE;; ncpu *= 2) {
    cpu_set_t* set = CPU_ALLOC(ncpu);
    if (!set) break;
    const size_t bytes = CPU_ALLOC_SIZE(ncpu);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      const int n = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return n > 0 ? static_cast<size_t>(n) : 1;
    }
    CPU_FREE(set);
    if (errno != EINVAL || ncpu >= (size_t{1} << 20)) break;  // EINVAL: the mask is too small
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

std::optional<uint64_t> parse_thread_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(ch - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

size_t default_num_threads() {
  const size_t cpus = processor_count();
  // Anything but ASCII digits fails the parse, so text that is not valid UTF-8 does too.
  if (const char* env = std::getenv("QUARZEL_NUM_THREADS")) {
    if (auto v = parse_thread_count(env); v && *v > 0) return static_cast<size_t>(std::min<uint64_t>(*v, cpus));
  }
  return cpus;
}

PoolHandle get_global_pool() {
  {
    auto lk = read_lock();
    if (GLOBAL_POOL->pool) return GLOBAL_POOL->pool;
  }
  (void)ticks_per_microsecond();  // the counter's rate, measured before the lock
  auto lk = write_lock();
  if (!GLOBAL_POOL->pool) {
    const uint64_t inherited = g_count_from_parent.exchange(0, std::memory_order_relaxed);
    const size_t n = inherited ? static_cast<size_t>(inherited) : default_num_threads();
    GLOBAL_POOL->pool = build_pool(n);
    NUM_THREADS.store(n, std::memory_order_seq_cst);
  }
  return GLOBAL_POOL->pool;
}

PoolHandle rebuild_global_pool(uint64_t n) {
  const size_t count = static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(n, 1), processor_count()));
  PoolHandle fresh = build_pool(count);
  PoolHandle old;
  {
    auto lk = write_lock();
    old = std::exchange(GLOBAL_POOL->pool, fresh);
    NUM_THREADS.store(count, std::memory_order_seq_cst);
  }
  return fresh;  // `old` goes here, outside the lock; its pool ends with its last handle
}

PoolHandle current_global_pool() {
  auto lk = read_lock();
  return GLOBAL_POOL->pool;
}

void restore_global_pool(PoolHandle saved, uint64_t num_threads) {
  // A pool saved before a fork has no threads in the child: a new one of its size stands in.
  if (saved && inherited_through_fork(*saved)) saved = build_pool(static_cast<size_t>(std::max<uint64_t>(num_threads, 1)));
  PoolHandle old;
  {
    auto lk = write_lock();
    old = std::exchange(GLOBAL_POOL->pool, std::move(saved));
    NUM_THREADS.store(num_threads, std::memory_order_seq_cst);
  }
}

}  // namespace kel::pool
