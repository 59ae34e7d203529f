// The keys-alone quicksort and the key passes for processors with AVX2 but not AVX-512: four
// keys to a vector, on the calling thread. The kernels compare signed words (AVX2 has no
// unsigned 64-bit compare), so the sort flips each key's top bit on the way in and out: the
// first partition (or the network of a short list) flips as it reads, and every range leaves
// flipped back as it ends, so neither costs a pass of its own. Partitions of long ranges follow
// the wide kernels' plan (vsort_sort.cpp) at half the width; a range of at most a few thousand
// keys moves between the list and a buffer beside it instead, each pass from one into the
// other. The networks keep their keys in columns until the end, and on a range its pivots bound
// closely enough they compare as doubles (one instruction a side where signed words take a
// compare and two blends), which also lets two networks and a merge take ranges of up to 128.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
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
// Infinity's bits: the greatest key of the networks' near order, and its widest span.
constexpr int64_t kNearTop = 0x7FF0000000000000;

inline W sign_bit() { return _mm256_set1_epi64x(INT64_MIN); }

// b where m is set, else a.
inline W pick(W a, W b, W m) {
  return _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(a), _mm256_castsi256_pd(b), _mm256_castsi256_pd(m)));
}

// The networks' two orders of words. Signed: any keys, a compare and two blends. Near: keys
// within 0x7FF0000000000000 above a base the caller took off, which read as doubles are
// non-negative and at most infinity, so that a double's minimum and maximum order them as
// words, one instruction each (no NaN among them; the denormals compare exactly unless the
// thread treats them as zero, which sort_keys checks).
struct Signed {
  [[gnu::always_inline]] static void order(W a, W b, W& lo, W& hi) {
    const W m = _mm256_cmpgt_epi64(a, b);
    lo = pick(a, b, m);
    hi = pick(b, a, m);
  }
  static W top() { return _mm256_set1_epi64x(kTop); }
};
struct Near {
  [[gnu::always_inline]] static void order(W a, W b, W& lo, W& hi) {
    const __m256d x = _mm256_castsi256_pd(a), y = _mm256_castsi256_pd(b);
    lo = _mm256_castpd_si256(_mm256_min_pd(x, y));
    hi = _mm256_castpd_si256(_mm256_max_pd(x, y));
  }
  static W top() { return _mm256_set1_epi64x(kNearTop); }
};

// a takes the lesser key of each lane, b the greater.
template <class C = Signed>
[[gnu::always_inline]] inline void exchange(W& a, W& b) {
  W lo, hi;
  C::order(a, b, lo, hi);
  a = lo;
  b = hi;
}

// Lane i against lane i ^ X; the lanes in Up (bit per lane) take the greater key.
template <int X, int Up, class C = Signed>
[[gnu::always_inline]] inline void exchange_in(W& r) {
  W o;
  if constexpr (X == 1) o = _mm256_shuffle_epi32(r, 0x4E);
  else if constexpr (X == 2) o = _mm256_permute4x64_epi64(r, 0x4E);
  else o = _mm256_permute4x64_epi64(r, 0x1B);
  W lo, hi;
  C::order(r, o, lo, hi);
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

// The 4 x 4 block of four vectors transposed: lane j of vector i goes to lane i of vector j.
[[gnu::always_inline]] inline void transpose4(W* r) {
  const W t0 = _mm256_unpacklo_epi64(r[0], r[1]), t1 = _mm256_unpackhi_epi64(r[0], r[1]);
  const W t2 = _mm256_unpacklo_epi64(r[2], r[3]), t3 = _mm256_unpackhi_epi64(r[2], r[3]);
  r[0] = _mm256_permute2x128_si256(t0, t2, 0x20);
  r[1] = _mm256_permute2x128_si256(t1, t3, 0x20);
  r[2] = _mm256_permute2x128_si256(t0, t2, 0x31);
  r[3] = _mm256_permute2x128_si256(t1, t3, 0x31);
}

// Each lane sorted across the N vectors.
template <int N, class C>
[[gnu::always_inline]] inline void sort_across(W* r) {
  odd_even_across<N>([&](int a, int b) { exchange<C>(r[a], r[b]); });
}

struct KeyOps {
  [[gnu::always_inline]] static void exchange(W& a, W& b) { narrow::exchange(a, b); }
  [[gnu::always_inline]] static void reverse(W& r) { r = narrow::reverse(r); }
  [[gnu::always_inline]] static void clean(W& r) { clean4(r); }
};

// Lanes i and i ^ 1 (X == 1) or i ^ 3 (X == 3) of a vector trade places.
template <int X>
inline W turn(W r) {
  if constexpr (X == 1) return _mm256_shuffle_epi32(r, 0x4E);
  else return reverse(r);
}

// The half-cleaners of a bitonic column: vectors d apart exchanged, d = N / 2 down to 1. Each
// lane's column, bitonic across the N vectors, leaves sorted.
template <int N, class C>
[[gnu::always_inline]] inline void clean_across(W* r) {
#pragma GCC unroll 4
  for (int d = N / 2; d >= 1; d /= 2)
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i)
      if ((i & d) == 0) exchange<C>(r[i], r[i + d]);
}

