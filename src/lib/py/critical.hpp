// A container's own lock held for one scope: its items may then be read in place, as borrowed
// references, on an interpreter without the global lock too (with that lock it is nothing).
#pragma once
#include <Python.h>

namespace kel::py {

class CriticalSection {
 public:
#ifdef Py_GIL_DISABLED
  explicit CriticalSection(PyObject* o) { PyCriticalSection_Begin(&cs_, o); }
  ~CriticalSection() { PyCriticalSection_End(&cs_); }
#else
  explicit CriticalSection(PyObject*) {}
#endif
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

#ifdef Py_GIL_DISABLED
 private:
  PyCriticalSection cs_;
#endif
};

}  // namespace kel::py
