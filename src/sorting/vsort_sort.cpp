// The AVX-512 quicksort of keys and of key-payload pairs, on the calling thread. Only the vector
// kernels are compiled for AVX-512 and they are reached only through available(), so the rest of
// the library runs on any x86-64; code that instantiates shared templates (std::sort,
// containers) stays outside the target region, so no baseline caller can pick up an AVX-512
// copy of it.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "lib/core/targets.hpp"
#include "sorting/vsort_levels.hpp"

namespace kel::vsort {

namespace {

// A range the partitions could not shrink in time: a comparison sort with a bounded cost.
template <bool P>
void fallback(uint64_t* k, uint64_t* p, size_t n) {
  if constexpr (!P) {
    std::sort(k, k + n);
  } else {
    std::vector<std::pair<uint64_t, uint64_t>> r(n);
    for (size_t i = 0; i < n; ++i) r[i] = {k[i], p[i]};
    std::sort(r.begin(), r.end());
    for (size_t i = 0; i < n; ++i) {
      k[i] = r[i].first;
      p[i] = r[i].second;
    }
  }
}

}  // namespace

}  // namespace kel::vsort

KEL_TARGET_BEGIN(KEL_TARGET_AVX512)

#include "sorting/vsort_lanes.hpp"
#include "sorting/vsort_merge.hpp"

