// Splitting, deleting, compressing and choosing: results built from whole slabs of the
// row-major element list.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "lib/core/axes.hpp"
#include "lib/core/targets.hpp"
#include "manipulation/manipulation.hpp"

namespace kel::manip {

namespace {

Result<Array> new_array(std::span<const size_t> shape) {
  auto r = Array::uninit(shape);
  if (!r) return fail(shape_error_to_value_error(r.error()));
  return std::move(*r);
}

// Copies src[from, to) to out.
inline double* copy_range(double* out, const double* src, size_t from, size_t to) {
  const size_t len = to - from;
  if (len == 0) return out;
  if (len == 1) *out = src[from];
  else std::memcpy(out, src + from, len * sizeof(double));
  return out + len;
}

// Copies slabs [from, to) of outer block o of a row-major (outer, E, inner) list.
inline double* copy_slabs(double* out, const double* src, size_t E, size_t inner, size_t o, size_t from, size_t to) {
  return copy_range(out, src, (o * E + from) * inner, (o * E + to) * inner);
}

// src[j] for the kept j < E (bit j % 8 of keep[j / 8]), in order, into dst.
void compact_row(const double* src, const uint8_t* keep, size_t E, double* dst) {
  for (size_t j = 0; j < E; ++j)
    if ((keep[j / 8] >> (j % 8)) & 1) *dst++ = src[j];
}

// The same eight positions at a time, read under their kept bits (no read past the row),
// compressed to the front of a vector and stored under the mask of their count (no write past
// the row's kept elements).
__attribute__((target(KEL_TARGET_AVX512F))) void compact_row_avx512(const double* src, const uint8_t* keep, size_t E,
                                                             double* dst) {
  for (size_t j = 0; j < E; j += 8) {
    const __mmask8 m = keep[j / 8];
    const unsigned k = static_cast<unsigned>(__builtin_popcount(m));
    _mm512_mask_storeu_pd(dst, static_cast<__mmask8>((1u << k) - 1), _mm512_maskz_compress_pd(m, _mm512_maskz_loadu_pd(m, src + j)));
    dst += k;
  }
}

// For each set of kept bits of four positions, the 32-bit lanes that bring the kept doubles to
// the front of a vector, in order.
struct Compress4 {
  alignas(32) uint32_t lanes[16][8] = {};
  constexpr Compress4() {
    for (unsigned m = 0; m < 16; ++m)
      for (unsigned j = 0, k = 0; j < 4; ++j)
        if ((m >> j) & 1) lanes[m][2 * k] = 2 * j, lanes[m][2 * k + 1] = 2 * j + 1, ++k;
  }
};
constexpr Compress4 kCompress4;

// Four positions at a time, each nibble of keep bringing its kept doubles to the front of a
// vector (bits moved whole, payloads untouched). The whole vector is stored while four places
// of the row's result remain, the last ones under the mask of their count: no write past the
// row's kept elements; reads stay inside the row, the tail of under four positions one by one.
__attribute__((target(KEL_TARGET_AVX2))) void compact_row_avx2(const double* src, const uint8_t* keep, size_t E,
                                                         double* dst) {
  size_t kept = 0;
  for (size_t b = 0; b < (E + 7) / 8; ++b) kept += static_cast<size_t>(__builtin_popcount(keep[b]));
  const double* const end = dst + kept;
  size_t j = 0;
  for (; j + 4 <= E; j += 4) {
    const unsigned m = (keep[j / 8] >> (j % 8)) & 15u;
    const unsigned k = static_cast<unsigned>(__builtin_popcount(m));
    const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kCompress4.lanes[m]));
    const __m256d v = _mm256_castsi256_pd(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(_mm256_loadu_pd(src + j)), lanes));
    if (dst + 4 <= end) {
      _mm256_storeu_pd(dst, v);
    } else if (k != 0) {
      const __m256i first = _mm256_cmpgt_epi64(_mm256_set1_epi64x(k), _mm256_setr_epi64x(0, 1, 2, 3));
      _mm256_maskstore_pd(dst, first, v);
    }
    dst += k;
  }
  for (; j < E; ++j)
    if ((keep[j / 8] >> (j % 8)) & 1) *dst++ = src[j];
}

}  // namespace

