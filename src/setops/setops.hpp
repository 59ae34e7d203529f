// Distinct values and set operations. Every function reads only the real part, runs on the
// calling thread and touches no Python object.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"
#include "setops/dense.hpp"

namespace kel::setops {

// Sorted-unique list: folded (-0.0 becomes 0.0), ascending by total-order key, each value
// once, at most one NaN per sign bit (the negative one first, the positive one last).
std::vector<double> sorted_unique_values(std::span<const double> values);
// The same in place on folded values: moves v's distinct values, sorted, to the front (the
// rest of v is left in any order); returns their count.
size_t sort_unique_folded(std::span<double> v);
// The sorted-unique list of x[0..n) into out when it has few values and no NaN (its count;
// nothing otherwise, out untouched): read in place, without a folded copy.
std::optional<size_t> few_sorted_unique(const double* x, size_t n, double* out);
// The elements of a in row-major order, folded, into out[0..a.size()).
void put_folded(const Array& a, double* out);

// unique: distinct bit patterns, ordered as unsigned integers.
Array unique_bits(const Array& data);
// unique_full: values, then index, inverse and counts as asked for.
std::vector<NdArray> unique_full(const Array& data, bool want_index, bool want_inverse, bool want_counts);
// unique_axis: unique sub-arrays along an axis, then index, inverse and counts as asked for.
Result<std::vector<NdArray>> unique_axis(const Array& data, int64_t axis, bool want_index, bool want_inverse,
                                         bool want_counts, bool sorted);
// unique_all_qz: values, indices, inverse, counts.
std::vector<NdArray> unique_all(const Array& data);

Array intersect1d(const Array& a, const Array& b);
Array union1d(const Array& a, const Array& b);
Array setdiff1d(const Array& a, const Array& b);
Array setxor1d(const Array& a, const Array& b);

// The test table of isin: distinct non-NaN values of test, folded, ascending. A table of more
// than 16 integers within a short span is their presence map instead, values and keys empty.
struct IsinTable {
  std::vector<double> values;
  std::vector<int64_t> keys;  // total-order keys of values
  bool linear = true;         // at most 16 values: compared directly
  std::optional<dense::Map> map;
};
IsinTable isin_table(const Array& test);
double isin_lookup(double x, const IsinTable& t, bool invert);
// Result in the mapped layout of element.
Array isin(const Array& element, const Array& test, bool invert);

}  // namespace kel::setops
