#include "sorting/sort.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "lib/core/errors.hpp"
#include "lib/core/targets.hpp"
#include "sorting/radix.hpp"
#include "sorting/vsort.hpp"

namespace kel {

namespace {

// --- scans and scratch ---------------------------------------------------------------------------

constexpr uint64_t kNegativeZero = uint64_t(1) << 63;

struct PlainLess {
  bool operator()(double x, double y) const { return x < y; }
};

using namespace radix;

bool radix_length(size_t n) { return n >= radix::kMin; }

// Lists past straight insertion go through the vector sort where the processor has it.
bool vector_length(size_t n) { return n > stable::kInsertionMax && vsort::available(); }

// Keys alone go through the vector sort with AVX2 too (four keys to a vector): at every
// length it costs less than the radix passes.
bool keys_length(size_t n) { return n > stable::kInsertionMax && vsort::keys_available(); }

struct ValueScan {
  bool nan;
  bool negative_zero;
};

// Whether v holds a NaN or a -0.0; with WriteKeys the total-order keys go to keys in the same
// pass. The key passes are the vector sort's own (vsort.hpp), so they run only where it does;
// they may write keys over the values they read (this file never reads the words as both).
template <bool WriteKeys>
ValueScan scan_values(const double* v, size_t n, uint64_t* keys) {
  const vsort::Found f = WriteKeys ? vsort::to_total_keys(v, n, keys) : vsort::scan(v, n);
  return {f.nan, f.negative_zero};
}

// n words of scratch: on the stack for a short stretch (a list with NaN sorts many), else from
// the array allocator.
class Words {
 public:
  explicit Words(size_t n) {
    if (n > kLocal) p_ = big_.emplace(n).get();
  }
  Words(const Words&) = delete;
  Words& operator=(const Words&) = delete;
  uint64_t* get() { return p_; }
  uint64_t& operator[](size_t i) { return p_[i]; }

 private:
  static constexpr size_t kLocal = 512;
  uint64_t local_[kLocal];
  std::optional<radix::Scratch<uint64_t>> big_;
  uint64_t* p_ = local_;
};

// --- few keys ------------------------------------------------------------------------------------

// Lists of few distinct keys (labels, counts, rounded figures) sort by counting: one pass
// finds each key's class among at most kFewKeys seen so far (the table's unused slots repeat its
// first key, so the lowest matching slot is the class), and stops at the first key too many, so
// other lists pay for a few elements only.
constexpr size_t kFewKeys = 8;
constexpr size_t kFewFirst = 256;

struct FewKeys {
  uint64_t key[kFewKeys];
  size_t count[kFewKeys];
  size_t m;
};

// Classes of k[0..n) into cls (when given) and the table; false past kFewKeys distinct keys.
inline bool classify_few(const uint64_t* k, size_t n, FewKeys& f, uint8_t* cls) {
  std::fill(f.key, f.key + kFewKeys, k[0]);
  std::fill(f.count, f.count + kFewKeys, size_t(0));
  f.m = 1;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t x = k[i];
    unsigned hit = 0;
    for (size_t s = 0; s < kFewKeys; ++s) hit |= unsigned(f.key[s] == x) << s;
    if (hit == 0) [[unlikely]] {
      if (f.m == kFewKeys) return false;
      f.key[f.m] = x;
      hit = 1u << f.m++;
    }
    const unsigned j = unsigned(std::countr_zero(hit));
    ++f.count[j];
    if (cls) cls[i] = uint8_t(j);
  }
  return true;
}

// The table's classes in ascending key order.
inline void rank_few(const FewKeys& f, unsigned* order) {
  for (unsigned j = 0; j < f.m; ++j) order[j] = j;
  auto less = [&f](unsigned a, unsigned b) { return f.key[a] < f.key[b]; };
  stable::insertion(order, f.m, less);
}

// Lists of two keys (flags, 0/1 labels) more often than not: one compare a key and the count
// in a register, where the table's classes cost a chain through its counters. Returns how many
// keys are k1, or SIZE_MAX when a key is neither k0 nor k1. Values too (a NaN equals neither).
template <class T>
inline size_t count_of_second(const T* k, size_t n, T k0, T k1) {
  size_t c = 0;
  uint64_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    const T x = k[i];
    const uint64_t one = uint64_t(x == k1);
    bad |= uint64_t(!(x == k0)) & (one ^ 1);
    c += one;
  }
  return bad ? SIZE_MAX : c;
}

// The two keys of the first kFewFirst when there are at most two (k1 == k0 for one).
inline bool first_two(const uint64_t* k, uint64_t& k0, uint64_t& k1) {
  k0 = k1 = k[0];
  for (size_t i = 1; i < kFewFirst; ++i)
    if (k[i] != k0) {
      if (k1 != k0 && k[i] != k1) return false;
      k1 = k[i];
    }
  return true;
}

// The sorted list of n elements of which c1 are `second`, the rest `first` (the two differ).
template <class T>
void fill_two(T* w, size_t n, size_t c1, T first, T second) {
  const size_t c0 = n - c1;
  if (first < second) {
    std::fill(w, w + c0, first);
    std::fill(w + c0, w + n, second);
  } else {
    std::fill(w, w + c1, second);
    std::fill(w + c1, w + n, first);
  }
}

// Keys alone (equal keys are equal words) rewritten in order; false, with k unchanged, when
// there are more than kFewKeys distinct keys.
bool sort_few_keys(uint64_t* k, size_t n) {
  if (n < kFewFirst) return false;
  uint64_t k0, k1;
  if (first_two(k, k0, k1)) {
    const size_t c1 = count_of_second(k, n, k0, k1);
    if (c1 != SIZE_MAX) {
      if (k0 == k1) return true;
      fill_two(k, n, c1, k0, k1);
      return true;
    }
  }
  FewKeys f;
  if (!classify_few(k, n, f, nullptr)) return false;
  unsigned order[kFewKeys];
  rank_few(f, order);
  for (unsigned r = 0; r < f.m; ++r) {
    const unsigned j = order[r];
    std::fill(k, k + f.count[j], f.key[j]);
    k += f.count[j];
  }
  return true;
}

// The positions of a stable sort of k[0..n) into pos; false, pos unchanged, past kFewKeys.
bool few_key_positions(const uint64_t* k, size_t n, uint64_t* pos) {
  if (n < kFewFirst) return false;
  uint64_t k0, k1;
  if (first_two(k, k0, k1)) {
    const size_t c1 = count_of_second(k, n, k0, k1);
    if (c1 != SIZE_MAX) {
      // The lesser key's positions first, each side in input order.
      const uint64_t greater = std::max(k0, k1);
      const size_t n_greater = k0 == k1 ? 0 : greater == k1 ? c1 : n - c1;
      size_t lo = 0, hi = n - n_greater;
      for (size_t i = 0; i < n; ++i) {
        const bool up = k0 != k1 && k[i] == greater;
        pos[up ? hi : lo] = i;
        hi += up;
        lo += !up;
      }
      return true;
    }
  }
  // Most lists stop within the first few hundred keys: try those before taking the class block.
  {
    FewKeys probe;
    if (!classify_few(k, std::min<size_t>(n, kFewFirst), probe, nullptr)) return false;
  }
  radix::Scratch<uint64_t> block(n / 8 + 1);
  uint8_t* cls = reinterpret_cast<uint8_t*>(block.get());
  FewKeys f;
  if (!classify_few(k, n, f, cls)) return false;
  unsigned order[kFewKeys];
  rank_few(f, order);
  size_t off[kFewKeys], at = 0;
  for (unsigned r = 0; r < f.m; ++r) {
    off[order[r]] = at;
    at += f.count[order[r]];
  }
  for (size_t i = 0; i < n; ++i) pos[off[cls[i]]++] = i;
  return true;
}

// Lists of two values (flags, 0/1 labels) straight from the values, without their keys: the
// two values of the first kFewFirst (t0 == t1 for one), compared as doubles (-0.0 == 0.0, as
// their plain keys are; a NaN equals neither, so it is never taken).
inline bool first_two_values(const double* v, double& t0, double& t1) {
  t0 = t1 = v[0];
  if (t0 != t0) return false;
  for (size_t i = 1; i < kFewFirst; ++i)
    if (!(v[i] == t0)) {
      if (!(t1 == t0) && !(v[i] == t1)) return false;
      t1 = v[i];
    }
  return t1 == t1;
}

// A list of two numbers sorted into w (which may be v): the lesser one's count of it, then
// the greater. Equal values must be the very same bits (zeros of both signs would need their
// input order), so the two are told apart by their bits. False, w untouched, for other lists.
bool sort_two_values(const double* v, size_t n, double* w) {
  if (n < kFewFirst) return false;
  double t0, t1;
  if (!first_two_values(v, t0, t1)) return false;
  const uint64_t b0 = std::bit_cast<uint64_t>(t0), b1 = std::bit_cast<uint64_t>(t1);
  size_t c1 = 0;
  uint64_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t x = std::bit_cast<uint64_t>(v[i]);
    const uint64_t one = uint64_t(x == b1);
    bad |= uint64_t(x != b0) & (one ^ 1);
    c1 += one;
  }
  if (bad) return false;
  if (b0 == b1) {
    if (w != v) std::copy(v, v + n, w);
    return true;
  }
  fill_two(w, n, c1, t0, t1);
  return true;
}

// The positions of a stable sort of a list of two values (as few_key_positions gives them), as
// doubles into out; false, out untouched, for other lists (NaN among them).
bool two_value_positions(const double* v, size_t n, double* out) {
  if (n < kFewFirst) return false;
  double t0, t1;
  if (!first_two_values(v, t0, t1)) return false;
  // Four to a vector where AVX2 is the level: the count, and the positions put down by lane
  // permutations.
  const bool narrow = vsort::two_values_available();
  const size_t c1 = narrow ? vsort::count_of_second(v, n, t0, t1) : count_of_second(v, n, t0, t1);
  if (c1 == SIZE_MAX) return false;
  if (t0 == t1) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<double>(static_cast<int64_t>(i));
    return true;
  }
  // The lesser value's positions first, each side in input order.
  const double greater = t0 < t1 ? t1 : t0;
  const size_t n_greater = greater == t1 ? c1 : n - c1;
  if (narrow) {
    vsort::two_value_positions(v, n, greater, n - n_greater, out);
    return true;
  }
  // The place is picked by masks: a compare the compiler turned into a branch mispredicts on
  // every other element of a list of random flags.
  uint64_t lo = 0, hi = n - n_greater;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t up = uint64_t(v[i] == greater), m = uint64_t(0) - up;
    out[(hi & m) | (lo & ~m)] = static_cast<double>(static_cast<int64_t>(i));
    hi += up;
    lo += up ^ 1;
  }
  return true;
}

// --- vector sort ---------------------------------------------------------------------------------

// Values sorted by their plain or total key in place; false, with nothing changed, for a NaN
// under the plain order. Under the plain order -0.0 and 0.0 share a key, and the stable result
// keeps them in their input order, so the zeros are noted first (only when a -0.0 is there)
// and written back over the run of zeros.
template <bool Plain>
bool vector_sort_values(std::span<double> values) {
  const size_t n = values.size();
  double* v = values.data();
  // The zeros' signs in input order, in a block of the array allocator (a fresh list's pages
  // cost more to fault in than the sort).
  std::optional<radix::Scratch<double>> zeros;
  size_t nz = 0;
  if constexpr (Plain) {
    const ValueScan found = scan_values<false>(v, n, nullptr);
    if (found.nan) return false;
    if (found.negative_zero) {
      for (size_t i = 0; i < n; ++i) nz += v[i] == 0.0;
      zeros.emplace(nz);
      for (size_t i = 0, t = 0; i < n; ++i)
        if (v[i] == 0.0) (*zeros)[t++] = v[i];
    }
  }
  uint64_t* k = reinterpret_cast<uint64_t*>(v);
  if constexpr (Plain) vsort::to_plain_keys(v, n, k);
  else vsort::to_total_keys(v, n, k);
  if (!Plain || !sort_few_keys(k, n)) vsort::sort_keys(k, n);
  vsort::from_keys(k, n, v);
  if (nz) {
    const size_t at = size_t(std::lower_bound(v, v + n, 0.0) - v);
    std::copy(zeros->get(), zeros->get() + nz, v + at);
  }
  return true;
}

