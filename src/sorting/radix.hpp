// Stable LSD radix sort over an order-preserving 64-bit key of each record. A consistent order
// has exactly one stable arrangement, so for a record set the key describes faithfully this
// gives element for element what the comparison sort gives, at a fixed few passes over memory.
//
// A policy supplies key(record) (unsigned, ascending in the order; records that compare equal
// share one key) and bad(record) (true for a record the key cannot describe, a NaN under an
// order that NaN makes inconsistent). The counting pass reads every record once: it builds the
// digit histograms and looks for a bad record; one found leaves the list untouched and returns
// false, so the caller sorts by comparison instead. Digits every key shares are skipped. One
// list is sorted on the thread that calls, whatever its length.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

#include "lib/core/memory.hpp"
#include "sorting/sort.hpp"

namespace kel::radix {

inline constexpr unsigned kBits = 11;
inline constexpr size_t kBuckets = size_t(1) << kBits;
inline constexpr unsigned kDigits = (64 + kBits - 1) / kBits;
inline constexpr uint64_t kMask = kBuckets - 1;

// Below this the histogram set-up costs more than the comparison sort it replaces.
inline constexpr size_t kMin = 256;

// The ascending key of a float under plain less-than: -0.0 folded onto 0.0 (they compare
// equal), then the sign-magnitude bits turned into an unsigned order.
inline uint64_t plain_key(double x) {
  uint64_t b = std::bit_cast<uint64_t>(x);
  b &= ~(uint64_t(x == 0.0) << 63);
  return b ^ (uint64_t(int64_t(b) >> 63) | (uint64_t(1) << 63));
}
// The value of a plain or total key (a plain key's zero gives 0.0).
inline double from_key(uint64_t k) {
  return std::bit_cast<double>(k ^ (~uint64_t(int64_t(k) >> 63) | (uint64_t(1) << 63)));
}
// The sort's digits that hold a bit set in `differing` (the bits on which keys differ), into
// out, and their count: the passes it makes.
inline unsigned differing_digits(uint64_t differing, unsigned* out) {
  unsigned m = 0;
  for (unsigned d = 0; d < kDigits; ++d)
    if ((differing >> (d * kBits)) & kMask) out[m++] = d;
  return m;
}
inline unsigned digits_differing(uint64_t differing) {
  unsigned d[kDigits];
  return differing_digits(differing, d);
}
// The total-order key (bit patterns, -0.0 before 0.0, NaNs by sign at both ends), unsigned.
inline uint64_t total_key(double x) {
  const uint64_t b = std::bit_cast<uint64_t>(x);
  return b ^ (uint64_t(int64_t(b) >> 63) | (uint64_t(1) << 63));
}

// Scratch blocks for the sorts' records (the passes write before they read).
using memory::Scratch;

struct Hist {
  size_t c[kDigits][kBuckets];
};

// Counts every digit of [lo, hi) into h (zeroed here); returns whether a bad record was seen.
template <class T, class P>
bool count_all(const T* a, size_t lo, size_t hi, const P& pol, Hist& h) {
  std::memset(&h, 0, sizeof(Hist));
  bool bad = false;
  for (size_t i = lo; i < hi; ++i) {
    bad |= pol.bad(a[i]);
    const uint64_t k = pol.key(a[i]);
    for (unsigned d = 0; d < kDigits; ++d) ++h.c[d][(k >> (d * kBits)) & kMask];
  }
  return bad;
}

template <class T, class P>
void scatter(const T* src, size_t lo, size_t hi, T* dst, const P& pol, unsigned d, size_t* off) {
  const unsigned s = d * kBits;
  for (size_t i = lo; i < hi; ++i) {
    const T x = src[i];
    dst[off[(pol.key(x) >> s) & kMask]++] = x;
  }
}

// The digits on which the keys differ (one bucket holding all n means every key shares it).
inline unsigned active_digits(const Hist& h, size_t n, uint64_t first_key, unsigned* out) {
  unsigned m = 0;
  for (unsigned d = 0; d < kDigits; ++d)
    if (h.c[d][(first_key >> (d * kBits)) & kMask] != n) out[m++] = d;
  return m;
}

// One stable scatter per digit act[t] of a (n records) through buf and back, each by the
// counts of counts(t), which become its offsets; the records end in a.
template <class T, class P, class Counts>
void scatter_passes(T* a, size_t n, const P& pol, T* buf, const unsigned* act, unsigned m, Counts counts) {
  T *src = a, *dst = buf;
  for (unsigned t = 0; t < m; ++t) {
    size_t* off = counts(t);
    size_t run = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      const size_t c = off[b];
      off[b] = run;
      run += c;
    }
    scatter(src, 0, n, dst, pol, act[t], off);
    std::swap(src, dst);
  }
  if (src != a) std::memcpy(a, src, n * sizeof(T));
}

