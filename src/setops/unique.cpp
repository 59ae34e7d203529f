// The four distinct-value functions; each has its own notion of equality and output order.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/core/memory.hpp"
#include "setops/dense.hpp"
#include "setops/few.hpp"
#include "setops/setops.hpp"
#include "sorting/sort.hpp"

namespace kel::setops {

namespace {

inline double fold(double x) { return x == 0.0 ? 0.0 : x; }

Array vec_array(std::span<const double> v) { return Array::vector(v); }

Array count_array(std::span<const uint64_t> v) {
  Array a = unwrap_shape(Array::uninit(Shape{v.size()}));
  std::copy(v.begin(), v.end(), a.ptr());
  return a;
}

// The distinct words of bits_of(v[i]), i < n, when there are at most few::kMax of them and
// keep(v[i]) holds for every value, calling seen(i, id of v[i]) along; nullopt otherwise.
template <class BitsOf, class Keep, class Seen>
std::optional<few::Table> few_words(const double* v, size_t n, BitsOf bits_of, Keep keep, Seen seen) {
  if (n < few::kMinLength) return std::nullopt;
  few::Table t;
  for (size_t i = 0; i < n; ++i) {
    if (!keep(v[i])) return std::nullopt;
    const size_t id = t.add(bits_of(v[i]));
    if (id == few::kMax) return std::nullopt;
    seen(i, id);
  }
  return t;
}
constexpr auto kUnseen = [](size_t, size_t) {};

inline uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }

// Whether every x[i] has the bits of x[0] (a fill, a constant column); blocks without a branch,
// so other lists stop within the first block that differs.
bool all_same_bits(const double* x, size_t n) {
  const uint64_t b = bits_of(x[0]);
  constexpr size_t kBlock = 64;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    uint64_t diff = 0;
    for (size_t t = 0; t < kBlock; ++t) diff |= bits_of(x[i + t]) ^ b;
    if (diff) return false;
  }
  for (; i < n; ++i)
    if (bits_of(x[i]) != b) return false;
  return true;
}

}  // namespace

size_t sort_unique_folded(std::span<double> v) {
  if (v.size() < 2) return v.size();
  if (const auto map = dense::Map::of(v.data(), v.size())) return map->ascending(v.data());
  // Few distinct numbers are the sorted-unique list once in order. A NaN sends the list to the
  // sorting road, which merges the NaNs of one sign.
  if (const auto t = few_words(v.data(), v.size(), bits_of, [](double x) { return x == x; }, kUnseen)) {
    const size_t k = t->size();
    for (size_t i = 0; i < k; ++i) v[i] = std::bit_cast<double>(t->word(i));
    few::insertion(v.data(), k, [](double a, double b) { return total_order_key(a) < total_order_key(b); });
    return k;
  }
  sort_f64_total(v);
  // Each value is written at the next free place, which only a new value claims: no branch on
  // the data (repeats come and go at random). Sorted, a value repeats its neighbour before it,
  // so no step waits on the step before. Folded values are equal when their bits are; NaNs
  // merge only with a NaN of the same sign (a list of NaNs of both signs keeps one of each, as
  // the sorted-unique list promises), so a NaN is compared with its payload bits all set.
  auto key = [](double x) {
    const uint64_t b = std::bit_cast<uint64_t>(x);
    constexpr uint64_t kAbs = ~(uint64_t(1) << 63), kInf = uint64_t(0x7FF) << 52, kPayload = (uint64_t(1) << 52) - 1;
    return b | ((uint64_t(0) - uint64_t((b & kAbs) > kInf)) & kPayload);
  };
  double* p = v.data();
  size_t kept = 1;
  for (size_t i = 1; i < v.size(); ++i) {
    const double x = p[i];
    const bool same = key(x) == key(p[i - 1]);
    p[kept] = x;
    kept += !same;
  }
  return kept;
}