namespace kel::vsort {

namespace {


constexpr uint64_t kTop = ~uint64_t(0);

// Eight records in lanes; p is unused when keys stand alone.
struct Rec {
  V k;
  V p;
};

// The order of the sorts is the keys' alone; payloads ride along, and ties among them are
// settled after the sort (settle_ties).
inline M less(V ak, V bk) { return _mm512_cmplt_epu64_mask(ak, bk); }

template <int X>
inline V xor_lanes() {
  return _mm512_set_epi64(7 ^ X, 6 ^ X, 5 ^ X, 4 ^ X, 3 ^ X, 2 ^ X, 1 ^ X, 0 ^ X);
}

// Compare-exchange of lane i with lane i ^ X; lanes in Up take the greater record.
template <bool P, int X, M Up>
inline void exchange_in(Rec& r) {
  const V idx = xor_lanes<X>();
  const V ok = _mm512_permutexvar_epi64(idx, r.k);
  if constexpr (!P) {
    r.k = _mm512_mask_max_epu64(_mm512_min_epu64(r.k, ok), Up, r.k, ok);
  } else {
    const V op = _mm512_permutexvar_epi64(idx, r.p);
    // Both lanes of a pair swap when the upper key is below the lower one: the same test read
    // from either side, so equal keys never leave one record in both lanes.
    const M swap = M(_mm512_mask_cmplt_epu64_mask(M(~Up), ok, r.k) | _mm512_mask_cmplt_epu64_mask(Up, r.k, ok));
    r.k = _mm512_mask_blend_epi64(swap, r.k, ok);
    r.p = _mm512_mask_blend_epi64(swap, r.p, op);
  }
}

template <bool P>
inline void sort8(Rec& r) {
  exchange_in<P, 1, 0xAA>(r);
  exchange_in<P, 3, 0xCC>(r);
  exchange_in<P, 1, 0xAA>(r);
  exchange_in<P, 7, 0xF0>(r);
  exchange_in<P, 2, 0xCC>(r);
  exchange_in<P, 1, 0xAA>(r);
}

// A bitonic vector into order.
template <bool P>
inline void clean8(Rec& r) {
  exchange_in<P, 4, 0xF0>(r);
  exchange_in<P, 2, 0xCC>(r);
  exchange_in<P, 1, 0xAA>(r);
}

template <bool P>
inline void reverse(Rec& r) {
  const V idx = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
  r.k = _mm512_permutexvar_epi64(idx, r.k);
  if constexpr (P) r.p = _mm512_permutexvar_epi64(idx, r.p);
}

// a takes the lesser record of each lane, b the greater.
template <bool P>
inline void exchange(Rec& a, Rec& b) {
  if constexpr (!P) {
    const V lo = _mm512_min_epu64(a.k, b.k);
    b.k = _mm512_max_epu64(a.k, b.k);
    a.k = lo;
  } else {
    const M lt = less(a.k, b.k);
    const V lk = _mm512_mask_blend_epi64(lt, b.k, a.k), lp = _mm512_mask_blend_epi64(lt, b.p, a.p);
    b.k = _mm512_mask_blend_epi64(lt, a.k, b.k);
    b.p = _mm512_mask_blend_epi64(lt, a.p, b.p);
    a.k = lk;
    a.p = lp;
  }
}

// Eight vectors into eight sorted ones: each lane sorted across the vectors by a 19-exchange
// network (no permutes), then the 8 x 8 block transposed so each column becomes a vector.
inline void transpose8(V* r) {
  V t[8], u[8];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm512_unpacklo_epi64(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm512_unpackhi_epi64(r[2 * i], r[2 * i + 1]);
  }
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    u[4 * h + 0] = _mm512_shuffle_i64x2(t[4 * h + 0], t[4 * h + 2], 0x88);
    u[4 * h + 1] = _mm512_shuffle_i64x2(t[4 * h + 0], t[4 * h + 2], 0xDD);
    u[4 * h + 2] = _mm512_shuffle_i64x2(t[4 * h + 1], t[4 * h + 3], 0x88);
    u[4 * h + 3] = _mm512_shuffle_i64x2(t[4 * h + 1], t[4 * h + 3], 0xDD);
  }
  r[0] = _mm512_shuffle_i64x2(u[0], u[4], 0x88);
  r[4] = _mm512_shuffle_i64x2(u[0], u[4], 0xDD);
  r[2] = _mm512_shuffle_i64x2(u[1], u[5], 0x88);
  r[6] = _mm512_shuffle_i64x2(u[1], u[5], 0xDD);
  r[1] = _mm512_shuffle_i64x2(u[2], u[6], 0x88);
  r[5] = _mm512_shuffle_i64x2(u[2], u[6], 0xDD);
  r[3] = _mm512_shuffle_i64x2(u[3], u[7], 0x88);
  r[7] = _mm512_shuffle_i64x2(u[3], u[7], 0xDD);
}

template <bool P>
[[gnu::always_inline]] inline void sort_columns8(Rec* r) {
  static constexpr int kNet[19][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                                      {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                                      {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
#pragma GCC unroll 19
  for (int c = 0; c < 19; ++c) exchange<P>(r[kNet[c][0]], r[kNet[c][1]]);
  V k[8], p[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    k[i] = r[i].k;
    p[i] = r[i].p;
  }
  transpose8(k);
  if constexpr (P) transpose8(p);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    r[i].k = k[i];
    r[i].p = p[i];
  }
}

template <bool P>
struct RecOps {
  [[gnu::always_inline]] static void exchange(Rec& a, Rec& b) { vsort::exchange<P>(a, b); }
  [[gnu::always_inline]] static void reverse(Rec& r) { vsort::reverse<P>(r); }
  [[gnu::always_inline]] static void clean(Rec& r) { clean8<P>(r); }
};

// Sorts the 8N records of r: each vector alone (by columns for eight or more), then the
// vectors merged.
template <bool P, int N>
[[gnu::always_inline]] inline void network(Rec* r) {
  if constexpr (N >= 8) {
#pragma GCC unroll 2
    for (int g = 0; g < N; g += 8) sort_columns8<P>(r + g);
  } else {
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) sort8<P>(r[i]);
  }
  merge_runs<N, RecOps<P>>(r);
}

inline M first_lanes(size_t n, size_t off) {
  if (off >= n) return 0;
  return n - off >= 8 ? M(0xFF) : M((1u << (n - off)) - 1);
}

// n <= 8N records, padded with the greatest record (it sorts last and is never stored).
template <bool P, int N>
void small_sort_n(uint64_t* k, uint64_t* p, size_t n) {
  Rec r[N];
  const V top = _mm512_set1_epi64(int64_t(kTop));
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const size_t off = size_t(8) * i < n ? size_t(8) * i : n;
    const M m = first_lanes(n, size_t(8) * i);
    r[i].k = _mm512_mask_loadu_epi64(top, m, k + off);
    r[i].p = P ? _mm512_mask_loadu_epi64(top, m, p + off) : top;
  }
  if constexpr (P) {
    // A record whose key is the padding key could sort after a pad and be lost: such a range
    // (rare: the greatest key) is sorted by insertion instead.
    unsigned at_top = 0;
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i)
      at_top |= _mm512_mask_cmpeq_epu64_mask(first_lanes(n, size_t(8) * i), r[i].k, top);
    if (at_top) {
      for (size_t a = 1; a < n; ++a) {
        const uint64_t xk = k[a], xp = p[a];
        size_t b = a;
        for (; b > 0 && k[b - 1] > xk; --b) {
          k[b] = k[b - 1];
          p[b] = p[b - 1];
        }
        k[b] = xk;
        p[b] = xp;
      }
      return;
    }
  }
  network<P, N>(r);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const size_t off = size_t(8) * i < n ? size_t(8) * i : n;
    const M m = first_lanes(n, size_t(8) * i);
    _mm512_mask_storeu_epi64(k + off, m, r[i].k);
    if constexpr (P) _mm512_mask_storeu_epi64(p + off, m, r[i].p);
  }
}

