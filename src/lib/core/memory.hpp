// The one allocator of element blocks: 64-byte aligned doubles; a block of `huge_from` bytes
// or more is a fresh 2 MiB-aligned anonymous mapping advised for huge pages, so a large new
// result is written at close to memory speed instead of faulting every 4 KiB, and comes
// zero-filled from the kernel. Throws std::bad_alloc when storage is refused.
#pragma once
#include <cstddef>

namespace kel::memory {

inline constexpr size_t kHugePage = size_t(2) << 20;

// n doubles (at least one); zeroed when `zero`.
double* allocate(size_t n, bool zero, size_t huge_from);
// Gives back a block from allocate with the same n and huge_from.
void release(double* p, size_t n, size_t huge_from) noexcept;

}  // namespace kel::memory
