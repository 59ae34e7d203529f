// Columns sorted side by side by sorting networks, and their stable positions: the networks'
// tables are built outside the target regions, the column passes compiled for AVX-512 (eight
// columns to a vector) and for AVX2 (four), reached only through columns_available().
#include <immintrin.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "lib/core/targets.hpp"
#include "sorting/vsort.hpp"

namespace kel::vsort {

namespace {

// Batcher's odd-even merge sort for L inputs (the network for the next power of two with the
// comparators that reach past L dropped: those inputs would be greater than all others, so
// the dropped comparators would leave everything in place). Built once for every L up to
// kColumnMax; each comparator is a pair of row numbers (lower, upper).
struct Networks {
  std::vector<uint8_t> pairs[kColumnMax + 1];
  Networks() {
    for (size_t n = 2; n <= kColumnMax; ++n) {
      std::vector<uint8_t>& out = pairs[n];
      for (size_t p = 1; p < n; p <<= 1)
        for (size_t k = p; k >= 1; k >>= 1)
          for (size_t j = k % p; j + k < n; j += 2 * k)
            for (size_t i = 0; i < std::min(k, n - j - k); ++i)
              if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
                out.push_back(uint8_t(i + j));
                out.push_back(uint8_t(i + j + k));
              }
    }
  }
};

struct Network {
  const uint8_t* pairs;
  size_t count;
};

Network network(size_t L) {
  static const Networks all;
  return Network{all.pairs[L].data(), all.pairs[L].size() / 2};
}

// Runs of equal values of one column (sorted values a, their positions pa) put in ascending
// position order.
void settle_column(const double* a, size_t as, double* pa, size_t ps, size_t L) {
  for (size_t t = 0; t + 1 < L;) {
    size_t e = t + 1;
    while (e < L && a[e * as] == a[t * as]) ++e;
    for (size_t i = t + 1; i < e; ++i) {
      const double x = pa[i * ps];
      size_t j = i;
      for (; j > t && pa[(j - 1) * ps] > x; --j) pa[j * ps] = pa[(j - 1) * ps];
      pa[j * ps] = x;
    }
    t = e;
  }
}

}  // namespace

}  // namespace kel::vsort

KEL_TARGET_BEGIN(KEL_TARGET_AVX512)

#include "sorting/vsort_lanes.hpp"