// Records sorted stably by key_of(record): (key, position) pairs are sorted, then the records
// are gathered in that order.
template <class T, class KeyOf>
void vector_sort_records(std::span<T> recs, KeyOf key_of) {
  const size_t n = recs.size();
  radix::Scratch<uint64_t> k(n), p(n);
  for (size_t i = 0; i < n; ++i) {
    k[i] = key_of(recs[i]);
    p[i] = i;
  }
  vsort::sort_pairs(k.get(), p.get(), n);
  radix::Scratch<T> old(n);
  std::copy(recs.begin(), recs.end(), old.get());
  for (size_t j = 0; j < n; ++j) recs[j] = old[p[j]];
}

// The positions 0 .. n-1 (n >= 2) in the order of a stable sort by their keys k[0..n), into
// pos: one sort of single words instead of (key, position) pairs. Each word is the key's span
// of differing bits with the position below it (the bits every key shares carry no order).
// When span and position do not fit one word, the key's lowest bits are cut off: words then
// tie in their high part for keys that differ only there, and each such run (rare: values a few
// units in the last place apart; equal keys are already in position order) is put in order by
// the full keys afterwards. With ties given, it is set false when no two keys are equal (true
// may also mean keys only a few units in the last place apart).
void sorted_positions(const uint64_t* k, size_t n, uint64_t* pos, bool* ties = nullptr) {
  if (ties) *ties = true;
  if (few_key_positions(k, n, pos)) return;
  uint64_t all = ~uint64_t(0), any = 0;
  for (size_t i = 0; i < n; ++i) {
    all &= k[i];
    any |= k[i];
  }
  const uint64_t differing = all ^ any;
  if (differing == 0) {
    for (size_t i = 0; i < n; ++i) pos[i] = i;
    return;
  }
  const unsigned b = unsigned(std::bit_width(n - 1));
  const uint64_t low = (uint64_t(1) << b) - 1;
  const unsigned shift = unsigned(std::countr_zero(differing));
  const unsigned span = unsigned(std::bit_width(differing)) - shift;
  const unsigned cut = span + b > 64 ? span + b - 64 : 0;
  const uint64_t mask = span >= 64 ? ~uint64_t(0) : (uint64_t(1) << span) - 1;
  for (size_t i = 0; i < n; ++i) pos[i] = ((((k[i] >> shift) & mask) >> cut) << b) | i;
  vsort::sort_keys(pos, n);
  if (cut) {
    auto key = [&](uint64_t w) { return k[w & low]; };
    std::vector<uint64_t> rk, rp;
    for (size_t i = 0; i + 1 < n;) {
      if ((pos[i] ^ pos[i + 1]) > low) {
        ++i;
        continue;
      }
      size_t e = i + 2;
      while (e < n && (pos[i] ^ pos[e]) <= low) ++e;
      // Positions ascend along the run; in order already when the full keys do not fall.
      bool ordered = true;
      for (size_t t = i + 1; t < e; ++t) ordered &= key(pos[t - 1]) <= key(pos[t]);
      if (!ordered) {
        const size_t m = e - i;
        rk.resize(m);
        rp.resize(m);
        for (size_t t = 0; t < m; ++t) {
          rk[t] = key(pos[i + t]);
          rp[t] = pos[i + t];
        }
        // By full key, then by word: the words share their high part, so by position.
        vsort::sort_pairs(rk.data(), rp.data(), m);
        std::copy(rp.begin(), rp.end(), pos + i);
      }
      i = e;
    }
  }
  if (ties) {
    uint64_t shared = 0;
    for (size_t i = 0; i + 1 < n; ++i) shared |= uint64_t((pos[i] ^ pos[i + 1]) <= low);
    *ties = shared != 0;
  }
  for (size_t i = 0; i < n; ++i) pos[i] &= low;
}

// Indices sorted stably by key_of(index). Indices in increasing order (an argsort's) are
// their own tie-break, so they ride as the payload and need no gather.
template <class KeyOf>
void vector_sort_indices(std::span<uint64_t> idx, KeyOf key_of) {
  const size_t n = idx.size();
  bool increasing = true, identity = idx[0] == 0;
  for (size_t i = 1; i < n; ++i) {
    increasing &= idx[i - 1] < idx[i];
    identity &= idx[i] == i;
  }
  if (!increasing) return vector_sort_records(idx, key_of);
  radix::Scratch<uint64_t> k(n);
  for (size_t i = 0; i < n; ++i) k[i] = key_of(idx[i]);
  // 0, 1, ..., n-1 are the positions themselves.
  if (identity) return sorted_positions(k.get(), n, idx.data());
  vsort::sort_pairs(k.get(), idx.data(), n);
}

// Sorts idx by the keys key_of(i), stably; the caller has ruled out NaN. False when no two
// keys are equal (true when they may be).
template <class KeyOf>
bool sort_indices_keyed(std::span<uint64_t> idx, KeyOf key_of) {
  if (vector_length(idx.size())) {
    vector_sort_indices(idx, key_of);
    return true;
  }
  const size_t n = idx.size();
  if (keys_length(n)) {
    // Consecutive rising indices (a stretch of an argsort's, a first key's) are their own
    // tie-break: one sort of packed words, as for an argsort.
    bool consecutive = true;
    for (size_t i = 0; i < n; ++i) consecutive &= idx[i] == idx[0] + i;
    if (consecutive) {
      Words k(n), p(n);
      for (size_t i = 0; i < n; ++i) k[i] = key_of(idx[i]);
      bool ties;
      sorted_positions(k.get(), n, p.get(), &ties);
      const uint64_t first = idx[0];
      for (size_t i = 0; i < n; ++i) idx[i] = first + p[i];
      return ties;
    }
  }
  radix::Scratch<Keyed> rec(n);
  for (size_t p = 0; p < n; ++p) rec[p] = Keyed{key_of(idx[p]), idx[p]};
  radix::sort(std::span<Keyed>(rec.get(), n), KeyedPolicy{});
  for (size_t p = 0; p < n; ++p) idx[p] = rec[p].idx;
  return true;
}

template <class T>
bool has_nan_field(std::span<T> recs, double T::*field) {
  bool nan = false;
  for (const T& r : recs) nan |= r.*field != r.*field;
  return nan;
}

bool has_nan_field(std::span<const double> v) {
  bool nan = false;
  for (double x : v) nan |= x != x;
  return nan;
}

bool keyed_length(size_t n) { return radix_length(n) || vector_length(n); }

constexpr double kTwo52 = 4503599627370496.0;
constexpr uint64_t kTwo52Bits = 0x4330000000000000;

// --- radix ---------------------------------------------------------------------------------------

// The plain key of a unique entry without its low bits that every key of the list shares.
struct ShiftedUnique {
  unsigned shift;
  uint64_t key(const UniqueEntry& e) const { return radix::plain_key(e.value) >> shift; }
  bool bad(const UniqueEntry&) const { return false; }
};
// Where the vector sort is there, the radix sort still takes lists from this length whose
// keys differ on at most kRadixDigits digits: fewer passes than the quicksort's levels.
constexpr size_t kRadixFirst = size_t(1) << 12;
constexpr unsigned kRadixDigits = 4;

// The bits on which the keys of v differ, when they make at most kPlainDigits digits: from
// kPlainFirst keys the radix sort's few passes beat the vector sort (1.6x at 10^6; below, its
// tables cost more). A spread sample rules most lists out before the full pass.
constexpr unsigned kPlainDigits = 3;
constexpr size_t kPlainFirst = size_t(1) << 15;
template <class T, class KeyOf>
std::optional<uint64_t> few_digits(const T* v, size_t n, KeyOf key_of) {
  if (n < kPlainFirst) return std::nullopt;
  constexpr size_t kSample = 256;
  uint64_t all = ~uint64_t(0), any = 0;
  for (size_t t = 0, step = n / kSample; t < kSample; ++t) {
    const uint64_t k = key_of(v[t * step]);
    all &= k;
    any |= k;
  }
  if (radix::digits_differing(all ^ any) > kPlainDigits) return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t k = key_of(v[i]);
    all &= k;
    any |= k;
  }
  if (radix::digits_differing(all ^ any) > kPlainDigits) return std::nullopt;
  return all ^ any;
}

// --- checks --------------------------------------------------------------------------------------

// Every index must select an item of its context.
void check_indices(std::span<const uint64_t> idx, size_t n) {
  uint64_t hi = 0;
  for (uint64_t i : idx) hi = std::max(hi, i);
  KEL_CHECK(idx.empty() || hi < n, "sort index outside its context");
}

// --- ordered and nearly ordered lists ------------------------------------------------------------

// How a list of values already stands under the plain order. In order: every element no
// greater than the next (so no NaN), and the stable sort leaves it as it is. Reversed: every
// element greater than the next, or the very same bits (equal values that are not the same bits
// are zeros of both signs, whose order a reversal would swap), and a reversal sorts it. Each
// test stops at the first element against it, so other lists cost a few comparisons.
enum class Stand { unknown, ascending, descending };
inline Stand stand_of(const double* v, size_t n) {
  size_t i = 1;
  while (i < n && v[i - 1] <= v[i]) ++i;
  if (i >= n) return Stand::ascending;
  for (i = 1; i < n; ++i)
    if (!(v[i - 1] > v[i]) && std::bit_cast<uint64_t>(v[i - 1]) != std::bit_cast<uint64_t>(v[i])) return Stand::unknown;
  return Stand::descending;
}
// For positions: reversed needs every element strictly greater than the next (ties keep order).
inline Stand stand_of_positions(const double* v, size_t n) {
  size_t i = 1;
  while (i < n && v[i - 1] <= v[i]) ++i;
  if (i >= n) return Stand::ascending;
  for (i = 1; i < n; ++i)
    if (!(v[i - 1] > v[i])) return Stand::unknown;
  return Stand::descending;
}

// Nearly in order (a few elements moved away from their places in a sorted list): each element
// is kept when it is no less than the last one kept and no greater than any of the next
// kLookAhead elements that are no less than that one either (an element below the last kept is
// displaced itself; looking past the next alone keeps a run of two moved elements out); the rest
// are displaced. The kept ones are in order; the displaced, at most about one in kDisplacedShare,
// are sorted and merged back. Lists with a NaN or a -0.0 are left to the other roads (a merge
// would not know the zeros' input order), and a list with too many displaced stops the walk
// early: random lists within a few dozen elements.
constexpr size_t kDisplacedShare = 16;
constexpr size_t kLookAhead = 4;

// The walk without branches on the data: last starts at -inf (every number is no less), a NaN
// or a -0.0 marks the list bad, and the test of the share runs every kStride elements. visit(x,
// keep) sees every element; the walk reads only at and after the element it visits.
constexpr size_t kStride = 64;

template <class Visit>
size_t walk_displaced(const double* v, size_t n, Visit visit) {
  size_t d = 0;
  uint64_t bad = 0;
  double last = -std::numeric_limits<double>::infinity();
  const auto step = [&](size_t i, size_t end) {
    const double x = v[i];
    bad |= uint64_t(x != x) | uint64_t(std::bit_cast<uint64_t>(x) == kNegativeZero);
    bool keep = x >= last;
    for (size_t j = i + 1; j < end; ++j) keep &= !(x > v[j] && v[j] >= last);
    last = keep ? x : last;
    d += !keep;
    visit(x, keep);
  };
  size_t i = 0;
  for (; i + kLookAhead < n; ++i) {
    step(i, i + 1 + kLookAhead);
    if (i % kStride == kStride - 1 && (bad || d > kDisplacedShare + i / kDisplacedShare)) return SIZE_MAX;
  }
  for (; i < n; ++i) step(i, n);
  return bad || d > n / kDisplacedShare ? SIZE_MAX : d;
}

bool sort_plain_values(std::span<double> v, std::vector<double>* scratch);

// The list v[0..n) with d displaced (as walk_displaced found it), sorted into w (which may be
// v): the kept elements in order, the displaced sorted apart and merged in from the back.
void sort_nearly_ordered(const double* v, size_t n, size_t d, double* w) {
  radix::Scratch<double> side(d + 1);
  size_t kept = 0, out = 0;
  // Both stores always happen; only the cursor of the element's side moves.
  walk_displaced(v, n, [&](double x, bool keep) {
    w[kept] = x;
    side[out] = x;
    kept += keep;
    out += !keep;
  });
  std::span<double> moved(side.get(), d);
  sort_plain_values(moved, nullptr);
  size_t i = kept, j = d, k = n;
  while (j > 0) {
    if (i > 0 && w[i - 1] > side[j - 1]) w[--k] = w[--i];
    else w[--k] = side[--j];
  }
}

