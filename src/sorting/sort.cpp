#include "sorting/sort.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "lib/core/errors.hpp"
#include "sorting/radix.hpp"
#include "sorting/vsort.hpp"

namespace kel {

namespace {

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
  vsort::sort_keys(k, n);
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
// the full keys afterwards.
void sorted_positions(const uint64_t* k, size_t n, uint64_t* pos) {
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

// Sorts idx by the keys key_of(i), stably; the caller has ruled out NaN.
template <class KeyOf>
void sort_indices_keyed(std::span<uint64_t> idx, KeyOf key_of) {
  if (vector_length(idx.size())) return vector_sort_indices(idx, key_of);
  const size_t n = idx.size();
  radix::Scratch<Keyed> rec(n);
  for (size_t p = 0; p < n; ++p) rec[p] = Keyed{key_of(idx[p]), idx[p]};
  radix::sort(std::span<Keyed>(rec.get(), n), KeyedPolicy{});
  for (size_t p = 0; p < n; ++p) idx[p] = rec[p].idx;
}

template <class T>
bool has_nan_field(std::span<T> recs, double T::*field) {
  bool nan = false;
  for (const T& r : recs) nan |= r.*field != r.*field;
  return nan;
}

bool keyed_length(size_t n) { return radix_length(n) || vector_length(n); }

constexpr uint64_t kNegativeZero = uint64_t(1) << 63;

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

// Every index must select an item of its context.
void check_indices(std::span<const uint64_t> idx, size_t n) {
  uint64_t hi = 0;
  for (uint64_t i : idx) hi = std::max(hi, i);
  KEL_CHECK(idx.empty() || hi < n, "sort index outside its context");
}

}  // namespace

void sort_f64_ascending(std::span<double> values, std::vector<double>& scratch) {
  if (keys_length(values.size()) && vector_sort_values<true>(values)) return;
  if (radix_length(values.size())) {
    if (scratch.size() < values.size()) scratch.resize(values.size());
    if (radix::sort_with(values, PlainValue{}, scratch.data())) return;
  }
  stable::sort(values, PlainLess{}, scratch);
}

void sort_f64_ascending(std::span<double> values) {
  if (keys_length(values.size()) && vector_sort_values<true>(values)) return;
  if (radix_length(values.size()) && radix::sort(values, PlainValue{})) return;
  stable::sort(values, PlainLess{});
}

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

// The entries (k[t], q[t]) of a short lane ordered by one sort of single words: the real key's
// high bits with the entry's number t in the low b bits. Entries apart in those high bits are
// then in order; each run that shares them (real parts a few units in the last place apart,
// or equal) is put in order by both keys. False, with the lane untouched, when a run is longer
// than kPackedRun: many equal real parts, which the pairs' sort takes. The values are written
// back from the keys, so the lane is never read again.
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
  uint64_t shared = 0;
  for (size_t i = 0; i + 1 < n; ++i) shared |= uint64_t(((w[i] ^ w[i + 1]) >> b) == 0);
  for (size_t i = 0; shared && i + 1 < n;) {
    if ((w[i] ^ w[i + 1]) > low) {
      ++i;
      continue;
    }
    size_t e = i + 2;
    while (e < n && (w[i] ^ w[e]) <= low) ++e;
    if (e - i > kPackedRun) return false;
    stable::insertion(w + i, e - i, before);
    i = e;
  }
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

}  // namespace

bool sort_complex_values(double* re, double* im, size_t n, size_t stride, uint64_t* keys) {
  if (!keys_length(n)) return false;
  uint64_t* k = keys;
  uint64_t* q = keys + n;
  if (stride == 1) {
    // Contiguous lanes: the vector sort's own passes. Without NaN and -0.0 the total-order key
    // is the plain one, and its pass looks for both.
    const vsort::Found fr = vsort::to_total_keys(re, n, k), fi = vsort::to_total_keys(im, n, q);
    if (fr.nan || fr.negative_zero || fi.nan || fi.negative_zero) return false;
  } else {
    uint64_t bad = 0;
    for (size_t t = 0; t < n; ++t) {
      const double a = re[t * stride], b = im[t * stride];
      bad |= uint64_t(a != a) | uint64_t(b != b) | uint64_t(std::bit_cast<uint64_t>(a) == kNegativeZero) |
             uint64_t(std::bit_cast<uint64_t>(b) == kNegativeZero);
      k[t] = radix::plain_key(a);
      q[t] = radix::plain_key(b);
    }
    if (bad) return false;
  }
  const bool pairs = vsort::available();
  if ((n <= kPackedMax || !pairs) && sort_packed_complex(re, im, n, stride, k, q, keys + 2 * n)) return true;
  // Without the vector sort of pairs the lane, still untouched, goes to the radix passes.
  if (!pairs) return false;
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

namespace {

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
  EntryLess less;
  UniqueEntry *src = e, *dst = buf.get();
  while (runs > 1) {
    size_t lo = 0, kept = 0;
    for (size_t r = 0; r < runs; r += 2) {
      const size_t mid = ends[r], hi = r + 1 < runs ? ends[r + 1] : mid;
      if (mid == hi || !(src[mid].value < src[mid - 1].value)) {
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
  if (src != e) std::copy(src, src + n, e);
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

void sort_lane_pairs(std::span<LanePair> pairs, std::vector<LanePair>& scratch) {
  if (vector_length(pairs.size()) && !has_nan_field(pairs, &LanePair::value))
    return vector_sort_records(pairs, [](const LanePair& e) { return radix::plain_key(e.value); });
  if (radix_length(pairs.size())) {
    if (scratch.size() < pairs.size()) scratch.resize(pairs.size());
    if (radix::sort_with(pairs, PlainPair{}, scratch.data())) return;
  }
  stable::sort(pairs, [](const LanePair& x, const LanePair& y) { return x.value < y.value; }, scratch);
}

void sort_lane_pairs(std::span<LanePair> pairs) {
  std::vector<LanePair> scratch;
  sort_lane_pairs(pairs, scratch);
}

void sort_f64_ascending_into(std::span<const double> src, double* dst) {
  const size_t n = src.size();
  const double* v = src.data();
  if (keys_length(n)) {
    // One pass writes the total-order keys and looks for NaN and -0.0; the source stays, so
    // the zeros' input order can be read back from it afterwards.
    uint64_t* k = reinterpret_cast<uint64_t*>(dst);
    const ValueScan found = scan_values<true>(v, n, k);
    if (!found.nan) {
      vsort::sort_keys(k, n);
      vsort::from_keys(k, n, dst);
      if (found.negative_zero) {
        size_t at = size_t(std::lower_bound(dst, dst + n, 0.0) - dst);
        for (size_t i = 0; i < n; ++i)
          if (v[i] == 0.0) dst[at++] = v[i];
      }
      return;
    }
  }
  if (n) std::memcpy(dst, v, n * sizeof(double));
  sort_f64_ascending(std::span<double>(dst, n));
}

void argsort_values(std::span<const double> values, double* out) {
  const size_t n = values.size();
  const double* v = values.data();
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
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<double>(p[i]);
      return;
    }
  }
  radix::Scratch<uint64_t> idx(n);
  for (size_t i = 0; i < n; ++i) idx[i] = i;
  sort_indices_by_value(std::span<uint64_t>(idx.get(), n), values);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<double>(idx[i]);
}

void sort_indices_by_value(std::span<uint64_t> idx, std::span<const double> values) {
  check_indices(idx, values.size());
  const double* v = values.data();
  if (keyed_length(idx.size())) {
    bool nan = false;
    for (uint64_t i : idx) nan |= v[i] != v[i];
    if (!nan) {
      sort_indices_keyed(idx, [v](uint64_t i) { return radix::plain_key(v[i]); });
      return;
    }
  }
  stable::sort<stable::Pick::Branch>(idx, [v](uint64_t i, uint64_t j) { return v[i] < v[j]; });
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
  if (keyed_length(idx.size())) {
    bool nan = false;
    for (size_t t = 0; t < m; ++t)
      for (uint64_t i : idx) nan |= ks[t][i] != ks[t][i];
    if (!nan) {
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
