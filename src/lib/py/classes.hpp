// Class objects of the module, built once per process on first need.
#pragma once
#include <atomic>
#include <vector>

#include "lib/py/py.hpp"

namespace kel::py {

// The iteration's items are the first-axis entries of `source`, a row-major snapshot taken
// when the iteration began; each is built when it is handed out, straight into its object.
struct PyNdArrayIter {
  PyObject_HEAD
  NdArray source;
  uint64_t count;  // number of items
  uint64_t next_index;
  std::atomic<int64_t> borrow_state;
};

struct ClassSpec {
  const char* name;        // bare class name; the type is named "builtins.<name>"
  int basicsize;
  destructor dealloc;      // nullptr: plain free
  const char* doc;         // nullptr: none
  bool has_constructor;    // else flagged as not instantiable
};

// The items every subsystem registered for class c, contributions in family order, methods
// and getters in the table's order.
reg::ClassItems class_items(reg::Class c);

// Builds a heap class from its description and items (methods, getters, slots).
PyTypeObject* build_class(const ClassSpec& spec, reg::ClassItems items);

// A class object created at most once per process. The builder runs under a PyMutex, which
// detaches from the interpreter while it waits, so no thread blocks others holding the lock.
PyTypeObject* once_type(std::atomic<PyTypeObject*>& slot, PyMutex& mu, PyTypeObject* (*build)());

// Deallocation for classes whose fields need destructors.
template <class T>
void dealloc_destroy(PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  reinterpret_cast<T*>(o)->~T();
  t->tp_free(o);
  Py_DECREF(t);
}

}  // namespace kel::py
