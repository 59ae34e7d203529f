#include "lib/core/memory.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// A cached block is poisoned, so a read through a dead array's pointer is still reported; its
// first 2 MiB only, which bounds the shadow memory written per release.
#define KEL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, std::min<size_t>(n, size_t(2) << 20))
#define KEL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, std::min<size_t>(n, size_t(2) << 20))
#else
#define KEL_POISON(p, n) ((void)(p), (void)(n))
#define KEL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kel::memory {

namespace {

// Classes: 128 KiB, then four per doubling below 2 MiB (16 classes); then 1 to 8 huge pages
// (8 classes); then four per doubling of the page count up to 512 pages, 1 GiB (24 classes).
// Larger blocks are mapped and unmapped each time.
constexpr int kSmallClasses = 16;
constexpr int kClasses = 48;
constexpr size_t kLargestPages = 512;

struct SizeClass {
  int index;     // -1: not cached
  size_t bytes;  // length of the block
};

constexpr size_t bytes_of(size_t n) { return (n ? n : 1) * sizeof(double); }

// x rounded up in four steps per doubling: (2^m, 2^(m+1)] in steps of 2^(m-2), for x > 4.
constexpr size_t quarter_round(size_t x, int& m) {
  m = std::bit_width(x - 1) - 1;
  const size_t step = size_t(1) << (m - 2);
  return (x + step - 1) / step * step;
}

constexpr SizeClass size_class(size_t bytes) {
  if (bytes <= kCacheFrom) return {0, kCacheFrom};
  int m = 0;
  if (bytes <= kHugePage - (kHugePage >> 3)) {
    const size_t c = quarter_round(bytes, m);
    return {1 + (m - 17) * 4 + static_cast<int>(c >> (m - 2)) - 5, c};
  }
  const size_t pages = (bytes + kHugePage - 1) / kHugePage;
  if (pages <= 8) return {kSmallClasses + static_cast<int>(pages) - 1, pages * kHugePage};
  const size_t c = quarter_round(pages, m);
  if (c > kLargestPages) return {-1, pages * kHugePage};
  return {kSmallClasses + 8 + (m - 3) * 4 + static_cast<int>(c >> (m - 2)) - 5, c * kHugePage};
}

constexpr size_t class_bytes(int i) {
  if (i == 0) return kCacheFrom;
  if (i < kSmallClasses) return size_t(5 + (i - 1) % 4) << (17 + (i - 1) / 4 - 2);
  if (i < kSmallClasses + 8) return size_t(i - kSmallClasses + 1) * kHugePage;
  const int j = i - kSmallClasses - 8;
  return (size_t(5 + j % 4) << (3 + j / 4 - 2)) * kHugePage;
}

// Every request lands in a class that holds it, wastes at most a quarter of it or less than
// one huge page, and whose index names that length.
constexpr bool classes_hold() {
  for (size_t b = kCacheFrom - 8; b <= (kLargestPages + 8) * kHugePage; b += b < (size_t(64) << 20) ? 4096 : kHugePage) {
    const SizeClass c = size_class(b);
    if (c.bytes < b || (b > kCacheFrom && c.bytes - b > std::max(c.bytes / 4, kHugePage - 1))) return false;
    if (c.index >= kClasses || (c.index >= 0 && class_bytes(c.index) != c.bytes)) return false;
    if ((c.index < 0) != (b > kLargestPages * kHugePage)) return false;
    if (c.bytes >= kHugePage && c.bytes % kHugePage) return false;
  }
  for (int i = 1; i < kClasses; ++i)
    if (class_bytes(i) <= class_bytes(i - 1)) return false;
  return class_bytes(kClasses - 1) == kLargestPages * kHugePage;
}
static_assert(classes_hold());

// A cached block; the node lives outside the block so that an untouched block stays so.
struct Node {
  void* p;
  uint64_t stamp;  // release order: the smallest is the oldest
  uint64_t kept;   // when it was released, on the coarse monotonic clock (ns)
  Node* newer;
  Node* older;
};

// Coarse is enough for a decay of a second, and costs no system call.
uint64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// What a release leaves cached of blocks that no loop is reusing: with no thread of its own the
// cache gives idle blocks back only when it is called, so this is what a process keeps while
// it makes no call (beyond a loop's blocks).
constexpr size_t kKeepUnused = size_t(32) << 20;
// A class is a loop's while requests of one of its last two lengths come at most kLoopGap
// requests apart, kLoopRun of them in a row (a loop's second call on); it keeps up to
// kLoopBlocks blocks past kKeepUnused. Lengths, not classes: a churn of varied sizes meets the
// same class often, the same length seldom.
constexpr uint64_t kLoopGap = 4;
constexpr uint32_t kLoopRun = 2;
constexpr size_t kLoopBlocks = 4;

struct alignas(64) Class {
  std::mutex lock;
  Node* newest = nullptr;
  Node* oldest = nullptr;
  // Stamp of the oldest block (UINT64_MAX when empty), read without the lock to pick a victim.
  std::atomic<uint64_t> oldest_stamp{UINT64_MAX};
  std::atomic<size_t> held{0};  // blocks listed
  // The latest request that could take a block of this class (Cache::requests), the lengths of
  // the last two, and how many came in a row of those lengths each within kLoopGap of the one
  // before: a guide only, updated without order.
  std::atomic<uint64_t> last_request{0};
  std::atomic<size_t> lengths[2] = {0, 0};
  std::atomic<uint32_t> run{0};
};

struct Cache {
  Class classes[kClasses];
  std::mutex trim_lock;  // one thread gives blocks back at a time (never on the hot path)
  std::atomic<size_t> bytes{0};
  std::atomic<size_t> blocks{0};
  std::atomic<size_t> bound{0};
  std::atomic<uint64_t> clock{0};
  std::atomic<size_t> hits{0};
  std::atomic<size_t> maps{0};
  std::atomic<uint64_t> idle_ns{1000000000};
  // When the oldest cached block falls idle, or earlier (a block taken since leaves it early):
  // UINT64_MAX with nothing cached. Calls past it give idle blocks back.
  std::atomic<uint64_t> due{UINT64_MAX};
  std::atomic<uint64_t> requests{0};  // requests that could take a cached block
};

size_t default_bound() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  const size_t phys = pages > 0 && page > 0 ? size_t(pages) * size_t(page) : 0;
  rlimit as{};
  const size_t address = getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY ? size_t(as.rlim_cur) : 0;
  return detail::bound_for(detail::usable_memory("", phys, address));
}