std::optional<size_t> few_sorted_unique(const double* x, size_t n, double* out) {
  if (n >= few::kMinLength && x[0] == x[0] && all_same_bits(x, n)) {
    out[0] = fold(x[0]);
    return 1;
  }
  const auto t = few_words(x, n, [](double v) { return bits_of(fold(v)); }, [](double v) { return v == v; }, kUnseen);
  if (!t) return std::nullopt;
  const size_t k = t->size();
  for (size_t i = 0; i < k; ++i) out[i] = std::bit_cast<double>(t->word(i));
  few::insertion(out, k, [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  return k;
}

std::vector<double> sorted_unique_values(std::span<const double> values) {
  std::vector<double> v(values.size());
  for (size_t i = 0; i < v.size(); ++i) v[i] = fold(values[i]);
  v.resize(sort_unique_folded(v));
  return v;
}

void put_folded(const Array& a, double* out) {
  if (a.is_c_contiguous()) {
    const double* __restrict x = a.ptr();
    double* __restrict o = out;
    for (size_t i = 0, n = a.size(); i < n; ++i) o[i] = fold(x[i]);
    return;
  }
  for_each_element(a.view(), [&](double& x) { *out++ = fold(x); });
}

Array unique_bits(const Array& data) {
  const size_t n = data.size();
  auto from_map = [](const dense::Map& map) {
    Array out = unwrap_shape(Array::uninit(std::vector<size_t>{map.distinct_bits()}));
    map.by_bits(out.ptr());
    return out;
  };
  if (data.is_c_contiguous()) {
    if (const auto map = dense::Map::of(data.ptr(), n)) return from_map(*map);
    if (const auto t = few_words(data.ptr(), n, bits_of, [](double) { return true; }, kUnseen)) {
      const size_t k = t->size();
      uint64_t w[few::kMax];
      for (size_t i = 0; i < k; ++i) w[i] = t->word(i);
      few::insertion(w, k, [](uint64_t a, uint64_t b) { return a < b; });
      Array out = unwrap_shape(Array::uninit(std::vector<size_t>{k}));
      std::memcpy(out.ptr(), w, k * sizeof(double));
      return out;
    }
  }
  // A block of the array allocator, whose pages come back call after call.
  const Storage block = Storage::uninit(n ? n : 1);
  uint64_t* bits = reinterpret_cast<uint64_t*>(block.data());
  if (data.is_c_contiguous()) {
    // Same bytes: the values' bit patterns are the records.
    if (n) std::memcpy(block.data(), data.ptr(), n * sizeof(double));
  } else {
    uint64_t* o = bits;
    for_each_element(data.view(), [&](double& x) { *o++ = std::bit_cast<uint64_t>(x); });
    if (const auto map = dense::Map::of(block.data(), n)) return from_map(*map);
  }
  sort_u64_ascending(std::span<uint64_t>(bits, n));
  // The first of every run moves down to the next free place, which only a new bit pattern
  // claims: no branch on the data.
  size_t m = n ? 1 : 0;
  for (size_t i = 1; i < n; ++i) {
    const uint64_t x = bits[i], before = bits[i - 1];
    bits[m] = x;
    m += x != before;
  }
  Array out = unwrap_shape(Array::uninit(std::vector<size_t>{m}));
  if (m) std::memcpy(out.ptr(), bits, m * sizeof(double));
  return out;
}

namespace {

// Whether a sorted entry of value v opens a group whose value so far is g: false only when
// |v - g| < 1e-15, which never holds when v or g is NaN.
inline bool opens(double v, double g) { return !(std::fabs(v - g) < 1e-15); }

// How the inverse is written: not at all, straight to each element's flat position, or staged
// by blocks of positions first.
enum class Inv { none, direct, staged };

// Positions per block of the staged inverse (32 KiB of it), and the length from which the
// inverse is staged: below it the whole inverse stays in the cache anyway.
constexpr unsigned kBlockBits = 12;
constexpr size_t kStagedFrom = size_t(1) << 17;

struct Outputs {
  double* values;
  double* index;
  double* counts;
  double* inverse;
  uint64_t* staged;  // n words, block b's stretch from b << kBlockBits
  size_t* fill;      // the next free word of each block's stretch
};

// The groups of the sorted entries written in one pass: every entry writes its group's slot
// (the value, the first position, the count so far), so no branch follows the data. Without
// NaN the values ascend, and the first value within 1e-15 of a finite element is that of its
// own group: an earlier value u lies at least 1e-15 below the next group's value, so x - u,
// rounded, is no smaller. The inverse is then its group's place, scattered to the element's
// flat position; infinities take 0, as no value lies within reach of them.
template <bool Index, bool Counts, Inv Inverse>
void fill_groups(std::span<const UniqueEntry> e, const Outputs& out) {
  size_t j = 0;
  double g = e[0].value, first = static_cast<double>(e[0].pos), c = 0.0;
  double* __restrict values = out.values;
  for (size_t i = 0; i < e.size(); ++i) {
    const double v = e[i].value;
    const bool open = i > 0 && opens(v, g);
    j += open;
    g = open ? v : g;
    values[j] = g;
    if constexpr (Index) {
      first = open ? static_cast<double>(e[i].pos) : first;
      out.index[j] = first;
    }
    if constexpr (Counts) {
      c = open ? 1.0 : c + 1.0;
      out.counts[j] = c;
    }
    const uint64_t place = std::isfinite(v) ? j : 0;
    if constexpr (Inverse == Inv::direct) out.inverse[e[i].pos] = static_cast<double>(place);
    if constexpr (Inverse == Inv::staged) {
      // (place in its block, group): both below 2^32 here
      const uint64_t p = e[i].pos;
      out.staged[out.fill[p >> kBlockBits]++] = (p & ((uint64_t(1) << kBlockBits) - 1)) << 32 | place;
    }
  }
}

// The staged inverse written block by block, each block's part of it in the cache.
void unstage_inverse(const uint64_t* staged, size_t n, double* inverse) {
  for (size_t lo = 0; lo < n; lo += size_t(1) << kBlockBits) {
    const size_t hi = std::min(n, lo + (size_t(1) << kBlockBits));
    double* __restrict w = inverse + lo;
    for (size_t i = lo; i < hi; ++i) w[staged[i] >> 32] = static_cast<double>(uint32_t(staged[i]));
  }
}

using FillFn = void (*)(std::span<const UniqueEntry>, const Outputs&);

template <size_t... I>
constexpr std::array<FillFn, 12> fill_table(std::index_sequence<I...>) {
  return {&fill_groups<(I & 1) != 0, (I & 2) != 0, static_cast<Inv>(I >> 2)>...};
}

// The outputs in their order: values, then index, inverse and counts where asked for.
std::vector<NdArray> output_list(Array values, std::optional<Array> index, std::optional<Array> inverse,
                                 std::optional<Array> counts) {
  std::vector<NdArray> out;
  out.reserve(4);
  out.push_back(NdArray::real(std::move(values)));
  for (std::optional<Array>* a : {&index, &inverse, &counts})
    if (*a) out.push_back(NdArray::real(std::move(**a)));
  return out;
}

// Integers within a short span: two of them never lie within 1e-15, so each group is one
// integer (-0.0 and 0.0 one, its value the zero that comes first), and its place in the
// output the integer's rank among those present. Nothing for any other list.
std::optional<std::vector<NdArray>> unique_full_dense(const double* x, size_t n, bool want_index, bool want_inverse,
                                                      bool want_counts) {
  std::optional<dense::Map> map = dense::Map::of(x, n);
  if (!map) return std::nullopt;
  map->index_ranks();
  const size_t k = map->distinct();
  Array values = unwrap_shape(Array::uninit(Shape{k}));
  map->ascending(values.ptr());
  if (map->neg_zero()) {
    size_t p = 0;
    while (x[p] != 0.0) ++p;
    values.ptr()[map->rank(0)] = x[p];
  }
  std::optional<Array> index, inverse, counts;
  if (want_index) index = unwrap_shape(Array::uninit(Shape{k}));
  if (want_inverse) inverse = unwrap_shape(Array::uninit(Shape{n}));
  if (want_counts) counts = unwrap_shape(Array::zeros(Shape{k}, n));
  double* idx = index ? index->ptr() : nullptr;
  double* inv = inverse ? inverse->ptr() : nullptr;
  double* cnt = counts ? counts->ptr() : nullptr;
  // From the last element back: the last write to a group's index is its first position.
  for (size_t p = n; p-- > 0;) {
    const size_t s = map->rank(static_cast<int64_t>(x[p]));
    if (idx) idx[s] = static_cast<double>(p);
    if (inv) inv[p] = static_cast<double>(s);
    if (cnt) cnt[s] += 1.0;
  }
  return output_list(std::move(values), std::move(index), std::move(inverse), std::move(counts));
}

// Few distinct numbers, all finite (each infinity or NaN element is a group of its own): the
// sorted entries would be each number's elements together (-0.0 and 0.0 one number), in
// ascending order, so the groups are formed over the distinct numbers with their counts; a
// group's index is the first position of its first number, and its value that number's first
// element (the zero that comes first). Nothing for any other list.
std::optional<std::vector<NdArray>> unique_full_few(const double* x, size_t n, bool want_index, bool want_inverse,
                                                    bool want_counts) {
  // Each number's first position and count, in the order of first occurrence; neighbours
  // count into two tables, so that a run of one number is not one chain of increments.
  size_t first[few::kMax] = {}, count[2][few::kMax] = {};
  const auto t = few_words(
      x, n, [](double v) { return bits_of(v == 0.0 ? 0.0 : v); }, [](double v) { return std::isfinite(v); },
      [&](size_t i, size_t id) {
        if (count[0][id] + count[1][id] == 0) first[id] = i;
        ++count[i & 1][id];
      });
  if (!t) return std::nullopt;
  const size_t k = t->size();
  double value[few::kMax];
  for (size_t i = 0; i < k; ++i) value[i] = x[first[i]];
  size_t order[few::kMax];
  for (size_t i = 0; i < k; ++i) order[i] = i;
  few::insertion(order, k, [&](size_t a, size_t b) { return value[a] < value[b]; });
  // The groups, and the group of each number.
  double gv[few::kMax], gi[few::kMax], gc[few::kMax];
  size_t group_of[few::kMax];
  size_t m = 0;
  for (size_t r = 0; r < k; ++r) {
    const size_t id = order[r];
    if (m == 0 || opens(value[id], gv[m - 1])) {
      gv[m] = value[id], gi[m] = static_cast<double>(first[id]), gc[m] = 0.0;
      ++m;
    }
    gc[m - 1] += static_cast<double>(count[0][id] + count[1][id]);
    group_of[id] = m - 1;
  }
  auto make = [](const double* src, size_t len) {
    Array a = unwrap_shape(Array::uninit(Shape{len}));
    std::copy(src, src + len, a.ptr());
    return a;
  };
  std::optional<Array> index, inverse, counts;
  if (want_index) index = make(gi, m);
  if (want_counts) counts = make(gc, m);
  if (want_inverse) {
    // The first value within 1e-15 of an element is its own group's.
    double place[few::kMax];
    for (size_t i = 0; i < k; ++i) place[i] = static_cast<double>(group_of[i]);
    inverse = unwrap_shape(Array::uninit(Shape{n}));
    double* w = inverse->ptr();
    for (size_t p = 0; p < n; ++p) w[p] = place[t->id(bits_of(x[p] == 0.0 ? 0.0 : x[p]))];
  }
  return output_list(make(gv, m), std::move(index), std::move(inverse), std::move(counts));
}

// Every element the very same finite number: one group of all of them, at index 0, every
// inverse entry 0. Zeros of both signs or a NaN are not this list (an infinity is a group of
// every element).
std::optional<std::vector<NdArray>> unique_full_one(const double* x, size_t n, bool want_index, bool want_inverse,
                                                    bool want_counts) {
  if (n < few::kMinLength || !std::isfinite(x[0]) || !all_same_bits(x, n)) return std::nullopt;
  std::optional<Array> index, inverse, counts;
  if (want_index) index = unwrap_shape(Array::full(Shape{1}, 0.0));
  if (want_inverse) inverse = unwrap_shape(Array::full(Shape{n}, 0.0));
  if (want_counts) counts = unwrap_shape(Array::full(Shape{1}, static_cast<double>(n)));
  return output_list(unwrap_shape(Array::full(Shape{1}, x[0])), std::move(index), std::move(inverse),
                     std::move(counts));
}

// Integers within a span of at most kCountSpan, values and counts only: each integer's count
// straight from its value, from tables taken in turn, so that an increment seldom waits on the
// store of the one before it to the same count (with four, one value in sixteen repeating the
// one four before it made 16 values cost twice what they do with eight). Eight over a short
// span, four over a wide one, whose tables would outgrow the first cache. The groups are the
// integers present, ascending (-0.0 and 0.0 one, its value the zero that comes first), as the
// presence map gives them.
constexpr size_t kCountSpan = 1024;
constexpr size_t kTables = 8;
constexpr size_t kShortSpan = 256;

template <size_t T>
void count_in_turn(const double* x, size_t n, int64_t lo, uint64_t (*tab)[kCountSpan]) {
  size_t i = 0;
  // The T values are read before their counts are written (see dense::Map::fill).
  for (; i + T <= n; i += T) {
    int64_t k[T];
    for (size_t t = 0; t < T; ++t) k[t] = static_cast<int64_t>(x[i + t]) - lo;
    for (size_t t = 0; t < T; ++t) ++tab[t][k[t]];
  }
  for (; i < n; ++i) ++tab[0][static_cast<int64_t>(x[i]) - lo];
}

std::optional<std::vector<NdArray>> unique_full_counted(const double* x, size_t n, bool want_counts) {
  const auto b = dense::bounds(x, n, kCountSpan);
  if (!b) return std::nullopt;
  const size_t span = static_cast<size_t>(b->hi - b->lo) + 1;
  uint64_t tab[kTables][kCountSpan];
  const size_t used = span <= kShortSpan ? kTables : kTables / 2;
  for (size_t t = 0; t < used; ++t) std::fill(tab[t], tab[t] + span, uint64_t(0));
  const int64_t lo = b->lo;
  if (span <= 2) {
    // Two integers (flags, 0/1 labels): the elements not the greater one are the lesser.
    const double top = static_cast<double>(b->hi);
    uint64_t c1 = 0;
    for (size_t i = 0; i < n; ++i) c1 += uint64_t(x[i] == top);
    tab[0][span - 1] = c1;
    if (span == 2) tab[0][0] = n - c1;
  } else {
    if (span <= kShortSpan) count_in_turn<kTables>(x, n, lo, tab);
    else count_in_turn<kTables / 2>(x, n, lo, tab);
  }
  size_t k = 0;
  for (size_t v = 0; v < span; ++v) {
    for (size_t t = 1; t < used; ++t) tab[0][v] += tab[t][v];
    k += tab[0][v] != 0;
  }
  Array values = unwrap_shape(Array::uninit(Shape{k}));
  std::optional<Array> counts;
  if (want_counts) counts = unwrap_shape(Array::uninit(Shape{k}));
  double* u = values.ptr();
  double* c = counts ? counts->ptr() : nullptr;
  for (size_t v = 0, j = 0; v < span; ++v) {
    if (!tab[0][v]) continue;
    u[j] = static_cast<double>(lo + static_cast<int64_t>(v));
    if (c) c[j] = static_cast<double>(tab[0][v]);
    ++j;
  }
  if (b->neg_zero) {
    size_t p = 0;
    while (x[p] != 0.0) ++p;
    u[static_cast<size_t>(std::lower_bound(u, u + k, 0.0) - u)] = x[p];
  }
  return output_list(std::move(values), std::nullopt, std::nullopt, std::move(counts));
}

// The groups of the values s[0..n) (n >= 1) as sort_f64_ascending leaves them: their number,
// and with Write each group's value and count into u and c (when given). An entry opens a group
// whenever it lies 1e-15 or more from the one before it, or either is NaN: within a stretch
// without NaN the values ascend, so the group's first value lies no nearer. Blocks where every
// entry does so are copied; only blocks with near neighbours (repeats) follow the chain of
// group values entry by entry.
template <bool Write>
size_t group_sorted(const double* s, size_t n, double* __restrict u, double* __restrict c) {
  constexpr size_t kBlock = 64;
  size_t j = 0;
  double g = s[0], cnt = 1.0;
  if constexpr (Write) {
    u[0] = g;
    if (c) c[0] = 1.0;
  }
  for (size_t i = 1; i < n;) {
    const size_t e = std::min(n, i + kBlock);
    uint64_t near = 0;
    for (size_t t = i; t < e; ++t) near |= uint64_t(std::fabs(s[t] - s[t - 1]) < 1e-15);
    if (!near) {
      if constexpr (Write) {
        std::copy(s + i, s + e, u + j + 1);
        if (c) std::fill(c + j + 1, c + j + 1 + (e - i), 1.0);
      }
      j += e - i;
      g = s[e - 1];
      cnt = 1.0;
    } else {
      for (size_t t = i; t < e; ++t) {
        const double v = s[t];
        const bool open = opens(v, g);
        j += open;
        g = open ? v : g;
        cnt = open ? 1.0 : cnt + 1.0;
        if constexpr (Write) {
          u[j] = g;
          if (c) c[j] = cnt;
        }
      }
    }
    i = e;
  }
  return j + 1;
}

// A list nearly in order (a few neighbours swapped) is settled by straight insertion in about
// one pass, where the nearly ordered road of the sort walks it twice with a look-ahead. Tried
// only when the first kNearlyProbe values fall at most kNearlyFalls times; given up past one
// move per kNearlyMoves values, the list then still a stable rearrangement of its input (NaNs
// in place: nothing moves past one), which the sort that follows takes as it would the input.
constexpr size_t kNearlyProbe = 1024;
constexpr size_t kNearlyFalls = 16;
constexpr size_t kNearlyMoves = 8;

size_t probe_falls(const double* x) {
  size_t falls = 0;
  for (size_t i = 1; i < kNearlyProbe; ++i) falls += x[i] < x[i - 1];
  return falls;
}

bool few_falls(const double* x, size_t n) { return n >= kNearlyProbe && probe_falls(x) <= kNearlyFalls; }

bool insertion_within(double* e, size_t n, size_t budget) {
  for (size_t i = 1; i < n; ++i) {
    if (!(e[i] < e[i - 1])) continue;
    const double x = e[i];
    size_t j = i;
    for (; j > 0 && x < e[j - 1]; --j) e[j] = e[j - 1];
    e[j] = x;
    const size_t moved = i - j;
    if (moved > budget) return false;
    budget -= moved;
  }
  return true;
}

// A list whose first kNearlyProbe values fall at most this often may be nearly in order.
constexpr size_t kOrderedFalls = 64;
// The displaced elements a nearly ordered list may have: one in kDisplacedShare.
constexpr size_t kDisplacedShare = 32;

// 1 for a NaN or a -0.0, the values whose order among equals the roads below cannot keep.
inline uint64_t nan_or_negative_zero(double v) {
  return uint64_t(v != v) | uint64_t(bits_of(v) == (uint64_t(1) << 63));
}

// A list in order but for a few elements out of place (without NaN or -0.0, so that equal
// values are the same bits and their order is no matter), sorted from x into w. A value below
// the last one kept is a dip, set aside, when one of the next kLook values reaches that last
// one again (or it is the list's last); else the last one is a peak, set aside, and the value
// is tried again. The kept values ascend, and the few set aside are sorted and merged in from
// the back. False for a list with NaN or -0.0, and past n / kDisplacedShare set aside or kLook
// peaks before one value (runs that start low again), w then holding anything.
constexpr size_t kLook = 4;
constexpr size_t kWindows = 16, kWindow = 64;

bool sort_displaced(const double* x, size_t n, double* w) {
  // Windows spread over the list first: one that falls throughout (a falling half) gives the
  // list up before the walk reaches it.
  size_t spread = 0;
  for (size_t k = 0; k < kWindows; ++k) {
    const double* p = x + (n - kWindow) / (kWindows - 1) * k;
    for (size_t t = 1; t < kWindow; ++t) spread += p[t] < p[t - 1];
  }
  if (spread > kWindows * kWindow / kDisplacedShare) return false;
  const size_t most = n / kDisplacedShare;
  memory::Scratch<double> side(most + 1);
  size_t kept = 0, out = 0;
  // The last kept value, held apart from w so that the usual step reads no store back.
  double last = -std::numeric_limits<double>::infinity();
  uint64_t odd = 0;  // a NaN or a -0.0 seen
  for (size_t i = 0; i < n; ++i) {
    const double v = x[i];
    odd |= nan_or_negative_zero(v);
    if (!(v < last)) {
      w[kept++] = last = v;
      continue;
    }
    bool dip = false;
    for (size_t peaks = 0; kept > 0 && v < w[kept - 1]; ++peaks) {
      if (out == most || peaks > kLook) return false;
      const double top = w[kept - 1];
      dip = i + 1 == n;  // nothing after it to show the last one a peak
      for (size_t t = i + 1; t < std::min(n, i + 1 + kLook); ++t) dip |= !(x[t] < top);
      if (dip) break;
      side[out++] = top;
      --kept;
    }
    if (dip) {
      side[out++] = v;
    } else {
      w[kept++] = v;
    }
    last = w[kept - 1];
  }
  if (odd) return false;
  sort_f64_ascending(std::span<double>(side.get(), out));
  size_t i = kept, j = out, k = n;
  while (j > 0) {
    if (i > 0 && w[i - 1] > side[j - 1]) w[--k] = w[--i];
    else w[--k] = side[--j];
  }
  return true;
}

// A list that rises and then falls (either part may be empty; no NaN or -0.0, so that equal
// values are the same bits and their order is no matter), sorted from x into w: the falling
// part read from its end is a second ascending list, and the two are merged from both ends
// at once (two chains of loads and comparisons), with no copy or reversal first. False for any
// other list, after reading it up to its second rise; w then holds anything.
bool sort_rise_fall(const double* x, size_t n, double* w) {
  // Blocks without a branch on the data: the first that falls holds the end of the rise, and
  // past it none may rise. A list that only rises is its own arrangement, NaN or -0.0 in it
  // or not.
  constexpr size_t kBlock = 64;
  uint64_t odd = 0;
  auto note = [&](double v) { odd |= nan_or_negative_zero(v); };
  auto turns = [&](size_t from, size_t to, auto turn, bool noted) {
    uint64_t any = 0;
    for (size_t t = from; t < to; ++t) {
      any |= uint64_t(turn(x[t - 1], x[t]));
      if (noted) note(x[t]);
    }
    return any != 0;
  };
  const auto falls = [](double a, double b) { return b < a; };
  const auto rises = [](double a, double b) { return a < b; };
  size_t m = 1;
  while (m < n && !turns(m, std::min(n, m + kBlock), falls, false)) m = std::min(n, m + kBlock);
  while (m < n && !(x[m] < x[m - 1])) ++m;
  if (m == n) {
    std::copy(x, x + n, w);
    return true;
  }
  for (size_t j = m + 1; j < n; j += kBlock)
    if (turns(j, std::min(n, j + kBlock), rises, true)) return false;
  for (size_t t = 0; t <= m; ++t) note(x[t]);
  if (odd) return false;
  const double* b = x + n - 1;  // b[-t] is the falling part's t-th least
  const size_t na = m, nb = n - m, nf = (n + 1) / 2, nk = n / 2;
  size_t i = 0, j = 0, k = 0;       // front: taken from a, from b, written
  size_t ra = na, rb = nb, kb = 0;  // back: a[0..ra) and b's least rb left to it, written
  double* back = w + n - 1;
  for (;;) {
    const size_t steps = std::min({nf - k, nk - kb, na - i, nb - j, ra, rb});
    if (steps == 0) break;
    for (size_t s = 0; s < steps; ++s) {
      const double fa = x[i], fb = b[-std::ptrdiff_t(j)];
      const bool take_b = fb < fa;
      w[k++] = take_b ? fb : fa;
      j += take_b;
      i += !take_b;
      const double ta = x[ra - 1], tb = b[-std::ptrdiff_t(rb - 1)];
      const bool take_a = tb < ta;
      *back-- = take_a ? ta : tb;
      ++kb;
      ra -= take_a;
      rb -= !take_a;
    }
  }
  for (; k < nf; ++k) {
    const bool from_a = i < na && (j >= nb || !(b[-std::ptrdiff_t(j)] < x[i]));
    w[k] = from_a ? x[i++] : b[-std::ptrdiff_t(j++)];
  }
  for (; kb < nk; ++kb) {
    const bool from_b = rb > 0 && (ra == 0 || !(b[-std::ptrdiff_t(rb - 1)] < x[ra - 1]));
    *back-- = from_b ? b[-std::ptrdiff_t(--rb)] : x[--ra];
  }
  return i == ra && j == rb;
}

// Without index and inverse no position is read: the values alone, sorted stably by plain
// less-than, are the values of the sorted entries in their order (zeros of both signs in input
// order, every NaN where the entries' sort leaves it), so they form the same groups. Half the
// bytes to move, and the value sort's own roads (ordered, nearly ordered, few keys) apply.
std::vector<NdArray> unique_full_values(const Array& data, bool want_counts) {
  const size_t n = data.size();
  const Storage block = Storage::uninit(n ? n : 1);
  double* s = block.data();
  const bool flat = data.is_c_contiguous();
  // The probe of the first values picks the road: for a list that seldom falls, a rise and a
  // fall merged, else straight insertion; the displaced elements taken out for one that falls
  // a little more often (or where insertion ran out of moves); else the sort.
  if (flat) {
    const double* x = data.ptr();
    const size_t probe = n >= kNearlyProbe ? probe_falls(x) : SIZE_MAX;
    if (probe <= kNearlyFalls && sort_rise_fall(x, n, s)) {
    } else if (probe <= kNearlyFalls) {
      std::copy(x, x + n, s);
      if (!insertion_within(s, n, n / kNearlyMoves) && !sort_displaced(x, n, s))
        sort_f64_ascending_into(std::span<const double>(x, n), s);
    } else if (!(probe <= kOrderedFalls && sort_displaced(x, n, s))) {
      sort_f64_ascending_into(std::span<const double>(x, n), s);
    }
  } else {
    double* o = s;
    for_each_element(data.view(), [&](double& x) { *o++ = x; });
    if (!few_falls(s, n) || !insertion_within(s, n, n / kNearlyMoves)) sort_f64_ascending(std::span<double>(s, n));
  }
  const size_t k = n ? group_sorted<false>(s, n, nullptr, nullptr) : 0;
  Array values = unwrap_shape(Array::uninit(Shape{k}));
  std::optional<Array> counts;
  if (want_counts) counts = unwrap_shape(Array::uninit(Shape{k}));
  if (n > 0) group_sorted<true>(s, n, values.ptr(), counts ? counts->ptr() : nullptr);
  return output_list(std::move(values), std::nullopt, std::nullopt, std::move(counts));
}

}  // namespace

// The elements are read in place in row-major order, again for the inverse when NaN is
// present; a copy of them would hold the same values.
std::vector<NdArray> unique_full(const Array& data, bool want_index, bool want_inverse, bool want_counts) {
  const size_t n = data.size();
  const bool flat = data.is_c_contiguous();
  if (flat) {
    if (auto out = unique_full_one(data.ptr(), n, want_index, want_inverse, want_counts)) return std::move(*out);
    if (!want_index && !want_inverse)
      if (auto out = unique_full_counted(data.ptr(), n, want_counts)) return std::move(*out);
    if (auto out = unique_full_dense(data.ptr(), n, want_index, want_inverse, want_counts)) return std::move(*out);
    if (auto out = unique_full_few(data.ptr(), n, want_index, want_inverse, want_counts)) return std::move(*out);
  }
  if (!want_index && !want_inverse) return unique_full_values(data, want_counts);
  // Every entry is written before the sort reads it: no fill first. From the allocator of
  // storage, on huge pages when large: the sort's passes write all over it.
  struct Held {
    double* p;
    size_t words;
    ~Held() { memory::release(p, words); }
  } held{memory::allocate(2 * n, memory::Fill::any), 2 * n};
  const std::span<UniqueEntry> e(reinterpret_cast<UniqueEntry*>(held.p), n);
  if (flat) {
    const double* x = data.ptr();
    for (size_t p = 0; p < n; ++p) e[p] = UniqueEntry{x[p], p};
  } else {
    size_t p = 0;
    for_each_element(data.view(), [&](double& v) {
      e[p] = UniqueEntry{v, p};
      ++p;
    });
  }
  sort_unique_full_entries(e);
  // The groups are counted first, so that every output is made once at its length.
  size_t k = 0;
  bool any_nan = false;
  if (n > 0) {
    k = 1;
    double g = e[0].value;
    any_nan = std::isnan(g);
    for (size_t i = 1; i < n; ++i) {
      const double v = e[i].value;
      const bool open = opens(v, g);
      k += open;
      g = open ? v : g;
      any_nan |= std::isnan(v);
    }
  }
  auto make = [](size_t len) { return unwrap_shape(Array::uninit(Shape{len})); };
  Array values = make(k);
  std::optional<Array> index, inverse, counts;
  if (want_index) index = make(k);
  if (want_inverse) inverse = make(n);
  if (want_counts) counts = make(k);
  const bool scatter = want_inverse && !any_nan;
  // The positions are those of 0 .. n-1, so block b receives exactly the entries of its
  // positions: its stretch of the staging words starts at its first position. Writing straight
  // through the sorted order misses on nearly every store once the inverse outgrows the cache.
  const bool staged = scatter && n >= kStagedFrom && n <= UINT32_MAX;
  struct Words {
    double* p;
    size_t words;
    ~Words() {
      if (p) memory::release(p, words);
    }
  } stage{staged ? memory::allocate(n, memory::Fill::any) : nullptr, n};
  std::vector<size_t> fill;
  if (staged)
    for (size_t b = 0; b < n; b += size_t(1) << kBlockBits) fill.push_back(b);
  if (n > 0) {
    static constexpr std::array<FillFn, 12> fills = fill_table(std::make_index_sequence<12>{});
    const Inv how = staged ? Inv::staged : scatter ? Inv::direct : Inv::none;
    const Outputs out{values.ptr(), index ? index->ptr() : nullptr, counts ? counts->ptr() : nullptr,
                      scatter ? inverse->ptr() : nullptr, reinterpret_cast<uint64_t*>(stage.p), fill.data()};
    fills[size_t(want_index) | size_t(want_counts) << 1 | size_t(how) << 2](e, out);
    if (staged) unstage_inverse(reinterpret_cast<const uint64_t*>(stage.p), n, inverse->ptr());
  }
  if (want_inverse && !scatter) {
    // With NaN the arrangement is not an ascending one: each element scans the values from
    // the first for one within 1e-15 of it, else takes 0.
    const double* u = values.ptr();
    auto position = [&](double xp) {
      if (!std::isfinite(xp)) return 0.0;  // |x - u| is never below 1e-15
      for (size_t j = 0; j < k; ++j)
        if (std::fabs(xp - u[j]) < 1e-15) return static_cast<double>(j);
      return 0.0;
    };
    double* w = inverse->ptr();
    if (flat) {
      const double* x = data.ptr();
      for (size_t p = 0; p < n; ++p) w[p] = position(x[p]);
    } else {
      for_each_element(data.view(), [&](double& v) { *w++ = position(v); });
    }
  }
  return output_list(std::move(values), std::move(index), std::move(inverse), std::move(counts));
}

Result<std::vector<NdArray>> unique_axis(const Array& data, int64_t axis, bool want_index, bool want_inverse,
                                         bool want_counts, bool sorted) {
  const size_t d = data.ndim();
  if (d == 0) return value_error("axis argument to unique is not supported for 0-d arrays");
  const int64_t ax_s = axis < 0 ? axis + static_cast<int64_t>(d) : axis;
  if (ax_s < 0 || ax_s >= static_cast<int64_t>(d))
    return value_error("axis " + std::to_string(axis) + " is out of bounds for array of dimension " +
                       std::to_string(d));
  const size_t ax = static_cast<size_t>(ax_s);

  // Rows: the axis first, the other axes after it in their order, copied row-major.
  View v = data.view();
  View moved{v.ptr, {}, {}};
  moved.shape.push_back(v.shape[ax]);
  moved.strides.push_back(v.strides[ax]);
  Shape rest;
  for (size_t i = 0; i < d; ++i)
    if (i != ax) moved.shape.push_back(v.shape[i]), moved.strides.push_back(v.strides[i]), rest.push_back(v.shape[i]);
  const size_t n = v.shape[ax];
  size_t L = 1;
  for (size_t s : rest) L *= s;
  std::vector<double> rows(data.size());
  {
    double* o = rows.data();
    for_each_element(moved, [&](double& x) { *o++ = x; });
  }

  // Groups along the rows sorted by row_less. Empty rows are all equal: one group, found
  // without a per-row pass (n may be huge when another axis has length 0).
  // The inverse holds one entry per row: refused at once when no array could hold it.
  if (want_inverse && n >= kMaxElements) return fail(ApiError::memory());
  std::vector<uint64_t> group_of, first_row, counts;
  if (L == 0 && n > 0) {
    first_row.push_back(0);
    counts.push_back(n);
    if (want_inverse) group_of.assign(n, 0);
  }
  std::vector<uint64_t> order(L == 0 ? 0 : n);
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (order.size() >= 2) sort_indices_by_row(order, RowContext{rows, L});
  if (L > 0) group_of.resize(n);
  for (size_t i = 0; i < order.size(); ++i) {
    const uint64_t r = order[i];
    bool joins = i > 0;
    if (joins) {
      const double* a = rows.data() + r * L;
      const double* b = rows.data() + order[i - 1] * L;
      for (size_t t = 0; t < L && joins; ++t) joins = !std::isnan(a[t]) && a[t] == b[t];
    }
    if (joins) {
      ++counts.back();
      first_row.back() = std::min(first_row.back(), r);
    } else {
      first_row.push_back(r);
      counts.push_back(1);
    }
    group_of[r] = first_row.size() - 1;
  }
  const size_t G = first_row.size();

  // Output order of the groups and each group's output position.
  std::vector<uint64_t> gorder(G);
  for (size_t g = 0; g < G; ++g) gorder[g] = g;
  if (!sorted) sort_indices_by_key(gorder, first_row);
  std::vector<uint64_t> out_pos(G);
  for (size_t i = 0; i < G; ++i) out_pos[gorder[i]] = i;

  // Chosen rows, group axis first, then moved back to place ax.
  Shape gshape;
  gshape.push_back(G);
  for (size_t s : rest) gshape.push_back(s);
  auto made = Array::uninit(gshape);
  if (!made) return fail(shape_error_to_value_error(made.error()));
  Array picked = std::move(*made);
  for (size_t i = 0; i < G; ++i)
    std::copy_n(rows.data() + first_row[gorder[i]] * L, L, picked.ptr() + i * L);
  View pv = picked.view();
  View back{pv.ptr, {}, {}};
  for (size_t i = 0, j = 1; i < d; ++i) {
    const size_t src = i == ax ? 0 : j++;
    back.shape.push_back(pv.shape[src]);
    back.strides.push_back(pv.strides[src]);
  }
  Array uniq = unwrap_shape(Array::uninit(back.shape));
  {
    double* o = uniq.ptr();
    for_each_element(back, [&](double& x) { *o++ = x; });
  }

  std::vector<NdArray> out;
  out.push_back(NdArray::real(std::move(uniq)));
  if (want_index) {
    std::vector<double> idx(G);
    for (size_t i = 0; i < G; ++i) idx[i] = static_cast<double>(first_row[gorder[i]]);
    out.push_back(NdArray::real(vec_array(idx)));
  }
  if (want_inverse) {
    std::vector<double> inv(n);
    for (size_t r = 0; r < n; ++r) inv[r] = static_cast<double>(out_pos[group_of[r]]);
    out.push_back(NdArray::real(vec_array(inv)));
  }
  if (want_counts) {
    std::vector<uint64_t> c(G);
    for (size_t i = 0; i < G; ++i) c[i] = counts[gorder[i]];
    out.push_back(NdArray::real(count_array(c)));
  }
  return out;
}

std::vector<NdArray> unique_all(const Array& data) {
  const size_t n = data.size();
  // Every list is a block of the array allocator: heap lists of these lengths were fresh pages,
  // faulted in anew on every call.
  const Storage folded = Storage::uninit(n ? n : 1);
  const double* v = folded.data();
  put_folded(data, folded.data());
  std::optional<dense::Map> map = dense::Map::of(v, n);
  Array values = map ? unwrap_shape(Array::uninit(Shape{map->distinct()}))
                     : vec_array(sorted_unique_values(std::span<const double>(v, n)));
  if (map) map->ascending(values.ptr());
  const size_t k = values.size();
  const double* vals = values.ptr();
  Array counts = unwrap_shape(Array::zeros(std::vector<size_t>{k}, n));
  Array indices = unwrap_shape(Array::full(std::vector<size_t>{k}, -1.0));
  Array inverse = unwrap_shape(Array::uninit(std::vector<size_t>{n}));
  double* __restrict cnt = counts.ptr();
  double* __restrict idx = indices.ptr();
  double* __restrict inv = inverse.ptr();
  // Counts stay exact as floats: a list has fewer than 2^53 elements.
  auto record = [&](size_t p, size_t s) {
    inv[p] = static_cast<double>(s);
    cnt[s] += 1.0;
    if (idx[s] < 0) idx[s] = static_cast<double>(p);
  };
  if (map) {
    // Each value's entry is its rank among the integers present.
    map->index_ranks();
    for (size_t p = 0; p < n; ++p) record(p, map->rank(static_cast<int64_t>(v[p])));
  } else {
    std::vector<int64_t> keys(k);
    for (size_t i = 0; i < k; ++i) keys[i] = total_order_key(vals[i]);
    for (size_t p = 0; p < n; ++p) {
      const double x = v[p];
      size_t s;
      if (std::isnan(x)) {
        s = std::signbit(x) ? 0 : k - 1;  // the NaN entry of its sign sits at that end
      } else {
        const int64_t key = total_order_key(x);
        size_t lo = 0, hi = k;
        while (lo < hi) {
          const size_t mid = lo + (hi - lo) / 2;
          if (keys[mid] < key) lo = mid + 1;
          else hi = mid;
        }
        s = lo;
      }
      KEL_CHECK(s < k && (std::isnan(x) ? std::isnan(vals[s]) : keys[s] == total_order_key(x)),
                "unique entry not found");
      record(p, s);
    }
  }
  std::vector<NdArray> out;
  out.push_back(NdArray::real(std::move(values)));
  out.push_back(NdArray::real(std::move(indices)));
  out.push_back(NdArray::real(std::move(inverse)));
  out.push_back(NdArray::real(std::move(counts)));
  return out;
}

}  // namespace kel::setops
