/*
 * Implements the array of doubles under the numeric code: a Storage block plus lengths, strides
 * and an offset, all counted in elements. Creation runs through checked_new_count, then a Storage,
 * then from_parts, which takes the layout as given. Reshaping, permuting and flipping clone the
 * block and change only the layout, while broadcast_view alone returns a window onto this array's
 * own memory. Impossible shapes come back as ShapeError, but sizes beyond the element limit throw
 * bad_alloc.
 */
#include "lib/core/array.hpp"
#include "lib/core/memory.hpp"

#include <cmath>
#include <cstdlib>
#include <numeric>


namespace kel {

std::string ShapeError::text() const {
  switch (kind) {
    case ShapeErrorKind::IncompatibleShape: return "ShapeError/IncompatibleShape: incompatible shapes";
    case ShapeErrorKind::IncompatibleLayout: return "ShapeError/IncompatibleLayout: incompatible memory layout";
    case ShapeErrorKind::RangeLimited: return "ShapeError/RangeLimited: the shape does not fit in type limits";
    case ShapeErrorKind::OutOfBounds: return "ShapeError/OutOfBounds: out of bounds indexing";
    case ShapeErrorKind::Unsupported: return "ShapeError/Unsupported: unsupported operation";
    case ShapeErrorKind::Overflow: return "ShapeError/Overflow: arithmetic overflow";
  }
  return "ShapeError";
}

ApiError shape_error_to_value_error(const ShapeError& e) { return ApiError::value(e.text()); }

std::string shape_text(std::span<const size_t> shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  s += "]";
  return s;
}

// Multiplies the non-zero lengths and applies a zero only at the end, so [2^40, 0, 2^40] is an
// Overflow even though it has no elements. This keeps the stride products in c_strides and
// f_strides, which count a zero length as 1, within ptrdiff_t. An empty shape counts 1, the single
// element of a 0-d array.
SResult<size_t> checked_count(std::span<const size_t> shape) {
  uint64_t nz = 1;
  bool zero = false;
  for (size_t s : shape) {
    if (s == 0) {
      zero = true;
      continue;
    }
    uint64_t r;
    if (__builtin_mul_overflow(nz, uint64_t(s), &r) || r > uint64_t(INT64_MAX))
      return std::unexpected(ShapeError{ShapeErrorKind::Overflow});
    nz = r;
  }
  return zero ? 0 : size_t(nz);
}

// Two kinds of failure: an overflowing product is returned as an error, while a countable size at
// or above kMaxElements throws. Callers have to be ready for both.
SResult<size_t> checked_new_count(std::span<const size_t> shape) {
  auto n = checked_count(shape);
  if (n && *n >= kMaxElements) throw std::bad_alloc();
  return n;
}

// Built from the last axis: [2, 3, 4] gives [12, 4, 1]. A zero length counts as 1, so [2, 0, 4]
// gives [4, 4, 1] and not strides of 0.
Strides c_strides(std::span<const size_t> shape) {
  Strides st(shape.size());
  ptrdiff_t acc = 1;
  for (size_t i = shape.size(); i-- > 0;) {
    st[i] = acc;
    acc *= static_cast<ptrdiff_t>(shape[i] ? shape[i] : 1);
  }
  return st;
}

// The mirror image, built from the first axis: [2, 3, 4] gives [1, 2, 6].
Strides f_strides(std::span<const size_t> shape) {
  Strides st(shape.size());
  ptrdiff_t acc = 1;
  for (size_t i = 0; i < shape.size(); ++i) {
    st[i] = acc;
    acc *= static_cast<ptrdiff_t>(shape[i] ? shape[i] : 1);
  }
  return st;
}

// --- storage ---------------------------------------------------------------------

static double* alloc_doubles(size_t n, memory::Fill fill) {
  if (n >= kMaxElements) throw std::bad_alloc();
  return memory::allocate(n, fill);
}

Storage Storage::uninit(size_t n) {
  Storage s;
  s.p_ = alloc_doubles(n, memory::Fill::any);
  s.n_ = n;
  return s;
}

Storage Storage::zeroed(size_t n) {
  Storage s;
  s.p_ = alloc_doubles(n, memory::Fill::zero);
  s.n_ = n;
  return s;
}

Storage Storage::cleared(size_t n) {
  Storage s;
  s.p_ = alloc_doubles(n, memory::Fill::cleared);
  s.n_ = n;
  return s;
}

// Copies the whole block, including elements that the array's layout does not reach, so an offset
// and strides that fit the old block also fit the copy.
Storage Storage::clone() const {
  const size_t n = size();
  Storage s = uninit(n);
  if (n) std::memcpy(s.p_, data(), n * sizeof(double));
  return s;
}

void Storage::release_block() {
  memory::release(p_, n_);
  p_ = nullptr;
  n_ = 0;
}

// --- views -----------------------------------------------------------------------

static bool contiguous_as(std::span<const size_t> shape, std::span<const ptrdiff_t> strides, bool c_order) {
  ptrdiff_t expect = 1;
  const size_t nd = shape.size();
  for (size_t k = 0; k < nd; ++k) {
    size_t i = c_order ? nd - 1 - k : k;
    // Zero lengths are looked for first because an array without elements is contiguous whatever
    // its strides; the loop below could reject it on another axis before reaching the zero.
    if (shape[i] == 0) return true;
  }
  for (size_t k = 0; k < nd; ++k) {
    size_t i = c_order ? nd - 1 - k : k;
    // An axis of length 1 is never stepped along, so its stride is ignored: shape [3, 1] with
    // strides [1, 99] is contiguous in both orders.
    if (shape[i] == 1) continue;
    if (strides[i] != expect) return false;
    expect *= static_cast<ptrdiff_t>(shape[i]);
  }
  return true;
}

bool View::is_c_contiguous() const { return contiguous_as(shape, strides, true); }
bool View::is_f_contiguous() const { return contiguous_as(shape, strides, false); }

// --- array -----------------------------------------------------------------------

Array Array::from_parts(Storage s, std::span<const size_t> shape, std::span<const ptrdiff_t> strides,
                        ptrdiff_t offset) {
  // Nothing is checked here: the caller guarantees that offset and strides keep each element
  // inside the block.
  Array a{Unfilled{}};
  a.store_ = std::move(s);
  a.set_dims(shape, strides);
  a.offset_ = offset;
  return a;
}

void Array::set_dims(std::span<const size_t> shape, std::span<const ptrdiff_t> strides) {
  const size_t nd = shape.size();
  // Counts past 32 bits would need more memory than a process has for the lengths alone.
  if (nd > UINT32_MAX) throw std::bad_alloc();
  // Copied before the old layout is given back: the new one may be read from it.
  if (nd > kInlineAxes) {
    // One allocation holds nd lengths followed by nd strides. It happens before free_dims, so a
    // throwing `new` leaves the old layout intact.
    size_t* h = new size_t[2 * nd];
    std::copy(shape.begin(), shape.end(), h);
    std::copy(strides.begin(), strides.end(), reinterpret_cast<ptrdiff_t*>(h + nd));
    free_dims();
    u_.heap = h;
  } else {
    // The inline layout and the heap pointer share the room in u_. Writing straight into u_.in
    // would destroy the pointer before free_dims has used it, and could overwrite the spans being
    // read.
    size_t sh[kInlineAxes]{};
    ptrdiff_t st[kInlineAxes]{};
    for (size_t i = 0; i < nd; ++i) sh[i] = shape[i], st[i] = strides[i];
    free_dims();
    for (size_t i = 0; i < nd; ++i) u_.in.shape[i] = sh[i], u_.in.strides[i] = st[i];
  }
  nd_ = static_cast<uint32_t>(nd);
}

void Array::set_layout(std::span<const size_t> shape, std::span<const ptrdiff_t> strides, ptrdiff_t offset) {
  if (store_.held() && !shape.empty()) {
    // The layout takes the element's room: the element moves to a block.
    Storage s = Storage::uninit(1);
    s.data()[0] = u_.v;
    // This has to come before set_dims, which overwrites u_.v. The new block has one element, so
    // an offset used to reach it must be 0.
    store_ = std::move(s);
  }
  set_dims(shape, strides);
  offset_ = offset;
}

SResult<Array> Array::zeros(std::span<const size_t> shape) {
  auto n = checked_new_count(shape);
  if (!n) return std::unexpected(n.error());
  return from_parts(Storage::zeroed(*n), Shape(shape), c_strides(shape), 0);
}

SResult<Array> Array::zeros(std::span<const size_t> shape, size_t writes) {
  auto n = checked_new_count(shape);
  if (!n) return std::unexpected(n.error());
  // The caller's expected number of writes picks the fill: cleared when it reaches about one in
  // kClearedFrom elements. The division rounds down, so an array shorter than kClearedFrom is
  // cleared even for writes = 0.
  Storage s = *n / kClearedFrom <= writes ? Storage::cleared(*n) : Storage::zeroed(*n);
  return from_parts(std::move(s), Shape(shape), c_strides(shape), 0);
}

SResult<Array> Array::uninit(std::span<const size_t> shape) {
  auto n = checked_new_count(shape);
  if (!n) return std::unexpected(n.error());
  return from_parts(Storage::uninit(*n), Shape(shape), c_strides(shape), 0);
}

SResult<Array> Array::full(std::span<const size_t> shape, double v) {
  // -0.0 == 0.0 holds, so the sign bit is tested as well; otherwise a fill with -0.0 would turn
  // into +0.0. NaN fails the comparison and takes the fill below.
  if (v == 0.0 && !std::signbit(v)) return zeros(shape);
  auto a = uninit(shape);
  if (a) std::fill_n(a->ptr(), a->size(), v);
  return a;
}

SResult<Array> Array::from_values(std::span<const double> values, std::span<const size_t> shape) {
  auto n = checked_new_count(shape);
  if (!n) return std::unexpected(n.error());
  if (*n != values.size()) return std::unexpected(ShapeError{ShapeErrorKind::OutOfBounds});
  Storage s = Storage::uninit(*n);
  if (*n) std::memcpy(s.data(), values.data(), *n * sizeof(double));
  return from_parts(std::move(s), Shape(shape), c_strides(shape), 0);
}

SResult<Array> Array::from_vector(std::vector<double> values, std::span<const size_t> shape) {
  return from_values(values, shape);
}

Array Array::scalar(double v) {
  Storage s = Storage::uninit(1);
  s.data()[0] = v;
  return from_parts(std::move(s), {}, {}, 0);
}

Array Array::vector(std::span<const double> v) {
  size_t n = v.size();
  // The dereference relies on the count matching by construction and on a single length of
  // existing doubles being too small to overflow.
  return *from_values(v, std::span<const size_t>(&n, 1));
}

Array Array::vector(size_t n) {
  if (n >= kMaxElements) throw std::bad_alloc();
  const ptrdiff_t one = 1;
  return from_parts(Storage::uninit(n), {&n, 1}, {&one, 1}, 0);
}

bool Array::is_c_contiguous() const { return contiguous_as(shape(), strides(), true); }
bool Array::is_f_contiguous() const { return contiguous_as(shape(), strides(), false); }

bool Array::is_dense() const {
  // Sort the axes by |stride|; the elements fill one block when each stride equals the
  // product of the lengths of the axes with smaller strides.
  if (is_c_contiguous()) return true;  // the usual case, without the sort
  const size_t nd = ndim();
  const size_t* shape_ = shape_data();
  const ptrdiff_t* strides_ = strides_data();
  SmallVec<size_t> ax;
  for (size_t i = 0; i < nd; ++i) {
    if (shape_[i] == 0) return true;
    if (shape_[i] != 1) ax.push_back(i);
  }
  // Absolute strides let flipped and permuted arrays count as dense: [2, 3] with strides [-1, 2]
  // passes, since 1 is followed by 1 * 2. A stride of 0 on a longer axis fails. With a negative
  // stride ptr() is not the lowest address of the block, so dense alone does not allow a walk from
  // ptr() upwards.
  std::sort(ax.begin(), ax.end(), [&](size_t a, size_t b) {
    return std::abs(strides_[a]) < std::abs(strides_[b]);
  });
  ptrdiff_t expect = 1;
  for (size_t i : ax) {
    if (std::abs(strides_[i]) != expect) return false;
    expect *= static_cast<ptrdiff_t>(shape_[i]);
  }
  return true;
}

// No bounds check; an index list shorter than the number of axes reads the rest as 0. The
// reference is writable even though the method is const.
double& Array::at(std::span<const size_t> idx) const {
  const ptrdiff_t* strides_ = strides_data();
  ptrdiff_t off = 0;
  for (size_t i = 0; i < idx.size(); ++i) off += static_cast<ptrdiff_t>(idx[i]) * strides_[i];
  return ptr()[off];
}

// `i` counts in C order whatever the strides, and is split from the last axis: for shape [2, 3], i
// = 4 gives 4 % 3 = 1 and then 4 / 3 = 1, the element [1, 1]. `i` must be below size(); on an
// empty array the remainder would divide by zero.
double Array::flat_get(size_t i) const {
  const size_t* shape_ = shape_data();
  const ptrdiff_t* strides_ = strides_data();
  ptrdiff_t off = 0;
  for (size_t k = ndim(); k-- > 0;) {
    size_t d = shape_[k];
    off += static_cast<ptrdiff_t>(i % d) * strides_[k];
    i /= d;
  }
  return ptr()[off];
}

// `out` must have room for size() doubles and receives them in C order.
void Array::copy_into(double* out) const {
  if (size() == 0) return;
  if (is_c_contiguous()) {
    std::memcpy(out, ptr(), size() * sizeof(double));
    return;
  }
  copy_view_into(view(), out);
}

Array Array::to_c() const {
  Array r = *uninit(shape());
  copy_into(r.ptr());
  return r;
}

std::vector<double> Array::to_vector() const {
  std::vector<double> v(size());
  copy_into(v.data());
  return v;
}

// Only the layout is new, so the elements must already lie in C order; other layouts are refused,
// not rearranged. A wrong count is reported before a wrong layout. The offset stays valid because
// the clone covers the whole block.
SResult<Array> Array::reshaped(std::span<const size_t> shape) const {
  auto n = checked_count(shape);
  if (!n) return std::unexpected(n.error());
  if (*n != size()) return std::unexpected(ShapeError{ShapeErrorKind::IncompatibleShape});
  if (!is_c_contiguous()) return std::unexpected(ShapeError{ShapeErrorKind::IncompatibleLayout});
  return from_parts(store_.clone(), Shape(shape), c_strides(shape), offset_);
}

// Axis k of the result is axis axes[k] of this array: shape [2, 3] with strides [3, 1] and axes
// [1, 0] becomes [3, 2] with [1, 3]. `axes` is not checked to be a permutation. The result owns
// its clone, so writes to it do not reach this array.
Array Array::permuted(std::span<const size_t> axes) const {
  const size_t* shape_ = shape_data();
  const ptrdiff_t* strides_ = strides_data();
  Shape sh;
  Strides st;
  for (size_t a : axes) sh.push_back(shape_[a]), st.push_back(strides_[a]);
  return from_parts(store_.clone(), std::move(sh), std::move(st), offset_);
}

Array Array::reversed_axes() const {
  const ShapeSpan shape_ = shape();
  const StridesSpan strides_ = strides();
  Shape sh(shape_.rbegin(), shape_.rend());
  Strides st(strides_.rbegin(), strides_.rend());
  return from_parts(store_.clone(), std::move(sh), std::move(st), offset_);
}

Array Array::flipped(size_t axis) const {
  Strides st(strides());
  ptrdiff_t off = offset_;
  // The offset moves to the last element of the axis, from which the negated stride walks back:
  // length 4, stride 1, offset 0 becomes stride -1, offset 3. On an empty axis dim - 1 would wrap
  // around, hence the test.
  if (dim(axis) > 0) off += static_cast<ptrdiff_t>(dim(axis) - 1) * st[axis];
  st[axis] = -st[axis];
  return from_parts(store_.clone(), shape(), st, off);
}

// Aligns the axes from the right; added axes and stretched axes of length 1 get stride 0. An array
// [3, 1] with strides [1, 1] seen as [2, 3, 4] has strides [0, 1, 0]. The view points into this
// array's memory and must not outlive it, and a write through a stretched axis hits the same
// element repeatedly.
SResult<View> Array::broadcast_view(std::span<const size_t> shape) const {
  const size_t nd = shape.size(), md = ndim();
  const size_t* shape_ = shape_data();
  const ptrdiff_t* strides_ = strides_data();
  if (md > nd) return std::unexpected(ShapeError{ShapeErrorKind::IncompatibleShape});
  View v{ptr(), Shape(shape), Strides(nd, 0)};
  for (size_t k = 0; k < md; ++k) {
    size_t i = nd - 1 - k, j = md - 1 - k;
    if (shape_[j] == shape[i]) v.strides[i] = strides_[j];
    else if (shape_[j] == 1) v.strides[i] = 0;
    else return std::unexpected(ShapeError{ShapeErrorKind::IncompatibleShape});
  }
  return v;
}

}  // namespace kel
