#include "lib/core/memory.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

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
  Node* newer;
  Node* older;
};

struct alignas(64) Class {
  std::mutex lock;
  Node* newest = nullptr;
  Node* oldest = nullptr;
  // Stamp of the oldest block (UINT64_MAX when empty), read without the lock to pick a victim.
  std::atomic<uint64_t> oldest_stamp{UINT64_MAX};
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
};

size_t default_bound() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  const size_t phys = pages > 0 && page > 0 ? size_t(pages) * size_t(page) : 0;
  return std::min(phys / 8, size_t(4) << 30);
}

Cache& cache();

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

void unmap(void* p, size_t len) {
  KEL_UNPOISON(p, len);
  munmap(p, len);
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
    k.lock.unlock();
  }
  c.bytes.store(0);
  c.blocks.store(0);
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

// A block of len bytes mapped afresh (zero-filled by the kernel); 2 MiB aligned and advised
// for huge pages from kHugePage on. Null when the system refuses.
void* map_fresh(size_t len) {
  if (len < kHugePage) {
    void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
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
  madvise(p, len, MADV_HUGEPAGE);
  return p;
}

// Gives the oldest blocks back until at most `limit` bytes stay cached.
void trim(Cache& c, size_t limit) {
  if (c.bytes.load(std::memory_order_relaxed) <= limit) return;
  std::lock_guard held(c.trim_lock);
  while (c.bytes.load(std::memory_order_relaxed) > limit) {
    int victim = -1;
    uint64_t oldest = UINT64_MAX;
    for (int i = 0; i < kClasses; ++i) {
      const uint64_t s = c.classes[i].oldest_stamp.load(std::memory_order_relaxed);
      if (s < oldest) oldest = s, victim = i;
    }
    if (victim < 0) return;  // the bytes counted are in flight between a list and the count
    Class& k = c.classes[victim];
    Node* q;
    {
      std::lock_guard g(k.lock);
      q = k.oldest;
      if (!q) continue;
      k.oldest = q->newer;
      if (k.oldest) k.oldest->older = nullptr;
      else k.newest = nullptr;
      k.oldest_stamp.store(k.oldest ? k.oldest->stamp : UINT64_MAX, std::memory_order_relaxed);
    }
    const size_t len = class_bytes(victim);
    c.bytes.fetch_sub(len, std::memory_order_relaxed);
    c.blocks.fetch_sub(1, std::memory_order_relaxed);
    unmap(q->p, len);
    delete q;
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

void keep(Cache& c, int index, void* p) {
  const size_t len = class_bytes(index);
  Node* q = new (std::nothrow) Node{p, c.clock.fetch_add(1, std::memory_order_relaxed), nullptr, nullptr};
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
  }
  c.bytes.fetch_add(len, std::memory_order_relaxed);
  c.blocks.fetch_add(1, std::memory_order_relaxed);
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

double* allocate(size_t n, bool zero) {
  if (n > (SIZE_MAX - 2 * kHugePage) / sizeof(double)) throw std::bad_alloc();
  const size_t bytes = bytes_of(n);
  if (bytes < kCacheFrom) {
    // calloc hands zeroed blocks over without a pass of its own where it can.
    void* raw = zero ? std::calloc(1, bytes + kSmallPad) : std::malloc(bytes + kSmallPad);
    if (!raw) throw std::bad_alloc();
    return small_block(raw);
  }
  const SizeClass sc = size_class(bytes);
  Cache& c = cache();
  if (!zero && sc.index >= 0)
    if (void* p = take(c, sc.index)) return static_cast<double*>(p);
  // Room for this block once it is released; cached blocks are the first memory to give up.
  const size_t bound = c.bound.load(std::memory_order_relaxed);
  if (sc.bytes <= bound) trim(c, bound - sc.bytes);
  void* p = map_fresh(sc.bytes);
  if (!p) {
    trim(c, 0);
    p = map_fresh(sc.bytes);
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
  const size_t bound = c.bound.load(std::memory_order_relaxed);
  if (sc.index < 0 || sc.bytes > bound) {
    unmap(p, sc.bytes);
    return;
  }
  keep(c, sc.index, p);
  trim(c, bound);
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

}  // namespace kel::memory
