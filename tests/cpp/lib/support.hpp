// Small helpers shared by the kernel tests below lib/.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "lib/core/array.hpp"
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

}  // namespace kel::test_support
