// Axis permutation, flips, rolls, quarter turns, insertion and diagonals.
#include <algorithm>
#include <cstring>
#include <string>

#include "lib/core/axes.hpp"
#include "lib/core/layout.hpp"
#include "manipulation/manipulation.hpp"

namespace kel::manip {

namespace {

// The view with the given axes running backwards.
View reversed(View v, std::span<const size_t> axes) {
  // Moving the pointer to the last element and negating the stride makes index 0 read the old end:
  // length 4, stride 1 moves it by 3, then reads 3, 2, 1, 0. An empty axis skips the move, as its
  // length minus one would wrap. An axis listed twice ends up unreversed, so callers name each
  // axis once.
  for (size_t k : axes) {
    if (v.shape[k] > 0) v.ptr += static_cast<ptrdiff_t>(v.shape[k] - 1) * v.strides[k];
    v.strides[k] = -v.strides[k];
  }
  return v;
}

// Exchanges lengths and strides while the pointer stays put, so no element moves. The new order
// shows up when the view is copied, as rot90 does through flip_along_axis.
View swapped(View v, size_t i, size_t j) {
  std::swap(v.shape[i], v.shape[j]);
  std::swap(v.strides[i], v.strides[j]);
  return v;
}

SmallVec<size_t> all_axes(size_t d) {
  SmallVec<size_t> ax(d);
  for (size_t i = 0; i < d; ++i) ax[i] = i;
  return ax;
}

// The flip of one part into a new row-major array.
Array flipped_part(const Array& a, std::optional<int64_t> axis) {
  const size_t d = a.ndim();
  if (!axis) return row_major_copy(reversed(a.view(), all_axes(d)));
  const int64_t b = *axis < 0 ? *axis + static_cast<int64_t>(d) : *axis;
  // An axis still out of range after one wrap is no error here: nothing is reversed and the result
  // is a row-major copy. flip_elements keeps the same rule.
  if (b < 0 || b >= static_cast<int64_t>(d)) return row_major_copy(a.view());
  const size_t k = static_cast<size_t>(b);
  return row_major_copy(reversed(a.view(), std::span<const size_t>(&k, 1)));
}

// Moves the last s slabs of each outer block to its front and the rest behind them, with two
// copies per block. Length 5 with shift 7 gives s = 2, so 0 1 2 3 4 becomes 3 4 0 1 2.
Array rolled_part(const Array& a, size_t axis, int64_t shift) {
  // Must come before the remainder below: an empty array can have a rolled axis of length 0, and
  // shift % 0 is undefined.
  if (a.size() == 0) return unwrap_shape(Array::uninit(a.shape()));
  const RowMajor c(a);
  const axes::Lanes l = axes::lanes_of(a.shape(), axis);
  const int64_t n = static_cast<int64_t>(l.len);
  int64_t s = shift % n;
  // The C++ remainder takes the sign of shift: -7 % 5 is -2, which becomes 3. Afterwards 0 <= s <
  // n, so head and tail both stay inside the block.
  if (s < 0) s += n;
  const size_t head = static_cast<size_t>(s) * l.inner, block = l.len * l.inner, tail = block - head;
  Array r = unwrap_shape(Array::uninit(a.shape()));
  const double* src = c.data();
  double* out = r.ptr();
  for (size_t o = 0; o < l.outer; ++o, src += block, out += block) {
    std::memcpy(out + head, src, tail * sizeof(double));
    std::memcpy(out, src + tail, head * sizeof(double));
  }
  return r;
}

// n elements from src to out; short runs without a call.
inline void copy_run(double* __restrict out, const double* __restrict src, size_t n) {
  if (n <= 4) {
    for (size_t i = 0; i < n; ++i) out[i] = src[i];
  } else {
    std::memcpy(out, src, n * sizeof(double));
  }
}

// out[t] = values[(first + t) mod count] for t < n.
inline void fill_cyclic(double* __restrict out, size_t n, const double* __restrict values, size_t count, size_t first) {
  // Needs count > 0 and first < count, because the wrap below tests for equality with count and a
  // larger start would run past the values. With count 3, first 2 and n 4, the indices read are 2,
  // 0, 1, 2.
  if (count == 1) return void(std::fill_n(out, n, values[0]));
  size_t k = first;
  for (size_t t = 0; t < n; ++t) {
    out[t] = values[k];
    if (++k == count) k = 0;
  }
}

}  // namespace

// ---- permutation -------------------------------------------------------------------------

NdArray permute(const NdArray& a, std::span<const size_t> p) {
  NdArray r{permuted_part(a.data, p), std::nullopt};
  // Both parts take the same permutation, so an element's real and imaginary values keep the same
  // coordinates.
  if (a.imag) r.imag = permuted_part(*a.imag, p);
  return r;
}

Result<NdArray> transpose_axes(const NdArray& a, const std::optional<std::vector<int64_t>>& axes) {
  const size_t d = a.ndim();
  SmallVec<size_t> p(d);
  if (!axes) {
    // Without axes the order is reversed: three axes give p = 2, 1, 0.
    for (size_t i = 0; i < d; ++i) p[i] = d - 1 - i;
    return permute(a, p);
  }
  if (axes->size() != d) return value_error("axes don't match array dimensions");
  // There are exactly d entries, so being in range and unrepeated is enough to make p a full
  // permutation. Negative entries wrap once, which accepts -d to d - 1.
  SmallVec<uint8_t> seen(d, 0);
  for (size_t i = 0; i < d; ++i) {
    int64_t v = (*axes)[i];
    if (v < 0) v += static_cast<int64_t>(d);
    if (v < 0 || v >= static_cast<int64_t>(d) || seen[static_cast<size_t>(v)])
      return value_error("axes don't match array dimensions");
    seen[static_cast<size_t>(v)] = 1;
    p[i] = static_cast<size_t>(v);
  }
  return permute(a, p);
}

Result<NdArray> moveaxis(const NdArray& a, std::span<const int64_t> source, std::span<const int64_t> destination) {
  const int64_t d = static_cast<int64_t>(a.ndim());
  if (source.size() != destination.size())
    return value_error("source and destination arguments must have the same number of elements");
  // Both lists name axes of the input (normalised once); each axis at most once per list.
  auto normalised = [&](std::span<const int64_t> list) -> Result<std::vector<size_t>> {
    std::vector<size_t> out;
    // Repeats are tested after wrapping, so 1 and -1 count as the same axis of a two-dimensional
    // array.
    SmallVec<uint8_t> seen(static_cast<size_t>(d), 0);
    for (int64_t v : list) {
      if (v < 0) v += d;
      if (v < 0 || v >= d) return value_error("axis out of bounds");
      if (seen[static_cast<size_t>(v)]) return value_error("repeated axis in moveaxis argument");
      seen[static_cast<size_t>(v)] = 1;
      out.push_back(static_cast<size_t>(v));
    }
    return out;
  };
  auto src = normalised(source);
  if (!src) return fail(std::move(src.error()));
  auto dst = normalised(destination);
  if (!dst) return fail(std::move(dst.error()));
  // The axes not moved keep their order; the moved ones go in at their destinations, in
  // ascending destination order.
  SmallVec<uint8_t> moved(static_cast<size_t>(d), 0);
  for (size_t s : *src) moved[s] = 1;
  SmallVec<size_t> order;
  for (size_t i = 0; i < static_cast<size_t>(d); ++i)
    if (!moved[i]) order.push_back(i);
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < src->size(); ++i) pairs.emplace_back((*dst)[i], (*src)[i]);
  std::sort(pairs.begin(), pairs.end());
  // Ascending order makes each position final: later insertions land further right and never shift
  // an earlier one. It also keeps each position within the current list. With three axes, source
  // {0, 1} and destination {2, 0}, order starts as 2, becomes 1 2, then 1 2 0.
  for (auto [to, from] : pairs) order.insert(to, from);
  return permute(a, order);
}