Cache& cache();

// Every thread that allocates may be inside a pass or a list when another forks: the child
// gets the locks free and the lists whole.
void fork_prepare() {
  Cache& c = cache();
  c.trim_lock.lock();
  for (Class& k : c.classes) k.lock.lock();
}

void fork_parent() {
  Cache& c = cache();
  for (Class& k : c.classes) k.lock.unlock();
  c.trim_lock.unlock();
}

// The 2 MiB aligned range last given back, as its address with its length in huge pages in the
// low bits (0: none): the next fresh mapping asks for it first, which costs one call where an
// unaligned mapping costs three (the mapping and the trimming of both ends).
std::atomic<uintptr_t> freed_range{0};

void unmap(void* p, size_t len) {
  KEL_UNPOISON(p, len);
  munmap(p, len);
  if (len >= kHugePage && len / kHugePage < kHugePage)
    freed_range.store(reinterpret_cast<uintptr_t>(p) | (len / kHugePage), std::memory_order_relaxed);
}

// The child gets copies of the parent's cached mappings, which its own arrays never asked for.
void fork_child() {
  Cache& c = cache();
  for (int i = 0; i < kClasses; ++i) {
    Class& k = c.classes[i];
    const size_t len = class_bytes(i);
    for (Node* q = k.newest; q;) {
      Node* next = q->older;
      unmap(q->p, len);
      delete q;
      q = next;
    }
    k.newest = k.oldest = nullptr;
    k.oldest_stamp.store(UINT64_MAX, std::memory_order_relaxed);
    k.held.store(0, std::memory_order_relaxed);
    k.lock.unlock();
  }
  c.bytes.store(0);
  c.blocks.store(0);
  c.due.store(UINT64_MAX);
  c.trim_lock.unlock();
}

