// The strided copies against an element-by-element reference, at every instruction level the
// processor runs: copies that trade the unit-stride axis (register blocks and their edges, in
// two and three axes, with reversed and padded axes), and the others (gathers, broadcasts);
// and the row-major prefix of copy_row_major.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "lib/core/array.hpp"
#include "../support.hpp"

using namespace kel;

namespace {

// Distinct bit patterns, -0.0 and a NaN payload among them.
std::vector<double> pattern(size_t count, double base) {
  std::vector<double> v(count);
  for (size_t k = 0; k < count; ++k) v[k] = base + static_cast<double>(k);
  v[0] = -0.0;
  if (count > 5) v[5] = std::bit_cast<double>(uint64_t(0x7ff8000000000123));
  return v;
}

using test_support::bits;

// Elements one storage block needs for a layout, and the offset of element (0, ..., 0) in it.
std::pair<size_t, ptrdiff_t> extent(const std::vector<size_t>& shape, const std::vector<ptrdiff_t>& strides) {
  ptrdiff_t lo = 0, hi = 0;
  for (size_t k = 0; k < shape.size(); ++k) {
    const ptrdiff_t reach = static_cast<ptrdiff_t>(shape[k] - 1) * strides[k];
    (reach < 0 ? lo : hi) += reach;
  }
  return {static_cast<size_t>(hi - lo + 1), -lo};
}

// dst[i] = src[i] for every index i, one element at a time.
void reference_copy(const View& src, const View& dst) {
  const size_t nd = src.ndim();
  std::vector<size_t> idx(nd, 0);
  for (size_t n = src.size(); n > 0; --n) {
    ptrdiff_t s = 0, d = 0;
    for (size_t k = 0; k < nd; ++k)
      s += static_cast<ptrdiff_t>(idx[k]) * src.strides[k], d += static_cast<ptrdiff_t>(idx[k]) * dst.strides[k];
    dst.ptr[d] = src.ptr[s];
    for (size_t k = nd; k-- > 0;) {
      if (++idx[k] < src.shape[k]) break;
      idx[k] = 0;
    }
  }
}

struct Case {
  std::vector<size_t> shape;
  std::vector<ptrdiff_t> src, dst;  // element strides
};

// Row-major and column-major strides of a shape, with `pad` elements after each run of the
// fastest axis.
std::vector<ptrdiff_t> c_of(const std::vector<size_t>& shape, size_t pad = 0) {
  std::vector<ptrdiff_t> st(shape.size());
  ptrdiff_t acc = 1;
  for (size_t k = shape.size(); k-- > 0;) {
    st[k] = acc;
    acc *= static_cast<ptrdiff_t>(shape[k] + (k + 1 == shape.size() ? pad : 0));
  }
  return st;
}
std::vector<ptrdiff_t> f_of(const std::vector<size_t>& shape, size_t pad = 0) {
  std::vector<ptrdiff_t> st(shape.size());
  ptrdiff_t acc = 1;
  for (size_t k = 0; k < shape.size(); ++k) {
    st[k] = acc;
    acc *= static_cast<ptrdiff_t>(shape[k] + (k == 0 ? pad : 0));
  }
  return st;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  // Two axes around the 8 x 8 blocks: row-major to column-major and back, with a padded
  // destination and with the slower source axis running backwards.
  for (size_t r : {8, 9, 15, 16, 17, 40})
    for (size_t c : {8, 12, 23, 64}) {
      const std::vector<size_t> s{r, c};
      out.push_back({s, c_of(s), f_of(s)});
      out.push_back({s, f_of(s), c_of(s)});
      out.push_back({s, c_of(s), f_of(s, 3)});
      out.push_back({s, {-static_cast<ptrdiff_t>(c), 1}, f_of(s)});
    }
  // Three axes: every permutation of the storage order, and one with a short axis.
  const std::vector<size_t> s3{9, 10, 11};
  out.push_back({s3, c_of(s3), f_of(s3)});
  out.push_back({s3, c_of(s3), {11, 99, 1}});
  out.push_back({s3, {1, 99, 9}, c_of(s3)});
  out.push_back({s3, {110, 1, 10}, {1, 9, 90}});
  out.push_back({{3, 16, 24}, c_of({3, 16, 24}), {1, 3, 48}});
  // Copies that keep the unit-stride axis or have none: gathers, a broadcast row, a reversed
  // row, short axes.
  out.push_back({{20, 30}, {90, 3}, c_of({20, 30})});
  out.push_back({{6, 5, 40}, {400, 80, -2}, c_of({6, 5, 40})});
  out.push_back({{6, 40}, c_of({6, 40}), {80, 2}});
  out.push_back({{20, 30}, {0, 1}, c_of({20, 30})});
  out.push_back({{20, 30}, {30, -1}, c_of({20, 30})});
  out.push_back({{7, 30}, c_of({7, 30}), f_of({7, 30})});
  out.push_back({{30, 2, 9}, c_of({30, 2, 9}), f_of({30, 2, 9})});
  return out;
}

}  // namespace