// The axes are unsigned, so nothing wraps from the end. Equal axes pass the check and give the
// identity order.
Result<NdArray> swapaxes(const NdArray& a, uint64_t axis1, uint64_t axis2) {
  const size_t d = a.ndim();
  if (axis1 >= d || axis2 >= d)
    return value_error("axis out of bounds: arr.ndim=" + std::to_string(d) + ", axis1=" + std::to_string(axis1) +
                       ", axis2=" + std::to_string(axis2));
  SmallVec<size_t> p = all_axes(d);
  std::swap(p[axis1], p[axis2]);
  NdArray r{a.data.permuted(p), std::nullopt};
  if (a.imag) r.imag = a.imag->permuted(p);
  return r;
}

// ---- flips, rolls, turns -------------------------------------------------------------------

void flip_elements(std::optional<int64_t> axis, std::span<const size_t> shape, std::span<const double> in,
                   double* out) {
  const size_t d = shape.size();
  // Both buffers are taken as dense row-major lists of the given shape, so each must hold as many
  // elements as it spans. They must not overlap. The const_cast serves the View type; v is just
  // the source of the copy.
  const View v{const_cast<double*>(in.data()), Shape(shape), c_strides(shape)};
  const View o{out, Shape(shape), c_strides(shape)};
  if (!axis) return copy_view(reversed(v, all_axes(d)), o);
  const int64_t b = *axis < 0 ? *axis + static_cast<int64_t>(d) : *axis;
  if (b < 0 || b >= static_cast<int64_t>(d)) {
    if (!in.empty()) std::memcpy(out, in.data(), in.size() * sizeof(double));
    return;
  }
  const size_t k = static_cast<size_t>(b);
  copy_view(reversed(v, std::span<const size_t>(&k, 1)), o);
}

