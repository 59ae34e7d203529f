// Set operations over sorted-unique lists, and isin.
#include <cmath>

#include "lib/core/layout.hpp"
#include "setops/setops.hpp"
#include "sorting/sort.hpp"

namespace kel::setops {

namespace {

std::vector<double> unique_of(const Array& a) { return sorted_unique_values(a.to_vector()); }

// Two sorted-unique values match when their bit patterns are identical.
inline bool match(double x, double y) { return total_order_key(x) == total_order_key(y); }
inline bool smaller(double x, double y) { return total_order_key(x) < total_order_key(y); }

}  // namespace

Array intersect1d(const Array& a, const Array& b) {
  const auto u1 = unique_of(a), u2 = unique_of(b);
  std::vector<double> out;
  size_t i = 0, j = 0;
  while (i < u1.size() && j < u2.size()) {
    if (match(u1[i], u2[j])) out.push_back(u1[i]), ++i, ++j;
    else if (smaller(u1[i], u2[j])) ++i;
    else ++j;
  }
  return Array::vector(out);
}

Array union1d(const Array& a, const Array& b) {
  std::vector<double> all = a.to_vector();
  const std::vector<double> bv = b.to_vector();
  all.insert(all.end(), bv.begin(), bv.end());
  return Array::vector(sorted_unique_values(all));
}

Array setdiff1d(const Array& a, const Array& b) {
  const auto u1 = unique_of(a), u2 = unique_of(b);
  std::vector<double> out;
  size_t i = 0, j = 0;
  while (i < u1.size()) {
    if (j == u2.size()) {
      out.insert(out.end(), u1.begin() + i, u1.end());
      break;
    }
    if (match(u1[i], u2[j])) ++i, ++j;
    else if (smaller(u1[i], u2[j])) out.push_back(u1[i++]);
    else ++j;
  }
  return Array::vector(out);
}

Array setxor1d(const Array& a, const Array& b) {
  const auto u1 = unique_of(a), u2 = unique_of(b);
  std::vector<double> out;
  size_t i = 0, j = 0;
  while (i < u1.size() && j < u2.size()) {
    if (match(u1[i], u2[j])) ++i, ++j;
    else if (smaller(u1[i], u2[j])) out.push_back(u1[i++]);
    else out.push_back(u2[j++]);
  }
  out.insert(out.end(), u1.begin() + i, u1.end());
  out.insert(out.end(), u2.begin() + j, u2.end());
  return Array::vector(out);
}

IsinTable isin_table(const Array& test) {
  IsinTable t;
  std::vector<double> v;
  v.reserve(test.size());
  for_each_element(test.view(), [&](double& x) {
    if (!std::isnan(x)) v.push_back(x == 0.0 ? 0.0 : x);
  });
  sort_f64_total(v);
  for (double x : v)
    if (t.values.empty() || !(x == t.values.back())) t.values.push_back(x);
  t.keys.resize(t.values.size());
  for (size_t i = 0; i < t.values.size(); ++i) t.keys[i] = total_order_key(t.values[i]);
  t.linear = t.values.size() <= 16;
  return t;
}

double isin_lookup(double x, const IsinTable& t, bool invert) {
  bool found = false;
  if (!std::isnan(x)) {
    x = x == 0.0 ? 0.0 : x;
    const size_t n = t.values.size();
    const double* v = t.values.data();
    if (t.linear) {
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

Array isin(const Array& element, const Array& test, bool invert) {
  const IsinTable t = isin_table(test);
  return map_mapped(element, [&](double x) { return isin_lookup(x, t, invert); });
}

}  // namespace kel::setops
