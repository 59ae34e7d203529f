// Set operations over sorted-unique lists, and isin.
#include <algorithm>
#include <cmath>
#include <optional>

#include "lib/core/layout.hpp"
#include "setops/setops.hpp"
#include "sorting/sort.hpp"

namespace kel::setops {

namespace {

// Working lists live in blocks of the array allocator, which hands the same pages back call
// after call; heap lists of this length came as fresh pages or not depending on what ran before.
struct List {
  Storage s;
  size_t n = 0;
  double operator[](size_t i) const { return s.data()[i]; }
  size_t size() const { return n; }
};

// The sorted-unique list of a's elements.
List unique_of(const Array& a) {
  List u{Storage::uninit(a.size())};
  if (a.is_c_contiguous()) {
    if (const auto k = few_sorted_unique(a.ptr(), a.size(), u.s.data())) {
      u.n = *k;
      return u;
    }
  }
  put_folded(a, u.s.data());
  u.n = sort_unique_folded(std::span<double>(u.s.data(), a.size()));
  return u;
}

// Room for at most `cap` output values, appended in order.
struct Out {
  Storage s;
  double* end;
  explicit Out(size_t cap) : s(Storage::uninit(cap)), end(s.data()) {}
  // Writes x at the next place, which stays free unless `keep`.
  void put(double x, bool keep) {
    *end = x;
    end += keep;
  }
  void append(const List& u, size_t from) {
    end = std::copy(u.s.data() + from, u.s.data() + u.n, end);
  }
  Array array() const { return Array::vector(std::span<const double>(s.data(), end)); }
};

// Walks two sorted-unique lists in step by their keys, calling step(i, j, k1, k2) at each pair
// until one list ends, and returns where each stopped. Which side moves is as good as random,
// so the steps take no branch on it; the keys that follow are read before the compare settles
// it, so a step waits on the compare and not on a load whose place it just chose.
template <class Step>
std::pair<size_t, size_t> merge(const List& u1, const List& u2, Step step) {
  const size_t n1 = u1.size(), n2 = u2.size();
  if (n1 == 0 || n2 == 0) return {0, 0};
  size_t i = 0, j = 0;
  int64_t k1 = total_order_key(u1[0]), k2 = total_order_key(u2[0]);
  for (;;) {
    step(i, j, k1, k2);
    const int64_t next1 = total_order_key(u1[i + 1 < n1 ? i + 1 : i]);
    const int64_t next2 = total_order_key(u2[j + 1 < n2 ? j + 1 : j]);
    const bool a = k1 <= k2, b = k2 <= k1;
    i += a;
    j += b;
    if (i == n1 || j == n2) return {i, j};
    // Masks, not selects: a compiler may turn a select into a branch.
    const int64_t ma = -int64_t(a), mb = -int64_t(b);
    k1 = (next1 & ma) | (k1 & ~ma);
    k2 = (next2 & mb) | (k2 & ~mb);
  }
}

// Two lists of integers within a short span: the operation is one word operation per 64
// integers of their two presence maps, and the result the integers left, ascending. A map
// reads -0.0 as 0.0, so the lists need no folded copy.
template <class Op>
std::optional<Array> dense_pair(const Array& a, const Array& b, Op op) {
  if (!a.is_c_contiguous() || !b.is_c_contiguous()) return std::nullopt;
  auto maps = dense::Map::of_both(a.ptr(), a.size(), b.ptr(), b.size());
  if (!maps) return std::nullopt;
  dense::Map& m = maps->first;
  m.merge_with(maps->second, op);
  Array out = unwrap_shape(Array::uninit(std::vector<size_t>{m.distinct()}));
  m.ascending(out.ptr());
  return out;
}

}  // namespace

Array intersect1d(const Array& a, const Array& b) {
  if (auto r = dense_pair(a, b, [](uint64_t x, uint64_t y) { return x & y; })) return std::move(*r);
  const List u1 = unique_of(a), u2 = unique_of(b);
  Out out(std::min(u1.size(), u2.size()));
  // Two sorted-unique values match when their keys are equal (identical bit patterns).
  merge(u1, u2, [&](size_t p, size_t, int64_t k1, int64_t k2) { out.put(u1[p], k1 == k2); });
  return out.array();
}

// Both inputs folded side by side into one reused block, sorted and reduced there: lists of
// this length from the heap were fresh pages each call.
Array union1d(const Array& a, const Array& b) {
  if (auto r = dense_pair(a, b, [](uint64_t x, uint64_t y) { return x | y; })) return std::move(*r);
  const size_t na = a.size(), n = na + b.size();
  const Storage all = Storage::uninit(n);
  put_folded(a, all.data());
  put_folded(b, all.data() + na);
  return Array::vector(std::span<const double>(all.data(), sort_unique_folded(std::span<double>(all.data(), n))));
}

Array setdiff1d(const Array& a, const Array& b) {
  if (auto r = dense_pair(a, b, [](uint64_t x, uint64_t y) { return x & ~y; })) return std::move(*r);
  const List u1 = unique_of(a), u2 = unique_of(b);
  Out out(u1.size());
  const size_t i = merge(u1, u2, [&](size_t p, size_t, int64_t k1, int64_t k2) { out.put(u1[p], k1 < k2); }).first;
  out.append(u1, i);
  return out.array();
}

Array setxor1d(const Array& a, const Array& b) {
  if (auto r = dense_pair(a, b, [](uint64_t x, uint64_t y) { return x ^ y; })) return std::move(*r);
  const List u1 = unique_of(a), u2 = unique_of(b);
  Out out(u1.size() + u2.size());
  const auto [i, j] = merge(u1, u2, [&](size_t p, size_t q, int64_t k1, int64_t k2) {
    out.put(k1 < k2 ? u1[p] : u2[q], k1 != k2);
  });
  out.append(u1, i);
  out.append(u2, j);
  return out.array();
}

IsinTable isin_table(const Array& test) {
  IsinTable t;
  // The values other than NaN, folded, in a block of the array allocator (a heap list of this
  // length was fresh pages on every call).
  const Storage block = Storage::uninit(test.size() ? test.size() : 1);
  double* v = block.data();
  size_t m = 0;
  auto put = [&](double x) {
    v[m] = x == 0.0 ? 0.0 : x;
    m += !std::isnan(x);
  };
  if (test.is_c_contiguous()) {
    const double* p = test.ptr();
    for (size_t i = 0, n = test.size(); i < n; ++i) put(p[i]);
  } else {
    for_each_element(test.view(), [&](double& x) { put(x); });
  }
  t.map = dense::Map::of(v, m);
  if (t.map) {
    const size_t k = t.map->distinct();
    t.linear = k <= 16;
    if (!t.linear) return t;  // the map stands in for the list
    t.values.resize(k);
    t.map->ascending(t.values.data());
    t.map.reset();
  } else {
    std::span<double> all(v, m);
    sort_f64_total(all);
    for (double x : all)
      if (t.values.empty() || !(x == t.values.back())) t.values.push_back(x);
    t.linear = t.values.size() <= 16;
  }
  t.keys.resize(t.values.size());
  for (size_t i = 0; i < t.values.size(); ++i) t.keys[i] = total_order_key(t.values[i]);
  return t;
}

double isin_lookup(double x, const IsinTable& t, bool invert) {
  bool found = false;
  if (!std::isnan(x)) {
    x = x == 0.0 ? 0.0 : x;
    const size_t n = t.values.size();
    const double* v = t.values.data();
    if (t.map) {
      found = t.map->holds(x);
    } else if (t.linear) {
      size_t i = 0;
      for (; i + 8 <= n && !found; i += 8) {
        bool any = false;
        for (size_t k = 0; k < 8; ++k) any |= v[i + k] == x;
        found = any;
      }
      for (; i < n && !found; ++i) found = v[i] == x;
    } else {
      const int64_t key = total_order_key(x);
      const int64_t* k = t.keys.data();
      size_t base = 0, size = n;
      while (size > 1) {
        const size_t half = size / 2;
        base = k[base + half] > key ? base : base + half;
        size -= half;
      }
      found = k[base] == key;
    }
  }
  return found != invert ? 1.0 : 0.0;
}

namespace {

// isin_lookup element by element, and over a contiguous run with the binary searches of
// kLanes elements side by side: the halving steps depend on the table length alone, so the
// lanes step together and their loads overlap instead of waiting on one another.
struct Lookup {
  const IsinTable& t;
  bool invert;
  static constexpr size_t kLanes = 8;