namespace kel::vsort {

namespace {

// The lanes of x holding a NaN or a -0.0 (the sort's exclusions) or a NaN (the argsort's).
inline M nan_lanes(__m512d x) { return _mm512_cmp_pd_mask(x, x, _CMP_UNORD_Q); }
inline M odd_lanes(__m512d x) {
  return M(nan_lanes(x) | _mm512_cmpeq_epi64_mask(_mm512_castpd_si512(x), sign_bit()));
}

// The row comparators of the bitonic network of N inputs, written with ascending comparators
// only: each merge of 2h rows compares row i with row i ^ (2h - 1), then the half-cleaners
// compare i with i ^ j for j = h / 2 ... 1. ex(i, l) puts the lesser record in row i.
template <int N, class Ex>
[[gnu::always_inline]] inline void bitonic(Ex&& ex) {
#pragma GCC unroll 8
  for (int k = 2; k <= N; k <<= 1) {
#pragma GCC unroll 64
    for (int i = 0; i < N; ++i)
      if ((i ^ (k - 1)) > i) ex(i, i ^ (k - 1));
#pragma GCC unroll 8
    for (int j = k >> 2; j > 0; j >>= 1)
#pragma GCC unroll 64
      for (int i = 0; i < N; ++i)
        if ((i ^ j) > i) ex(i, i ^ j);
  }
}

// Eight columns of L <= N rows in registers, the rows from L on padded with +inf (they sort
// last and are not stored). False, with nothing stored, when a column holds a NaN or a -0.0:
// without both, min and max are the exact lesser and greater value.
template <int N>
bool sort_group(const double* src, size_t ss, double* dst, size_t ds, size_t L, M mk) {
  __m512d r[N];
  const __m512d inf = _mm512_set1_pd(__builtin_inf());
  M odd = 0;
#pragma GCC unroll 64
  for (int i = 0; i < N; ++i) {
    r[i] = size_t(i) < L ? _mm512_mask_loadu_pd(inf, mk, src + size_t(i) * ss) : inf;
    odd |= odd_lanes(r[i]);
  }
  if (odd) return false;
  bitonic<N>([&](int i, int l) {
    const __m512d lo = _mm512_min_pd(r[i], r[l]);
    r[l] = _mm512_max_pd(r[i], r[l]);
    r[i] = lo;
  });
#pragma GCC unroll 64
  for (int i = 0; i < N; ++i)
    if (size_t(i) < L) _mm512_mask_storeu_pd(dst + size_t(i) * ds, mk, r[i]);
  return true;
}

// The positions that sort eight columns of L <= N rows, written to dst. The records (value,
// position) are compared by value alone, the positions riding along, so records of equal
// value may end in any order among themselves; the columns where two sorted neighbours are
// equal then have each such run put in position order, which makes the result the stable
// sort's. False, with nothing stored, for a NaN.
template <int N>
bool argsort_group(const double* src, size_t ss, double* dst, size_t ds, size_t L, M mk) {
  __m512d v[N], p[N];
  const __m512d inf = _mm512_set1_pd(__builtin_inf());
  M nan = 0;
#pragma GCC unroll 64
  for (int i = 0; i < N; ++i) {
    v[i] = size_t(i) < L ? _mm512_mask_loadu_pd(inf, mk, src + size_t(i) * ss) : inf;
    p[i] = _mm512_set1_pd(double(i));
    nan |= nan_lanes(v[i]);
  }
  if (nan) return false;
  bitonic<N>([&](int i, int l) {
    const M sw = _mm512_cmp_pd_mask(v[l], v[i], _CMP_LT_OQ);
    const __m512d lo = _mm512_min_pd(v[l], v[i]);  // equal values are one value here
    v[l] = _mm512_max_pd(v[l], v[i]);
    v[i] = lo;
    const __m512d lp = _mm512_mask_blend_pd(sw, p[i], p[l]);
    p[l] = _mm512_mask_blend_pd(sw, p[l], p[i]);
    p[i] = lp;
  });
  M ties = 0;
#pragma GCC unroll 64
  for (int i = 0; i < N; ++i)
    if (size_t(i) < L) {
      if (i + 1 < N && size_t(i) + 1 < L) ties |= _mm512_cmp_pd_mask(v[i], v[i + 1], _CMP_EQ_OQ);
      _mm512_mask_storeu_pd(dst + size_t(i) * ds, mk, p[i]);
    }
  ties &= mk;
  if (ties) {
    alignas(64) double sorted[N * 8];
#pragma GCC unroll 64
    for (int i = 0; i < N; ++i) _mm512_store_pd(sorted + 8 * i, v[i]);
    for (unsigned t = ties; t; t &= t - 1) {
      const size_t c = size_t(__builtin_ctz(t));
      settle_column(sorted + c, 8, dst + c, ds, L);
    }
  }
  return true;
}

// Longer columns (up to kColumnMax rows) in memory, through the comparators of Batcher's
// odd-even merge sort, up to kWide columns at once (each comparator on all of them, so the
// groups' loads and stores overlap): the values (and positions) in rows of kWide at a.
constexpr size_t kWide = 32;

template <bool Pairs>
void network_rows(double* a, double* pa, const Network& net, size_t groups) {
  for (size_t i = 0; i < net.count; ++i) {
    const size_t x = size_t(net.pairs[2 * i]) * kWide, y = size_t(net.pairs[2 * i + 1]) * kWide;
    for (size_t g = 0; g < 8 * groups; g += 8) {
      const __m512d u = _mm512_load_pd(a + x + g), w = _mm512_load_pd(a + y + g);
      _mm512_store_pd(a + x + g, _mm512_min_pd(u, w));
      _mm512_store_pd(a + y + g, _mm512_max_pd(u, w));
      if constexpr (Pairs) {
        // The upper record goes first when its value is less, or equal with a lower position.
        const __m512d pu = _mm512_load_pd(pa + x + g), pw = _mm512_load_pd(pa + y + g);
        const M sw = M(_mm512_cmp_pd_mask(w, u, _CMP_LT_OQ) |
                       _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(w, u, _CMP_EQ_OQ), pw, pu, _CMP_LT_OQ));
        _mm512_store_pd(pa + x + g, _mm512_mask_blend_pd(sw, pu, pw));
        _mm512_store_pd(pa + y + g, _mm512_mask_blend_pd(sw, pw, pu));
      }
    }
  }
}

template <bool Pairs>
bool long_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  alignas(64) double a[kColumnMax * kWide], pa[Pairs ? kColumnMax * kWide : 1];
  const __m512d inf = _mm512_set1_pd(__builtin_inf());
  const Network net = network(L);
  for (size_t c0 = 0; c0 < cnt; c0 += kWide) {
    const size_t w = std::min(kWide, cnt - c0), groups = (w + 7) / 8;
    M odd = 0;
    for (size_t t = 0; t < L; ++t)
      for (size_t g = 0; g < groups; ++g) {
        const __m512d x = _mm512_mask_loadu_pd(inf, tail_lanes(w, 8 * g), src + t * ss + c0 + 8 * g);
        odd |= Pairs ? nan_lanes(x) : odd_lanes(x);
        _mm512_store_pd(a + t * kWide + 8 * g, x);
        if constexpr (Pairs) _mm512_store_pd(pa + t * kWide + 8 * g, _mm512_set1_pd(double(t)));
      }
    if (odd) return false;
    network_rows<Pairs>(a, pa, net, groups);
    for (size_t t = 0; t < L; ++t)
      for (size_t g = 0; g < groups; ++g)
        _mm512_mask_storeu_pd(dst + t * ds + c0 + 8 * g, tail_lanes(w, 8 * g),
                              _mm512_load_pd((Pairs ? pa : a) + t * kWide + 8 * g));
  }
  return true;
}

