// How subsystems contribute to the module and to class ndarray. Each subsystem defines the
// functions below that it owns; the weak defaults in registry.cpp stand in for subsystems that
// are not built, so the module body stays in its fixed order as they land.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>
#include <vector>

namespace kel::reg {

using Functions = std::span<const PyMethodDef>;

// Items a subsystem adds to class ndarray. Methods are put in the class's fixed order by
// name; getters keep the order given; slots are set as given.
struct ClassItems {
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getsets;
  std::vector<PyType_Slot> slots;
};

// Functions of the module body's own list, by family. The body adds them in its fixed name
// order, so a family may list its functions in any order.
Functions creation_functions();    // array, build_array, zeros, ... meshgrid
Functions math_functions();        // sin ... fmin, polymul (one-operand math and friends)
Functions binmath_functions();     // arctan2, hypot, gcd, lcm, nextafter, copysign, ldexp, fmax, fmin
Functions arith_functions();       // add ... mod_
Functions compare_functions();     // greater ... less_equal
Functions logic_functions();       // logical_and ... minimum
Functions indexing_functions();    // getitem_multi, getitem_scalar, setitem_multi, iscomplex_cpx, masked_select
Functions fft_functions();         // py_fft_ndarray ... py_irfft_ndarray

// Registration routines (each adds its subsystem's functions in its own order).
Functions bitwise_functions();
Functions statistics_functions();
Functions sorting_functions();
Functions searching_functions();
Functions setops_functions();
Functions manipulation_functions();
Functions poly_functions();
Functions io_functions();
Functions buffer_functions();
Functions formatting_functions();
Functions threadpool_functions();
PyTypeObject* parallel_context_type();  // nullptr until the pool lands
int register_random(PyObject* submodule);  // weak default adds nothing
Functions linalg_functions();

// Contributions to class ndarray, one per subsystem.
void ndarray_items_conversion(ClassItems&); // constructor, len, iteration, tolist, item, copy, astype, fill
void ndarray_items_core(ClassItems&);       // repr/str, getters, subscripts, item assignment
void ndarray_items_operators(ClassItems&);  // number protocol, rich comparison
void ndarray_items_math(ClassItems&);       // conj, conjugate, __round__, clip
void ndarray_items_sorting(ClassItems&);
void ndarray_items_statistics(ClassItems&);
void ndarray_items_manipulation(ClassItems&);
void ndarray_items_indexing(ClassItems&);
void ndarray_items_logic(ClassItems&);
void ndarray_items_linalg(ClassItems&);
void ndarray_items_buffer(ClassItems&);

// The iterator class's slots (tp_iter/tp_iternext), from the conversion subsystem.
void ndarray_iter_items(ClassItems&);

}  // namespace kel::reg

namespace kel::py {
// Adds functions or a class to a module, appending each name to its __all__.
int add_module_functions(PyObject* m, reg::Functions fs);
int add_module_class(PyObject* m, PyTypeObject* t);
}  // namespace kel::py
