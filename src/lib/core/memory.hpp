// The one allocator of element blocks: 64-byte aligned doubles; a block of `huge_from` bytes
// or more is 2 MiB aligned and advised for huge pages, so it is written at close to memory
// speed instead of faulting every 4 KiB. Throws std::bad_alloc when storage is refused.
//  - Pages::Fresh (array storage): such a block is a fresh anonymous mapping, zero-filled by
//    the kernel and unmapped when released.
//  - Pages::Reused (scratch that is freed and asked for again, like the FFT's areas): it comes
//    from the heap, which hands the same pages back without new faults.
#pragma once
#include <cstddef>

namespace kel::memory {

inline constexpr size_t kHugePage = size_t(2) << 20;

enum class Pages { Fresh, Reused };

// n doubles (at least one); zeroed when `zero`.
double* allocate(size_t n, bool zero, size_t huge_from, Pages pages = Pages::Fresh);
// Gives back a block from allocate with the same n, huge_from and pages.
void release(double* p, size_t n, size_t huge_from, Pages pages = Pages::Fresh) noexcept;

}  // namespace kel::memory
