// Key items: slices clamped, index arrays and whole masks converted, keys completed; the index
// lists' storage.
#include <algorithm>
#include <cstring>

#include <immintrin.h>

#include "indexing/indexing.hpp"
#include "indexing/indexing_internal.hpp"
#include "lib/core/int64.hpp"
#include "lib/core/memory.hpp"
#include "lib/core/targets.hpp"

namespace kel::indexing {

// Index lists share the storage blocks of arrays: large ones are written once right after
// allocation, and a reused block spares their page faults.
void* index_alloc(size_t bytes) { return memory::allocate((bytes + sizeof(double) - 1) / sizeof(double), memory::Fill::any); }

void index_free(void* p, size_t bytes) noexcept {
  memory::release(static_cast<double*>(p), (bytes + sizeof(double) - 1) / sizeof(double));
}

size_t slice_length(int64_t start, int64_t stop, int64_t step) {
  // Bounds lie in [-1, n], so their distance fits; the step's magnitude is taken unsigned,
  // as -INT64_MIN has no signed value.
  if (step > 0)
    return start < stop ? static_cast<size_t>(static_cast<uint64_t>(stop - start - 1) / static_cast<uint64_t>(step) + 1) : 0;
  return start > stop ? static_cast<size_t>(static_cast<uint64_t>(start - stop - 1) / (0 - static_cast<uint64_t>(step)) + 1) : 0;
}

size_t IndexItem::slice_length() const { return indexing::slice_length(start, stop, step); }

SliceBounds clamp_slice(std::optional<int64_t> start, std::optional<int64_t> stop, int64_t step, size_t dim) {
  const int64_t n = static_cast<int64_t>(dim);
  const int64_t lower = step < 0 ? -1 : 0;
  const int64_t upper = step < 0 ? n - 1 : n;
  auto clamp = [&](std::optional<int64_t> v, int64_t none) {
    if (!v) return none;
    return std::clamp(adjust(*v, dim), lower, upper);
  };
  return {clamp(start, step < 0 ? n - 1 : 0), clamp(stop, step < 0 ? -1 : n)};
}

Result<IndexItem> slice_item(std::optional<int64_t> start, std::optional<int64_t> stop,
                             std::optional<int64_t> step, size_t dim) {
  const int64_t s = step.value_or(1);
  if (s == 0) return value_error("slice step cannot be zero");
  const SliceBounds b = clamp_slice(start, stop, s, dim);
  return IndexItem::slice(b.start, b.stop, s);
}

namespace {

// out[i] = adjust(float_to_int64(p[i]), dim) for i < n; true when every result lies in [0, dim)
// (negatives wrap high).
bool convert_indices(const double* p, int64_t* out, size_t n, uint64_t dim) {
  bool ok = true;
  for (size_t i = 0; i < n; ++i) {
    const int64_t v = adjust(float_to_int64(p[i]), dim);
    out[i] = v;
    ok &= static_cast<uint64_t>(v) < dim;
  }
  return ok;
}

// The same eight at a time.
__attribute__((target(KEL_TARGET_AVX512F_DQ))) bool convert_indices_avx512(const double* p, int64_t* out, size_t n,
                                                                        uint64_t dim) {
  const __m512i vdim = _mm512_set1_epi64(static_cast<int64_t>(dim));
  const __m512i zero = _mm512_setzero_si512();
  // Indices already in [0, dim) need none of the corrections below.
  const __m512d ddim = _mm512_set1_pd(static_cast<double>(dim));
  const __m512d dzero = _mm512_setzero_pd();
  __mmask8 bad = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512d x = _mm512_loadu_pd(p + i);
    if (_mm512_kand(_mm512_cmp_pd_mask(x, dzero, _CMP_GE_OQ), _mm512_cmp_pd_mask(x, ddim, _CMP_LT_OQ)) == 0xFF)
        [[likely]] {
      _mm512_storeu_si512(out + i, _mm512_cvttpd_epi64(x));
      continue;
    }
    __m512i v = float_to_int64_x8(x);
    v = _mm512_mask_add_epi64(v, _mm512_cmplt_epi64_mask(v, zero), v, vdim);
    _mm512_storeu_si512(out + i, v);
    bad |= _mm512_cmpge_epu64_mask(v, vdim);
  }
  return convert_indices(p + i, out + i, n - i, dim) && bad == 0;
}

// Four at a time without AVX-512, which has no 64-bit conversion: a group of indices already in
// [0, dim), on an axis of at most 2^31, converts by the 32-bit truncation and a widening; any
// other group, or a longer axis, takes the scalar loop.
__attribute__((target(KEL_TARGET_AVX2))) bool convert_indices_avx2(const double* p, int64_t* out, size_t n,
                                                                uint64_t dim) {
  if (dim > (uint64_t(1) << 31)) return convert_indices(p, out, n, dim);
  const __m256d ddim = _mm256_set1_pd(static_cast<double>(dim));
  const __m256d dzero = _mm256_setzero_pd();
  bool ok = true;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_loadu_pd(p + i);
    if (_mm256_movemask_pd(inside_axis(x, dzero, ddim)) == 0xF) [[likely]] {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(x)));
      continue;
    }
    ok &= convert_indices(p + i, out + i, 4, dim);
  }
  return convert_indices(p + i, out + i, n - i, dim) && ok;
}

}  // namespace