// The axis is not checked here and must be below the number of axes.
Array flip_along_axis(const View& a, size_t axis) {
  return row_major_copy(reversed(a, std::span<const size_t>(&axis, 1)));
}

NdArray flip(const NdArray& a, std::optional<int64_t> axis) {
  NdArray r{flipped_part(a.data, axis), std::nullopt};
  if (a.imag) r.imag = flipped_part(*a.imag, axis);
  return r;
}

Result<NdArray> roll(const NdArray& a, int64_t shift, std::optional<int64_t> axis) {
  // A zero-dimensional array has no axis to normalise, so it is cloned whatever shift and axis
  // are.
  if (a.ndim() == 0) return a.clone();
  // Without an axis the first one is rolled, not the flattened list: a (2, 3) array with shift 1
  // swaps its rows.
  auto k = axes::normalize_axis(axis.value_or(0), a.ndim(), "axis out of bounds");
  if (!k) return value_error(k.error().message);
  NdArray r{rolled_part(a.data, *k, shift), std::nullopt};
  if (a.imag) r.imag = rolled_part(*a.imag, *k, shift);
  return r;
}

Result<NdArray> rot90(const NdArray& a, int64_t k, uint64_t axis1, uint64_t axis2) {
  const size_t d = a.ndim();
  if (d < 2) return value_error("rot90 requires at least 2D array");
  if (axis1 >= d || axis2 >= d) return value_error("axis out of bounds");
  if (axis1 == axis2) return value_error("axes must be different");
  // The two low bits are k mod 4 for negative turns too: -1 gives 3 and 5 gives 1.
  const unsigned q = static_cast<unsigned>(static_cast<uint64_t>(k) & 3u);
  if (q == 0) return a.clone();
  const size_t a1 = axis1, a2 = axis2;
  auto turn = [&](const Array& part) {
    const size_t both[2] = {a1, a2};
    // A half turn reverses both axes and keeps the shape, so no swap is needed.
    if (q == 2) return row_major_copy(reversed(part.view(), both));
    // A quarter turn exchanges the axes, then reverses one of them; which one sets the direction.
    // For rows 1 2 and 3 4, the swap gives 1 3 and 2 4; q = 1 then reverses a2, giving 3 1 and 4
    // 2.
    return flip_along_axis(swapped(part.view(), a1, a2), q == 1 ? a2 : a1);
  };
  NdArray r{turn(a.data), std::nullopt};
  if (a.imag) r.imag = turn(*a.imag);
  return r;
}

// ---- insertion -----------------------------------------------------------------------------

