// Reshape, flatten, squeeze, added axes, broadcast, resize and repeat.
#include <algorithm>
#include <cstring>
#include <string>

#include "lib/core/axes.hpp"
#include "lib/core/layout.hpp"
#include "manipulation/manipulation.hpp"

namespace kel::manip {

namespace {

// Spells the request the way the error text shows it: {2, -1} becomes "[2, -1]", and an empty
// request "[]".
std::string requested_text(std::span<const int64_t> req) {
  std::string s = "[";
  for (size_t i = 0; i < req.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(req[i]);
  }
  return s + "]";
}

// out[i * k + j] = src[i] for j < k: fixed counts unrolled so the writes go as vectors.
template <size_t K>
void repeat_fixed(const double* __restrict src, size_t n, double* __restrict out) {
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < K; ++j) out[i * K + j] = src[i];
}

// Needs room for n * k values in out, which must not overlap src. Counts 1 to 4 have their own
// paths and larger ones fill a run per element: n = 2, k = 5 writes src[0] to out[0..4] and src[1]
// to out[5..9].
void repeat_each(const double* src, size_t n, uint64_t k, double* out) {
  switch (k) {
    case 1: return void(std::memcpy(out, src, n * sizeof(double)));
    case 2: return repeat_fixed<2>(src, n, out);
    case 3: return repeat_fixed<3>(src, n, out);
    case 4: return repeat_fixed<4>(src, n, out);
    default:
      for (size_t i = 0; i < n; ++i, out += k) std::fill_n(out, k, src[i]);
  }
}

}  // namespace

// Turns requested sizes into a shape for n elements, with at most one -1 standing for the size
// left over. With n = 12 and {3, -1}, known is 3 and 12 % 3 is 0, so the result is {3, 4}. An
// empty request fits a single element only.
Result<Shape> resolve_reshape(std::span<const int64_t> req, size_t n) {
  if (req.empty()) {
    if (n != 1) return value_error("cannot reshape array of size " + std::to_string(n) + " into shape []");
    return Shape{};
  }
  const auto cannot = [&] {
    return value_error("cannot reshape array of size " + std::to_string(n) + " into shape " + requested_text(req));
  };
  const auto invalid = [](int64_t v) { return value_error(std::to_string(v) + " is not a valid dimension size"); };
  size_t unknown = 0;
  for (int64_t v : req) unknown += v == -1;
  if (unknown > 1) return value_error("can only specify one unknown dimension");
  // Entries below 2 count as 1; an overflowing product can never match n.
  uint64_t known = 1;
  bool overflow = false;
  for (int64_t v : req)
    if (v >= 2 && __builtin_mul_overflow(known, uint64_t(v), &known)) overflow = true;
  Shape out;
  if (unknown == 1) {
    // Overflow is tested first, since a wrapped product can be 0 (2^32 * 2^32) and must not reach
    // the modulo. Divisibility also comes before the check of single entries, so {0, -1, 4} with n
    // = 6 reports the whole shape, not the 0.
    if (overflow || known == 0 || n % known != 0) return cannot();
    for (int64_t v : req) {
      if (v == -1) out.push_back(n / known);
      else if (v <= 0) return invalid(v);
      else out.push_back(static_cast<size_t>(v));
    }
    return out;
  }
  // Without a -1, a bad entry is reported ahead of a count mismatch. Since 0 is refused here,
  // known is at least 1 and an n of 0 fails either way.
  for (int64_t v : req) {
    if (v <= 0) return invalid(v);
    out.push_back(static_cast<size_t>(v));
  }
  if (overflow || known != n) return cannot();
  return out;
}

// Gives both parts the same new shape, so real and imaginary stay aligned; a failure in either one
// fails the whole call.
Result<NdArray> reinterpret(const NdArray& a, std::span<const size_t> shape) {
  auto d = a.data.reshaped(shape);
  if (!d) return fail(shape_error_to_value_error(d.error()));
  NdArray r{std::move(*d), std::nullopt};
  if (a.imag) {
    auto i = a.imag->reshaped(shape);
    if (!i) return fail(shape_error_to_value_error(i.error()));
    r.imag = std::move(*i);
  }
  return r;
}

