// In-place writers and the along-axis gather. The writers address storage by flat position,
// hence their contiguity checks, and make every check before the first write.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <immintrin.h>

#include "lib/core/targets.hpp"
#include "manipulation/manipulation.hpp"

namespace kel::manip {

namespace {

// out[p] = x[p * step] where m[p] is non-zero (NaN included), for p < n; step 0 repeats x[0].
// A masked store writes the selected positions only: the others are neither read nor written.
void masked_put(double* __restrict out, const double* __restrict m, const double* __restrict x, size_t step,
                size_t n) {
  for (size_t p = 0; p < n; ++p)
    if (m[p] != 0.0) out[p] = x[p * step];
}

// Aligned so that its loops keep their place whatever code comes before it: the time of a
// 32x32 call moved by a tenth with that place (a loop branch across a 32-byte line).
__attribute__((target(KEL_TARGET_AVX512F), aligned(64))) void masked_put_avx512(double* out, const double* m,
                                                                        const double* x, size_t step, size_t n) {
  // Fewer than a group: the scalar loop alone, no wide register set up.
  if (n < 8) return masked_put(out, m, x, step, n);
  const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(x[0]);
  size_t p = 0;
  if (step == 0) {
    // Eight groups a step: the loop's own count and branch cost as much as a masked store.
    for (; p + 64 <= n; p += 64)
      for (size_t g = 0; g < 64; g += 8)
        _mm512_mask_storeu_pd(out + p + g, _mm512_cmp_pd_mask(_mm512_loadu_pd(m + p + g), zero, _CMP_NEQ_UQ), one);
    for (; p + 8 <= n; p += 8)
      _mm512_mask_storeu_pd(out + p, _mm512_cmp_pd_mask(_mm512_loadu_pd(m + p), zero, _CMP_NEQ_UQ), one);
  } else {
    for (; p + 8 <= n; p += 8) {
      const __mmask8 k = _mm512_cmp_pd_mask(_mm512_loadu_pd(m + p), zero, _CMP_NEQ_UQ);
      _mm512_mask_storeu_pd(out + p, k, _mm512_loadu_pd(x + p));
    }
  }
  masked_put(out + p, m + p, x + p * step, step, n - p);
}

__attribute__((target(KEL_TARGET_AVX2))) void masked_put_avx2(double* out, const double* m, const double* x, size_t step,
                                                       size_t n) {
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(x[0]);
  size_t p = 0;
  for (; p + 4 <= n; p += 4) {
    const __m256i k = _mm256_castpd_si256(_mm256_cmp_pd(_mm256_loadu_pd(m + p), zero, _CMP_NEQ_UQ));
    _mm256_maskstore_pd(out + p, k, step ? _mm256_loadu_pd(x + p) : one);
  }
  masked_put(out + p, m + p, x + p * step, step, n - p);
}

// out[p] = x[k] where m[p] is non-zero (NaN included), for p < N, from value k on: k counts the
// positions written, from the first value again once all n are used. Returns the next k.
size_t place_from(double* __restrict out, const double* __restrict m, size_t N, const double* __restrict x, size_t n,
                  size_t k) {
  for (size_t p = 0; p < N; ++p)
    if (m[p] != 0.0) {
      out[p] = x[k];
      if (++k == n) k = 0;
    }
  return k;
}

void masked_place(double* out, const double* m, size_t N, const double* x, size_t n) { place_from(out, m, N, x, n, 0); }

// For each pattern of four selected lanes, the pair of 32-bit words each lane takes from a
// vector of the next four values: lane l takes value c, the count of selected lanes below l.
constexpr std::array<std::array<int32_t, 8>, 16> kSpread = [] {
  std::array<std::array<int32_t, 8>, 16> t{};
  for (int b = 0; b < 16; ++b)
    for (int l = 0, c = 0; l < 4; ++l) {
      t[b][2 * l] = 2 * c, t[b][2 * l + 1] = 2 * c + 1;
      c += b >> l & 1;
    }
  return t;
}();

// Four positions a step with no branch on the mask: the next values spread over the selected
// lanes and one masked store, which writes the selected positions only. A group whose values
// would run past the last one takes the values in turn.
__attribute__((target(KEL_TARGET_AVX2))) void masked_place_avx2(double* out, const double* m, size_t N, const double* x,
                                                         size_t n) {
  const __m256d zero = _mm256_setzero_pd();
  size_t k = 0, p = 0;
  for (; p + 4 <= N; p += 4) {
    const __m256d sel = _mm256_cmp_pd(_mm256_loadu_pd(m + p), zero, _CMP_NEQ_UQ);
    const int bits = _mm256_movemask_pd(sel);
    if (k + 4 > n) {
      k = place_from(out + p, m + p, 4, x, n, k);
      continue;
    }
    const __m256i spread = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kSpread[bits].data()));
    const __m256 v = _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_loadu_pd(x + k)), spread);
    _mm256_maskstore_pd(out + p, _mm256_castpd_si256(sel), _mm256_castps_pd(v));
    k += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(bits)));
    if (k == n) k = 0;
  }
  place_from(out + p, m + p, N - p, x, n, k);
}

}  // namespace