Cache& cache() {
  // Never destroyed: blocks may be released by thread-local areas after static destruction.
  static Cache* c = [] {
    Cache* made = new Cache;
    made->bound.store(default_bound());
    pthread_atfork(fork_prepare, fork_parent, fork_child);
    return made;
  }();
  return *c;
}

// A block of len bytes mapped afresh (zero-filled by the kernel), 2 MiB aligned from kHugePage
// on, and then advised for huge pages when `huge`: a huge page costs one fault for 512 pages
// written, but here its first touch may wait for the kernel to compact memory (milliseconds),
// which a block written only here and there never earns back. Null when the system refuses.
void* map_fresh(size_t len, bool huge) {
  if (len < kHugePage) {
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  if (uintptr_t r = freed_range.load(std::memory_order_relaxed);
      (r & (kHugePage - 1)) * kHugePage >= len && freed_range.compare_exchange_strong(r, 0, std::memory_order_relaxed)) {
    void* want = reinterpret_cast<void*>(r & ~uintptr_t(kHugePage - 1));
    // Fails when another mapping took the range meanwhile; a system that ignores the flag may
    // place it elsewhere.
    void* p = mmap(want, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == want) {
      if (huge) madvise(p, len, MADV_HUGEPAGE);
      return p;
    }
    if (p != MAP_FAILED) munmap(p, len);
  }
  // One huge page more than needed, then both ends trimmed to the aligned block.
  void* raw = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (base + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > base) munmap(raw, aligned - base);
  const size_t tail = (base + len + kHugePage) - (aligned + len);
  if (tail) munmap(reinterpret_cast<void*>(aligned + len), tail);
  void* p = reinterpret_cast<void*>(aligned);
  if (huge) madvise(p, len, MADV_HUGEPAGE);
  return p;
}

// Takes the oldest node off k's list; k.lock held.
Node* pop_oldest(Class& k) {
  Node* q = k.oldest;
  if (!q) return nullptr;
  k.oldest = q->newer;
  if (k.oldest) k.oldest->older = nullptr;
  else k.newest = nullptr;
  k.oldest_stamp.store(k.oldest ? k.oldest->stamp : UINT64_MAX, std::memory_order_relaxed);
  k.held.fetch_sub(1, std::memory_order_relaxed);
  return q;
}

// Gives a node's block of class `index` back to the system.
void drop(Cache& c, int index, Node* q) {
  const size_t len = class_bytes(index);
  c.bytes.fetch_sub(len, std::memory_order_relaxed);
  c.blocks.fetch_sub(1, std::memory_order_relaxed);
  unmap(q->p, len);
  delete q;
}

// Gives back every block kept at least `idle` before `now`; returns when the next block falls
// due, or 0 when none is cached. trim_lock held.
uint64_t decay_locked(Cache& c, uint64_t now, uint64_t idle) {
  uint64_t next = 0;
  for (int i = 0; i < kClasses; ++i) {
    Class& k = c.classes[i];
    while (k.oldest_stamp.load(std::memory_order_relaxed) != UINT64_MAX) {
      Node* q = nullptr;
      uint64_t due = 0;
      {
        std::lock_guard g(k.lock);
        if (!k.oldest) break;
        // Lists run from the last released to the first, so the oldest end decays first.
        if (k.oldest->kept + idle <= now) q = pop_oldest(k);
        else due = k.oldest->kept + idle;
      }
      if (!q) {
        if (!next || due < next) next = due;
        break;
      }
      drop(c, i, q);
    }
  }
  return next;
}

void lower_due(Cache& c, uint64_t t) {
  uint64_t d = c.due.load();
  while (t < d && !c.due.compare_exchange_weak(d, t)) {
  }
}

// Called by allocations and releases: past the due time, gives the idle blocks back. A thread
// that finds a pass under way goes on; the pass clears `due` before it walks the lists, so a
// block kept meanwhile lowers it again and is not missed.
void decay(Cache& c, uint64_t now) {
  if (now < c.due.load(std::memory_order_relaxed)) return;
  std::unique_lock held(c.trim_lock, std::try_to_lock);
  if (!held) return;
  c.due.store(UINT64_MAX);
  if (const uint64_t next = decay_locked(c, now, c.idle_ns.load(std::memory_order_relaxed))) lower_due(c, next);
}

// Counts a request of `bytes` that could take a block of class `index`.
void note_request(Cache& c, int index, size_t bytes) {
  Class& k = c.classes[index];
  const uint64_t t = c.requests.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint64_t last = k.last_request.exchange(t, std::memory_order_relaxed);
  const size_t before = k.lengths[0].exchange(bytes, std::memory_order_relaxed);
  const bool again = before == bytes || k.lengths[1].load(std::memory_order_relaxed) == bytes;
  if (before != bytes) k.lengths[1].store(before, std::memory_order_relaxed);
  const uint32_t run = k.run.load(std::memory_order_relaxed);
  k.run.store(again && t - last <= kLoopGap ? std::min<uint32_t>(run + 1, kLoopRun) : 1, std::memory_order_relaxed);
}

// Blocks of class k that stay past kKeepUnused: those a loop that runs now reuses.
size_t loop_blocks(const Cache& c, const Class& k) {
  const uint64_t t = c.requests.load(std::memory_order_relaxed);
  const bool looping = t - k.last_request.load(std::memory_order_relaxed) <= kLoopGap &&
                       k.run.load(std::memory_order_relaxed) >= kLoopRun;
  return looping ? kLoopBlocks : 0;
}

// Gives the oldest blocks back until at most `limit` bytes stay cached; with spare_loops, the
// newest blocks of loops that run now stay, and do not count against the limit (a call that
// makes five results of one length keeps them all for its next call).
void trim(Cache& c, size_t limit, bool spare_loops = false) {
  if (c.bytes.load(std::memory_order_relaxed) <= limit) return;
  if (spare_loops) {
    for (int i = 0; i < kClasses; ++i) {
      const Class& k = c.classes[i];
      const size_t held = k.held.load(std::memory_order_relaxed);
      if (held) limit += std::min(held, loop_blocks(c, k)) * class_bytes(i);
    }
    if (c.bytes.load(std::memory_order_relaxed) <= limit) return;
  }
  std::lock_guard held(c.trim_lock);
  while (c.bytes.load(std::memory_order_relaxed) > limit) {
    int victim = -1;
    uint64_t oldest = UINT64_MAX;
    for (int i = 0; i < kClasses; ++i) {
      const Class& k = c.classes[i];
      const uint64_t s = k.oldest_stamp.load(std::memory_order_relaxed);
      if (s < oldest && (!spare_loops || k.held.load(std::memory_order_relaxed) > loop_blocks(c, k)))
        oldest = s, victim = i;
    }
    if (victim < 0) return;  // the bytes counted are in flight between a list and the count
    Class& k = c.classes[victim];
    Node* q;
    {
      std::lock_guard g(k.lock);
      q = pop_oldest(k);
    }
    if (q) drop(c, victim, q);
  }
}

// The newest block of a class, or null.
void* take(Cache& c, int index) {
  Class& k = c.classes[index];
  Node* q;
  {
    std::lock_guard g(k.lock);
    q = k.newest;
    if (!q) return nullptr;
    k.newest = q->older;
    if (k.newest) k.newest->newer = nullptr;
    else k.oldest = nullptr, k.oldest_stamp.store(UINT64_MAX, std::memory_order_relaxed);
    k.held.fetch_sub(1, std::memory_order_relaxed);
  }
  const size_t len = class_bytes(index);
  c.bytes.fetch_sub(len, std::memory_order_relaxed);
  c.blocks.fetch_sub(1, std::memory_order_relaxed);
  c.hits.fetch_add(1, std::memory_order_relaxed);
  void* p = q->p;
  delete q;
  KEL_UNPOISON(p, len);
  return p;
}

void keep(Cache& c, int index, void* p, uint64_t now) {
  const size_t len = class_bytes(index);
  Node* q = new (std::nothrow) Node{p, c.clock.fetch_add(1, std::memory_order_relaxed), now, nullptr, nullptr};
  if (!q) {
    unmap(p, len);
    return;
  }
  // Poisoned before it is listed: once listed, another thread may take and unpoison it.
  KEL_POISON(p, len);
  Class& k = c.classes[index];
  {
    std::lock_guard g(k.lock);
    q->older = k.newest;
    if (k.newest) k.newest->newer = q;
    k.newest = q;
    if (!k.oldest) {
      k.oldest = q;
      k.oldest_stamp.store(q->stamp, std::memory_order_relaxed);
    }
    k.held.fetch_add(1, std::memory_order_relaxed);
  }
  c.bytes.fetch_add(len, std::memory_order_relaxed);
  c.blocks.fetch_add(1, std::memory_order_relaxed);
  lower_due(c, now + c.idle_ns.load(std::memory_order_relaxed));
}

// A block below kCacheFrom: one plain allocation with room to start the block on a 64-byte
// boundary, the address it came from kept in the word before the block (aligned_alloc costs
// about twice a plain malloc at a few KiB).
constexpr size_t kSmallPad = 64;

double* small_block(void* raw) {
  const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + kSmallPad) & ~uintptr_t(kSmallPad - 1);
  void** p = reinterpret_cast<void**>(at);
  p[-1] = raw;
  return reinterpret_cast<double*>(p);
}

}  // namespace

