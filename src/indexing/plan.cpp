// Selection planning: a completed key's class, bounds, index shape and result shape.
#include <algorithm>

#include "indexing/indexing.hpp"
#include "indexing/indexing_internal.hpp"

namespace kel::indexing {

// Turns a completed key and the array's shape into a Selection. plan_selection picks the class
// from the item kinds: integers only, integers with slices, a key with a mask, or anything else as
// advanced. Integer, basic and advanced keys pass check_bounds, and advanced ones also have their
// index shapes merged by fold_blocks through broadcast_index_shapes. Whichever branch fills the
// result shape, the element count is taken from it last.
std::optional<Shape> broadcast_index_shapes(std::span<const size_t> a, std::span<const size_t> b) {
  const size_t n = std::max(a.size(), b.size());
  Shape r(n, 1);
  for (size_t k = 0; k < n; ++k) {
    // Shapes align at their last axes, a missing leading axis counting as 1: (3, 1) with (4) gives
    // (3, 4).
    const size_t x = k < a.size() ? a[a.size() - 1 - k] : 1;
    const size_t y = k < b.size() ? b[b.size() - 1 - k] : 1;
    size_t z;
    if (x == y) z = x;
    else if (x == 1) z = y;
    else if (y == 1) z = x;
    else return std::nullopt;
    r[n - 1 - k] = z;
  }
  return r;
}

namespace {

using Kind = IndexItem::Kind;

// The sign test comes first because the cast would turn -1 into a huge unsigned value.
bool in_axis(int64_t v, size_t dim) { return v >= 0 && static_cast<uint64_t>(v) < dim; }

Result<void> check_bounds(const Key& key, std::span<const size_t> shape) {
  for (size_t i = 0; i < key.size(); ++i) {
    const IndexItem& it = key[i];
    // An item past the last axis gets size 0, so no integer there is in bounds.
    const size_t dim = i < shape.size() ? shape[i] : 0;
    if (it.kind == Kind::Int && !in_axis(it.index, dim)) return index_error("Index out of bounds");
    // The scan is skipped when bounded_by already equals this axis size.
    if ((it.kind == Kind::List || it.kind == Kind::Array) && it.bounded_by != dim) {
      const uint64_t d = dim;
      bool bad = false;
      for (int64_t v : it.indices) bad |= static_cast<uint64_t>(v) >= d;  // negatives wrap high
      if (bad) return index_error("Index out of bounds");
    }
  }
  return {};
}

Result<Shape> fold_blocks(const Key& key) {
  // The empty shape broadcasts with anything, so the first block's shape is taken unchanged.
  Shape b;
  for (const IndexItem& it : key) {
    if (!it.is_block()) continue;
    auto r = broadcast_index_shapes(b, block_shape(it));
    if (!r) return value_error("shape mismatch in advanced index");
    b = std::move(*r);
  }
  return b;
}

}  // namespace

// An empty key leaves all_int true and is classed as Integer. bounds_first decides which error an
// advanced key reports when it has both an index out of range and shapes that don't broadcast.
Result<Selection> plan_selection(const Key& key, std::span<const size_t> shape, bool bounds_first) {
  Selection sel;
  bool all_int = true, basic = true, has_mask = false;
  for (const IndexItem& it : key) {
    all_int &= it.kind == Kind::Int;
    basic &= it.kind == Kind::Int || it.kind == Kind::Slice;
    has_mask |= it.kind == Kind::Mask;
  }
  if (all_int || basic) {
    sel.cls = all_int ? Selection::Class::Integer : Selection::Class::Basic;
    if (auto r = check_bounds(key, shape); !r) return fail(r.error());
    for (size_t i = 0; i < key.size(); ++i)
      if (key[i].kind == Kind::Slice) {
        const size_t len = key[i].slice_length();
        sel.dims.push_back({len, static_cast<int>(i)});
        sel.out_shape.push_back(len);
      }
  } else if (has_mask) {
    sel.cls = Selection::Class::Mask;
    for (const IndexItem& it : key)
      if (it.kind == Kind::Mask) {
        sel.out_shape = Shape{it.positions.size()};
        break;
      }
  } else {
    sel.cls = Selection::Class::Advanced;
    Result<Shape> b;
    if (bounds_first) {
      if (auto r = check_bounds(key, shape); !r) return fail(r.error());
      b = fold_blocks(key);
      if (!b) return fail(b.error());
    } else {
      b = fold_blocks(key);
      if (!b) return fail(b.error());
      if (auto r = check_bounds(key, shape); !r) return fail(r.error());
    }
    sel.index_shape = *b;
    size_t blen = 1;
    for (size_t s : *b) blen *= s;  // a product of block lengths, each an existing vector's size
    // Blocks at consecutive key positions keep their place; otherwise the index axes lead.
    int first = -1, last = -1;
    bool consecutive = true;
    for (size_t i = 0; i < key.size(); ++i)
      if (key[i].is_block()) {
        // Blocks at positions 0 and 2 fail this test: last is 0, so i would have to be 1.
        if (first < 0) first = static_cast<int>(i);
        else if (static_cast<int>(i) != last + 1) consecutive = false;
        last = static_cast<int>(i);
      }
    // dims takes the index axes as one flattened entry with axis -1, while out_shape keeps them
    // apart: an index shape (2, 3) adds {6, -1} to dims but 2 and 3 to out_shape.
    auto add_b = [&] {
      sel.dims.push_back({blen, -1});
      for (size_t s : *b) sel.out_shape.push_back(s);
    };
    if (!consecutive) add_b();
    for (size_t i = 0; i < key.size(); ++i) {
      if (consecutive && static_cast<int>(i) == first) add_b();
      if (key[i].kind == Kind::Slice) {
        const size_t len = key[i].slice_length();
        sel.dims.push_back({len, static_cast<int>(i)});
        sel.out_shape.push_back(len);
      }
    }
  }
  auto n = checked_count(sel.out_shape);
  if (!n) return fail(shape_error_to_value_error(n.error()));
  sel.count = *n;
  return sel;
}

}  // namespace kel::indexing
