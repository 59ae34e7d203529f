// The one allocator of element blocks (64-byte aligned doubles). Throws std::bad_alloc when
// storage is refused.
//
// Blocks from kCacheFrom bytes on are rounded up to a size class and come from a process-wide
// cache of freed blocks: a released block is kept and handed to the next request of its class,
// so a result written where an earlier one lived costs no page faults. Classes from kHugePage
// on are whole huge pages, 2 MiB aligned and advised for huge pages. The cache holds at most
// cache_bound() bytes (1/8 of physical memory, at most 4 GiB); each release and each fresh
// mapping gives the oldest blocks back to the system past it. A child process after fork
// starts with an empty cache.
//
// A zeroed request never takes a cached block: it maps fresh pages, which the kernel zero-fills
// without a pass of ours. Smaller blocks come from the heap (calloc when zeroed).
#pragma once
#include <cstddef>

namespace kel::memory {

inline constexpr size_t kHugePage = size_t(2) << 20;
inline constexpr size_t kCacheFrom = size_t(128) << 10;

// n doubles (at least one); zero-filled when `zero`, otherwise with any contents.
double* allocate(size_t n, bool zero);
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

}  // namespace kel::memory
