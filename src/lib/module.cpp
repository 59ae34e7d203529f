// Module definition and the module body, which adds everything in one fixed order.
#include <cstring>
#include <string_view>

#include "binding.hpp"
#include "classes.hpp"
#include "registry.hpp"

namespace kel::py {
namespace {

// The module body's own function list, in order.
const char* const kBodyFunctions[] = {
    // creation
    "array", "build_array", "zeros", "ones", "eye", "arange", "linspace", "full", "empty", "zeros_like",
    "ones_like", "empty_like", "full_like", "logspace", "geomspace", "meshgrid",
    // mathematics (with the two-operand math functions in their places)
    "sin", "cos", "tan", "sqrt", "exp", "log", "log10", "log2", "log1p", "abs", "cosh", "sinh", "tanh", "acosh",
    "asinh", "atanh", "asin", "acos", "atan", "expm1", "trunc", "fix", "square", "cbrt", "sign", "reciprocal",
    "floor", "ceil", "round", "arctan2", "deg2rad", "rad2deg", "hypot", "gcd", "lcm", "nextafter", "copysign",
    "ldexp", "signbit", "rint", "spacing", "sinc", "heaviside", "clip", "cross", "frexp", "i0", "interp",
    "convolve", "correlate", "unwrap", "base_repr", "fmax", "fmin", "polymul",
    // arithmetic
    "add", "subtract", "multiply", "divide", "power", "mod_",
    // comparisons
    "greater", "less", "equal", "not_equal", "greater_equal", "less_equal",
    // logic, closeness, extrema
    "logical_and", "logical_or", "logical_xor", "isclose", "allclose", "array_equal", "all", "any", "isnan",
    "isinf", "isfinite", "maximum", "minimum"};

// Looked up in the indexing and FFT tables only, after the parallel context class has been added,
// so these names come late in __all__.
const char* const kLateFunctions[] = {"getitem_multi", "getitem_scalar", "setitem_multi", "iscomplex_cpx",
                                      "masked_select", "py_fft_ndarray", "py_ifft_ndarray", "py_rfft_ndarray",
                                      "py_irfft_ndarray"};

// Appends the name to __all__ and sets the attribute (steals obj).
int add_object(PyObject* m, const char* name, PyObject* obj) {
  // A null obj means its creation failed with the Python error already set, so callers can pass a
  // fresh result straight in.
  if (!obj) return -1;
  PyObject* all = nullptr;
  // A missing __all__ gives 0 with a null pointer; only a real lookup error gives -1.
  if (PyObject_GetOptionalAttrString(m, "__all__", &all) < 0) {
    Py_DECREF(obj);
    return -1;
  }
  // The list is created by the first addition, so a module that nothing was added to has no
  // __all__. add_submodule relies on this to tell an empty submodule from a filled one.
  if (!all) {
    all = PyList_New(0);
    if (!all || PyObject_SetAttrString(m, "__all__", all) < 0) {
      Py_XDECREF(all);
      Py_DECREF(obj);
      return -1;
    }
  } else if (!PyList_Check(all)) {
    PyErr_SetString(PyExc_TypeError, not_instance_text(all, "list").c_str());
    Py_DECREF(all);
    Py_DECREF(obj);
    return -1;
  }
  PyObject* s = PyUnicode_FromString(name);
  // The append takes its own reference, so s is released whether or not it succeeded. Names are
  // not checked for duplicates: adding one twice lists it twice, while the attribute keeps the
  // later object.
  int rc = s ? PyList_Append(all, s) : -1;
  Py_XDECREF(s);
  Py_DECREF(all);
  if (rc < 0) {
    Py_DECREF(obj);
    return -1;
  }
  rc = PyObject_SetAttrString(m, name, obj);
  Py_DECREF(obj);
  return rc;
}

// The function object keeps the pointer to def and does not copy it, so def must live as long as
// the function does; pass entries of tables that are never freed. m becomes the function's self
// and its name the function's __module__.
int add_function(PyObject* m, const PyMethodDef* def) {
  PyObject* modname = PyModule_GetNameObject(m);
  if (!modname) return -1;
  PyObject* f = PyCMethod_New(const_cast<PyMethodDef*>(def), m, modname, nullptr);
  Py_DECREF(modname);
  return add_object(m, def->ml_name, f);
}

int add_functions(PyObject* m, reg::Functions fs) {
  for (const PyMethodDef& d : fs)
    if (add_function(m, &d) < 0) return -1;
  return 0;
}

// The first match wins, in the order the families are given. Null means no family has the name,
// and populate_body then skips it without an error.
const PyMethodDef* find(std::initializer_list<reg::Functions> families, const char* name) {
  for (reg::Functions f : families)
    for (const PyMethodDef& d : f)
      if (std::strcmp(d.ml_name, name) == 0) return &d;
  return nullptr;
}

int add_class(PyObject* m, PyTypeObject* t) {
  // A null type is an error only when a Python exception is set; otherwise the class is passed
  // over and the module still loads.
  if (!t) return PyErr_Occurred() ? -1 : 0;
  // add_object steals a reference, so one is taken here and the caller's own stays intact.
  Py_INCREF(t);
  // Skips a fixed nine characters, so "builtins.ndarray" is added as "ndarray". A type passed here
  // must have a tp_name that starts with this prefix, as the code does not check it.
  return add_object(m, t->tp_name + std::strlen("builtins."), reinterpret_cast<PyObject*>(t));
}

// A submodule appears once its subsystem is built: one that its routine left without any
// entry (no __all__ yet) is dropped.
int add_submodule(PyObject* m, const char* name, int (*fill)(PyObject*)) {
  PyObject* sub = PyModule_New(name);
  if (!sub) return -1;
  if (fill(sub) < 0) {
    Py_DECREF(sub);
    return -1;
  }
  const int filled = PyObject_HasAttrStringWithError(sub, "__all__");
  // 0 means no __all__, and returning it reports success without adding the submodule; -1 passes
  // the lookup error on.
  if (filled <= 0) {
    Py_DECREF(sub);
    return filled;
  }
  return add_object(m, name, sub);
}

// The order of calls here is the order of names in __all__. The functions of the first six
// families follow kBodyFunctions, not their tables, so an entry missing from that list is not
// added by this loop. The families after them are added whole, in table order.
int populate_body(PyObject* m) {
  if (add_class(m, ndarray_type_object()) < 0) return -1;
  if (add_class(m, ndarray_iter_type_object()) < 0) return -1;
  const auto body = {reg::creation_functions(), reg::math_functions(), reg::binmath_functions(),
                     reg::arith_functions(),    reg::compare_functions(), reg::logic_functions()};
  for (const char* name : kBodyFunctions)
    if (const PyMethodDef* d = find(body, name))
      if (add_function(m, d) < 0) return -1;
  for (reg::Functions fs :
       {reg::bitwise_functions(), reg::statistics_functions(), reg::sorting_functions(), reg::searching_functions(),
        reg::setops_functions(), reg::manipulation_functions(), reg::poly_functions(), reg::io_functions(),
        reg::buffer_functions(), reg::formatting_functions(), reg::threadpool_functions()})
    if (add_functions(m, fs) < 0) return -1;
  if (add_class(m, reg::parallel_context_type()) < 0) return -1;
  const auto late = {reg::indexing_functions(), reg::fft_functions()};
  for (const char* name : kLateFunctions)
    if (const PyMethodDef* d = find(late, name))
      if (add_function(m, d) < 0) return -1;
  if (add_submodule(m, "random", reg::register_random) < 0) return -1;
  if (add_submodule(m, "linalg", [](PyObject* sub) { return add_functions(sub, reg::linalg_functions()); }) < 0)
    return -1;
  return 0;
}

// Class builders and registration routines may throw (PyFail, bad_alloc, InternalError);
// nothing may unwind into the interpreter.
int populate_module(PyObject* m) {
  try {
    return populate_body(m);
  } catch (...) {
    translate_current_exception();
    return -1;
  }
}

int exec_module(PyObject* m) {
  if (!PyModule_Check(m)) {
    PyErr_SetString(PyExc_TypeError, not_instance_text(m, "module").c_str());
    return -1;
  }
  return populate_module(m);
}

// The import machinery creates the module and then runs exec_module on it. The second slot
// declares that the module works without the GIL, so a free-threaded interpreter does not turn it
// back on at import. The zero entry ends the array.
PyModuleDef_Slot g_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_module)},
                              {Py_mod_gil, Py_MOD_GIL_NOT_USED},
                              {0, nullptr}};

// The size of 0 means no per-module state; a negative size is not allowed together with slots.
PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "kel_core", "", 0, nullptr, g_slots, nullptr, nullptr, nullptr};

}  // namespace

// Used by the random subsystem to fill its submodule in order.
int add_module_functions(PyObject* m, reg::Functions fs) { return add_functions(m, fs); }
int add_module_class(PyObject* m, PyTypeObject* t) { return add_class(m, t); }

}  // namespace kel::py

// Returns the definition, not a finished module; the interpreter fills the module later through
// the exec slot. The import system finds this symbol by name, so its suffix must match the module
// name, and it must stay exported even when other symbols are hidden.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_kel_core() {
  return PyModuleDef_Init(&kel::py::g_def);
}