template <bool Pairs>
bool columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  if (L > 32) return long_columns<Pairs>(src, ss, dst, ds, L, cnt);
  for (size_t c = 0; c < cnt; c += 8) {
    const M mk = tail_lanes(cnt, c);
    const double* s = src + c;
    double* d = dst + c;
    bool ok;
    if (L <= 4) ok = Pairs ? argsort_group<4>(s, ss, d, ds, L, mk) : sort_group<4>(s, ss, d, ds, L, mk);
    else if (L <= 8) ok = Pairs ? argsort_group<8>(s, ss, d, ds, L, mk) : sort_group<8>(s, ss, d, ds, L, mk);
    else if (L <= 16) ok = Pairs ? argsort_group<16>(s, ss, d, ds, L, mk) : sort_group<16>(s, ss, d, ds, L, mk);
    else ok = Pairs ? argsort_group<32>(s, ss, d, ds, L, mk) : sort_group<32>(s, ss, d, ds, L, mk);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

namespace wide_columns {

bool sort_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  return columns<false>(src, ss, dst, ds, L, cnt);
}

bool argsort_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  return columns<true>(src, ss, dst, ds, L, cnt);
}

}  // namespace wide_columns

}  // namespace kel::vsort

KEL_TARGET_END

KEL_TARGET_BEGIN(KEL_TARGET_AVX2)

