// The shared sorting interface: every subsystem that sorts (medians, percentiles, digitize,
// set operations) calls these routines, never a sort of its own.
//
// The sort routines of the system: one stable sort, applied with a fixed is-less test to each
// kind of record. Lists of 20 or fewer are sorted by straight insertion in place. Longer lists
// whose order the record's 64-bit key describes (always under the total and key orders; under
// the plain and complex orders when no NaN is present) go through the vector quicksort
// (vsort.hpp) on processors with AVX-512, on (key, position) pairs where ties must keep their
// order (complex records: by the real part's key, then each run of equal real parts by the
// imaginary part), and through a stable radix sort (radix.hpp) elsewhere; all have the same
// single result. A list holding NaN under the plain, complex or keys order gets the arrangement
// straight insertion gives at every length: each NaN stays in place (under the complex and keys
// orders, among the records equal to it on the keys before) and each stretch between them is
// sorted by the roads above (values without -0.0 as their keys, turned once for the whole list;
// complex lanes on their two parts, without records). The rest go through a bottom-up merge sort with a scratch buffer (cache-sized
// blocks first, merges from both ends with a front-to-back merge when the two ends disagree). Every loop is bounded by indices, never by the order, so
// an inconsistent order (NaN under plain less-than) still ends with a permutation of the
// input. std::sort/std::stable_sort are never used with these orders: they have undefined
// behaviour for an order that is not a strict weak ordering.
//
// Every routine sorts its list on the thread that calls it, at every length: a sort of one
// list never splits over a pool (the lanes of an array are sorted one list per task instead).
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "lib/core/memory.hpp"
#include "lib/core/targets.hpp"

