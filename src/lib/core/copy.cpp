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

void copy_strided(const View& src, const View& dst) {
  const size_t n = src.size();
  if (n == 0) return;
  // Walk in the destination's order when it is column-major, so that the writes run
  // contiguously and only the reads are gathered.
  const Order o = dst.is_f_contiguous() && !dst.is_c_contiguous() ? Order::F : Order::C;
  for_each_run_range<2>(src.shape, {dst.ptr, src.ptr}, {dst.strides.span(), src.strides.span()}, o, 0, n,
                        [](std::array<double*, 2> p, size_t len, std::array<ptrdiff_t, 2> s) {
                          double* __restrict d = p[0];
                          const double* __restrict q = p[1];
                          if (s[0] == 1 && s[1] == 1) {
                            std::memcpy(d, q, len * sizeof(double));
                          } else if (s[0] == 1) {
                            const ptrdiff_t step = s[1];
                            for (size_t i = 0; i < len; ++i) d[i] = q[static_cast<ptrdiff_t>(i) * step];
                          } else if (s[1] == 1) {
                            const ptrdiff_t step = s[0];
                            for (size_t i = 0; i < len; ++i) d[static_cast<ptrdiff_t>(i) * step] = q[i];
                          } else {
                            for (size_t i = 0; i < len; ++i) d[static_cast<ptrdiff_t>(i) * s[0]] = q[static_cast<ptrdiff_t>(i) * s[1]];
                          }
                        });
}

Array row_major_copy(const View& v) {
  Array r = unwrap_shape(Array::uninit(v.shape));
  copy_strided(v, r.view());
  return r;
}

void copy_view_into(const View& v, double* out) { copy_strided(v, View{out, v.shape, c_strides(v.shape)}); }

Array permuted_part(const Array& a, std::span<const size_t> p) {
  Shape shape;
  Strides strides;
  for (size_t k : p) shape.push_back(a.dim(k)), strides.push_back(a.stride(k));
  const size_t n = a.size();
  if (n == 0) return Array::from_parts(Storage::uninit(0), std::move(shape), std::move(strides), 0);
  if (a.is_dense()) {
    // One block: copied whole, so the storage order stays and only the axes are renamed.
    const ptrdiff_t lo = block_offset(a);
    Storage s = Storage::uninit(n);
    std::memcpy(s.data(), a.ptr() + lo, n * sizeof(double));
    return Array::from_parts(std::move(s), std::move(shape), std::move(strides), -lo);
  }
  return row_major_copy(View{a.ptr(), std::move(shape), std::move(strides)});
}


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
  SmallVec<size_t> perm;
  for (size_t k = a.ndim(); k-- > 0;) perm.push_back(k);
  return permuted_part(a, perm);
}

}  // namespace

NdArray transpose_array(const NdArray& a) {
  if (a.ndim() < 2) return a.clone();
  NdArray r{transposed_part(a.data), std::nullopt};
  if (a.imag) r.imag = transposed_part(*a.imag);
  return r;
}


}  // namespace kel