namespace detail {
constexpr targets::Single<MaskedPutFn> kMaskedPut =
    targets::single("manipulation masked_put", masked_put, masked_put_avx2, masked_put_avx512);
// The AVX2 version serves AVX-512 too.
constexpr targets::Single<MaskedPlaceFn> kMaskedPlace =
    targets::single("manipulation masked_place", masked_place, masked_place_avx2, masked_place_avx2);
}  // namespace detail

namespace {

// Calls f(offsets) for every position of `shape` with axis `skip` held at 0, in row-major
// order; offsets[q] is the sum of coordinate x strides[q] over the other axes. f returns
// false to stop the walk. No position when another axis has length 0.
template <size_t K, class F>
bool walk_outer(std::span<const size_t> shape, size_t skip, const std::array<Strides, K>& strides, F&& f) {
  const size_t d = shape.size();
  for (size_t i = 0; i < d; ++i)
    if (i != skip && shape[i] == 0) return true;
  SmallVec<size_t> idx(d, 0);
  std::array<ptrdiff_t, K> off{};
  for (;;) {
    if (!f(off)) return false;
    size_t i = d;
    for (;;) {
      if (i == 0) return true;
      --i;
      if (i == skip) continue;
      for (size_t q = 0; q < K; ++q) off[q] += strides[q][i];
      if (++idx[i] < shape[i]) break;
      for (size_t q = 0; q < K; ++q) off[q] -= strides[q][i] * static_cast<ptrdiff_t>(shape[i]);
      idx[i] = 0;
    }
  }
}

// `b` has a's rank and at least a's length on every axis but `axis`.
bool covers(const Array& b, const Array& a, size_t axis) {
  if (b.ndim() != a.ndim()) return false;
  for (size_t i = 0; i < a.ndim(); ++i)
    if (i != axis && b.dim(i) < a.dim(i)) return false;
  return true;
}

// The axis of the along-axis functions, or the ValueError with the function's prefix.
Result<size_t> along_axis(const Array& arr, int64_t axis, const char* prefix) {
  const size_t n = arr.ndim();
  if (n == 0) return value_error(std::string(prefix) + ": 0-d array not supported");
  const int64_t b = axis < 0 ? axis + static_cast<int64_t>(n) : axis;
  if (b < 0 || b >= static_cast<int64_t>(n)) return value_error(std::string(prefix) + ": axis out of bounds");
  return static_cast<size_t>(b);
}

}  // namespace

// ---- copyto ------------------------------------------------------------------------------

