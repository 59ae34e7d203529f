/*
 * Gives each subsystem hook an empty weak definition, so the module links whether or not a
 * subsystem supplies its own. A strong definition with the same namespace, name and parameter
 * types replaces the default at link time; with other parameter types it is a separate overload
 * and the default stays in use. A linker does not pull a member out of a static archive merely to
 * replace a weak definition it already has.
 */
#include "registry.hpp"

#define KEL_WEAK __attribute__((weak))

namespace kel::reg {

// An empty span has size 0, so a loop over it runs zero times.
KEL_WEAK Functions creation_functions() { return {}; }
KEL_WEAK Functions math_functions() { return {}; }
KEL_WEAK Functions binmath_functions() { return {}; }
KEL_WEAK Functions arith_functions() { return {}; }
KEL_WEAK Functions compare_functions() { return {}; }
KEL_WEAK Functions logic_functions() { return {}; }
KEL_WEAK Functions indexing_functions() { return {}; }
KEL_WEAK Functions fft_functions() { return {}; }
KEL_WEAK Functions bitwise_functions() { return {}; }
KEL_WEAK Functions statistics_functions() { return {}; }
KEL_WEAK Functions sorting_functions() { return {}; }
KEL_WEAK Functions searching_functions() { return {}; }
KEL_WEAK Functions setops_functions() { return {}; }
KEL_WEAK Functions manipulation_functions() { return {}; }
KEL_WEAK Functions poly_functions() { return {}; }
KEL_WEAK Functions io_functions() { return {}; }
KEL_WEAK Functions buffer_functions() { return {}; }
KEL_WEAK Functions formatting_functions() { return {}; }
KEL_WEAK Functions threadpool_functions() { return {}; }
// There is no empty type object to return, so callers must test for null.
KEL_WEAK PyTypeObject* parallel_context_type() { return nullptr; }
KEL_WEAK int register_random(PyObject*) { return 0; }
KEL_WEAK Functions linalg_functions() { return {}; }

// An empty body leaves the vectors as they were passed, keeping entries added earlier by other
// subsystems.
KEL_WEAK void ndarray_items_conversion(ClassItems&) {}
KEL_WEAK void ndarray_items_core(ClassItems&) {}
KEL_WEAK void ndarray_items_operators(ClassItems&) {}
KEL_WEAK void ndarray_items_math(ClassItems&) {}
KEL_WEAK void ndarray_items_sorting(ClassItems&) {}
KEL_WEAK void ndarray_items_statistics(ClassItems&) {}
KEL_WEAK void ndarray_items_manipulation(ClassItems&) {}
KEL_WEAK void ndarray_items_indexing(ClassItems&) {}
KEL_WEAK void ndarray_items_logic(ClassItems&) {}
KEL_WEAK void ndarray_items_linalg(ClassItems&) {}
KEL_WEAK void ndarray_items_buffer(ClassItems&) {}
KEL_WEAK void ndarray_iter_items(ClassItems&) {}

}  // namespace kel::reg
