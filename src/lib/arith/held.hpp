// The 0-d forms of the operator slots (arith.hpp, compare.hpp): one element of the engine's
// calling-thread route, through the same loop entry; the slot holds it in its result.
#pragma once
#include <cstddef>
#include <optional>

#include "lib/core/broadcast.hpp"

namespace kel::held {

// Below the threshold of the rule's cost the engine's routes run on the calling thread.
template <class Rule>
bool one_below_pool(const Rule&) {
  return size_t(1) < elementwise::threshold_of<Rule>();
}

// The lockstep route of two 0-d operands (engine::pair_map_rows): one element of the pair loop.
template <class Rule>
std::optional<double> held_pair(const Rule& rule, const Array& a, const Array& b) {
  if (!one_below_pool(rule)) return std::nullopt;
  double v;
  simd::pair_run(rule, a.ptr(), b.ptr(), &v, 1);
  return v;
}

// The calling-thread route of map_with_scalar on a 0-d x: one element of the scalar loop.
template <engine::Side S, class Rule>
std::optional<double> held_scalar_map(const Rule& rule, const Array& x, double s) {
  if (!one_below_pool(rule)) return std::nullopt;
  double v;
  simd::unary_run(simd::WithScalar<S == engine::Side::First, Rule>{rule, s}, x.ptr(), &v, 1);
  return v;
}

}  // namespace kel::held
