// The AVX2 quicksort of 32-bit unsigned words, eight to a vector, on the calling thread. AVX2
// has unsigned 32-bit minimum and maximum, so each exchange of the networks is two
// instructions and a partition's compare two more, where 64-bit keys take a compare and two
// blends a side. Every pass partitions from the list into the room beside it or back, and
// ranges of at most 256 words are finished in registers, by one network or two and a merge.
// The words are meant to be distinct (sort_complex puts the entry's number in each); equal
// words sort too, but a range of many that the pivots cannot split ends in the library's
// comparison sort.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "lib/core/targets.hpp"
#include "sorting/vsort.hpp"

namespace kel::vsort {

namespace {

// A range the partitions could not shrink in time.
void words_fallback(uint32_t* w, size_t n) { std::sort(w, w + n); }

// For each mask of eight lanes: the lanes whose bit is set in ascending order, then the others,
// as the bytes of a permute's indices.
struct WordSplit {
  alignas(64) uint8_t idx[256][8];
  constexpr WordSplit() : idx{} {
    for (unsigned m = 0; m < 256; ++m) {
      unsigned j = 0;
      for (unsigned i = 0; i < 8; ++i)
        if ((m >> i) & 1) idx[m][j++] = uint8_t(i);
      for (unsigned i = 0; i < 8; ++i)
        if (!((m >> i) & 1)) idx[m][j++] = uint8_t(i);
    }
  }
};
constexpr WordSplit kWordSplit;

}  // namespace

}  // namespace kel::vsort

KEL_TARGET_BEGIN(KEL_TARGET_AVX2)

#include "sorting/vsort_merge.hpp"