Result<void> copyto(Array& dst, const Array& src) {
  const size_t nd = dst.size(), ns = src.size();
  if (dst.shape() == src.shape()) {
    if (dst.ndim() == 0) {
      dst.ptr()[0] = src.ptr()[0];
      return {};
    }
    if (!dst.is_c_contiguous()) return value_error("copyto requires contiguous dst");
    if (!src.is_c_contiguous()) return value_error("copyto requires contiguous src");
    if (nd) std::memcpy(dst.ptr(), src.ptr(), nd * sizeof(double));
    return {};
  }
  if (!dst.is_c_contiguous()) return value_error("copyto requires contiguous dst");
  if (src.ndim() == 0 || ns == 1) {
    std::fill_n(dst.ptr(), nd, src.ptr()[0]);
    return {};
  }
  if (ns == nd) {
    if (!src.is_c_contiguous()) return value_error("copyto requires contiguous src");
    if (nd) std::memcpy(dst.ptr(), src.ptr(), nd * sizeof(double));
    return {};
  }
  const size_t dd = dst.ndim(), sd = src.ndim();
  if (sd > dd) return value_error("copyto: cannot broadcast src to dst shape");
  Strides st(dd, 0);
  for (size_t i = dd - sd; i < dd; ++i) {
    const size_t j = i - (dd - sd);
    if (src.dim(j) == dst.dim(i)) st[i] = src.stride(j);
    else if (src.dim(j) != 1) return value_error("copyto: cannot broadcast src to dst shape");
  }
  copy_view(View{src.ptr(), dst.shape(), std::move(st)}, View{dst.ptr(), dst.shape(), c_strides(dst.shape())});
  return {};
}

// ---- masked writers ----------------------------------------------------------------------

Result<void> place(Array& arr, const Array& mask, const Array& vals) {
  const size_t n = vals.size();
  if (n == 0) return {};
  if (mask.shape() != arr.shape()) return value_error("place: mask and arr must have the same shape");
  if (!arr.is_c_contiguous()) return value_error("place requires contiguous array");
  if (!mask.is_c_contiguous()) return value_error("place requires contiguous mask");
  const RowMajor v(vals);
  detail::kMaskedPlace()(arr.ptr(), mask.ptr(), arr.size(), v.data(), n);
  return {};
}

Result<void> putmask(Array& arr, const Array& mask, const Array& vals) {
  const size_t N = arr.size();
  if (mask.size() != N) return value_error("putmask: mask and arr must have the same shape");
  if (!arr.is_c_contiguous()) return value_error("putmask requires contiguous array");
  if (!mask.is_c_contiguous()) return value_error("putmask requires contiguous mask");
  const size_t n = vals.size();
  if (n == 0) return {};
  if (n != 1 && n != N)
    return value_error("putmask: cannot broadcast " + std::to_string(n) + " values to " + std::to_string(N) +
                       " positions");
  // A lone value is the element at the start whatever the strides: no row-major copy to ask for.
  if (n == 1) {
    detail::kMaskedPut()(arr.ptr(), mask.ptr(), vals.ptr(), 0, N);
    return {};
  }
  const RowMajor v(vals);
  detail::kMaskedPut()(arr.ptr(), mask.ptr(), v.data(), 1, N);
  return {};
}

Result<void> fill_diagonal(Array& arr, const Array& vals, bool wrap) {
  const size_t d = arr.ndim();
  if (d < 2) return value_error("fill_diagonal requires at least 2D array");
  const size_t n = vals.size(), N = arr.size();
  if (n == 0 || N == 0) return {};
  size_t step, end;
  if (d == 2) {
    const size_t rows = arr.dim(0), cols = arr.dim(1);
    step = cols + 1;
    // min(cols * cols, rows * cols) without forming cols * cols.
    end = wrap ? N : cols * std::min(rows, cols);
  } else {
    const size_t m = arr.dim(0);
    for (size_t i = 1; i < d; ++i)
      if (arr.dim(i) != m) return value_error("All dimensions of input must be of equal length");
    // 1 + m + ... + m^(d-1); each power divides the element count m^d.
    step = 0;
    for (size_t i = 0, pw = 1; i < d; ++i, pw *= m) step += pw;
    end = N;
  }
  if (!arr.is_c_contiguous()) return value_error("fill_diagonal requires contiguous array");
  const RowMajor v(vals);
  const double* x = v.data();
  double* out = arr.ptr();
  size_t i = 0;
  for (size_t p = 0; p < end; p += step) {
    out[p] = x[i];
    if (++i == n) i = 0;
  }
  return {};
}

// ---- along an axis -----------------------------------------------------------------------

