// Implementations behind the sorting entry points: sorting along an axis, partition, lexsort,
// complex sort and sorted search. They touch no Python object; the entry points in
// entries.cpp parse arguments, hold borrows and release the interpreter lock where due.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/array.hpp"
#include "lib/errors.hpp"

namespace kel::sorting {

// The lanes along axis k: outer x inner lanes of len elements; lane q = o * inner + r holds
// the row-major positions o * len * inner + t * inner + r.
struct Lanes {
  size_t outer = 1, len = 1, inner = 1;
  size_t count() const { return outer * inner; }
  size_t start(size_t q) const { return (q / inner) * len * inner + q % inner; }
};
Lanes lanes_of(std::span<const size_t> shape, size_t k);

// axis + ndim when negative; nullopt outside [0, ndim).
std::optional<size_t> normalize_axis(int64_t axis, size_t ndim);

// Sorting along an axis. The axis is already normalised; these run without the interpreter
// lock (2-D and above on the worker pool).
Array sort_lanes(const Array& data, size_t k);
Array argsort_lanes(const Array& data, size_t k);

// Partition: a 0-d array needs neither axis nor kth; otherwise "axis out of bounds" and
// "kth out of bounds" are checked before any work.
Result<Array> partition_along(const Array& data, int64_t axis, std::span<const int64_t> kth);
Result<Array> argpartition_along(const Array& data, int64_t axis, std::span<const int64_t> kth);

// Lexsort of copied keys.
Result<Array> lexsort_keys(const std::vector<NdArray>& keys);
// sort_complex: always complex, except a 0-d argument, which comes back as a copy.
Result<NdArray> sort_complex_along(const NdArray& a, int64_t axis);

enum class Side { Left, Right };
// Binary search in the flat sequence of data.
size_t searchsorted_flat(const Array& data, double v, Side side);
// Forward scan of every lane for every value of v (flat order). scalar_v: the result drops
// the axis instead of replacing its length by the count of v.
Result<Array> searchsorted_lanes(const Array& data, size_t k, std::span<const double> v, bool scalar_v, Side side);

}  // namespace kel::sorting
