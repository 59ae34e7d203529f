// Running sums and products.
#include <cstring>

#include "statistics/statistics.hpp"
#include "threadpool/pool.hpp"

namespace kel::stats {

namespace {

#include "lib/core/ordered_ops.inc"

// t + x and t * x with the running value as the first operand, on every road: where both are
// NaN the running value's payload carries on. Plain + and * would let the compiler swap the
// operands (it does in the widened loop along an axis with inner columns).
struct SumFold {
  double operator()(double t, double x) const { return add(t, x); }
  vec operator()(vec t, vec x) const { return add(t, x); }
};
struct ProductFold {
  double operator()(double t, double x) const { return mul(t, x); }
  vec operator()(vec t, vec x) const { return mul(t, x); }
};

// running_block with inner columns folded kVec at a time, each row into the next.
template <class Fold>
void fold_block(double* block, size_t inner, size_t len, double start, const Fold& fold) {
  if (len == 0) return;
  if (inner == 1) {
    running_block(block, 1, len, start, fold);
    return;
  }
  const vec s = vsplat(start);
  size_t i = 0;
  for (; i + kVec <= inner; i += kVec) vstore(block + i, fold(s, vload(block + i)));
  for (; i < inner; ++i) block[i] = fold(start, block[i]);
  for (size_t k = 1; k < len; ++k) {
    const double* __restrict prev = block + (k - 1) * inner;
    double* __restrict cur = block + k * inner;
    i = 0;
    for (; i + kVec <= inner; i += kVec) vstore(cur + i, fold(vload(prev + i), vload(cur + i)));
    for (; i < inner; ++i) cur[i] = fold(prev[i], cur[i]);
  }
}

}  // namespace

void running_sum_chunk(double* block, size_t inner, size_t len, double start) {
  fold_block(block, inner, len, start, SumFold{});
}

void running_product_chunk(double* block, size_t inner, size_t len, double start) {
  fold_block(block, inner, len, start, ProductFold{});
}

Array running_part(const Array& part, std::optional<size_t> axis, Running kind) {
  const double start = kind == Running::Sum ? 0.0 : 1.0;
  auto chunk = kind == Running::Sum ? running_sum_chunk : running_product_chunk;
  if (!axis) {
    Array buf = part.to_c();
    const size_t n = buf.size();
    chunk(buf.ptr(), 1, n, start);
    return reshape_row_major(std::move(buf), Shape{n});
  }
  // A row-major part is read in place by the pieces; any other is copied here first.
  const double* src = part.is_c_contiguous() && part.size() > 0 ? part.ptr() : nullptr;
  Array buf = src ? unwrap_shape(Array::uninit(part.shape())) : part.to_c();
  const axes::Lanes l = axes::lanes_of(part.shape(), *axis);
  const size_t b = l.len * l.inner;
  if (b == 0 || l.outer == 0) return buf;
  double* p = buf.ptr();
  pool::parallel_for(pool::default_pool(), l.outer, 1, [&](size_t lo, size_t hi) {
    // A row-major part is copied block by block by the piece that folds it: the worker reads
    // the input where it was cached and writes its blocks once, instead of pulling a copy the
    // calling thread has just written.
    if (src) std::memcpy(p + lo * b, src + lo * b, (hi - lo) * b * sizeof(double));
    if (l.inner == 1) {
      if (kind == Running::Sum) running_rows(p + lo * b, hi - lo, l.len, start, SumFold{});
      else running_rows(p + lo * b, hi - lo, l.len, start, ProductFold{});
      return;
    }
    for (size_t o = lo; o < hi; ++o) chunk(p + o * b, l.inner, l.len, start);
  });
  return buf;
}

NdArray running_complex_product(const NdArray& x, std::optional<size_t> axis) {
  Array re = x.data.to_c();
  Array im = x.imag->to_c();
  const size_t n = re.size();
  const axes::Lanes l = axis ? axes::lanes_of(x.shape(), *axis) : axes::Lanes{1, n, 1};
  double* pr = re.ptr();
  double* pi = im.ptr();
  for (size_t j = 0; j < l.count(); ++j) {
    double tr = 1.0, ti = 0.0;
    for (size_t k = 0, at = l.start(j); k < l.len; ++k, at += l.inner) {
      const double xr = pr[at], xi = pi[at];
      // The running product first in every product, as in the flat folds.
      const double nr = sub(mul(tr, xr), mul(ti, xi));
      const double ni = add(mul(ti, xr), mul(tr, xi));
      tr = nr, ti = ni;
      pr[at] = tr, pi[at] = ti;
    }
  }
  if (!axis) return NdArray::complex(reshape_row_major(std::move(re), Shape{n}), reshape_row_major(std::move(im), Shape{n}));
  return NdArray::complex(std::move(re), std::move(im));
}

}  // namespace kel::stats