namespace kel::vsort::narrow_columns {

namespace {

// Four columns to a vector, one vector a row.
using D = __m256d;
using I = __m256i;

inline I as_int(D x) { return _mm256_castpd_si256(x); }
inline D as_double(I x) { return _mm256_castsi256_pd(x); }
inline bool any(I m) { return !_mm256_testz_si256(m, m); }
inline I sign_bit() { return _mm256_set1_epi64x(INT64_MIN); }

// The bitonic network of N rows in registers (N at most eight: with their temporaries, more
// would not fit the sixteen), depth first. ex(i, l), i < l, leaves the lesser record in row i.
template <int B, int N, class Ex>
[[gnu::always_inline]] inline void half_clean(Ex& ex) {
  if constexpr (N >= 2) {
#pragma GCC unroll 32
    for (int i = 0; i < N / 2; ++i) ex(B + i, B + i + N / 2);
    half_clean<B, N / 2>(ex);
    half_clean<B + N / 2, N / 2>(ex);
  }
}

template <int B, int N, class Ex>
[[gnu::always_inline]] inline void bitonic_rows(Ex& ex) {
  if constexpr (N >= 2) {
    bitonic_rows<B, N / 2>(ex);
    bitonic_rows<B + N / 2, N / 2>(ex);
#pragma GCC unroll 32
    for (int i = 0; i < N / 2; ++i) ex(B + i, B + N - 1 - i);
    half_clean<B, N / 2>(ex);
    half_clean<B + N / 2, N / 2>(ex);
  }
}

// A compare-exchange of two rows: the lesser of each lane to a. Exact for the records here:
// numbers without NaN, distinct as values wherever equal ones could be told apart.
[[gnu::always_inline]] inline void ex(D& a, D& b) {
  const D lo = _mm256_min_pd(a, b);
  b = _mm256_max_pd(a, b);
  a = lo;
}

// Eight rows by Batcher's odd-even merge sort: 19 comparators where the bitonic network has 24.
[[gnu::always_inline]] inline void sort8_regs(D* r) {
  ex(r[0], r[1]); ex(r[2], r[3]); ex(r[4], r[5]); ex(r[6], r[7]);
  ex(r[0], r[2]); ex(r[1], r[3]); ex(r[4], r[6]); ex(r[5], r[7]);
  ex(r[1], r[2]); ex(r[5], r[6]);
  ex(r[0], r[4]); ex(r[1], r[5]); ex(r[2], r[6]); ex(r[3], r[7]);
  ex(r[2], r[4]); ex(r[3], r[5]);
  ex(r[1], r[2]); ex(r[3], r[4]); ex(r[5], r[6]);
}

template <int N>
[[gnu::always_inline]] inline void sort_regs(D* r) {
  if constexpr (N == 8) {
    sort8_regs(r);
  } else {
    auto e = [&](int i, int l) { ex(r[i], r[l]); };
    bitonic_rows<0, N>(e);
  }
}

template <int N>
[[gnu::always_inline]] inline void clean_regs(D* r) {
  auto e = [&](int i, int l) { ex(r[i], r[l]); };
  half_clean<0, N>(e);
}

// Row i of four columns as a record, +inf for a row from L on (it sorts last and is not
// stored).
template <class C>
[[gnu::always_inline]] inline D row_in(const double* src, size_t ss, size_t L, int i, I& bad) {
  return size_t(i) < L ? C::in(src + size_t(i) * ss, i, bad) : _mm256_set1_pd(__builtin_inf());
}

// Row i of four columns stored when it is one of the L.
[[gnu::always_inline]] inline void row_out(double* dst, size_t ds, size_t L, int i, D x) {
  if (size_t(i) < L) _mm256_storeu_pd(dst + size_t(i) * ds, x);
}

// The records of the value sort: the values themselves. Refused: a NaN or a -0.0 (without
// both, min and max are the exact lesser and greater value, and a sorted column is the one
// arrangement of its values).
struct Values {
  static constexpr bool kWords = false;
  [[gnu::always_inline]] static D in(const double* p, int, I& bad) {
    const D x = _mm256_loadu_pd(p);
    bad = _mm256_or_si256(bad, _mm256_or_si256(as_int(_mm256_cmp_pd(x, x, _CMP_UNORD_Q)),
                                               _mm256_cmpeq_epi64(as_int(x), sign_bit())));
    return x;
  }
};

// The records of the argsort: each value with its row number in its lowest kRowBits bits, as a
// double. -0.0 becomes 0.0 and an infinity the greatest finite value of its sign (they compare
// as their plain order), then the low bits give way to the row: t for a number above zero (its
// bits rise with it), kRowMask - t below zero (they fall), so that records apart in the bits
// above are in value order and records that agree there are in row order. No record is -0.0
// (the row bits of a negative one are never all zero), so every two are distinct values and
// min and max exchange whole records. Refused: a NaN.
constexpr int kRowBits = 6;
constexpr int64_t kRowMask = (int64_t(1) << kRowBits) - 1;

struct Words {
  static constexpr bool kWords = true;
  [[gnu::always_inline]] static D in(const double* p, int t, I& bad) {
    const D x = _mm256_loadu_pd(p);
    bad = _mm256_or_si256(bad, as_int(_mm256_cmp_pd(x, x, _CMP_UNORD_Q)));
    const I zero = _mm256_setzero_si256(), sign = sign_bit();
    I b = as_int(x);
    b = _mm256_andnot_si256(_mm256_cmpeq_epi64(b, sign), b);
    b = _mm256_add_epi64(b, _mm256_cmpeq_epi64(_mm256_andnot_si256(sign, b), _mm256_set1_epi64x(0x7FF0000000000000)));
    const I row = _mm256_xor_si256(_mm256_set1_epi64x(t), _mm256_and_si256(_mm256_cmpgt_epi64(zero, b), _mm256_set1_epi64x(kRowMask)));
    return as_double(_mm256_or_si256(_mm256_andnot_si256(_mm256_set1_epi64x(kRowMask), b), row));
  }
};

inline int64_t row_of(int64_t w) { return (w & kRowMask) ^ (w < 0 ? kRowMask : 0); }

// The row numbers of sorted records as doubles.
inline D rows_of(D x) {
  const I w = as_int(x);
  const I mask = _mm256_set1_epi64x(kRowMask);
  const I row = _mm256_xor_si256(_mm256_and_si256(w, mask), _mm256_and_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), w), mask));
  const I magic = _mm256_set1_epi64x(0x4330000000000000);  // 2^52: the row lands in the mantissa
  return _mm256_sub_pd(as_double(_mm256_or_si256(row, magic)), _mm256_set1_pd(0x1p52));
}

