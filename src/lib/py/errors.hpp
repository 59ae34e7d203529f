// Python errors of the binding layer: the ApiError -> exception mapping, PyFail (a Python
// exception is set), the not-an-instance TypeError, parameter notes, and the translation of
// C++ failures at every entry point.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"

namespace kel::py {

// Thrown after a Python exception has been set; entry points turn it into a NULL return.
struct PyFail {};

PyObject* internal_error_type();  // the BaseException subclass InternalError

// Sets the Python exception of an ApiError and throws PyFail.
[[noreturn]] void raise(const ApiError& e);
void set_error(const ApiError& e);  // sets it without throwing
[[noreturn]] void raise_shape(const ShapeError& e);

template <class T>
T unwrap(Result<T> r) {
  if (!r) raise(r.error());
  return std::move(*r);
}
template <class T>
T unwrap(SResult<T> r) {
  if (!r) raise_shape(r.error());
  return std::move(*r);
}
template <class T>
T unwrap(KResult<T> r) {
  if (!r) raise(ApiError::value(std::move(r.error().message)));
  return std::move(*r);
}
inline void unwrap(Result<void> r) {
  if (!r) raise(r.error());
}

// Throws PyFail when a C-API call reported failure (NULL).
inline PyObject* check(PyObject* o) {
  if (!o) throw PyFail{};
  return o;
}

// The not-an-instance TypeError text: "'list' object is not an instance of 'ndarray'".
std::string not_instance_text(PyObject* obj, std::string_view class_name);
void set_not_instance(PyObject* obj, std::string_view class_name);  // sets it without throwing
[[noreturn]] void raise_not_instance(PyObject* obj, std::string_view class_name);
// For the sequence-of-items converters: a str is refused with "Can't extract `str` to a
// sequence of <items>", anything without the sequence protocol with the not-an-instance
// TypeError of 'Sequence'.
void require_sequence(PyObject* obj, std::string_view items);

// Adds the note "while processing 'name'" to the current exception.
void add_param_note(const char* name);

// Sets the Python error for the C++ exception being handled: PyFail keeps the one set,
// std::bad_alloc and std::length_error give MemoryError, an InternalError gives InternalError
// after a diagnostic on stderr.
void translate_current_exception() noexcept;

// For entry points without the signature machinery (slots): runs f, translating failures.
template <class F>
auto guarded(F&& f, decltype(f()) on_error) noexcept -> decltype(f());

template <class F>
auto guarded(F&& f, decltype(f()) on_error) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    translate_current_exception();
    return on_error;
  }
}

}  // namespace kel::py