template <class T, class P>
bool sort_sequential(T* a, size_t n, const P& pol, T* buf) {
  std::unique_ptr<Hist> h(new Hist);
  if (count_all(a, 0, n, pol, *h)) return false;
  unsigned act[kDigits];
  const unsigned m = active_digits(*h, n, pol.key(a[0]), act);
  scatter_passes(a, n, pol, buf, act, m, [&](unsigned t) { return h->c[act[t]]; });
  return true;
}

// Sorts v stably by pol's key on the calling thread, for a policy without bad records whose
// keys differ only on the bits set in `differing`. The counting pass counts those digits alone:
// a digit every key shares sends each increment to one counter, a chain through memory. Even
// and odd records count into separate tables for the same reason on a skewed digit.
template <class T, class P>
void sort_differing(std::span<T> v, const P& pol, uint64_t differing) {
  const size_t n = v.size();
  if (n < 2) return;
  unsigned act[kDigits];
  const unsigned m = differing_digits(differing, act);
  if (m == 0) return;
  auto h = std::make_unique<size_t[]>(2 * m * kBuckets);
  T* a = v.data();
  auto count = [&](size_t* t, const T& x) {
    const uint64_t k = pol.key(x);
    for (unsigned j = 0; j < m; ++j) ++t[j * kBuckets + ((k >> (act[j] * kBits)) & kMask)];
  };
  size_t* h0 = h.get();
  size_t* h1 = h0 + m * kBuckets;
  size_t i = 0;
  for (; i + 1 < n; i += 2) {
    count(h0, a[i]);
    count(h1, a[i + 1]);
  }
  if (i < n) count(h0, a[i]);
  for (size_t k = 0; k < m * kBuckets; ++k) h0[k] += h1[k];
  Scratch<T> buf(n);
  scatter_passes(a, n, pol, buf.get(), act, m, [&](unsigned j) { return h0 + j * kBuckets; });
}

// Sorts v by pol's key, stably, through buf (at least v.size() records). False, with v
// unchanged, when v holds a bad record.
template <class T, class P>
bool sort_with(std::span<T> v, const P& pol, T* buf) {
  const size_t n = v.size();
  if (n < 2) {
    for (const T& x : v)
      if (pol.bad(x)) return false;
    return true;
  }
  return sort_sequential(v.data(), n, pol, buf);
}

template <class T, class P>
bool sort(std::span<T> v, const P& pol) {
  if (v.size() < 2) return sort_with(v, pol, static_cast<T*>(nullptr));
  Scratch<T> buf(v.size());
  return sort_with(v, pol, buf.get());
}

// Radix policies: the key of each record under the routine's order, and whether a record
// (a NaN under an order NaN makes inconsistent) sends the list back to the comparison sort.
struct PlainValue {
  uint64_t key(double x) const { return plain_key(x); }
  bool bad(double x) const { return x != x; }
};
struct TotalValue {
  uint64_t key(double x) const { return total_key(x); }
  bool bad(double) const { return false; }
};
struct Unsigned {
  uint64_t key(uint64_t x) const { return x; }
  bool bad(uint64_t) const { return false; }
};
struct PlainUnique {
  uint64_t key(const UniqueEntry& e) const { return plain_key(e.value); }
  bool bad(const UniqueEntry& e) const { return e.value != e.value; }
};
struct PlainPair {
  uint64_t key(const LanePair& p) const { return plain_key(p.value); }
  bool bad(const LanePair& p) const { return p.value != p.value; }
};
// The complex order is the real part's order with the imaginary part breaking ties: one pass
// set by the imaginary part, then a stable one by the real part.
struct ComplexImag {
  uint64_t key(const ComplexEntry& e) const { return plain_key(e.im); }
  bool bad(const ComplexEntry& e) const { return e.re != e.re || e.im != e.im; }
};
struct ComplexReal {
  uint64_t key(const ComplexEntry& e) const { return plain_key(e.re); }
  bool bad(const ComplexEntry&) const { return false; }
};
// An index with its key beside it, so the passes read no context.
struct Keyed {
  uint64_t key;
  uint64_t idx;
};
struct KeyedPolicy {
  uint64_t key(const Keyed& r) const { return r.key; }
  bool bad(const Keyed&) const { return false; }
};

}  // namespace kel::radix