Result<NdArray> reshape_array(const NdArray& a, std::span<const int64_t> requested) {
  auto shape = resolve_reshape(requested, a.size());
  if (!shape) return fail(std::move(shape.error()));
  return reinterpret(a, *shape);
}

NdArray flatten_array(const NdArray& a) {
  const size_t n = a.size();
  const std::span<const size_t> flat(&n, 1);
  auto one = [&](const Array& p) {
    Array r = unwrap_shape(Array::uninit(flat));
    // The target is described with the source's own shape but row-major strides, so any source
    // layout lands in row-major order: in a 2x3 array, element (1, 2) goes to 1 * 3 + 2 = 5.
    copy_view(p.view(), View{r.ptr(), p.shape(), c_strides(p.shape())});
    return r;
  };
  NdArray r{one(a.data), std::nullopt};
  if (a.imag) r.imag = one(*a.imag);
  return r;
}

// Appends to out without clearing it. Shape {2, 3} with steps {3, 1} and start 0 reads positions
// 0, 3, 1, 4, 2, 5.
void gather_column_major(size_t level, size_t start, std::span<const size_t> shape, std::span<const size_t> steps,
                         std::span<const double> src, std::vector<double>& out) {
  // An odometer over axes 0 .. level-1 with axis 0 fastest; no recursion, so the depth of
  // the call stack does not grow with the rank.
  for (size_t k = 0; k < level; ++k)
    if (shape[k] == 0) return;
  // With no axes there is one element, and shape[0] must not be read below.
  if (level == 0) {
    out.push_back(src[start]);
    return;
  }
  SmallVec<size_t> idx(level, 0);
  size_t pos = start;
  const size_t n0 = shape[0], s0 = steps[0];
  for (;;) {
    for (size_t i = 0; i < n0; ++i) out.push_back(src[pos + i * s0]);
    size_t k = 1;
    for (; k < level; ++k) {
      pos += steps[k];
      if (++idx[k] < shape[k]) break;
      // The axis has run its full length, so its whole travel is taken back before the carry moves
      // on to the next axis.
      pos -= steps[k] * shape[k];
      idx[k] = 0;
    }
    if (k == level) return;
  }
}

NdArray flatten_full(const NdArray& a, bool fortran) {
  // Below two axes, column-major and row-major order are the same.
  if (!fortran || a.ndim() < 2) return flatten_array(a);
  // Column-major order is the row-major order of the view with its axes reversed: one strided
  // copy straight into the result gives what gather_column_major appends.
  View v = a.data.view();
  // Shape and strides are reversed together so that each length keeps its own stride.
  std::reverse(v.shape.begin(), v.shape.end());
  std::reverse(v.strides.begin(), v.strides.end());
  const size_t n = a.size();
  Array r = Array::vector(n);
  copy_view_into(v, r.ptr());
  return NdArray::real(std::move(r));
}

// Keeps the axes of length 2 or more: {1, 3, 1, 2} becomes {3, 2}, and a shape of ones only
// becomes the empty shape.
Result<NdArray> squeeze_array(const NdArray& a) {
  Shape shape;
  for (size_t s : a.shape())
    if (s >= 2) shape.push_back(s);
  return reinterpret(a, shape);
}

Result<NdArray> expand_dims(const NdArray& a, int64_t axis) {
  const int64_t d = static_cast<int64_t>(a.ndim());
  // A negative axis counts from the end of the result, which has d + 1 axes. For shape {2, 3},
  // axis -1 gives 2 and the shape {2, 3, 1}; the accepted range is -3 to 2.
  const int64_t p = axis < 0 ? axis + d + 1 : axis;
  if (p < 0 || p > d) return value_error("axis out of bounds");
  Shape shape = a.shape();
  shape.insert(static_cast<size_t>(p), 1);
  auto r = a.data.reshaped(shape);
  if (!r) return fail(shape_error_to_value_error(r.error()));
  return NdArray::real(std::move(*r));
}

