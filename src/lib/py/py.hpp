// The binding layer, for entries files: argument parsing, borrows, result wrapping, errors and
// the registration macros.
#pragma once
#include "lib/py/binding.hpp"
#include "lib/py/registry.hpp"
