#include <vector>

#include "creation/creation.hpp"

namespace kel::reg {

// The module body puts these in its own fixed order.
Functions creation_functions() {
  static const std::vector<PyMethodDef> all = [] {
    std::vector<PyMethodDef> v;
    for (Functions f : {creation::data_functions(), creation::filled_functions(), creation::ranges_functions()})
      v.insert(v.end(), f.begin(), f.end());
    return v;
  }();
  return all;
}

}  // namespace kel::reg
