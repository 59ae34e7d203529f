// The AVX-512 quicksort behind vsort.hpp. Everything here is compiled for AVX-512 and reached
// only through available(), so the rest of the library runs on any x86-64.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "lib/core/targets.hpp"
#include "sorting/radix.hpp"
#include "sorting/vsort.hpp"
#include "threadpool/pool.hpp"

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

// Only the vector kernels are compiled for AVX-512; code that instantiates shared templates
// (std::sort, containers, the pool) stays outside, so no baseline caller can pick up an
// AVX-512 copy of it.
KEL_TARGET_BEGIN(KEL_TARGET_AVX512)

namespace kel::vsort {

namespace {

using V = __m512i;
using M = __mmask8;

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

// Sorts the 8N records of r: each vector alone (by columns for eight or more), then runs of 1, 2, 4, ... vectors merged by
// reversing the second run (the pair is then bitonic) and cleaning.
template <bool P, int N>
[[gnu::always_inline]] inline void network(Rec* r) {
  if constexpr (N >= 8) {
#pragma GCC unroll 2
    for (int g = 0; g < N; g += 8) sort_columns8<P>(r + g);
  } else {
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) sort8<P>(r[i]);
  }
#pragma GCC unroll 4
  for (int R = 1; R < N; R *= 2) {
#pragma GCC unroll 16
    for (int base = 0; base < N; base += 2 * R) {
#pragma GCC unroll 8
      for (int j = 0; j < R / 2; ++j) std::swap(r[base + R + j], r[base + 2 * R - 1 - j]);
#pragma GCC unroll 8
      for (int j = 0; j < R; ++j) {
        reverse<P>(r[base + R + j]);
        exchange<P>(r[base + j], r[base + R + j]);
      }
#pragma GCC unroll 4
      for (int d = R / 2; d >= 1; d /= 2)
#pragma GCC unroll 2
        for (int h = base; h < base + 2 * R; h += R)
#pragma GCC unroll 8
          for (int i = 0; i < R; ++i)
            if ((i & d) == 0) exchange<P>(r[h + i], r[h + i + d]);
#pragma GCC unroll 16
      for (int i = base; i < base + 2 * R; ++i) clean8<P>(r[i]);
    }
  }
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

// Keys alone, 128 < n <= 256: the first 128 and the rest each sorted by the network, then the
// two runs merged by a bitonic merge. Its first step compares element i of the first run with
// element 255 - i of the second (padded with the greatest key to 128, the pads sort last and
// are never stored); each half of the result is then bitonic and is cleaned in registers.
void sort_two_runs(uint64_t* k, size_t n) {
  small_sort_n<false, 16>(k, nullptr, 128);
  small_sort_n<false, 16>(k + 128, nullptr, n - 128);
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

// Ranges up to this many records go to the networks; keys from kTwoRuns to 2 kSmall to two of
// them and a merge (below kTwoRuns one more partition costs less than the merge's padding).
template <bool P>
constexpr size_t kSmall = P ? 64 : 128;
constexpr size_t kTwoRuns = 192;

template <bool P>
void small_sort(uint64_t* k, uint64_t* p, size_t n) {
  if (n < 2) return;
  if (n <= 8) return small_sort_n<P, 1>(k, p, n);
  if (n <= 16) return small_sort_n<P, 2>(k, p, n);
  if (n <= 32) return small_sort_n<P, 4>(k, p, n);
  if (n <= 64) return small_sort_n<P, 8>(k, p, n);
  if constexpr (!P) small_sort_n<P, 16>(k, p, n);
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

// Moves the records below the pivot (or not above it, with or_equal) to the front and returns
// their count. In place: the first and last kHeld vectors wait in registers, so the side read
// from always has room; reading kHeld vectors per choice of side keeps the unpredictable
// choice rare. n >= 16 * kHeld (kHeld: 8 vectors of keys, 4 of pairs).
template <bool P>
size_t partition(uint64_t* k, uint64_t* p, size_t n, uint64_t pivot, bool or_equal) {
  constexpr size_t kHeld = P ? 4 : 8;
  const V bk = _mm512_set1_epi64(int64_t(pivot));
  size_t wl = 0, wr = n, rl = 8 * kHeld, rr = n - 8 * kHeld;
  auto put = [&](V xk, V xp, M valid) {
    const M low = M((or_equal ? M(~less(bk, xk)) : less(xk, bk)) & valid);
    const M high = M(~low & valid);
    const unsigned cl = unsigned(__builtin_popcount(low)), ch = unsigned(__builtin_popcount(high));
    wr -= ch;
    _mm512_mask_compressstoreu_epi64(k + wl, low, xk);
    _mm512_mask_compressstoreu_epi64(k + wr, high, xk);
    if constexpr (P) {
      _mm512_mask_compressstoreu_epi64(p + wl, low, xp);
      _mm512_mask_compressstoreu_epi64(p + wr, high, xp);
    }
    wl += cl;
  };
  const V zero = _mm512_setzero_si512();
  auto load = [&](const uint64_t* q) { return P ? _mm512_loadu_si512(q) : zero; };
  Rec held[2 * kHeld];
#pragma GCC unroll 8
  for (size_t i = 0; i < kHeld; ++i) {
    held[i] = {_mm512_loadu_si512(k + 8 * i), load(p + 8 * i)};
    held[kHeld + i] = {_mm512_loadu_si512(k + n - 8 * (i + 1)), load(p + n - 8 * (i + 1))};
  }
  while (rr - rl >= 8 * kHeld) {
    size_t at;
    if (rl - wl <= wr - rr) {
      at = rl;
      rl += 8 * kHeld;
    } else {
      rr -= 8 * kHeld;
      at = rr;
    }
    Rec x[kHeld];
#pragma GCC unroll 8
    for (size_t i = 0; i < kHeld; ++i) x[i] = {_mm512_loadu_si512(k + at + 8 * i), load(p + at + 8 * i)};
#pragma GCC unroll 8
    for (size_t i = 0; i < kHeld; ++i) put(x[i].k, x[i].p, 0xFF);
  }
  while (rr - rl >= 8) {
    size_t at;
    if (rl - wl <= wr - rr) {
      at = rl;
      rl += 8;
    } else {
      rr -= 8;
      at = rr;
    }
    put(_mm512_loadu_si512(k + at), load(p + at), 0xFF);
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
      if (n > kTwoRuns && n <= 2 * kSmall<P>) return sort_two_runs(k, n);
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

// ---- the sample sort's classification ------------------------------------------------------

constexpr size_t kSplitters = 63;  // 64 ranges between them
constexpr size_t kSample = 32 * (kSplitters + 1);

// Sorted splitter keys, padded at 63 with the greatest key.
struct Splitters {
  alignas(64) uint64_t k[kSplitters + 1];
};

// The bucket of each record of [lo, hi) into ids, counted into h. The range j of a record is
// the number of splitters below it, found in two steps of eight: against splitters 7, 15, ...
// 63, then against the eight of its block. Keys alone also get a bucket per splitter for the
// keys equal to it, so a value repeated many times costs nothing: keys strictly between
// splitters j-1 and j go to bucket 2j, keys equal to splitter j to 2j + 1.
void classify(const Splitters& s, const uint64_t* k, size_t lo, size_t hi, uint8_t* ids, size_t* h) {
  const V top = _mm512_set_epi64(int64_t(s.k[63]), int64_t(s.k[55]), int64_t(s.k[47]), int64_t(s.k[39]),
                                 int64_t(s.k[31]), int64_t(s.k[23]), int64_t(s.k[15]), int64_t(s.k[7]));
  for (size_t i = lo; i < hi; ++i) {
    const V x = _mm512_set1_epi64(int64_t(k[i]));
    const unsigned c1 = unsigned(__builtin_popcount(less(top, x)));
    const V block = _mm512_load_si512(s.k + 8 * c1);
    const unsigned c2 = unsigned(__builtin_popcount(less(block, x)));
    const unsigned j = 8 * c1 + c2;
    const unsigned t = 2 * j + ((unsigned(_mm512_cmpeq_epu64_mask(block, x)) >> c2) & unsigned(j < kSplitters));
    ids[i] = uint8_t(t);
    ++h[t];
  }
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


// ---- passes around a sort of doubles --------------------------------------------------------

inline M tail_lanes(size_t n, size_t i) { return n - i >= 8 ? M(0xFF) : M((1u << (n - i)) - 1); }

// (A function, not a constant: a namespace-scope vector would be built at load time, on any
// processor.)
inline V sign_bit() { return _mm512_set1_epi64(int64_t(uint64_t(1) << 63)); }

// b ^ (b >> 63 arithmetically | sign bit): the total-order key of the bits b.
inline V key_of_bits(V b) { return _mm512_xor_si512(b, _mm512_or_si512(_mm512_srai_epi64(b, 63), sign_bit())); }

// ---- columns sorted side by side ---------------------------------------------------------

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

// The passes: whole vectors unmasked, two at a time, then one masked vector for the tail.
template <bool WriteKeys, bool Plain = false>
Found key_pass(const double* v, size_t n, uint64_t* k) {
  const V sign = sign_bit();
  const V magnitude = _mm512_set1_epi64(int64_t(~(uint64_t(1) << 63)));
  const __m512d zero = _mm512_setzero_pd();
  M nan = 0, negative_zero = 0;
  auto one = [&](V b, M mk, size_t i) {
    const __m512d d = _mm512_castsi512_pd(b);
    if constexpr (!Plain) {
      nan |= _mm512_mask_cmp_pd_mask(mk, d, d, _CMP_UNORD_Q);
      negative_zero |= _mm512_mask_cmpeq_epi64_mask(mk, b, sign);
    }
    if constexpr (WriteKeys) {
      // A plain key folds -0.0 onto 0.0: they compare equal.
      if constexpr (Plain) b = _mm512_mask_and_epi64(b, _mm512_cmp_pd_mask(d, zero, _CMP_EQ_OQ), b, magnitude);
      const V key = key_of_bits(b);
      if (mk == 0xFF) _mm512_storeu_si512(k + i, key);
      else _mm512_mask_storeu_epi64(k + i, mk, key);
    }
  };
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const V b0 = _mm512_loadu_si512(v + i), b1 = _mm512_loadu_si512(v + i + 8);
    one(b0, 0xFF, i);
    one(b1, 0xFF, i + 8);
  }
  for (; i + 8 <= n; i += 8) one(_mm512_loadu_si512(v + i), 0xFF, i);
  if (i < n) {
    const M mk = tail_lanes(n, i);
    one(_mm512_maskz_loadu_epi64(mk, v + i), mk, i);
  }
  return Found{nan != 0, negative_zero != 0};
}

}  // namespace

Found to_total_keys(const double* v, size_t n, uint64_t* k) { return key_pass<true>(v, n, k); }
void to_plain_keys(const double* v, size_t n, uint64_t* k) { key_pass<true, true>(v, n, k); }
Found scan(const double* v, size_t n) { return key_pass<false>(v, n, nullptr); }

void from_keys(const uint64_t* k, size_t n, double* v) {
  const V ones = _mm512_set1_epi64(-1), sign = sign_bit();
  auto value = [&](V x) { return _mm512_xor_si512(x, _mm512_or_si512(_mm512_andnot_si512(_mm512_srai_epi64(x, 63), ones), sign)); };
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const V x0 = _mm512_loadu_si512(k + i), x1 = _mm512_loadu_si512(k + i + 8);
    _mm512_storeu_si512(v + i, value(x0));
    _mm512_storeu_si512(v + i + 8, value(x1));
  }
  for (; i + 8 <= n; i += 8) _mm512_storeu_si512(v + i, value(_mm512_loadu_si512(k + i)));
  if (i < n) {
    const M mk = tail_lanes(n, i);
    _mm512_mask_storeu_epi64(v + i, mk, value(_mm512_maskz_loadu_epi64(mk, k + i)));
  }
}

bool sort_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  return columns<false>(src, ss, dst, ds, L, cnt);
}

bool argsort_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt) {
  return columns<true>(src, ss, dst, ds, L, cnt);
}

namespace {

// The lanes of x that a split of doubles sends to the front.
inline M front_lanes(__m512d x, __m512d p, Split how) {
  switch (how) {
    case Split::below: return _mm512_cmp_pd_mask(x, p, _CMP_LT_OQ);
    case Split::number: return _mm512_cmp_pd_mask(x, x, _CMP_ORD_Q);
    default: return _mm512_cmp_pd_mask(x, p, _CMP_LE_OQ);
  }
}

// Writes the valid lanes of x to out: the front ones at wl upward, the others from wr down.
// Compressed in registers and stored under a mask (a compressing store to memory is slow on
// some processors).
struct Writer {
  double* out;
  size_t wl, wr;
  __m512d p;
  Split how;
  void put(__m512d x, M valid) {
    const M lo = M(front_lanes(x, p, how) & valid), hi = M(~lo & valid);
    const unsigned cl = unsigned(__builtin_popcount(lo)), ch = unsigned(__builtin_popcount(hi));
    // The back ones go down from wr in lane order, as the scalar split writes them: the
    // compressed lanes 0 .. ch-1 reversed into the ch slots below wr.
    wr -= ch;
    const V rev = _mm512_sub_epi64(_mm512_set1_epi64(int64_t(ch) - 1), _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0));
    const __m512d back = _mm512_permutexvar_pd(rev, _mm512_maskz_compress_pd(hi, x));
    _mm512_mask_storeu_pd(out + wl, M((1u << cl) - 1), _mm512_maskz_compress_pd(lo, x));
    _mm512_mask_storeu_pd(out + wr, M((1u << ch) - 1), back);
    wl += cl;
  }
};

}  // namespace

size_t split_into(const double* src, size_t n, double* out, double pivot, Split how) {
  Writer w{out, 0, n, _mm512_set1_pd(pivot), how};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) w.put(_mm512_loadu_pd(src + i), M(0xff));
  if (i < n) {
    const M mk = tail_lanes(n, i);
    w.put(_mm512_maskz_loadu_pd(mk, src + i), mk);
  }
  return w.wl;
}

