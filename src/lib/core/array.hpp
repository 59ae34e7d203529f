// The strided container: an owning n-d float64 array with signed element strides, a
// first-element offset and its own storage, plus the NdArray value (real part, optional
// imaginary part). The layout of one axis, or the element of a 0-d array, lives inline.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/core/errors.hpp"

namespace kel {

// Largest element count of a new array (exclusive).
inline constexpr uint64_t kMaxElements = uint64_t(1) << 60;

// A small vector with inline room for 4 items (the shapes and strides of views and of work
// in progress); size and capacity are 32-bit.
template <class T>
class SmallVec {
 public:
  static constexpr size_t kInline = 4;
  SmallVec() = default;
  explicit SmallVec(size_t n, T v = T{}) { resize(n, v); }
  SmallVec(std::initializer_list<T> il) { assign(il.begin(), il.size()); }
  SmallVec(std::span<const T> s) { assign(s.data(), s.size()); }
  template <class It>
  SmallVec(It b, It e) {
    for (; b != e; ++b) push_back(static_cast<T>(*b));
  }
  SmallVec(const SmallVec& o) { assign(o.data(), o.size()); }
  SmallVec(SmallVec&& o) noexcept { steal(o); }
  SmallVec& operator=(const SmallVec& o) {
    if (this != &o) assign(o.data(), o.size());
    return *this;
  }
  SmallVec& operator=(SmallVec&& o) noexcept {
    if (this != &o) {
      heap_.reset();
      steal(o);
    }
    return *this;
  }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  T* data() { return heap_ ? heap_.get() : inl_; }
  const T* data() const { return heap_ ? heap_.get() : inl_; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + n_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + n_; }
  T& back() { return data()[n_ - 1]; }
  const T& back() const { return data()[n_ - 1]; }
  operator std::span<const T>() const { return {data(), n_}; }
  std::span<const T> span() const { return {data(), n_}; }
  void reserve(size_t c) {
    if (c <= cap_) return;
    // Counts past 32 bits would need more memory than a process gets for the items alone.
    if (c > UINT32_MAX) throw std::bad_alloc();
    std::unique_ptr<T[]> h(new T[c]);
    std::copy(data(), data() + n_, h.get());
    heap_ = std::move(h);
    cap_ = static_cast<uint32_t>(c);
  }
  void push_back(T v) {
    if (n_ == cap_) reserve(size_t(cap_) * 2);
    data()[n_++] = v;
  }
  void pop_back() { --n_; }
  void resize(size_t n, T v = T{}) {
    reserve(n);
    for (size_t i = n_; i < n; ++i) data()[i] = v;
    n_ = static_cast<uint32_t>(n);
  }
  void insert(size_t pos, T v) {
    push_back(v);
    std::rotate(begin() + pos, end() - 1, end());
  }
  void erase(size_t pos) {
    std::copy(begin() + pos + 1, end(), begin() + pos);
    --n_;
  }
  void clear() { n_ = 0; }
  bool operator==(const SmallVec& o) const { return std::equal(begin(), end(), o.begin(), o.end()); }

