// Small helpers shared by the C++ tests.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/targets.hpp"
#include "threadpool/pool.hpp"

namespace kel::test_support {

// The bit patterns of the elements in row-major order, so -0.0 and NaN payloads compare exactly.
inline std::vector<uint64_t> bits(const Array& a) {
  std::vector<uint64_t> out;
  for (double v : a.to_vector()) out.push_back(std::bit_cast<uint64_t>(v));
  return out;
}

// Sets the `cheap` threshold for one scope and puts the old value back.
struct CheapGuard {
  size_t saved = ParallelThresholds::cheap();
  explicit CheapGuard(size_t v) { ParallelThresholds::set_cheap(v); }
  ~CheapGuard() { ParallelThresholds::set_cheap(saved); }
};

// Every per-target family at one instruction level for one scope (`ok` false, nothing forced,
// when the processor lacks it), then the automatic choice again.
struct ForcedLevel {
  explicit ForcedLevel(int level) : ok(targets::testing::force_level(level)) {}
  ~ForcedLevel() { targets::testing::release(); }
  ForcedLevel(const ForcedLevel&) = delete;
  ForcedLevel& operator=(const ForcedLevel&) = delete;
  const bool ok;
};

// body(level) for every level the processor runs, lowest first, with every family forced to it.
template <class F>
void for_each_level(F&& body) {
  for (int level = 0; level <= kel::targets::best_level(); ++level) {
    const ForcedLevel forced(level);
    SCOPED_TRACE(::testing::Message() << "level " << targets::kLevelNames[level]);
    body(level);
  }
}

}  // namespace kel::test_support