// The first step of a bitonic merge of sorted columns: the key of row v in lane l against the
// key of row N - 1 - v in lane l ^ X (X = 1: columns 0 with 1 and 2 with 3; X = 3: columns
// 0 and 1 with 3 and 2), the lesser to the lanes not in Up. Both of a pair's exchanges read the
// same two vectors, so each pair of rows takes one compare.
template <int N, int X, int Up, class C>
[[gnu::always_inline]] inline void merge_mirrored(W* r) {
#pragma GCC unroll 8
  for (int v = 0; v < N / 2; ++v) {
    const W a = r[v], b = turn<X>(r[N - 1 - v]);
    W lo, hi;
    C::order(a, b, lo, hi);
    r[v] = _mm256_castpd_si256(_mm256_blend_pd(_mm256_castsi256_pd(lo), _mm256_castsi256_pd(hi), Up));
    r[N - 1 - v] = turn<X>(_mm256_castpd_si256(_mm256_blend_pd(_mm256_castsi256_pd(hi), _mm256_castsi256_pd(lo), Up)));
  }
}

// Sorts the 4N keys of r. From four vectors the keys stay in columns (key v of lane l is the
// l-th column's v-th) until the end: each column sorted across the vectors, then columns merged
// in pairs and the pairs merged, with every step but one exchanging whole vectors; a transpose
// of each 4 x 4 block then lays the columns out in order. Below four vectors, each vector alone,
// then the vectors merged.
template <int N, class C = Signed>
[[gnu::always_inline]] inline void network(W* r) {
  if constexpr (N >= 4) {
    constexpr int G = N / 4;
    sort_across<N, C>(r);
    // Columns 0 with 1 and 2 with 3: two sorted runs of 2N keys.
    merge_mirrored<N, 1, 0b1010, C>(r);
    clean_across<N, C>(r);
    // The two runs: after the mirrored step each run is bitonic, its halves (columns) N apart.
    merge_mirrored<N, 3, 0b1100, C>(r);
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) exchange_in<1, 0b1010, C>(r[i]);
    clean_across<N, C>(r);
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) transpose4(r + 4 * g);
    // Block g's vector j holds the keys 4g .. 4g + 3 of column j: keys jN + 4g onwards.
    W u[N];
#pragma GCC unroll 16
    for (int j = 0; j < 4; ++j)
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) u[G * j + g] = r[4 * g + j];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) r[i] = u[i];
  } else {
    static_assert(std::is_same_v<C, Signed>);
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) sort4(r[i]);
    merge_runs<N, KeyOps>(r);
  }
}

inline W lane_numbers() { return _mm256_set_epi64x(3, 2, 1, 0); }
// The lanes below c, as a mask of whole lanes.
inline W lanes_below(unsigned c) { return _mm256_cmpgt_epi64(_mm256_set1_epi64x(c), lane_numbers()); }

