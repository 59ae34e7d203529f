#include "lib/core/memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kel::memory {

namespace {

size_t bytes_of(size_t n) { return (n ? n : 1) * sizeof(double); }

size_t mapped_length(size_t n) { return (bytes_of(n) + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

double* allocate(size_t n, bool zero, size_t huge_from, Pages pages) {
  if (n > (SIZE_MAX - 2 * kHugePage) / sizeof(double)) throw std::bad_alloc();
  const size_t bytes = bytes_of(n);
  if (bytes >= huge_from && pages == Pages::Reused) {
    const size_t len = mapped_length(n);
    void* p = std::aligned_alloc(kHugePage, len);
    if (!p) throw std::bad_alloc();
    madvise(p, len, MADV_HUGEPAGE);
    if (zero) std::memset(p, 0, bytes);
    return static_cast<double*>(p);
  }
  if (bytes >= huge_from) {
    // Map one huge page more than needed, then trim both ends to the aligned block.
    const size_t len = mapped_length(n);
    void* raw = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (base + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (aligned > base) munmap(raw, aligned - base);
    const size_t tail = (base + len + kHugePage) - (aligned + len);
    if (tail) munmap(reinterpret_cast<void*>(aligned + len), tail);
    void* p = reinterpret_cast<void*>(aligned);
    madvise(p, len, MADV_HUGEPAGE);
    return static_cast<double*>(p);
  }
  // calloc hands large zeroed blocks over as fresh zero pages without a pass of its own.
  void* p = zero ? std::calloc(n ? n : 1, sizeof(double)) : std::aligned_alloc(64, (bytes + 63) & ~size_t(63));
  if (!p) throw std::bad_alloc();
  return static_cast<double*>(p);
}

void release(double* p, size_t n, size_t huge_from, Pages pages) noexcept {
  if (!p) return;
  if (bytes_of(n) >= huge_from && pages == Pages::Fresh)
    munmap(p, mapped_length(n));
  else
    std::free(p);
}

}  // namespace kel::memory