Result<NdArray> atleast(const NdArray& a, size_t rank) {
  const size_t d = a.ndim();
  if (d >= rank) return a.clone();
  Shape shape;
  if (d == 0) {
    shape = Shape(rank, 1);
    NdArray r{unwrap_shape(Array::full(shape, a.data.ptr()[0])), std::nullopt};
    if (a.imag) r.imag = unwrap_shape(Array::full(shape, a.imag->ptr()[0]));
    return r;
  }
  // A vector of length n becomes {1, n}, or {1, n, 1} for rank 3, while a matrix gets its new axis
  // at the end.
  if (d == 1) {
    shape = Shape{1, a.data.dim(0)};
    if (rank == 3) shape.push_back(1);
  } else {
    shape = a.shape();
    shape.push_back(1);
  }
  return reinterpret(a, shape);
}

Result<Array> broadcast_to(const Array& a, std::span<const size_t> shape) {
  auto v = a.broadcast_view(shape);
  // A shape whose element count is refused gets the same error as one that does not broadcast,
  // before the copy is made.
  if (!v || !checked_count(shape))
    return value_error("Cannot broadcast shape " + shape_text(a.shape()) + " to " + shape_text(shape));
  return row_major_copy(*v);
}

Result<Array> resize_cyclic(const Array& a, std::span<const size_t> shape) {
  auto t = checked_count(shape);
  if (!t) return fail(shape_error_to_value_error(t.error()));
  const size_t n = a.size();
  // An empty source has nothing to repeat, and with n = 0 the doubling loop below would never
  // advance.
  if (n == 0 && *t > 0) return fail(shape_error_to_value_error(ShapeError{ShapeErrorKind::IncompatibleShape}));
  Array r = unwrap_shape(Array::uninit(shape));
  const size_t m = *t;
  if (m == 0) return r;
  double* out = r.ptr();
  if (m <= n) {
    copy_row_major(a.view(), out, m);
    return r;
  }
  copy_view(a.view(), View{out, a.shape(), c_strides(a.shape())});
  // Doubling copies of the filled prefix.
  size_t filled = n;
  while (filled < m) {
    // Until the last copy the prefix is a whole number of cycles, so copying from its start
    // continues the pattern. With n = 3 and m = 8, filled goes 3, 6, 8. As k never exceeds filled,
    // source and target do not overlap.
    const size_t k = std::min(filled, m - filled);
    std::memcpy(out + filled, out, k * sizeof(double));
    filled += k;
  }
  return r;
}

// Without an axis the input is read in row-major order and the result is a vector: {1, 2} with
// repeats 3 gives 1, 1, 1, 2, 2, 2.
Result<Array> repeat(const Array& a, uint64_t repeats, std::optional<int64_t> axis) {
  const size_t n = a.size();
  if (!axis) {
    uint64_t total;
    if (__builtin_mul_overflow(uint64_t(n), repeats, &total) || total > uint64_t(INT64_MAX))
      return fail(shape_error_to_value_error(ShapeError{ShapeErrorKind::Overflow}));
    const size_t len = total;
    Array r = Array::vector(len);
    if (len == 0) return r;
    const RowMajor c(a);
    repeat_each(c.data(), n, repeats, r.ptr());
    return r;
  }
  if (a.ndim() == 0) return value_error("axis out of bounds");
  auto k = axes::normalize_axis(*axis, a.ndim(), "axis out of bounds");
  if (!k) return value_error(k.error().message);
  Shape shape = a.shape();
  uint64_t len;
  // The new axis length is checked by itself before checked_count sees the shape, because a
  // wrapped length could pass as a small valid one.
  if (__builtin_mul_overflow(uint64_t(shape[*k]), repeats, &len))
    return fail(shape_error_to_value_error(ShapeError{ShapeErrorKind::Overflow}));
  shape[*k] = len;
  auto total = checked_count(shape);
  if (!total) return fail(shape_error_to_value_error(total.error()));
  Array r = unwrap_shape(Array::uninit(shape));
  if (*total == 0) return r;
  const axes::Lanes l = axes::lanes_of(a.shape(), *k);
  const size_t block = l.len * l.inner;
  const RowMajor c(a);
  const double* src = c.data();
  double* out = r.ptr();
  if (block == 1) {
    repeat_each(src, l.outer, repeats, out);
    return r;
  }
  for (size_t o = 0; o < l.outer; ++o)
    for (uint64_t j = 0; j < repeats; ++j, out += block) std::memcpy(out, src + o * block, block * sizeof(double));
  return r;
}

}  // namespace kel::manip
