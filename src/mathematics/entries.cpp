/*
 * Joins the function tables of the unary, special, signal and rounding entries into one list,
 * built on first use, and registers it beside the ndarray methods.
 */
#include <vector>

#include "mathematics/entries.hpp"

namespace kel::reg {

static Functions math_defs() {
  static const std::vector<PyMethodDef> all = [] {
    std::vector<PyMethodDef> v;
    for (Functions f : {math::unary_defs(), math::special_defs(), math::signal_defs(), math::rounding_defs()})
      v.insert(v.end(), f.begin(), f.end());
    return v;
  }();
  return all;
}
KEL_REGISTER_FUNCTIONS(math, math_defs());

KEL_REGISTER_ITEMS(ndarray, math, math::rounding_methods);

}  // namespace kel::reg
