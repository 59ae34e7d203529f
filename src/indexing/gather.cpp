// The element offsets of a selection, and the gathers and scatters over them and over lone
// index arrays.
#include <algorithm>
#include <cstring>
#include <new>

#include "indexing/indexing.hpp"
#include "indexing/indexing_internal.hpp"
#include "threadpool/pool.hpp"

namespace kel::indexing {

namespace {

using Kind = IndexItem::Kind;

// Element offsets of a selection over one array's strides: a base, and per output dimension
// a table of offsets added for each of its coordinates.
struct Table {
  const ptrdiff_t* p = nullptr;
  size_t len = 0;
  size_t size() const { return len; }
  ptrdiff_t operator[](size_t i) const { return p[i]; }
  const ptrdiff_t* data() const { return p; }
};

Table owned(std::vector<ptrdiff_t>& own, std::vector<ptrdiff_t> v) {
  own = std::move(v);
  return Table{own.data(), own.size()};
}

// The tables of one selection. The slice tables share one buffer, inline up to kInlineOffsets
// entries, so a small call allocates nothing here.
struct Offsets {
  static constexpr size_t kInlineOffsets = 256;
  ptrdiff_t base = 0;
  SmallVec<Table> tables;  // views of the storage below, or of a key's own index list
  std::vector<ptrdiff_t> index_own, slice_heap;
  ptrdiff_t slice_inline[kInlineOffsets];
  Offsets() = default;
  Offsets(const Offsets&) = delete;
  Offsets& operator=(const Offsets&) = delete;
};

// The offsets of the index-shape dimension; a table built here is kept in `own`.
Table index_table(const Key& key, const Selection& sel, std::span<const ptrdiff_t> strides,
                  std::vector<ptrdiff_t>& own) {
  const Shape& B = sel.index_shape;
  const size_t nb = B.size();
  size_t total = 1;
  for (size_t s : B) total *= s;
  if (total >= kMaxElements) throw std::bad_alloc();  // the count passed checked_count only
  // One index array spanning the index shape on a unit-stride axis: its indices are the
  // offsets already.
  const IndexItem* only = nullptr;
  size_t arrays = 0, only_axis = 0;
  for (size_t i = 0; i < key.size(); ++i)
    if (key[i].kind == Kind::List || key[i].kind == Kind::Array) ++arrays, only = &key[i], only_axis = i;
  if (arrays == 1 && strides[only_axis] == 1 && block_shape(*only) == B) {
    static_assert(sizeof(int64_t) == sizeof(ptrdiff_t));
    Table t;
    t.p = reinterpret_cast<const ptrdiff_t*>(only->indices.data());
    t.len = total;
    return t;
  }
  std::vector<ptrdiff_t> t(total, 0);
  if (total == 0) return owned(own, std::move(t));
  for (size_t i = 0; i < key.size(); ++i) {
    const IndexItem& it = key[i];
    if (it.kind != Kind::List && it.kind != Kind::Array) continue;
    const ptrdiff_t st = strides[i];
    const Shape bs = block_shape(it);
    const int64_t* idx = it.indices.data();
    if (bs == B) {
      for (size_t k = 0; k < total; ++k) t[k] += idx[k] * st;
      continue;
    }
    // Broadcast walk: the block's own row-major strides on its axes, 0 where it has length 1.
    SmallVec<size_t> bstr(nb, 0);
    size_t acc = 1;
    for (size_t k = 0; k < bs.size(); ++k) {
      const size_t ax = bs.size() - 1 - k;
      bstr[nb - 1 - k] = bs[ax] == 1 ? 0 : acc;
      acc *= bs[ax];
    }
    SmallVec<size_t> c(nb, 0);
    size_t pos = 0;
    for (size_t k = 0; k < total; ++k) {
      t[k] += idx[pos] * st;
      for (size_t ax = nb; ax-- > 0;) {
        pos += bstr[ax];
        if (++c[ax] < B[ax]) break;
        pos -= bstr[ax] * B[ax];
        c[ax] = 0;
      }
    }
  }
  return owned(own, std::move(t));
}

void offsets_for(Offsets& o, const Key& key, const Selection& sel, std::span<const ptrdiff_t> strides) {
  for (size_t i = 0; i < key.size(); ++i)
    if (key[i].kind == Kind::Int) o.base += key[i].index * strides[i];
  size_t slice_total = 0;
  for (const Selection::Dim& d : sel.dims)
    if (d.item >= 0) slice_total += d.len;
  ptrdiff_t* next = o.slice_inline;
  if (slice_total > Offsets::kInlineOffsets) {
    o.slice_heap.resize(slice_total);
    next = o.slice_heap.data();
  }
  for (const Selection::Dim& d : sel.dims) {
    Table view;
    if (d.item < 0) {
      view = index_table(key, sel, strides, o.index_own);
    } else {
      const IndexItem& it = key[static_cast<size_t>(d.item)];
      const ptrdiff_t st = strides[static_cast<size_t>(d.item)];
      for (size_t c = 0; c < d.len; ++c) next[c] = (it.start + static_cast<int64_t>(c) * it.step) * st;
      view.p = next;
      view.len = d.len;
      next += d.len;
    }
    o.tables.push_back(view);
  }
}

// Output positions [lo, hi) in row-major order, run by run along the last dimension:
// f(k, run_offset, table, c0, c1) for output positions k .. k + c1 - c0.
template <class F>
void walk(const Offsets& o, size_t lo, size_t hi, F&& f) {
  const size_t nd = o.tables.size();
  if (nd == 0) {
    static const ptrdiff_t zero = 0;
    if (lo < hi) f(size_t(0), o.base, &zero, size_t(0), size_t(1));
    return;
  }
  SmallVec<size_t> c(nd, 0);
  // A piece from the start (every walk on the calling thread) needs no divisions.
  for (size_t d = nd, rest = lo; rest && d-- > 0;) {
    const size_t len = o.tables[d].size();
    c[d] = rest % len;
    rest /= len;
  }
  const size_t inner = o.tables[nd - 1].size();
  const ptrdiff_t* tl = o.tables[nd - 1].data();
  size_t k = lo;
  while (k < hi) {
    ptrdiff_t run = o.base;
    for (size_t d = 0; d + 1 < nd; ++d) run += o.tables[d][c[d]];
    const size_t c0 = c[nd - 1];
    const size_t c1 = std::min(inner, c0 + (hi - k));
    f(k, run, tl, c0, c1);
    k += c1 - c0;
    c[nd - 1] = 0;
    for (size_t d = nd - 1; d-- > 0;) {
      if (++c[d] < o.tables[d].size()) break;
      c[d] = 0;
    }
  }
}

// Row-major position p of shape as an element offset.
ptrdiff_t flat_offset(uint64_t p, std::span<const size_t> shape, std::span<const ptrdiff_t> strides) {
  ptrdiff_t off = 0;
  for (size_t d = shape.size(); d-- > 0;) {
    off += static_cast<ptrdiff_t>(p % shape[d]) * strides[d];
    p /= shape[d];
  }
  return off;
}

// Integer and basic keys: the selection as a strided view of `a`.
View basic_view(const Array& a, const Key& key) {
  View v{a.ptr(), {}, {}};
  for (size_t i = 0; i < key.size(); ++i) {
    const IndexItem& it = key[i];
    if (it.kind == Kind::Int) {
      v.ptr += it.index * a.stride(i);
    } else {
      const size_t len = it.slice_length();
      v.ptr += it.start * a.stride(i);
      v.shape.push_back(len);
      // A step only matters between two elements; a lone one's step may be any size.
      v.strides.push_back(len > 1 ? it.step * a.stride(i) : a.stride(i));
    }
  }
  return v;
}

// Scattered stores into a target past the core's own cache wait on each line in turn; a
// prefetch for writing kAhead stores ahead lets the misses overlap. The writes themselves stay
// one after another in selection order.
constexpr size_t kAhead = 32;

// Small integer and basic selections: the generic strided copy spends more on its set-up (axis
// merging, tiling, the transpose test) than on the few hundred elements, so they are walked
// here, one run of the last axis at a time.
constexpr size_t kDirectCopy = 16384;

// For every element k of the view in row-major order, f(element pointer, k) along the runs:
// f(run pointer, run step, run length, first k).
template <class F>
void for_each_run(const View& v, F&& f) {
  const size_t nd = v.ndim();
  if (nd == 0) return f(v.ptr, ptrdiff_t(1), size_t(1), size_t(0));
  const size_t inner = v.shape[nd - 1];
  const ptrdiff_t step = v.strides[nd - 1];
  size_t rows = 1;
  for (size_t d = 0; d + 1 < nd; ++d) rows *= v.shape[d];
  if (inner == 0 || rows == 0) return;
  SmallVec<size_t> c(nd, 0);
  double* p = v.ptr;
  for (size_t r = 0, k = 0; r < rows; ++r, k += inner) {
    f(p, step, inner, k);
    for (size_t d = nd - 1; d-- > 0;) {
      p += v.strides[d];
      if (++c[d] < v.shape[d]) break;
      p -= v.strides[d] * static_cast<ptrdiff_t>(v.shape[d]);
      c[d] = 0;
    }
  }
}

// A run of a small selection is a few dozen values: copied inline, since a library call per
// run cost more than the copy.
inline void copy_run(double* __restrict d, const double* __restrict p, size_t len) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) __builtin_memcpy(d + i, p + i, 8 * sizeof(double));
  if (i + 4 <= len) __builtin_memcpy(d + i, p + i, 4 * sizeof(double)), i += 4;
  if (i + 2 <= len) __builtin_memcpy(d + i, p + i, 2 * sizeof(double)), i += 2;
  if (i < len) d[i] = p[i];
}

