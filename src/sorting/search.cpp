// Sorted search: a binary search of the flat sequence, and a forward scan of every lane.
#include "sorting/sorting.hpp"

namespace kel::sorting {

// The probes read the elements in place by their row-major position: a copy of them into a
// list would hold the same values, and the search looks at about log2(n) of them.
size_t searchsorted_flat(const Array& data, double v, Side side) {
  const size_t n = data.size();
  if (n == 0) return 0;
  const double* p = data.ptr();
  const bool flat = data.is_c_contiguous();
  auto x = [&](size_t i) { return flat ? p[i] : data.flat_get(i); };
  auto pred = [side, v](double e) { return side == Side::Left ? e < v : e <= v; };
  size_t base = 0, size = n;
  while (size > 1) {
    const size_t half = size / 2;
    if (pred(x(base + half))) base += half;
    size -= half;
  }
  return pred(x(base)) ? base + 1 : base;
}

Result<Array> searchsorted_lanes(const Array& data, size_t k, std::span<const double> v, bool scalar_v, Side side) {
  const Array x = data.to_c();
  const Lanes ln = lanes_of(data.shape(), k);
  const size_t L = ln.len, M = v.size();
  Shape shape;
  for (size_t i = 0; i < data.ndim(); ++i) {
    if (i != k) shape.push_back(data.dim(i));
    else if (!scalar_v) shape.push_back(M);
  }
  auto made = Array::uninit(shape);
  if (!made) return fail(shape_error_to_value_error(made.error()));
  Array out = std::move(*made);
  if (out.size() == 0) return out;
  const double* px = x.ptr();
  double* po = out.ptr();
  // Result element (o, j, r) sits at o * M * inner + j * inner + r.
  for (size_t q = 0; q < ln.count(); ++q) {
    const size_t o = q / ln.inner, r = q % ln.inner;
    const double* lane = px + ln.start(q);
    for (size_t j = 0; j < M; ++j) {
      const double w = v[j];
      size_t p = 0;
      if (side == Side::Left) {
        while (p < L && !(lane[p * ln.inner] >= w)) ++p;
      } else {
        while (p < L && !(lane[p * ln.inner] > w)) ++p;
      }
      po[o * M * ln.inner + j * ln.inner + r] = static_cast<double>(p);
    }
  }
  return out;
}

}  // namespace kel::sorting
