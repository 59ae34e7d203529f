// The broadcasting element-wise engine: one template over an element rule, instantiated once
// per two-operand function. A rule is a small copyable object with
//   double operator()(double x, double y) const
// (x from the first operand, y from the second) that cannot fail; rules with parameters
// carry them as members. Adding a function is a rule struct and one line:
//   struct Rule { double operator()(double x, double y) const { return ...; } };
//   KResult<Array> broadcast_rule(const Array& a, const Array& b) { return broadcast_binary(a, b, Rule{}); }
//
// Routes: equal shapes (two 0-d operands included) map the operands in lockstep; a 0-d
// operand on either side is a scalar against the other operand; anything else broadcasts.
// Below `cheap` result elements the loop runs on the calling thread, from `cheap` on in
// pieces on the global pool. Every route applies the same rule to the same element pairs, so
// values never depend on the route, the piece boundaries or the worker count.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "lib/core/array.hpp"
#include "lib/core/elementwise.hpp"
#include "lib/core/errors.hpp"
#include "lib/core/layout.hpp"
#include "threadpool/pool.hpp"

namespace kel {

// The failure text of a broadcast view that cannot be formed.
inline KernelError broadcasting_failed() { return KernelError{"Broadcasting failed"}; }

// Right-aligned broadcast of two shapes: each pair of lengths equal or one of them 1, the
// larger taken (so 0 against 1 gives 1). nullopt on a mismatch.
std::optional<Shape> broadcast_shape(std::span<const size_t> a, std::span<const size_t> b);

// An operand seen with a larger shape: a row-major copy when the operand is not row-major
// already (the operand itself otherwise), viewed with stride 0 on stretched and added axes.
struct Stretched {
  std::optional<Array> copy;
  View view;
};
// nullopt when an axis cannot be stretched (length 0 against a result length of 1). The
// shape must be a broadcast of the operand's shape.
std::optional<Stretched> stretch(const Array& a, std::span<const size_t> shape);

namespace engine {

using elementwise::kGrain;

// Where the scalar of a 0-d operand stands in the rule.
enum class Side { First, Second };

// One run of a lockstep pair walk; unit-stride and one-stretched-operand runs get loops the
// compiler vectorises.
template <class Rule>
inline void pair_run(const Rule& rule, const double* __restrict a, ptrdiff_t sa, const double* __restrict b,
                     ptrdiff_t sb, double* __restrict r, ptrdiff_t sr, size_t n) {
  if (sr == 1) {
    if (sa == 1 && sb == 1) {
      simd::pair_run(rule, a, b, r, n);
      return;
    }
    if (sa == 1 && sb == 0) {
      simd::unary_run(simd::WithScalar<false, Rule>{rule, *b}, a, r, n);
      return;
    }
    if (sa == 0 && sb == 1) {
      simd::unary_run(simd::WithScalar<true, Rule>{rule, *a}, b, r, n);
      return;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const ptrdiff_t k = static_cast<ptrdiff_t>(i);
    r[k * sr] = rule(a[k * sa], b[k * sb]);
  }
}

// The per-piece kernels of the pooled forms, also run over the whole result by the sequential
// forms: elements [lo, hi) of the result's index order. `flat`: the operands and the result
// are all contiguous in that order, which holds for every sub-range as well, so the piece is
// one run of each block. Otherwise the piece is walked by its own multi-index, whatever axis
// its boundaries cut.
template <class Rule>
void pair_chunk_kernel(const Rule& rule, const View& a, const View& b, const View& r, Order o, bool flat, size_t lo,
                       size_t hi) {
  if (flat) {
    pair_run(rule, a.ptr + lo, 1, b.ptr + lo, 1, r.ptr + lo, 1, hi - lo);
    return;
  }
  for_each_run_range<3>(r.shape, {a.ptr, b.ptr, r.ptr}, {a.strides.span(), b.strides.span(), r.strides.span()}, o,
                        lo, hi, [&](std::array<double*, 3> p, size_t n, std::array<ptrdiff_t, 3> st) {
                          pair_run(rule, p[0], st[0], p[1], st[1], p[2], st[2], n);
                        });
}

// Lockstep map of two views of one shape into a new array of collected layout.
struct PairLayout {
  Order order;
  bool flat;
};
inline PairLayout pair_layout(const View& a, const View& b) {
  const Order o = collected_order({&a, &b});
  return {o, contiguous_in(a, o) && contiguous_in(b, o)};
}

template <class Rule>
Array pair_map_sequential(const Rule& rule, const View& a, const View& b) {
  const PairLayout l = pair_layout(a, b);
  Array out = new_in_order(a.shape, l.order);
  pair_chunk_kernel(rule, a, b, out.view(), l.order, l.flat, 0, out.size());
  return out;
}

template <class Rule>
Array pair_map_pooled(const Rule& rule, const View& a, const View& b) {
  const PairLayout l = pair_layout(a, b);
  Array out = new_in_order(a.shape, l.order);
  const View r = out.view();
  pool::parallel_for(out.size(), kGrain,
                     [&](size_t lo, size_t hi) { pair_chunk_kernel(rule, a, b, r, l.order, l.flat, lo, hi); });
  return out;
}

// Two row-major operands of one shape below the pool threshold: the collected layout is
// row-major and the whole result one run, so the views and the layout vote are skipped.
template <class Rule>
Array pair_map_rows(const Rule& rule, const Array& a, const Array& b) {
  Array out = unwrap_shape(Array::uninit(a.shape()));
  pair_run(rule, a.ptr(), 1, b.ptr(), 1, out.ptr(), 1, out.size());
  return out;
}

template <class Rule>
Array pair_map(const Rule& rule, const View& a, const View& b) {
  return a.size() < elementwise::threshold_of<Rule>() ? pair_map_sequential(rule, a, b) : pair_map_pooled(rule, a, b);
}

// An array against one scalar s: the engine's real map of rule(x, s) or rule(s, x), with the
// threshold of the rule's cost (mapped layout on the calling thread, collected layout on the pool).
template <Side S, class Rule>
Array scalar_map(const Rule& rule, const Array& x, double s) {
  return elementwise::map_real(x, simd::WithScalar<S == Side::First, Rule>{rule, s});
}

// The broadcast route: result shape, the two stretched operands, then the lockstep map.
template <class Rule>
KResult<Array> broadcast_pair(const Rule& rule, const Array& a, const Array& b) {
  std::optional<Shape> shape = broadcast_shape(a.shape(), b.shape());
  if (!shape)
    return kernel_error("Incompatible shapes for broadcasting: " + shape_text(a.shape()) + " and " +
                        shape_text(b.shape()));
  if (!checked_count(*shape)) return std::unexpected(broadcasting_failed());
  std::optional<Stretched> sa = stretch(a, *shape);
  if (!sa) return std::unexpected(broadcasting_failed());
  std::optional<Stretched> sb = stretch(b, *shape);
  if (!sb) return std::unexpected(broadcasting_failed());
  return pair_map(rule, sa->view, sb->view);
}

}  // namespace engine

// The engine: a new real array of rule(x, y) over the two operands under broadcasting, or
// the KernelError of shapes that do not broadcast. Throws std::bad_alloc when the result
// cannot be allocated.
template <class Rule>
KResult<Array> broadcast_binary(const Array& a, const Array& b, const Rule& rule = Rule{}) {
  if (a.shape() == b.shape()) {
    if (a.size() < elementwise::threshold_of<Rule>() && a.is_c_contiguous() && b.is_c_contiguous())
      return engine::pair_map_rows(rule, a, b);
    return engine::pair_map(rule, a.view(), b.view());
  }
  if (a.ndim() == 0) return engine::scalar_map<engine::Side::First>(rule, b, a.ptr()[0]);
  if (b.ndim() == 0) return engine::scalar_map<engine::Side::Second>(rule, a, b.ptr()[0]);
  return engine::broadcast_pair(rule, a, b);
}

// An array against a number, the number standing second (x op s) or first (s op x): the
// scalar route of the engine without making the number into an array.
template <engine::Side S, class Rule>
Array map_with_scalar(const Array& x, double s, const Rule& rule = Rule{}) {
  return engine::scalar_map<S>(rule, x, s);
}

}  // namespace kel