void gather_direct(const View& v, double* out) {
  for_each_run(v, [&](const double* p, ptrdiff_t step, size_t len, size_t k) {
    double* __restrict d = out + k;
    if (step == 1) {
      copy_run(d, p, len);
      return;
    }
    for (size_t i = 0; i < len; ++i) d[i] = p[static_cast<ptrdiff_t>(i) * step];
  });
}

// Integer and basic keys name every element once, so the order of the writes cannot show.
void scatter_direct(const View& v, const double* values, bool repeat_one) {
  for_each_run(v, [&](double* p, ptrdiff_t step, size_t len, size_t k) {
    if (repeat_one) {
      const double x = values[0];
      for (size_t i = 0; i < len; ++i) p[static_cast<ptrdiff_t>(i) * step] = x;
      return;
    }
    const double* s = values + k;
    if (step == 1) {
      std::memmove(p, s, len * sizeof(double));
      return;
    }
    for (size_t i = 0; i < len; ++i) p[static_cast<ptrdiff_t>(i) * step] = s[i];
  });
}

const IndexItem& mask_item(const Key& key) {
  for (const IndexItem& it : key)
    if (it.kind == Kind::Mask) return it;
  KEL_CHECK(false, "mask selection without a mask item");
}

}  // namespace

Array gather_view(const View& v) {
  Array out = unwrap_shape(Array::uninit(v.shape));
  const size_t count = out.size();
  if (count == 0) return out;
  if (count <= kDirectCopy) gather_direct(v, out.ptr());
  else copy_view_into(v, out.ptr());
  return out;
}