// The top bit of each lane flipped: unsigned order becomes signed order, and back.
inline W flip(W x) { return _mm256_xor_si256(x, sign_bit()); }
inline int64_t flip(int64_t x) { return int64_t(uint64_t(x) ^ (uint64_t(1) << 63)); }

// Four keys at p, flipped to signed order where the caller's keys are still unsigned.
template <bool FlipIn>
inline W load(const int64_t* p) {
  const W x = _mm256_loadu_si256(reinterpret_cast<const W*>(p));
  if constexpr (FlipIn) return flip(x);
  else return x;
}

// r[0..N) from the n <= 4N keys of src, each vector read through `in`; the lanes past n hold
// top. The tail vector's own lanes are read by a mask, nothing beside them.
template <int N, class In>
[[gnu::always_inline]] inline void load_padded(W* r, const int64_t* src, size_t n, W top, In in) {
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const size_t at = size_t(4) * i;
    if (at + 4 <= n) {
      r[i] = in(_mm256_loadu_si256(reinterpret_cast<const W*>(src + at)));
    } else if (at < n) {
      const W m = lanes_below(unsigned(n - at));
      r[i] = pick(top, in(_mm256_maskload_epi64(reinterpret_cast<const long long*>(src + at), m)), m);
    } else {
      r[i] = top;
    }
  }
}

// The first n keys of r[0..N) to k, each vector written through `out`, nothing past them.
template <int N, class Out>
[[gnu::always_inline]] inline void store_part(int64_t* k, const W* r, size_t n, Out out) {
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const size_t at = size_t(4) * i;
    if (at + 4 <= n) _mm256_storeu_si256(reinterpret_cast<W*>(k + at), out(r[i]));
    else if (at < n) _mm256_maskstore_epi64(reinterpret_cast<long long*>(k + at), lanes_below(unsigned(n - at)), out(r[i]));
  }
}

// n <= 4N keys read from src and written sorted to k (which may be src), padded with the
// greatest key (it sorts last and is never stored). The keys leave in unsigned order: a range the networks
// sort is final. In the near order (C = Near) every key is read less `base` and written plus it.
template <int N, bool FlipIn, class C = Signed>
void small_sort_n(const int64_t* src, int64_t* k, size_t n, int64_t base = 0) {
  const W top = C::top();
  const W b = _mm256_set1_epi64x(base);
  auto in = [&](W x) {
    if constexpr (FlipIn) x = flip(x);
    if constexpr (std::is_same_v<C, Near>) x = _mm256_sub_epi64(x, b);
    return x;
  };
  auto out = [&](W x) {
    if constexpr (std::is_same_v<C, Near>) x = _mm256_add_epi64(x, b);
    return flip(x);
  };
  W r[N];
  load_padded<N>(r, src, n, top, in);
  network<N, C>(r);
  store_part<N>(k, r, n, out);
}

// 64 < n <= 128 keys in signed order, as small_sort_n in the near order: two networks and a
// merge, in place of a partition and two networks (in the signed order they cost more).
void small_sort_two(const int64_t* src, int64_t* k, size_t n, int64_t base) {
  using C = Near;
  const W top = C::top();
  const W b = _mm256_set1_epi64x(base);
  auto in = [&](W x) { return _mm256_sub_epi64(x, b); };
  auto out = [&](W x) { return flip(_mm256_add_epi64(x, b)); };
  W a[16], r[16];
  load_padded<16>(a, src, 64, top, in);
  network<16, C>(a);
  const size_t rest = n - 64;
  load_padded<16>(r, src + 64, rest, top, in);
  network<16, C>(r);
  // The second run turned around against the first: the lesser 64 keys, and the greater, each
  // a bitonic run, every key of the first below every key of the second. Each half is cleaned
  // and stored before the other (merge_runs of the 32 vectors holds all of them to the end:
  // more spills, 4-7% slower at 300-1000 keys).
  W h[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) C::order(a[i], reverse(r[15 - i]), a[i], h[i]);
  auto clean = [&](W* x) {
    clean_across<16, C>(x);
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      exchange_in<2, 0b1100, C>(x[i]);
      exchange_in<1, 0b1010, C>(x[i]);
    }
  };
  clean(a);
  store_part<16>(k, a, 64, out);
  clean(h);
  store_part<16>(k + 64, h, rest, out);
}