// Merges `runs` ordered runs of src (run r ends at ends[r]) pairwise, level after level,
// between src and dst; returns the buffer holding the whole. A pair already in order is copied;
// ends is overwritten.
template <class T, class Less>
T* merge_runs(T* src, T* dst, size_t* ends, size_t runs, Less less) {
  while (runs > 1) {
    size_t lo = 0, kept = 0;
    for (size_t r = 0; r < runs; r += 2) {
      const size_t mid = ends[r], hi = r + 1 < runs ? ends[r + 1] : mid;
      if (mid == hi || !less(src[mid], src[mid - 1])) {
        std::copy(src + lo, src + hi, dst + lo);
      } else if (!stable::merge_both_ends<stable::Pick::Select>(src + lo, mid - lo, src + mid, hi - mid, dst + lo,
                                                                 less)) {
        stable::merge<stable::Pick::Select>(src + lo, mid - lo, src + mid, hi - mid, dst + lo, less);
      }
      ends[kept++] = lo = hi;
    }
    runs = kept;
    std::swap(src, dst);
  }
  return src;
}

// A list made of a few runs that rise or fall (a rise then a fall, a few sorted pieces one
// after another) is merged from its runs: a merge level is one pass over the list, and up to
// three of them cost less than the vector sort (ten, for runs of 1000 in 10^6, cost twice
// it). The runs are found first without a change (a NaN, more than kValueRuns runs, or fewer
// than kValueRunLength elements a run on average give the list up, untouched); the falling ones
// are then turned, each stretch of equal values put back in its order (zeros of both signs).
constexpr size_t kValueRuns = 8;
static_assert(kValueRuns <= 64, "one bit per run marks the falling ones");
constexpr size_t kValueRunLength = 32;
constexpr size_t kValueRunsFirst = size_t(1) << 13;

bool sort_value_runs(const double* v, size_t n, double* w) {
  if (n < kValueRunsFirst) return false;
  const size_t most = std::min(kValueRuns, n / kValueRunLength);
  size_t ends[kValueRuns];
  uint64_t falling = 0;
  size_t runs = 0;
  for (size_t i = 0; i < n;) {
    if (runs == most) return false;
    size_t j = i + 1;
    uint64_t nan = uint64_t(v[i] != v[i]);
    if (j < n && v[j] < v[i]) {
      for (; j < n && !(v[j - 1] < v[j]); ++j) nan |= uint64_t(v[j] != v[j]);
      falling |= uint64_t(1) << runs;
    } else {
      for (; j < n && !(v[j] < v[j - 1]); ++j) nan |= uint64_t(v[j] != v[j]);
    }
    if (nan) return false;
    ends[runs++] = i = j;
  }
  // Into a copy, an odd number of merge levels starts from the scratch so that the last one
  // ends in w (a copy of the list saved).
  const unsigned levels = unsigned(std::bit_width(runs - 1));
  std::optional<radix::Scratch<double>> buf;
  if (runs > 1) buf.emplace(n);
  double* first = w != v && levels % 2 ? buf->get() : w;
  if (first != v) std::copy(v, v + n, first);
  for (size_t r = 0, lo = 0; r < runs; lo = ends[r++]) {
    if (!((falling >> r) & 1)) continue;
    double* e = first + lo;
    const size_t m = ends[r] - lo;
    std::reverse(e, e + m);
    for (size_t i = 0; i + 1 < m;) {
      size_t j = i + 1;
      while (j < m && e[j] == e[i]) ++j;
      if (j - i > 1) std::reverse(e + i, e + j);
      i = j;
    }
  }
  if (runs == 1) return true;
  const double* last = merge_runs(first, first == w ? buf->get() : w, ends, runs, PlainLess{});
  if (last != w) std::copy(last, last + n, w);
  return true;
}

// --- NaN stretches -------------------------------------------------------------------------------

// Under the plain order a NaN is neither less than anything nor is anything less than it, so
// straight insertion leaves every NaN where it is and sorts each stretch between NaNs by
// itself. The long-list roads give that same arrangement: is_nan(i) tells the NaN elements,
// and sort_stretch(a, b) sorts the NaN-free [a, b) (two or more elements). Blocks of eight are
// tested at once: NaN is mostly rare.
template <class IsNan, class SortStretch>
void by_stretches(size_t n, IsNan is_nan, SortStretch sort_stretch) {
  size_t a = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    bool any = false;
    for (size_t t = 0; t < 8; ++t) any |= is_nan(i + t);
    if (!any) continue;
    for (size_t t = i; t < i + 8; ++t)
      if (is_nan(t)) {
        if (t - a > 1) sort_stretch(a, t);
        a = t + 1;
      }
  }
  for (; i < n; ++i)
    if (is_nan(i)) {
      if (i - a > 1) sort_stretch(a, i);
      a = i + 1;
    }
  if (n - a > 1) sort_stretch(a, n);
}

// Indices sorted stably by key_of(i) (an order without NaN), less telling the same order.
// False when no two keys are equal (true when they may be).
template <class KeyOf, class Less>
bool sort_index_run(std::span<uint64_t> idx, KeyOf key_of, Less less) {
  if (idx.size() > stable::kInsertionMax && keyed_length(idx.size())) return sort_indices_keyed(idx, key_of);
  stable::sort<stable::Pick::Branch>(idx, less);
  return true;
}

// The keys order (several keys, the last deciding first) where NaN is met, with the complex
// order as its case of two keys. Straight insertion then gives this arrangement: an index whose
// current key is NaN stays in place among the indices that agree with it on every later key,
// and each stretch between such indices is sorted stably by the current key; each run that the
// current key leaves equal is arranged the same way by the key before it. (An index that is
// compared with another across such a NaN would have had to pass that NaN first.)
// sort_run(span, t) sorts a NaN-free span stably by key t and returns false when it found no
// two keys equal (runs are then not looked for); value(i, t) reads key t of index i.
template <class Value, class SortRun>
void refine_by_keys(std::span<uint64_t> idx, size_t t, Value value, SortRun sort_run) {
  const size_t n = idx.size();
  by_stretches(
      n, [&](size_t i) { const double x = value(idx[i], t); return x != x; },
      [&](size_t a, size_t b) {
        std::span<uint64_t> s = idx.subspan(a, b - a);
        if (!sort_run(s, t) || t == 0) return;
        for (size_t i = 0; i + 1 < s.size();) {
          const double x = value(s[i], t);
          size_t e = i + 1;
          while (e < s.size() && value(s[e], t) == x) ++e;
          if (e - i > 1) refine_by_keys(s.subspan(i, e - i), t - 1, value, sort_run);
          i = e;
        }
      });
}

}  // namespace

namespace {

// --- plain values, total keys, unsigned words ----------------------------------------------------

// Values sorted by the fastest road there is; false, with nothing changed, for a NaN (the
// radix and vector roads look for it in their first pass). Lists of 20 or fewer take straight
// insertion, NaN or not. scratch may be null.
bool sort_plain_values(std::span<double> v, std::vector<double>* scratch) {
  const size_t n = v.size();
  if (n <= stable::kInsertionMax) {
    PlainLess less;
    stable::insertion(v.data(), n, less);
    return true;
  }
  switch (stand_of(v.data(), n)) {
    case Stand::ascending: return true;
    case Stand::descending: std::reverse(v.begin(), v.end()); return true;
    case Stand::unknown: break;
  }
  if (const size_t d = walk_displaced(v.data(), n, [](double, bool) {}); d != SIZE_MAX) {
    sort_nearly_ordered(v.data(), n, d, v.data());
    return true;
  }
  if (sort_value_runs(v.data(), n, v.data())) return true;
  if (sort_two_values(v.data(), n, v.data())) return true;
  if (keys_length(n)) return vector_sort_values<true>(v);
  if (radix_length(n)) {
    if (!scratch) return radix::sort(v, PlainValue{});
    if (scratch->size() < n) scratch->resize(n);
    return radix::sort_with(v, PlainValue{}, scratch->data());
  }
  if (has_nan_field(v)) return false;
  if (scratch) stable::sort(v, PlainLess{}, *scratch);
  else stable::sort(v, PlainLess{});
  return true;
}

// A NaN's total-order key lies below -inf's or above +inf's.
constexpr uint64_t kNegInfKey = 0x000FFFFFFFFFFFFF, kPosInfKey = 0xFFF0000000000000;
inline bool nan_key(uint64_t k) { return k - kNegInfKey > kPosInfKey - kNegInfKey; }

// Stretches between NaNs up to this length are sorted as keys; longer ones take the roads of
// sort_plain_values (as values again), which may find them in order or of few values.
constexpr size_t kKeyStretchMax = size_t(1) << 12;

// A list holding NaN but no -0.0, its words k the total-order keys of its values v (the same
// words), as a copy's first pass leaves it: each stretch between NaN keys sorted, and every key
// turned back into its value (a NaN's key gives back its very bits). Without -0.0 equal values
// are the same bits, so a sort of a stretch's keys is its stable sort, with none of the tests
// the roads for whole lists make on each stretch (a row of 1000 holds about ten at 1% NaN).
void sort_nan_keys(uint64_t* k, double* v, size_t n, std::vector<double>* scratch) {
  size_t done = 0;  // [0, done) holds values again
  by_stretches(
      n, [k](size_t i) { return nan_key(k[i]); },
      [&](size_t a, size_t b) {
        if (b - a <= kKeyStretchMax) return vsort::sort_keys(k + a, b - a);
        vsort::from_keys(k + done, b - done, v + done);
        sort_plain_values(std::span<double>(v + a, b - a), scratch);
        done = b;
      });
  vsort::from_keys(k + done, n - done, v + done);
}

// A stretch between NaNs: past straight insertion and up to kKeyStretchMax sorted as its keys
// while they stay in the first cache (when no -0.0 is there, as above), without the tests of
// the roads for whole lists; the others by those roads.
void sort_between_nans(std::span<double> s, std::vector<double>* scratch) {
  const size_t m = s.size();
  if (keys_length(m) && m <= kKeyStretchMax) {
    uint64_t* k = reinterpret_cast<uint64_t*>(s.data());
    const bool negative_zero = vsort::to_total_keys(s.data(), m, k).negative_zero;
    if (!negative_zero) vsort::sort_keys(k, m);
    vsort::from_keys(k, m, s.data());
    if (!negative_zero) return;
  }
  sort_plain_values(s, scratch);
}

void sort_plain(std::span<double> v, std::vector<double>* scratch) {
  if (sort_plain_values(v, scratch)) return;
  by_stretches(
      v.size(), [&](size_t i) { return v[i] != v[i]; },
      [&](size_t a, size_t b) { sort_between_nans(v.subspan(a, b - a), scratch); });
}

}  // namespace

void sort_f64_ascending(std::span<double> values, std::vector<double>& scratch) { sort_plain(values, &scratch); }

void sort_f64_ascending(std::span<double> values) { sort_plain(values, nullptr); }

void sort_f64_total(std::span<double> values) {
  // Equal keys are identical bit patterns, so the values themselves are the records.
  if (keys_length(values.size())) {
    if (const auto differing = few_digits(values.data(), values.size(), radix::total_key)) {
      radix::sort_differing(values, TotalValue{}, *differing);
      return;
    }
    if (vector_sort_values<false>(values)) return;
  }
  if (radix_length(values.size())) {
    radix::sort(values, TotalValue{});
    return;
  }
  stable::sort(values, [](double a, double b) { return total_order_key(a) < total_order_key(b); });
}

void sort_u64_ascending(std::span<uint64_t> values) {
  if (keys_length(values.size())) {
    if (const auto differing = few_digits(values.data(), values.size(), [](uint64_t x) { return x; })) {
      radix::sort_differing(values, Unsigned{}, *differing);
      return;
    }
    return vsort::sort_keys(values.data(), values.size());
  }
  if (radix_length(values.size())) {
    radix::sort(values, Unsigned{});
    return;
  }
  stable::sort(values, [](uint64_t a, uint64_t b) { return a < b; });
}

// --- complex order -------------------------------------------------------------------------------

