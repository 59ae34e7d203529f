// Searches and selections over the flat row-major sequences of arrays.
#include <cmath>
#include <cstring>
#include <limits>

#include "lib/core/axes.hpp"
#include "lib/core/elementwise.hpp"
#include "searching/searching.hpp"
#include "threadpool/pool.hpp"

namespace kel::searching {
namespace {

// The elements of an array in row-major order: its own storage when that is row-major,
// otherwise one copy.
struct Flat {
  std::vector<double> copy;
  const double* p = nullptr;
  size_t n = 0;
  explicit Flat(const Array& a) : n(a.size()) {
    if (a.is_c_contiguous()) {
      p = a.ptr();
    } else {
      copy = a.to_vector();
      p = copy.data();
    }
  }
  double operator[](size_t i) const { return p[i]; }
};

inline bool truth(double v) { return v != 0.0; }

Array vector_of(size_t n) {
  const size_t s[1] = {n};
  return unwrap_shape(Array::uninit(s));
}

int64_t signed_index(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

uint64_t unsigned_index(double v) {
  if (!(v > 0.0)) return 0;  // NaN and negatives
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

// The true elements among the first n of a flat sequence.
size_t count_true(const Flat& c, size_t n) {
  size_t count = 0;
  for (size_t p = 0; p < n; ++p) count += truth(c[p]);
  return count;
}

// a's elements at the true positions of c, `count` of them, in order. Branch-free: every
// step writes the next slot, a true element keeps it; the walk ends at the last true element,
// so every write lies inside the result.
Array compact_true(const Flat& c, const Flat& a, size_t count) {
  Array out = vector_of(count);
  double* o = out.ptr();
  for (size_t p = 0, k = 0; k < count; ++p) {
    o[k] = a[p];
    k += truth(c[p]);
  }
  return out;
}

}  // namespace

Result<Array> where_select(const Array& c, const Array& x, const Array& y) {
  const size_t N = c.size();
  if (x.size() < N || y.size() < N) return fail(shape_error_to_value_error({ShapeErrorKind::OutOfBounds}));
  const Flat fc(c), fx(x), fy(y);
  Array out = unwrap_shape(Array::uninit(c.shape()));
  const double* __restrict pc = fc.p;
  const double* __restrict px = fx.p;
  const double* __restrict py = fy.p;
  double* __restrict po = out.ptr();
  auto piece = [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) po[i] = pc[i] != 0.0 ? px[i] : py[i];
  };
  if (N >= ParallelThresholds::cheap()) pool::parallel_for(N, elementwise::kGrain, piece);
  else piece(0, N);
  return out;
}

std::vector<std::vector<uint64_t>> nonzero_indices(const Array& a) {
  const Flat f(a);
  const size_t k = a.ndim();
  if (k == 0) return {truth(f[0]) ? std::vector<uint64_t>{0} : std::vector<uint64_t>{}};
  std::vector<std::vector<uint64_t>> lists(k);
  const Shape& sh = a.shape();
  for (size_t p = 0; p < f.n; ++p) {
    if (!truth(f[p])) continue;
    size_t q = p;
    for (size_t ax = k; ax-- > 0;) {
      lists[ax].push_back(q % sh[ax]);
      q /= sh[ax];
    }
  }
  return lists;
}

Array argwhere(const Array& a) {
  const size_t k = a.ndim();
  const size_t count = count_nonzero(a);
  const size_t s[2] = {count, k};
  Array out = unwrap_shape(Array::uninit(s));
  if (k == 0 || count == 0) return out;
  const Flat f(a);
  const Shape& sh = a.shape();
  double* row = out.ptr();
  for (size_t p = 0; p < f.n; ++p) {
    if (!truth(f[p])) continue;
    size_t q = p;
    for (size_t ax = k; ax-- > 0;) {
      row[ax] = static_cast<double>(q % sh[ax]);
      q /= sh[ax];
    }
    row += k;
  }
  return out;
}

Array flatnonzero(const Array& a) {
  const Flat f(a);
  Array out = vector_of(count_nonzero(a));
  double* o = out.ptr();
  const size_t count = out.size();
  for (size_t p = 0, k = 0; k < count; ++p) {
    o[k] = static_cast<double>(p);
    k += truth(f[p]);
  }
  return out;
}

size_t count_nonzero(const Array& a) {
  const Flat f(a);
  return count_true(f, f.n);
}

Array extract(const Array& condition, const Array& a) {
  const Flat fc(condition), fa(a);
  return compact_true(fc, fa, count_true(fc, std::min(fc.n, fa.n)));
}

Result<Array> select_qz(std::span<const Array> conds, std::span<const Array> choices, double dflt) {
  Array out = unwrap_shape(Array::full(conds[0].shape(), dflt));
  const size_t N = out.size();
  double* o = out.ptr();
  for (size_t k = 0; k < conds.size(); ++k) {
    if (!conds[k].is_c_contiguous()) return value_error("Non-contiguous condition array");
    if (!choices[k].is_c_contiguous()) return value_error("Non-contiguous choice array");
    const size_t m = std::min({conds[k].size(), choices[k].size(), N});
    const double* c = conds[k].ptr();
    const double* v = choices[k].ptr();
    for (size_t j = 0; j < m; ++j)
      if (truth(c[j])) o[j] = v[j];
  }
  return out;
}

std::vector<Array> arange_arrays(std::span<const size_t> shape) {
  uint64_t total = 0;
  for (size_t d : shape)
    if (__builtin_add_overflow(total, d, &total) || total >= kMaxElements) throw std::bad_alloc();
  std::vector<Array> out;
  out.reserve(shape.size());
  for (size_t d : shape) {
    Array r = vector_of(d);
    double* p = r.ptr();
    for (size_t i = 0; i < d; ++i) p[i] = static_cast<double>(i);
    out.push_back(std::move(r));
  }
  return out;
}

Array take_flat(const Array& a, const Array& indices) {
  const Flat f(a), fi(indices);
  Array out = vector_of(fi.n);
  double* o = out.ptr();
  for (size_t i = 0; i < fi.n; ++i) {
    const uint64_t p = unsigned_index(fi[i]);
    o[i] = p < f.n ? f[p] : 0.0;
  }
  return out;
}

Result<Array> take_axis(const Array& a, const Array& indices, int64_t axis) {
  auto k = axes::normalize_axis(axis, a.ndim(), "Axis out of bounds");
  if (!k) return value_error(k.error().message);
  const axes::Lanes l = axes::lanes_of(a.shape(), *k);
  const Flat fi(indices);
  const size_t K = fi.n;
  if (l.len == 0 && K > 0 && l.outer * l.inner > 0) return index_error("Index out of bounds");
  Shape shape = a.shape();
  shape[*k] = K;
  auto r = Array::uninit(shape);
  if (!r) return fail(shape_error_to_value_error(r.error()));
  Array out = std::move(*r);
  if (out.size() == 0) return out;
  const int64_t L = static_cast<int64_t>(l.len);
  std::vector<size_t> pos(K);
  for (size_t q = 0; q < K; ++q) {
    int64_t p = signed_index(fi[q]);
    if (p < 0) p += L;
    if (p < 0 || p >= L) p = L - 1;
    pos[q] = static_cast<size_t>(p);
  }
  // Consecutive positions form runs, copied as one block each; scattered single elements
  // (inner length 1, runs mostly of one) are gathered by a plain loop instead of one small
  // copy call per element.
  struct Run {
    size_t from, at, len;
  };
  std::vector<Run> runs;
  for (size_t q = 0; q < K; ++q) {
    if (!runs.empty() && pos[q] == runs.back().from + runs.back().len)
      ++runs.back().len;
    else
      runs.push_back({pos[q], q, 1});
  }
  const Flat f(a);
  double* __restrict o = out.ptr();
  const size_t inner = l.inner;
  const size_t src_block = l.len * inner, dst_block = K * inner;
  if (inner == 1 && runs.size() * 8 > K) {
    const size_t* __restrict at = pos.data();
    for (size_t oi = 0; oi < l.outer; ++oi) {
      const double* __restrict row = f.p + oi * src_block;
      size_t q = 0;
      for (; q + 4 <= K; q += 4) {
        const double v0 = row[at[q]], v1 = row[at[q + 1]], v2 = row[at[q + 2]], v3 = row[at[q + 3]];
        o[q] = v0, o[q + 1] = v1, o[q + 2] = v2, o[q + 3] = v3;
      }
      for (; q < K; ++q) o[q] = row[at[q]];
      o += dst_block;
    }
    return out;
  }
  for (size_t oi = 0; oi < l.outer; ++oi) {
    const double* src = f.p + oi * src_block;
    for (const Run& r : runs) std::memcpy(o + r.at * inner, src + r.from * inner, r.len * inner * sizeof(double));
    o += dst_block;
  }
  return out;
}

Result<void> put(NdArray& a, const Array& indices, const NdArray& values) {
  const size_t N = a.size();
  const Flat fi(indices);
  const Flat fv(values.data);
  if (!a.data.is_c_contiguous() || (a.imag && !a.imag->is_c_contiguous()))
    return value_error("put requires contiguous array");
  const size_t V = fv.n;
  if (V == 0) return {};
  const int64_t n = static_cast<int64_t>(N);
  // Positions are converted where they are used: no list of them is kept.
  auto position = [&](size_t i) {
    int64_t p = signed_index(fi[i]);
    return p < 0 ? p + n : p;
  };
  auto write = [&](double* dst, const Flat& src) {
    for (size_t i = 0, v = 0; i < fi.n; ++i) {
      const int64_t p = position(i);
      if (p >= 0 && p < n) dst[p] = src[v];
      if (++v == V) v = 0;
    }
  };
  if (values.imag && !a.imag) a.imag = unwrap_shape(Array::zeros(a.shape()));
  write(a.data.ptr(), fv);
  if (values.imag) {
    write(a.imag->ptr(), Flat(*values.imag));
  } else if (a.imag) {
    double* im = a.imag->ptr();
    for (size_t i = 0; i < fi.n; ++i) {
      const int64_t p = position(i);
      if (p >= 0 && p < n) im[p] = 0.0;
    }
  }
  return {};
}

Result<Array> masked_select(const Array& a, const Array& mask, uint64_t block) {
  const Flat fm(mask);
  size_t last = 0, T = 0;
  for (size_t j = 0; j < fm.n; ++j) {
    const bool t = truth(fm[j]);
    T += t;
    last = t ? j : last;
  }
  if (block == 0 || T == 0) return vector_of(0);
  const Flat fa(a);
  if (block == 1) {
    const size_t m = std::min(fa.n, fm.n);
    return compact_true(fm, fa, m < fm.n ? count_true(fm, m) : T);
  }
  // Every true block must lie inside a; then the result holds at most NA elements.
  uint64_t end;
  if (__builtin_mul_overflow(static_cast<uint64_t>(last) + 1, block, &end) || end > fa.n)
    return value_error("masked_select: mask block beyond the end of a");
  Array out = vector_of(T * block);
  double* o = out.ptr();
  for (size_t j = 0; j <= last; ++j)
    if (truth(fm[j])) {
      std::memcpy(o, fa.p + j * block, block * sizeof(double));
      o += block;
    }
  return out;
}

}  // namespace kel::searching