namespace kel::vsort {

namespace {

using W = __m256i;

[[gnu::always_inline]] inline void exchange(W& a, W& b) {
  const W lo = _mm256_min_epu32(a, b);
  b = _mm256_max_epu32(a, b);
  a = lo;
}

// Lane l's partner l ^ X.
template <int X>
[[gnu::always_inline]] inline W turn(W r) {
  if constexpr (X == 1) return _mm256_shuffle_epi32(r, 0xB1);
  else if constexpr (X == 2) return _mm256_shuffle_epi32(r, 0x4E);
  else if constexpr (X == 3) return _mm256_shuffle_epi32(r, 0x1B);
  else if constexpr (X == 4) return _mm256_permute4x64_epi64(r, 0x4E);
  else {
    static_assert(X == 7);
    return _mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  }
}

// Lane l against lane l ^ X; the lanes in Up take the greater word.
template <int X, int Up>
[[gnu::always_inline]] inline void exchange_in(W& r) {
  const W o = turn<X>(r);
  r = _mm256_blend_epi32(_mm256_min_epu32(r, o), _mm256_max_epu32(r, o), Up);
}

// Each lane sorted across the N vectors.
template <int N>
[[gnu::always_inline]] inline void sort_across(W* r) {
  odd_even_across<N>([&](int a, int b) { exchange(r[a], r[b]); });
}

// The half-cleaners of a bitonic column, vectors N / 2 down to 1 apart.
template <int N>
[[gnu::always_inline]] inline void clean_across(W* r) {
#pragma GCC unroll 4
  for (int d = N / 2; d >= 1; d /= 2)
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i)
      if ((i & d) == 0) exchange(r[i], r[i + d]);
}

// The first step of a bitonic merge of sorted columns: word v of lane l against word N - 1 - v
// of lane l ^ X, the lesser to the lanes not in Up. Both of a pair's exchanges read the same
// two vectors, so each pair of rows takes one minimum and one maximum.
template <int N, int X, int Up>
[[gnu::always_inline]] inline void merge_mirrored(W* r) {
  if constexpr (N == 1) {
    exchange_in<X, Up>(r[0]);
  } else {
#pragma GCC unroll 8
    for (int v = 0; v < N / 2; ++v) {
      const W a = r[v], b = turn<X>(r[N - 1 - v]);
      const W lo = _mm256_min_epu32(a, b), hi = _mm256_max_epu32(a, b);
      r[v] = _mm256_blend_epi32(lo, hi, Up);
      r[N - 1 - v] = turn<X>(_mm256_blend_epi32(hi, lo, Up));
    }
  }
}

// The 8 x 8 block of eight vectors transposed: lane j of vector i goes to lane i of vector j.
[[gnu::always_inline]] inline void transpose8(W* r) {
  W t[8], u[8];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
#pragma GCC unroll 2
  for (int h = 0; h < 8; h += 4) {
    u[h] = _mm256_unpacklo_epi64(t[h], t[h + 2]);
    u[h + 1] = _mm256_unpackhi_epi64(t[h], t[h + 2]);
    u[h + 2] = _mm256_unpacklo_epi64(t[h + 1], t[h + 3]);
    u[h + 3] = _mm256_unpackhi_epi64(t[h + 1], t[h + 3]);
  }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    r[j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
    r[4 + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
  }
}

// Sorts the 8N words of r. The words stay in columns (word v of lane l is the l-th column's
// v-th) until the end: each column sorted across the vectors, then columns merged in pairs,
// the pairs in fours and the fours, every step but the first of each merge exchanging whole
// vectors or lanes of one; transposes then lay the columns out in order.
template <int N>
[[gnu::always_inline]] inline void network(W* r) {
  sort_across<N>(r);
  merge_mirrored<N, 1, 0xAA>(r);
  clean_across<N>(r);
  merge_mirrored<N, 3, 0xCC>(r);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) exchange_in<1, 0xAA>(r[i]);
  clean_across<N>(r);
  merge_mirrored<N, 7, 0xF0>(r);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    exchange_in<2, 0xCC>(r[i]);
    exchange_in<1, 0xAA>(r[i]);
  }
  clean_across<N>(r);
  if constexpr (N == 2) {
    const W lo = _mm256_unpacklo_epi32(r[0], r[1]), hi = _mm256_unpackhi_epi32(r[0], r[1]);
    r[0] = _mm256_permute2x128_si256(lo, hi, 0x20);
    r[1] = _mm256_permute2x128_si256(lo, hi, 0x31);
  } else if constexpr (N == 4) {
    const W t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const W t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const W u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const W u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    r[0] = _mm256_permute2x128_si256(u0, u1, 0x20);
    r[1] = _mm256_permute2x128_si256(u2, u3, 0x20);
    r[2] = _mm256_permute2x128_si256(u0, u1, 0x31);
    r[3] = _mm256_permute2x128_si256(u2, u3, 0x31);
  } else if constexpr (N >= 8) {
    constexpr int G = N / 8;
#pragma GCC unroll 2
    for (int g = 0; g < G; ++g) transpose8(r + 8 * g);
    // Block g's vector j holds the words 8g .. 8g + 7 of column j.
    W u[N];
#pragma GCC unroll 16
    for (int j = 0; j < 8; ++j)
#pragma GCC unroll 2
      for (int g = 0; g < G; ++g) u[G * j + g] = r[8 * g + j];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) r[i] = u[i];
  }
}

// The lanes below c, as a mask of whole lanes.
inline W lanes_below(unsigned c) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(int(c)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The first n <= 8N words of src into r, the lanes past them the greatest word.
template <int N>
[[gnu::always_inline]] inline void load_padded(W* r, const uint32_t* src, size_t n) {
  const W top = _mm256_set1_epi32(-1);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const size_t at = size_t(8) * i;
    if (at + 8 <= n) {
      r[i] = _mm256_loadu_si256(reinterpret_cast<const W*>(src + at));
    } else if (at < n) {
      const W m = lanes_below(unsigned(n - at));
      r[i] = _mm256_blendv_epi8(top, _mm256_maskload_epi32(reinterpret_cast<const int*>(src + at), m), m);
    } else {
      r[i] = top;
    }
  }
}