// In place: the first and last kHeld values wait aside, so the free slots of the two sides add
// up to 2 * kHeld; a batch of kHeld is read from the side with fewer, and the other has room for
// all of it. The batches, their order and the order within them are those of the scalar split
// in partition.cpp, so both give the same arrangement. n >= 4 * kHeld.
size_t split_in_place(double* v, size_t n, double pivot, Split how) {
  constexpr size_t kHeld = 64;
  alignas(64) double held[2 * kHeld];
  std::memcpy(held, v, kHeld * sizeof(double));
  std::memcpy(held + kHeld, v + n - kHeld, kHeld * sizeof(double));
  Writer w{v, 0, n, _mm512_set1_pd(pivot), how};
  size_t rl = kHeld, rr = n - kHeld;  // unread [rl, rr)
  while (rr - rl >= kHeld) {
    size_t at;
    if (rl - w.wl <= w.wr - rr) {
      at = rl;
      rl += kHeld;
    } else {
      rr -= kHeld;
      at = rr;
    }
    __m512d x[kHeld / 8];
#pragma GCC unroll 8
    for (size_t j = 0; j < kHeld / 8; ++j) x[j] = _mm512_loadu_pd(v + at + 8 * j);
#pragma GCC unroll 8
    for (size_t j = 0; j < kHeld / 8; ++j) w.put(x[j], M(0xff));
  }
  // Fewer than kHeld left: read them all at once; the free slots are then one run.
  {
    const size_t m = rr - rl;
    __m512d x[kHeld / 8];
    for (size_t j = 0; 8 * j < m; ++j) {
      const M mk = tail_lanes(m, 8 * j);
      x[j] = _mm512_maskz_loadu_pd(mk, v + rl + 8 * j);
    }
    for (size_t j = 0; 8 * j < m; ++j) w.put(x[j], tail_lanes(m, 8 * j));
  }
  for (size_t j = 0; j < 2 * kHeld; j += 8) w.put(_mm512_load_pd(held + j), M(0xff));
  return w.wl;
}

