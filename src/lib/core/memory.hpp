// The one allocator of element blocks (64-byte aligned doubles). Throws std::bad_alloc when
// storage is refused.
//
// Blocks from kCacheFrom bytes on are rounded up to a size class and come from a process-wide
// cache of freed blocks: a released block is kept and handed to the next request of its class,
// so a result written where an earlier one lived costs no page faults. Fresh blocks from
// kHugePage on are whole huge pages, 2 MiB aligned; those a caller will write across are advised
// for huge pages. The cache holds at most cache_bound() bytes (1/8 of the memory the process may
// use, at most 4 GiB); each release and each fresh mapping gives the oldest blocks back to the
// system past it. The cache has no thread of its own: each allocation and release of a cached
// size gives back the blocks not reused for about a second, and a release leaves at most 32 MiB
// cached besides the newest few blocks of each class a loop is reusing (a length requested
// again and again within a few requests), so a process that stops calling holds little. A child
// process after fork starts with an empty cache.
//
// Smaller blocks come from the heap (calloc when zeroed).
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace kel::memory {

inline constexpr size_t kHugePage = size_t(2) << 20;
inline constexpr size_t kCacheFrom = size_t(128) << 10;

enum class Fill {
  any,      // any contents: the caller writes every element
  zero,     // zero-filled; most of it may stay untouched: fresh zero pages, never a cached block
  cleared,  // zero-filled, then written across by the caller: a cached block, cleared here
};

// n doubles (at least one), filled as `fill` says.
double* allocate(size_t n, Fill fill);
// Gives back a block from allocate with the same n.
void release(double* p, size_t n) noexcept;

// Bytes of the block that a request of n doubles occupies (its class's size when cached).
size_t block_bytes(size_t n);

struct CacheStats {
  size_t bytes = 0;   // held in the cache
  size_t blocks = 0;  // held in the cache
  size_t bound = 0;
  size_t hits = 0;    // requests served from the cache
  size_t maps = 0;    // fresh mappings made
};
CacheStats cache_stats();
size_t cache_bound();
// Sets the bound (for tests), gives back what is above it and returns the previous bound.
size_t set_cache_bound(size_t bytes);
// Gives every cached block back to the system.
void empty_cache();
// Nanoseconds a cached block may stay unused before the next allocation or release gives it
// back (for tests; the default is one second). Returns the previous value.
uint64_t set_idle_limit(uint64_t ns);

// Uninitialised room for n trivial items (at least one) from allocate, given back at scope
// end; on huge pages when large, where scattered stores would miss the TLB on 4 KiB pages.
template <class T>
class Scratch {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % sizeof(double) == 0 && alignof(T) <= 64);

 public:
  explicit Scratch(size_t n)
      : words_(std::max<size_t>(1, n * (sizeof(T) / sizeof(double)))),
        p_(reinterpret_cast<T*>(allocate(words_, Fill::any))) {}
  ~Scratch() { release(reinterpret_cast<double*>(p_), words_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* get() const { return p_; }
  T& operator[](size_t i) const { return p_[i]; }

 private:
  size_t words_;
  T* p_;
};

namespace detail {
// The memory this process may use: the least of `physical`, the cgroup limit found below `root`
// (a prefix of every path read: empty in use, a prepared tree in tests) and `address_limit`
// (0: none). The cgroup limit is v2's
// memory.max along the process's path in root/proc/self/cgroup, ancestors included, else v1's
// memory.limit_in_bytes of its memory controller.
size_t usable_memory(const std::string& root, size_t physical, size_t address_limit);
// The cache's bound for that much usable memory.
size_t bound_for(size_t usable);
}  // namespace detail

}  // namespace kel::memory