namespace kel {

// Total-order key of a float: its bits as a signed integer, the low 63 bits inverted when
// negative. Orders -NaN, -inf, negatives, -0.0, 0.0, positives, +inf, +NaN.
inline int64_t total_order_key(double x) {
  const int64_t b = std::bit_cast<int64_t>(x);
  return b < 0 ? b ^ INT64_MAX : b;
}

// ---- records ----------------------------------------------------------------------------

struct ComplexEntry {
  double re;
  double im;
  uint64_t pos;
};

struct UniqueEntry {
  double value;
  uint64_t pos;
};

struct LanePair {
  uint64_t pos;
  double value;
};

// A row-major matrix read as rows of row_len elements.
struct RowContext {
  std::span<const double> elements;
  size_t row_len;
};

// ---- the routines -----------------------------------------------------------------------

// Stable ascending sort by plain less-than (-0.0 and 0.0 equal). With NaN present, the
// arrangement of straight insertion: every NaN keeps its place and each stretch between NaNs is
// sorted by itself.
void sort_f64_ascending(std::span<double> values);
// Same, reusing the caller's scratch buffer (grown as needed) across calls.
void sort_f64_ascending(std::span<double> values, std::vector<double>& scratch);

// Ascending by total-order key (-0.0 before 0.0; NaNs by sign bit at both ends).
void sort_f64_total(std::span<double> values);
// Ascending unsigned integers.
void sort_u64_ascending(std::span<uint64_t> values);
// By real part, then imaginary part.
void sort_complex_entries(std::span<ComplexEntry> entries);
// The values of n complex entries, parts re[t * stride] and im[t * stride], sorted in place by
// the order of sort_complex_entries: what writing back its sorted entries' parts gives. False,
// with nothing changed, for a NaN in either part, for a -0.0 where the vector sort of pairs is
// there, or where no vector sort is there or used at length n. keys holds 3n words of scratch.
// On the calling thread.
bool sort_complex_values(double* re, double* im, size_t n, size_t stride, uint64_t* keys);
// The same from the source lane (sre, sim), read only, into the lane (re, im) of the same
// stride, which may be the source itself: false, with the destination not written, where the
// above gives false; otherwise the destination holds what the above leaves in the source.
bool sort_complex_values(const double* sre, const double* sim, double* re, double* im, size_t n, size_t stride,
                         uint64_t* keys);
namespace detail {
// The packed words (total key of re[t], its low b bits cleared) | t of n complex entries into w,
// in one pass over both parts, which also tells whether either holds a NaN or a -0.0.
using PackComplexFn = unsigned(const double* re, const double* im, size_t n, unsigned b, uint64_t* w);
inline constexpr unsigned kPackedNan = 1, kPackedNegativeZero = 2;
extern const targets::Single<PackComplexFn> kPackComplex;
// Whether two neighbours of the packed words w[0..n) share the bits above the low b.
using SharedHighFn = bool(const uint64_t* w, size_t n, unsigned b);
extern const targets::Single<SharedHighFn> kSharedHigh;
// sort_complex_values of a contiguous source lane (stride 1) into a separate destination, n
// above 20 and within the packed road's reach: what that gives, by a road of each level's own.
using SortComplexApartFn = bool(const double* sre, const double* sim, double* re, double* im, size_t n, uint64_t* keys);
extern const targets::Single<SortComplexApartFn> kSortComplexApart;
}  // namespace detail
// The same for a lane holding a NaN in either part, at any stride: false, with nothing changed,
// for a lane without NaN, of 20 or fewer, or where the key passes are not there. scratch is
// grown as needed, for reuse across lanes. On the calling thread.
bool sort_complex_nan_values(double* re, double* im, size_t n, size_t stride, std::vector<uint64_t>& scratch);
// By value, plain less-than.
void sort_unique_full_entries(std::span<UniqueEntry> entries);
// By value, plain less-than.
void sort_lane_pairs(std::span<LanePair> pairs);
void sort_lane_pairs(std::span<LanePair> pairs, std::vector<LanePair>& scratch);
// sort_f64_ascending of a copy of src, written to dst (n elements, not overlapping src).
void sort_f64_ascending_into(std::span<const double> src, double* dst);
// The positions of a stable ascending sort of values (plain less-than), as doubles, into out.
void argsort_values(std::span<const double> values, double* out);
// Indices by values[i], plain less-than.
void sort_indices_by_value(std::span<uint64_t> idx, std::span<const double> values);
// Indices by an unsigned key table.
void sort_indices_by_key(std::span<uint64_t> idx, std::span<const uint64_t> keys);
// Whether row i comes before row j: numbers before NaN, NaN equal to NaN, -0.0 equal to 0.0.
bool row_less(const RowContext& rows, uint64_t i, uint64_t j);
void sort_indices_by_row(std::span<uint64_t> idx, const RowContext& rows);
// Indices by several keys, the last key deciding first; a NaN met leaves the pair unordered.
// Every key holds at least as many elements as the largest index selects.
void sort_indices_by_keys(std::span<uint64_t> idx, std::span<const std::span<const double>> keys);

// ---- the stable sort ------------------------------------------------------------------

namespace stable {

inline constexpr size_t kInsertionMax = 20;
// Length of the runs the merge sort starts from (sorted by insertion).
inline constexpr size_t kRun = 16;

// Straight insertion: each element moves left past the elements it is less than and stops at
// the first one it is not less than.
template <class T, class Less>
inline void insertion(T* a, size_t n, Less& less) {
  for (size_t i = 1; i < n; ++i) {
    T x = a[i];
    size_t j = i;
    while (j > 0 && less(x, a[j - 1])) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = x;
  }
}

// How a merge step picks its element. Select: without a branch, for records compared
// directly (random data would mispredict every other branch). Branch: for index sorts whose
// comparisons load through a context, where the predicted branch lets the next loads start
// before the current comparison is known.
enum class Pick { Select, Branch };

// x, or y when take_y, chosen by masks rather than a branch or a loaded-through pointer, so
// the choice stays off the chain of dependent loads.
template <class T>
inline T blend(const T& x, const T& y, bool take_y) {
  if constexpr (std::is_trivially_copyable_v<T> && sizeof(T) % 8 == 0) {
    constexpr size_t W = sizeof(T) / 8;
    uint64_t wx[W], wy[W];
    std::memcpy(wx, &x, sizeof(T));
    std::memcpy(wy, &y, sizeof(T));
    const uint64_t m = uint64_t(0) - uint64_t(take_y);
    for (size_t k = 0; k < W; ++k) wx[k] ^= (wx[k] ^ wy[k]) & m;
    T r;
    std::memcpy(&r, wx, sizeof(T));
    return r;
  } else {
    return *(take_y ? &y : &x);
  }
}

// Merges a[0..na) and b[0..nb) into out. Each step takes exactly one element from one side,
// so the unchecked inner loop of min(remaining) steps cannot pass either end.
template <Pick P, class T, class Less>
inline void merge(const T* a, size_t na, const T* b, size_t nb, T* out, Less& less) {
  size_t i = 0, j = 0;
  T* o = out;
  while (i < na && j < nb) {
    const size_t steps = std::min(na - i, nb - j);
    for (size_t s = 0; s < steps; ++s) {
      if constexpr (P == Pick::Select) {
        const bool tb = less(b[j], a[i]);
        *o++ = blend(a[i], b[j], tb);
        j += tb;
        i += !tb;
      } else {
        if (less(b[j], a[i])) *o++ = b[j++];
        else *o++ = a[i++];
      }
    }
  }
  if (i < na) std::copy(a + i, a + na, o);
  else if (j < nb) std::copy(b + j, b + nb, o);
}

// Merges from both ends at once: the front takes the smaller head (a on ties), the back the
// larger tail (b on ties), each for half of the output, giving two independent chains of
// loads and comparisons. Under a consistent order the two meet exactly and the result is the
// stable merge. Under an inconsistent one (NaN) they may not; that is detected by where the
// two stopped in a and b, and false tells the caller to merge again front to back. Every
// read is bounded by its own array and every write by its own half.
template <Pick P, class T, class Less>
bool merge_both_ends(const T* a, size_t na, const T* b, size_t nb, T* out, Less& less) {
  const size_t n = na + nb, nf = (n + 1) / 2, nbk = n / 2;
  size_t i = 0, j = 0, k = 0;      // front: taken from a, from b, written
  size_t ra = na, rb = nb, kb = 0;  // back: a[0..ra) and b[0..rb) left to it, written
  T* back = out + n - 1;
  for (;;) {
    const size_t steps = std::min({nf - k, nbk - kb, na - i, nb - j, ra, rb});
    if (steps == 0) break;
    for (size_t s = 0; s < steps; ++s) {
      if constexpr (P == Pick::Select) {
        const bool fb = less(b[j], a[i]);
        out[k++] = blend(a[i], b[j], fb);
        j += fb;
        i += !fb;
        const bool ta = less(b[rb - 1], a[ra - 1]);
        *back-- = blend(b[rb - 1], a[ra - 1], ta);
        ++kb;
        ra -= ta;
        rb -= !ta;
      } else {
        if (less(b[j], a[i])) out[k++] = b[j++];
        else out[k++] = a[i++];
        if (less(b[rb - 1], a[ra - 1])) *back-- = a[--ra];
        else *back-- = b[--rb];
        ++kb;
      }
    }
  }
  while (k < nf) {
    if (i < na && (j >= nb || !less(b[j], a[i]))) out[k++] = a[i++];
    else if (j < nb) out[k++] = b[j++];
    else return false;
  }
  while (kb < nbk) {
    if (rb > 0 && (ra == 0 || !less(b[rb - 1], a[ra - 1]))) *back-- = b[--rb];
    else if (ra > 0) *back-- = a[--ra];
    else return false;
    ++kb;
  }
  return i == ra && j == rb;
}

// Merge passes of widths from `width` up to n over src, ping-ponging with dst; returns the
// buffer that holds the result.
template <Pick P, class T, class Less>
T* merge_passes(T* src, T* dst, size_t n, size_t width, Less& less) {
  for (; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      if (mid == hi || !less(src[mid], src[mid - 1])) {
        std::copy(src + lo, src + hi, dst + lo);  // already in order (or a lone run)
      } else {
        const T *a = src + lo, *b = src + mid;
        if (!merge_both_ends<P>(a, mid - lo, b, hi - mid, dst + lo, less))
          merge<P>(a, mid - lo, b, hi - mid, dst + lo, less);
      }
    }
    std::swap(src, dst);
  }
  return src;
}

// Bottom-up merge sort of a[0..n) within one cache-sized block; the result ends in a.
template <Pick P, class T, class Less>
void merge_sort_block(T* a, size_t n, T* scratch, Less& less) {
  for (size_t lo = 0; lo < n; lo += kRun) insertion(a + lo, std::min(kRun, n - lo), less);
  T* r = merge_passes<P>(a, scratch, n, kRun, less);
  if (r != a) std::copy(r, r + n, a);
}

// Elements per block sorted while it and its scratch stay in the core's cache (a power-of-two
// multiple of kRun); only the passes above it stream the whole list through memory.
template <class T>
inline constexpr size_t kBlock = std::max<size_t>(kRun, std::bit_floor(size_t(128 * 1024) / sizeof(T)));

// Merge sort of a[0..n) with scratch[0..n): blocks first, then the wide passes.
template <Pick P, class T, class Less>
void merge_sort(T* a, size_t n, T* scratch, Less& less) {
  constexpr size_t B = kBlock<T>;
  for (size_t lo = 0; lo < n; lo += B) merge_sort_block<P>(a + lo, std::min(B, n - lo), scratch + lo, less);
  T* r = merge_passes<P>(a, scratch, n, B, less);
  if (r != a) std::copy(r, r + n, a);
}

// Sorts v stably by less; scratch is grown to v.size() when a merge sort is needed.
template <Pick P = Pick::Select, class T, class Less>
void sort(std::span<T> v, Less less, std::vector<T>& scratch) {
  const size_t n = v.size();
  if (n < 2) return;
  if (n <= kInsertionMax) {
    insertion(v.data(), n, less);
    return;
  }
  if (scratch.size() < n) scratch.resize(n);
  merge_sort<P>(v.data(), n, scratch.data(), less);
}

// The same with scratch from the array allocator, whose blocks come back call after call.
template <Pick P = Pick::Select, class T, class Less>
void sort(std::span<T> v, Less less) {
  const size_t n = v.size();
  if (n < 2) return;
  if (n <= kInsertionMax) {
    insertion(v.data(), n, less);
    return;
  }
  memory::Scratch<T> scratch(n);
  merge_sort<P>(v.data(), n, scratch.get(), less);
}

}  // namespace stable

}  // namespace kel
