// The strided copies: every walk of a strided block into row-major order goes through
// copy_strided, runs of unit stride as one memcpy, and a copy that trades the unit-stride axis
// of its source for another one of its destination (a transpose) as 8 x 8 register blocks.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lib/core/array.hpp"
#include "lib/core/layout.hpp"
#include "lib/core/targets.hpp"

namespace kel {

namespace {

using detail::BlockFn;

// d[r * ds + c] = s[c * ss + r] for r, c < 8: the block's source rows are its destination's
// columns.
void block_sse2(const double* s, ptrdiff_t ss, double* d, ptrdiff_t ds) {
  for (ptrdiff_t c = 0; c < 8; c += 2)
    for (ptrdiff_t r = 0; r < 8; r += 2) {
      const __m128d a = _mm_loadu_pd(s + c * ss + r), b = _mm_loadu_pd(s + (c + 1) * ss + r);
      _mm_storeu_pd(d + r * ds + c, _mm_unpacklo_pd(a, b));
      _mm_storeu_pd(d + (r + 1) * ds + c, _mm_unpackhi_pd(a, b));
    }
}

__attribute__((target(KEL_TARGET_AVX2))) void block_avx2(const double* s, ptrdiff_t ss, double* d, ptrdiff_t ds) {
  for (ptrdiff_t c = 0; c < 8; c += 4)
    for (ptrdiff_t r = 0; r < 8; r += 4) {
      const double* q = s + c * ss + r;
      const __m256d r0 = _mm256_loadu_pd(q), r1 = _mm256_loadu_pd(q + ss), r2 = _mm256_loadu_pd(q + 2 * ss),
                    r3 = _mm256_loadu_pd(q + 3 * ss);
      const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
      const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
      double* w = d + r * ds + c;
      _mm256_storeu_pd(w, _mm256_permute2f128_pd(t0, t2, 0x20));
      _mm256_storeu_pd(w + ds, _mm256_permute2f128_pd(t1, t3, 0x20));
      _mm256_storeu_pd(w + 2 * ds, _mm256_permute2f128_pd(t0, t2, 0x31));
      _mm256_storeu_pd(w + 3 * ds, _mm256_permute2f128_pd(t1, t3, 0x31));
    }
}

template <bool Stream>
__attribute__((target(KEL_TARGET_AVX512F))) inline void store(double* at, __m512d v) {
  if constexpr (Stream) _mm512_stream_pd(at, v);
  else _mm512_storeu_pd(at, v);
}

template <bool Stream>
__attribute__((target(KEL_TARGET_AVX512F))) inline void block_avx512_as(const double* s, ptrdiff_t ss, double* d, ptrdiff_t ds) {
  __m512d r[8];
  for (ptrdiff_t c = 0; c < 8; ++c) r[c] = _mm512_loadu_pd(s + c * ss);
  // Pairs of rows interleaved, then 128-bit lanes gathered twice: row j of the result holds
  // element j of every source row.
  const __m512d t0 = _mm512_unpacklo_pd(r[0], r[1]), t1 = _mm512_unpackhi_pd(r[0], r[1]);
  const __m512d t2 = _mm512_unpacklo_pd(r[2], r[3]), t3 = _mm512_unpackhi_pd(r[2], r[3]);
  const __m512d t4 = _mm512_unpacklo_pd(r[4], r[5]), t5 = _mm512_unpackhi_pd(r[4], r[5]);
  const __m512d t6 = _mm512_unpacklo_pd(r[6], r[7]), t7 = _mm512_unpackhi_pd(r[6], r[7]);
  const __m512d u0 = _mm512_shuffle_f64x2(t0, t2, 0x88), u1 = _mm512_shuffle_f64x2(t0, t2, 0xDD);
  const __m512d v0 = _mm512_shuffle_f64x2(t4, t6, 0x88), v1 = _mm512_shuffle_f64x2(t4, t6, 0xDD);
  const __m512d w0 = _mm512_shuffle_f64x2(t1, t3, 0x88), w1 = _mm512_shuffle_f64x2(t1, t3, 0xDD);
  const __m512d x0 = _mm512_shuffle_f64x2(t5, t7, 0x88), x1 = _mm512_shuffle_f64x2(t5, t7, 0xDD);
  store<Stream>(d, _mm512_shuffle_f64x2(u0, v0, 0x88));
  store<Stream>(d + ds, _mm512_shuffle_f64x2(w0, x0, 0x88));
  store<Stream>(d + 2 * ds, _mm512_shuffle_f64x2(u1, v1, 0x88));
  store<Stream>(d + 3 * ds, _mm512_shuffle_f64x2(w1, x1, 0x88));
  store<Stream>(d + 4 * ds, _mm512_shuffle_f64x2(u0, v0, 0xDD));
  store<Stream>(d + 5 * ds, _mm512_shuffle_f64x2(w0, x0, 0xDD));
  store<Stream>(d + 6 * ds, _mm512_shuffle_f64x2(u1, v1, 0xDD));
  store<Stream>(d + 7 * ds, _mm512_shuffle_f64x2(w1, x1, 0xDD));
}

__attribute__((target(KEL_TARGET_AVX512F))) void block_avx512(const double* s, ptrdiff_t ss, double* d, ptrdiff_t ds) {
  block_avx512_as<false>(s, ss, d, ds);
}
__attribute__((target(KEL_TARGET_AVX512F))) void block_avx512_stream(const double* s, ptrdiff_t ss, double* d, ptrdiff_t ds) {
  block_avx512_as<true>(s, ss, d, ds);
}

}  // namespace

namespace detail {
constexpr targets::Single<BlockFn> kTransposeBlock = targets::single("copy transpose block", block_sse2, block_avx2, block_avx512);
// Streaming stores on AVX-512 only; the other levels repeat kTransposeBlock's.
constexpr targets::Single<BlockFn> kStreamedBlock =
    targets::single("copy transpose block, streamed", block_sse2, block_avx2, block_avx512_stream);
}  // namespace detail

namespace {

// d[r * ds + c] = s[c * ss + r] for r < nr, c < nc. Eight source rows at a time are read
// from start to end, so the reads stream and every block writes eight whole cache lines.
void transpose_plane(BlockFn* block, const double* s, ptrdiff_t ss, double* d, ptrdiff_t ds, size_t nr, size_t nc) {
  const ptrdiff_t R = static_cast<ptrdiff_t>(nr), C = static_cast<ptrdiff_t>(nc);
  const ptrdiff_t rb = R - R % 8, cb = C - C % 8;
  for (ptrdiff_t c = 0; c < cb; c += 8) {
    const double* q = s + c * ss;
    double* w = d + c;
    for (ptrdiff_t r = 0; r < rb; r += 8) block(q + r, ss, w + r * ds, ds);
    for (ptrdiff_t r = rb; r < R; ++r)
      for (ptrdiff_t k = 0; k < 8; ++k) w[r * ds + k] = q[k * ss + r];
  }
  for (ptrdiff_t c = cb; c < C; ++c)
    for (ptrdiff_t r = 0; r < R; ++r) d[r * ds + c] = s[c * ss + r];
}

constexpr size_t kSplitRows = 4096;
constexpr size_t kStreamFrom = size_t(1) << 20;

// Copies that step by one element along different axes of source and destination, both at
// least 8 long, as planes of those two axes; false (nothing written) for any other copy.
bool copy_transposing(const View& src, const View& dst) {
  const size_t nd = src.ndim();
  size_t p = nd, q = nd;  // the destination's unit axis, the source's
  for (size_t k = 0; k < nd; ++k) {
    if (src.shape[k] < 8) continue;
    if (dst.strides[k] == 1 && p == nd) p = k;
    if (src.strides[k] == 1 && q == nd) q = k;
  }
  if (p == nd || q == nd || p == q) return false;
  SmallVec<size_t> rest;
  for (size_t k = 0; k < nd; ++k)
    if (k != p && k != q && src.shape[k] > 1) rest.push_back(k);
  const ptrdiff_t ss = src.strides[p], ds = dst.strides[q];
  const size_t nr = src.shape[q], nc = src.shape[p];
  // Destination rows that do not start on a cache line, many of them: a line is shared by
  // two strips of the plane, and between them the strip's other lines push it out of cache,
  // so it is fetched twice. The walk along the destination's rows reads instead.
  if (ds % 8 != 0 && nr >= kSplitRows) return false;
  BlockFn* block = detail::kTransposeBlock();
  BlockFn* const streaming = detail::kStreamedBlock();
  // A destination past the caches takes its lines by streaming stores: every block writes
  // eight whole lines, which then need no read for ownership. It needs every line aligned.
  bool streamed = false;
  const bool lines = reinterpret_cast<uintptr_t>(dst.ptr) % 64 == 0 && ds % 8 == 0 &&
                     std::all_of(rest.begin(), rest.end(), [&](size_t k) { return dst.strides[k] % 8 == 0; });
  if (streaming != block && lines && src.size() * sizeof(double) >= kStreamFrom) {
    block = streaming;
    streamed = true;
  }
  SmallVec<size_t> idx(rest.size(), 0);
  ptrdiff_t os = 0, od = 0;
  for (;;) {
    transpose_plane(block, src.ptr + os, ss, dst.ptr + od, ds, nr, nc);
    size_t j = rest.size();
    for (;;) {
      if (j == 0) {
        if (streamed) _mm_sfence();
        return true;
      }
      const size_t k = rest[--j];
      os += src.strides[k], od += dst.strides[k];
      if (++idx[j] < src.shape[k]) break;
      os -= src.strides[k] * static_cast<ptrdiff_t>(src.shape[k]);
      od -= dst.strides[k] * static_cast<ptrdiff_t>(src.shape[k]);
      idx[j] = 0;
    }
  }
}

}  // namespace

void copy_strided(const View& src, const View& dst) {
  const size_t n = src.size();
  if (n == 0) return;
  if (copy_transposing(src, dst)) return;
  // Walk in the destination's order when it is column-major, so that the writes run
  // contiguously and only the reads are gathered.
  const Order o = dst.is_f_contiguous() && !dst.is_c_contiguous() ? Order::F : Order::C;
  for_each_run_range<2>(src.shape, {dst.ptr, src.ptr}, {dst.strides.span(), src.strides.span()}, o, 0, n,
                        [](std::array<double*, 2> p, size_t len, std::array<ptrdiff_t, 2> s) {
                          double* __restrict d = p[0];
                          const double* __restrict q = p[1];
                          if (s[0] == 1 && s[1] == 1) {
                            std::memcpy(d, q, len * sizeof(double));
                          } else if (s[0] == 1 && s[1] == 0) {
                            std::fill_n(d, len, *q);
                          } else if (s[0] == 1) {
                            const ptrdiff_t step = s[1];
                            for (size_t i = 0; i < len; ++i) d[i] = q[static_cast<ptrdiff_t>(i) * step];
                          } else if (s[1] == 1) {
                            const ptrdiff_t step = s[0];
                            for (size_t i = 0; i < len; ++i) d[static_cast<ptrdiff_t>(i) * step] = q[i];
                          } else {
                            for (size_t i = 0; i < len; ++i) d[static_cast<ptrdiff_t>(i) * s[0]] = q[static_cast<ptrdiff_t>(i) * s[1]];
                          }
                        });
}

void copy_row_major(const View& v, double* out, size_t limit) {
  size_t left = std::min(limit, v.size());
  if (left == 0) return;
  // Whole sub-arrays of the first axis go through one strided copy; the one cut by `limit`
  // is taken apart the same way on the next axis.
  View cur = v;
  for (;;) {
    if (left >= cur.size()) return copy_strided(cur, View{out, cur.shape, c_strides(cur.shape)});
    const size_t inner = cur.size() / cur.shape[0];
    const size_t k = left / inner;
    if (k > 0) {
      View head = cur;
      head.shape[0] = k;
      copy_strided(head, View{out, head.shape, c_strides(head.shape)});
      out += k * inner;
      left -= k * inner;
      if (left == 0) return;
    }
    cur.ptr += static_cast<ptrdiff_t>(k) * cur.strides[0];
    cur.shape.erase(0);
    cur.strides.erase(0);
  }
}

Array row_major_copy(const View& v) {
  Array r = unwrap_shape(Array::uninit(v.shape));
  copy_strided(v, r.view());
  return r;
}

void copy_view_into(const View& v, double* out) { copy_strided(v, View{out, v.shape, c_strides(v.shape)}); }

Array permuted_part(const Array& a, std::span<const size_t> p) {
  Shape shape;
  Strides strides;
  for (size_t k : p) shape.push_back(a.dim(k)), strides.push_back(a.stride(k));
  const size_t n = a.size();
  if (n == 0) return Array::from_parts(Storage::uninit(0), std::move(shape), std::move(strides), 0);
  if (a.is_dense()) {
    // One block: copied whole, so the storage order stays and only the axes are renamed.
    const ptrdiff_t lo = block_offset(a);
    Storage s = Storage::uninit(n);
    std::memcpy(s.data(), a.ptr() + lo, n * sizeof(double));
    return Array::from_parts(std::move(s), std::move(shape), std::move(strides), -lo);
  }
  return row_major_copy(View{a.ptr(), std::move(shape), std::move(strides)});
}


void copy_elements_into(std::span<double> dest, size_t start, size_t count, const Array& src) {
  const size_t n = std::min(count, src.size());
  KEL_CHECK(start <= dest.size() && n <= dest.size() - start, "copy_elements_into past the end of its destination");
  if (n == 0) return;
  double* out = dest.data() + start;
  if (src.is_c_contiguous()) {
    std::memcpy(out, src.ptr(), n * sizeof(double));
    return;
  }
  copy_row_major(src.view(), out, n);
}

namespace {

// One part with its axes reversed.
Array transposed_part(const Array& a) {
  SmallVec<size_t> perm;
  for (size_t k = a.ndim(); k-- > 0;) perm.push_back(k);
  return permuted_part(a, perm);
}

}  // namespace

NdArray transpose_array(const NdArray& a) {
  if (a.ndim() < 2) return a.clone();
  NdArray r{transposed_part(a.data), std::nullopt};
  if (a.imag) r.imag = transposed_part(*a.imag);
  return r;
}


}  // namespace kel
