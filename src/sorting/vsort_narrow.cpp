// The keys-alone quicksort and the key passes for processors with AVX2 but not AVX-512: four
// keys to a vector, on the calling thread. The kernels compare signed words (AVX2 has no
// unsigned 64-bit compare), so the sort flips each key's top bit on the way in and out.
// Partitions and networks follow the wide kernels' plan (vsort_sort.cpp) at half the width.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "lib/core/targets.hpp"
#include "sorting/vsort_levels.hpp"

namespace kel::vsort::narrow {

namespace {

// A range the partitions could not shrink in time (keys already flipped to signed order).
void fallback(int64_t* k, size_t n) { std::sort(k, k + n); }

}  // namespace

}  // namespace kel::vsort::narrow

KEL_TARGET_BEGIN(KEL_TARGET_AVX2)

#include "sorting/vsort_merge.hpp"

namespace kel::vsort::narrow {

namespace {

using W = __m256i;

constexpr int64_t kTop = INT64_MAX;

inline W sign_bit() { return _mm256_set1_epi64x(INT64_MIN); }

// b where m is set, else a.
inline W pick(W a, W b, W m) {
  return _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(a), _mm256_castsi256_pd(b), _mm256_castsi256_pd(m)));
}

// a takes the lesser key of each lane, b the greater.
inline void exchange(W& a, W& b) {
  const W m = _mm256_cmpgt_epi64(a, b);
  const W lo = pick(a, b, m);
  b = pick(b, a, m);
  a = lo;
}

// Lane i against lane i ^ X; the lanes in Up (bit per lane) take the greater key.
template <int X, int Up>
inline void exchange_in(W& r) {
  W o;
  if constexpr (X == 1) o = _mm256_shuffle_epi32(r, 0x4E);
  else if constexpr (X == 2) o = _mm256_permute4x64_epi64(r, 0x4E);
  else o = _mm256_permute4x64_epi64(r, 0x1B);
  const W m = _mm256_cmpgt_epi64(r, o);
  const W lo = pick(r, o, m), hi = pick(o, r, m);
  r = _mm256_castpd_si256(_mm256_blend_pd(_mm256_castsi256_pd(lo), _mm256_castsi256_pd(hi), Up));
}

inline void sort4(W& r) {
  exchange_in<1, 0b1010>(r);
  exchange_in<3, 0b1100>(r);
  exchange_in<1, 0b1010>(r);
}

// A bitonic vector into order.
inline void clean4(W& r) {
  exchange_in<2, 0b1100>(r);
  exchange_in<1, 0b1010>(r);
}

inline W reverse(W r) { return _mm256_permute4x64_epi64(r, 0x1B); }