 private:
  void assign(const T* p, size_t n) {
    n_ = 0;
    reserve(n);
    std::copy(p, p + n, data());
    n_ = static_cast<uint32_t>(n);
  }
  void steal(SmallVec& o) {
    n_ = o.n_;
    cap_ = o.cap_;
    if (o.heap_) {
      heap_ = std::move(o.heap_);
    } else {
      std::copy(o.inl_, o.inl_ + o.n_, inl_);
    }
    o.n_ = 0;
    o.cap_ = kInline;
  }
  // The heap pointer first: a moved-from vector then starts with a zero word, as the compiler's
  // lifetime checks of std::expected<Array, ...> expect of a string's pointer sharing it.
  std::unique_ptr<T[]> heap_;
  uint32_t n_ = 0;
  uint32_t cap_ = kInline;
  T inl_[kInline];  // items past n_ are never read: no need to clear them on every construction
};

using Shape = SmallVec<size_t>;
using Strides = SmallVec<ptrdiff_t>;

// The lengths or steps of an array, read in place: a span that also answers span() and ==, as
// a Shape does, so code reads an Array's layout and a Shape alike. It converts to a Shape
// (a copy) but a Shape does not convert to it, so that `c ? a.shape() : shape` is a Shape.
template <class T>
class DimSpan : public std::span<const T> {
 public:
  DimSpan() = default;
  DimSpan(const T* p, size_t n) : std::span<const T>(p, n) {}
  explicit DimSpan(std::span<const T> s) : std::span<const T>(s) {}
  std::span<const T> span() const { return *this; }
  friend bool operator==(DimSpan a, DimSpan b) { return std::ranges::equal(a, b); }
};
using ShapeSpan = DimSpan<size_t>;
using StridesSpan = DimSpan<ptrdiff_t>;

// Failure kinds of the container; raised as ValueError with text().
enum class ShapeErrorKind { IncompatibleShape, IncompatibleLayout, RangeLimited, OutOfBounds, Unsupported, Overflow };

struct ShapeError {
  ShapeErrorKind kind;
  std::string text() const;
};

ApiError shape_error_to_value_error(const ShapeError& e);
template <class T>
using SResult = std::expected<T, ShapeError>;

// Writes a shape as "[2, 3]".
std::string shape_text(std::span<const size_t> shape);

// Element count of a shape: the product of the non-zero sizes must fit in 2^63-1.
SResult<size_t> checked_count(std::span<const size_t> shape);
// checked_count plus the limit on new arrays: count >= 2^60 throws std::bad_alloc.
SResult<size_t> checked_new_count(std::span<const size_t> shape);

Strides c_strides(std::span<const size_t> shape);
Strides f_strides(std::span<const size_t> shape);

// Owned element storage (64-byte aligned). Zero-filled storage comes from calloc-like
// allocation without a separate pass. The storage of a held 0-d Array (Array::held_scalar)
// has no block: its one element lives in the Array, which points it there again on every
// move; such a storage exists only inside an Array.
class Storage {
 public:
  Storage() = default;
  static Storage uninit(size_t n);
  static Storage zeroed(size_t n);
  // Zero-filled storage that the caller then writes across (memory::Fill::cleared).
  static Storage cleared(size_t n);
  Storage(Storage&& o) noexcept : p_(o.p_), n_(o.n_) { o.p_ = nullptr, o.n_ = 0; }
  Storage& operator=(Storage&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_, n_ = o.n_;
      o.p_ = nullptr, o.n_ = 0;
    }
    return *this;
  }
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() { release(); }
  // A clone always has a block of its own.
  Storage clone() const;
  double* data() const { return p_; }
  size_t size() const { return n_ & ~kHeld; }

 private:
  friend class Array;
  static constexpr size_t kHeld = size_t(1) << 63;
  bool held() const { return (n_ & kHeld) != 0; }
  // A moved-from storage (no block, no element) needs no call.
  void release() {
    if (!(n_ & kHeld) && p_) release_block();
  }
  void release_block();
  // The pointer is a plain member, never in the room the held element shares with the
  // layout: a loop storing doubles could otherwise write it, and would read it again after
  // every store.
  double* p_ = nullptr;
  size_t n_ = 0;
};

// A non-owning strided view (read or write through a raw pointer).
struct View {
  double* ptr = nullptr;  // first element
  Shape shape;
  Strides strides;
  size_t ndim() const { return shape.size(); }
  size_t size() const {
    size_t n = 1;
    for (size_t s : shape) n *= s;
    return n;
  }
  bool is_c_contiguous() const;
  bool is_f_contiguous() const;
};

// The strided copies (copy.cpp). The first min(limit, size) elements of a view in row-major
// order into out[0..).
void copy_row_major(const View& v, double* out, size_t limit);
// A view's elements in row-major order into out[0..size).
void copy_view_into(const View& v, double* out);
// Copies src into dst (one shape), in cache tiles when either side steps across rows; walks
// in the destination's order when it is column-major, so the writes run contiguously.
void copy_strided(const View& src, const View& dst);

