// The splits of doubles around a pivot (partition's selection) and argpartition's Lomuto pass,
// compiled for AVX-512 and for AVX2, the level in force choosing (reached only through
// select_available()).
#include <immintrin.h>

#include <bit>
#include <cstring>

#include "lib/core/targets.hpp"
#include "sorting/vsort.hpp"

namespace kel::vsort {
namespace {

// Where the next batch of `held` unread values [rl, rr) of an in-place split comes from: the
// side with fewer free slots, so that the other side has room for all of it (wl and wr are
// the write cursors).
inline size_t next_batch(size_t& rl, size_t& rr, size_t wl, size_t wr, size_t held) {
  if (rl - wl <= wr - rr) {
    const size_t at = rl;
    rl += held;
    return at;
  }
  rr -= held;
  return rr;
}

// The records j and s (bits xv, xt at s and yv, yt at j) swapped where m is all ones, each
// written back unchanged where it is zero: stores without a branch on the pivot test.
inline void swap_where(double* v, double* t, size_t j, size_t s, uint64_t xv, uint64_t yv, uint64_t xt, uint64_t yt,
                       uint64_t m) {
  v[j] = std::bit_cast<double>(yv ^ ((xv ^ yv) & m));
  t[j] = std::bit_cast<double>(yt ^ ((xt ^ yt) & m));
  v[s] = std::bit_cast<double>(xv ^ ((xv ^ yv) & m));
  t[s] = std::bit_cast<double>(xt ^ ((xt ^ yt) & m));
}

}  // namespace
}  // namespace kel::vsort

KEL_TARGET_BEGIN(KEL_TARGET_AVX512)

#include "sorting/vsort_lanes.hpp"

namespace kel::vsort {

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

namespace wide {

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
    const size_t at = next_batch(rl, rr, w.wl, w.wr, kHeld);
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
    swap_where(v, t, j, s, xv, yv, xt, yt, m);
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

}  // namespace wide

}  // namespace kel::vsort

KEL_TARGET_END

// The same passes four doubles to a vector, for AVX2: each record goes where the scalar
// pass or split puts it, so every level arranges alike.
KEL_TARGET_BEGIN(KEL_TARGET_AVX2)

namespace kel::vsort {

namespace {

// Lane permutations of four doubles as eight 32-bit indices (vpermd moves across the halves).
struct Quad {
  alignas(32) int32_t front[16][8];      // by mask: the set lanes first, in lane order
  alignas(32) int32_t back_down[16][8];  // by mask: the clear lanes from lane 3 down
  alignas(32) int32_t expand[16][8];     // by mask: the c-th set lane takes lane c
};

constexpr Quad quad_table() {
  Quad q{};
  const auto put = [](int32_t* row, int lane, int from) {
    row[2 * lane] = 2 * from;
    row[2 * lane + 1] = 2 * from + 1;
  };
  for (int m = 0; m < 16; ++m) {
    int set[4] = {}, clear[4] = {}, ns = 0, nc = 0;
    for (int i = 0; i < 4; ++i) {
      if (m >> i & 1) set[ns++] = i;
      else clear[nc++] = i;
    }
    for (int i = 0; i < 4; ++i) {
      put(q.front[m], i, i < ns ? set[i] : 0);
      put(q.back_down[m], 3 - i, i < nc ? clear[i] : 0);
    }
    int rank = 0;
    for (int i = 0; i < 4; ++i) put(q.expand[m], i, m >> i & 1 ? rank++ : i);
  }
  return q;
}
constexpr Quad kQuad = quad_table();

inline __m256i row(const int32_t* r) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(r)); }
inline __m256d perm(__m256d x, const int32_t* r) {
  return _mm256_castsi256_pd(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(x), row(r)));
}

inline __m256d front_lanes4(__m256d x, __m256d p, Split how) {
  switch (how) {
    case Split::below: return _mm256_cmp_pd(x, p, _CMP_LT_OQ);
    case Split::number: return _mm256_cmp_pd(x, x, _CMP_ORD_Q);
    default: return _mm256_cmp_pd(x, p, _CMP_LE_OQ);
  }
}

inline bool front_one(double x, double p, Split how) {
  switch (how) {
    case Split::below: return x < p;
    case Split::number: return x == x;
    default: return x <= p;
  }
}

