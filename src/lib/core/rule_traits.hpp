// The traits an element rule carries as members, read by the engines:
//   static constexpr Cost cost = Cost::Expensive;     the pool threshold of its maps
//   static constexpr simd::Unary table = ...;          (or simd::Binary) its entry in the
//                                                      per-instruction-set tables
//   void run(const double* x, double* r, size_t n) const;  its own contiguous loop, giving
//                                                      the bits of operator() (a rule of a
//                                                      subsystem with tables of its own)
// A rule without `cost` is cheap; one without `table` or `run` keeps the engine's own loop.
#pragma once

namespace kel {

enum class Cost { Cheap, Medium, Expensive };

template <class R>
constexpr Cost cost_of() {
  if constexpr (requires { R::cost; })
    return R::cost;
  else
    return Cost::Cheap;
}

}  // namespace kel
