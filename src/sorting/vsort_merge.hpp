// The merge stage of the sorting networks, at any vector width. Included only inside a target
// region, after that region's vector types: everything here has internal linkage, so each file
// compiles its own copy for its own instructions. The including file includes <utility>
// (std::swap) before its region, so that no library code is compiled for the region's target.
#pragma once

namespace kel::vsort {

namespace {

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
