#include <vector>

#include "creation/entries.hpp"

namespace kel::reg {

// The module body puts these in its own fixed order.
static Functions creation_defs() {
  static const std::vector<PyMethodDef> all = [] {
    std::vector<PyMethodDef> v;
    for (Functions f : {creation::data_functions(), creation::filled_functions(), creation::ranges_functions()})
      v.insert(v.end(), f.begin(), f.end());
    return v;
  }();
  return all;
}
KEL_REGISTER_FUNCTIONS(creation, creation_defs());

}  // namespace kel::reg
