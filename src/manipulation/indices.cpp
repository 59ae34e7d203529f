// Diagonal matrices, triangle index tables and conversions between flat and multi-axis
// indices. Every size is formed in checked or 128-bit arithmetic before anything is allocated.
#include <immintrin.h>

#include <algorithm>
#include <string>

#include "lib/core/targets.hpp"
#include "manipulation/manipulation.hpp"

namespace kel::manip {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

// Pair counts saturate here, far above the element limit, so that no product overflows.
constexpr u128 kCap = u128(1) << 100;

u128 sat_mul(u128 a, u128 b) {
  if (a == 0 || b == 0) return 0;
  if (a > kCap / b) return kCap;
  return std::min(a * b, kCap);
}
u128 sat_add(u128 a, u128 b) { return std::min(a + b, kCap); }  // both at most kCap
// r consecutive integers from f upwards.
u128 ramp_sum(u128 f, u128 r) { return r == 0 ? 0 : sat_add(sat_mul(r, f), sat_mul(r, r - 1) / 2); }

Result<std::pair<Array, Array>> pair_table(u128 total) {
  if (total >= kMaxElements) return fail(ApiError::memory());
  const size_t len = static_cast<size_t>(total);
  const std::span<const size_t> shape(&len, 1);
  return std::pair<Array, Array>{unwrap_shape(Array::uninit(shape)), unwrap_shape(Array::uninit(shape))};
}

// One row of a triangle table: len copies of r, and the columns c0, c0 + 1, ... Both as
// pairs of doubles, the columns counted in doubles while every one of them is below 2^53 (so
// each sum is exact): no conversion per element and nothing that keeps the loop from its
// stores. Larger columns are converted one by one, each rounded on its own.
inline void put_row(double* __restrict rows, double* __restrict cols, double r, uint64_t c0, size_t len) {
  if (c0 + len > (uint64_t(1) << 53)) {
    for (size_t t = 0; t < len; ++t) rows[t] = r, cols[t] = static_cast<double>(c0 + t);
    return;
  }
  const double c0d = static_cast<double>(c0);
  const __m128d rr = _mm_set1_pd(r), two = _mm_set1_pd(2.0);
  __m128d c = _mm_set_pd(c0d + 1.0, c0d);
  size_t t = 0;
  for (; t + 2 <= len; t += 2) {
    _mm_storeu_pd(rows + t, rr);
    _mm_storeu_pd(cols + t, c);
    c = _mm_add_pd(c, two);
  }
  if (t < len) rows[t] = r, cols[t] = _mm_cvtsd_f64(c);
}

Result<Array> new_array(std::span<const size_t> shape) {
  auto r = Array::uninit(shape);
  if (!r) return fail(shape_error_to_value_error(r.error()));
  return std::move(*r);
}

}  // namespace

// ---- diag ------------------------------------------------------------------------------

Result<Array> diag(const Array& v, int64_t k) {
  // |k| unsigned: -2^63 has no signed magnitude.
  const uint64_t mag = k < 0 ? uint64_t(0) - static_cast<uint64_t>(k) : static_cast<uint64_t>(k);
  if (v.ndim() == 2) {
    const uint64_t R = v.dim(0), C = v.dim(1);
    const uint64_t i0 = k < 0 ? mag : 0, j0 = k > 0 ? mag : 0;
    const size_t len = i0 >= R || j0 >= C ? 0 : static_cast<size_t>(std::min(R - i0, C - j0));
    Array out = Array::vector(len);
    if (len == 0) return out;
    const double* p = v.ptr() + static_cast<ptrdiff_t>(i0) * v.stride(0) + static_cast<ptrdiff_t>(j0) * v.stride(1);
    const ptrdiff_t step = v.stride(0) + v.stride(1);
    for (size_t t = 0; t < len; ++t) out.ptr()[t] = p[static_cast<ptrdiff_t>(t) * step];
    return out;
  }
  const uint64_t n = v.size();
  uint64_t m;
  if (__builtin_add_overflow(n, mag, &m) || m > uint64_t(INT64_MAX))
    return fail(shape_error_to_value_error(ShapeError{ShapeErrorKind::Overflow}));
  const size_t shape[2] = {m, m};
  auto z = Array::zeros(shape, n);
  if (!z) return fail(shape_error_to_value_error(z.error()));
  if (n == 0) return std::move(*z);
  const RowMajor x(v);
  const size_t r0 = k < 0 ? mag : 0, c0 = k > 0 ? mag : 0;
  double* out = z->ptr();
  for (size_t i = 0; i < n; ++i) out[(i + r0) * m + i + c0] = x.data()[i];
  return std::move(*z);
}