// Lane indices (of two sources, the second from 8) that put c lanes of a first vector before
// the lanes of a second: idx[c] the first 8 lanes, idx[8 + c] those from the ninth on.
struct Join {
  alignas(64) int64_t idx[16][8];
};
constexpr Join join_table() {
  Join t{};
  for (int64_t c = 0; c < 8; ++c)
    for (int64_t i = 0; i < 8; ++i) {
      t.idx[c][i] = i < c ? i : 8 + i - c;
      t.idx[8 + c][i] = (i + 16 - c) & 15;
    }
  return t;
}
constexpr Join kJoin = join_table();

// The pass keeps v[lo..j) the fronts met so far and v[j..s) the others, each step taking the
// record at s. A front swaps with the record at j, which has not been written since step j
// (or since the pass began), so while the others hold 8 or more slots the c-th front of a
// block of 8 takes the record at j + c as it is before the block: an expand of the 8 records
// at j into the front lanes. Fewer others: the scalar steps.
//
// The block's fronts belong below j, where nothing is read any more, so they wait in a register
// until 8 are there and go out with one full store. Stored block by block (under a mask), each
// would lie in the store queue over the next block's read at j, which then waits for it to
// reach the cache.
size_t lomuto_pass(double* v, double* t, size_t lo, size_t hi) {
  const double pivot = v[hi];
  const __m512d p = _mm512_set1_pd(pivot);
  alignas(64) double sink[16];  // where a store goes that is not due yet
  size_t j = lo, s = lo;
  const auto step = [&] {  // the scalar step, without a branch on the data
    const bool below = pivot > v[s];
    const uint64_t m = uint64_t(0) - uint64_t(below);
    const uint64_t xv = std::bit_cast<uint64_t>(v[s]), yv = std::bit_cast<uint64_t>(v[j]);
    const uint64_t xt = std::bit_cast<uint64_t>(t[s]), yt = std::bit_cast<uint64_t>(t[j]);
    v[j] = std::bit_cast<double>(yv ^ ((xv ^ yv) & m));
    t[j] = std::bit_cast<double>(yt ^ ((xt ^ yt) & m));
    v[s] = std::bit_cast<double>(xv ^ ((xv ^ yv) & m));
    t[s] = std::bit_cast<double>(xt ^ ((xt ^ yt) & m));
    j += below;
    ++s;
  };
  while (s + 8 <= hi) {
    if (s - j >= 8) {
      // Fronts fv, ft (lanes below c) wait for v[w..w+c), t[w..w+c); w + c == j.
      size_t w = j;
      unsigned c = 0;
      __m512d fv = _mm512_setzero_pd(), ft = _mm512_setzero_pd();
      do {
        const __m512d x = _mm512_loadu_pd(v + s), tx = _mm512_loadu_pd(t + s);
        const M f = _mm512_cmp_pd_mask(p, x, _CMP_GT_OQ);
        const unsigned k = unsigned(__builtin_popcount(f));
        __m512d y = _mm512_loadu_pd(v + j), ty = _mm512_loadu_pd(t + j);
        // In registers: an expand that reads memory is slow on some processors.
        asm("" : "+v"(y), "+v"(ty));
        _mm512_storeu_pd(v + s, _mm512_mask_expand_pd(x, f, y));
        _mm512_storeu_pd(t + s, _mm512_mask_expand_pd(tx, f, ty));
        const __m512d cv = _mm512_maskz_compress_pd(f, x), ct = _mm512_maskz_compress_pd(f, tx);
        // The waiting fronts, then the new ones: lanes 0..7 in lo; what waits next is lo, or
        // the overflow once lo is due.
        const bool full = c + k >= 8;
        const V idx = _mm512_load_si512(kJoin.idx[c]), next = _mm512_load_si512(kJoin.idx[c + 8 * unsigned(full)]);
        const __m512d lov = _mm512_permutex2var_pd(fv, idx, cv), lot = _mm512_permutex2var_pd(ft, idx, ct);
        // The store goes to the sink until it is due, chosen without a branch (a coin toss on
        // random data).
        uintptr_t due = uintptr_t(0) - uintptr_t(full);
        asm("" : "+r"(due));
        const uintptr_t sv = reinterpret_cast<uintptr_t>(sink), st = reinterpret_cast<uintptr_t>(sink + 8);
        _mm512_storeu_pd(reinterpret_cast<double*>(sv ^ ((reinterpret_cast<uintptr_t>(v + w) ^ sv) & due)), lov);
        _mm512_storeu_pd(reinterpret_cast<double*>(st ^ ((reinterpret_cast<uintptr_t>(t + w) ^ st) & due)), lot);
        fv = _mm512_permutex2var_pd(fv, next, cv);
        ft = _mm512_permutex2var_pd(ft, next, ct);
        c = c + k - 8 * unsigned(full);
        w += 8 * size_t(full);
        j += k;
        s += 8;
      } while (s + 8 <= hi && s - j >= 8);
      const M rest = M(_bzhi_u32(0xff, c));
      _mm512_mask_storeu_pd(v + w, rest, fv);
      _mm512_mask_storeu_pd(t + w, rest, ft);
    } else if (s == j) {
      // None held back yet: the leading fronts stay where they are.
      const M f = _mm512_cmp_pd_mask(p, _mm512_loadu_pd(v + s), _CMP_GT_OQ);
      const size_t r = size_t(std::countr_one(unsigned(f)));
      if (r == 0) step();
      j += r;
      s += r;
    } else {
      step();
    }
  }
  while (s < hi) step();
  return j;
}