// Ranges up to this many keys go to the networks, and from kTwoLeast up to twice as many where
// they may compare as doubles (below that a partition and two smaller networks cost less).
constexpr size_t kSmall = 64;
constexpr size_t kTwoLeast = 97;

// What a range's keys are known to lie within (signed order), from the pivots around it, and
// whether the networks may use their near order at all.
struct Span {
  int64_t lo = INT64_MIN, hi = INT64_MAX;
  bool near = false;
};

// Whether the networks may use their near order on the range sp bounds.
inline bool near_span(const Span& sp) { return sp.near && uint64_t(sp.hi) - uint64_t(sp.lo) <= uint64_t(kNearTop); }

// Whether a range of n keys goes to the networks.
template <bool FlipIn>
inline bool small_range(size_t n, const Span& sp) {
  return n <= kSmall || (!FlipIn && n >= kTwoLeast && n <= 2 * kSmall && near_span(sp));
}

// The n keys of src sorted into k (which may be src): a range small_range takes (above kSmall
// keys only in the near order).
template <bool FlipIn>
void small_sort(const int64_t* src, int64_t* k, size_t n, Span sp = {}) {
  if (n < 2) {
    if (n == 1) k[0] = FlipIn ? src[0] : flip(src[0]);
    return;
  }
  if (!FlipIn && n > 8 && near_span(sp)) {
    if (n > kSmall) return small_sort_two(src, k, n, sp.lo);
    if (n <= 16) return small_sort_n<4, false, Near>(src, k, n, sp.lo);
    if (n <= 32) return small_sort_n<8, false, Near>(src, k, n, sp.lo);
    return small_sort_n<16, false, Near>(src, k, n, sp.lo);
  }
  if (n <= 4) return small_sort_n<1, FlipIn>(src, k, n);
  if (n <= 8) return small_sort_n<2, FlipIn>(src, k, n);
  if (n <= 16) return small_sort_n<4, FlipIn>(src, k, n);
  if (n <= 32) return small_sort_n<8, FlipIn>(src, k, n);
  small_sort_n<16, FlipIn>(src, k, n);
}

// A range the partitions could not shrink in time, back in unsigned order.
void fallback_flipped(int64_t* k, size_t n) {
  fallback(k, n);
  for (size_t i = 0; i < n; ++i) k[i] = flip(k[i]);
}

// Every key of k[0..n) set to the unsigned form of x (a range known to hold x alone).
void fill_flipped(int64_t* k, size_t n, int64_t x) {
  const W w = _mm256_set1_epi64x(flip(x));
  size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_si256(reinterpret_cast<W*>(k + i), w);
  for (; i < n; ++i) k[i] = flip(x);
}

// Whether every key of k[0..n) is x (in the keys' own order).
bool all_equal(const int64_t* k, size_t n, int64_t x) {
  const W w = _mm256_set1_epi64x(x);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const W d0 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const W*>(k + i)), w);
    const W d1 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const W*>(k + i + 4)), w);
    const W d2 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const W*>(k + i + 8)), w);
    const W d3 = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const W*>(k + i + 12)), w);
    const W d = _mm256_or_si256(_mm256_or_si256(d0, d1), _mm256_or_si256(d2, d3));
    if (!_mm256_testz_si256(d, d)) return false;
  }
  for (; i < n; ++i)
    if (k[i] != x) return false;
  return true;
}

// The pivot's sample: its least key, its middle key and its greatest, in signed order.
struct Sample {
  int64_t least, middle, greatest;
};

// 4S keys evenly spread over the range, sorted by a network.
template <int S, bool FlipIn>
Sample sample_of(const int64_t* k, size_t n) {
  const size_t st = n / (4 * S), h = st / 2;
  W r[S];
#pragma GCC unroll 16
  for (int v = 0; v < S; ++v) {
    const int64_t* p = k + (4 * size_t(v)) * st + h;
    r[v] = _mm256_set_epi64x(p[3 * st], p[2 * st], p[st], p[0]);
    if constexpr (FlipIn) r[v] = flip(r[v]);
  }
  network<S>(r);
  alignas(32) int64_t s[4 * S];
#pragma GCC unroll 16
  for (int v = 0; v < S; ++v) _mm256_store_si256(reinterpret_cast<W*>(s + 4 * v), r[v]);
  return {s[0], s[2 * S], s[4 * S - 1]};
}