namespace detail {
constexpr targets::Single<ConvertFn> kConvertIndices =
    targets::single("indexing convert_indices", convert_indices, convert_indices_avx2, convert_indices_avx512);
}  // namespace detail

IndexItem index_array_to_item(const Array& a, size_t dim) {
  const size_t n = a.size();
  IndexVec idx(n);
  int64_t* out = idx.data();
  // The bounds test of the selection is made here on the way, so it need not read the list again.
  const uint64_t d = dim;
  bool inside = true;
  if (a.is_c_contiguous()) {
    const double* p = a.ptr();
    // On the calling thread at every length, as every part of a key's conversion.
    inside = convert_piece(p, out, n, d);
  } else {
    size_t k = 0;
    for_each_element(a.view(), [&](double& v) {
      const int64_t x = adjust(float_to_int64(v), dim);
      out[k++] = x;
      inside &= static_cast<uint64_t>(x) < d;
    });
  }
  IndexItem it;
  it.kind = a.ndim() <= 1 ? IndexItem::Kind::List : IndexItem::Kind::Array;
  it.indices = std::move(idx);
  if (a.ndim() > 1) it.shape = a.shape();
  if (inside) it.bounded_by = d;
  return it;
}

namespace {

// Appends first + i for the values v[i] equal to 1.0 at out and moves out past them; false
// when some value is neither 0.0 nor 1.0 (-0.0 is 0.0). Branch-free: out has room for one
// more position than it receives.
bool compact_mask(const double* v, size_t n, uint64_t first, uint64_t*& out) {
  bool ok = true;
  uint64_t* o = out;
  for (size_t i = 0; i < n; ++i) {
    const bool one = v[i] == 1.0;
    ok &= one | (v[i] == 0.0);
    *o = first + i;
    o += one;
  }
  out = o;
  return ok;
}

// The same eight values at a time, each group's positions compressed into one vector and
// stored whole: out has room for eight more positions than it receives.
__attribute__((target(KEL_TARGET_AVX512F))) bool compact_mask_avx512(const double* v, size_t n, uint64_t first,
                                                              uint64_t*& out) {
  const __m512d one = _mm512_set1_pd(1.0), zero = _mm512_setzero_pd();
  const __m512i eight = _mm512_set1_epi64(8);
  __m512i pos = _mm512_add_epi64(_mm512_set1_epi64(static_cast<int64_t>(first)), _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0));
  unsigned bad = 0;
  uint64_t* o = out;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512d x = _mm512_loadu_pd(v + i);
    const __mmask8 ones = _mm512_cmp_pd_mask(x, one, _CMP_EQ_OQ);
    bad |= ~static_cast<unsigned>(ones | _mm512_cmp_pd_mask(x, zero, _CMP_EQ_OQ)) & 0xFF;
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi64(ones, pos));
    o += __builtin_popcount(ones);
    pos = _mm512_add_epi64(pos, eight);
  }
  out = o;
  return compact_mask(v + i, n - i, first + i, out) && bad == 0;
}

constexpr size_t kMaskBlock = 4096, kFirstMaskBlock = 32;

}  // namespace

namespace detail {
constexpr targets::Single<MaskFn> kCompactMask = targets::single("indexing compact_mask", compact_mask, compact_mask_avx512);
}  // namespace detail

std::optional<IndexItem> whole_mask_item(const Array& a, std::span<const size_t> shape) {
  if (!std::equal(a.shape().begin(), a.shape().end(), shape.begin(), shape.end())) return std::nullopt;
  const Array copy = a.is_c_contiguous() ? Array() : a.to_c();
  const double* v = a.is_c_contiguous() ? a.ptr() : copy.ptr();
  const size_t n = a.size();
  detail::MaskFn* const compact = detail::kCompactMask();
  auto block = [&](size_t lo, size_t len, uint64_t*& out) { return compact(v + lo, len, lo, out); };
  // A short first block tells most index arrays apart before the list is made; then one pass
  // in blocks, each ending the walk when it holds another value.
  uint64_t probe[kFirstMaskBlock + 8];
  uint64_t* at = probe;
  if (!block(0, std::min(n, kFirstMaskBlock), at)) return std::nullopt;
  PositionVec p(n + 8);
  uint64_t* out = p.data();
  for (size_t lo = 0; lo < n; lo += kMaskBlock)
    if (!block(lo, std::min(kMaskBlock, n - lo), out)) return std::nullopt;
  p.resize(static_cast<size_t>(out - p.data()));
  return IndexItem::mask(std::move(p));
}

Result<void> complete_key(Key& key, std::span<const size_t> shape) {
  if (key.size() > shape.size() && !(key.size() == 1 && key[0].kind == IndexItem::Kind::Mask))
    return index_error("Index out of bounds");
  for (size_t i = key.size(); i < shape.size(); ++i)
    key.push_back(IndexItem::slice(0, static_cast<int64_t>(shape[i]), 1));
  return {};
}

}  // namespace kel::indexing