Array gather_multi(const Array& a, const Key& key, const Selection& sel) {
  if (sel.cls == Selection::Class::Integer || sel.cls == Selection::Class::Basic) return gather_view(basic_view(a, key));
  Array out = unwrap_shape(Array::uninit(sel.out_shape));
  if (sel.count == 0) return out;
  double* dst = out.ptr();
  if (sel.cls == Selection::Class::Mask) {
    const PositionVec& pos = mask_item(key).positions;
    if (a.is_c_contiguous()) {
      const double* src = a.ptr();
      for (size_t k = 0; k < pos.size(); ++k) dst[k] = src[pos[k]];
    } else {
      for (size_t k = 0; k < pos.size(); ++k) dst[k] = a.ptr()[flat_offset(pos[k], a.shape(), a.strides())];
    }
    return out;
  }
  Offsets o;
  offsets_for(o, key, sel, a.strides());
  const double* src = a.ptr();
  auto piece = [&](size_t lo, size_t hi) {
    walk(o, lo, hi, [&](size_t k, ptrdiff_t run, const ptrdiff_t* tl, size_t c0, size_t c1) {
      double* __restrict d = dst + k - c0;
      const double* s = src + run;
      for (size_t c = c0; c < c1; ++c) d[c] = s[tl[c]];
    });
  };
  if (sel.count >= ParallelThresholds::medium())
    pool::parallel_for(sel.count, 4096, piece);
  else
    piece(0, sel.count);
  return out;
}