// The first n words of r[0..N) to dst, nothing past them.
template <int N>
[[gnu::always_inline]] inline void store_part(uint32_t* dst, const W* r, size_t n) {
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    const size_t at = size_t(8) * i;
    if (at + 8 <= n) _mm256_storeu_si256(reinterpret_cast<W*>(dst + at), r[i]);
    else if (at < n) _mm256_maskstore_epi32(reinterpret_cast<int*>(dst + at), lanes_below(unsigned(n - at)), r[i]);
  }
}

// n <= 8N words of src sorted into dst (which may be src), padded with the greatest word (it
// sorts last and is never stored).
template <int N>
void small_sort_n(const uint32_t* src, uint32_t* dst, size_t n) {
  W r[N];
  load_padded<N>(r, src, n);
  network<N>(r);
  store_part<N>(dst, r, n);
}

// 128 < n <= 256 words: two networks and a merge, in place of a partition and two networks.
void small_sort_two(const uint32_t* src, uint32_t* dst, size_t n) {
  W a[16], r[16], h[16];
  load_padded<16>(a, src, 128);
  network<16>(a);
  // The second run by the least network that holds it: the vectors past it are all padding,
  // in order as they stand.
  const size_t rest = n - 128;
  load_padded<16>(r, src + 128, rest);
  if (rest <= 16) network<2>(r);
  else if (rest <= 32) network<4>(r);
  else if (rest <= 64) network<8>(r);
  else network<16>(r);
  // The second run turned around against the first: the lesser 128 words and the greater,
  // each a bitonic run, every word of the first below every word of the second.
  const W back = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    const W b = _mm256_permutevar8x32_epi32(r[15 - i], back);
    h[i] = _mm256_max_epu32(a[i], b);
    a[i] = _mm256_min_epu32(a[i], b);
  }
  auto clean = [&](W* x) {
    clean_across<16>(x);
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      exchange_in<4, 0xF0>(x[i]);
      exchange_in<2, 0xCC>(x[i]);
      exchange_in<1, 0xAA>(x[i]);
    }
  };
  clean(a);
  store_part<16>(dst, a, 128);
  clean(h);
  store_part<16>(dst + 128, h, rest);
}

// Ranges up to this many words go to the networks.
constexpr size_t kWordsSmall = 256;

void small_sort(const uint32_t* src, uint32_t* dst, size_t n) {
  if (n < 2) {
    if (n == 1) dst[0] = src[0];
    return;
  }
  if (n <= 8) return small_sort_n<1>(src, dst, n);
  if (n <= 16) return small_sort_n<2>(src, dst, n);
  if (n <= 32) return small_sort_n<4>(src, dst, n);
  if (n <= 64) return small_sort_n<8>(src, dst, n);
  if (n <= 128) return small_sort_n<16>(src, dst, n);
  small_sort_two(src, dst, n);
}

// The middle of 16 spread words: at least eight words of the range lie below it and eight
// (itself among them) not below, when the words are distinct.
uint32_t pivot_of(const uint32_t* w, size_t n) {
  const size_t st = n / 16;
  W r[2];
#pragma GCC unroll 2
  for (int v = 0; v < 2; ++v) {
    const uint32_t* p = w + 8 * v * st;
    r[v] = _mm256_setr_epi32(int(p[0]), int(p[st]), int(p[2 * st]), int(p[3 * st]), int(p[4 * st]), int(p[5 * st]),
                             int(p[6 * st]), int(p[7 * st]));
  }
  network<2>(r);
  return uint32_t(_mm256_cvtsi256_si32(r[1]));
}