// One column's sorted records (step ws), values at src[t * ss]: each run of records that agree
// above the row bits (in row order) stably into value order.
void settle_words(int64_t* w, size_t ws, const double* src, size_t ss, size_t L) {
  for (size_t t = 0; t + 1 < L;) {
    size_t e = t + 1;
    while (e < L && ((w[e * ws] ^ w[t * ws]) & ~kRowMask) == 0) ++e;
    for (size_t i = t + 1; i < e; ++i) {
      const int64_t x = w[i * ws];
      const double xv = src[size_t(row_of(x)) * ss];
      size_t j = i;
      for (; j > t && xv < src[size_t(row_of(w[(j - 1) * ws])) * ss]; --j) w[j * ws] = w[(j - 1) * ws];
      w[j * ws] = x;
    }
    t = e;
  }
}

// The argsort's last step: the sorted records of N rows at buf, the columns where two
// neighbours agree above the row bits settled, then the rows written to dst.
template <int N>
void finish_words(double* buf, const double* src, size_t ss, double* dst, size_t ds, size_t L) {
  const I high = _mm256_set1_epi64x(~kRowMask), zero = _mm256_setzero_si256();
  I near = zero;
#pragma GCC unroll 32
  for (int i = 0; i + 1 < N; ++i)
    if (size_t(i) + 1 < L) {
      const I x = _mm256_load_si256(reinterpret_cast<const I*>(buf + 4 * i));
      const I y = _mm256_load_si256(reinterpret_cast<const I*>(buf + 4 * i + 4));
      near = _mm256_or_si256(near, _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_xor_si256(x, y), high), zero));
    }
  for (unsigned c = unsigned(_mm256_movemask_pd(as_double(near))); c; c &= c - 1) {
    const size_t j = size_t(__builtin_ctz(c));
    settle_words(reinterpret_cast<int64_t*>(buf) + j, 4, src + j, ss, L);
  }
#pragma GCC unroll 32
  for (int i = 0; i < N; ++i) row_out(dst, ds, L, i, rows_of(_mm256_load_pd(buf + 4 * i)));
}

// Four whole columns of L <= N <= 8 rows in registers. False, with nothing stored, for a
// refused value.
template <int N, class C>
bool in_registers(const double* src, size_t ss, double* dst, size_t ds, size_t L) {
  D r[N];
  I bad = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) r[i] = row_in<C>(src, ss, L, i, bad);
  if (any(bad)) return false;
  sort_regs<N>(r);
  if constexpr (C::kWords) {
    alignas(32) double buf[N * 4];
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) _mm256_store_pd(buf + 4 * i, r[i]);
    finish_words<N>(buf, src, ss, dst, ds, L);
  } else {
  #pragma GCC unroll 8
    for (int i = 0; i < N; ++i) row_out(dst, ds, L, i, r[i]);
  }
  return true;
}

