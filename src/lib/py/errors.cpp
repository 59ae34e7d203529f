/*
 * Turns failures of the C++ side into Python exceptions. Failing code sets the exception first and
 * then throws PyFail as an empty marker, so the error itself travels in the interpreter's thread
 * state and not in the C++ object. At an entry point translate_current_exception keeps what PyFail
 * announced and maps other C++ exceptions to MemoryError or to the InternalError class. That class
 * is the only state shared between threads, created on first need and then kept.
 */
#include "lib/py/errors.hpp"

#include <pthread.h>

#include <atomic>

#include <cstdio>
#include <new>
#include <stdexcept>

namespace kel::py {

PyObject* internal_error_type() {
  static std::atomic<PyObject*> type{nullptr};
  static PyMutex mu = {0};
  PyObject* t = type.load(std::memory_order_acquire);
  if (t) return t;
  // Creating the class can run the collector and so other threads; PyMutex detaches from
  // the interpreter while it waits, where a plain once-flag would hold it and deadlock.
  PyMutex_Lock(&mu);
  // Second look under the lock: another thread may have stored the class while this one waited,
  // and a second creation would give two InternalError types that an except clause tells apart.
  t = type.load(std::memory_order_acquire);
  if (!t) {
    // A caller's exception is set aside, since PyErr_Clear after a failed creation would drop it.
    // A null result therefore brings no exception of its own, and the next call tries again.
    PyObject* pending = PyErr_GetRaisedException();
    t = PyErr_NewException("kel_core.InternalError", PyExc_BaseException, nullptr);
    if (!t) PyErr_Clear();
    PyErr_SetRaisedException(pending);
    if (t) type.store(t, std::memory_order_release);
  }
  PyMutex_Unlock(&mu);
  return t;
}

void set_error(const ApiError& e) {
  PyObject* t = PyExc_ValueError;
  switch (e.kind) {
    case ErrKind::Value: t = PyExc_ValueError; break;
    case ErrKind::Type: t = PyExc_TypeError; break;
    case ErrKind::Index: t = PyExc_IndexError; break;
    case ErrKind::Runtime: t = PyExc_RuntimeError; break;
    case ErrKind::Buffer: t = PyExc_BufferError; break;
    case ErrKind::NotImplemented: t = PyExc_NotImplementedError; break;
    case ErrKind::Overflow: PyErr_SetNone(PyExc_OverflowError); return;
    case ErrKind::Memory: PyErr_NoMemory(); return;
  }
  PyErr_SetString(t, e.message.c_str());
}

void raise(const ApiError& e) {
  set_error(e);
  throw PyFail{};
}

void raise_shape(const ShapeError& e) { raise(shape_error_to_value_error(e)); }

void translate_current_exception() noexcept {
  try {
    // Rethrows the exception being handled so that the clauses below can sort it by type; with
    // none being handled this would end the process. bad_alloc and length_error derive from
    // std::exception, so their clauses must stay above that one.
    throw;
  } catch (PyFail&) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
  } catch (std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (std::length_error&) {
    // A container asked for more than it can hold: storage refused, not an internal fault.
    PyErr_NoMemory();
  } catch (InternalError& e) {
    char tname[32] = "?";
    pthread_getname_np(pthread_self(), tname, sizeof tname);
    std::fprintf(stderr, "kel_core: internal error in thread '%s' at %s:%d: %s\n", tname, e.file, e.line,
                 e.message.c_str());
    std::fprintf(stderr, "kel_core: run under gdb with 'catch throw' for a stack trace\n");
    PyObject* t = internal_error_type();
    PyErr_SetString(t ? t : PyExc_SystemError, e.message.c_str());
  } catch (std::exception& e) {
    PyObject* t = internal_error_type();
    std::fprintf(stderr, "kel_core: internal error: %s\n", e.what());
    PyErr_SetString(t ? t : PyExc_SystemError, e.what());
  } catch (...) {
    PyObject* t = internal_error_type();
    PyErr_SetString(t ? t : PyExc_SystemError, "unknown internal failure");
  }
}

void add_param_note(const char* name) {
  // The exception is taken out because a Python call must not start with one set; a failing
  // add_note is cleared, so the original error comes back either way.
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) return;
  std::string note = std::string("while processing '") + name + "'";
  PyObject* r = PyObject_CallMethod(exc, "add_note", "s", note.c_str());
  if (!r) PyErr_Clear();
  Py_XDECREF(r);
  PyErr_SetRaisedException(exc);
}

std::string not_instance_text(PyObject* obj, std::string_view class_name) {
  std::string cls(class_name);
  if (obj == Py_None) return "'None' is not an instance of '" + cls + "'";
  std::string tname = "<failed to extract type name>";
  PyObject* q = PyType_GetQualName(Py_TYPE(obj));
  if (q) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(q, &n);
    if (s) tname.assign(s, static_cast<size_t>(n));  // a NUL in the name is kept
    else PyErr_Clear();
    Py_DECREF(q);
  } else {
    PyErr_Clear();
  }
  return "'" + tname + "' object is not an instance of '" + cls + "'";
}

void set_not_instance(PyObject* obj, std::string_view class_name) {
  const std::string text = not_instance_text(obj, class_name);
  PyObject* u = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  // The failed string creation has left its own exception set, so raise_not_instance may throw
  // PyFail in this case too.
  if (!u) return;
  PyErr_SetObject(PyExc_TypeError, u);
  Py_DECREF(u);
}

void raise_not_instance(PyObject* obj, std::string_view class_name) {
  set_not_instance(obj, class_name);
  throw PyFail{};
}

void require_sequence(PyObject* obj, std::string_view items) {
  // A str also satisfies PySequence_Check, so it has to be refused first.
  if (PyUnicode_Check(obj)) {
    const std::string text = "Can't extract `str` to a sequence of " + std::string(items);
    PyErr_SetString(PyExc_TypeError, text.c_str());
    throw PyFail{};
  }
  if (!PySequence_Check(obj)) raise_not_instance(obj, "Sequence");
}

}  // namespace kel::py