namespace detail {
constexpr targets::Single<CompactRowFn> kCompactRow =
    targets::single("manipulation compact_row", compact_row, compact_row_avx2, compact_row_avx512);
}  // namespace detail

namespace {

// The row-major list of `a` as (outer, E, inner) without the slabs at `pos` (sorted, distinct,
// each below E); the result takes `shape`. The kept slabs form the same runs in every block:
// found once, then copied run by run, or gathered through their offsets when the runs are
// single elements.
Result<Array> without_slabs(const Array& a, const axes::Lanes& l, std::span<const uint64_t> pos, Shape shape) {
  Result<Array> r = new_array(shape);
  if (!r || r->size() == 0) return r;
  // Each kept run [from, to) of slabs, in order, to visit(from, to).
  auto each_run = [&](auto&& visit) {
    size_t at = 0;
    for (uint64_t p : pos) {
      if (p > at) visit(at, size_t(p));
      at = p + 1;
    }
    if (l.len > at) visit(at, l.len);
  };
  size_t nruns = 0;
  each_run([&](size_t, size_t) { ++nruns; });
  const RowMajor c(a);
  const size_t E = l.len, inner = l.inner, kept = E - pos.size();
  double* out = r->ptr();
  // Runs of under four elements on average cost a call apiece as copies: with a vector
  // version, every block is compressed eight positions at a time instead, under one bit per kept
  // position (the same for every block). The scalar loop, its reference, loses to the offsets
  // below.
  if (inner == 1 && nruns * 4 > kept && detail::kCompactRow.vector()) {
    std::vector<uint8_t> keep((E + 7) / 8, 0);
    each_run([&](size_t from, size_t to) {
      for (size_t j = from; j < to; ++j) keep[j / 8] |= uint8_t(1u << (j % 8));
    });
    detail::CompactRowFn* const row = detail::kCompactRow();
    for (size_t o = 0; o < l.outer; ++o, out += kept) row(c.data() + o * E, keep.data(), E, out);
    return r;
  }
  if (inner == 1 && nruns * 2 > kept) {
    std::vector<size_t> offsets;
    offsets.reserve(kept);
    each_run([&](size_t from, size_t to) {
      for (size_t j = from; j < to; ++j) offsets.push_back(j);
    });
    for (size_t o = 0; o < l.outer; ++o, out += kept) {
      const double* __restrict src = c.data() + o * E;
      double* __restrict dst = out;
      for (size_t j = 0; j < kept; ++j) dst[j] = src[offsets[j]];
    }
    return r;
  }
  // One block: its runs are apart (a deleted slab between any two), each one copy.
  if (l.outer == 1) {
    each_run([&](size_t from, size_t to) { out = copy_range(out, c.data(), from * inner, to * inner); });
    return r;
  }
  std::vector<std::pair<size_t, size_t>> runs;
  runs.reserve(nruns);
  each_run([&](size_t from, size_t to) { runs.emplace_back(from, to); });
  // A run that ends a block and the one that starts the next lie back to back: one copy.
  size_t start = 0, end = 0;  // the run not yet copied, in the row-major list
  for (size_t o = 0; o < l.outer; ++o)
    for (auto [from, to] : runs) {
      const size_t s = (o * E + from) * inner, e = (o * E + to) * inner;
      if (s != end) {
        out = copy_range(out, c.data(), start, end);
        start = s;
      }
      end = e;
    }
  copy_range(out, c.data(), start, end);
  return r;
}

KResult<size_t> named_axis(const Array& a, int64_t axis) {
  if (a.ndim() == 0) return kernel_error("axis out of bounds");
  return axes::normalize_axis(axis, a.ndim(), "axis out of bounds");
}

}  // namespace

// ---- split -----------------------------------------------------------------------------