// ---- triangle indices ----------------------------------------------------------------------

Result<std::pair<Array, Array>> tril_indices(uint64_t n, int64_t k, uint64_t m) {
  if (n == 0 || m == 0) return pair_table(0);
  const i128 N = n, M = m, K = k;
  // Rows before `first` end before column 0; rows up to `ramp_end` end inside the matrix,
  // later ones take all m columns.
  const i128 first = std::max<i128>(0, -K);
  if (first >= N) return pair_table(0);
  const i128 ramp_end = std::min(N - 1, M - K - 1);
  const i128 ramp_rows = ramp_end >= first ? ramp_end - first + 1 : 0;
  const i128 full_rows = N - (first + ramp_rows);
  const u128 total = sat_add(ramp_sum(static_cast<u128>(first + K + 1), static_cast<u128>(ramp_rows)),
                             sat_mul(static_cast<u128>(full_rows), static_cast<u128>(M)));
  auto t = pair_table(total);
  if (!t) return t;
  double* rows = t->first.ptr();
  double* cols = t->second.ptr();
  for (i128 i = first; i < N; ++i) {
    const size_t len = static_cast<size_t>(std::min(M - 1, i + K) + 1);
    put_row(rows, cols, static_cast<double>(i), 0, len);
    rows += len, cols += len;
  }
  return t;
}

Result<std::pair<Array, Array>> triu_indices(uint64_t n, int64_t k, uint64_t m) {
  if (n == 0 || m == 0) return pair_table(0);
  const i128 N = n, M = m, K = k;
  // Rows after `last` start beyond the last column; rows up to -k start at column 0.
  const i128 last = std::min(N - 1, M - K - 1);
  if (last < 0) return pair_table(0);
  const i128 full_rows = -K >= 0 ? std::min(last, -K) + 1 : 0;
  const i128 ramp_rows = last + 1 - full_rows;
  const u128 total = sat_add(sat_mul(static_cast<u128>(full_rows), static_cast<u128>(M)),
                             ramp_sum(static_cast<u128>(M - last - K), static_cast<u128>(ramp_rows)));
  auto t = pair_table(total);
  if (!t) return t;
  double* rows = t->first.ptr();
  double* cols = t->second.ptr();
  for (i128 i = 0; i <= last; ++i) {
    const i128 c0 = std::max<i128>(i + K, 0);
    const size_t len = static_cast<size_t>(M - c0);
    put_row(rows, cols, static_cast<double>(i), static_cast<uint64_t>(c0), len);
    rows += len, cols += len;
  }
  return t;
}

// ---- flat and multi-axis indices ---------------------------------------------------------