// The same network for N = 16 or 32 rows, in blocks of eight rows that fit the registers: each
// block sorted, then the merges' comparators of distance eight and more row against row in
// memory, and their last three levels block by block again.
template <int N, class C>
bool in_blocks(const double* src, size_t ss, double* dst, size_t ds, size_t L) {
  static_assert(N == 16 || N == 32);
  alignas(32) double buf[N * 4];
  auto at = [&](int i) { return _mm256_load_pd(buf + 4 * i); };
  auto put = [&](int i, D x) { _mm256_store_pd(buf + 4 * i, x); };
  I bad = _mm256_setzero_si256();
  // Each block of eight cleaned in registers: into buf, or, the last time for the values,
  // straight to dst.
  auto clean_regs_out = [&](D* r, int b, bool last) {
    clean_regs<8>(r);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      if (!C::kWords && last) row_out(dst, ds, L, b + j, r[j]);
      else put(b + j, r[j]);
    }
  };
  auto clean_block = [&](int b, bool last) {
    D r[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) r[j] = at(b + j);
    clean_regs_out(r, b, last);
  };
  // Sixteen rows at a time: two blocks sorted, then merged (each row i against 15 - i), the
  // second block staying in registers throughout.
#pragma GCC unroll 2
  for (int h = 0; h < N; h += 16) {
    D r[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) r[j] = row_in<C>(src, ss, L, h + j, bad);
    sort_regs<8>(r);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) put(h + j, r[j]);
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) r[j] = row_in<C>(src, ss, L, h + 8 + j, bad);
    sort_regs<8>(r);
    if (h + 16 == N && any(bad)) return false;  // before anything reaches dst
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      D x = at(h + i);
      ex(x, r[7 - i]);
      put(h + i, x);
    }
    clean_regs_out(r, h + 8, N == 16);
    clean_block(h, N == 16);
  }
  if constexpr (N == 32) {
    // The merge of 32: rows i, i + 8, 23 - i and 31 - i meet only among themselves in its
    // first two levels (i against 31 - i and i + 8 against 23 - i, then i against i + 8 and
    // 23 - i against 31 - i).
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      D a = at(i), b = at(i + 8), c = at(23 - i), d = at(31 - i);
      ex(a, d);
      ex(b, c);
      ex(a, b);
      ex(c, d);
      put(i, a);
      put(i + 8, b);
      put(23 - i, c);
      put(31 - i, d);
    }
#pragma GCC unroll 4
    for (int b = 0; b < 32; b += 8) clean_block(b, true);
  }
  if constexpr (C::kWords) finish_words<N>(buf, src, ss, dst, ds, L);
  return true;
}

template <bool Pairs>
bool four_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L) {
  using C = std::conditional_t<Pairs, Words, Values>;
  if (L <= 2) return in_registers<2, C>(src, ss, dst, ds, L);
  if (L <= 4) return in_registers<4, C>(src, ss, dst, ds, L);
  if (L <= 8) return in_registers<8, C>(src, ss, dst, ds, L);
  if (L <= 16) return in_blocks<16, C>(src, ss, dst, ds, L);
  return in_blocks<32, C>(src, ss, dst, ds, L);
}

// The lanes of a row from c on, k of them (1..4): whole, or masked with +inf beside them.
inline I lanes_below(size_t k) {
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(int64_t(k)), _mm256_set_epi64x(3, 2, 1, 0));
}
inline D load_lanes(const double* p, size_t k) {
  if (k >= 4) return _mm256_loadu_pd(p);
  const I m = lanes_below(k);
  return _mm256_blendv_pd(_mm256_set1_pd(__builtin_inf()), _mm256_maskload_pd(p, m), as_double(m));
}
inline void store_lanes(double* p, size_t k, D x) {
  if (k >= 4) _mm256_storeu_pd(p, x);
  else _mm256_maskstore_pd(p, lanes_below(k), x);
}

// Longer columns (up to kColumnMax rows) in memory, through the comparators of Batcher's
// odd-even merge sort, up to kWide columns at once: the values (and positions) in rows of kWide
// at a. The records compare by value, then position, so the positions come out stable.
constexpr size_t kWide = 32;