// Four vectors into four sorted ones: each lane sorted across the vectors, then the 4 x 4 block
// transposed so each column becomes a vector.
[[gnu::always_inline]] inline void sort_columns4(W* r) {
  exchange(r[0], r[1]);
  exchange(r[2], r[3]);
  exchange(r[0], r[2]);
  exchange(r[1], r[3]);
  exchange(r[1], r[2]);
  const W t0 = _mm256_unpacklo_epi64(r[0], r[1]), t1 = _mm256_unpackhi_epi64(r[0], r[1]);
  const W t2 = _mm256_unpacklo_epi64(r[2], r[3]), t3 = _mm256_unpackhi_epi64(r[2], r[3]);
  r[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
  r[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
  r[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
  r[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
}

struct KeyOps {
  [[gnu::always_inline]] static void exchange(W& a, W& b) { narrow::exchange(a, b); }
  [[gnu::always_inline]] static void reverse(W& r) { r = narrow::reverse(r); }
  [[gnu::always_inline]] static void clean(W& r) { clean4(r); }
};

// Sorts the 4N keys of r: each vector alone (by columns for four or more), then the vectors
// merged.
template <int N>
[[gnu::always_inline]] inline void network(W* r) {
  if constexpr (N >= 4) {
#pragma GCC unroll 4
    for (int g = 0; g < N; g += 4) sort_columns4(r + g);
  } else {
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) sort4(r[i]);
  }
  merge_runs<N, KeyOps>(r);
}

inline W lane_numbers() { return _mm256_set_epi64x(3, 2, 1, 0); }
// The lanes below c, as a mask of whole lanes.
inline W lanes_below(unsigned c) { return _mm256_cmpgt_epi64(_mm256_set1_epi64x(c), lane_numbers()); }

// n <= 4N keys, padded with the greatest key (it sorts last and is never stored). The tail
// vector's own lanes are read and written by masks, nothing beside them.
template <int N>
void small_sort_n(int64_t* k, size_t n) {
  const W top = _mm256_set1_epi64x(kTop);
  W r[N];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const size_t at = size_t(4) * i;
    if (at + 4 <= n) {
      r[i] = _mm256_loadu_si256(reinterpret_cast<const W*>(k + at));
    } else if (at < n) {
      const W m = lanes_below(unsigned(n - at));
      r[i] = pick(top, _mm256_maskload_epi64(reinterpret_cast<const long long*>(k + at), m), m);
    } else {
      r[i] = top;
    }
  }
  network<N>(r);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const size_t at = size_t(4) * i;
    if (at + 4 <= n) _mm256_storeu_si256(reinterpret_cast<W*>(k + at), r[i]);
    else if (at < n) _mm256_maskstore_epi64(reinterpret_cast<long long*>(k + at), lanes_below(unsigned(n - at)), r[i]);
  }
}

// Ranges up to this many keys go to the networks.
constexpr size_t kSmall = 64;

void small_sort(int64_t* k, size_t n) {
  if (n < 2) return;
  if (n <= 4) return small_sort_n<1>(k, n);
  if (n <= 8) return small_sort_n<2>(k, n);
  if (n <= 16) return small_sort_n<4>(k, n);
  if (n <= 32) return small_sort_n<8>(k, n);
  small_sort_n<16>(k, n);
}

// The middle key of eight evenly spread ones.
int64_t choose_pivot(const int64_t* k, size_t n) {
  const size_t st = n / 8, h = st / 2;
  int64_t s[8];
  for (size_t i = 0; i < 8; ++i) s[i] = k[i * st + h];
  small_sort_n<2>(s, 8);
  return s[4];
}

// For each mask of four lanes: the lanes whose bit is set in ascending order, then the others
// in ascending order, as the 32-bit halves a permute of eight reads.
struct SplitOrder {
  alignas(32) uint32_t idx[16][8];
  constexpr SplitOrder() : idx{} {
    for (unsigned m = 0; m < 16; ++m) {
      unsigned j = 0;
      for (unsigned pass = 0; pass < 2; ++pass)
        for (unsigned i = 0; i < 4; ++i)
          if (((m >> i) & 1) == (pass == 0 ? 1u : 0u)) {
            idx[m][2 * j] = 2 * i;
            idx[m][2 * j + 1] = 2 * i + 1;
            ++j;
          }
    }
  }
};
constexpr SplitOrder kSplitOrder;

// Moves the keys below the pivot (or not above it, with OrEqual) to the front and returns
// their count, in place, as the wide partition does: the first and last kHeld vectors wait in
// registers so the side read from always has room, and each vector is permuted once and
// stored whole at both ends while the unread middle leaves room. n >= 8 kHeld.
template <bool OrEqual>
size_t partition(int64_t* k, size_t n, int64_t pivot) {
  constexpr size_t kHeld = 4;
  const W bk = _mm256_set1_epi64x(pivot);
  size_t wl = 0, wr = n, rl = 4 * kHeld, rr = n - 4 * kHeld;
  auto low_of = [&](W x) {
    if constexpr (OrEqual) return ~unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(x, bk)))) & 0xFu;
    else return unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(bk, x))));
  };
  auto split = [&](W x, unsigned low) {
    return _mm256_permutevar8x32_epi32(x, _mm256_load_si256(reinterpret_cast<const W*>(kSplitOrder.idx[low])));
  };
  auto put_whole = [&](W x) {
    const unsigned low = low_of(x);
    const unsigned cl = unsigned(__builtin_popcount(low));
    const W y = split(x, low);
    _mm256_storeu_si256(reinterpret_cast<W*>(k + wl), y);
    _mm256_storeu_si256(reinterpret_cast<W*>(k + wr - 4), y);
    wl += cl;
    wr -= 4 - cl;
  };
  // The first `valid` lanes only, each stored where it belongs and nothing beside it.
  auto put = [&](W x, unsigned valid) {
    const unsigned low = low_of(x) & ((1u << valid) - 1);
    const unsigned cl = unsigned(__builtin_popcount(low)), ch = valid - cl;
    const W y = split(x, low);
    _mm256_maskstore_epi64(reinterpret_cast<long long*>(k + wl), lanes_below(cl), y);
    const W high = _mm256_andnot_si256(lanes_below(cl), lanes_below(cl + ch));
    _mm256_maskstore_epi64(reinterpret_cast<long long*>(k + (wr - ch - cl)), high, y);
    wl += cl;
    wr -= ch;
  };
  auto load = [&](size_t at) { return _mm256_loadu_si256(reinterpret_cast<const W*>(k + at)); };
  W held[2 * kHeld];
#pragma GCC unroll 4
  for (size_t i = 0; i < kHeld; ++i) {
    held[i] = load(4 * i);
    held[kHeld + i] = load(n - 4 * (i + 1));
  }
  while (rr - rl >= 4 * kHeld) {
    const size_t at = take_block(rl, rr, wl, wr, 4 * kHeld);
    W x[kHeld];
#pragma GCC unroll 4
    for (size_t i = 0; i < kHeld; ++i) x[i] = load(at + 4 * i);
#pragma GCC unroll 4
    for (size_t i = 0; i < kHeld; ++i) put_whole(x[i]);
  }
  while (rr - rl >= 4) {
    const size_t at = take_block(rl, rr, wl, wr, 4);
    put_whole(load(at));
  }
  if (rr > rl) {
    const unsigned t = unsigned(rr - rl);
    put(_mm256_maskload_epi64(reinterpret_cast<const long long*>(k + rl), lanes_below(t)), t);
  }