namespace {

// Raise's entries [lo, hi) without a branch per entry: the truncation saturates to INT64_MIN
// past either end of the range (float_to_int64's INT64_MAX is refused as well), NaN is index 0,
// and one unsigned comparison refuses negatives and entries past the axis alike. A refusal is
// reported once per block: the error is the same whichever entry found it. NaN is cleared by a
// mask: a test on it compiled to a jump per entry.
bool ravel_raise(std::span<const double* const> cols, std::span<const uint64_t> dims, std::span<const int64_t> w,
                 size_t lo, size_t hi, double* __restrict out) {
  auto entry = [](double x) {
    return static_cast<int64_t>(_mm_cvttsd_si64(_mm_set_sd(x))) & -static_cast<int64_t>(x == x);
  };
  bool bad = false;
  if (cols.size() == 2) {
    const double* __restrict c0 = cols[0];
    const double* __restrict c1 = cols[1];
    const uint64_t l0 = dims[0], l1 = dims[1];
    const int64_t w0 = w[0], w1 = w[1];
    for (size_t t = lo; t < hi; ++t) {
      const int64_t q0 = entry(c0[t]), q1 = entry(c1[t]);
      bad |= (static_cast<uint64_t>(q0) >= l0) | (static_cast<uint64_t>(q1) >= l1);
      // Unsigned: a refused entry may overflow; its block's values are never used.
      const uint64_t u = static_cast<uint64_t>(q0) * static_cast<uint64_t>(w0) +
                         static_cast<uint64_t>(q1) * static_cast<uint64_t>(w1);
      out[t] = static_cast<double>(static_cast<int64_t>(u));
    }
  } else {
    for (size_t t = lo; t < hi; ++t) {
      uint64_t index = 0;
      for (size_t d = 0; d < cols.size(); ++d) {
        const int64_t q = entry(cols[d][t]);
        bad |= static_cast<uint64_t>(q) >= dims[d];
        index += static_cast<uint64_t>(q) * static_cast<uint64_t>(w[d]);
      }
      out[t] = static_cast<double>(static_cast<int64_t>(index));
    }
  }
  return !bad;
}

// The same eight at a time on AVX-512, as the scalar loop forms them: the truncation gives 2^63
// for NaN and past the range as the scalar one does, NaN is then cleared, the same unsigned
// refusal and products, the sum rounded to a double alike. The scalar loop takes the last
// entries, under eight.
__attribute__((target(KEL_TARGET_AVX512))) inline __m512i ravel_entries_avx512(const double* c) {
  const __m512d x = _mm512_loadu_pd(c);
  return _mm512_maskz_mov_epi64(_mm512_cmp_pd_mask(x, x, _CMP_ORD_Q), _mm512_cvttpd_epi64(x));
}

__attribute__((target(KEL_TARGET_AVX512))) bool ravel_raise_avx512(std::span<const double* const> cols,
                                                           std::span<const uint64_t> dims,
                                                           std::span<const int64_t> w, size_t lo, size_t hi,
                                                           double* __restrict out) {
  __mmask8 refused = 0;
  size_t t = lo;
  if (cols.size() == 2) {
    const __m512i l0 = _mm512_set1_epi64(static_cast<int64_t>(dims[0])), l1 = _mm512_set1_epi64(static_cast<int64_t>(dims[1]));
    const __m512i w0 = _mm512_set1_epi64(w[0]), w1 = _mm512_set1_epi64(w[1]);
    for (; t + 8 <= hi; t += 8) {
      const __m512i q0 = ravel_entries_avx512(cols[0] + t), q1 = ravel_entries_avx512(cols[1] + t);
      refused |= _mm512_cmpge_epu64_mask(q0, l0) | _mm512_cmpge_epu64_mask(q1, l1);
      const __m512i u = _mm512_add_epi64(_mm512_mullo_epi64(q0, w0), _mm512_mullo_epi64(q1, w1));
      _mm512_storeu_pd(out + t, _mm512_cvtepi64_pd(u));
    }
  } else {
    for (; t + 8 <= hi; t += 8) {
      __m512i u = _mm512_setzero_si512();
      for (size_t d = 0; d < cols.size(); ++d) {
        const __m512i q = ravel_entries_avx512(cols[d] + t);
        refused |= _mm512_cmpge_epu64_mask(q, _mm512_set1_epi64(static_cast<int64_t>(dims[d])));
        u = _mm512_add_epi64(u, _mm512_mullo_epi64(q, _mm512_set1_epi64(w[d])));
      }
      _mm512_storeu_pd(out + t, _mm512_cvtepi64_pd(u));
    }
  }
  return ravel_raise(cols, dims, w, t, hi, out) && refused == 0;
}

}  // namespace

namespace detail {
constexpr targets::Single<RavelRaiseFn> kRavelRaise = targets::single("manipulation ravel_raise", ravel_raise, ravel_raise_avx512);
}  // namespace detail

