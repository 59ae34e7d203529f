// Searches and selections without the interpreter: where, the non-zero family, select_qz,
// take and put. Truth is `data != 0.0` (NaN true, -0.0 false); imag is
// never read unless said.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"
#include "lib/core/targets.hpp"

namespace kel::searching {

// Elements by flat row-major position: c[i] != 0 ? x[i] : y[i] for i < count(c), in the
// shape of c, without broadcasting. On the pool from `cheap` elements of c on. x or y with
// fewer elements: the out-of-bounds shape failure.
Result<Array> where_select(const Array& c, const Array& x, const Array& y);

// One ascending index list per axis of the true elements (one list for a 0-d array).
std::vector<std::vector<uint64_t>> nonzero_indices(const Array& a);
// (count, ndim) rows of multi-indices; 0-d: (1, 0) when true, (0, 0) otherwise.
Array argwhere(const Array& a);
Array flatnonzero(const Array& a);
size_t count_nonzero(const Array& a);
// a's elements where condition is true, over the first min(count) flat positions.
Array extract(const Array& condition, const Array& a);

// Later true conditions win; the result has the first condition's shape, `dflt` elsewhere.
// ValueError "Non-contiguous condition array" / "Non-contiguous choice array".
Result<Array> select_qz(std::span<const Array> conds, std::span<const Array> choices, double dflt);

// Index ranges [0, d) per size; the total is checked before anything is allocated (past the
// element limit: std::bad_alloc).
std::vector<Array> arange_arrays(std::span<const size_t> shape);

// take without an axis: unsigned positions into the flat sequence, 0.0 past the end.
Array take_flat(const Array& a, const Array& indices);
// take along an axis: signed positions, negatives counted once from the end, the rest
// clipped to the last. ValueError "Axis out of bounds"; IndexError "Index out of bounds" when
// the axis is empty but positions and other elements exist.
Result<Array> take_axis(const Array& a, const Array& indices, int64_t axis);
// Writes values cyclically at flat positions (negatives counted once from the end, the rest
// out of range skipped). Every check comes before the first write: ValueError "put requires
// contiguous array". Empty values write nothing.
Result<void> put(NdArray& a, const Array& indices, const NdArray& values);

// The elements of a at the true positions of c (both row-major), `count` of them: extract's
// compaction, which masked_select shares.
Array compact_true(const double* c, const double* a, size_t count);

// The single loop of extract (lib/core/targets.hpp), for the tests: o = a's elements at the
// true positions of c, `count` of them, each write inside o, no read past the last true one.
namespace detail {
using CompactFn = void(const double* c, const double* a, double* o, size_t count);
extern const targets::Single<CompactFn> kCompactTrue;
}  // namespace detail

}  // namespace kel::searching