// Ranges up to this many records go to the networks; keys up to 2 kSmall to two of them and a
// merge (with the second run's network fitted to it, that costs less than one more partition
// at every length there: a partition of so few keys spends most of its time on the vectors it
// holds back).
template <bool P>
constexpr size_t kSmall = P ? 64 : 128;

template <bool P>
void small_sort(uint64_t* k, uint64_t* p, size_t n) {
  if (n < 2) return;
  if (n <= 8) return small_sort_n<P, 1>(k, p, n);
  if (n <= 16) return small_sort_n<P, 2>(k, p, n);
  if (n <= 32) return small_sort_n<P, 4>(k, p, n);
  if (n <= 64) return small_sort_n<P, 8>(k, p, n);
  if constexpr (!P) small_sort_n<P, 16>(k, p, n);
}

// Keys alone, 128 < n <= 256: the first 128 and the rest each sorted by the network, then the
// two runs merged by a bitonic merge. Its first step compares element i of the first run with
// element 255 - i of the second (padded with the greatest key to 128, the pads sort last and
// are never stored); each half of the result is then bitonic and is cleaned in registers.
void sort_two_runs(uint64_t* k, size_t n) {
  small_sort_n<false, 16>(k, nullptr, 128);
  // The second run by the least network that holds it (the merge pads it to 128 itself): a run
  // of a few keys would pay the whole 16-vector network for its padding.
  small_sort<false>(k + 128, nullptr, n - 128);
  alignas(64) uint64_t buf[256];
  const V top = _mm512_set1_epi64(int64_t(kTop));
  const V rev = _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7);
#pragma GCC unroll 16
  for (size_t j = 0; j < 16; ++j) {
    const size_t off = 128 + 8 * (15 - j);
    const M m = first_lanes(n, off);
    const V x = _mm512_loadu_si512(k + 8 * j);
    const V y = _mm512_permutexvar_epi64(rev, _mm512_mask_loadu_epi64(top, m, k + (off < n ? off : n)));
    _mm512_store_si512(buf + 8 * j, _mm512_min_epu64(x, y));
    _mm512_store_si512(buf + 128 + 8 * j, _mm512_max_epu64(x, y));
  }
#pragma GCC unroll 2
  for (size_t h = 0; h < 2; ++h) {
    Rec r[16];
#pragma GCC unroll 16
    for (size_t i = 0; i < 16; ++i) r[i].k = _mm512_load_si512(buf + 128 * h + 8 * i);
#pragma GCC unroll 4
    for (size_t d = 8; d >= 1; d /= 2)
#pragma GCC unroll 16
      for (size_t i = 0; i < 16; ++i)
        if ((i & d) == 0) exchange<false>(r[i], r[i + d]);
#pragma GCC unroll 16
    for (size_t i = 0; i < 16; ++i) {
      clean8<false>(r[i]);
      const size_t off = 128 * h + 8 * i;
      _mm512_mask_storeu_epi64(k + (off < n ? off : n), first_lanes(n, off), r[i].k);
    }
  }
}