Result<Array> insert_values(const Array& a, std::span<const int64_t> indices, std::span<const double> values,
                            std::optional<int64_t> axis) {
  const RowMajor c(a);
  const double* src = c.data();
  const size_t n = a.size();
  const auto too_large = [] { return fail(shape_error_to_value_error(ShapeError{ShapeErrorKind::RangeLimited})); };
  if (!axis) {
    // Positions against the original length; each block goes before the element there.
    std::vector<size_t> pos;
    pos.reserve(indices.size());
    const int64_t N = static_cast<int64_t>(n);
    for (int64_t m : indices) {
      const int64_t p = m < 0 ? m + N : m;
      // Anything out of range, on either side, goes to the end: with n = 4, -1 becomes 3 while -9
      // and 7 become 4.
      pos.push_back(p < 0 || p > N ? n : static_cast<size_t>(p));
    }
    if (values.empty()) pos.clear();
    // Ascending positions keep p - at from wrapping below. Repeats stay, and each inserts its own
    // block: 1 2 3 with indices {1, 1} and value 9 gives 1 9 9 2 3.
    std::sort(pos.begin(), pos.end());
    uint64_t extra, total;
    // The total is proved to fit before anything is allocated: the product, the sum and the signed
    // 64-bit limit are each tested.
    if (__builtin_mul_overflow(uint64_t(pos.size()), uint64_t(values.size()), &extra) ||
        __builtin_add_overflow(extra, uint64_t(n), &total) || total > uint64_t(INT64_MAX))
      return too_large();
    Array r = Array::vector(total);
    double* out = r.ptr();
    size_t at = 0;
    for (size_t p : pos) {
      std::memcpy(out, src + at, (p - at) * sizeof(double));
      out += p - at;
      at = p;
      std::memcpy(out, values.data(), values.size() * sizeof(double));
      out += values.size();
    }
    std::memcpy(out, src + at, (n - at) * sizeof(double));
    return r;
  }
  if (a.ndim() == 0) return value_error("axis out of bounds");
  auto k = axes::normalize_axis(*axis, a.ndim(), "axis out of bounds");
  if (!k) return value_error(k.error().message);
  const axes::Lanes l = axes::lanes_of(a.shape(), *k);
  const size_t E = l.len;
  // The values' count is a divisor further down. An empty list gets past this test just when outer
  // * inner is 0, and then the empty result returns before the division.
  if (l.outer * l.inner > 0 && values.empty()) return value_error("cannot insert an empty list of values");
  std::vector<size_t> pos;
  for (int64_t m : indices) {
    const int64_t p = m < 0 ? m + static_cast<int64_t>(E) : m;
    pos.push_back(p < 0 || static_cast<uint64_t>(p) > E ? E : static_cast<size_t>(p));
  }
  std::sort(pos.begin(), pos.end());
  // Unlike the flat form, repeated positions merge into one slab. Being sorted and distinct gives
  // pos[j] >= j, so pos[j] - j cannot wrap, and the source offsets never decrease.
  pos.erase(std::unique(pos.begin(), pos.end()), pos.end());
  Shape shape = a.shape();
  shape[*k] = E + pos.size();
  if (!checked_count(shape)) return too_large();
  Array r = unwrap_shape(Array::uninit(shape));
  if (r.size() == 0) return r;
  const size_t inner = l.inner, W = pos.size(), count = values.size();
  // The source slabs between two fill slabs lie back to back, also across the end of a block:
  // one copy per run of them.
  double* out = r.ptr();
  size_t from = 0;  // start of the run not yet copied, in the row-major list
  // Example: rows 1 2 and 3 4, axis 1, index 1, values 7 8. Block 0 copies 1 and fills 7; block 1
  // copies 2 3 in one run and fills 8; the copy after the loop adds 4. The result is rows 1 7 2
  // and 3 8 4.
  for (size_t b = 0; b < l.outer; ++b) {
    // Fill slab b holds values (b * inner + t) mod count; every position of this block gets it.
    const size_t first = (b * inner) % count;
    for (size_t j = 0; j < W; ++j) {
      // Result position pos[j] of block b follows pos[j] - j of its source slabs.
      const size_t at = (b * E + pos[j] - j) * inner;
      copy_run(out, src + from, at - from);
      out += at - from;
      from = at;
      fill_cyclic(out, inner, values.data(), count, first);
      out += inner;
    }
  }
  // Copies what follows the last fill slab. With no indices, this one copy moves the whole array.
  copy_run(out, src + from, l.outer * E * inner - from);
  return r;
}

// ---- diagonals -----------------------------------------------------------------------------