Result<Array> take_along_axis(const Array& arr, const Array& indices, int64_t axis) {
  auto ax = along_axis(arr, axis, "take_along_axis");
  if (!ax) return fail(std::move(ax.error()));
  const size_t a = *ax;
  if (!covers(indices, arr, a)) return value_error("take_along_axis: indices shape not aligned with arr");
  const size_t J = indices.dim(a), sa = arr.dim(a);
  Shape shape = arr.shape();
  shape[a] = J;
  if (!arr.is_c_contiguous()) return value_error("take_along_axis requires contiguous arr");
  if (!indices.is_c_contiguous()) return value_error("take_along_axis requires contiguous indices");
  auto made = Array::uninit(shape);
  if (!made) return fail(shape_error_to_value_error(made.error()));
  Array r = std::move(*made);
  if (r.size() == 0) return r;
  const std::array<Strides, 3> st{c_strides(arr.shape()), c_strides(indices.shape()), c_strides(shape)};
  const ptrdiff_t da = st[0][a], di = st[1][a], dr = st[2][a];
  const double* src = arr.ptr();
  const double* ind = indices.ptr();
  double* out = r.ptr();
  const bool ok = walk_outer<3>(arr.shape(), a, st, [&](const std::array<ptrdiff_t, 3>& o) {
    const double* s = src + o[0];
    const double* q = ind + o[1];
    double* w = out + o[2];
    for (size_t j = 0; j < J; ++j) {
      const uint64_t k = float_to_index(q[static_cast<ptrdiff_t>(j) * di]);
      if (k >= sa) return false;
      w[static_cast<ptrdiff_t>(j) * dr] = s[static_cast<ptrdiff_t>(k) * da];
    }
    return true;
  });
  if (!ok) return value_error("take_along_index: index out of bounds");
  return r;
}

Result<void> put_along_axis(Array& arr, const Array& indices, const Array& values, int64_t axis) {
  auto ax = along_axis(arr, axis, "put_along_axis");
  if (!ax) return fail(std::move(ax.error()));
  const size_t a = *ax, n = arr.ndim();
  if (values.ndim() != n && values.ndim() != 0)
    return value_error("put_along_axis: values ndim " + std::to_string(values.ndim()) + " not aligned with arr ndim " +
                       std::to_string(n));
  if (!covers(indices, arr, a)) return value_error("put_along_axis: indices shape not aligned with arr");
  const size_t J = indices.dim(a), sa = arr.dim(a);
  const bool single = values.ndim() == 0 || values.size() == 1;
  if (!single && (!covers(values, arr, a) || values.dim(a) < J))
    return value_error("put_along_axis: values shape not aligned with indices");
  if (!arr.is_c_contiguous()) return value_error("put_along_axis requires contiguous arr");
  if (!indices.is_c_contiguous()) return value_error("put_along_axis requires contiguous indices");
  if (!values.is_c_contiguous()) return value_error("put_along_axis requires contiguous values");
  if (J == 0) return {};
  const std::array<Strides, 3> st{c_strides(arr.shape()), c_strides(indices.shape()),
                                  single ? Strides(n, 0) : c_strides(values.shape())};
  const ptrdiff_t da = st[0][a], di = st[1][a], dv = st[2][a];
  const double* ind = indices.ptr();
  // Every index is checked before the first write, so a failed call changes nothing.
  const bool ok = walk_outer<3>(arr.shape(), a, st, [&](const std::array<ptrdiff_t, 3>& o) {
    const double* q = ind + o[1];
    for (size_t j = 0; j < J; ++j)
      if (float_to_index(q[static_cast<ptrdiff_t>(j) * di]) >= sa) return false;
    return true;
  });
  if (!ok) return value_error("put_along_axis: index out of bounds");
  double* out = arr.ptr();
  const double* val = values.ptr();
  walk_outer<3>(arr.shape(), a, st, [&](const std::array<ptrdiff_t, 3>& o) {
    double* w = out + o[0];
    const double* q = ind + o[1];
    const double* v = val + o[2];
    for (size_t j = 0; j < J; ++j) {
      const uint64_t k = float_to_index(q[static_cast<ptrdiff_t>(j) * di]);
      w[static_cast<ptrdiff_t>(k) * da] = single ? v[0] : v[static_cast<ptrdiff_t>(j) * dv];
    }
    return true;
  });
  return {};
}

}  // namespace kel::manip