// Fronts at wl upward, the others from wr down (wr one past the last free slot). put() stores
// whole vectors, the unused lanes into free slots that later values overwrite, so it needs
// eight free slots; put_one() is the exact step for the last few.
struct Writer4 {
  double* out;
  size_t wl, wr;
  __m256d p;
  double pivot;
  Split how;
  void put(__m256d x) {
    const unsigned f = unsigned(_mm256_movemask_pd(front_lanes4(x, p, how)));
    const unsigned cl = unsigned(__builtin_popcount(f));
    _mm256_storeu_pd(out + wl, perm(x, kQuad.front[f]));
    _mm256_storeu_pd(out + wr - 4, perm(x, kQuad.back_down[f]));
    wl += cl;
    wr -= 4 - cl;
  }
  void put_one(double x) {
    if (front_one(x, pivot, how)) out[wl++] = x;
    else out[--wr] = x;
  }
  // The n values of a, whole vectors while eight slots are free.
  void put_all(const double* a, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n && wr - wl >= 8; i += 4) put(_mm256_loadu_pd(a + i));
    for (; i < n; ++i) put_one(a[i]);
  }
};

}  // namespace

namespace narrow {

size_t split_into(const double* src, size_t n, double* out, double pivot, Split how) {
  Writer4 w{out, 0, n, _mm256_set1_pd(pivot), pivot, how};
  w.put_all(src, n);
  return w.wl;
}

// The batches of the AVX-512 split: kHeld from each end aside, then kHeld at a time from the
// side with fewer free slots; that leaves at least four free on each side for every whole
// store of the batch.
size_t split_in_place(double* v, size_t n, double pivot, Split how) {
  constexpr size_t kHeld = 64;
  alignas(32) double held[2 * kHeld], batch[kHeld];
  std::memcpy(held, v, kHeld * sizeof(double));
  std::memcpy(held + kHeld, v + n - kHeld, kHeld * sizeof(double));
  Writer4 w{v, 0, n, _mm256_set1_pd(pivot), pivot, how};
  size_t rl = kHeld, rr = n - kHeld;
  while (rr - rl >= kHeld) {
    const size_t at = next_batch(rl, rr, w.wl, w.wr, kHeld);
    std::memcpy(batch, v + at, kHeld * sizeof(double));
#pragma GCC unroll 4
    for (size_t j = 0; j < kHeld; j += 4) w.put(_mm256_load_pd(batch + j));
  }
  const size_t m = rr - rl;
  std::memcpy(batch, v + rl, m * sizeof(double));
  w.put_all(batch, m);
  w.put_all(held, 2 * kHeld);
  return w.wl;
}

// Where the pass reads the records it has not reached yet: in place, or, for a lane's first
// pass, from the input, the positions counted up and the middle record swapped with the last
// (what copying the lane, counting up and that swap would leave in place).
struct InPlace {
  const double* v;
  const double* t;
  static constexpr bool kCopies = false;
  __m256d values(size_t s) const { return _mm256_loadu_pd(v + s); }
  __m256d positions(size_t s) const { return _mm256_loadu_pd(t + s); }
  double value(size_t s) const { return v[s]; }
  double position(size_t s) const { return t[s]; }
};
struct FromInput {
  const double* src;
  size_t mid, hi;
  static constexpr bool kCopies = true;
  __m256d values(size_t s) const {
    __m256d x = _mm256_loadu_pd(src + s);
    if (mid - s < 4) {
      alignas(32) double b[4];
      _mm256_store_pd(b, x);
      b[mid - s] = src[hi];
      x = _mm256_load_pd(b);
    }
    return x;
  }
  __m256d positions(size_t s) const {
    __m256d x = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(s)), _mm256_set_pd(3, 2, 1, 0));
    if (mid - s < 4) {
      alignas(32) double b[4];
      _mm256_store_pd(b, x);
      b[mid - s] = static_cast<double>(hi);
      x = _mm256_load_pd(b);
    }
    return x;
  }
  double value(size_t s) const { return s == mid ? src[hi] : src[s]; }
  double position(size_t s) const { return static_cast<double>(s == mid ? hi : s); }
};