Result<std::vector<Array>> split(const Array& a, const SplitRequest& req, int64_t axis) {
  const size_t d = a.ndim();
  const int64_t b = axis < 0 ? axis + static_cast<int64_t>(d) : axis;
  if (d == 0 || b < 0 || b >= static_cast<int64_t>(d)) return value_error("axis " + std::to_string(axis) + " out of bounds");
  const size_t k = static_cast<size_t>(b);
  const axes::Lanes l = axes::lanes_of(a.shape(), k);
  const uint64_t n = l.len;
  // Neighbouring equal boundaries merge as they are appended.
  std::vector<uint64_t> bounds{0};
  const auto add = [&](uint64_t v) {
    if (bounds.back() != v) bounds.push_back(v);
  };
  if (req.kind == SplitRequest::Sections) {
    const uint64_t M = req.sections;
    if (M > n) {
      // A step below one position reaches every position: n pieces, whatever M is.
      for (uint64_t v = 1; v < n; ++v) add(v);
    } else {
      for (uint64_t q = 1; q < M; ++q)
        add(static_cast<uint64_t>(static_cast<unsigned __int128>(q) * n / M));
    }
  } else if (req.kind == SplitRequest::Indices) {
    for (int64_t v : req.indices) {
      const int64_t p = v < 0 ? v + static_cast<int64_t>(n) : v;
      if (p >= 0 && static_cast<uint64_t>(p) <= n) add(static_cast<uint64_t>(p));
    }
  }
  add(n);
  const RowMajor c(a);
  std::vector<Array> out;
  out.reserve(bounds.size() - 1);
  for (size_t t = 0; t + 1 < bounds.size(); ++t) {
    const uint64_t s = bounds[t], e = bounds[t + 1];
    Shape shape = a.shape();
    shape[k] = s < e ? e - s : 0;
    Result<Array> r = new_array(shape);
    if (!r) return fail(std::move(r.error()));
    if (r->size() > 0) {
      double* p = r->ptr();
      for (size_t o = 0; o < l.outer; ++o) p = copy_slabs(p, c.data(), l.len, l.inner, o, s, e);
    }
    out.push_back(std::move(*r));
  }
  return out;
}

// ---- delete ----------------------------------------------------------------------------

Result<Array> delete_positions(const Array& a, std::span<const int64_t> indices, std::optional<int64_t> axis) {
  axes::Lanes l;
  Shape shape;
  size_t k = 0;
  if (axis) {
    auto r = named_axis(a, *axis);
    if (!r) return value_error(r.error().message);
    k = *r;
    l = axes::lanes_of(a.shape(), k);
    // No position to delete: the array itself.
    if (l.len == 0) return row_major_copy(a.view());
    shape = a.shape();
  } else {
    l.len = a.size();
    shape = Shape{l.len};
  }
  const int64_t E = static_cast<int64_t>(l.len);
  std::vector<uint64_t> pos;
  if (E > 0) {
    pos.reserve(indices.size());
    for (int64_t v : indices) {
      const int64_t p = v < 0 ? v + E : v;
      pos.push_back(p < 0 || p >= E ? static_cast<uint64_t>(E - 1) : static_cast<uint64_t>(p));
    }
    // Positions usually come in order already: the check is one pass, the sort several.
    if (!std::is_sorted(pos.begin(), pos.end())) std::sort(pos.begin(), pos.end());
    pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
  }
  shape[k] = l.len - pos.size();
  return without_slabs(a, l, pos, std::move(shape));
}

// ---- compress --------------------------------------------------------------------------

Result<Array> compress(const Array& condition, const Array& a, std::optional<int64_t> axis) {
  size_t k = 0;
  if (axis) {
    auto r = named_axis(a, *axis);
    if (!r) return value_error(r.error().message);
    k = *r;
  }
  const RowMajor truth(condition);
  const double* t = truth.data();
  const size_t c = condition.size();
  if (!axis) {
    const size_t lim = std::min(c, a.size());
    size_t count = 0;
    for (size_t i = 0; i < lim; ++i) count += t[i] != 0.0;
    // One spare slot lets the copy below run without a branch.
    Storage s = Storage::uninit(count + 1);
    Array r = Array::from_parts(std::move(s), Shape{count}, Strides{1}, 0);
    if (count == 0) return r;
    const RowMajor src(a);
    const double* x = src.data();
    double* out = r.ptr();
    size_t j = 0;
    for (size_t i = 0; i < lim; ++i) {
      out[j] = x[i];
      j += t[i] != 0.0;
    }
    return r;
  }
  const axes::Lanes l = axes::lanes_of(a.shape(), k);
  std::vector<size_t> sel;
  for (size_t j = 0, lim = std::min(c, l.len); j < lim; ++j)
    if (t[j] != 0.0) sel.push_back(j);
  Shape shape = a.shape();
  shape[k] = sel.size();
  if (sel.empty()) return new_array(shape);
  if (!a.is_c_contiguous()) return value_error("compress requires contiguous array");
  Result<Array> r = new_array(shape);
  if (!r || r->size() == 0) return r;
  const double* src = a.ptr();
  double* out = r->ptr();
  for (size_t o = 0; o < l.outer; ++o)
    for (size_t j : sel) out = copy_slabs(out, src, l.len, l.inner, o, j, j + 1);
  return r;
}

