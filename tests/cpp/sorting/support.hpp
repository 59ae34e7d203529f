// Small helpers shared by the sorting tests.
#pragma once

#include "lib/core/simd.hpp"

namespace kel::sort_test {

// Runs f with the instruction level forced, then restores the automatic choice.
template <class F>
auto at_level(int level, F f) {
  simd::set_level(level);
  auto r = f();
  simd::set_level(-1);
  return r;
}

}  // namespace kel::sort_test
