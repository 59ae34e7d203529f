// Walks over the outputs of a reduction along one axis, inside the statistics kernels.
#pragma once
#include <array>
#include <cstddef>

#include "lib/core/array.hpp"
#include "lib/core/layout.hpp"

namespace kel::stats {

// The input seen from the reduced index space: its shape and strides without the axis, the
// stride and the length of the axis.
struct Reduced {
  Shape shape;
  Strides strides;
  Strides out_strides;  // of the row-major output
  ptrdiff_t step = 0;
  size_t len = 0;
};

inline Reduced reduced_of(const Array& a, size_t axis) {
  Reduced r;
  for (size_t i = 0; i < a.ndim(); ++i) {
    if (i == axis) continue;
    r.shape.push_back(a.dim(i));
    r.strides.push_back(a.stride(i));
  }
  r.out_strides = c_strides(r.shape);
  r.step = a.stride(axis);
  r.len = a.dim(axis);
  return r;
}

// Pairs every output in [lo, hi) of order o with the input element it starts from (k = 0,
// or k as `first` says); f(in, in_step, out, out_step, n) gets the runs.
template <class F>
void walk_reduced(const Reduced& r, const double* first, double* out, Order o, size_t lo, size_t hi, const F& f) {
  for_each_run_range<2>(r.shape, {const_cast<double*>(first), out}, {r.strides.span(), r.out_strides.span()}, o, lo,
                        hi, [&](std::array<double*, 2> p, size_t n, std::array<ptrdiff_t, 2> st) {
                          f(static_cast<const double*>(p[0]), st[0], p[1], st[1], n);
                        });
}

// The walk order that reads the slices at an axis position most nearly in memory order.
inline Order slice_order(const Reduced& r, const double* first) {
  const View v{const_cast<double*>(first), r.shape, r.strides};
  return collected_order({&v});
}

}  // namespace kel::stats