void sort_complex_entries(std::span<ComplexEntry> entries) {
  const size_t n = entries.size();
  // Without NaN the order is consistent: the stable sort by the real part (the vector sort of
  // (key, position) pairs), then each run of equal real parts stably by the imaginary part,
  // is the stable sort by both.
  if (vector_length(n) && !has_nan_field(entries, &ComplexEntry::re) &&
      !has_nan_field(entries, &ComplexEntry::im)) {
    vector_sort_records(entries, [](const ComplexEntry& e) { return radix::plain_key(e.re); });
    for (size_t i = 0; i + 1 < n;) {
      size_t e = i + 1;
      while (e < n && entries[e].re == entries[i].re) ++e;
      if (e - i > 1)
        stable::sort(entries.subspan(i, e - i), [](const ComplexEntry& x, const ComplexEntry& y) { return x.im < y.im; });
      i = e;
    }
    return;
  }
  if (n > stable::kInsertionMax && (has_nan_field(entries, &ComplexEntry::re) || has_nan_field(entries, &ComplexEntry::im))) {
    // The complex order is the keys order of two keys, the real part deciding first.
    radix::Scratch<ComplexEntry> old(n);
    radix::Scratch<uint64_t> idx(n);
    std::copy(entries.begin(), entries.end(), old.get());
    for (size_t i = 0; i < n; ++i) idx[i] = i;
    const ComplexEntry* o = old.get();
    const auto part = [o](uint64_t i, size_t t) { return t == 1 ? o[i].re : o[i].im; };
    refine_by_keys(std::span<uint64_t>(idx.get(), n), 1, part, [o](std::span<uint64_t> s, size_t t) {
      if (t == 1)
        return sort_index_run(
            s, [o](uint64_t i) { return radix::plain_key(o[i].re); }, [o](uint64_t i, uint64_t j) { return o[i].re < o[j].re; });
      return sort_index_run(
            s, [o](uint64_t i) { return radix::plain_key(o[i].im); }, [o](uint64_t i, uint64_t j) { return o[i].im < o[j].im; });
    });
    for (size_t j = 0; j < n; ++j) entries[j] = o[idx[j]];
    return;
  }
  if (radix_length(entries.size())) {
    radix::Scratch<ComplexEntry> buf(entries.size());
    if (radix::sort_with(entries, ComplexImag{}, buf.get())) {
      radix::sort_with(entries, ComplexReal{}, buf.get());
      return;
    }
  }
  stable::sort(entries, [](const ComplexEntry& x, const ComplexEntry& y) {
    return x.re < y.re || (x.re == y.re && x.im < y.im);
  });
}

namespace {

// Longest lane the packed sort takes where the vector sort of pairs is there (past it, the
// pairs' sort costs less than the packed sort's gathers; without it, the radix passes cost
// more at every length), and the longest run of shared high bits it settles.
constexpr size_t kPackedMax = size_t(1) << 16;
constexpr size_t kPackedRun = 16;

// Entries from..n of the pass below.
unsigned pack_complex_from(const double* re, const double* im, size_t from, size_t n, unsigned b, uint64_t* w) {
  const uint64_t high = ~((uint64_t(1) << b) - 1);
  uint64_t nan = 0, zero = 0;
  for (size_t t = from; t < n; ++t) {
    const double x = re[t], y = im[t];
    nan |= uint64_t(x != x) | uint64_t(y != y);
    zero |= uint64_t(std::bit_cast<uint64_t>(x) == kNegativeZero) | uint64_t(std::bit_cast<uint64_t>(y) == kNegativeZero);
    w[t] = (radix::total_key(x) & high) | t;
  }
  return (nan ? detail::kPackedNan : 0u) | (zero ? detail::kPackedNegativeZero : 0u);
}

unsigned pack_complex(const double* re, const double* im, size_t n, unsigned b, uint64_t* w) {
  return pack_complex_from(re, im, 0, n, b, w);
}

// Four entries to a vector: one unordered compare finds a NaN in either part, and the sign
// mask of the total key comes from a compare with zero (AVX2 has no 64-bit arithmetic shift).
__attribute__((target(KEL_TARGET_AVX2))) unsigned pack_complex_avx2(const double* re, const double* im, size_t n,
                                                                    unsigned b, uint64_t* w) {
  const __m256i sign = _mm256_set1_epi64x(int64_t(kNegativeZero));
  const __m256i high = _mm256_set1_epi64x(int64_t(~((uint64_t(1) << b) - 1)));
  const __m256i zero = _mm256_setzero_si256(), four = _mm256_set1_epi64x(4);
  __m256i at = _mm256_setr_epi64x(0, 1, 2, 3);
  __m256d nan = _mm256_setzero_pd();
  __m256i negative_zero = zero;
  size_t t = 0;
  for (; t + 4 <= n; t += 4) {
    const __m256d x = _mm256_loadu_pd(re + t), y = _mm256_loadu_pd(im + t);
    const __m256i xb = _mm256_castpd_si256(x), yb = _mm256_castpd_si256(y);
    nan = _mm256_or_pd(nan, _mm256_cmp_pd(x, y, _CMP_UNORD_Q));
    negative_zero = _mm256_or_si256(negative_zero, _mm256_or_si256(_mm256_cmpeq_epi64(xb, sign), _mm256_cmpeq_epi64(yb, sign)));
    const __m256i key = _mm256_xor_si256(xb, _mm256_or_si256(_mm256_cmpgt_epi64(zero, xb), sign));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + t), _mm256_or_si256(_mm256_and_si256(key, high), at));
    at = _mm256_add_epi64(at, four);
  }
  unsigned found = pack_complex_from(re, im, t, n, b, w);
  if (_mm256_movemask_pd(nan)) found |= detail::kPackedNan;
  if (!_mm256_testz_si256(negative_zero, negative_zero)) found |= detail::kPackedNegativeZero;
  return found;
}

// Whether two neighbours of the sorted packed words w[0..n) share the bits above the low b.
bool shared_high(const uint64_t* w, size_t n, unsigned b) {
  const uint64_t low = (uint64_t(1) << b) - 1;
  uint64_t shared = 0;
  for (size_t t = 0; t + 1 < n; ++t) shared |= uint64_t((w[t] ^ w[t + 1]) <= low);
  return shared != 0;
}

__attribute__((target(KEL_TARGET_AVX2))) bool shared_high_avx2(const uint64_t* w, size_t n, unsigned b) {
  const __m128i count = _mm_cvtsi32_si128(int(b));
  const __m256i zero = _mm256_setzero_si256();
  __m256i any = zero;
  size_t t = 0;
  for (; t + 5 <= n; t += 4) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + t));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + t + 1));
    any = _mm256_or_si256(any, _mm256_cmpeq_epi64(_mm256_srl_epi64(_mm256_xor_si256(x, y), count), zero));
  }
  return !_mm256_testz_si256(any, any) || shared_high(w + t, n - t, b);
}

}  // namespace

namespace detail {
// Their AVX2 versions serve AVX-512 too.
constexpr targets::Single<PackComplexFn> kPackComplex =
    targets::single("sorting pack_complex", pack_complex, pack_complex_avx2, pack_complex_avx2);
constexpr targets::Single<SharedHighFn> kSharedHigh =
    targets::single("sorting shared_high", shared_high, shared_high_avx2, shared_high_avx2);
}  // namespace detail

namespace {

// Each run of the sorted packed words w[0..n) that shares the bits above low put in order by
// before. A run longer than kPackedRun is left as it lies and handed to on_long(i, e); false
// as soon as that gives false.
template <class Before, class OnLong>
bool settle_packed_runs(uint64_t* w, size_t n, uint64_t low, Before before, OnLong on_long) {
  for (size_t i = 0; i + 1 < n;) {
    if ((w[i] ^ w[i + 1]) > low) {
      ++i;
      continue;
    }
    size_t e = i + 2;
    while (e < n && e - i <= kPackedRun && (w[i] ^ w[e]) <= low) ++e;
    if (e - i > kPackedRun) {
      // A long run's end by halving: its words are those up to w[i] | low.
      e = size_t(std::upper_bound(w + e, w + n, w[i] | low) - w);
      if (!on_long(i, e)) return false;
    } else {
      stable::insertion(w + i, e - i, before);
    }
    i = e;
  }
  return true;
}

constexpr auto kRefuseLong = [](size_t, size_t) { return false; };

// The parts of the entries w[t] & low, in that order, copied from the contiguous source lane
// to the destination. Four entries' parts are read before any is written: the reads need not
// wait on the writes.
template <class Word>
void copy_packed(const Word* w, size_t n, Word low, const double* sre, const double* sim, double* re, double* im) {
  size_t t = 0;
  for (; t + 4 <= n; t += 4) {
    const size_t i0 = w[t] & low, i1 = w[t + 1] & low, i2 = w[t + 2] & low, i3 = w[t + 3] & low;
    const double r0 = sre[i0], r1 = sre[i1], r2 = sre[i2], r3 = sre[i3];
    const double m0 = sim[i0], m1 = sim[i1], m2 = sim[i2], m3 = sim[i3];
    re[t] = r0;
    re[t + 1] = r1;
    re[t + 2] = r2;
    re[t + 3] = r3;
    im[t] = m0;
    im[t + 1] = m1;
    im[t + 2] = m2;
    im[t + 3] = m3;
  }
  for (; t < n; ++t) {
    const size_t i = w[t] & low;
    re[t] = sre[i];
    im[t] = sim[i];
  }
}

// The entries (k[t], q[t]) of a short lane ordered by one sort of single words: the real key's
// high bits with the entry's number t in the low b bits. Entries apart in those high bits are
// then in order; each run that shares them (real parts a few units in the last place apart,
// or equal) is put in order by both keys. False, with the lane (re, im) untouched, when a run
// is longer than kPackedRun: many equal real parts, which the pairs' sort takes. The values
// are written from the keys, so the lane is never read: it may be the keys' source or another
// (a strided source is not read again, its entries a cache line each).
bool sort_packed_complex(double* re, double* im, size_t n, size_t stride, const uint64_t* k, const uint64_t* q,
                         uint64_t* w) {
  const unsigned b = unsigned(std::bit_width(n - 1));
  const uint64_t low = (uint64_t(1) << b) - 1;
  for (size_t t = 0; t < n; ++t) w[t] = (k[t] & ~low) | t;
  vsort::sort_keys(w, n);
  auto before = [&](uint64_t x, uint64_t y) {
    const uint64_t i = x & low, j = y & low;
    return k[i] < k[j] || (k[i] == k[j] && q[i] < q[j]);
  };
  // Mostly no two neighbours share the high bits: one pass without branches tells.
  const bool shared = detail::kSharedHigh()(w, n, b);
  if (shared && !settle_packed_runs(w, n, low, before, kRefuseLong)) return false;
  if (stride == 1) {
    // The keys gathered into the lane's own words, then turned back by the vector pass.
    uint64_t* kr = reinterpret_cast<uint64_t*>(re);
    uint64_t* ki = reinterpret_cast<uint64_t*>(im);
    for (size_t t = 0; t < n; ++t) {
      const uint64_t i = w[t] & low;
      kr[t] = k[i];
      ki[t] = q[i];
    }
    vsort::from_keys(kr, n, re);
    vsort::from_keys(ki, n, im);
    return true;
  }
  for (size_t t = 0; t < n; ++t) {
    const uint64_t i = w[t] & low;
    re[t * stride] = radix::from_key(k[i]);
    im[t * stride] = radix::from_key(q[i]);
  }
  return true;
}

// The packed road of a contiguous source lane into a separate destination, its words w made
// straight from the parts (kPackComplex) rather than from keys. Neither part holds a NaN or a
// -0.0 here, so each run's order is taken from keys made of the parts on the spot, and the
// parts are copied rather than made from keys. False as sort_packed_complex, the destination
// untouched, unless runs is given: n/8 words of scratch that let long runs through. Each is
// copied as it lies and, when its real parts are all one number, its imaginary parts sorted
// where they land: entries of that run equal in the imaginary part too are the same two
// numbers, so their order shows in nothing written. A long run of real parts apart in their
// low bits alone still gives false, the destination then written.
bool sort_packed_parts(const double* sre, const double* sim, double* re, double* im, size_t n, uint64_t* w,
                       uint64_t* runs = nullptr) {
  const unsigned b = unsigned(std::bit_width(n - 1));
  const uint64_t low = (uint64_t(1) << b) - 1;
  vsort::sort_keys(w, n);
  auto before = [&](uint64_t x, uint64_t y) {
    const uint64_t ki = radix::total_key(sre[x & low]), kj = radix::total_key(sre[y & low]);
    return ki < kj || (ki == kj && radix::total_key(sim[x & low]) < radix::total_key(sim[y & low]));
  };
  // Runs are longer than kPackedRun, so n/8 words hold the bounds of them all. Eight of a
  // run's real parts read first turn down most runs of several, before any copy. Parts are
  // told one from another by their bits (without NaN and -0.0, the same as by value): a thread
  // that reads denormals as zero would take distinct ones for one number.
  size_t noted = 0;
  const auto same = [](double a, double c) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(c); };
  auto note = [&](size_t i, size_t e) {
    if (!runs) return false;
    const double x = sre[w[i] & low];
    for (size_t j = 1; j < 8; ++j)
      if (!same(sre[w[i + j * (e - 1 - i) / 7] & low], x)) return false;
    runs[noted++] = i;
    runs[noted++] = e;
    return true;
  };
  if (detail::kSharedHigh()(w, n, b) && !settle_packed_runs(w, n, low, before, note)) return false;
  copy_packed(w, n, low, sre, sim, re, im);
  for (size_t r = 0; r < noted; r += 2) {
    const size_t i = size_t(runs[r]), m = size_t(runs[r + 1]) - i;
    const double x = re[i];
    bool one = true;
    for (size_t t = 1; t < m; ++t) one &= same(re[i + t], x);
    if (!one) return false;
    // The imaginary parts' keys in their own words: no -0.0, so equal keys are equal bits.
    uint64_t* k = reinterpret_cast<uint64_t*>(im + i);
    vsort::to_total_keys(im + i, m, k);
    if (!sort_few_keys(k, m)) vsort::sort_keys(k, m);
    vsort::from_keys(k, m, im + i);
  }
  return true;
}

}  // namespace

