/*
 * Joins four groups of Python method definitions into one table, built on the first call and then
 * kept, and forwards array methods to math.
 */
#include <vector>

#include "mathematics/kernels.hpp"

namespace kel::reg {

Functions math_functions() {
  static const std::vector<PyMethodDef> all = [] {
    std::vector<PyMethodDef> v;
    for (Functions f : {math::unary_defs(), math::special_defs(), math::signal_defs(), math::rounding_defs()})
      v.insert(v.end(), f.begin(), f.end());
    return v;
  }();
  return all;
}

void ndarray_items_math(ClassItems& it) { math::rounding_methods(it); }

}  // namespace kel::reg