void scatter_multi(Array& target, const Key& key, const Selection& sel, std::span<const double> values,
                   bool repeat_one) {
  if (sel.count == 0 || (sel.cls == Selection::Class::Mask && mask_item(key).positions.empty())) return;
  double* base = target.ptr();
  if (sel.cls == Selection::Class::Mask) {
    const PositionVec& pos = mask_item(key).positions;
    const size_t m = pos.size();
    if (target.is_c_contiguous()) {
      if (repeat_one) {
        const double x = values[0];
        for (size_t k = 0; k < m; ++k) base[pos[k]] = x;
      } else {
        for (size_t k = 0; k < m; ++k) base[pos[k]] = values[k];
      }
      return;
    }
    for (size_t k = 0; k < m; ++k)
      base[flat_offset(pos[k], target.shape(), target.strides())] = repeat_one ? values[0] : values[k];
    return;
  }
  if (sel.cls != Selection::Class::Advanced) {
    // Integer and basic keys name every element at most once: the values go through one
    // strided copy into the view of the selection.
    const View v = basic_view(target, key);
    if (sel.count <= kDirectCopy) return scatter_direct(v, values.data(), repeat_one);
    double one = values[0];
    const View from = repeat_one ? View{&one, v.shape, Strides(v.ndim(), 0)}
                                 : View{const_cast<double*>(values.data()), v.shape, c_strides(v.shape)};
    copy_strided(from, v);
    return;
  }
  Offsets o;
  offsets_for(o, key, sel, target.strides());
  const bool far = target.size() >= kFarTarget;
  if (repeat_one) {
    const double x = values[0];
    walk(o, 0, sel.count, [&](size_t, ptrdiff_t run, const ptrdiff_t* tl, size_t c0, size_t c1) {
      double* b = base + run;
      size_t c = c0;
      if (far)
        for (; c + kAhead < c1; ++c) {
          __builtin_prefetch(b + tl[c + kAhead], 1);
          b[tl[c]] = x;
        }
      for (; c < c1; ++c) b[tl[c]] = x;
    });
    return;
  }
  walk(o, 0, sel.count, [&](size_t k, ptrdiff_t run, const ptrdiff_t* tl, size_t c0, size_t c1) {
    const double* v = values.data() + k - c0;
    double* b = base + run;
    size_t c = c0;
    if (far)
      for (; c + kAhead < c1; ++c) {
        __builtin_prefetch(b + tl[c + kAhead], 1);
        b[tl[c]] = v[c];
      }
    for (; c < c1; ++c) b[tl[c]] = v[c];
  });
}

namespace {

bool gather_blocks(const double* src, ptrdiff_t stride, const double* p, size_t n, uint64_t dim, double* out) {
  // Block by block: the vector conversion with its bounds verdict, then the plain gather, which
  // reads only once the block is known inside.
  int64_t buf[kIndexBlock];
  for (size_t lo = 0; lo < n; lo += kIndexBlock) {
    const size_t len = std::min(kIndexBlock, n - lo);
    if (!convert_piece(p + lo, buf, len, dim)) return false;
    double* __restrict o = out + lo;
    if (stride == 1)
      for (size_t i = 0; i < len; ++i) o[i] = src[buf[i]];
    else
      for (size_t i = 0; i < len; ++i) o[i] = src[buf[i] * stride];
  }
  return true;
}

// Up to four indices converted alone, then read once all are known inside.
inline bool gather_few(const double* src, const double* p, size_t n, uint64_t dim, double* out) {
  int64_t k[4];
  if (!detail::kConvertIndices.by_level[0](p, k, n, dim)) return false;
  for (size_t j = 0; j < n; ++j) out[j] = src[k[j]];
  return true;
}

// Four indices known inside an axis of at most 2^31, converted in 32 bits, read by four scalar
// loads into one vector store: the gather instruction is the slower here.
__attribute__((target(KEL_TARGET_AVX2), always_inline)) inline void gather_four(const double* src, __m256d x,
                                                                              double* out) {
  const __m128i k = _mm256_cvttpd_epi32(x);
  const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(k));
  const uint64_t hi = static_cast<uint64_t>(_mm_extract_epi64(k, 1));
  const __m128d a = _mm_loadh_pd(_mm_load_sd(src + static_cast<uint32_t>(lo)), src + (lo >> 32));
  const __m128d b = _mm_loadh_pd(_mm_load_sd(src + static_cast<uint32_t>(hi)), src + (hi >> 32));
  _mm256_storeu_pd(out, _mm256_insertf128_pd(_mm256_castpd128_pd256(a), b, 1));
}