double* allocate(size_t n, Fill fill) {
  if (n > (SIZE_MAX - 2 * kHugePage) / sizeof(double)) throw std::bad_alloc();
  const size_t bytes = bytes_of(n);
  if (bytes < kCacheFrom) {
    // calloc hands zeroed blocks over without a pass of its own where it can.
    void* raw = fill == Fill::any ? std::malloc(bytes + kSmallPad) : std::calloc(1, bytes + kSmallPad);
    if (!raw) throw std::bad_alloc();
    return small_block(raw);
  }
  const SizeClass sc = size_class(bytes);
  Cache& c = cache();
  const uint64_t now = now_ns();
  // A fresh mapping is cleared by the kernel page by page on first touch, at a fault each: a
  // block that will be written across is cheaper cleared in one pass where it is cached.
  if (fill != Fill::zero && sc.index >= 0) {
    note_request(c, sc.index, bytes);
    if (void* p = take(c, sc.index)) {
      decay(c, now);
      if (fill == Fill::cleared) std::memset(p, 0, bytes);
      return static_cast<double*>(p);
    }
  }
  decay(c, now);
  // Room for this block once it is released; cached blocks are the first memory to give up.
  const size_t bound = c.bound.load(std::memory_order_relaxed);
  if (sc.bytes <= bound) trim(c, bound - sc.bytes);
  const bool huge = fill != Fill::zero;
  void* p = map_fresh(sc.bytes, huge);
  if (!p) {
    trim(c, 0);
    p = map_fresh(sc.bytes, huge);
    if (!p) throw std::bad_alloc();
  }
  c.maps.fetch_add(1, std::memory_order_relaxed);
  return static_cast<double*>(p);
}

