// The merge stage of the sorting networks, at any vector width. Included only inside a target
// region, after that region's vector types: everything here has internal linkage, so each file
// compiles its own copy for its own instructions. The including file includes <utility>
// (std::swap) before its region, so that no library code is compiled for the region's target.
#pragma once

namespace kel::vsort {

namespace {

// Each lane sorted across N vectors (N of 1, 2, 4, 8 or 16) by an odd-even merge network, x(a, b)
// putting the lesser of vectors a and b in a: exchanges of whole vectors cost less than those
// within one.
template <int N, class X>
[[gnu::always_inline]] inline void odd_even_across(X x) {
  if constexpr (N == 1) {
  } else if constexpr (N == 2) {
    x(0, 1);
  } else if constexpr (N == 4) {
    x(0, 1); x(2, 3);
    x(0, 2); x(1, 3);
    x(1, 2);
  } else if constexpr (N == 8) {
    x(0, 1); x(2, 3); x(4, 5); x(6, 7);
    x(0, 2); x(1, 3); x(4, 6); x(5, 7);
    x(1, 2); x(5, 6); x(0, 4); x(3, 7);
    x(2, 6); x(1, 5);
    x(2, 4); x(3, 5);
    x(1, 2); x(3, 4); x(5, 6);
  } else {
    static_assert(N == 16);
    x(0, 1); x(2, 3); x(4, 5); x(6, 7); x(8, 9); x(10, 11); x(12, 13); x(14, 15);
    x(0, 2); x(1, 3); x(4, 6); x(5, 7); x(8, 10); x(9, 11); x(12, 14); x(13, 15);
    x(1, 2); x(5, 6); x(0, 4); x(3, 7); x(9, 10); x(13, 14); x(8, 12); x(11, 15);
    x(2, 6); x(1, 5); x(10, 14); x(9, 13); x(0, 8); x(7, 15);
    x(2, 4); x(3, 5); x(10, 12); x(11, 13);
    x(1, 2); x(3, 4); x(5, 6); x(9, 10); x(11, 12); x(13, 14);
    x(4, 12); x(2, 10); x(6, 14); x(1, 9); x(5, 13); x(3, 11);
    x(4, 8); x(6, 10); x(5, 9); x(7, 11);
    x(2, 4); x(6, 8); x(10, 12); x(3, 5); x(7, 9); x(11, 13);
    x(1, 2); x(3, 4); x(5, 6); x(7, 8); x(9, 10); x(11, 12); x(13, 14);
  }
}

// The N vectors of r, in sorted runs of From vectors (each vector sorted by default), into one
// sorted run: runs of From, 2 From, 4 From, ... vectors merged by reversing the second run of
// each pair (the pair is then bitonic) and cleaning it, across the vectors by Ops::exchange (the
// lesser of each lane to the first) and within each by Ops::clean; Ops::reverse turns a
// vector's lanes around.
template <int N, class Ops, int From = 1, class V>
[[gnu::always_inline]] inline void merge_runs(V* r) {
#pragma GCC unroll 4
  for (int R = From; R < N; R *= 2) {
#pragma GCC unroll 16
    for (int base = 0; base < N; base += 2 * R) {
#pragma GCC unroll 8
      for (int j = 0; j < R / 2; ++j) std::swap(r[base + R + j], r[base + 2 * R - 1 - j]);
#pragma GCC unroll 8
      for (int j = 0; j < R; ++j) {
        Ops::reverse(r[base + R + j]);
        Ops::exchange(r[base + j], r[base + R + j]);
      }
#pragma GCC unroll 4
      for (int d = R / 2; d >= 1; d /= 2)
#pragma GCC unroll 2
        for (int h = base; h < base + 2 * R; h += R)
#pragma GCC unroll 8
          for (int i = 0; i < R; ++i)
            if ((i & d) == 0) Ops::exchange(r[h + i], r[h + i + d]);
#pragma GCC unroll 16
      for (int i = base; i < base + 2 * R; ++i) Ops::clean(r[i]);
    }
  }
}

}  // namespace

}  // namespace kel::vsort