// From this many keys the pivot is the middle of 64 spread keys, below it of 8: on a short
// range a better split does not repay the larger network.
constexpr size_t kWideSample = 2048;

template <bool FlipIn>
Sample choose_pivot(const int64_t* k, size_t n) {
  return n >= kWideSample ? sample_of<16, FlipIn>(k, n) : sample_of<2, FlipIn>(k, n);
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

// Vectors read per block of the partition.
constexpr size_t kBlock = 4;
// The partition's least length: a block held back at each end.
constexpr size_t kPartitionMin = 8 * kBlock;
static_assert(kSmall >= kPartitionMin);

// Moves the keys below the pivot (or not above it, with OrEqual) to the front and returns
// their count, in place, as the wide partition does: the first and last blocks wait aside so
// the side read from always has room, and each vector is permuted once and stored whole at
// both ends while the unread middle leaves room. With FlipIn the keys arrive unsigned and
// leave in signed order. n >= kPartitionMin.
template <bool OrEqual, bool FlipIn>
size_t partition(int64_t* k, size_t n, int64_t pivot) {
  constexpr size_t B = 4 * kBlock;
  const W bk = _mm256_set1_epi64x(pivot);
  size_t wl = 0, wr = n, rl = B, rr = n - B;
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
  W held[2 * kBlock];
#pragma GCC unroll 8
  for (size_t i = 0; i < kBlock; ++i) {
    held[i] = load<FlipIn>(k + 4 * i);
    held[kBlock + i] = load<FlipIn>(k + n - 4 * (i + 1));
  }
  while (rr - rl >= B) {
    const size_t at = take_block(rl, rr, wl, wr, B);
    W x[kBlock];
#pragma GCC unroll 8
    for (size_t i = 0; i < kBlock; ++i) x[i] = load<FlipIn>(k + at + 4 * i);
#pragma GCC unroll 8
    for (size_t i = 0; i < kBlock; ++i) put_whole(x[i]);
  }
  while (rr - rl >= 4) {
    const size_t at = take_block(rl, rr, wl, wr, 4);
    put_whole(load<FlipIn>(k + at));
  }
  if (rr > rl) {
    const unsigned t = unsigned(rr - rl);
    W x = _mm256_maskload_epi64(reinterpret_cast<const long long*>(k + rl), lanes_below(t));
    if constexpr (FlipIn) x = flip(x);
    put(x, t);
  }
  // The room left is now the held keys, a multiple of four: a whole store at each end stays
  // within it (at four, both ends are one place), so no mask is needed.
#pragma GCC unroll 8
  for (size_t i = 0; i < 2 * kBlock; ++i) put_whole(held[i]);
  return wl;
}

// Ranges of at most this many keys are partitioned from one buffer into another rather than in
// place: with no side to choose block by block, a pass has no branch that follows the keys,
// and no load waits on the stores before it.
constexpr size_t kApart = 4096;
// A list of at most this many keys is still sorted in place, without the buffer: it measures
// faster so (a pass or two, and a frame of a few hundred bytes instead of the buffer's 32 KiB).
constexpr size_t kApartLeast = 256;

// The keys of src[0..n) below the pivot (or not above it, with OrEqual) to the front of dst, the
// others from its end down; returns their count. Each vector is permuted once and stored whole
// at both ends of the part of dst not yet written, which is as long as what is left to read:
// from eight keys on the two stores leave each other's kept lanes alone (below that a whole store
// at one end could reach the lanes kept at the other). With FlipIn the keys arrive unsigned and
// leave in signed order.
template <bool OrEqual, bool FlipIn>
size_t partition_into(const int64_t* src, size_t n, int64_t* dst, int64_t pivot) {
  const W bk = _mm256_set1_epi64x(pivot);
  size_t wl = 0, wr = n;
  auto put = [&](W x) {
    unsigned low;
    if constexpr (OrEqual) low = ~unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(x, bk)))) & 0xFu;
    else low = unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(bk, x))));
    const unsigned cl = unsigned(__builtin_popcount(low));
    const W y = _mm256_permutevar8x32_epi32(x, _mm256_load_si256(reinterpret_cast<const W*>(kSplitOrder.idx[low])));
    _mm256_storeu_si256(reinterpret_cast<W*>(dst + wl), y);
    _mm256_storeu_si256(reinterpret_cast<W*>(dst + wr - 4), y);
    wl += cl;
    wr -= 4 - cl;
  };
  size_t i = 0;
  for (; i + 20 <= n; i += 16) {
    W x[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) x[j] = load<FlipIn>(src + i + 4 * j);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) put(x[j]);
  }
  for (; i + 8 <= n; i += 4) put(load<FlipIn>(src + i));
  // The last keys one at a time, each written at both ends of the room left and kept at one.
  for (; i < n; ++i) {
    const int64_t x = FlipIn ? flip(src[i]) : src[i];
    const size_t low = OrEqual ? x <= pivot : x < pivot;
    dst[wl] = x;
    dst[wr - 1] = x;
    wl += low;
    wr -= 1 - low;
  }
  return wl;
}