void release(double* p, size_t n) noexcept {
  if (!p) return;
  const size_t bytes = bytes_of(n);
  if (bytes < kCacheFrom) {
    std::free(reinterpret_cast<void**>(p)[-1]);
    return;
  }
  const SizeClass sc = size_class(bytes);
  Cache& c = cache();
  const uint64_t now = now_ns();
  const size_t bound = c.bound.load(std::memory_order_relaxed);
  if (sc.index < 0 || sc.bytes > bound) {
    unmap(p, sc.bytes);
    decay(c, now);
    return;
  }
  keep(c, sc.index, p, now);
  decay(c, now);
  trim(c, bound);
  trim(c, kKeepUnused, true);
}

size_t block_bytes(size_t n) {
  const size_t bytes = bytes_of(n);
  return bytes < kCacheFrom ? bytes : size_class(bytes).bytes;
}

CacheStats cache_stats() {
  Cache& c = cache();
  return {c.bytes.load(), c.blocks.load(), c.bound.load(), c.hits.load(), c.maps.load()};
}

size_t cache_bound() { return cache().bound.load(); }

size_t set_cache_bound(size_t bytes) {
  Cache& c = cache();
  const size_t old = c.bound.exchange(bytes);
  trim(c, bytes);
  return old;
}

void empty_cache() { trim(cache(), 0); }

