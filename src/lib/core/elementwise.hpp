// The element-wise engine: maps of one element rule over arrays, shared by every subsystem.
//
// The lock rule, for every entry point that calls into this engine (written here once):
//  - Two-operand functions (broadcast_binary instances: arithmetic, comparisons, logic,
//    two-operand math, bitwise) and the operators keep the interpreter lock for the whole
//    call, the wait for the pool included.
//  - One-operand maps (map_real, map_complex) run with the lock released by the entry point
//    (py::NoGil around the call); anything that builds Python objects happens outside.
// The engine itself touches no Python object and takes no lock decision.
//
// Routes: below the threshold of the rule's cost (rule_traits.hpp) a real map runs on the calling thread into the mapped
// layout; from it on, into the collected layout in pieces on the global pool. The complex
// maps run on the calling thread. Every route applies the same rule to the same elements, so
// values never depend on the route or the worker count.
#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "lib/core/array.hpp"
#include "lib/core/layout.hpp"
#include "lib/core/rule_traits.hpp"
#include "lib/core/simd.hpp"
#include "threadpool/pool.hpp"

namespace kel::elementwise {

// Smallest piece one pool task takes.
inline constexpr size_t kGrain = 2048;

// One run of a map: contiguous runs get a loop the compiler vectorises.
template <class F>
inline void map_run(const F& f, const double* __restrict s, ptrdiff_t ss, double* __restrict d, ptrdiff_t sd,
                    size_t n) {
  if (ss == 1 && sd == 1) {
    simd::unary_run(f, s, d, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const ptrdiff_t k = static_cast<ptrdiff_t>(i);
    d[k * sd] = f(s[k * ss]);
  }
}

// Elements [lo, hi) of the output's index order; `flat`: both blocks contiguous in it.
template <class F>
void map_chunk(const F& f, const View& a, const View& r, Order o, bool flat, size_t lo, size_t hi) {
  if (flat) {
    map_run(f, a.ptr + lo, 1, r.ptr + lo, 1, hi - lo);
    return;
  }
  for_each_run_range<2>(r.shape, {a.ptr, r.ptr}, {a.strides.span(), r.strides.span()}, o, lo, hi,
                        [&](std::array<double*, 2> p, size_t n, std::array<ptrdiff_t, 2> st) {
                          map_run(f, p[0], st[0], p[1], st[1], n);
                        });
}

// Mapped layout on the calling thread (an empty input gives an empty row-major result).
template <class F>
Array map_real_sequential(const Array& in, const F& f) {
  if (in.empty()) return unwrap_shape(Array::uninit(in.shape()));
  return map_mapped(in, f);
}

// Collected layout, filled piecewise on the global pool; every piece writes one stretch.
template <class F>
Array map_real_pooled(const Array& in, const F& f) {
  const View a = in.view();
  const Order o = collected_order({&a});
  const bool flat = contiguous_in(a, o);
  Array out = new_in_order(a.shape, o);
  if (out.size() == 0) return out;
  const View r = out.view();
  pool::parallel_for(out.size(), kGrain, [&](size_t lo, size_t hi) { map_chunk(f, a, r, o, flat, lo, hi); });
  return out;
}

// The pool threshold of a rule's cost class.
template <class F>
size_t threshold_of() {
  switch (cost_of<F>()) {
    case Cost::Cheap: return ParallelThresholds::cheap();
    case Cost::Medium: return ParallelThresholds::medium();
    case Cost::Expensive: return ParallelThresholds::expensive();
  }
  return ParallelThresholds::cheap();
}

// The real map: f(double) -> double, the route chosen by the element count against the
// threshold of the rule's cost.
template <class F>
Array map_real(const Array& in, const F& f) {
  return in.size() >= threshold_of<F>() ? map_real_pooled(in, f) : map_real_sequential(in, f);
}

// The complex map over (re, im) pairs of one shape: f(re, im) -> std::pair<double, double>.
// Both result parts take the collected layout of the two inputs; calling thread.
template <class F>
std::pair<Array, Array> map_complex(const Array& re, const Array& im, const F& f) {
  const Order o = collected_order({&re, &im});
  Array out_re = new_in_order(re.shape(), o);
  Array out_im = new_in_order(re.shape(), o);
  const std::array<double*, 4> base{re.ptr(), im.ptr(), out_re.ptr(), out_im.ptr()};
  const std::array<std::span<const ptrdiff_t>, 4> strides{re.strides().span(), im.strides().span(),
                                                          out_re.strides().span(), out_im.strides().span()};
  for_each_run_range<4>(re.shape().span(), base, strides, o, 0, re.size(),
                        [&](std::array<double*, 4> p, size_t len, std::array<ptrdiff_t, 4> st) {
                          const double* a = p[0];
                          const double* b = p[1];
                          double* __restrict x = p[2];
                          double* __restrict y = p[3];
                          for (size_t i = 0; i < len; ++i) {
                            const auto [u, v] = f(*a, *b);
                            x[i] = u;
                            y[i] = v;
                            a += st[0];
                            b += st[1];
                          }
                        });
  return {std::move(out_re), std::move(out_im)};
}

// The four-input complex map: views a, b, c, d of one shape into re and im (the order `o`
// both outputs were allocated in); f(a, b, c, d, re&, im&). `flat`: every view contiguous in o.
template <class F>
void map_complex4(const F& f, const View& a, const View& b, const View& c, const View& d, const View& re,
                  const View& im, Order o, bool flat) {
  const size_t n = re.size();
  if (flat) {
    const double* __restrict pa = a.ptr;
    const double* __restrict pb = b.ptr;
    const double* __restrict pc = c.ptr;
    const double* __restrict pd = d.ptr;
    double* __restrict pr = re.ptr;
    double* __restrict pi = im.ptr;
    for (size_t i = 0; i < n; ++i) f(pa[i], pb[i], pc[i], pd[i], pr[i], pi[i]);
    return;
  }
  for_each_run_range<6>(
      re.shape, {a.ptr, b.ptr, c.ptr, d.ptr, re.ptr, im.ptr},
      {a.strides.span(), b.strides.span(), c.strides.span(), d.strides.span(), re.strides.span(),
       im.strides.span()},
      o, 0, n, [&](std::array<double*, 6> p, size_t len, std::array<ptrdiff_t, 6> st) {
        for (size_t i = 0; i < len; ++i) {
          const ptrdiff_t k = static_cast<ptrdiff_t>(i);
          f(p[0][k * st[0]], p[1][k * st[1]], p[2][k * st[2]], p[3][k * st[3]], p[4][k * st[4]], p[5][k * st[5]]);
        }
      });
}

}  // namespace kel::elementwise
