// Result layouts shared by the element-wise engines.
//  - mapped layout: one input on the calling thread. A dense input (one unbroken block, any
//    axis order, any stride signs) gives a result with the input's shape and strides, filled
//    by walking the block from its lowest address; otherwise a new row-major result.
//  - collected layout: an output allocated once and filled in lockstep from inputs of one
//    shape: row-major or column-major by a vote of the inputs' leans.
// Plus the walk that every lockstep loop uses: runs along the fastest axis of an order, over
// the whole index space or over one piece of it.
#pragma once
#include <array>
#include <initializer_list>
#include <span>

#include "lib/core/array.hpp"
#include "lib/core/simd.hpp"

namespace kel {

enum class Order { C, F };

inline std::span<const size_t> shape_of(const Array& a) { return a.shape(); }
inline std::span<const size_t> shape_of(const View& v) { return v.shape; }
inline std::span<const ptrdiff_t> strides_of(const Array& a) { return a.strides(); }
inline std::span<const ptrdiff_t> strides_of(const View& v) { return v.strides; }

// Axes longer than 1.
inline size_t long_axes(std::span<const size_t> shape) {
  size_t n = 0;
  for (size_t s : shape) n += s > 1;
  return n;
}
inline size_t long_axes(const Array& a) { return long_axes(a.shape()); }

// Lowest address of a dense array's block (its element offset from ptr() is <= 0).
inline ptrdiff_t block_offset(const Array& a) {
  ptrdiff_t off = 0;
  for (size_t i = 0; i < a.ndim(); ++i)
    if (a.stride(i) < 0 && a.dim(i) > 0) off += a.stride(i) * static_cast<ptrdiff_t>(a.dim(i) - 1);
  return off;
}

// Contiguous in the given order (axes of length 1 ignored; anything empty counts).
template <class A>
inline bool contiguous_in(const A& a, Order o) {
  return o == Order::C ? a.is_c_contiguous() : a.is_f_contiguous();
}

// The lean of one input: +2 row-major only, -2 column-major only, 0 contiguous both ways
// (at most one axis longer than 1), -1/+1 a unit stride on a long first/last axis, else 0.
template <class A>
inline int lean(const A& a) {
  const bool c = a.is_c_contiguous(), f = a.is_f_contiguous();
  const auto shape = shape_of(a);
  const auto strides = strides_of(a);
  const size_t la = long_axes(shape);
  if (c && la >= 2) return 2;
  if (f && !c && la >= 2) return -2;
  if ((c || f) && la <= 1) return 0;
  const size_t nd = shape.size();
  if (nd > 0 && shape[0] > 1 && strides[0] == 1) return -1;
  if (nd > 0 && shape[nd - 1] > 1 && strides[nd - 1] == 1) return 1;
  return 0;
}

template <class A>
inline Order collected_order_of(std::initializer_list<const A*> inputs) {
  bool all_c = true, all_f = true;
  int sum = 0;
  for (const A* a : inputs) {
    all_c = all_c && a->is_c_contiguous();
    all_f = all_f && a->is_f_contiguous();
    sum += lean(*a);
  }
  if (all_c) return Order::C;
  if (all_f) return Order::F;
  return sum < 0 ? Order::F : Order::C;
}

inline Order collected_order(std::initializer_list<const Array*> inputs) { return collected_order_of(inputs); }
inline Order collected_order(std::initializer_list<const View*> inputs) { return collected_order_of(inputs); }

// A new uninitialised array in the given order. Throws std::bad_alloc past the element
// limit; the caller has checked that the shape's product fits.
inline Array new_in_order(std::span<const size_t> shape, Order o) {
  Array r = unwrap_shape(Array::uninit(shape));
  if (o == Order::F) r.set_layout(Shape(shape), f_strides(shape), 0);
  return r;
}

// Walks elements [begin, end) of the index space of K strided operands of one shape, taken in
// row-major (C) or column-major (F) index order, in runs along the fastest axis of that
// order. Axes of length 1 are dropped and axes that follow each other in memory for every
// operand are merged, so a contiguous set comes out as one run. When an operand steps by more
// than one element along the fastest axis (a transposed operand, say), whole rows are visited
// in tiles of kTileRows rows by kTileCols columns, so that its cache lines are used up before
// they are evicted; every element is still visited exactly once. The body gets the run's
// pointers, its length and the per-operand steps:
//   f(std::array<double*, K> p, size_t len, std::array<ptrdiff_t, K> step)
inline constexpr size_t kTileRows = 16;
inline constexpr size_t kTileCols = 128;

template <size_t K, class F>
void for_each_run_range(std::span<const size_t> shape, std::array<double*, K> base,
                        std::array<std::span<const ptrdiff_t>, K> strides, Order o, size_t begin, size_t end,
                        F&& f) {
  if (begin >= end) return;
  const size_t nd = shape.size();
  for (size_t s : shape)
    if (s == 0) return;
  // Axes from fastest to slowest.
  SmallVec<size_t> dims;
  std::array<SmallVec<ptrdiff_t>, K> st;
  for (size_t t = 0; t < nd; ++t) {
    const size_t ax = o == Order::C ? nd - 1 - t : t;
    const size_t d = shape[ax];
    if (d == 1) continue;
    if (!dims.empty()) {
      bool merge = true;
      for (size_t k = 0; k < K; ++k)
        merge = merge && strides[k][ax] == st[k].back() * static_cast<ptrdiff_t>(dims.back());
      if (merge) {
        dims.back() *= d;
        continue;
      }
    }
    dims.push_back(d);
    for (size_t k = 0; k < K; ++k) st[k].push_back(strides[k][ax]);
  }
  std::array<ptrdiff_t, K> step{};
  if (dims.empty()) {  // one element
    f(base, size_t(1), step);
    return;
  }
  const size_t m = dims.size(), d0 = dims[0];
  bool tiled = false;
  for (size_t k = 0; k < K; ++k) {
    step[k] = st[k][0];
    tiled = tiled || (m >= 2 && (step[k] > 1 || step[k] < -1));
  }
  // Multi-index of `begin` and the operands' offsets there.
  SmallVec<size_t> idx(m, 0);
  std::array<ptrdiff_t, K> off{};
  size_t rest = begin;
  for (size_t j = 0; j < m; ++j) {
    idx[j] = rest % dims[j];
    rest /= dims[j];
    for (size_t k = 0; k < K; ++k) off[k] += static_cast<ptrdiff_t>(idx[j]) * st[k][j];
  }
  auto emit = [&](ptrdiff_t row, ptrdiff_t col, size_t len) {
    std::array<double*, K> p;
    for (size_t k = 0; k < K; ++k) p[k] = base[k] + off[k] + row * st[k][1 % m] + col * st[k][0];
    f(p, len, step);
  };
  // Moves `rows` rows on (idx[0] == 0; the rows stay within the current run of axis 1).
  auto next_rows = [&](size_t rows) {
    if (m == 1) return;
    idx[1] += rows;
    for (size_t k = 0; k < K; ++k) off[k] += static_cast<ptrdiff_t>(rows) * st[k][1];
    if (idx[1] < dims[1]) return;
    for (size_t k = 0; k < K; ++k) off[k] -= static_cast<ptrdiff_t>(dims[1]) * st[k][1];
    idx[1] = 0;
    for (size_t j = 2; j < m; ++j) {
      ++idx[j];
      for (size_t k = 0; k < K; ++k) off[k] += st[k][j];
      if (idx[j] < dims[j]) break;
      for (size_t k = 0; k < K; ++k) off[k] -= static_cast<ptrdiff_t>(dims[j]) * st[k][j];
      idx[j] = 0;
    }
  };
  size_t pos = begin;
  if (idx[0] != 0) {  // the rest of a row cut by `begin`
    const size_t len = std::min(d0 - idx[0], end - pos);
    emit(0, 0, len);
    pos += len;
    if (pos >= end) return;
    for (size_t k = 0; k < K; ++k) off[k] -= static_cast<ptrdiff_t>(idx[0]) * st[k][0];
    idx[0] = 0;
    next_rows(1);
  }
  while (end - pos >= d0) {  // whole rows
    size_t rows = 1;
    if (tiled) rows = std::min({kTileRows, dims[1] - idx[1], (end - pos) / d0});
    if (rows > 1) {
      for (size_t c = 0; c < d0; c += kTileCols)
        for (size_t r = 0; r < rows; ++r)
          emit(static_cast<ptrdiff_t>(r), static_cast<ptrdiff_t>(c), std::min(kTileCols, d0 - c));
    } else {
      emit(0, 0, d0);
    }
    pos += rows * d0;
    if (pos >= end) return;
    next_rows(rows);
  }
  emit(0, 0, end - pos);  // the start of a row cut by `end`
}

// Applies f to every element into a new array of mapped layout (f: double -> double).
template <class F>
Array map_mapped(const Array& in, F&& f) {
  const size_t n = in.size();
  if (in.is_dense()) {
    const ptrdiff_t lo = block_offset(in);
    Storage s = Storage::uninit(n);
    const double* __restrict src = in.ptr() + lo;
    double* __restrict dst = s.data();
    simd::unary_run(f, src, dst, n);
    return Array::from_parts(std::move(s), in.shape(), in.strides(), -lo);
  }
  Array r = unwrap_shape(Array::uninit(in.shape()));
  double* dst = r.ptr();
  for_each_run<1>(in.shape(), {in.ptr()}, {in.strides().span()},
                  [&](std::array<double*, 1> p, size_t len, std::array<ptrdiff_t, 1> s) {
                    const double* q = p[0];
                    const ptrdiff_t step = s[0];
                    for (size_t i = 0; i < len; ++i) dst[i] = f(q[static_cast<ptrdiff_t>(i) * step]);
                    dst += len;
                  });
  return r;
}

}  // namespace kel