// ---- choose ----------------------------------------------------------------------------

Result<Array> choose(const Array& a, std::span<const Array> choices) {
  const size_t n = choices.size();
  if (n == 0) return value_error("choose: need at least one choice");
  if (!a.is_c_contiguous()) return value_error("choose requires contiguous a");
  const size_t k = a.ndim(), N = a.size();
  // Per choice and axis of `a`: the paired length (1 when the axis plays no part) and the
  // row-major step of that choice axis.
  struct Pick {
    const double* v;
    size_t count;
    bool same;
    SmallVec<size_t> len, step;
  };
  std::vector<Pick> picks;
  picks.reserve(n);
  for (const Array& ch : choices) {
    Pick p{ch.ptr(), ch.size(), ch.shape() == a.shape(), SmallVec<size_t>(k, 1), SmallVec<size_t>(k, 0)};
    const size_t m = ch.ndim();
    size_t acc = 1;
    for (size_t q = m; q-- > 0;) {
      const int64_t j = static_cast<int64_t>(q) - static_cast<int64_t>(m) + static_cast<int64_t>(k);
      if (j >= 0 && ch.dim(q) != 1) {
        p.len[static_cast<size_t>(j)] = ch.dim(q);
        p.step[static_cast<size_t>(j)] = acc;
      }
      acc *= ch.dim(q);
    }
    picks.push_back(std::move(p));
  }
  Result<Array> r = new_array(a.shape());
  if (!r || N == 0) return r;
  const double* x = a.ptr();
  double* out = r->ptr();
  // Choices of a's shape, of one element or empty need no coordinates: each is read as
  // base[g * step], so the loop has no branch on which was picked.
  static constexpr double kZero = 0.0;
  SmallVec<const double*> base(n, nullptr);
  SmallVec<size_t> stride(n, 0);
  bool plain = true;
  for (size_t c = 0; c < n; ++c) {
    const Pick& p = picks[c];
    if (p.count == 1) base[c] = p.v;
    else if (p.same) base[c] = p.v, stride[c] = 1;
    else if (p.count == 0) base[c] = &kZero;
    else plain = false;
  }
  if (plain) {
    const double* const* from = base.data();
    const size_t* step = stride.data();
    for (size_t g = 0; g < N; ++g) {
      const uint64_t i = float_to_index(x[g]);
      if (i >= n)
        return value_error("choose: index " + std::to_string(float_to_uint64(x[g])) + " out of range [0, " +
                           std::to_string(n) + ")");
      out[g] = from[i][g * step[i]];
    }
    return r;
  }
  SmallVec<size_t> coord(k, 0);
  for (size_t g = 0; g < N; ++g) {
    const uint64_t i = float_to_index(x[g]);
    if (i >= n)
      return value_error("choose: index " + std::to_string(float_to_uint64(x[g])) + " out of range [0, " +
                         std::to_string(n) + ")");
    const Pick& p = picks[i];
    double v;
    if (p.count == 1) {
      v = p.v[0];
    } else if (p.same) {
      v = p.v[g];
    } else if (p.count == 0) {
      v = 0.0;
    } else {
      size_t at = 0;
      for (size_t j = 0; j < k; ++j) at += std::min(coord[j], p.len[j] - 1) * p.step[j];
      v = p.v[at];
    }
    out[g] = v;
    for (size_t j = k; j-- > 0;) {
      if (++coord[j] < a.dim(j)) break;
      coord[j] = 0;
    }
  }
  return r;
}

}  // namespace kel::manip