#pragma GCC unroll 8
  for (size_t i = 0; i < 2 * kHeld; ++i) put(held[i], 4);
  return wl;
}

void quicksort(int64_t* k, size_t n, int budget) {
  while (n > kSmall) {
    if (budget-- <= 0) return fallback(k, n);
    const int64_t piv = choose_pivot(k, n);
    size_t m = partition<false>(k, n, piv);
    if (m == 0) {
      // The pivot is the least key: every key equal to it is in place once moved first.
      m = partition<true>(k, n, piv);
      k += m;
      n -= m;
      continue;
    }
    if (m < n - m) {
      quicksort(k, m, budget);
      k += m;
      n -= m;
    } else {
      quicksort(k + m, n - m, budget);
      n = m;
    }
  }
  small_sort(k, n);
}

// The top bit of each key flipped: unsigned order becomes signed order, and back.
void flip(uint64_t* k, size_t n) {
  const W s = sign_bit();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    W* q = reinterpret_cast<W*>(k + i);
    _mm256_storeu_si256(q, _mm256_xor_si256(_mm256_loadu_si256(q), s));
  }
  for (; i < n; ++i) k[i] ^= uint64_t(1) << 63;
}

inline uint64_t total_key(uint64_t b) { return b ^ (uint64_t(int64_t(b) >> 63) | (uint64_t(1) << 63)); }

}  // namespace

void sort_keys(uint64_t* k, size_t n) {
  if (n < 2) return;
  flip(k, n);
  int64_t* s = reinterpret_cast<int64_t*>(k);
  quicksort(s, n, 2 * (64 - __builtin_clzll(n)) + 4);
  flip(k, n);
}

// The passes, four lanes at a time and the tail by the scalar forms; each may run in place.
namespace {

// The arithmetic shift of each word by 63: all ones where the top bit is set.
inline W top_mask(W b) { return _mm256_cmpgt_epi64(_mm256_setzero_si256(), b); }

template <bool WriteKeys, bool Plain = false>
Found key_pass(const double* v, size_t n, uint64_t* k) {
  const W sign = sign_bit();
  const __m256d zero = _mm256_setzero_pd();
  W nan = _mm256_setzero_si256(), negative_zero = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d d = _mm256_loadu_pd(v + i);
    W b = _mm256_castpd_si256(d);
    if constexpr (!Plain) {
      nan = _mm256_or_si256(nan, _mm256_castpd_si256(_mm256_cmp_pd(d, d, _CMP_UNORD_Q)));
      negative_zero = _mm256_or_si256(negative_zero, _mm256_cmpeq_epi64(b, sign));
    }
    if constexpr (WriteKeys) {
      // A plain key folds -0.0 onto 0.0: they compare equal.
      if constexpr (Plain) b = _mm256_andnot_si256(_mm256_and_si256(_mm256_castpd_si256(_mm256_cmp_pd(d, zero, _CMP_EQ_OQ)), sign), b);
      _mm256_storeu_si256(reinterpret_cast<W*>(k + i), _mm256_xor_si256(b, _mm256_or_si256(top_mask(b), sign)));
    }
  }
  bool found_nan = !_mm256_testz_si256(nan, nan), found_zero = !_mm256_testz_si256(negative_zero, negative_zero);
  for (; i < n; ++i) {
    const double x = v[i];
    uint64_t b;
    std::memcpy(&b, &x, 8);
    found_nan |= x != x;
    found_zero |= b == uint64_t(1) << 63;
    if constexpr (WriteKeys) {
      if constexpr (Plain) b &= ~(uint64_t(x == 0.0) << 63);
      k[i] = total_key(b);
    }
  }
  if constexpr (Plain) return {};
  else return {found_nan, found_zero};
}

}  // namespace

Found to_total_keys(const double* v, size_t n, uint64_t* k) { return key_pass<true>(v, n, k); }
void to_plain_keys(const double* v, size_t n, uint64_t* k) { key_pass<true, true>(v, n, k); }
Found scan(const double* v, size_t n) { return key_pass<false>(v, n, nullptr); }

void from_keys(const uint64_t* k, size_t n, double* v) {
  const W ones = _mm256_set1_epi64x(-1), sign = sign_bit();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const W x = _mm256_loadu_si256(reinterpret_cast<const W*>(k + i));
    const W b = _mm256_xor_si256(x, _mm256_or_si256(_mm256_andnot_si256(top_mask(x), ones), sign));
    _mm256_storeu_pd(v + i, _mm256_castsi256_pd(b));
  }
  for (; i < n; ++i) {
    const uint64_t x = k[i];
    const uint64_t b = x ^ (~uint64_t(int64_t(x) >> 63) | (uint64_t(1) << 63));
    std::memcpy(v + i, &b, 8);
  }
}

}  // namespace kel::vsort::narrow

KEL_TARGET_END