namespace {

// The lane's entries stably by the imaginary part, then stably by the real part: the complex
// order's stable arrangement in two sorts of packed words (sorted_positions), for lanes the
// packed road refuses (long runs of real parts a few units apart, or any long run where the
// road is the in-place one) or with zeros of both signs, whose signs the values keep: each is
// written back from the source lane (in place, from a copy of it), not from its key. k and q
// are the plain keys of the two parts; w holds n words of scratch.
void sort_complex_two_pass(const double* sre, const double* sim, double* re, double* im, size_t n, size_t stride,
                           const uint64_t* k, const uint64_t* q, uint64_t* w) {
  radix::Scratch<uint64_t> by_im(n), order(n);
  sorted_positions(q, n, by_im.get());
  for (size_t j = 0; j < n; ++j) w[j] = k[by_im[j]];
  sorted_positions(w, n, order.get());
  std::optional<radix::Scratch<double>> r0, i0;
  size_t from = stride;
  if (sre == re) {
    r0.emplace(n);
    i0.emplace(n);
    for (size_t t = 0; t < n; ++t) {
      (*r0)[t] = sre[t * stride];
      (*i0)[t] = sim[t * stride];
    }
    sre = r0->get();
    sim = i0->get();
    from = 1;
  }
  for (size_t j = 0; j < n; ++j) {
    const uint64_t t = by_im[order[j]];
    re[j * stride] = sre[t * from];
    im[j * stride] = sim[t * from];
  }
}

}  // namespace

namespace {

// Apart and contiguous: one pass over both parts makes the packed words and looks for NaN and
// -0.0; the keys themselves are made only for a lane the packed road turns down.
bool sort_apart_packed(const double* sre, const double* sim, double* re, double* im, size_t n, uint64_t* keys) {
  uint64_t* k = keys;
  uint64_t* q = keys + n;
  const bool pairs = vsort::available();
  const unsigned found = detail::kPackComplex()(sre, sim, n, unsigned(std::bit_width(n - 1)), keys + 2 * n);
  if (found & detail::kPackedNan) return false;
  if (found & detail::kPackedNegativeZero) {
    if (pairs) return false;
    vsort::to_plain_keys(sre, n, k);
    vsort::to_plain_keys(sim, n, q);
    sort_complex_two_pass(sre, sim, re, im, n, 1, k, q, keys + 2 * n);
    return true;
  }
  // Without the pairs' sort the other road is two sorts of the whole lane, dearer than a
  // sort of each long run's imaginary parts; keys[0..2n) is free until then.
  if (sort_packed_parts(sre, sim, re, im, n, keys + 2 * n, pairs ? nullptr : k)) return true;
  vsort::to_total_keys(sre, n, k);
  vsort::to_total_keys(sim, n, q);
  if (!pairs) {
    sort_complex_two_pass(sre, sim, re, im, n, 1, k, q, keys + 2 * n);
    return true;
  }
  vsort::sort_pairs(k, q, n);
  vsort::from_keys(k, n, re);
  vsort::from_keys(q, n, im);
  return true;
}

// Longest lane the road of 32-bit words takes: past it the entry numbers leave too few bits
// of the real part to tell most neighbours apart (random lanes of 12000 already fall back
// often, and cost more than the 64-bit road).
constexpr size_t kWordsMax = 8192;

// NaN and -0.0 among the eight parts p[0..8), folded into nan and zero.
[[gnu::always_inline]] __attribute__((target(KEL_TARGET_AVX2))) inline void note_parts8(const double* p, __m256d& nan,
                                                                                       __m256i& zero) {
  const __m256i sign = _mm256_set1_epi64x(int64_t(kNegativeZero));
  const __m256d a = _mm256_loadu_pd(p), c = _mm256_loadu_pd(p + 4);
  nan = _mm256_or_pd(nan, _mm256_cmp_pd(a, c, _CMP_UNORD_Q));
  zero = _mm256_or_si256(zero, _mm256_or_si256(_mm256_cmpeq_epi64(_mm256_castpd_si256(a), sign),
                                               _mm256_cmpeq_epi64(_mm256_castpd_si256(c), sign)));
}

// The bits of kPackComplex for what nan and zero hold and the parts p[t..n).
[[gnu::always_inline]] __attribute__((target(KEL_TARGET_AVX2))) inline unsigned part_flags(__m256d nan, __m256i zero,
                                                                                         const double* p, size_t t,
                                                                                         size_t n) {
  uint64_t tail_nan = 0, tail_zero = 0;
  for (; t < n; ++t) {
    tail_nan |= uint64_t(p[t] != p[t]);
    tail_zero |= uint64_t(std::bit_cast<uint64_t>(p[t]) == kNegativeZero);
  }
  unsigned found = 0;
  if (_mm256_movemask_pd(nan) || tail_nan) found |= detail::kPackedNan;
  if (!_mm256_testz_si256(zero, zero) || tail_zero) found |= detail::kPackedNegativeZero;
  return found;
}

// Whether the real parts re[0..n) hold a NaN or a -0.0 (the bits of kPackComplex), with the
// least and greatest of them (meaningful only without either). The imaginary parts are looked
// at as the words are made.
__attribute__((target(KEL_TARGET_AVX2))) unsigned scan_real_avx2(const double* re, size_t n, double& least,
                                                                 double& greatest) {
  __m256d nan = _mm256_setzero_pd();
  __m256i zero = _mm256_setzero_si256();
  // Two of each bound, so that neither waits on the one before.
  __m256d lo[2], hi[2];
  lo[0] = lo[1] = hi[0] = hi[1] = _mm256_set1_pd(re[0]);
  size_t t = 0;
  for (; t + 8 <= n; t += 8) {
    note_parts8(re + t, nan, zero);
    for (int h = 0; h < 2; ++h) {
      const __m256d x = _mm256_loadu_pd(re + t + 4 * h);
      lo[h] = _mm256_min_pd(lo[h], x);
      hi[h] = _mm256_max_pd(hi[h], x);
    }
  }
  alignas(32) double l[4], h[4];
  _mm256_store_pd(l, _mm256_min_pd(lo[0], lo[1]));
  _mm256_store_pd(h, _mm256_max_pd(hi[0], hi[1]));
  least = std::min({l[0], l[1], l[2], l[3]});
  greatest = std::max({h[0], h[1], h[2], h[3]});
  for (size_t u = t; u < n; ++u) least = std::min(least, re[u]), greatest = std::max(greatest, re[u]);
  return part_flags(nan, zero, re, t, n);
}

// Whether x[0..n) ascends (Cmp less than) or descends (greater than) strictly; a NaN fails both.
template <int Cmp>
__attribute__((target(KEL_TARGET_AVX2))) bool strictly(const double* x, size_t n) {
  size_t t = 0;
  for (; t + 9 <= n; t += 8) {
    const __m256d a0 = _mm256_loadu_pd(x + t), a1 = _mm256_loadu_pd(x + t + 4);
    const __m256d b0 = _mm256_loadu_pd(x + t + 1), b1 = _mm256_loadu_pd(x + t + 5);
    if (_mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(a0, b0, Cmp), _mm256_cmp_pd(a1, b1, Cmp))) != 0xF) return false;
  }
  for (; t + 1 < n; ++t)
    if (!(Cmp == _CMP_LT_OQ ? x[t] < x[t + 1] : x[t] > x[t + 1])) return false;
  return true;
}

// The signs of a lane's real parts. One sign only: the keys less the least's are the bits less
// the least's bits (positive parts) or the least's bits less the bits (negative ones), with no
// key made.
enum class Signs { both, positive, negative };

// The words ((total key of re[t] - base) >> s) << b | t of the entries t < n.
template <Signs S>
__attribute__((target(KEL_TARGET_AVX2))) unsigned pack_words_avx2(const double* re, const double* im, size_t n,
                                                                  uint64_t base, unsigned s, unsigned b, uint32_t* w) {
  const __m256i sign = _mm256_set1_epi64x(int64_t(kNegativeZero));
  const __m256i zero = _mm256_setzero_si256();
  // The least's own bits where one sign holds (its key is bits | sign, or ~bits).
  const uint64_t base_bits = S == Signs::positive ? base ^ kNegativeZero : S == Signs::negative ? ~base : base;
  const __m256i from = _mm256_set1_epi64x(int64_t(base_bits));
  const __m128i shift = _mm_cvtsi32_si128(int(s)), up = _mm_cvtsi32_si128(int(b)), up_high = _mm_cvtsi32_si128(int(b + 32));
  // The halves of eight entries' words interleaved, then put back in the entries' order: a lane
  // in order stays one (the sort sees that in one read).
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  __m256i at = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i eight = _mm256_set1_epi32(8);
  __m256d nan = _mm256_setzero_pd();
  __m256i negative_zero = zero;
  size_t t = 0;
  for (; t + 8 <= n; t += 8) {
    note_parts8(im + t, nan, negative_zero);
    __m256i x[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i xb = _mm256_castpd_si256(_mm256_loadu_pd(re + t + 4 * h));
      __m256i d;
      if constexpr (S == Signs::positive) {
        d = _mm256_sub_epi64(xb, from);
      } else if constexpr (S == Signs::negative) {
        d = _mm256_sub_epi64(from, xb);
      } else {
        const __m256i key = _mm256_xor_si256(xb, _mm256_or_si256(_mm256_cmpgt_epi64(zero, xb), sign));
        d = _mm256_sub_epi64(key, from);
      }
      x[h] = _mm256_sll_epi64(_mm256_srl_epi64(d, shift), h ? up_high : up);
    }
    const __m256i both = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(x[0], x[1], 0xAA), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + t), _mm256_or_si256(both, at));
    at = _mm256_add_epi32(at, eight);
  }
  const unsigned found = part_flags(nan, negative_zero, im, t, n);
  for (; t < n; ++t) w[t] = uint32_t(((radix::total_key(re[t]) - base) >> s) << b) | uint32_t(t);
  return found;
}

