// Running sums and products.
#include <cstring>

#include "statistics/statistics.hpp"
#include "threadpool/pool.hpp"

namespace kel::stats {

void running_sum_chunk(double* block, size_t inner, size_t len, double start) {
  running_block(block, inner, len, start, [](double t, double x) { return t + x; });
}

void running_product_chunk(double* block, size_t inner, size_t len, double start) {
  running_block(block, inner, len, start, [](double t, double x) { return t * x; });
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
      if (kind == Running::Sum) running_rows(p + lo * b, hi - lo, l.len, start, [](double t, double x) { return t + x; });
      else running_rows(p + lo * b, hi - lo, l.len, start, [](double t, double x) { return t * x; });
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
      const double nr = tr * xr - ti * xi;
      const double ni = ti * xr + tr * xi;
      tr = nr, ti = ni;
      pr[at] = tr, pi[at] = ti;
    }
  }
  if (!axis) return NdArray::complex(reshape_row_major(std::move(re), Shape{n}), reshape_row_major(std::move(im), Shape{n}));
  return NdArray::complex(std::move(re), std::move(im));
}

}  // namespace kel::stats