uint64_t set_idle_limit(uint64_t ns) {
  Cache& c = cache();
  const uint64_t old = c.idle_ns.exchange(ns);
  c.due.store(0);  // the next call looks again
  return old;
}

namespace detail {

namespace {

// A limit read from a cgroup file: 0 when absent, unreadable, "max", or past 2^62 (v1 writes
// "no limit" as a page-rounded INT64_MAX).
uint64_t read_limit(const std::string& path) {
  std::ifstream f(path);
  std::string text;
  if (!(f >> text)) return 0;
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v >= (uint64_t(1) << 62) ? 0 : v;
}

size_t cgroup_limit(const std::string& root) {
  std::ifstream f(root + "/proc/self/cgroup");
  size_t least = 0;
  const auto take_limit = [&](uint64_t v) {
    if (v && (!least || v < least)) least = size_t(v);
  };
  std::string line;
  while (std::getline(f, line)) {
    // hierarchy:controllers:path
    const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string_view controllers(line.data() + a + 1, b - a - 1);
    std::string path = line.substr(b + 1);
    if (path.empty() || path[0] != '/') continue;
    if (a == 1 && line[0] == '0' && controllers.empty()) {
      // v2: every ancestor's memory.max bounds the process too; the root has none.
      for (;;) {
        take_limit(read_limit(root + "/sys/fs/cgroup" + (path == "/" ? "" : path) + "/memory.max"));
        if (path == "/") break;
        const size_t s = path.rfind('/');
        path = s == 0 ? "/" : path.substr(0, s);
      }
      continue;
    }
    bool memory = false;
    for (size_t i = 0; i <= controllers.size();) {
      const size_t j = std::min(controllers.find(',', i), controllers.size());
      memory |= controllers.substr(i, j - i) == "memory";
      i = j + 1;
    }
    if (!memory) continue;
    // v1: a container sees its own group at the top of the hierarchy, under the host's path.
    take_limit(read_limit(root + "/sys/fs/cgroup/memory" + (path == "/" ? "" : path) + "/memory.limit_in_bytes"));
    take_limit(read_limit(root + "/sys/fs/cgroup/memory/memory.limit_in_bytes"));
  }
  return least;
}

}  // namespace

size_t usable_memory(const std::string& root, size_t physical, size_t address_limit) {
  size_t least = physical;
  for (const size_t v : {cgroup_limit(root), address_limit})
    if (v && (!least || v < least)) least = v;
  return least;
}

size_t bound_for(size_t usable) { return std::min(usable / 8, size_t(4) << 30); }

}  // namespace detail

}  // namespace kel::memory