// The words trunc((re[t] - least) * scale) << b | t of the entries t < n, the first factor below
// 2^(32 - b). Each step rounds monotonically, so the words keep the real parts' order. With
// Clamp, each real part is first brought within [least, greatest], and those it moves are
// counted in *moved: they share the words at the ends.
template <bool Clamp>
[[gnu::always_inline]] __attribute__((target(KEL_TARGET_AVX2))) inline __m128i spread4(__m256d x, __m256d from, __m256d to,
                                                                                    __m256d by, size_t& outside) {
  if constexpr (Clamp) {
    const __m256d beyond = _mm256_or_pd(_mm256_cmp_pd(x, from, _CMP_LT_OQ), _mm256_cmp_pd(x, to, _CMP_GT_OQ));
    outside += unsigned(__builtin_popcount(unsigned(_mm256_movemask_pd(beyond))));
    x = _mm256_min_pd(_mm256_max_pd(x, from), to);
  }
  return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_sub_pd(x, from), by));
}

template <bool Clamp>
__attribute__((target(KEL_TARGET_AVX2))) unsigned pack_spread_avx2(const double* re, const double* im, size_t n,
                                                                   double least, double greatest, double scale,
                                                                   unsigned b, uint32_t* w, size_t* moved) {
  const __m256d from = _mm256_set1_pd(least), to = _mm256_set1_pd(greatest), by = _mm256_set1_pd(scale);
  const __m128i up = _mm_cvtsi32_si128(int(b));
  __m256i at = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i eight = _mm256_set1_epi32(8);
  __m256d nan = _mm256_setzero_pd();
  __m256i negative_zero = _mm256_setzero_si256();
  size_t outside = 0;
  size_t t = 0;
  for (; t + 8 <= n; t += 8) {
    note_parts8(im + t, nan, negative_zero);
    const __m128i a = spread4<Clamp>(_mm256_loadu_pd(re + t), from, to, by, outside);
    const __m128i c = spread4<Clamp>(_mm256_loadu_pd(re + t + 4), from, to, by, outside);
    const __m256i both = _mm256_sll_epi32(_mm256_inserti128_si256(_mm256_castsi128_si256(a), c, 1), up);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + t), _mm256_or_si256(both, at));
    at = _mm256_add_epi32(at, eight);
  }
  const unsigned found = part_flags(nan, negative_zero, im, t, n);
  for (; t < n; ++t) {
    double x = re[t];
    if constexpr (Clamp) {
      outside += x < least || x > greatest;
      x = std::min(std::max(x, least), greatest);
    }
    w[t] = (uint32_t(int32_t((x - least) * scale)) << b) | uint32_t(t);
  }
  if constexpr (Clamp) *moved = outside;
  return found;
}

// Whether the high bits (above the low b) of w[0..n) never rise. A lane in no order fails
// within its first words.
__attribute__((target(KEL_TARGET_AVX2))) bool high_descends_avx2(const uint32_t* w, size_t n, unsigned b) {
  const __m128i count = _mm_cvtsi32_si128(int(b));
  size_t t = 0;
  for (; t + 9 <= n; t += 8) {
    const __m256i x = _mm256_srl_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + t)), count);
    const __m256i y = _mm256_srl_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + t + 1)), count);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(x, y), x)) != -1) return false;
  }
  for (; t + 1 < n; ++t)
    if ((w[t] >> b) < (w[t + 1] >> b)) return false;
  return true;
}

// The first i >= from with w[i] and w[i + 1] sharing the bits above the low b, or n.
__attribute__((target(KEL_TARGET_AVX2))) size_t next_shared_avx2(const uint32_t* w, size_t n, unsigned b, size_t from) {
  const __m128i count = _mm_cvtsi32_si128(int(b));
  const __m256i zero = _mm256_setzero_si256();
  size_t t = from;
  for (; t + 9 <= n; t += 8) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + t));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + t + 1));
    const unsigned m = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_srl_epi32(_mm256_xor_si256(x, y), count), zero))));
    if (m) return t + unsigned(__builtin_ctz(m));
  }
  for (; t + 1 < n; ++t)
    if (((w[t] ^ w[t + 1]) >> b) == 0) return t;
  return n;
}

// Most shared neighbours a lane of n may have on the road of 32-bit words: each costs a settle
// of its run by the full keys, and a lane past this goes to the packed words of 64 bits.
inline size_t words_shared_max(size_t n) { return n / 8; }

// Lanes longer than this are first judged by a sample of their real parts, and lanes of one
// sign from this many on made into words whichever way the sample says meets less.
constexpr size_t kWordsSample = 128;
constexpr size_t kWordsChoice = 2048;

// How many neighbours n words likely share, judged by the high parts c[0..64) of 64 real parts
// spread over the lane (sorted in place, room beside them): the n / 64 words between two of the
// sample lie over the high parts between theirs, k of them over g parts meeting some k^2 / 2g
// times (at most k). Two of the sample sharing one part tell of values repeated (or crowded)
// throughout: each such pair stands for some k^2 pairs of the lane.
__attribute__((target(KEL_TARGET_AVX2))) double likely_meetings(uint32_t* c, size_t n) {
  constexpr size_t m = 64;
  vsort::sort_words(c, m, c + m);
  const double k = double(n) / double(m);
  // The gaps as doubles, four to a vector; the last lane of the last vector none (its share
  // then nothing).
  alignas(32) double g[m];
  for (size_t j = 0; j + 1 < m; ++j) g[j] = double(c[j + 1] - c[j]);
  g[m - 1] = std::numeric_limits<double>::infinity();
  const __m256d kk = _mm256_set1_pd(k * k), half = _mm256_set1_pd(k * k / 2.0), most = _mm256_set1_pd(k);
  __m256d met = _mm256_setzero_pd();
  for (size_t j = 0; j < m; j += 4) {
    const __m256d gap = _mm256_load_pd(g + j);
    const __m256d share = _mm256_min_pd(_mm256_div_pd(half, gap), most);
    met = _mm256_add_pd(met, _mm256_blendv_pd(share, kk, _mm256_cmp_pd(gap, _mm256_setzero_pd(), _CMP_EQ_OQ)));
  }
  alignas(32) double sum[4];
  _mm256_store_pd(sum, met);
  return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

// The packed road in 32-bit words, for lanes of at most kWordsMax: each real part's total key
// less the least's, shifted right until it fits above the entry number (with both signs, its
// value less the least, scaled to fit). Either keeps the order, so words apart in their high
// bits are in order, and runs that share them are settled by both keys as the 64-bit road
// does. A lane a few far parts would crowd is spread over its sample's range instead. Lanes
// with a NaN or a -0.0, long runs or too many shared neighbours take the 64-bit road.
bool sort_apart_words(const double* sre, const double* sim, double* re, double* im, size_t n, uint64_t* keys) {
  // Where the thread reads denormals as zero, the least and greatest found by the vector
  // minimum and maximum need not be the least and greatest real parts.
  if (n > kWordsMax || (_mm_getcsr() & 0x40) != 0) return sort_apart_packed(sre, sim, re, im, n, keys);
  // Real parts in strict order decide the whole order: the lane is its own arrangement, or
  // that turned around. A list in no order fails within its first vectors.
  // The first two tell which order to look for.
  if (const bool up = sre[0] < sre[1];
      (up ? strictly<_CMP_LT_OQ>(sre, n) : strictly<_CMP_GT_OQ>(sre, n)) && !vsort::scan(sim, n).nan) {
    if (up) {
      std::memcpy(re, sre, n * sizeof(double));
      std::memcpy(im, sim, n * sizeof(double));
    } else {
      std::reverse_copy(sre, sre + n, re);
      std::reverse_copy(sim, sim + n, im);
    }
    return true;
  }
  // Real parts repeated all over the lane (labels, counts) would share most words: two pairs of
  // 16 spread over it equal in the high half of their keys send the lane to the 64-bit road
  // before the scan below reads it, as does a NaN or a -0.0 among the imaginary parts beside
  // them (a conjugated lane's are all -0.0), which the words' pass would find only then.
  uint32_t* w = reinterpret_cast<uint32_t*>(keys);
  {
    bool odd = false;
    for (size_t j = 0; j < 16; ++j) {
      const double y = sim[j * n / 16];
      odd |= y != y || std::bit_cast<uint64_t>(y) == kNegativeZero;
      w[j] = uint32_t(radix::total_key(sre[j * n / 16]) >> 32);
    }
    vsort::sort_words(w, 16, w + 16);
    size_t equal = 0;
    for (size_t j = 0; j < 15; ++j) equal += w[j] == w[j + 1];
    if (odd || equal >= 2) return sort_apart_packed(sre, sim, re, im, n, keys);
  }
  double least, greatest;
  const unsigned found = scan_real_avx2(sre, n, least, greatest);
  if (found & detail::kPackedNan) return false;
  if (found & detail::kPackedNegativeZero) return sort_apart_packed(sre, sim, re, im, n, keys);
  const unsigned b = unsigned(std::bit_width(n - 1));
  const unsigned fit = 32 - b;
  // By value: (re - least) * scale. Real parts of both signs go so: as keys they would leave
  // every binade between the least magnitudes and the greatest empty (most of the words'
  // range). By key, shifted: one sign, or a span past the doubles.
  double scale = double((uint32_t(1) << fit) - 1) / (greatest - least);
  const bool value_fits = std::isfinite(greatest - least) && std::isfinite(scale);
  const uint64_t base = radix::total_key(least), span = radix::total_key(greatest) - base;
  const unsigned width = unsigned(std::bit_width(span));
  const unsigned shift = width > fit ? width - fit : 0;
  const Signs signs = least >= 0.0 ? Signs::positive : greatest < 0.0 ? Signs::negative : Signs::both;
  bool by_value = signs == Signs::both && value_fits;
  // By value the parts are spread over [from, to], those beyond it brought to its ends.
  double from = least, to = greatest;
  bool clamped = false;
  if (n > kWordsSample) {
    // Uniform parts meet far less by value; parts over many binades, by key.
    auto sampled = [&](bool value) {
      for (size_t j = 0; j < 64; ++j) {
        const double x = sre[j * n / 64];
        w[j] = value ? uint32_t(int32_t((std::min(std::max(x, from), to) - from) * scale))
                     : uint32_t((radix::total_key(x) - base) >> shift);
      }
      return likely_meetings(w, n);
    };
    double met = sampled(by_value);
    if (signs != Signs::both && value_fits && n >= kWordsChoice) {
      const double by_its_value = sampled(true);
      if (by_its_value < met) met = by_its_value, by_value = true;
    }
    if (met > double(words_shared_max(n))) {
      // A few parts far out (an outlier, an infinity) may stretch the range: the sample's own
      // but for its least and greatest (one may be such a part), widened by half, spread by
      // value, the parts beyond it sharing the words at its ends.
      const double inf = std::numeric_limits<double>::infinity();
      double lo = inf, lo_next = inf, hi = -inf, hi_next = -inf;
      for (size_t j = 0; j < 64; ++j) {
        const double x = sre[j * n / 64];
        lo_next = std::min(lo_next, std::max(lo, x));
        lo = std::min(lo, x);
        hi_next = std::max(hi_next, std::min(hi, x));
        hi = std::max(hi, x);
      }
      const double pad = (hi_next - lo_next) / 4;
      from = std::max(least, lo_next - pad);
      to = std::min(greatest, hi_next + pad);
      scale = double((uint32_t(1) << fit) - 1) / (to - from);
      if (!(to > from && std::isfinite(to - from) && std::isfinite(scale)) || sampled(true) > double(words_shared_max(n)))
        return sort_apart_packed(sre, sim, re, im, n, keys);
      by_value = clamped = true;
    }
  }
  size_t moved = 0;
  const unsigned imaginary = clamped    ? pack_spread_avx2<true>(sre, sim, n, from, to, scale, b, w, &moved)
                             : by_value ? pack_spread_avx2<false>(sre, sim, n, from, to, scale, b, w, nullptr)
                             : signs == Signs::positive ? pack_words_avx2<Signs::positive>(sre, sim, n, base, shift, b, w)
                             : signs == Signs::negative ? pack_words_avx2<Signs::negative>(sre, sim, n, base, shift, b, w)
                                                        : pack_words_avx2<Signs::both>(sre, sim, n, base, shift, b, w);
  if (imaginary & detail::kPackedNan) return false;
  // Many parts beyond the ends would share their words in runs longer than the walk settles.
  if ((imaginary & detail::kPackedNegativeZero) || moved > kPackedRun) return sort_apart_packed(sre, sim, re, im, n, keys);
  // The walk below settles each run of shared high bits by the full keys, so the words need be
  // in order by those alone: a lane in reverse order (its shared neighbours' numbers rising)
  // is turned around instead of sorted.
  if (high_descends_avx2(w, n, b)) std::reverse(w, w + n);
  else vsort::sort_words(w, n, w + n);
  const uint32_t low = (uint32_t(1) << b) - 1;
  auto before = [&](uint32_t x, uint32_t y) {
    const uint64_t ki = radix::total_key(sre[x & low]), kj = radix::total_key(sre[y & low]);
    return ki < kj || (ki == kj && radix::total_key(sim[x & low]) < radix::total_key(sim[y & low]));
  };
  // As settle_packed_runs, the stretches between runs skipped eight words at a time, and the
  // shared neighbours counted on the way.
  size_t shared = 0;
  for (size_t i = next_shared_avx2(w, n, b, 0); i < n; i = next_shared_avx2(w, n, b, i)) {
    size_t e = i + 2;
    while (e < n && e - i <= kPackedRun && (w[i] ^ w[e]) <= low) ++e;
    shared += e - i - 1;
    if (e - i > kPackedRun || shared > words_shared_max(n)) return sort_apart_packed(sre, sim, re, im, n, keys);
    stable::insertion(w + i, e - i, before);
    i = e;
  }
  copy_packed(w, n, low, sre, sim, re, im);
  return true;
}

}  // namespace

