// Multi-axis subscripts without the interpreter: converted key items, the selection a
// completed key makes over an array, and the gather and scatter over it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"

namespace kel::indexing {

// Blocks for index storage, from the allocator of array storage.
void* index_alloc(size_t bytes);
void index_free(void* p, size_t bytes) noexcept;

// Index storage that a resize leaves uninitialised (the conversion writes every entry).
template <class T>
struct UninitAlloc : std::allocator<T> {
  using value_type = T;
  T* allocate(size_t n) { return static_cast<T*>(index_alloc(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { index_free(p, n * sizeof(T)); }
  template <class U>
  struct rebind {
    using other = UninitAlloc<U>;
  };
  UninitAlloc() = default;
  template <class U>
  UninitAlloc(const UninitAlloc<U>&) {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using IndexVec = std::vector<int64_t, UninitAlloc<int64_t>>;
using PositionVec = std::vector<uint64_t, UninitAlloc<uint64_t>>;

// One converted key entry. Items own their lists and refer to no Python object.
struct IndexItem {
  enum class Kind : uint8_t { Slice, Int, List, Array, Mask };
  Kind kind = Kind::Int;
  int64_t start = 0, stop = 0, step = 1;  // Slice: bounds already clamped to the axis
  int64_t index = 0;                      // Int
  IndexVec indices;                       // List, Array: row-major
  Shape shape;                            // Array: two or more axes
  PositionVec positions;                  // Mask: ascending row-major positions
  // List, Array: every index is known to lie in [0, bounded_by), found while converting.
  std::optional<uint64_t> bounded_by;

  static IndexItem integer(int64_t v) {
    IndexItem it;
    it.index = v;
    return it;
  }
  static IndexItem slice(int64_t start, int64_t stop, int64_t step) {
    IndexItem it;
    it.kind = Kind::Slice;
    it.start = start, it.stop = stop, it.step = step;
    return it;
  }
  static IndexItem list(IndexVec v) {
    IndexItem it;
    it.kind = Kind::List;
    it.indices = std::move(v);
    return it;
  }
  static IndexItem mask(PositionVec p) {
    IndexItem it;
    it.kind = Kind::Mask;
    it.positions = std::move(p);
    return it;
  }
  bool is_block() const { return kind == Kind::Int || kind == Kind::List || kind == Kind::Array; }
  // Number of positions a Slice takes.
  size_t slice_length() const;
};
using Key = std::vector<IndexItem>;

// A negative index counts once from the end; anything else passes unchanged (callers check).
inline int64_t adjust(int64_t v, size_t dim) { return v < 0 ? v + static_cast<int64_t>(dim) : v; }

// A slice over an axis of length dim, with the clamping of the interpreter's slice.indices.
// ValueError "slice step cannot be zero".
Result<IndexItem> slice_item(std::optional<int64_t> start, std::optional<int64_t> stop,
                             std::optional<int64_t> step, size_t dim);

// The same clamping for a step known not to be zero, without an item.
struct SliceBounds {
  int64_t start, stop;
};
SliceBounds clamp_slice(std::optional<int64_t> start, std::optional<int64_t> stop, int64_t step, size_t dim);

// Number of positions of a slice whose bounds are clamped to its axis.
size_t slice_length(int64_t start, int64_t stop, int64_t step);

// An index array (data read row-major, truncated toward zero, saturated, NaN as 0) as a
// List (0 or 1 axes) or an Array item, after the negative adjustment.
IndexItem index_array_to_item(const Array& a, size_t dim);

// When `a` has exactly `shape` and holds only 0.0 and 1.0 (-0.0 is 0.0, NaN neither): the Mask
// item of the positions of its values equal to 1.0, in row-major order; else nullopt.
std::optional<IndexItem> whole_mask_item(const Array& a, std::span<const size_t> shape);

// Appends whole-axis slices up to one item per axis. A key with more items than axes is an
// IndexError "Index out of bounds", unless it is a single whole-array mask.
Result<void> complete_key(Key& key, std::span<const size_t> shape);

// The broadcast of two index shapes (aligned at their last axes; a length 1 takes the other
// length, 0 included), or nullopt.
std::optional<Shape> broadcast_index_shapes(std::span<const size_t> a, std::span<const size_t> b);

// What a completed key selects, in result order. Built once, applied to any array of the
// key's shape (data and imag each with their own strides).
struct Selection {
  enum class Class : uint8_t { Integer, Basic, Mask, Advanced };
  Class cls = Class::Integer;
  Shape out_shape;
  size_t count = 1;
  // Output dimensions in row-major order: one per Slice, and for the advanced class one
  // standing for all axes of the index shape (flattened).
  struct Dim {
    size_t len;
    int item;  // the Slice's key position, or -1 for the index-shape dimension
  };
  SmallVec<Dim> dims;
  Shape index_shape;  // advanced class
};

// Checks bounds and index shapes and forms the selection. `bounds_first`: the gather tests
// bounds before the broadcast of index shapes, the scatter the other way round. Errors:
// IndexError "Index out of bounds", ValueError "shape mismatch in advanced index", ValueError
// for an output count past 2^63-1.
Result<Selection> plan_selection(const Key& key, std::span<const size_t> shape, bool bounds_first);

// The gathered elements of `a` (whose shape is the key's) as a new row-major array of the
// output shape. The advanced class runs on the pool from `medium` output elements on.
Array gather_multi(const Array& a, const Key& key, const Selection& sel);

// The elements of a view, read in row-major order, as a new row-major array of its shape: the
// gather of an integer or basic selection, on the calling thread.
Array gather_view(const View& v);

// Writes values[k] (values[0] for every k when repeat_one) into selection element k of
// `target`, in selection order: the last write to an element stays.
void scatter_multi(Array& target, const Key& key, const Selection& sel, std::span<const double> values,
                   bool repeat_one);

// One index array over one axis of length `dim`, its doubles read in place and converted as
// index_array_to_item converts them (truncated, saturated, NaN as 0, negatives from the end).
// Blocks of up to kIndexBlock converted indices live on the stack.
constexpr size_t kIndexBlock = 1024;

// out[k] = src[index k * stride] for k < n; false (out partly written) when an index lies
// outside the axis. Reads src only inside it.
bool gather_indexed(const double* src, ptrdiff_t stride, const double* p, size_t n, uint64_t dim, double* out);

// True when every index lies inside the axis; when n <= kIndexBlock, the converted indices are
// left in `converted`.
bool indices_inside(const double* p, size_t n, uint64_t dim, int64_t* converted);

// dst[index k * stride] = values[k] (values[0] when repeat_one) for k = 0, 1, ... in order, so
// the last write to an element stays; every index known inside. `converted`: the indices left
// by indices_inside when n <= kIndexBlock, else nullptr. `far`: the target is past the cache.
void scatter_indexed(double* dst, ptrdiff_t stride, bool far, const double* p, size_t n, uint64_t dim,
                     const int64_t* converted, std::span<const double> values, bool repeat_one);

// A target of at least this many elements is written with prefetches ahead of the stores.
constexpr size_t kFarTarget = size_t(1) << 17;

// The blocks of `block` elements of a's flat sequence at the true mask positions, joined.
// ValueError "masked_select: mask block beyond the end of a" when a true block runs past a.
Result<Array> masked_select(const Array& a, const Array& mask, uint64_t block);

}  // namespace kel::indexing