// The keys below the pivot (or not above it, with OrEqual) to the front: those of k in place,
// or those of from written into to.
template <bool Apart, bool OrEqual, bool FlipIn>
inline size_t split_range(int64_t* k, const int64_t* from, int64_t* to, size_t n, int64_t pivot) {
  if constexpr (Apart) return partition_into<OrEqual, FlipIn>(from, n, to, pivot);
  else return partition<OrEqual, FlipIn>(k, n, pivot);
}

// Sorts the n keys at x, in signed order (FlipIn: in unsigned order, the first call), into k
// and leaves them in unsigned order. In place (not Apart) x is k, and y, unless null, is room
// for kApart keys: a range of at most that many goes on apart with it. Apart, x is k or y, the
// other one beside it at the same places, and each partition writes the range from one into
// the other, so that the sides it leaves lie in the other one. Each partition leaves both sides
// non-empty: below the pivot when the sample holds a lesser key, else not above it; a sample of
// one key alone first asks whether the range holds that key alone, and then ends at once.
// sp bounds the keys (a side of a pivot lies within [lo, pivot] or [pivot, hi]).
template <bool FlipIn, bool Apart = false>
void quicksort(int64_t* k, int64_t* x, int64_t* y, size_t n, int budget, Span sp) {
  while (!small_range<FlipIn>(n, sp)) {
    if constexpr (!Apart)
      if (y && n <= kApart) return quicksort<FlipIn, true>(k, k, y, n, budget, sp);
    if (!FlipIn && budget-- <= 0) {
      if (x != k) std::memcpy(k, x, n * sizeof(int64_t));
      return fallback_flipped(k, n);
    }
    const Sample s = choose_pivot<FlipIn>(x, n);
    const int64_t piv = s.middle;
    if (s.least == s.greatest && all_equal(x, n, FlipIn ? flip(piv) : piv)) {
      if constexpr (!FlipIn) fill_flipped(k, n, piv);
      return;
    }
    size_t m;
    if (piv == s.least) {
      m = split_range<Apart, true, FlipIn>(k, x, y, n, piv);
      if (m == n) {
        // No key above the pivot: the keys below it (back) to the front of x, the pivot's run
        // is final.
        m = split_range<Apart, false, false>(k, y, x, n, piv);
        fill_flipped(k + m, n - m, piv);
        sp.hi = piv;
        if constexpr (FlipIn) return quicksort<false, Apart>(k, x, y, m, budget - 1, sp);
        n = m;
        continue;
      }
    } else {
      m = split_range<Apart, false, FlipIn>(k, x, y, n, piv);
    }
    if constexpr (Apart) std::swap(x, y);
    // The room of a range sorted in place stays where it starts.
    const size_t ym = Apart ? m : 0;
    const Span below{sp.lo, piv, sp.near}, above{piv, sp.hi, sp.near};
    if constexpr (FlipIn) {
      quicksort<false, Apart>(k, x, y, m, budget - 1, below);
      return quicksort<false, Apart>(k + m, x + m, y + ym, n - m, budget - 1, above);
    }
    if (m < n - m) {
      quicksort<false, Apart>(k, x, y, m, budget, below);
      k += m;
      x += m;
      y += ym;
      n -= m;
      sp = above;
    } else {
      quicksort<false, Apart>(k + m, x + m, y + ym, n - m, budget, above);
      n = m;
      sp = below;
    }
  }
  small_sort<FlipIn>(x, k, n, sp);
}