namespace detail {
// The road of 32-bit words is AVX2's alone; AVX-512 keeps the packed words of 64 bits.
constexpr targets::Single<SortComplexApartFn> kSortComplexApart =
    targets::single("sorting sort_complex apart", sort_apart_packed, sort_apart_words, sort_apart_packed);
}  // namespace detail

bool sort_complex_values(const double* sre, const double* sim, double* re, double* im, size_t n, size_t stride,
                         uint64_t* keys) {
  if (!keys_length(n)) return false;
  uint64_t* k = keys;
  uint64_t* q = keys + n;
  const bool pairs = vsort::available();
  bool negative_zero = false;
  if (stride == 1 && sre != re && (n <= kPackedMax || !pairs)) return detail::kSortComplexApart()(sre, sim, re, im, n, keys);
  if (stride == 1) {
    // Contiguous lanes: the vector sort's own passes. Without NaN and -0.0 the total-order key
    // is the plain one, and its pass looks for both.
    const vsort::Found fr = vsort::to_total_keys(sre, n, k), fi = vsort::to_total_keys(sim, n, q);
    if (fr.nan || fi.nan) return false;
    negative_zero = fr.negative_zero || fi.negative_zero;
    if (negative_zero) {
      if (pairs) return false;
      vsort::to_plain_keys(sre, n, k);
      vsort::to_plain_keys(sim, n, q);
    }
  } else {
    uint64_t nan = 0, zero = 0;
    for (size_t t = 0; t < n; ++t) {
      const double a = sre[t * stride], b = sim[t * stride];
      nan |= uint64_t(a != a) | uint64_t(b != b);
      zero |= uint64_t(std::bit_cast<uint64_t>(a) == kNegativeZero) | uint64_t(std::bit_cast<uint64_t>(b) == kNegativeZero);
      k[t] = radix::plain_key(a);
      q[t] = radix::plain_key(b);
    }
    if (nan || (zero && pairs)) return false;
    negative_zero = zero != 0;
  }
  if (negative_zero) {
    sort_complex_two_pass(sre, sim, re, im, n, stride, k, q, keys + 2 * n);
    return true;
  }
  if ((n <= kPackedMax || !pairs) && sort_packed_complex(re, im, n, stride, k, q, keys + 2 * n)) return true;
  // Without the vector sort of pairs: the source lane, still untouched, in two packed sorts.
  if (!pairs) {
    sort_complex_two_pass(sre, sim, re, im, n, stride, k, q, keys + 2 * n);
    return true;
  }
  // The pairs end ordered by key, then by payload: by the real part, then the imaginary part.
  // Entries equal in both are the same two numbers (no -0.0 here), so their order shows in
  // nothing written back.
  vsort::sort_pairs(k, q, n);
  if (stride == 1) {
    vsort::from_keys(k, n, re);
    vsort::from_keys(q, n, im);
    return true;
  }
  for (size_t t = 0; t < n; ++t) {
    re[t * stride] = radix::from_key(k[t]);
    im[t * stride] = radix::from_key(q[t]);
  }
  return true;
}

bool sort_complex_values(double* re, double* im, size_t n, size_t stride, uint64_t* keys) {
  return sort_complex_values(re, im, re, im, n, stride, keys);
}

bool sort_complex_nan_values(double* re, double* im, size_t n, size_t stride, std::vector<uint64_t>& scratch) {
  if (n <= stable::kInsertionMax || !keys_length(n)) return false;
  bool nan = false;
  if (stride == 1) {
    nan = vsort::scan(re, n).nan || vsort::scan(im, n).nan;
  } else {
    for (size_t t = 0; t < n; ++t) nan |= (re[t * stride] != re[t * stride]) | (im[t * stride] != im[t * stride]);
  }
  if (!nan) return false;
  // The keys order of sort_complex_entries (refine_by_keys, the real part deciding first) on
  // the lane's two parts, each stretch between real NaNs copied out apart: no records of three
  // words built, copied and gathered, and the stretches of a lane with many NaNs stay in the
  // first cache. A NaN's entry, and with it both its parts, keeps its place.
  by_stretches(
      n, [&](size_t i) { return re[i * stride] != re[i * stride]; },
      [&](size_t a, size_t b) {
        const size_t m = b - a;
        if (scratch.size() < 4 * m) scratch.resize(4 * m);
        uint64_t* rs = scratch.data();  // the parts' bits, in lane order
        uint64_t* is = rs + m;
        uint64_t* kr = is + m;  // the real parts' plain keys
        uint64_t* p = kr + m;   // the stretch's positions in sorted order
        for (size_t t = 0; t < m; ++t) {
          const double x = re[(a + t) * stride];
          rs[t] = std::bit_cast<uint64_t>(x);
          is[t] = std::bit_cast<uint64_t>(im[(a + t) * stride]);
          kr[t] = radix::plain_key(x);
        }
        const auto real = [rs](uint64_t i) { return std::bit_cast<double>(rs[i]); };
        const auto imag = [is](uint64_t i) { return std::bit_cast<double>(is[i]); };
        bool ties = true;
        if (m > stable::kInsertionMax) {
          sorted_positions(kr, m, p, &ties);
        } else {
          for (size_t t = 0; t < m; ++t) p[t] = t;
          stable::sort<stable::Pick::Branch>(std::span<uint64_t>(p, m),
                                             [&](uint64_t i, uint64_t j) { return real(i) < real(j); });
        }
        for (size_t j = 0; j < m; ++j) re[(a + j) * stride] = real(p[j]);
        // Each run of equal real parts by the imaginary part, as refine_by_keys arranges it.
        for (size_t i = 0; ties && i + 1 < m;) {
          const double x = re[(a + i) * stride];
          size_t e = i + 1;
          while (e < m && re[(a + e) * stride] == x) ++e;
          if (e - i > 1) {
            refine_by_keys(
                std::span<uint64_t>(p + i, e - i), 0, [&](uint64_t q, size_t t) { return t ? real(q) : imag(q); },
                [&](std::span<uint64_t> s, size_t) {
                  return sort_index_run(
                      s, [&](uint64_t q) { return radix::plain_key(imag(q)); },
                      [&](uint64_t q, uint64_t r) { return imag(q) < imag(r); });
                });
            // Equal, but perhaps zeros of both signs: their bits follow the new order.
            for (size_t j = i; j < e; ++j) re[(a + j) * stride] = real(p[j]);
          }
          i = e;
        }
        for (size_t j = 0; j < m; ++j) im[(a + j) * stride] = imag(p[j]);
      });
  return true;
}

namespace {

// --- unique entries ------------------------------------------------------------------------------

struct EntryLess {
  bool operator()(const UniqueEntry& x, const UniqueEntry& y) const { return x.value < y.value; }
};

// The most natural runs a list is merged from: ten merge levels over runs of 1000 cost half
// the radix passes (16-byte entries, 10^6 of them), and a list of random values is turned
// down after a few thousand elements.
constexpr size_t kMergeRuns = 1024;
// A list of more than kInsertFirst runs, longer than kNearlyRun on average, may be nearly in
// order (a few neighbours swapped): straight insertion is tried first, for at most one move
// per kMovesPerEntry entries.
constexpr size_t kInsertFirst = 64;
constexpr size_t kNearlyRun = 16;
constexpr size_t kMovesPerEntry = 8;

// Reverses e[0..n), a run that never rises, keeping equal entries in their order.
void reverse_falling(UniqueEntry* e, size_t n) {
  std::reverse(e, e + n);
  for (size_t i = 0; i + 1 < n;) {
    size_t j = i + 1;
    while (j < n && e[j].value == e[i].value) ++j;
    if (j - i > 1) std::reverse(e + i, e + j);
    i = j;
  }
}

// Straight insertion of e[0..n) while the moves stay within budget; false when they do not,
// with the list still a stable rearrangement of its input (the entry in hand is put down where
// it got to, past greater entries only).
bool insertion_within(UniqueEntry* e, size_t n, size_t budget) {
  for (size_t i = 1; i < n; ++i) {
    if (!(e[i].value < e[i - 1].value)) continue;
    const UniqueEntry x = e[i];
    size_t j = i;
    for (; j > 0 && x.value < e[j - 1].value; --j) e[j] = e[j - 1];
    e[j] = x;
    const size_t moved = i - j;
    if (moved > budget) return false;
    budget -= moved;
  }
  return true;
}

// A list without NaN already in order, in reverse order, made of at most kMergeRuns runs that
// rise or fall, or nearly in order: sorted here by turning the falling runs and merging, or by
// insertion, and true. False for other lists; the runs turned so far keep equal entries in
// their order, so the list is still the same as the input to a stable sort.
bool sort_unique_runs(std::span<UniqueEntry> entries) {
  const size_t n = entries.size();
  UniqueEntry* e = entries.data();
  std::vector<size_t> ends;
  // The runs' ends into `ends`; false past kMergeRuns runs, after reading up to `stop`.
  auto runs_of = [&](size_t& stop) {
    ends.clear();
    for (size_t i = 0; i < n;) {
      if (ends.size() == kMergeRuns) {
        stop = i;
        return false;
      }
      size_t j = i + 1;
      if (j < n && e[j].value < e[i].value) {
        while (j < n && !(e[j - 1].value < e[j].value)) ++j;
        reverse_falling(e + i, j - i);
      } else {
        while (j < n && !(e[j].value < e[j - 1].value)) ++j;
      }
      ends.push_back(i = j);
    }
    stop = n;
    return true;
  };
  // Many short runs may be a list nearly in order, which insertion settles in about one pass;
  // a list of long runs soon spends the moves allowed it.
  size_t read = 0;
  const bool few_runs = runs_of(read);
  if (ends.size() > kInsertFirst && read >= kNearlyRun * ends.size()) {
    if (insertion_within(e, n, n / kMovesPerEntry)) return true;
    if (!few_runs || !runs_of(read)) return false;
  } else if (!few_runs) {
    return false;
  }
  size_t runs = ends.size();
  if (runs == 1) return true;
  memory::Scratch<UniqueEntry> buf(n);
  const UniqueEntry* last = merge_runs(e, buf.get(), ends.data(), runs, EntryLess{});
  if (last != e) std::copy(last, last + n, e);
  return true;
}

// The stable sort of entries that hold no NaN.
void sort_unique_numbers(std::span<UniqueEntry> entries) {
  const size_t n = entries.size();
  if (!keyed_length(n)) return stable::sort(entries, EntryLess{});
  if (sort_unique_runs(entries)) return;
  // One pass finds -0.0, whether the positions rise, and the bits the keys differ on.
  const UniqueEntry* e = entries.data();
  uint64_t all = ~uint64_t(0), any = 0;
  bool negative_zero = false, rising = true;
  for (size_t i = 0; i < n; ++i) {
    const double v = e[i].value;
    negative_zero |= std::bit_cast<uint64_t>(v) == kNegativeZero;
    const uint64_t k = radix::plain_key(v);
    all &= k;
    any |= k;
    rising &= i == 0 || e[i - 1].pos < e[i].pos;
  }
  // Few digits to pass over (repeated or integral values): the radix sort moves whole
  // records and is stable by nature, so it needs no tie pass and no gather.
  // The bits below the lowest one that differs are the same in every key: dropped, the
  // digits start where the keys differ.
  const uint64_t differing = all ^ any;
  const unsigned low = differing ? unsigned(std::countr_zero(differing)) : 0;
  if (!vector_length(n) || (n >= kRadixFirst && radix::digits_differing(differing >> low) <= kRadixDigits)) {
    radix::sort(entries, ShiftedUnique{low});
    return;
  }
  if (!rising || negative_zero)
    return vector_sort_records(entries, [](const UniqueEntry& x) { return radix::plain_key(x.value); });
  // Rising positions break ties as the payload, and without -0.0 each value comes back
  // from its key: the sorted pairs are the records.
  radix::Scratch<uint64_t> k(n), p(n);
  UniqueEntry* w = entries.data();
  for (size_t i = 0; i < n; ++i) {
    k[i] = radix::plain_key(w[i].value);
    p[i] = w[i].pos;
  }
  vsort::sort_pairs(k.get(), p.get(), n);
  for (size_t i = 0; i < n; ++i) w[i] = UniqueEntry{radix::from_key(k[i]), p[i]};
}

// Stretches between NaNs up to this length are sorted by the merge sort, in the cache and
// without the radix sort's tables, which would cost more than the stretch.
constexpr size_t kShortStretch = 1024;

}  // namespace