namespace {

// The flat indices of p coordinate rows, the mode fixed for the whole loop; false at the
// first entry outside its axis under Raise, found block by block.
template <RavelMode M>
bool ravel_rows(std::span<const double* const> cols, std::span<const uint64_t> dims, std::span<const int64_t> w,
                size_t p, double* __restrict out) {
  const size_t D = cols.size();
  if constexpr (M == RavelMode::Raise) {
    constexpr size_t kBlock = 256;
    detail::RavelRaiseFn* const raise = detail::kRavelRaise();
    for (size_t block = 0; block < p; block += kBlock)
      if (!raise(cols, dims, w, block, std::min(p, block + kBlock), out)) return false;
    return true;
  }
  for (size_t t = 0; t < p; ++t) {
    int64_t index = 0;
    for (size_t d = 0; d < D; ++d) {
      int64_t q = float_to_int64(cols[d][t]);
      const uint64_t len = dims[d];
      if constexpr (M == RavelMode::Raise) {
        if (q < 0 || static_cast<uint64_t>(q) >= len) return false;
      } else if constexpr (M == RavelMode::Wrap) {
        const int64_t L = static_cast<int64_t>(len);
        q %= L;
        if (q < 0) q += L;
      } else {
        if (q < 0) q = 0;
        else if (static_cast<uint64_t>(q) >= len) q = static_cast<int64_t>(len - 1);
      }
      // q < len and len * w[d] fits, and so does the sum over the axes (below their product).
      index += q * w[d];
    }
    out[t] = static_cast<double>(index);
  }
  return true;
}

}  // namespace

Result<Array> ravel_multi_index(std::span<const NdArray> coords, std::span<const uint64_t> dims, RavelMode mode,
                                bool c_order) {
  const auto invalid = [] { return value_error("invalid multi_index or dims"); };
  if (coords.empty() || coords.size() > dims.size()) return invalid();
  const size_t p = coords[0].size();
  for (const NdArray& c : coords)
    if (c.size() < p) return invalid();
  if (mode != RavelMode::Raise)
    for (uint64_t d : dims)
      if (d == 0) return invalid();
  const size_t D = dims.size();
  std::vector<int64_t> w(D);
  uint64_t acc = 1;
  for (size_t t = 0; t < D; ++t) {
    const size_t ax = c_order ? D - 1 - t : t;
    w[ax] = static_cast<int64_t>(acc);
    if (__builtin_mul_overflow(acc, dims[ax], &acc) || acc > uint64_t(INT64_MAX)) return value_error("dims too large");
  }
  std::vector<RowMajor> src;
  src.reserve(coords.size());
  bool all_0d = true;
  for (const NdArray& c : coords) {
    src.emplace_back(c.data);
    all_0d = all_0d && c.ndim() == 0;
  }
  Result<Array> r = all_0d ? new_array(std::span<const size_t>()) : new_array(std::span<const size_t>(&p, 1));
  if (!r) return r;
  std::vector<const double*> cols(src.size());
  for (size_t d = 0; d < src.size(); ++d) cols[d] = src[d].data();
  const bool ok = mode == RavelMode::Raise  ? ravel_rows<RavelMode::Raise>(cols, dims, w, p, r->ptr())
                  : mode == RavelMode::Wrap ? ravel_rows<RavelMode::Wrap>(cols, dims, w, p, r->ptr())
                                            : ravel_rows<RavelMode::Clip>(cols, dims, w, p, r->ptr());
  if (!ok) return value_error("invalid entry in coordinates array");
  return r;
}

Result<std::vector<Array>> unravel_index(const Array& indices, std::span<const uint64_t> shape, bool c_order) {
  const size_t N = indices.size(), m = shape.size();
  if (N > 0)
    for (uint64_t s : shape)
      if (s == 0 || s > uint64_t(INT64_MAX)) return value_error("unravel_index: invalid shape");
  const Shape out_shape = indices.ndim() == 0 ? Shape{} : Shape{N};
  std::vector<Array> out;
  out.reserve(m);
  for (size_t i = 0; i < m; ++i) {
    Result<Array> r = new_array(out_shape);
    if (!r) return fail(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  if (N == 0 || m == 0) return out;
  const RowMajor x(indices);
  for (size_t t = 0; t < N; ++t) {
    int64_t v = float_to_int64(x.data()[t]);
    for (size_t q = 0; q < m; ++q) {
      const size_t ax = c_order ? m - 1 - q : q;
      const int64_t s = static_cast<int64_t>(shape[ax]);
      out[ax].ptr()[t] = static_cast<double>(v % s);
      v /= s;
    }
  }
  return out;
}

}  // namespace kel::manip