// The middle key of an evenly spread sample sorted by the network: 8 keys (one vector) below
// 2048 records, where a wider sample costs more than the balance it buys, else 64.
uint64_t choose_pivot(const uint64_t* k, size_t n) {
  if (n < 2048) {
    const int64_t st = int64_t(n / 8), h = st / 2;
    const V idx = _mm512_set_epi64(7 * st + h, 6 * st + h, 5 * st + h, 4 * st + h, 3 * st + h, 2 * st + h, st + h, h);
    Rec r{_mm512_i64gather_epi64(idx, k, 8), _mm512_setzero_si512()};
    sort8<false>(r);
    alignas(64) uint64_t sk[8];
    _mm512_store_si512(sk, r.k);
    return sk[4];
  }
  alignas(64) uint64_t sk[64];
  for (size_t i = 0; i < 64; ++i) sk[i] = k[n / 128 * (2 * i + 1)];
  small_sort_n<false, 8>(sk, nullptr, 64);
  return sk[32];
}

// For each mask of eight lanes: the lanes whose bit is set in ascending order, then the others
// in ascending order, lane j's source in bits 3j..3j+2 (a permute reads the low three bits of
// each index, so a shift per lane unpacks it).
struct SplitOrder {
  uint32_t lanes[256];
  constexpr SplitOrder() : lanes{} {
    for (unsigned m = 0; m < 256; ++m) {
      uint32_t w = 0;
      unsigned j = 0;
      for (unsigned i = 0; i < 8; ++i)
        if ((m >> i) & 1) w |= i << (3 * j++);
      for (unsigned i = 0; i < 8; ++i)
        if (!((m >> i) & 1)) w |= i << (3 * j++);
      lanes[m] = w;
    }
  }
};
constexpr SplitOrder kSplitOrder;
inline V split_shifts() { return _mm512_set_epi64(21, 18, 15, 12, 9, 6, 3, 0); }

// Moves the records below the pivot (or not above it, with or_equal) to the front and returns
// their count. In place: the first and last kHeld vectors wait in registers, so the side read
// from always has room; reading kHeld vectors per choice of side keeps the unpredictable
// choice rare. n >= 16 * kHeld (kHeld: 8 vectors of keys, 4 of pairs).
template <bool P>
size_t partition(uint64_t* k, uint64_t* p, size_t n, uint64_t pivot, bool or_equal) {
  constexpr size_t kHeld = P ? 4 : 8;
  const V bk = _mm512_set1_epi64(int64_t(pivot));
  size_t wl = 0, wr = n, rl = 8 * kHeld, rr = n - 8 * kHeld;
  // Each vector is permuted once, its records below the pivot first and the rest after them
  // in lane order, and written to both sides: the front's records land at wl, the back's end
  // at wr. In the loops over the unread middle both sides have a vector's room, so the stores
  // are whole vectors (the surplus lanes are overwritten later); the last vectors, where the
  // room is exactly what is left, store their own lanes only. (No compressing store: on some
  // processors it costs several times a permute and two stores.)
  auto put_with = [&](V xk, V xp, M valid, bool whole) {
    const M low = M((or_equal ? M(~less(bk, xk)) : less(xk, bk)) & valid);
    const unsigned cl = unsigned(__builtin_popcount(low)), ch = unsigned(__builtin_popcount(M(~low & valid)));
    const V idx = _mm512_srlv_epi64(_mm512_set1_epi64(int64_t(kSplitOrder.lanes[low])), split_shifts());
    auto store = [&](uint64_t* a, V x) {
      if (whole) {
        _mm512_storeu_si512(a + wl, x);
        _mm512_storeu_si512(a + wr - 8, x);
      } else {
        _mm512_mask_storeu_epi64(a + wl, M((1u << cl) - 1), x);
        _mm512_mask_storeu_epi64(a + (wr - ch - cl), M(((1u << ch) - 1) << cl), x);
      }
    };
    store(k, _mm512_permutexvar_epi64(idx, xk));
    if constexpr (P) store(p, _mm512_permutexvar_epi64(idx, xp));
    wl += cl;
    wr -= ch;
  };
  auto put = [&](V xk, V xp, M valid) { put_with(xk, xp, valid, false); };
  auto put_whole = [&](V xk, V xp) { put_with(xk, xp, 0xFF, true); };
  const V zero = _mm512_setzero_si512();
  auto load = [&](const uint64_t* q) { return P ? _mm512_loadu_si512(q) : zero; };
  Rec held[2 * kHeld];
#pragma GCC unroll 8
  for (size_t i = 0; i < kHeld; ++i) {
    held[i] = {_mm512_loadu_si512(k + 8 * i), load(p + 8 * i)};
    held[kHeld + i] = {_mm512_loadu_si512(k + n - 8 * (i + 1)), load(p + n - 8 * (i + 1))};
  }
  while (rr - rl >= 8 * kHeld) {
    const size_t at = take_block(rl, rr, wl, wr, 8 * kHeld);
    Rec x[kHeld];
#pragma GCC unroll 8
    for (size_t i = 0; i < kHeld; ++i) x[i] = {_mm512_loadu_si512(k + at + 8 * i), load(p + at + 8 * i)};
#pragma GCC unroll 8
    for (size_t i = 0; i < kHeld; ++i) put_whole(x[i].k, x[i].p);
  }
  while (rr - rl >= 8) {
    const size_t at = take_block(rl, rr, wl, wr, 8);
    put_whole(_mm512_loadu_si512(k + at), load(p + at));
  }
  if (rr > rl) {
    const M m = M((1u << (rr - rl)) - 1);
    const V xk = _mm512_maskz_loadu_epi64(m, k + rl);
    const V xp = P ? _mm512_maskz_loadu_epi64(m, p + rl) : zero;
    put(xk, xp, m);
  }
#pragma GCC unroll 16
  for (size_t i = 0; i < 2 * kHeld; ++i) put(held[i].k, held[i].p, 0xFF);
  return wl;
}

