// The unary engines: one real element function mapped over an array (on the calling thread
// below the threshold, on the worker pool from it on) and one complex element function mapped
// over (re, im) pairs on the calling thread. Element functions are callable objects taken by
// template parameter so that the call inlines into the loop; they may carry read-only data
// shared by every worker.
#pragma once
#include <array>
#include <cstddef>
#include <utility>

#include "lib/array.hpp"
#include "lib/binding.hpp"
#include "lib/layout.hpp"
#include "threadpool/pool.hpp"

namespace kel::math {

// Smallest piece a pooled map hands to one task.
inline constexpr size_t kUnaryGrain = 2048;

// Mapped layout on the calling thread (lock already released by the caller).
template <class F>
Array map_sequential(const Array& in, const F& f) {
  if (in.empty()) return unwrap_shape(Array::uninit(in.shape()));
  return map_mapped(in, f);
}

// Collected layout, filled piecewise on the global pool. The output is contiguous in its
// order, so every piece writes one unbroken stretch of it.
template <class F>
Array map_pooled(const Array& in, const F& f) {
  const Order o = collected_order({&in});
  Array out = new_in_order(in.shape(), o);
  const size_t n = in.size();
  if (n == 0) return out;
  const auto shape = in.shape().span();
  const std::array<double*, 2> base{in.ptr(), out.ptr()};
  const std::array<std::span<const ptrdiff_t>, 2> strides{in.strides().span(), out.strides().span()};
  auto piece = [&](size_t b, size_t e) {
    for_each_run_range<2>(shape, base, strides, o, b, e,
                          [&](std::array<double*, 2> p, size_t len, std::array<ptrdiff_t, 2> st) {
                            const double* __restrict s = p[0];
                            double* __restrict d = p[1];
                            if (st[0] == 1) {
                              for (size_t i = 0; i < len; ++i) d[i] = f(s[i]);
                            } else {
                              const ptrdiff_t step = st[0];
                              for (size_t i = 0; i < len; ++i) d[i] = f(s[static_cast<ptrdiff_t>(i) * step]);
                            }
                          });
  };
  pool::PoolHandle pool = pool::get_global_pool();
  pool::parallel_for(pool, n, kUnaryGrain, piece);
  return out;
}

// The real engine without the lock handling: the path is chosen by the element count.
template <class F>
Array map_unary_real_unlocked(const Array& in, size_t threshold, const F& f) {
  if (in.size() >= threshold) return map_pooled(in, f);
  return map_sequential(in, f);
}

// map_unary_real: releases the interpreter lock for the whole map, the wait for the pool
// included. The result is real.
template <class F>
NdArray map_unary_real(const Array& in, size_t threshold, const F& f) {
  py::NoGil nogil;
  return NdArray::real(map_unary_real_unlocked(in, threshold, f));
}

// The complex engine without the lock handling. f(re, im) -> std::pair<double, double>.
// Both result parts take the collected layout of the two inputs; always on this thread.
template <class F>
NdArray map_unary_complex_unlocked(const Array& re, const Array& im, const F& f) {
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
  return NdArray::complex(std::move(out_re), std::move(out_im));
}

// map_unary_complex: a missing imaginary part reads as zeros (made with the lock held);
// the map runs with the lock released.
template <class F>
NdArray map_unary_complex(const NdArray& a, const F& f) {
  std::optional<Array> zeros;
  if (!a.imag) zeros = unwrap_shape(Array::zeros(a.data.shape()));
  const Array& im = a.imag ? *a.imag : *zeros;
  py::NoGil nogil;
  return map_unary_complex_unlocked(a.data, im, f);
}

// The modulus path of abs for a complex array: hypot of each pair into the collected layout
// of both parts, on this thread.
Array complex_modulus_unlocked(const Array& re, const Array& im);

}  // namespace kel::math