// Whether k[0..n) is already in unsigned order, ascending (or descending with Down). A list in
// no order fails within its first keys.
template <bool Down>
inline W out_of_order(W a, W b) {
  if constexpr (Down) return _mm256_cmpgt_epi64(b, a);
  else return _mm256_cmpgt_epi64(a, b);
}

template <bool Down>
bool in_order(const uint64_t* k, size_t n) {
  auto at = [&](size_t i) { return flip(_mm256_loadu_si256(reinterpret_cast<const W*>(k + i))); };
  size_t i = 0;
  for (; i + 9 <= n; i += 8) {
    const W a0 = at(i), a1 = at(i + 4), b0 = at(i + 1), b1 = at(i + 5);
    const W bad = _mm256_or_si256(out_of_order<Down>(a0, b0), out_of_order<Down>(a1, b1));
    if (!_mm256_testz_si256(bad, bad)) return false;
  }
  for (; i + 1 < n; ++i)
    if (Down ? k[i] < k[i + 1] : k[i] > k[i + 1]) return false;
  return true;
}

// The first quicksort call with the buffer on the stack: a frame of its own, so that the lists
// that need no buffer (in order, or short) do not take its 32 KiB.
[[gnu::noinline]] void sort_buffered(int64_t* k, size_t n, int budget, Span sp) {
  alignas(32) int64_t t[kApart];
  quicksort<true>(k, k, t, n, budget, sp);
}

// k[0..n) turned around.
void reverse_keys(uint64_t* k, size_t n) {
  size_t i = 0, j = n;
  for (; i + 8 <= j; i += 4, j -= 4) {
    W* p = reinterpret_cast<W*>(k + i);
    W* q = reinterpret_cast<W*>(k + j - 4);
    const W a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(q);
    _mm256_storeu_si256(p, reverse(b));
    _mm256_storeu_si256(q, reverse(a));
  }
  for (--j; i < j; ++i, --j) std::swap(k[i], k[j]);
}

}  // namespace

void sort_keys(uint64_t* k, size_t n) {
  if (n < 2) return;
  if (n > kSmall) {
    // A list in order, either way, costs one read (and a turn) instead of a sort.
    if (in_order<false>(k, n)) return;
    if (in_order<true>(k, n)) return reverse_keys(k, n);
  }
  int64_t* s = reinterpret_cast<int64_t*>(k);
  if (n <= kSmall) return small_sort<true>(s, s, n);
  // The near order needs denormals compared as they are: not where the thread flushes them
  // (the denormals-are-zero bit of MXCSR).
  const bool near = (_mm_getcsr() & 0x40) == 0;
  const int budget = 2 * (64 - __builtin_clzll(n)) + 4;
  const Span all{INT64_MIN, INT64_MAX, near};
  if (n <= kApartLeast) return quicksort<true>(s, s, nullptr, n, budget, all);
  sort_buffered(s, n, budget, all);
}

// The passes, four lanes at a time and the tail by the scalar forms; each may run in place.
namespace {

// The arithmetic shift of each word by 63: all ones where the top bit is set.
inline W top_mask(W b) { return _mm256_cmpgt_epi64(_mm256_setzero_si256(), b); }

inline uint64_t total_key(uint64_t b) { return b ^ (uint64_t(int64_t(b) >> 63) | (uint64_t(1) << 63)); }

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
