// Module definition and the module body, which adds everything in one fixed order.
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "lib/py/py.hpp"
#include "lib/py/classes.hpp"

namespace kel::py {
namespace {

// Appends the name to __all__ and sets the attribute (steals obj).
int add_object(PyObject* m, const char* name, PyObject* obj) {
  // A null object means that its creation failed with the exception already set, so callers may
  // pass a result on unchecked. Since the reference is stolen, each early return below has to
  // release obj.
  if (!obj) return -1;
  PyObject* all = nullptr;
  if (PyObject_GetOptionalAttrString(m, "__all__", &all) < 0) {
    Py_DECREF(obj);
    return -1;
  }
  if (!all) {
    all = PyList_New(0);
    if (!all || PyObject_SetAttrString(m, "__all__", all) < 0) {
      Py_XDECREF(all);
      Py_DECREF(obj);
      return -1;
    }
  } else if (!PyList_Check(all)) {
    set_not_instance(all, "list");
    Py_DECREF(all);
    Py_DECREF(obj);
    return -1;
  }
  PyObject* s = PyUnicode_FromString(name);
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

int add_function(PyObject* m, const PyMethodDef* def) {
  PyObject* modname = PyModule_GetNameObject(m);
  if (!modname) return -1;
  // The function object keeps the pointer to def, so the definition must outlive it. The module
  // becomes its self argument, and the module's name its __module__.
  PyObject* f = PyCMethod_New(const_cast<PyMethodDef*>(def), m, modname, nullptr);
  Py_DECREF(modname);
  return add_object(m, def->ml_name, f);
}

int add_class(PyObject* m, PyTypeObject* t) {
  // A null type with no exception set is skipped without an error; the class is then just absent
  // from the module.
  if (!t) return PyErr_Occurred() ? -1 : 0;
  Py_INCREF(t);
  // tp_name must begin with "builtins.": nine characters are skipped, so "builtins.ndarray" is
  // added as "ndarray". add_object steals a reference, hence the Py_INCREF above.
  return add_object(m, t->tp_name + std::strlen("builtins."), reinterpret_cast<PyObject*>(t));
}

// A table name without a definition is a fault of the build: the import fails with it.
[[noreturn]] void undefined(const reg::Step& step) {
  internal_failure(std::string("the name table places '") + step.name + "' without a definition", __FILE__, __LINE__);
}

}  // namespace
}  // namespace kel::py

namespace kel::reg {

int add_steps(PyObject* m, std::span<const Step> steps) {
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Function: {
        const PyMethodDef* d = find_function(step.family, step.name);
        if (!d) py::undefined(step);
        if (py::add_function(m, d) < 0) return -1;
        break;
      }
      case Step::Class: {
        const TypeFn type = find_class(step.name);
        if (!type) py::undefined(step);
        if (py::add_class(m, type()) < 0) return -1;
        break;
      }
      case Step::Submodule: {
        py::Ref sub(PyModule_New(step.name));
        // The submodule is filled before its parent gets it, by the same walk over its own table.
        // Its functions report the bare step name, such as "linalg", as their __module__.
        if (!sub || add_steps(sub.get(), submodule_steps(step.family)) < 0) return -1;
        if (py::add_object(m, step.name, sub.release()) < 0) return -1;
        break;
      }
    }
  }
  return 0;
}

}  // namespace kel::reg

namespace kel::py {
namespace {

int populate_body(PyObject* m) { return reg::add_steps(m, reg::module_steps()); }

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
    set_not_instance(m, "module");
    return -1;
  }
  return populate_module(m);
}

// Loading has two phases: PyInit_kel_core returns only the definition, and the interpreter creates
// the module and then runs exec_module. Py_MOD_GIL_NOT_USED keeps a free-threaded interpreter from
// turning its global lock on at import, so shared state needs its own locking.
PyModuleDef_Slot g_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_module)},
                              {Py_mod_gil, Py_MOD_GIL_NOT_USED},
                              {0, nullptr}};

PyModuleDef g_def = {PyModuleDef_HEAD_INIT, "kel_core", "", 0, nullptr, g_slots, nullptr, nullptr, nullptr};

}  // namespace

}  // namespace kel::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_kel_core() {
  return PyModuleDef_Init(&kel::py::g_def);
}
