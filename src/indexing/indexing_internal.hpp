// What the key, planning and gather files of the subsystem share, and its single loops (one
// table each, lib/core/targets.hpp) for the tests.
#pragma once
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#include "indexing/indexing.hpp"
#include "lib/core/targets.hpp"

namespace kel::indexing {

// The shape an index item contributes to the index shape: none for an integer.
inline Shape block_shape(const IndexItem& it) {
  if (it.kind == IndexItem::Kind::Int) return {};
  if (it.kind == IndexItem::Kind::List) return Shape{it.indices.size()};
  return it.shape;
}

namespace detail {

// out[i] = adjust(float_to_int64(p[i]), dim) for i < n; true when every result lies in [0, dim)
// (negatives wrap high).
using ConvertFn = bool(const double* p, int64_t* out, size_t n, uint64_t dim);
extern const targets::Single<ConvertFn> kConvertIndices;

// Appends first + i for the values v[i] equal to 1.0 at out and moves out past them; false
// when some value is neither 0.0 nor 1.0 (-0.0 is 0.0). out has room for eight more positions
// than it receives.
using MaskFn = bool(const double* v, size_t n, uint64_t first, uint64_t*& out);
extern const targets::Single<MaskFn> kCompactMask;

// gather_indexed (indexing.hpp).
using GatherFn = bool(const double* src, ptrdiff_t stride, const double* p, size_t n, uint64_t dim, double* out);
extern const targets::Single<GatherFn> kGatherIndexed;

}  // namespace detail

// The lanes of x in [0, dim), as all-ones lanes (dzero and ddim: 0.0 and dim in every lane);
// NaN lanes are outside.
__attribute__((target(KEL_TARGET_AVX2), always_inline)) inline __m256d inside_axis(__m256d x, __m256d dzero,
                                                                                 __m256d ddim) {
  return _mm256_and_pd(_mm256_cmp_pd(x, dzero, _CMP_GE_OQ), _mm256_cmp_pd(x, ddim, _CMP_LT_OQ));
}

// The conversion of one piece of an index list on the calling thread.
inline bool convert_piece(const double* p, int64_t* out, size_t n, uint64_t dim) {
  return detail::kConvertIndices()(p, out, n, dim);
}

}  // namespace kel::indexing