// Exact: every count below 2^53 is a double, and a sum of two of them below 2^53 is exact.
void count_up(double* p, size_t n) {
  __m512d c = _mm512_set_pd(7, 6, 5, 4, 3, 2, 1, 0);
  const __m512d eight = _mm512_set1_pd(8.0);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm512_storeu_pd(p + i, c);
    c = _mm512_add_pd(c, eight);
  }
  if (i < n) _mm512_mask_storeu_pd(p + i, tail_lanes(n, i), c);
}

void sort_keys(uint64_t* k, size_t n) { sort_any<false>(k, nullptr, n); }
void sort_pairs(uint64_t* k, uint64_t* p, size_t n) {
  sort_any<true>(k, p, n);
  settle_ties(k, p, n);
}

}  // namespace kel::vsort

KEL_TARGET_END

namespace kel::vsort {

namespace {

// ---- sample sort on the pool --------------------------------------------------------------

template <bool P>
void sort_one(uint64_t* k, uint64_t* p, size_t n) {
  if constexpr (P)
    sort_pairs(k, p, n);
  else
    sort_keys(k, n);
}

constexpr size_t kBuckets = 2 * kSplitters + 1;

template <bool P>
void sample_sort(uint64_t* k, uint64_t* p, size_t n, uint64_t* kb, uint64_t* pb) {
  pool::PoolHandle pl = pool::get_global_pool();
  const size_t workers = pool::worker_count(*pl);
  const size_t chunks = std::min<size_t>(4 * workers, n / 4096);
  if (workers < 2 || chunks < 2 || pool::current_worker_index(*pl)) return sort_one<P>(k, p, n);

  Splitters sp;
  {
    uint64_t sk[kSample];
    for (size_t i = 0; i < kSample; ++i) sk[i] = k[n / (2 * kSample) * (2 * i + 1)];
    sort_keys(sk, kSample);
    for (size_t j = 0; j < kSplitters; ++j) sp.k[j] = sk[(j + 1) * (kSample / (kSplitters + 1))];
    sp.k[kSplitters] = kTop;
  }

  constexpr size_t B = kBuckets;
  auto lo = [&](size_t c) { return c == chunks ? n : n / chunks * c; };
  // On huge pages, like the buffers: the scatter reads it in step with the records.
  radix::Scratch<uint64_t> id_words(n / 8 + 1);
  uint8_t* ids = reinterpret_cast<uint8_t*>(id_words.get());
  std::vector<size_t> off(chunks * B, 0);
  pool::parallel_for(pl, chunks, 1, [&](size_t b, size_t e) {
    for (size_t c = b; c < e; ++c) {
      classify(sp, k, lo(c), lo(c + 1), ids, &off[c * B]);
      // Fault the buffers' pages in here, each chunk its own part: the scatter writes all over
      // them from every worker at once, and faults taken there queue on the same pages.
      for (size_t i = lo(c); i < lo(c + 1); i += 512) {
        kb[i] = 0;
        if constexpr (P) pb[i] = 0;
      }
    }
  });
  std::vector<size_t> start(B + 1);
  size_t run = 0;
  for (size_t t = 0; t < B; ++t) {
    start[t] = run;
    for (size_t c = 0; c < chunks; ++c) {
      const size_t cnt = off[c * B + t];
      off[c * B + t] = run;
      run += cnt;
    }
  }
  start[B] = run;
  pool::parallel_for(pl, chunks, 1, [&](size_t b, size_t e) {
    for (size_t c = b; c < e; ++c) {
      size_t* o = &off[c * B];
      for (size_t i = lo(c); i < lo(c + 1); ++i) {
        const size_t at = o[ids[i]]++;
        kb[at] = k[i];
        if constexpr (P) pb[at] = p[i];
      }
    }
  });
  pool::parallel_for(pl, B, 1, [&](size_t b, size_t e) {
    for (size_t t = b; t < e; ++t) {
      const size_t s = start[t], m = start[t + 1] - s;
      // Keys equal to a splitter are sorted already; their payloads only need their order.
      if (t % 2 == 0)
        sort_one<P>(kb + s, P ? pb + s : pb, m);
      else if constexpr (P)
        settle_ties(kb + s, pb + s, m);
      std::memcpy(k + s, kb + s, m * sizeof(uint64_t));
      if constexpr (P) std::memcpy(p + s, pb + s, m * sizeof(uint64_t));
    }
  });
}

}  // namespace

bool available() { return targets::level() >= 2; }

void sort_keys_parallel(uint64_t* k, size_t n, uint64_t* buf) { sample_sort<false>(k, nullptr, n, buf, nullptr); }
void sort_pairs_parallel(uint64_t* k, uint64_t* p, size_t n, uint64_t* kbuf, uint64_t* pbuf) {
  sample_sort<true>(k, p, n, kbuf, pbuf);
}

}  // namespace kel::vsort

