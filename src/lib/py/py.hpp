// The binding layer, for entries files: errors, objects, borrows, argument parsing and the
// entry macros, and the registration macros.
#pragma once
#include "lib/py/args.hpp"
#include "lib/py/borrow.hpp"
#include "lib/py/errors.hpp"
#include "lib/py/objects.hpp"
#include "lib/py/registry.hpp"
