// The binding layer over the CPython C API: signature-driven argument parsing (the
// signature line is written once and gives the docstring and the parameter table), parameter
// converters with the "while processing" note, borrow guards, result wrapping and raising.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"

namespace kel::py {

// The Python object of class ndarray.
struct PyNdArray {
  PyObject_HEAD
  NdArray value;
  std::atomic<int64_t> borrow_state;
};

// Thrown after a Python exception has been set; entry points turn it into a NULL return.
struct PyFail {};

// ---- borrows ---------------------------------------------------------------------

bool try_borrow_shared(std::atomic<int64_t>& w);
bool try_borrow_exclusive(std::atomic<int64_t>& w);
inline void release_shared(std::atomic<int64_t>& w) { w.fetch_sub(1, std::memory_order_release); }
inline void release_exclusive(std::atomic<int64_t>& w) { w.store(0, std::memory_order_release); }

// Shared borrow of an object's borrow word, given back on destruction.
class SharedBorrow {
 public:
  SharedBorrow() = default;
  explicit SharedBorrow(std::atomic<int64_t>* w) : w_(w) {}
  SharedBorrow(SharedBorrow&& o) noexcept : w_(o.w_) { o.w_ = nullptr; }
  SharedBorrow& operator=(SharedBorrow&& o) noexcept {
    if (this != &o) {
      reset();
      w_ = o.w_;
      o.w_ = nullptr;
    }
    return *this;
  }
  ~SharedBorrow() { reset(); }
  void reset() {
    if (w_) release_shared(*w_), w_ = nullptr;
  }

 private:
  std::atomic<int64_t>* w_ = nullptr;
};

class ExclusiveBorrow {
 public:
  ExclusiveBorrow() = default;
  explicit ExclusiveBorrow(std::atomic<int64_t>* w) : w_(w) {}
  ExclusiveBorrow(ExclusiveBorrow&& o) noexcept : w_(o.w_) { o.w_ = nullptr; }
  ExclusiveBorrow& operator=(ExclusiveBorrow&& o) noexcept {
    if (this != &o) {
      reset();
      w_ = o.w_;
      o.w_ = nullptr;
    }
    return *this;
  }
  ~ExclusiveBorrow() { reset(); }
  void reset() {
    if (w_) release_exclusive(*w_), w_ = nullptr;
  }

 private:
  std::atomic<int64_t>* w_ = nullptr;
};

// A borrowed ndarray argument: read access to its NdArray while the guard lives.
struct ArrayRef {
  PyNdArray* obj = nullptr;
  SharedBorrow guard;
  const NdArray& operator*() const { return obj->value; }
  const NdArray* operator->() const { return &obj->value; }
  const NdArray& get() const { return obj->value; }
};

// An exclusively borrowed ndarray: write access.
struct ArrayMut {
  PyNdArray* obj = nullptr;
  ExclusiveBorrow guard;
  NdArray& operator*() const { return obj->value; }
  NdArray* operator->() const { return &obj->value; }
  NdArray& get() const { return obj->value; }
};

// ---- classes ------------------------------------------------------------------------

PyTypeObject* ndarray_type_object();       // throws PyFail when it cannot be built
PyTypeObject* ndarray_iter_type_object();
PyObject* internal_error_type();            // the BaseException subclass InternalError

inline bool is_ndarray(PyObject* o) {
  return Py_IS_TYPE(o, ndarray_type_object()) || PyObject_TypeCheck(o, ndarray_type_object());
}
inline PyNdArray* as_ndarray(PyObject* o) { return reinterpret_cast<PyNdArray*>(o); }

// The not-an-instance TypeError text: "'list' object is not an instance of 'ndarray'".
std::string not_instance_text(PyObject* obj, std::string_view class_name);
[[noreturn]] void raise_not_instance(PyObject* obj, std::string_view class_name);

// downcast_ndarray: the object as an ndarray or a TypeError (raised, PyFail thrown).
PyNdArray* downcast_ndarray(PyObject* obj);
ArrayRef borrow_shared(PyObject* obj);     // downcast + shared borrow (RuntimeError on conflict)
ArrayMut borrow_exclusive(PyObject* obj);  // downcast + exclusive borrow
// extract_array_clone: a copy taken under a shared borrow; nullopt when obj is not an
// ndarray or is exclusively borrowed (no exception set).
std::optional<NdArray> extract_array_clone(PyObject* obj);

// ---- results --------------------------------------------------------------------------

PyObject* wrap_ndarray(NdArray v);  // new reference; throws PyFail on allocation failure
PyObject* wrap_real(Array a);
PyObject* array_pair_to_tuple(NdArray a, NdArray b);
PyObject* arrays_to_list(std::vector<NdArray> v);
PyObject* shape_to_tuple(std::span<const size_t> shape);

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

// Owning reference to a Python object.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* o) : o_(o) {}  // steals
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }
  Ref(const Ref& r) : o_(r.o_) { Py_XINCREF(o_); }
  Ref(Ref&& r) noexcept : o_(r.o_) { r.o_ = nullptr; }
  Ref& operator=(Ref r) noexcept {
    std::swap(o_, r.o_);
    return *this;
  }
  ~Ref() { Py_XDECREF(o_); }
  PyObject* get() const { return o_; }
  PyObject* release() {
    PyObject* o = o_;
    o_ = nullptr;
    return o;
  }
  explicit operator bool() const { return o_ != nullptr; }

 private:
  PyObject* o_ = nullptr;
};