template <bool Pairs>
void network_four(double* a, double* pa, const Network& net, size_t vecs) {
  for (size_t i = 0; i < net.count; ++i) {
    const size_t x = size_t(net.pairs[2 * i]) * kWide, y = size_t(net.pairs[2 * i + 1]) * kWide;
    for (size_t g = 0; g < 4 * vecs; g += 4) {
      const D u = _mm256_load_pd(a + x + g), w = _mm256_load_pd(a + y + g);
      _mm256_store_pd(a + x + g, _mm256_min_pd(u, w));
      _mm256_store_pd(a + y + g, _mm256_max_pd(u, w));
      if constexpr (Pairs) {
        const D pu = _mm256_load_pd(pa + x + g), pw = _mm256_load_pd(pa + y + g);
        const D sw = _mm256_or_pd(_mm256_cmp_pd(w, u, _CMP_LT_OQ),
                                  _mm256_and_pd(_mm256_cmp_pd(w, u, _CMP_EQ_OQ), _mm256_cmp_pd(pw, pu, _CMP_LT_OQ)));
        _mm256_store_pd(pa + x + g, _mm256_blendv_pd(pu, pw, sw));
        _mm256_store_pd(pa + y + g, _mm256_blendv_pd(pw, pu, sw));
      }
    }
  }
}

template <bool Pairs>
bool long_four(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  alignas(32) double a[kColumnMax * kWide], pa[Pairs ? kColumnMax * kWide : 1];
  const Network net = network(L);
  const I sign = sign_bit();
  for (size_t c0 = 0; c0 < cnt; c0 += kWide) {
    const size_t w = std::min(kWide, cnt - c0), vecs = (w + 3) / 4;
    I odd = _mm256_setzero_si256();
    for (size_t t = 0; t < L; ++t)
      for (size_t g = 0; g < vecs; ++g) {
        const D x = load_lanes(src + t * ss + c0 + 4 * g, w - 4 * g);
        odd = _mm256_or_si256(odd, as_int(_mm256_cmp_pd(x, x, _CMP_UNORD_Q)));
        if constexpr (!Pairs) odd = _mm256_or_si256(odd, _mm256_cmpeq_epi64(as_int(x), sign));
        _mm256_store_pd(a + t * kWide + 4 * g, x);
        if constexpr (Pairs) _mm256_store_pd(pa + t * kWide + 4 * g, _mm256_set1_pd(double(t)));
      }
    if (any(odd)) return false;
    network_four<Pairs>(a, pa, net, vecs);
    for (size_t t = 0; t < L; ++t)
      for (size_t g = 0; g < vecs; ++g)
        store_lanes(dst + t * ds + c0 + 4 * g, w - 4 * g, _mm256_load_pd((Pairs ? pa : a) + t * kWide + 4 * g));
  }
  return true;
}

template <bool Pairs>
bool columns_four(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  if (L > 32) return long_four<Pairs>(src, ss, dst, ds, L, cnt);
  size_t c = 0;
  for (; c + 4 <= cnt; c += 4)
    if (!four_columns<Pairs>(src + c, ss, dst + c, ds, L)) return false;
  if (c < cnt) {
    // The last columns through a copy of theirs beside zeros, so no vector reaches past them.
    const size_t k = cnt - c;
    alignas(32) double in[32 * 4] = {}, out[32 * 4];
    for (size_t t = 0; t < L; ++t)
      for (size_t j = 0; j < 4; ++j) in[t * 4 + j] = j < k ? src[t * ss + c + j] : 0.0;
    if (!four_columns<Pairs>(in, 4, out, 4, L)) return false;
    for (size_t t = 0; t < L; ++t)
      for (size_t j = 0; j < k; ++j) dst[t * ds + c + j] = out[t * 4 + j];
  }
  return true;
}

}  // namespace

bool sort_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  return columns_four<false>(src, ss, dst, ds, L, cnt);
}

bool argsort_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  return columns_four<true>(src, ss, dst, ds, L, cnt);
}

}  // namespace kel::vsort::narrow_columns

KEL_TARGET_END

namespace kel::vsort {

bool columns_available() { return targets::level() >= 1; }

// AVX-512 where the processor has it, else AVX2 (the callers test columns_available()).
bool sort_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  return targets::level() >= 2 ? wide_columns::sort_columns(src, ss, dst, ds, L, cnt)
                               : narrow_columns::sort_columns(src, ss, dst, ds, L, cnt);
}

bool argsort_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  return targets::level() >= 2 ? wide_columns::argsort_columns(src, ss, dst, ds, L, cnt)
                               : narrow_columns::argsort_columns(src, ss, dst, ds, L, cnt);
}

}  // namespace kel::vsort
