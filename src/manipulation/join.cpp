// Joining arrays: the container's concatenation and the functions built on it.
#include <algorithm>
#include <string>

#include "manipulation/manipulation.hpp"

namespace kel::manip {

namespace {

ShapeError shape_err(ShapeErrorKind k) { return ShapeError{k}; }

// Strides of a join result along `axis`: the joined axis outermost, row-major beneath,
// which for axis 0 is row-major and for the last axis of rank >= 2 column-major.
Strides join_strides(std::span<const size_t> shape, size_t axis) {
  const size_t d = shape.size();
  if (axis == 0) return c_strides(shape);
  if (d >= 2 && axis == d - 1) return f_strides(shape);
  Shape rest;
  for (size_t i = 0; i < d; ++i)
    if (i != axis) rest.push_back(shape[i]);
  const Strides rs = c_strides(rest);
  ptrdiff_t outer = 1;
  for (size_t s : rest) outer *= static_cast<ptrdiff_t>(s ? s : 1);
  Strides st(d);
  for (size_t i = 0, j = 0; i < d; ++i) st[i] = i == axis ? outer : rs[j++];
  return st;
}

Array new_joined(std::span<const size_t> shape, size_t axis) {
  Array r = unwrap_shape(Array::uninit(shape));
  r.set_layout(Shape(shape), join_strides(shape, axis), 0);
  return r;
}

// count parts, part(i) giving a View, joined along axis (the container's rules).
template <class Part>
SResult<Array> join(size_t count, Part part, size_t axis) {
  if (count == 0) return std::unexpected(shape_err(ShapeErrorKind::Unsupported));
  const View& first = part(0);
  const size_t d = first.ndim();
  if (axis >= d) return std::unexpected(shape_err(ShapeErrorKind::OutOfBounds));
  uint64_t total = 0;
  for (size_t k = 0; k < count; ++k) {
    const View& v = part(k);
    if (v.ndim() != d) return std::unexpected(shape_err(ShapeErrorKind::IncompatibleShape));
    for (size_t i = 0; i < d; ++i)
      if (i != axis && v.shape[i] != first.shape[i]) return std::unexpected(shape_err(ShapeErrorKind::IncompatibleShape));
    if (__builtin_add_overflow(total, uint64_t(v.shape[axis]), &total))
      return std::unexpected(shape_err(ShapeErrorKind::RangeLimited));
  }
  Shape shape = first.shape;
  shape[axis] = total;
  if (!checked_count(shape)) return std::unexpected(shape_err(ShapeErrorKind::RangeLimited));
  Array r = new_joined(shape, axis);
  if (r.size() == 0) return r;
  ptrdiff_t at = 0;
  for (size_t k = 0; k < count; ++k) {
    const View& v = part(k);
    copy_view(v, View{r.ptr() + at * r.stride(axis), v.shape, r.strides()});
    at += static_cast<ptrdiff_t>(v.shape[axis]);
  }
  return r;
}

std::vector<View> data_views(Inputs arrays) {
  std::vector<View> v;
  v.reserve(arrays.size());
  for (const NdArray* a : arrays) v.push_back(a->data.view());
  return v;
}

std::vector<View> views_of(const std::vector<Array>& arrays) {
  std::vector<View> v;
  v.reserve(arrays.size());
  for (const Array& a : arrays) v.push_back(a.view());
  return v;
}

bool any_complex(Inputs arrays) {
  for (const NdArray* a : arrays)
    if (a->imag) return true;
  return false;
}

Result<Array> lift(SResult<Array> r) {
  if (!r) return fail(shape_error_to_value_error(r.error()));
  return std::move(*r);
}

// Components of one shape joined along a new axis: each goes to index k of that axis.
Result<Array> stack_views(std::span<const size_t> common, size_t axis, std::span<const View> parts) {
  if (axis > common.size()) return value_error("axis out of bounds");
  if (parts.empty()) return fail(shape_error_to_value_error(shape_err(ShapeErrorKind::Unsupported)));
  Shape shape(common);
  shape.insert(axis, parts.size());
  if (!checked_count(shape)) return fail(shape_error_to_value_error(shape_err(ShapeErrorKind::RangeLimited)));
  Array r = new_joined(shape, axis);
  if (r.size() == 0) return r;
  Strides inner;
  for (size_t i = 0; i < shape.size(); ++i)
    if (i != axis) inner.push_back(r.stride(i));
  for (size_t k = 0; k < parts.size(); ++k)
    copy_view(parts[k], View{r.ptr() + static_cast<ptrdiff_t>(k) * r.stride(axis), Shape(common), inner});
  return r;
}

}  // namespace

SResult<Array> concatenate_parts(std::span<const View> parts, size_t axis) {
  return join(parts.size(), [&](size_t k) -> const View& { return parts[k]; }, axis);
}

std::vector<View> imag_planes(Inputs arrays) {
  // A real input's plane reads one 0.0 at every position: the values a plane of zeros holds.
  static double zero = 0.0;
  std::vector<View> out;
  out.reserve(arrays.size());
  for (const NdArray* a : arrays)
    out.push_back(a->imag ? a->imag->view() : View{&zero, a->shape(), Strides(a->ndim(), 0)});
  return out;
}

namespace {

// The imaginary parts of a join whose real parts `re` passed the checks, in re's layout. The
// joined axis is outermost in storage, so each input's slice is one block: a real input's is
// zero-filled in one pass.
Array joined_imag(Inputs arrays, const Array& re, size_t axis) {
  Array im = new_joined(re.shape(), axis);
  if (im.size() == 0) return im;
  ptrdiff_t at = 0;
  for (const NdArray* a : arrays) {
    double* slice = im.ptr() + at * im.stride(axis);
    if (a->imag) copy_view(a->imag->view(), View{slice, a->shape(), im.strides()});
    else std::fill_n(slice, a->size(), 0.0);
    at += static_cast<ptrdiff_t>(a->shape()[axis]);
  }
  return im;
}

}  // namespace

Result<NdArray> concatenate(Inputs arrays, size_t axis) {
  auto re = lift(concatenate_parts(data_views(arrays), axis));
  if (!re) return fail(std::move(re.error()));
  NdArray r = NdArray::real(std::move(*re));
  if (any_complex(arrays)) r.imag = joined_imag(arrays, r.data, axis);
  return r;
}

Result<Array> stack_arrays(std::span<const size_t> shape, size_t axis, std::vector<Array> components) {
  return stack_views(shape, axis, views_of(components));
}

Result<NdArray> stack(Inputs arrays, size_t axis) {
  if (arrays.empty()) return fail(shape_error_to_value_error(shape_err(ShapeErrorKind::Unsupported)));
  const Shape& common = arrays.front()->shape();
  for (const NdArray* a : arrays)
    if (!(a->shape() == common)) return value_error("All arrays must have the same shape");
  auto re = stack_views(common, axis, data_views(arrays));
  if (!re) return fail(std::move(re.error()));
  NdArray r = NdArray::real(std::move(*re));
  if (any_complex(arrays)) {
    auto im = stack_views(common, axis, imag_planes(arrays));
    if (!im) return fail(std::move(im.error()));
    r.imag = std::move(*im);
  }
  return r;
}

Result<Array> vstack(Inputs arrays) {
  if (arrays.empty()) return fail(shape_error_to_value_error(shape_err(ShapeErrorKind::Unsupported)));
  bool all_1d = true;
  for (const NdArray* a : arrays) all_1d = all_1d && a->ndim() == 1;
  if (all_1d) {
    const size_t len = arrays.front()->data.dim(0);
    for (const NdArray* a : arrays)
      if (a->data.dim(0) != len) return value_error("All arrays must have the same length");
    const std::vector<View> rows = data_views(arrays);
    return stack_views(rows.front().shape, 0, rows);
  }
  const auto cols = [](const NdArray* a) { return a->ndim() == 0 ? size_t(1) : a->data.dim(a->ndim() - 1); };
  const size_t c = cols(arrays.front());
  for (const NdArray* a : arrays)
    if (cols(a) != c) return value_error("All arrays must have the same number of columns");
  return lift(concatenate_parts(data_views(arrays), 0));
}

Result<Array> hstack(Inputs arrays) {
  if (arrays.empty()) return fail(shape_error_to_value_error(shape_err(ShapeErrorKind::Unsupported)));
  const size_t axis = arrays.front()->ndim() >= 2 ? 1 : 0;
  return lift(concatenate_parts(data_views(arrays), axis));
}

Result<Array> column_stack(Inputs arrays) {
  std::vector<View> parts = data_views(arrays);
  for (View& v : parts)
    if (v.ndim() == 1) {
      v.shape.push_back(1);
      v.strides.push_back(1);
    }
  return lift(concatenate_parts(parts, 1));
}

Result<Array> tile(const Array& a, std::span<const uint64_t> reps) {
  const size_t K = reps.size(), d = a.ndim();
  if (K == 0) return a.clone();
  // The final shape is checked before anything is copied.
  Shape shape;
  for (size_t i = d; i < K; ++i) shape.push_back(1);
  for (size_t s : a.shape()) shape.push_back(s);
  Shape final_shape = shape;
  for (size_t i = 0; i < K; ++i) {
    if (reps[i] < 2) continue;
    uint64_t v;
    if (__builtin_mul_overflow(uint64_t(final_shape[i]), reps[i], &v))
      return fail(shape_error_to_value_error(shape_err(ShapeErrorKind::RangeLimited)));
    final_shape[i] = v;
  }
  if (!checked_count(final_shape)) return fail(shape_error_to_value_error(shape_err(ShapeErrorKind::RangeLimited)));
  const size_t total = *checked_new_count(final_shape);
  // Leading axes are added as a reshape would add them, which refuses a layout that is not
  // row-major before anything is copied.
  View src = a.view();
  if (K > d) {
    if (!a.is_c_contiguous()) return fail(shape_error_to_value_error(shape_err(ShapeErrorKind::IncompatibleLayout)));
    src = View{a.ptr(), shape, c_strides(shape)};
  }
  if (total == 0) return unwrap_shape(Array::uninit(final_shape));
  SmallVec<size_t> repeated;
  for (size_t i = 0; i < K; ++i)
    if (reps[i] >= 2) repeated.push_back(i);
  if (repeated.empty()) {
    if (K > d) return unwrap_shape(a.reshaped(shape));
    return a.clone();
  }
  // The joins one axis at a time give every element its value in the layout of the last join;
  // the result is written in that layout at once: the input into the first tile, then each
  // repeated axis by copies of the part already filled, the innermost axis in storage first
  // so that the later copies move long runs.
  Array r = new_joined(final_shape, repeated.back());
  copy_view(src, View{r.ptr(), src.shape, r.strides()});
  std::sort(repeated.begin(), repeated.end(), [&](size_t x, size_t y) { return r.stride(x) < r.stride(y); });
  Shape filled = src.shape;
  for (size_t i : repeated) {
    const uint64_t len = filled[i];
    const ptrdiff_t step = static_cast<ptrdiff_t>(len) * r.stride(i);
    for (uint64_t done = 1; done < reps[i];) {
      const uint64_t k = std::min(done, reps[i] - done);
      View from{r.ptr(), filled, r.strides()};
      from.shape[i] = k * len;
      copy_view(from, View{r.ptr() + static_cast<ptrdiff_t>(done) * step, from.shape, r.strides()});
      done += k;
    }
    filled[i] = len * reps[i];
  }
  return r;
}

}  // namespace kel::manip
