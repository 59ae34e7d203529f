#include "sorting/sort.hpp"

#include <cmath>

#include "lib/core/errors.hpp"

namespace kel {

namespace {

struct PlainLess {
  bool operator()(double x, double y) const { return x < y; }
};

// Every index must select an item of its context.
void check_indices(std::span<const uint64_t> idx, size_t n) {
  uint64_t hi = 0;
  for (uint64_t i : idx) hi = std::max(hi, i);
  KEL_CHECK(idx.empty() || hi < n, "sort index outside its context");
}

}  // namespace

void sort_f64_ascending(std::span<double> values, std::vector<double>& scratch) {
  stable::sort(values, PlainLess{}, scratch);
}

void sort_f64_ascending(std::span<double> values) {
  std::vector<double> scratch;
  sort_f64_ascending(values, scratch);
}

void sort_f64_total(std::span<double> values) {
  // Equal keys are identical bit patterns, so sorting the keys themselves is the same as
  // sorting the values by key.
  const size_t n = values.size();
  if (n < 2) return;
  std::vector<int64_t> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = total_order_key(values[i]);
  stable::sort(std::span<int64_t>(keys), [](int64_t a, int64_t b) { return a < b; });
  for (size_t i = 0; i < n; ++i) values[i] = from_total_order_key(keys[i]);
}

void sort_complex_entries(std::span<ComplexEntry> entries) {
  stable::sort(entries, [](const ComplexEntry& x, const ComplexEntry& y) {
    return x.re < y.re || (x.re == y.re && x.im < y.im);
  });
}

void sort_unique_full_entries(std::span<UniqueEntry> entries) {
  stable::sort(entries, [](const UniqueEntry& x, const UniqueEntry& y) { return x.value < y.value; });
}

void sort_lane_pairs(std::span<LanePair> pairs, std::vector<LanePair>& scratch) {
  stable::sort(pairs, [](const LanePair& x, const LanePair& y) { return x.value < y.value; }, scratch);
}

void sort_lane_pairs(std::span<LanePair> pairs) {
  std::vector<LanePair> scratch;
  sort_lane_pairs(pairs, scratch);
}

void sort_indices_by_value(std::span<uint64_t> idx, std::span<const double> values) {
  check_indices(idx, values.size());
  const double* v = values.data();
  stable::sort<stable::Pick::Branch>(idx, [v](uint64_t i, uint64_t j) { return v[i] < v[j]; });
}

void sort_indices_by_key(std::span<uint64_t> idx, std::span<const uint64_t> keys) {
  check_indices(idx, keys.size());
  const uint64_t* k = keys.data();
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
