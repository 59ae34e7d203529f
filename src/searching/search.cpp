// Searches and selections over the flat row-major sequences of arrays.
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "indexing/indexing.hpp"
#include "lib/core/axes.hpp"
#include "lib/core/elementwise.hpp"
#include "lib/core/int64.hpp"
#include "lib/core/memory.hpp"
#include "lib/core/targets.hpp"
#include "searching/searching.hpp"
#include "threadpool/pool.hpp"

namespace kel::searching {
namespace {

// An array's elements in row-major order (RowMajor) with their count.
struct Flat {
  RowMajor rows;
  const double* p;
  size_t n;
  explicit Flat(const Array& a) : rows(a), p(rows.data()), n(a.size()) {}
  double operator[](size_t i) const { return p[i]; }
};

inline bool truth(double v) { return v != 0.0; }

using memory::Scratch;

// Gathers from a table past the second-level cache prefetch the element kAhead positions
// on, so that several misses are under way at once; a table in cache gains nothing from it.
constexpr size_t kAhead = 64;
inline bool far_table(size_t n) { return n >= (size_t(1) << 18); }

// True when some of the n values is -1.0 or below (NaN is not).
inline bool below_minus_one(const double* p, size_t n) {
  const __m128d m1 = _mm_set1_pd(-1.0);
  // Two chains of or, each half as long.
  __m128d acc = _mm_setzero_pd(), acc2 = _mm_setzero_pd();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    acc = _mm_or_pd(acc, _mm_cmple_pd(_mm_loadu_pd(p + i), m1));
    acc2 = _mm_or_pd(acc2, _mm_cmple_pd(_mm_loadu_pd(p + i + 2), m1));
  }
  bool below = _mm_movemask_pd(_mm_or_pd(acc, acc2)) != 0;
  for (; i < n; ++i) below |= p[i] <= -1.0;
  return below;
}

// out[i] = src[position i], or 0.0 for a position of -1, for the K positions converted from
// `at` a chunk at a time: fill(d, p, m) writes the m positions of p at d and tells whether none
// is -1. Each value is converted once, the next chunk before this one is read, so that on a far
// table every read has its element prefetched a chunk earlier; chunks are short, so the misses
// in flight do not run dry while one is converted.
template <class Fill>
void gather_converted(const double* __restrict src, const double* at, size_t K, bool far, double* __restrict out,
                      Fill&& fill) {
  constexpr size_t C = kAhead;
  static_assert(C <= indexing::kIndexBlock, "indices_inside leaves the converted indices of a chunk");
  // The index values are prefetched too, this far ahead: their stream would otherwise wait
  // behind the scattered misses.
  constexpr size_t kValuesAhead = 16 * C;
  int64_t ring[2][C];
  bool ok[2] = {fill(ring[0], at, std::min(K, C)), true};
  for (size_t lo = 0, c = 0; lo < K; lo += C, c ^= 1) {
    const size_t n = std::min(C, K - lo);
    const size_t m = lo + C < K ? std::min(C, K - lo - C) : 0;
    ok[c ^ 1] = m ? fill(ring[c ^ 1], at + lo + C, m) : true;
    const int64_t* __restrict here = ring[c];
    const int64_t* __restrict next = ring[c ^ 1];
    double* __restrict o = out + lo;
    if (!ok[c]) {
      for (size_t q = 0; q < n; ++q) o[q] = here[q] >= 0 ? src[here[q]] : 0.0;
      continue;
    }
    if (!far || !ok[c ^ 1]) {
      for (size_t q = 0; q < n; ++q) o[q] = src[here[q]];
      continue;
    }
    if (lo + kValuesAhead + C <= K)
      for (size_t j = 0; j < C; j += 8) __builtin_prefetch(at + lo + kValuesAhead + j);
    size_t q = 0;
    for (; q < m; ++q) {
      __builtin_prefetch(src + next[q]);
      o[q] = src[here[q]];
    }
    for (; q < n; ++q) o[q] = src[here[q]];
  }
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
void compact_scalar(const double* c, const double* a, double* o, size_t count) {
  for (size_t p = 0, k = 0; k < count; ++p) {
    o[k] = a[p];
    k += truth(c[p]);
  }
}

// The same eight at a time: the truths as a mask (not-equal is true for NaN, false for -0.0),
// the kept values compressed to the front of a vector and stored under the mask of their
// count, so no store reaches past the result. The scalar walk ends it.
__attribute__((target(KEL_TARGET_AVX512F))) void compact_avx512(const double* c, const double* a, double* o, size_t count) {
  const __m512d zero = _mm512_setzero_pd();
  size_t p = 0, k = 0;
  while (k + 8 <= count) {
    const __mmask8 t = _mm512_cmp_pd_mask(_mm512_loadu_pd(c + p), zero, _CMP_NEQ_UQ);
    const unsigned m = static_cast<unsigned>(__builtin_popcount(t));
    _mm512_mask_storeu_pd(o + k, static_cast<__mmask8>((1u << m) - 1), _mm512_maskz_compress_pd(t, _mm512_loadu_pd(a + p)));
    k += m;
    p += 8;
  }
  compact_scalar(c + p, a + p, o + k, count - k);
}

}  // namespace

namespace detail {
constexpr targets::Single<CompactFn> kCompactTrue = targets::single("searching compact_true", compact_scalar, compact_avx512);
}  // namespace detail

Array compact_true(const double* c, const double* a, size_t count) {
  Array out = Array::vector(count);
  // While k + 8 <= count, the next eight positions lie before the last true one, so both
  // reads stay inside the sequences.
  detail::kCompactTrue()(c, a, out.ptr(), count);
  return out;
}

namespace {

Array compact_true(const Flat& c, const Flat& a, size_t count) { return searching::compact_true(c.p, a.p, count); }

// o[j] = v[j] where c[j] is true, for j in [lo, hi). Without a branch on the data, which
// would mispredict: two at a time, the choice under the mask of the truth (not-equal is true
// for NaN, false for -0.0), the kept value under its complement. Spelled in intrinsics since the
// compiler turns a masked select of scalars back into a branch.
void select_true(const double* c, const double* v, double* o, size_t lo, size_t hi) {
  const __m128d zero = _mm_setzero_pd();
  size_t j = lo;
  for (; j + 2 <= hi; j += 2) {
    const __m128d t = _mm_cmpneq_pd(_mm_loadu_pd(c + j), zero);
    _mm_storeu_pd(o + j, _mm_or_pd(_mm_and_pd(t, _mm_loadu_pd(v + j)), _mm_andnot_pd(t, _mm_loadu_pd(o + j))));
  }
  if (j < hi && truth(c[j])) o[j] = v[j];
}

// o[i] = c[i] true ? x[i] : y[i] for i in [lo, hi), two at a time under the mask of the truth,
// as select_true: whether the compiler keeps a branch there varied from build to build.
void where_true(const double* c, const double* x, const double* y, double* o, size_t lo, size_t hi) {
  const __m128d zero = _mm_setzero_pd();
  size_t i = lo;
  for (; i + 2 <= hi; i += 2) {
    const __m128d t = _mm_cmpneq_pd(_mm_loadu_pd(c + i), zero);
    _mm_storeu_pd(o + i, _mm_or_pd(_mm_and_pd(t, _mm_loadu_pd(x + i)), _mm_andnot_pd(t, _mm_loadu_pd(y + i))));
  }
  if (i < hi) o[i] = truth(c[i]) ? x[i] : y[i];
}

}  // namespace

Result<Array> where_select(const Array& c, const Array& x, const Array& y) {
  const size_t N = c.size();
  if (x.size() < N || y.size() < N) return fail(shape_error_to_value_error({ShapeErrorKind::OutOfBounds}));
  const Flat fc(c), fx(x), fy(y);
  Array out = unwrap_shape(Array::uninit(c.shape()));
  double* po = out.ptr();
  auto piece = [&](size_t lo, size_t hi) { where_true(fc.p, fx.p, fy.p, po, lo, hi); };
  if (N >= ParallelThresholds::cheap()) pool::parallel_for(N, elementwise::kGrain, piece);
  else piece(0, N);
  return out;
}

std::vector<std::vector<uint64_t>> nonzero_indices(const Array& a) {
  const Flat f(a);
  const size_t k = a.ndim();
  if (k == 0) return {truth(f[0]) ? std::vector<uint64_t>{0} : std::vector<uint64_t>{}};
  // Counted first, then filled without a branch on the data: every element writes its
  // coordinates to the next slot, a true one keeps them; the walk ends at the last true
  // element. The coordinates come from a counter over the axes, not from divisions.
  const size_t count = count_true(f, f.n);
  std::vector<std::vector<uint64_t>> lists(k);
  for (auto& l : lists) l.resize(count);
  if (count == 0) return lists;
  const Shape& sh = a.shape();
  const size_t last = sh[k - 1];
  uint64_t* __restrict inner = lists[k - 1].data();
  SmallVec<size_t> idx(k, 0);
  for (size_t p = 0, j = 0; j < count;) {
    // One run along the last axis with the other coordinates fixed.
    for (size_t i = 0; i < last && j < count; ++i, ++p) {
      for (size_t ax = 0; ax + 1 < k; ++ax) lists[ax][j] = idx[ax];
      inner[j] = i;
      j += truth(f[p]);
    }
    for (size_t ax = k - 1; ax-- > 0;) {
      if (++idx[ax] < sh[ax]) break;
      idx[ax] = 0;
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
  Array out = Array::vector(count_nonzero(a));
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
  // Not Array::full: a zero default would map fresh pages on every call, where a block of the
  // storage cache is at hand.
  Array out = unwrap_shape(Array::uninit(conds[0].shape()));
  const size_t N = out.size();
  double* __restrict o = out.ptr();
  // Every layout is checked, in pair order, before the pass: a failure returns no result, so
  // checking first reports the same one.
  for (size_t k = 0; k < conds.size(); ++k) {
    if (!conds[k].is_c_contiguous()) return value_error("Non-contiguous condition array");
    if (!choices[k].is_c_contiguous()) return value_error("Non-contiguous choice array");
  }
  // One pass in blocks that stay in the first-level cache: each block takes the default, then
  // every pair in list order, so later true conditions still win.
  constexpr size_t kBlock = 2048;
  for (size_t lo = 0; lo < N; lo += kBlock) {
    const size_t hi = std::min(N, lo + kBlock);
    std::fill(o + lo, o + hi, dflt);
    for (size_t k = 0; k < conds.size(); ++k) {
      const size_t m = std::min({conds[k].size(), choices[k].size(), hi});
      const double* __restrict c = conds[k].ptr();
      const double* __restrict v = choices[k].ptr();
      select_true(c, v, o, lo, m);
    }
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
    Array r = Array::vector(d);
    double* p = r.ptr();
    for (size_t i = 0; i < d; ++i) p[i] = static_cast<double>(i);
    out.push_back(std::move(r));
  }
  return out;
}

Array take_flat(const Array& a, const Array& indices) {
  const Flat f(a), fi(indices);
  Array out = Array::vector(fi.n);
  const uint64_t n = f.n;
  // The signed conversion of the indexing subsystem gives the unsigned positions when no value
  // lies at -1 or below (values in (-1, 0) truncate to 0 both ways, NaN gives 0 both ways).
  gather_converted(f.p, fi.p, fi.n, far_table(f.n), out.ptr(), [n](int64_t* d, const double* p, size_t len) {
    if (!below_minus_one(p, len) && indexing::indices_inside(p, len, n, d)) return true;
    for (size_t i = 0; i < len; ++i) {
      const uint64_t q = float_to_uint64(p[i]);
      d[i] = q < n ? static_cast<int64_t>(q) : -1;
    }
    return false;
  });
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
  auto clipped = [L](double v) {
    int64_t p = float_to_int64(v);
    if (p < 0) p += L;
    if (p < 0 || p >= L) p = L - 1;
    return static_cast<size_t>(p);
  };
  const Flat f(a);
  double* __restrict o = out.ptr();
  const size_t inner = l.inner;
  // One lane of single elements: positions converted chunk by chunk, with no list of them all.
  if (l.outer == 1 && inner == 1) {
    const uint64_t len = l.len;
    gather_converted(f.p, fi.p, K, far_table(l.len), o, [&](int64_t* d, const double* p, size_t m) {
      // Positions inside the axis need no clip: the conversion's own result stands.
      if (!indexing::indices_inside(p, m, len, d))
        for (size_t i = 0; i < m; ++i) d[i] = static_cast<int64_t>(clipped(p[i]));
      return true;
    });
    return out;
  }
  // Positions, and later the runs, live in blocks of the storage allocator: a block of the
  // size of an earlier call's comes back without page faults.
  const Scratch<size_t> pos(K);
  size_t nruns = 0;
  for (size_t q = 0; q < K; ++q) {
    pos[q] = clipped(fi[q]);
    nruns += q == 0 || pos[q] != pos[q - 1] + 1;
  }
  const size_t src_block = l.len * inner, dst_block = K * inner;
  // Scattered single elements (inner length 1, runs mostly of one) are gathered by a plain
  // loop instead of one small copy call per element.
  if (inner == 1 && nruns * 8 > K) {
    const size_t* __restrict at = pos.get();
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
  // Consecutive positions form runs, copied as one block each.
  struct Run {
    size_t from, at, len;
  };
  const Scratch<Run> runs(nruns);
  for (size_t q = 0, j = 0; q < K; ++q) {
    if (q > 0 && pos[q] == pos[q - 1] + 1)
      ++runs[j - 1].len;
    else
      runs[j++] = {pos[q], q, 1};
  }
  for (size_t oi = 0; oi < l.outer; ++oi) {
    const double* src = f.p + oi * src_block;
    for (size_t j = 0; j < nruns; ++j) {
      const Run& u = runs[j];
      std::memcpy(o + u.at * inner, src + u.from * inner, u.len * inner * sizeof(double));
    }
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
    int64_t p = float_to_int64(fi[i]);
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

}  // namespace kel::searching
