#include "sorting/sort.hpp"

#include <cmath>

#include "lib/core/errors.hpp"
#include "sorting/radix.hpp"

namespace kel {

namespace {

struct PlainLess {
  bool operator()(double x, double y) const { return x < y; }
};

using namespace radix;

bool radix_length(size_t n) { return n >= radix::kMin; }

// Sorts idx by the keys key_of(i) through keyed records; the caller has ruled out NaN.
template <class KeyOf>
void sort_indices_keyed(std::span<uint64_t> idx, KeyOf key_of) {
  const size_t n = idx.size();
  radix::Scratch<Keyed> rec(n);
  for (size_t p = 0; p < n; ++p) rec[p] = Keyed{key_of(idx[p]), idx[p]};
  radix::sort(std::span<Keyed>(rec.get(), n), KeyedPolicy{});
  for (size_t p = 0; p < n; ++p) idx[p] = rec[p].idx;
}

// Every index must select an item of its context.
void check_indices(std::span<const uint64_t> idx, size_t n) {
  uint64_t hi = 0;
  for (uint64_t i : idx) hi = std::max(hi, i);
  KEL_CHECK(idx.empty() || hi < n, "sort index outside its context");
}

}  // namespace

void sort_f64_ascending(std::span<double> values, std::vector<double>& scratch) {
  if (radix_length(values.size())) {
    if (scratch.size() < values.size()) scratch.resize(values.size());
    if (radix::sort_with(values, PlainValue{}, scratch.data())) return;
  }
  stable::sort(values, PlainLess{}, scratch);
}

void sort_f64_ascending(std::span<double> values) {
  if (radix_length(values.size()) && radix::sort(values, PlainValue{})) return;
  stable::sort(values, PlainLess{});
}

void sort_f64_total(std::span<double> values) {
  // Equal keys are identical bit patterns, so the values themselves are the records.
  if (radix_length(values.size())) {
    radix::sort(values, TotalValue{});
    return;
  }
  stable::sort(values, [](double a, double b) { return total_order_key(a) < total_order_key(b); });
}

void sort_u64_ascending(std::span<uint64_t> values) {
  if (radix_length(values.size())) {
    radix::sort(values, Unsigned{});
    return;
  }
  stable::sort(values, [](uint64_t a, uint64_t b) { return a < b; });
}

void sort_complex_entries(std::span<ComplexEntry> entries) {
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

void sort_unique_full_entries(std::span<UniqueEntry> entries) {
  if (radix_length(entries.size()) && radix::sort(entries, PlainUnique{})) return;
  stable::sort(entries, [](const UniqueEntry& x, const UniqueEntry& y) { return x.value < y.value; });
}

void sort_lane_pairs(std::span<LanePair> pairs, std::vector<LanePair>& scratch) {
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

void sort_indices_by_value(std::span<uint64_t> idx, std::span<const double> values) {
  check_indices(idx, values.size());
  const double* v = values.data();
  if (radix_length(idx.size())) {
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
  if (radix_length(idx.size())) {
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
  if (radix_length(idx.size())) {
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