// The single loops of the transposing copy (lib/core/targets.hpp), for the tests:
// d[r * ds + c] = s[c * ss + r] for r, c < 8.
namespace targets {
template <class Fn>
struct Single;
}  // namespace targets
namespace detail {
using BlockFn = void(const double* s, ptrdiff_t ss, double* d, ptrdiff_t ds);
extern const targets::Single<BlockFn> kTransposeBlock;
extern const targets::Single<BlockFn> kStreamedBlock;  // its destination rows 64-byte aligned
}  // namespace detail

class Array {
 public:
  // Axes whose lengths and steps live in the Array itself; more take one block of their own.
  // One axis keeps an Array at 48 bytes and a 0-d or 1-D one free of any block for its layout:
  // every live ndarray holds one, and the 0-d items of an iteration are most of them.
  static constexpr size_t kInlineAxes = 1;

  // A 0-d array holding 0.0 in itself (held_scalar): no allocation.
  Array() { hold(0.0); }
  // New arrays in row-major order. The shape must pass checked_new_count (throws
  // std::bad_alloc past the element limit or when storage is refused).
  static SResult<Array> zeros(std::span<const size_t> shape);
  // Zeros of which the caller then writes about `writes` elements, spread over the block (a
  // diagonal, counts). From one write per kClearedFrom elements (16 pages) on, a cached block
  // cleared in one pass costs less than a fresh page's fault for each page written: a fault
  // costs 5 to 25 times the clearing of its page here.
  static SResult<Array> zeros(std::span<const size_t> shape, size_t writes);
  static constexpr size_t kClearedFrom = 8192;
  static SResult<Array> uninit(std::span<const size_t> shape);
  static SResult<Array> full(std::span<const size_t> shape, double v);
  static SResult<Array> from_vector(std::vector<double> values, std::span<const size_t> shape);
  static SResult<Array> from_values(std::span<const double> values, std::span<const size_t> shape);
  static Array scalar(double v);
  // A 0-d array whose element lives in the Array itself: for a value built in its final
  // place, since a pointer to the element moves with the Array.
  static Array held_scalar(double v) {
    Array a{Unfilled{}};
    a.hold(v);
    return a;
  }
  static Array vector(std::span<const double> v);
  // A 1-D array of n elements, unwritten, as uninit of the shape (n) (std::bad_alloc past the
  // element limit).
  static Array vector(size_t n);
  // Adopts storage with an explicit layout (caller guarantees it is in bounds).
  static Array from_parts(Storage s, std::span<const size_t> shape, std::span<const ptrdiff_t> strides,
                          ptrdiff_t offset);

  // No implicit copies: a clone of the storage is always spelled out.
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  Array(Array&& o) noexcept : store_(std::move(o.store_)), offset_(o.offset_), nd_(o.nd_), u_(o.u_) {
    o.nd_ = 0;
    if (store_.held()) store_.p_ = &u_.v;
  }
  Array& operator=(Array&& o) noexcept {
    if (this != &o) {
      free_dims();
      store_ = std::move(o.store_);
      offset_ = o.offset_, nd_ = o.nd_, u_ = o.u_;
      o.nd_ = 0;
      if (store_.held()) store_.p_ = &u_.v;
    }
    return *this;
  }
  ~Array() { free_dims(); }
  // A copy of the whole storage with the same layout.
  Array clone() const { return from_parts(store_.clone(), shape(), strides(), offset_); }

  size_t ndim() const { return nd_; }
  ShapeSpan shape() const { return {shape_data(), nd_}; }
  StridesSpan strides() const { return {strides_data(), nd_}; }
  size_t dim(size_t i) const { return shape_data()[i]; }
  ptrdiff_t stride(size_t i) const { return strides_data()[i]; }
  size_t size() const {
    const size_t* d = shape_data();
    size_t n = 1;
    for (size_t i = 0; i < nd_; ++i) n *= d[i];
    return n;
  }
  bool empty() const { return size() == 0; }
  double* ptr() const { return store_.data() + offset_; }  // first element
  const Storage& storage() const { return store_; }
  ptrdiff_t offset() const { return offset_; }
  View view() const { return View{ptr(), Shape(shape()), Strides(strides())}; }

