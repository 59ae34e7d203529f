// Axis arguments and lanes along an axis, shared by every subsystem that works per axis.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "lib/core/errors.hpp"
#include "threadpool/pool.hpp"

namespace kel::axes {

// axis + ndim when negative; the caller's error text outside [-ndim, ndim) (each function
// keeps its own: "Axis out of bounds", "axis out of bounds", "Invalid axis", ...).
inline KResult<size_t> normalize_axis(int64_t axis, size_t ndim, std::string_view text) {
  const int64_t n = static_cast<int64_t>(ndim);
  const int64_t k = axis < 0 ? axis + n : axis;
  if (k < 0 || k >= n) return kernel_error(std::string(text));
  return static_cast<size_t>(k);
}

// The lanes along axis k of a row-major block: outer x inner lanes of len elements; lane
// q = o * inner + r holds the positions o * len * inner + t * inner + r, t < len.
struct Lanes {
  size_t outer = 1, len = 1, inner = 1;
  size_t count() const { return outer * inner; }
  size_t start(size_t q) const { return (q / inner) * len * inner + q % inner; }
  size_t step() const { return inner; }
};

inline Lanes lanes_of(std::span<const size_t> shape, size_t k) {
  Lanes l;
  for (size_t i = 0; i < k; ++i) l.outer *= shape[i];
  l.len = shape[k];
  for (size_t i = k + 1; i < shape.size(); ++i) l.inner *= shape[i];
  return l;
}

// Element offset of the first element of lane q in an array of that shape and those strides,
// so a lane is read in place at offset + t * strides[k].
inline ptrdiff_t lane_offset(std::span<const size_t> shape, std::span<const ptrdiff_t> strides, size_t k,
                             const Lanes& l, size_t q) {
  size_t o = q / l.inner, r = q % l.inner;
  ptrdiff_t off = 0;
  for (size_t i = shape.size(); i-- > k + 1;) {
    off += static_cast<ptrdiff_t>(r % shape[i]) * strides[i];
    r /= shape[i];
  }
  for (size_t i = k; i-- > 0;) {
    off += static_cast<ptrdiff_t>(o % shape[i]) * strides[i];
    o /= shape[i];
  }
  return off;
}

// Lanes per pool task: enough elements to outweigh the hand-over.
inline size_t lane_grain(size_t len) { return std::max<size_t>(1, 16384 / std::max<size_t>(len, 1)); }

// The lane loop: body(first, last) computes lanes [first, last) whole, each lane by exactly
// one thread, so a lane's result never depends on the worker count or the route. On the
// global pool when `pooled`, else on the calling thread.
template <class F>
void for_lanes(const Lanes& l, bool pooled, F&& body) {
  const size_t n = l.count();
  if (n == 0) return;
  if (pooled)
    pool::parallel_for(n, lane_grain(l.len), body);
  else
    body(size_t(0), n);
}

}  // namespace kel::axes