// With NaN the plain order is not consistent; the arrangement is that of straight insertion
// at every length: a NaN is less than nothing and nothing is less than it, so every NaN keeps
// its place and each stretch between NaNs is sorted by itself.
void sort_unique_full_entries(std::span<UniqueEntry> entries) {
  const size_t n = entries.size();
  if (n <= stable::kInsertionMax) return stable::sort(entries, EntryLess{});
  bool nan = false;
  for (const UniqueEntry& x : entries) nan |= x.value != x.value;
  if (!nan) return sort_unique_numbers(entries);
  std::vector<UniqueEntry> scratch;
  UniqueEntry* e = entries.data();
  for (size_t i = 0; i < n;) {
    if (e[i].value != e[i].value) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < n && e[j].value == e[j].value) ++j;
    const std::span<UniqueEntry> stretch = entries.subspan(i, j - i);
    if (stretch.size() > kShortStretch) sort_unique_numbers(stretch);
    else stable::sort(stretch, EntryLess{}, scratch);
    i = j;
  }
}

namespace {

// --- lane pairs ----------------------------------------------------------------------------------

// Lane pairs without NaN sorted stably by value.
void sort_pairs_numbers(std::span<LanePair> pairs, std::vector<LanePair>& scratch) {
  const size_t n = pairs.size();
  const auto less = [](const LanePair& x, const LanePair& y) { return x.value < y.value; };
  if (n <= stable::kInsertionMax) return stable::sort(pairs, less, scratch);
  {
    // Already in order, or every value above the next (ties would keep their order): see
    // stand_of_positions.
    size_t i = 1;
    while (i < n && pairs[i - 1].value <= pairs[i].value) ++i;
    if (i >= n) return;
    for (i = 1; i < n && pairs[i - 1].value > pairs[i].value; ++i) {
    }
    if (i >= n) return std::reverse(pairs.begin(), pairs.end());
  }
  if (vector_length(n)) return vector_sort_records(pairs, [](const LanePair& e) { return radix::plain_key(e.value); });
  if (keys_length(n)) {
    // Consecutive rising positions (an argsort lane's) break ties themselves: one sort of
    // packed words gives the order, and the records are gathered from a copy.
    bool rising = true;
    for (size_t i = 0; i < n; ++i) rising &= pairs[i].pos == pairs[0].pos + i;
    if (rising) {
      Words k(n), p(n);
      for (size_t i = 0; i < n; ++i) k[i] = radix::plain_key(pairs[i].value);
      sorted_positions(k.get(), n, p.get());
      if (scratch.size() < n) scratch.resize(n);
      std::copy(pairs.begin(), pairs.end(), scratch.begin());
      for (size_t j = 0; j < n; ++j) pairs[j] = scratch[p[j]];
      return;
    }
  }
  if (radix_length(n)) {
    if (scratch.size() < n) scratch.resize(n);
    radix::sort_with(pairs, PlainPair{}, scratch.data());
    return;
  }
  stable::sort(pairs, less, scratch);
}

}  // namespace

void sort_lane_pairs(std::span<LanePair> pairs, std::vector<LanePair>& scratch) {
  if (pairs.size() <= stable::kInsertionMax || !has_nan_field(pairs, &LanePair::value))
    return sort_pairs_numbers(pairs, scratch);
  by_stretches(
      pairs.size(), [&](size_t i) { return pairs[i].value != pairs[i].value; },
      [&](size_t a, size_t b) { sort_pairs_numbers(pairs.subspan(a, b - a), scratch); });
}

void sort_lane_pairs(std::span<LanePair> pairs) {
  std::vector<LanePair> scratch;
  sort_lane_pairs(pairs, scratch);
}

// --- copies and positions ------------------------------------------------------------------------

void sort_f64_ascending_into(std::span<const double> src, double* dst) {
  const size_t n = src.size();
  const double* v = src.data();
  if (n > stable::kInsertionMax) {
    switch (stand_of(v, n)) {
      case Stand::ascending: std::memcpy(dst, v, n * sizeof(double)); return;
      case Stand::descending: std::reverse_copy(v, v + n, dst); return;
      case Stand::unknown: break;
    }
  }
  if (n > stable::kInsertionMax) {
    if (const size_t d = walk_displaced(v, n, [](double, bool) {}); d != SIZE_MAX) {
      sort_nearly_ordered(v, n, d, dst);
      return;
    }
  }
  if (n > stable::kInsertionMax && sort_value_runs(v, n, dst)) return;
  if (sort_two_values(v, n, dst)) return;
  if (keys_length(n)) {
    // One pass writes the total-order keys and looks for NaN and -0.0; the source stays, so
    // the zeros' input order can be read back from it afterwards.
    uint64_t* k = reinterpret_cast<uint64_t*>(dst);
    const ValueScan found = scan_values<true>(v, n, k);
    if (!found.nan) {
      if (!sort_few_keys(k, n)) vsort::sort_keys(k, n);
      vsort::from_keys(k, n, dst);
      if (found.negative_zero) {
        size_t at = size_t(std::lower_bound(dst, dst + n, 0.0) - dst);
        for (size_t i = 0; i < n; ++i)
          if (v[i] == 0.0) dst[at++] = v[i];
      }
      return;
    }
    if (!found.negative_zero) return sort_nan_keys(k, dst, n, nullptr);
  }
  if (n) std::memcpy(dst, v, n * sizeof(double));
  sort_f64_ascending(std::span<double>(dst, n));
}

void argsort_values(std::span<const double> values, double* out) {
  const size_t n = values.size();
  const double* v = values.data();
  if (n > stable::kInsertionMax) {
    switch (stand_of_positions(v, n)) {
      case Stand::ascending:
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<double>(i);
        return;
      case Stand::descending:
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<double>(n - 1 - i);
        return;
      case Stand::unknown: break;
    }
  }
  if (two_value_positions(v, n, out)) return;
  if (keys_length(n)) {
    // The keys built in one pass that also looks for NaN.
    radix::Scratch<uint64_t> k(n), p(n);
    bool nan = false;
    for (size_t i = 0; i < n; ++i) {
      nan |= v[i] != v[i];
      k[i] = radix::plain_key(v[i]);
    }
    if (!nan) {
      sorted_positions(k.get(), n, p.get());
    } else {
      // A NaN keeps its position; each stretch between NaNs is sorted on its own.
      uint64_t* pp = p.get();
      for (size_t i = 0; i < n; ++i) pp[i] = i;
      by_stretches(
          n, [v](size_t i) { return v[i] != v[i]; },
          [&](size_t a, size_t b) {
            sorted_positions(k.get() + a, b - a, pp + a);
            for (size_t i = a; i < b; ++i) pp[i] += a;
          });
    }
    // Positions are below 2^52: each is the low mantissa of 2^52 + p, a conversion that
    // vectorises where the integer one does not.
    const uint64_t* pp = p.get();
    for (size_t i = 0; i < n; ++i) out[i] = std::bit_cast<double>(pp[i] | kTwo52Bits) - kTwo52;
    return;
  }
  radix::Scratch<uint64_t> idx(n);
  for (size_t i = 0; i < n; ++i) idx[i] = i;
  sort_indices_by_value(std::span<uint64_t>(idx.get(), n), values);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<double>(idx[i]);
}

// --- indices by values, keys, rows ---------------------------------------------------------------

void sort_indices_by_value(std::span<uint64_t> idx, std::span<const double> values) {
  check_indices(idx, values.size());
  const double* v = values.data();
  const auto key_of = [v](uint64_t i) { return radix::plain_key(v[i]); };
  const auto less = [v](uint64_t i, uint64_t j) { return v[i] < v[j]; };
  bool nan = false;
  if (idx.size() > stable::kInsertionMax)
    for (uint64_t i : idx) nan |= v[i] != v[i];
  if (!nan) {
    sort_index_run(idx, key_of, less);
    return;
  }
  by_stretches(
      idx.size(), [&](size_t t) { return v[idx[t]] != v[idx[t]]; },
      [&](size_t a, size_t b) { sort_index_run(idx.subspan(a, b - a), key_of, less); });
}

void sort_indices_by_key(std::span<uint64_t> idx, std::span<const uint64_t> keys) {
  check_indices(idx, keys.size());
  const uint64_t* k = keys.data();
  if (keyed_length(idx.size())) {
    sort_indices_keyed(idx, [k](uint64_t i) { return k[i]; });
    return;
  }
  stable::sort<stable::Pick::Branch>(idx, [k](uint64_t i, uint64_t j) { return k[i] < k[j]; });
}

bool row_less(const RowContext& rows, uint64_t i, uint64_t j) {
  const size_t L = rows.row_len;
  const double* a = rows.elements.data() + i * L;
  const double* b = rows.elements.data() + j * L;
  for (size_t t = 0; t < L; ++t) {
    const bool na = std::isnan(a[t]), nb = std::isnan(b[t]);
    if (na && nb) continue;
    if (na) return false;
    if (nb) return true;
    if (a[t] < b[t]) return true;
    if (a[t] > b[t]) return false;
  }
  return false;
}

void sort_indices_by_row(std::span<uint64_t> idx, const RowContext& rows) {
  KEL_CHECK(rows.row_len == 0 || rows.elements.size() % rows.row_len == 0, "row context not a whole matrix");
  if (rows.row_len > 0) check_indices(idx, rows.elements.size() / rows.row_len);
  stable::sort<stable::Pick::Branch>(idx, [&rows](uint64_t i, uint64_t j) { return row_less(rows, i, j); });
}

void sort_indices_by_keys(std::span<uint64_t> idx, std::span<const std::span<const double>> keys) {
  for (const auto& k : keys) check_indices(idx, k.size());
  const auto* ks = keys.data();
  const size_t m = keys.size();
  if (idx.size() > stable::kInsertionMax && m > 0) {
    bool nan = false;
    for (size_t t = 0; t < m; ++t)
      for (uint64_t i : idx) nan |= ks[t][i] != ks[t][i];
    if (nan) {
      refine_by_keys(
          idx, m - 1, [ks](uint64_t i, size_t t) { return ks[t][i]; },
          [ks](std::span<uint64_t> s, size_t t) {
            const double* kt = ks[t].data();
            return sort_index_run(
                s, [kt](uint64_t i) { return radix::plain_key(kt[i]); },
                [kt](uint64_t i, uint64_t j) { return kt[i] < kt[j]; });
          });
      return;
    }
    if (keyed_length(idx.size())) {
      // One stable pass set per key, the primary key last.
      for (size_t t = 0; t < m; ++t) {
        const double* kt = ks[t].data();
        sort_indices_keyed(idx, [kt](uint64_t i) { return radix::plain_key(kt[i]); });
      }
      return;
    }
  }
  stable::sort<stable::Pick::Branch>(idx, [ks, m](uint64_t i, uint64_t j) {
    for (size_t t = m; t-- > 0;) {
      const double a = ks[t][i], b = ks[t][j];
      if (a < b) return true;
      if (!(a == b)) return false;  // b < a, or a NaN: unordered, no earlier key is read
    }
    return false;
  });
}

}  // namespace kel