  bool is_c_contiguous() const;  // row-major, axes of length 1 ignored
  bool is_f_contiguous() const;  // column-major
  // The elements fill one block with no gaps, in any axis order and any stride signs.
  bool is_dense() const;

  // Element at a multi-index (no bounds check).
  double& at(std::span<const size_t> idx) const;
  double flat_get(size_t i) const;  // i-th element in row-major order

  Array to_c() const;               // row-major copy
  std::vector<double> to_vector() const;  // elements in row-major order
  void copy_into(double* out) const;      // row-major order into out[0..size)
  // Reinterprets row-major storage under a new shape (same element count).
  SResult<Array> reshaped(std::span<const size_t> shape) const;
  // Copies of the storage with axes permuted or one axis reversed.
  Array permuted(std::span<const size_t> axes) const;
  Array reversed_axes() const;
  Array flipped(size_t axis) const;
  // Broadcast view to a larger shape (stride 0 on stretched axes).
  SResult<View> broadcast_view(std::span<const size_t> shape) const;

  // In-place layout changes for views built from copies. The new layout may be read from
  // this array's own.
  void set_layout(std::span<const size_t> shape, std::span<const ptrdiff_t> strides, ptrdiff_t offset);

 private:
  // Empty storage, filled in by from_parts (the public default holds one element).
  struct Unfilled {};
  explicit Array(Unfilled) {}
  const size_t* shape_data() const { return nd_ <= kInlineAxes ? u_.in.shape : u_.heap; }
  const ptrdiff_t* strides_data() const {
    return nd_ <= kInlineAxes ? u_.in.strides : reinterpret_cast<const ptrdiff_t*>(u_.heap + nd_);
  }
  // The element in the room of the layout, which a 0-d array does not use.
  void hold(double v) {
    u_.v = v;
    store_.p_ = &u_.v;
    store_.n_ = Storage::kHeld | 1;
  }
  void set_dims(std::span<const size_t> shape, std::span<const ptrdiff_t> strides);
  void free_dims() {
    if (nd_ > kInlineAxes) delete[] u_.heap;
  }

  Storage store_;
  ptrdiff_t offset_ = 0;
  uint32_t nd_ = 0;
  // Up to kInlineAxes lengths and steps here; past that, one block of the lengths followed by
  // the steps; for a held 0-d array its element.
  union Layout {
    struct {
      size_t shape[kInlineAxes];
      ptrdiff_t strides[kInlineAxes];
    } in;
    size_t* heap;
    double v;
  } u_{};
};

// For shapes already known to be valid (taken from an existing array).
inline Array unwrap_shape(SResult<Array> r) {
  KEL_CHECK(r.has_value(), "shape of an existing array refused");
  return std::move(*r);
}

// The imaginary part of an NdArray behind one pointer, so that a real array pays 8 bytes for
// it; the interface is the part of std::optional<Array> the code uses. Constness carries
// through to the part.
class ImagPart {
 public:
  ImagPart() = default;
  ImagPart(std::nullopt_t) {}
  ImagPart(Array a) : p_(std::make_unique<Array>(std::move(a))) {}
  ImagPart(std::optional<Array> a) {
    if (a) p_ = std::make_unique<Array>(std::move(*a));
  }
  ImagPart(ImagPart&&) noexcept = default;
  ImagPart& operator=(ImagPart&&) noexcept = default;
  ImagPart& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }
  ImagPart& operator=(Array a) {
    emplace(std::move(a));
    return *this;
  }
  ImagPart& operator=(std::optional<Array> a) {
    if (a)
      emplace(std::move(*a));
    else
      p_.reset();
    return *this;
  }
  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  Array* operator->() { return p_.get(); }
  const Array* operator->() const { return p_.get(); }
  Array& operator*() { return *p_; }
  const Array& operator*() const { return *p_; }
  // Reuses the held part's block when there is one.
  Array& emplace(Array a) {
    if (p_)
      *p_ = std::move(a);
    else
      p_ = std::make_unique<Array>(std::move(a));
    return *p_;
  }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<Array> p_;
};