// The words of src[0..n) below the pivot to the front of dst, the others from its end down;
// returns their count. Each vector is permuted once and stored whole at both ends of the part
// of dst not yet written, which is as long as what is left to read: from 16 words on the two
// stores leave each other's kept lanes alone.
size_t partition_into(const uint32_t* src, size_t n, uint32_t* dst, uint32_t pivot) {
  const W p = _mm256_set1_epi32(int(pivot));
  size_t wl = 0, wr = n;
  auto put = [&](W x) {
    // x >= pivot where the maximum of the two is x.
    const unsigned high = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_max_epu32(x, p), x))));
    const unsigned low = ~high & 0xFFu;
    const unsigned cl = unsigned(__builtin_popcount(low));
    const W idx = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kWordSplit.idx[low])));
    const W y = _mm256_permutevar8x32_epi32(x, idx);
    _mm256_storeu_si256(reinterpret_cast<W*>(dst + wl), y);
    _mm256_storeu_si256(reinterpret_cast<W*>(dst + wr - 8), y);
    wl += cl;
    wr -= 8 - cl;
  };
  size_t i = 0;
  for (; i + 40 <= n; i += 32) {
    W x[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) x[j] = _mm256_loadu_si256(reinterpret_cast<const W*>(src + i + 8 * j));
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) put(x[j]);
  }
  for (; i + 16 <= n; i += 8) put(_mm256_loadu_si256(reinterpret_cast<const W*>(src + i)));
  // The last words one at a time, each written at both ends of the room left and kept at one.
  for (; i < n; ++i) {
    const uint32_t x = src[i];
    const size_t low = x < pivot;
    dst[wl] = x;
    dst[wr - 1] = x;
    wl += low;
    wr -= 1 - low;
  }
  return wl;
}

// Sorts the n words at x into w. x is w or the room y beside it, the other one at the same
// places: each partition writes the range from one into the other.
void quicksort(uint32_t* w, uint32_t* x, uint32_t* y, size_t n, int budget) {
  while (n > kWordsSmall) {
    if (budget-- <= 0) {
      if (x != w) std::memcpy(w, x, n * sizeof(uint32_t));
      return words_fallback(w, n);
    }
    const size_t m = partition_into(x, n, y, pivot_of(x, n));
    std::swap(x, y);
    if (m < n - m) {
      quicksort(w, x, y, m, budget);
      w += m;
      x += m;
      y += m;
      n -= m;
    } else {
      quicksort(w + m, x + m, y + m, n - m, budget);
      n = m;
    }
  }
  small_sort(x, w, n);
}

// Whether w[0..n) ascends (or descends, with Down), equal neighbours allowed. A list in no
// order fails within its first words.
template <bool Down>
bool words_in_order(const uint32_t* w, size_t n) {
  size_t i = 0;
  for (; i + 17 <= n; i += 16) {
    const W a0 = _mm256_loadu_si256(reinterpret_cast<const W*>(w + i));
    const W a1 = _mm256_loadu_si256(reinterpret_cast<const W*>(w + i + 8));
    const W b0 = _mm256_loadu_si256(reinterpret_cast<const W*>(w + i + 1));
    const W b1 = _mm256_loadu_si256(reinterpret_cast<const W*>(w + i + 9));
    // In order where the greater of each pair is the later word (the earlier, with Down).
    const W ok = Down ? _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(a0, b0), a0), _mm256_cmpeq_epi32(_mm256_max_epu32(a1, b1), a1))
                      : _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(a0, b0), b0), _mm256_cmpeq_epi32(_mm256_max_epu32(a1, b1), b1));
    if (_mm256_movemask_epi8(ok) != -1) return false;
  }
  for (; i + 1 < n; ++i)
    if (Down ? w[i] < w[i + 1] : w[i] > w[i + 1]) return false;
  return true;
}

}  // namespace

void sort_words(uint32_t* w, size_t n, uint32_t* room) {
  if (n <= kWordsSmall) return small_sort(w, w, n);
  if (words_in_order<false>(w, n)) return;
  if (words_in_order<true>(w, n)) return std::reverse(w, w + n);
  quicksort(w, w, room, n, 2 * (64 - __builtin_clzll(n)) + 4);
}

}  // namespace kel::vsort

KEL_TARGET_END
