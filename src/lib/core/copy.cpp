// The strided copies: every walk of a strided block into row-major order goes through
// copy_row_major, runs of unit stride as one memcpy.
#include <algorithm>
#include <cstring>

#include "lib/core/array.hpp"
#include "lib/core/layout.hpp"

namespace kel {

void copy_row_major(const View& v, double* out, size_t limit) {
  size_t left = std::min(limit, v.size());
  if (left == 0) return;
  const size_t nd = v.ndim();
  if (nd == 0) {
    *out = *v.ptr;
    return;
  }
  const size_t len = v.shape[nd - 1];
  const ptrdiff_t step = v.strides[nd - 1];
  SmallVec<size_t> idx(nd, 0);
  const double* p = v.ptr;
  for (;;) {
    const size_t take = std::min(len, left);
    if (step == 1) {
      std::memcpy(out, p, take * sizeof(double));
    } else {
      for (size_t i = 0; i < take; ++i) out[i] = p[static_cast<ptrdiff_t>(i) * step];
    }
    out += take;
    left -= take;
    if (left == 0) return;
    size_t ax = nd - 1;
    for (;;) {
      KEL_CHECK(ax > 0, "copy_row_major ran past its source");
      --ax;
      p += v.strides[ax];
      if (++idx[ax] < v.shape[ax]) break;
      p -= v.strides[ax] * static_cast<ptrdiff_t>(v.shape[ax]);
      idx[ax] = 0;
    }
  }
}

void copy_view_into(const View& v, double* out) { copy_row_major(v, out, v.size()); }

void copy_elements_into(std::span<double> dest, size_t start, size_t count, const Array& src) {
  const size_t n = std::min(count, src.size());
  KEL_CHECK(start <= dest.size() && n <= dest.size() - start, "copy_elements_into past the end of its destination");
  if (n == 0) return;
  double* out = dest.data() + start;
  if (src.is_c_contiguous()) {
    std::memcpy(out, src.ptr(), n * sizeof(double));
    return;
  }
  copy_row_major(src.view(), out, n);
}

namespace {

// One part with its axes reversed.
Array transposed_part(const Array& a) {
  Shape shape(std::reverse_iterator(a.shape().end()), std::reverse_iterator(a.shape().begin()));
  Strides strides(std::reverse_iterator(a.strides().end()), std::reverse_iterator(a.strides().begin()));
  const size_t n = a.size();
  if (n == 0) return Array::from_parts(Storage::uninit(0), std::move(shape), std::move(strides), 0);
  if (a.is_dense()) {
    // The block keeps its memory order; only the description of the axes turns around.
    const ptrdiff_t lo = block_offset(a);
    Storage s = Storage::uninit(n);
    std::memcpy(s.data(), a.ptr() + lo, n * sizeof(double));
    return Array::from_parts(std::move(s), std::move(shape), std::move(strides), -lo);
  }
  Array r = unwrap_shape(Array::uninit(shape));
  copy_view_into(View{a.ptr(), shape, strides}, r.ptr());
  return r;
}

}  // namespace

NdArray transpose_array(const NdArray& a) {
  if (a.ndim() < 2) return a;
  NdArray r{transposed_part(a.data), std::nullopt};
  if (a.imag) r.imag = transposed_part(*a.imag);
  return r;
}


}  // namespace kel