// The Lomuto pass four records a block. While the others hold four or more slots, the c-th
// front of a block takes the record at j + c as it is before the block (an expand of the four
// at j). The fronts belong below j, where nothing is read any more; they are compressed into a
// small buffer with whole stores and copied out below j when it fills and when the run of
// blocks ends (compressed in place, each store would lie in the store queue over the next
// block's read at j, and holding them in registers costs more than the copy here).
template <class Source>
size_t lomuto_from(const Source& in, double pivot, double* v, double* t, size_t lo, size_t hi) {
  const __m256d p = _mm256_set1_pd(pivot);
  constexpr size_t kBuf = 256;
  alignas(32) double bv[kBuf], bt[kBuf];
  size_t j = lo, s = lo;
  const auto step = [&] {
    const double x = in.value(s);
    const bool below = pivot > x;
    const uint64_t m = uint64_t(0) - uint64_t(below);
    const uint64_t xv = std::bit_cast<uint64_t>(x), xt = std::bit_cast<uint64_t>(in.position(s));
    // The record at j; with j == s that is the one read (a swap with itself).
    const uint64_t yv = j == s ? xv : std::bit_cast<uint64_t>(v[j]);
    const uint64_t yt = j == s ? xt : std::bit_cast<uint64_t>(t[j]);
    swap_where(v, t, j, s, xv, yv, xt, yt, m);
    j += below;
    ++s;
  };
  // The nf buffered fronts to v[j - nf..j), t[j - nf..j).
  const auto out = [&](size_t nf) {
    std::memcpy(v + j - nf, bv, nf * sizeof(double));
    std::memcpy(t + j - nf, bt, nf * sizeof(double));
  };
  while (s + 4 <= hi) {
    if (s - j >= 4) {
      size_t nf = 0;
      do {
        const __m256d x = in.values(s), tx = in.positions(s);
        const __m256d fm = _mm256_cmp_pd(p, x, _CMP_GT_OQ);
        const unsigned f = unsigned(_mm256_movemask_pd(fm));
        const __m256d y = _mm256_loadu_pd(v + j), ty = _mm256_loadu_pd(t + j);
        _mm256_storeu_pd(v + s, _mm256_blendv_pd(x, perm(y, kQuad.expand[f]), fm));
        _mm256_storeu_pd(t + s, _mm256_blendv_pd(tx, perm(ty, kQuad.expand[f]), fm));
        _mm256_storeu_pd(bv + nf, perm(x, kQuad.front[f]));
        _mm256_storeu_pd(bt + nf, perm(tx, kQuad.front[f]));
        const unsigned k = unsigned(__builtin_popcount(f));
        nf += k;
        j += k;
        s += 4;
        if (nf > kBuf - 4) {
          out(nf);
          nf = 0;
        }
      } while (s + 4 <= hi && s - j >= 4);
      out(nf);
    } else if (s == j) {
      // None held back yet: the leading fronts stay where they are (copied there, from the
      // input; the lanes past them are rewritten later).
      const __m256d x = in.values(s);
      const unsigned f = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(p, x, _CMP_GT_OQ)));
      const size_t r = size_t(std::countr_one(f));
      if constexpr (Source::kCopies) {
        _mm256_storeu_pd(v + s, x);
        _mm256_storeu_pd(t + s, in.positions(s));
      }
      if (r == 0) step();
      j += r;
      s += r;
    } else if (const __m256d x = in.values(s);
               _mm256_movemask_pd(_mm256_cmp_pd(p, x, _CMP_GT_OQ)) == 0xF) {
      // Four fronts with d < 4 others waiting at j: each front turns that queue by one, so the
      // fronts go to j..j+3 and the others up by four, turned four times (a pivot near the top
      // of its range keeps the queue this short for the whole pass).
      const size_t d = s - j;
      double qv[3], qt[3];
      for (size_t i = 0; i < d; ++i) {
        qv[i] = v[j + i];
        qt[i] = t[j + i];
      }
      _mm256_storeu_pd(v + j, x);
      _mm256_storeu_pd(t + j, in.positions(s));
      for (size_t i = 0; i < d; ++i) {
        v[j + 4 + i] = qv[(i + 4) % d];
        t[j + 4 + i] = qt[(i + 4) % d];
      }
      j += 4;
      s += 4;
    } else {
      step();
    }
  }
  while (s < hi) step();
  return j;
}

size_t lomuto_pass(double* v, double* t, size_t lo, size_t hi) {
  return lomuto_from(InPlace{v, t}, v[hi], v, t, lo, hi);
}

size_t first_pass(const double* src, size_t n, double* v, double* t) {
  const size_t hi = n - 1, mid = hi / 2;
  v[hi] = src[mid];
  t[hi] = static_cast<double>(mid);
  return lomuto_from(FromInput{src, mid, hi}, src[mid], v, t, 0, hi);
}

