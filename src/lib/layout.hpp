// Result layouts shared by the element-wise engines.
//  - mapped layout: one input on the calling thread. A dense input (one unbroken block, any
//    axis order, any stride signs) gives a result with the input's shape and strides, filled
//    by walking the block from its lowest address; otherwise a new row-major result.
//  - collected layout: an output allocated once and filled in lockstep from inputs of one
//    shape: row-major or column-major by a vote of the inputs' leans.
#pragma once
#include <initializer_list>

#include "array.hpp"

namespace kel {

enum class Order { C, F };

// Axes longer than 1.
inline size_t long_axes(const Array& a) {
  size_t n = 0;
  for (size_t s : a.shape()) n += s > 1;
  return n;
}

// Lowest address of a dense array's block (its element offset from ptr() is <= 0).
inline ptrdiff_t block_offset(const Array& a) {
  ptrdiff_t off = 0;
  for (size_t i = 0; i < a.ndim(); ++i)
    if (a.stride(i) < 0 && a.dim(i) > 0) off += a.stride(i) * static_cast<ptrdiff_t>(a.dim(i) - 1);
  return off;
}

inline int lean(const Array& a) {
  const bool c = a.is_c_contiguous(), f = a.is_f_contiguous();
  const size_t la = long_axes(a);
  if (c && la >= 2) return 2;
  if (f && !c && la >= 2) return -2;
  if ((c || f) && la <= 1) return 0;
  const size_t nd = a.ndim();
  if (nd > 0 && a.dim(0) > 1 && a.stride(0) == 1) return -1;
  if (nd > 0 && a.dim(nd - 1) > 1 && a.stride(nd - 1) == 1) return 1;
  return 0;
}

inline Order collected_order(std::initializer_list<const Array*> inputs) {
  bool all_c = true, all_f = true;
  int sum = 0;
  for (const Array* a : inputs) {
    all_c = all_c && a->is_c_contiguous();
    all_f = all_f && a->is_f_contiguous();
    sum += lean(*a);
  }
  if (all_c) return Order::C;
  if (all_f) return Order::F;
  return sum < 0 ? Order::F : Order::C;
}

// A new uninitialised array in the given order (shape pre-checked by the caller's input).
inline Array new_in_order(std::span<const size_t> shape, Order o) {
  Array r = unwrap_shape(Array::uninit(shape));
  if (o == Order::F) r.set_layout(Shape(shape), f_strides(shape), 0);
  return r;
}

// Applies f to every element into a new array of mapped layout (f: double -> double).
template <class F>
Array map_mapped(const Array& in, F&& f) {
  const size_t n = in.size();
  if (in.is_dense()) {
    const ptrdiff_t lo = block_offset(in);
    Storage s = Storage::uninit(n);
    const double* src = in.ptr() + lo;
    double* dst = s.data();
    for (size_t i = 0; i < n; ++i) dst[i] = f(src[i]);
    return Array::from_parts(std::move(s), in.shape(), in.strides(), -lo);
  }
  Array r = unwrap_shape(Array::uninit(in.shape()));
  double* dst = r.ptr();
  for_each_element(in.view(), [&](double& x) { *dst++ = f(x); });
  return r;
}

}  // namespace kel