// Releases the interpreter lock for the guard's lifetime.
class NoGil {
 public:
  NoGil() : s_(PyEval_SaveThread()) {}
  ~NoGil() { PyEval_RestoreThread(s_); }
  NoGil(const NoGil&) = delete;
  NoGil& operator=(const NoGil&) = delete;

 private:
  PyThreadState* s_;
};

// Runs f() with the interpreter lock released and returns its result (the lock is back
// before the result is used or an exception leaves).
template <class F>
auto released(F&& f) -> decltype(f()) {
  NoGil nogil;
  return f();
}

// Adds the note "while processing 'name'" to the current exception.
void add_param_note(const char* name);

// ---- signatures and argument parsing -------------------------------------------------

struct Param {
  std::string name;
  bool has_default = false;
  bool default_none = false;  // None given counts as absent
  enum Kind { PositionalOnly, Normal, VarPositional, KeywordOnly } kind = Normal;
};

struct Signature {
  std::string call_name;  // "add()" or "ndarray.astype()"
  std::vector<Param> params;  // without $self
  size_t n_positional = 0;    // parameters that can be given by position
  size_t n_required_positional = 0;
  bool has_varargs = false;
  // Parses "name(a, b=1, *args, k=None)"; for methods the class name prefixes the call name.
  static Signature parse(std::string_view line, std::string_view class_name = {});
};

class Args {
 public:
  Args(const Signature& sig, PyObject* self) : sig_(sig), self_(self) {}
  // Raises the interpreter's argument-count and keyword TypeErrors.
  void parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  void parse_tuple(PyObject* args, PyObject* kwargs);  // tp_new / tp_init style

  PyObject* self() const { return self_; }
  // The raw argument, or nullptr when absent (or None for a None default).
  PyObject* operator[](size_t i) const { return slots_[i]; }
  bool has(size_t i) const { return slots_[i] != nullptr; }
  const char* name(size_t i) const { return sig_.params[i].name.c_str(); }
  std::span<PyObject* const> varargs() const { return varargs_; }

  // Converters; each raises with the parameter note on failure.
  ArrayRef array(size_t i) const;
  ArrayMut array_mut(size_t i) const;
  double f64(size_t i) const;
  double f64_or(size_t i, double d) const { return has(i) ? f64(i) : d; }
  int64_t i64(size_t i) const;
  int64_t i64_or(size_t i, int64_t d) const { return has(i) ? i64(i) : d; }
  int32_t i32(size_t i) const;
  uint64_t u64(size_t i) const;
  uint64_t u64_or(size_t i, uint64_t d) const { return has(i) ? u64(i) : d; }
  bool boolean(size_t i) const;
  bool boolean_or(size_t i, bool d) const { return has(i) ? boolean(i) : d; }
  std::string str(size_t i) const;
  std::vector<NdArray> array_list(size_t i) const;  // extract_array_list
  // Shared converters of the parameter kinds many functions take.
  // An optional axis: absent (or None for a None default) gives nullopt, else an integer.
  std::optional<int64_t> axis(size_t i) const { return has(i) ? std::optional<int64_t>(i64(i)) : std::nullopt; }
  // An optional float: absent or None gives nullopt.
  std::optional<double> f64_opt(size_t i) const { return has(i) ? std::optional<double>(f64(i)) : std::nullopt; }
  // A sequence of integers; a str is refused ("Can't extract `str` to a sequence of integers"),
  // anything not a sequence is a not-an-instance-of-'Sequence' TypeError.
  std::vector<int64_t> i64_list(size_t i) const;
  // One of the given texts: its index, else ValueError `error` (the argument must be a str).
  size_t choice(size_t i, std::initializer_list<std::string_view> options, std::string_view error) const;

