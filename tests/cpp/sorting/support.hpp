// Small helpers shared by the sorting tests.
#pragma once

#include "../lib/support.hpp"

namespace kel::sort_test {

// Runs f with every family forced to one instruction level, then restores the automatic choice.
template <class F>
auto at_level(int level, F f) {
  const test_support::ForcedLevel forced(level);
  return f();
}

}  // namespace kel::sort_test
