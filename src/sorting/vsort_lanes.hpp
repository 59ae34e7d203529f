// The vector types and lane helpers of the AVX-512 sorting files. Included only inside their
// KEL_TARGET_AVX512 region: everything here has internal linkage, so no other file can pick up
// a copy compiled for AVX-512.
#pragma once
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace kel::vsort {

namespace {

using V = __m512i;
using M = __mmask8;

inline M tail_lanes(size_t n, size_t i) { return n - i >= 8 ? M(0xFF) : M((1u << (n - i)) - 1); }

// (A function, not a constant: a namespace-scope vector would be built at load time, on any
// processor.)
inline V sign_bit() { return _mm512_set1_epi64(int64_t(uint64_t(1) << 63)); }

}  // namespace

}  // namespace kel::vsort