// The array value of the whole system.
struct NdArray {
  Array data;
  ImagPart imag;
  bool is_complex() const { return imag.has_value(); }
  ShapeSpan shape() const { return data.shape(); }
  size_t size() const { return data.size(); }
  size_t ndim() const { return data.ndim(); }
  static NdArray real(Array a) { return NdArray{std::move(a), std::nullopt}; }
  static NdArray complex(Array re, Array im) { return NdArray{std::move(re), std::move(im)}; }
  // Copies of both parts, each keeping its layout.
  NdArray clone() const { return NdArray{data.clone(), imag ? std::optional<Array>(imag->clone()) : std::nullopt}; }
};

// --- iteration ----------------------------------------------------------------

// Walks K strided operands of one shape in row-major element order. The body gets the
// pointers of a run along the last axis, the run length and the per-operand steps:
//   f(std::array<double*, K> p, size_t len, std::array<ptrdiff_t, K> step)
template <size_t K, class F>
void for_each_run(std::span<const size_t> shape, std::array<double*, K> base,
                  std::array<std::span<const ptrdiff_t>, K> strides, F&& f) {
  const size_t nd = shape.size();
  for (size_t s : shape)
    if (s == 0) return;
  std::array<ptrdiff_t, K> step{};
  if (nd == 0) {
    f(base, size_t(1), step);
    return;
  }
  for (size_t k = 0; k < K; ++k) step[k] = strides[k][nd - 1];
  const size_t len = shape[nd - 1];
  if (nd == 1) {
    f(base, len, step);
    return;
  }
  SmallVec<size_t> idx(nd - 1, 0);
  std::array<double*, K> p = base;
  for (;;) {
    f(p, len, step);
    size_t ax = nd - 1;
    for (;;) {
      if (ax == 0) return;
      --ax;
      ++idx[ax];
      for (size_t k = 0; k < K; ++k) p[k] += strides[k][ax];
      if (idx[ax] < shape[ax]) break;
      for (size_t k = 0; k < K; ++k) p[k] -= strides[k][ax] * static_cast<ptrdiff_t>(shape[ax]);
      idx[ax] = 0;
    }
  }
}

// Calls f(double&) for every element in row-major order.
template <class F>
void for_each_element(const View& v, F&& f) {
  for_each_run<1>(v.shape, {v.ptr}, {v.strides.span()}, [&](std::array<double*, 1> p, size_t n, std::array<ptrdiff_t, 1> s) {
    double* q = p[0];
    for (size_t i = 0; i < n; ++i, q += s[0]) f(*q);
  });
}

// Copies min(count, src.size()) elements of src, in row-major order, to dest[start],
// dest[start + 1], ...; a 0-d source is one element. start + count must fit in dest.
void copy_elements_into(std::span<double> dest, size_t start, size_t count, const Array& src);

// A row-major copy of any view.
Array row_major_copy(const View& v);

// The elements of an array or a view in row-major order: its own storage when laid out so
// already, otherwise a copy held here. Valid while the source and this object live.
class RowMajor {
 public:
  explicit RowMajor(const Array& a) {
    if (a.is_c_contiguous()) {
      p_ = a.ptr();
    } else {
      p_ = copy_.emplace(a.to_c()).ptr();
    }
  }
  explicit RowMajor(const View& v) {
    if (v.is_c_contiguous()) {
      p_ = v.ptr;
    } else {
      p_ = copy_.emplace(row_major_copy(v)).ptr();
    }
  }
  const double* data() const { return p_; }

 private:
  std::optional<Array> copy_;
  const double* p_ = nullptr;
};
// The array with its axes in the order p (a permutation): a source filling one block is
// copied whole and keeps its memory order, any other is copied into row-major order.
Array permuted_part(const Array& a, std::span<const size_t> p);

// All axes reversed (data and imag, each on its own); 0-d and 1-D arrays are plain copies.
// A source filling one block keeps its memory order (the transpose of a row-major array is
// column-major); any other is copied into row-major order.
NdArray transpose_array(const NdArray& a);

}  // namespace kel