Result<NdArray> diagonal_between_axes(const NdArray& a, int64_t offset, uint64_t axis1, uint64_t axis2) {
  const Array& x = a.data;
  const size_t d = x.ndim();
  if (d < 2) return value_error("diagonal requires at least 2-D array");
  if (axis1 >= d) return value_error("axis1 out of bounds");
  if (axis2 >= d) return value_error("axis2 out of bounds");
  const uint64_t r = x.dim(axis1), c = x.dim(axis2), m = std::min(r, c);
  // |offset| taken unsigned: -2^63 has no signed magnitude.
  const uint64_t mag = offset < 0 ? uint64_t(0) - static_cast<uint64_t>(offset) : static_cast<uint64_t>(offset);
  // An array without elements has no plane at index 0 of its other axes to read.
  size_t len = mag < m && x.size() > 0 ? static_cast<size_t>(m - mag) : 0;
  // A negative offset starts further down axis1, a positive one further along axis2; the other
  // start stays 0.
  const size_t row0 = offset < 0 ? static_cast<size_t>(mag) : 0, col0 = offset > 0 ? static_cast<size_t>(mag) : 0;
  Array out = Array::vector(len);
  const ptrdiff_t s1 = x.stride(axis1), s2 = x.stride(axis2);
  for (size_t j = 0; j < len; ++j) {
    const ptrdiff_t i1 = static_cast<ptrdiff_t>(j + row0), i2 = static_cast<ptrdiff_t>(j + col0);
    // Reading through strides works for any layout. Equal axes must apply their stride once:
    // adding both would reach 6 strides at j = 3 on an axis of length 4. Further axes add nothing,
    // so they stay at index 0.
    out.ptr()[j] = axis1 == axis2 ? x.ptr()[i1 * s1] : x.ptr()[i1 * s1 + i2 * s2];
  }
  return NdArray::real(std::move(out));
}

// Takes the diagonal of every plane spanned by the two axes and puts it last in the result: shape
// (2, 3, 4) with axes 1 and 2 and offset 0 gives (2, 3).
Result<Array> diagonal_ext(const Array& a, int64_t offset, int64_t axis1, int64_t axis2) {
  const int64_t d = static_cast<int64_t>(a.ndim());
  if (d < 2) return value_error("diagonal_ext: requires at least 2D array");
  if (axis1 < 0) axis1 += d;
  if (axis2 < 0) axis2 += d;
  // Compared after wrapping, so 1 and -1 are caught as equal in two dimensions.
  if (axis1 == axis2) return value_error("diagonal_ext: axis1 and axis2 cannot be equal");
  if (axis1 < 0 || axis1 >= d || axis2 < 0 || axis2 >= d) return value_error("diagonal_ext: axis out of bounds");
  const size_t a1 = static_cast<size_t>(axis1), a2 = static_cast<size_t>(axis2);
  const uint64_t r = a.dim(a1), c = a.dim(a2);
  const uint64_t mag = offset < 0 ? uint64_t(0) - static_cast<uint64_t>(offset) : static_cast<uint64_t>(offset);
  uint64_t len;
  // The offset shortens just the axis it moves along: 2 rows, 4 columns and offset 1 give min(2,
  // 3) = 2. Testing mag first keeps the unsigned subtraction from wrapping.
  if (offset >= 0) len = mag >= c ? 0 : std::min(r, c - mag);
  else len = mag >= r ? 0 : std::min(r - mag, c);
  Shape shape;
  Strides outer_strides;
  for (size_t i = 0; i < a.ndim(); ++i)
    if (i != a1 && i != a2) shape.push_back(a.dim(i)), outer_strides.push_back(a.stride(i));
  // Built before the diagonal's length joins shape, so this view walks the remaining axes alone,
  // one element per plane.
  const View outer{a.ptr(), shape, outer_strides};
  shape.push_back(static_cast<size_t>(len));
  Array out = unwrap_shape(Array::uninit(shape));
  // Returning here first lets an empty result succeed even when the input is not contiguous.
  if (out.size() == 0) return out;
  if (!a.is_c_contiguous()) return value_error("diagonal_ext requires contiguous array");
  const ptrdiff_t s1 = a.stride(a1), s2 = a.stride(a2);
  // Distance from a plane's origin to its first diagonal element. For a contiguous 3 by 4 plane,
  // s1 = 4 and s2 = 1: offset 1 reads 1, 6, 11 and offset -1 reads 4, 9.
  const ptrdiff_t first = (offset > 0 ? static_cast<ptrdiff_t>(mag) * s2 : 0) + (offset < 0 ? static_cast<ptrdiff_t>(mag) * s1 : 0);
  double* dst = out.ptr();
  // dst simply advances, which relies on the planes being visited in row-major order; the diagonal
  // is the result's last axis, so each one fills a consecutive stretch.
  for_each_element(outer, [&](double& base) {
    const double* p = &base + first;
    for (uint64_t j = 0; j < len; ++j, p += s1 + s2) *dst++ = *p;
  });
  return out;
}

}  // namespace kel::manip