// A contiguous axis of at most 2^31: eight, then four indices at a time, each group already
// inside gathered at once with no block of converted indices in between; any other group
// converts alone first. Other axes go block by block.
__attribute__((target(KEL_TARGET_AVX2))) bool gather_avx2(const double* src, ptrdiff_t stride, const double* p,
                                                          size_t n, uint64_t dim, double* out) {
  if (stride != 1 || dim > (uint64_t(1) << 31)) return gather_blocks(src, stride, p, n, dim, out);
  const __m256d ddim = _mm256_set1_pd(static_cast<double>(dim));
  const __m256d dzero = _mm256_setzero_pd();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256d x = _mm256_loadu_pd(p + i), y = _mm256_loadu_pd(p + i + 4);
    if (_mm256_movemask_pd(_mm256_and_pd(inside_axis(x, dzero, ddim), inside_axis(y, dzero, ddim))) == 0xF) [[likely]] {
      gather_four(src, x, out + i);
      gather_four(src, y, out + i + 4);
      continue;
    }
    if (!gather_few(src, p + i, 4, dim, out + i) || !gather_few(src, p + i + 4, 4, dim, out + i + 4)) return false;
  }
  if (i + 4 <= n) {
    const __m256d x = _mm256_loadu_pd(p + i);
    if (_mm256_movemask_pd(inside_axis(x, dzero, ddim)) == 0xF) gather_four(src, x, out + i);
    else if (!gather_few(src, p + i, 4, dim, out + i)) return false;
    i += 4;
  }
  return gather_few(src, p + i, n - i, dim, out + i);
}

}  // namespace

namespace detail {
constexpr targets::Single<GatherFn> kGatherIndexed =
    targets::single("indexing gather_indexed", gather_blocks, gather_avx2, gather_avx2);
}  // namespace detail

bool gather_indexed(const double* src, ptrdiff_t stride, const double* p, size_t n, uint64_t dim, double* out) {
  return detail::kGatherIndexed()(src, stride, p, n, dim, out);
}

bool indices_inside(const double* p, size_t n, uint64_t dim, int64_t* converted) {
  if (n <= kIndexBlock) return convert_piece(p, converted, n, dim);
  int64_t buf[kIndexBlock];
  bool ok = true;
  for (size_t lo = 0; lo < n && ok; lo += kIndexBlock) ok = convert_piece(p + lo, buf, std::min(kIndexBlock, n - lo), dim);
  return ok;
}

namespace {

// One block of converted indices written in order.
inline void scatter_block(double* dst, ptrdiff_t stride, bool far, const int64_t* idx, size_t len, const double* v,
                          bool repeat_one) {
  size_t c = 0;
  if (repeat_one) {
    const double x = v[0];
    if (far)
      for (; c + kAhead < len; ++c) {
        __builtin_prefetch(dst + idx[c + kAhead] * stride, 1);
        dst[idx[c] * stride] = x;
      }
    for (; c < len; ++c) dst[idx[c] * stride] = x;
    return;
  }
  if (far)
    for (; c + kAhead < len; ++c) {
      __builtin_prefetch(dst + idx[c + kAhead] * stride, 1);
      dst[idx[c] * stride] = v[c];
    }
  if (stride == 1) {
    for (; c < len; ++c) dst[idx[c]] = v[c];
    return;
  }
  for (; c < len; ++c) dst[idx[c] * stride] = v[c];
}

}  // namespace

void scatter_indexed(double* dst, ptrdiff_t stride, bool far, const double* p, size_t n, uint64_t dim,
                     const int64_t* converted, std::span<const double> values, bool repeat_one) {
  if (converted) return scatter_block(dst, stride, far, converted, n, values.data(), repeat_one);
  // Converted again block by block: cheaper than a list of every index written and read back.
  int64_t buf[kIndexBlock];
  for (size_t lo = 0; lo < n; lo += kIndexBlock) {
    const size_t len = std::min(kIndexBlock, n - lo);
    convert_piece(p + lo, buf, len, dim);
    scatter_block(dst, stride, far, buf, len, repeat_one ? values.data() : values.data() + lo, repeat_one);
  }
}


}  // namespace kel::indexing