TEST(CopyStrided, EveryLayoutAndLevelMatchesTheElementWalk) {
  kel::test_support::for_each_level([&](int level) {
    for (const Case& c : cases()) {
      auto [ns, os] = extent(c.shape, c.src);
      auto [nd, od] = extent(c.shape, c.dst);
      std::vector<double> src = pattern(ns, 1000.0), want = pattern(nd, -1.0e6), got = want;
      const Shape shape(c.shape.begin(), c.shape.end());
      const View from{src.data() + os, shape, Strides(c.src.begin(), c.src.end())};
      reference_copy(from, View{want.data() + od, shape, Strides(c.dst.begin(), c.dst.end())});
      copy_strided(from, View{got.data() + od, shape, Strides(c.dst.begin(), c.dst.end())});
      EXPECT_EQ(bits(got), bits(want)) << "level " << level << ", shape " << shape_text(shape) << ", strides "
                                       << c.src[0] << ", " << c.src[1] << " to " << c.dst[0] << ", " << c.dst[1];
    }
  });
}

TEST(CopyStrided, LargePlanesIntoAlignedAndShiftedBlocks) {
  // Planes past the caches (streaming stores when every destination line is aligned), one
  // with a third axis, and one of many destination rows that start inside a cache line.
  const std::vector<Case> large = {
      {{512, 300}, c_of({512, 300}), f_of({512, 300})},
      {{2, 300, 256}, {300, 1, 600}, c_of({2, 300, 256})},
      {{5000, 12}, f_of({5000, 12}), c_of({5000, 12})},
      {{4100, 9}, f_of({4100, 9}), c_of({4100, 9}, 3)},
  };
  kel::test_support::for_each_level([&](int level) {
    for (const Case& c : large)
      for (ptrdiff_t shift : {0, 1}) {
        auto [ns, os] = extent(c.shape, c.src);
        auto [nd, od] = extent(c.shape, c.dst);
        std::vector<double> src = pattern(ns, 1000.0), want = pattern(nd + 1, -1.0e6);
        const size_t block[1] = {nd + 1};
        Array got = unwrap_shape(Array::uninit(block));
        std::copy(want.begin(), want.end(), got.ptr());
        const Shape shape(c.shape.begin(), c.shape.end());
        const Strides to(c.dst.begin(), c.dst.end());
        const View from{src.data() + os, shape, Strides(c.src.begin(), c.src.end())};
        reference_copy(from, View{want.data() + od + shift, shape, to});
        copy_strided(from, View{got.ptr() + od + shift, shape, to});
        EXPECT_EQ(bits(std::vector<double>(got.ptr(), got.ptr() + nd + 1)), bits(want))
            << "level " << level << ", shape " << shape_text(shape) << ", shift " << shift;
      }
  });
}

TEST(CopyRowMajor, PrefixesOfATransposedView) {
  // A (4, 5, 6) view of column-major storage: its row-major order steps across the storage.
  const std::vector<size_t> shape{4, 5, 6};
  std::vector<double> store = pattern(120, 3.0);
  const View v{store.data(), Shape(shape.begin(), shape.end()), Strides{1, 4, 20}};
  std::vector<double> all(120);
  reference_copy(v, View{all.data(), v.shape, c_strides(v.shape)});
  for (size_t limit : {0, 1, 5, 6, 7, 29, 30, 31, 119, 120, 500}) {
    std::vector<double> out(121, 9.0), want(121, 9.0);
    for (size_t k = 0; k < std::min<size_t>(limit, 120); ++k) want[k] = all[k];
    copy_row_major(v, out.data(), limit);
    EXPECT_EQ(bits(out), bits(want)) << "limit " << limit;
  }
}
