// Implementations behind the sorting entry points: sorting along an axis, partition, lexsort,
// complex sort and sorted search. They touch no Python object; the entry points in
// entries.cpp parse arguments, hold borrows and release the interpreter lock where due.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/axes.hpp"
#include "lib/core/errors.hpp"

namespace kel::sorting {

using axes::Lanes;
using axes::lanes_of;

// Sorting along an axis. The axis is already normalised; these run without the interpreter
// lock (2-D and above on the worker pool).
Array sort_lanes(const Array& data, size_t k);
Array argsort_lanes(const Array& data, size_t k);

// Partition: a 0-d array needs neither axis nor kth; otherwise "axis out of bounds" and
// "kth out of bounds" are checked before any work.
Result<Array> partition_along(const Array& data, int64_t axis, std::span<const int64_t> kth);
Result<Array> argpartition_along(const Array& data, int64_t axis, std::span<const int64_t> kth);
// One Lomuto pass of argpartition's selection over the records (v[i], t[i]), i in [lo, hi),
// around the pivot v[hi]: for s = lo .. hi-1, a record whose value the pivot exceeds is
// swapped with record j, and j counts up. Returns j. vsort::lomuto_pass is the same with AVX2 and AVX-512.
size_t lomuto_pass(double* v, double* t, size_t lo, size_t hi);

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
