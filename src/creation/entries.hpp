// The creation functions, in three groups joined by the registration in register.cpp.
#pragma once
#include "lib/py/py.hpp"

namespace kel::creation {

reg::Functions data_functions();    // array, build_array
reg::Functions filled_functions();  // zeros, ones, empty, full, the _like forms, eye
reg::Functions ranges_functions();  // arange, linspace, logspace, geomspace, meshgrid

}  // namespace kel::creation
