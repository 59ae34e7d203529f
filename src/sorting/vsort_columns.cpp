// Columns sorted side by side by sorting networks, and their stable positions: the networks'
// tables are built outside the target region, the column passes compiled for AVX-512 (reached
// only through available()).
#include <immintrin.h>

#include <algorithm>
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

bool sort_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  return columns<false>(src, ss, dst, ds, L, cnt);
}

bool argsort_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  return columns<true>(src, ss, dst, ds, L, cnt);
}

}  // namespace kel::vsort

KEL_TARGET_END