  // Runs f() and adds the note of parameter i to any Python error it raises.
  template <class F>
  auto with_note(size_t i, F&& f) const -> decltype(f()) {
    try {
      return f();
    } catch (PyFail&) {
      add_param_note(name(i));
      throw;
    }
  }

 private:
  const Signature& sig_;
  PyObject* self_;
  PyObject* slots_[16] = {};
  std::vector<PyObject*> varargs_;
  std::vector<PyObject*> keep_alive_;  // parse_tuple's flattened arguments
  Ref kw_keep_;
};

// Borrow of `self` for methods.
ArrayRef self_shared(PyObject* self);
ArrayMut self_exclusive(PyObject* self);

using Impl = PyObject* (*)(Args&);

// The common body of every fastcall entry point: parse, run, translate C++ failures.
PyObject* dispatch(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   Impl impl) noexcept;
// For entry points without the signature machinery (slots): runs f, translating failures.
template <class F>
auto guarded(F&& f, decltype(f()) on_error) noexcept -> decltype(f());
void translate_current_exception() noexcept;  // sets the Python error for a caught C++ exception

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

// Defines a module function or method entry point from its signature line:
//   KEL_FUNCTION(add, "add(x1, x2)", "") { ... use args ... return PyObject*; }
// yields `add_def`, a PyMethodDef, whose docstring is the line, "--", a blank line and the
// description.
#define KEL_ENTRY_(ident, pyname, sigline, classname, doc, flags)                                           \
  static PyObject* ident##_impl(::kel::py::Args& args);                                                     \
  static PyObject* ident##_entry(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {          \
    static const ::kel::py::Signature sig = ::kel::py::Signature::parse(sigline, classname);                \
    return ::kel::py::dispatch(sig, self, a, n, kw, ident##_impl);                                          \
  }                                                                                                         \
  [[maybe_unused]] static const PyMethodDef ident##_def = {                                                 \
      pyname, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ident##_entry)), (flags),          \
      sigline "\n--\n\n" doc};                                                                              \
  static PyObject* ident##_impl([[maybe_unused]] ::kel::py::Args& args)

#define KEL_FUNCTION(ident, sigline, doc) \
  KEL_ENTRY_(ident, #ident, sigline, "", doc, METH_FASTCALL | METH_KEYWORDS)
#define KEL_FUNCTION_NAMED(ident, pyname, sigline, doc) \
  KEL_ENTRY_(ident, pyname, sigline, "", doc, METH_FASTCALL | METH_KEYWORDS)
// A method of class `cls` (signature line with $self).
#define KEL_METHOD(ident, pyname, cls, sigline, doc) \
  KEL_ENTRY_(ident, pyname, sigline, cls, doc, METH_FASTCALL | METH_KEYWORDS)

namespace kel::py {
using NoArgsImpl = PyObject* (*)(PyObject* self);
PyObject* dispatch_noargs(PyObject* self, NoArgsImpl impl) noexcept;
}  // namespace kel::py

// A function or method without parameters (METH_NOARGS): the body sees `self`.
#define KEL_NOARGS_(ident, pyname, sigline, doc)                                                   \
  static PyObject* ident##_impl(PyObject* self);                                                   \
  static PyObject* ident##_entry(PyObject* self, PyObject*) {                                      \
    return ::kel::py::dispatch_noargs(self, ident##_impl);                                         \
  }                                                                                                \
  [[maybe_unused]] static const PyMethodDef ident##_def = {                                        \
      pyname, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ident##_entry)), METH_NOARGS, \
      sigline "\n--\n\n" doc};                                                                     \
  static PyObject* ident##_impl([[maybe_unused]] PyObject* self)

#define KEL_FUNCTION_NOARGS(ident, sigline, doc) KEL_NOARGS_(ident, #ident, sigline, doc)
#define KEL_METHOD_NOARGS(ident, pyname, sigline, doc) KEL_NOARGS_(ident, pyname, sigline, doc)