  double operator()(double x) const { return isin_lookup(x, t, invert); }

  void run(const double* __restrict src, double* __restrict dst, size_t n) const {
    size_t i = 0;
    if (t.map) {
      const dense::Map& m = *t.map;
      const double answer[2] = {invert ? 1.0 : 0.0, invert ? 0.0 : 1.0};
      for (; i < n; ++i) dst[i] = answer[m.hit(src[i])];
      return;
    }
    if (!t.linear)
      for (; i + kLanes <= n; i += kLanes) searches(src + i, dst + i);
    for (; i < n; ++i) dst[i] = isin_lookup(src[i], t, invert);
  }

  void searches(const double* src, double* dst) const {
    const int64_t* k = t.keys.data();
    int64_t key[kLanes];
    size_t base[kLanes];
    for (size_t l = 0; l < kLanes; ++l) {
      const double x = src[l];
      key[l] = total_order_key(x == 0.0 ? 0.0 : x);
      base[l] = 0;
    }
    for (size_t size = t.keys.size(); size > 1;) {
      const size_t half = size / 2;
      for (size_t l = 0; l < kLanes; ++l) base[l] = k[base[l] + half] > key[l] ? base[l] : base[l] + half;
      size -= half;
    }
    for (size_t l = 0; l < kLanes; ++l) {
      const bool found = !std::isnan(src[l]) && k[base[l]] == key[l];
      dst[l] = found != invert ? 1.0 : 0.0;
    }
  }
};

}  // namespace

Array isin(const Array& element, const Array& test, bool invert) {
  const IsinTable t = isin_table(test);
  return map_mapped(element, Lookup{t, invert});
}

}  // namespace kel::setops