template <bool P>
void quicksort(uint64_t* k, uint64_t* p, size_t n, int budget) {
  while (n > kSmall<P>) {
    if constexpr (!P) {
      if (n <= 2 * kSmall<P>) return sort_two_runs(k, n);
    }
    if (budget-- <= 0) return fallback<P>(k, p, n);
    const uint64_t piv = choose_pivot(k, n);
    size_t m = partition<P>(k, p, n, piv, false);
    if (m == 0) {
      // The pivot is the least record: every record equal to it is in place once moved first.
      m = partition<P>(k, p, n, piv, true);
      k += m;
      if constexpr (P) p += m;
      n -= m;
      continue;
    }
    if (m < n - m) {
      quicksort<P>(k, p, m, budget);
      k += m;
      if constexpr (P) p += m;
      n -= m;
    } else {
      quicksort<P>(k + m, P ? p + m : p, n - m, budget);
      n = m;
    }
  }
  small_sort<P>(k, p, n);
}

template <bool P>
void sort_any(uint64_t* k, uint64_t* p, size_t n) {
  if (n < 2) return;
  quicksort<P>(k, p, n, 2 * (64 - __builtin_clzll(n)) + 4);
}

// Records with equal keys put in ascending payload order, after a sort by key.
void settle_ties(const uint64_t* k, uint64_t* p, size_t n) {
  size_t i = 0;
  while (i + 1 < n) {
    // Eight neighbours at a time while no two are equal.
    while (i + 9 <= n) {
      const M eq = _mm512_cmpeq_epu64_mask(_mm512_loadu_si512(k + i), _mm512_loadu_si512(k + i + 1));
      if (eq) {
        i += size_t(__builtin_ctz(eq));
        break;
      }
      i += 8;
    }
    if (i + 1 >= n) break;
    if (k[i] != k[i + 1]) {
      ++i;
      continue;
    }
    size_t e = i + 2;
    while (e < n && k[e] == k[i]) ++e;
    if (e - i <= 16) {
      for (size_t a = i + 1; a < e; ++a) {
        const uint64_t x = p[a];
        size_t b = a;
        for (; b > i && p[b - 1] > x; --b) p[b] = p[b - 1];
        p[b] = x;
      }
    } else {
      sort_any<false>(p + i, nullptr, e - i);
    }
    i = e;
  }
}

}  // namespace

void wide::sort_keys(uint64_t* k, size_t n) { sort_any<false>(k, nullptr, n); }
void wide::sort_pairs(uint64_t* k, uint64_t* p, size_t n) {
  sort_any<true>(k, p, n);
  settle_ties(k, p, n);
}

}  // namespace kel::vsort

KEL_TARGET_END

namespace kel::vsort {

bool available() { return targets::level() >= 2; }

void sort_pairs(uint64_t* k, uint64_t* p, size_t n) {
  if (targets::level() >= 2) return wide::sort_pairs(k, p, n);
  fallback<true>(k, p, n);
}

}  // namespace kel::vsort


