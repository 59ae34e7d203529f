// Argument converters shared by the manipulation entries files.
#pragma once
#include <cstdint>
#include <vector>

#include "lib/py/py.hpp"

namespace kel::manip {

// A sequence (not a str, not a bare integer) of non-negative integers, with the parameter's
// note on failure.
std::vector<uint64_t> u64_list(const py::Args& args, size_t i);

}  // namespace kel::manip