void count_up(double* p, size_t n) {
  __m256d c = _mm256_set_pd(3, 2, 1, 0);
  const __m256d four = _mm256_set1_pd(4.0);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm256_storeu_pd(p + i, c);
    c = _mm256_add_pd(c, four);
  }
  for (; i < n; ++i) p[i] = static_cast<double>(i);
}

size_t count_of_second(const double* v, size_t n, double t0, double t1) {
  const __m256d a = _mm256_set1_pd(t0), b = _mm256_set1_pd(t1);
  __m256i count = _mm256_setzero_si256();
  __m256d bad = _mm256_setzero_pd();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_loadu_pd(v + i);
    const __m256d one = _mm256_cmp_pd(x, b, _CMP_EQ_OQ);
    bad = _mm256_or_pd(bad, _mm256_andnot_pd(one, _mm256_cmp_pd(x, a, _CMP_NEQ_UQ)));
    count = _mm256_sub_epi64(count, _mm256_castpd_si256(one));
  }
  alignas(32) uint64_t c[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(c), count);
  size_t total = c[0] + c[1] + c[2] + c[3];
  bool neither = _mm256_movemask_pd(bad) != 0;
  for (; i < n; ++i) {
    const bool one = v[i] == t1;
    neither |= !one && !(v[i] == t0);
    total += one;
  }
  return neither ? SIZE_MAX : total;
}

void two_value_positions(const double* v, size_t n, double greater, size_t n_lesser, double* out) {
  const __m256d g = _mm256_set1_pd(greater), four = _mm256_set1_pd(4.0);
  __m256d at = _mm256_set_pd(3, 2, 1, 0);
  size_t lo = 0, hi = n_lesser, i = 0;
  // Each side's whole-vector store puts its unused lanes into that side's own slots still to be
  // written; the last few slots of a side are written one by one.
  const auto place = [&](unsigned mask, size_t& cursor, size_t end) {
    if (cursor + 4 <= end) {
      _mm256_storeu_pd(out + cursor, perm(at, kQuad.front[mask]));
      cursor += unsigned(__builtin_popcount(mask));
    } else {
      for (unsigned l = 0; l < 4; ++l)
        if (mask >> l & 1) out[cursor++] = static_cast<double>(i + l);
    }
  };
  for (; i + 4 <= n; i += 4) {
    const unsigned up = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(v + i), g, _CMP_EQ_OQ)));
    place(~up & 15, lo, n_lesser);
    place(up, hi, n);
    at = _mm256_add_pd(at, four);
  }
  for (; i < n; ++i) {
    if (v[i] == greater) out[hi++] = static_cast<double>(i);
    else out[lo++] = static_cast<double>(i);
  }
}

}  // namespace narrow

}  // namespace kel::vsort

KEL_TARGET_END

namespace kel::vsort {

bool select_available() { return targets::level() >= 1; }

size_t split_into(const double* src, size_t n, double* out, double pivot, Split how) {
  return targets::level() >= 2 ? wide::split_into(src, n, out, pivot, how) : narrow::split_into(src, n, out, pivot, how);
}
size_t split_in_place(double* v, size_t n, double pivot, Split how) {
  return targets::level() >= 2 ? wide::split_in_place(v, n, pivot, how) : narrow::split_in_place(v, n, pivot, how);
}
size_t lomuto_pass(double* v, double* t, size_t lo, size_t hi) {
  return targets::level() >= 2 ? wide::lomuto_pass(v, t, lo, hi) : narrow::lomuto_pass(v, t, lo, hi);
}
void count_up(double* p, size_t n) {
  if (targets::level() >= 2) wide::count_up(p, n);
  else narrow::count_up(p, n);
}
bool first_pass_available() { return targets::level() == 1; }
bool two_values_available() { return targets::level() == 1; }
size_t count_of_second(const double* v, size_t n, double t0, double t1) {
  return narrow::count_of_second(v, n, t0, t1);
}
void two_value_positions(const double* v, size_t n, double greater, size_t n_lesser, double* out) {
  narrow::two_value_positions(v, n, greater, n_lesser, out);
}
size_t first_pass(const double* src, size_t n, double* v, double* t) { return narrow::first_pass(src, n, v, t); }

}  // namespace kel::vsort
