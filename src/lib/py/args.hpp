// Signature-driven argument parsing: the signature line is written once and gives the
// docstring and the parameter table; converters add the "while processing" note; the entry
// macros define module functions and methods.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/errors.hpp"
#include "lib/py/borrow.hpp"
#include "lib/py/registry.hpp"

// Against the debug interpreter (Py_DEBUG), every read of a parameter slot checks its index.
#ifdef Py_DEBUG
#define KEL_ARGS_SLOT_CHECK_(i) KEL_CHECK((i) < sig_.params.size(), "argument slot past the signature's parameters")
#else
#define KEL_ARGS_SLOT_CHECK_(i) static_cast<void>(0)
#endif

namespace kel::py {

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

// What an array-list parameter takes and the texts of its refusals, which each caller fixes.
struct ArrayListForm {
  // A list only, read by position and refused as not an instance of 'list' (that refusal
  // alone carries the parameter note); otherwise any sequence but a str, walked by its
  // iterator and refused with "Can't extract `str` to a sequence of <items>" or as not a
  // 'Sequence', every failure with the note.
  bool list_only = false;
  std::string_view items = "arrays";
  // ValueError text when no item is given; empty: no item is fine.
  std::string_view empty = {};
  // Each item copied under its borrow, which is given back at once; otherwise read in place.
  bool copy = false;
};

// The arrays of an array-list parameter. Read in place, each item keeps its reference and a
// shared borrow while this lives (the borrows are given back first); copied, nothing stays held.
struct ArrayList {
  std::vector<Ref> items;
  std::vector<ArrayRef> borrows;
  std::vector<const NdArray*> values;  // read in place: the items' values, in order
  std::vector<NdArray> copies;         // copied: the items' copies, in order
};

class Args {
 public:
  Args(const Signature& sig, PyObject* self) : sig_(sig), self_(self) {}
  // Raises the interpreter's argument-count and keyword TypeErrors.
  void parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  void parse_tuple(PyObject* args, PyObject* kwargs);  // tp_new / tp_init style

  PyObject* self() const { return self_; }
  // The raw argument, or nullptr when absent (or None for a None default).
  PyObject* operator[](size_t i) const { return slot(i); }
  bool has(size_t i) const { return slot(i) != nullptr; }
  const char* name(size_t i) const {
    KEL_ARGS_SLOT_CHECK_(i);
    return sig_.params[i].name.c_str();
  }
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
  ArrayList arrays(size_t i, const ArrayListForm& form) const;
  // A sequence of arrays, copied.
  std::vector<NdArray> array_list(size_t i) const { return arrays(i, {.copy = true}).copies; }
  // Shared converters of the parameter kinds many functions take.
  // An optional axis: absent (or None for a None default) gives nullopt, else an integer.
  std::optional<int64_t> axis(size_t i) const { return has(i) ? std::optional<int64_t>(i64(i)) : std::nullopt; }
  // An optional float: absent or None gives nullopt.
  std::optional<double> f64_opt(size_t i) const { return has(i) ? std::optional<double>(f64(i)) : std::nullopt; }
  // A sequence of integers; a str is refused ("Can't extract `str` to a sequence of integers"),
  // anything not a sequence is a not-an-instance-of-'Sequence' TypeError.
  std::vector<int64_t> i64_list(size_t i) const;
  // The same of sizes: non-negative integers (the interpreter's OverflowError for a negative one).
  Shape size_list(size_t i) const;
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
  // Parameter i's slot; a debug build refuses an index past the signature's parameters, which
  // would otherwise read an empty slot as an absent argument.
  PyObject* slot(size_t i) const {
    KEL_ARGS_SLOT_CHECK_(i);
    return slots_[i];
  }
  const Signature& sig_;
  PyObject* self_;
  PyObject* slots_[16] = {};
  std::span<PyObject* const> varargs_;  // within the caller's arguments (or keep_alive_)
  std::vector<PyObject*> keep_alive_;  // parse_tuple's flattened arguments
  Ref kw_keep_;
};

using Impl = PyObject* (*)(Args&);
using SignatureFn = const Signature& (*)();  // the entry's signature, parsed on first use

// The common body of every fastcall entry point: parse, run, translate C++ failures. The
// signature is first parsed here, inside the guard, so that its failure is raised too.
PyObject* dispatch(SignatureFn sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   Impl impl) noexcept;
}  // namespace kel::py

// Defines a module function or method entry point from its signature line and registers it
// where it is defined:
//   KEL_FUNCTION(arith, add, "add(x1, x2)", "") { ... use args ... return PyObject*; }
// yields `add_def`, a PyMethodDef whose docstring is the line, "--", a blank line and the
// description, registered under family `arith`; the name table (names.cpp) places it.
// KEL_METHOD(ndarray, ident, "name", "name($self, ...)", "") registers a method of a class.
#define KEL_ENTRY_DEF_(ident, pyname, sigline, classname, doc, flags)                                       \
  static PyObject* ident##_impl(::kel::py::Args& args);                                                     \
  static const ::kel::py::Signature& ident##_sig() {                                                        \
    static const ::kel::py::Signature sig = ::kel::py::Signature::parse(sigline, classname);                \
    return sig;                                                                                             \
  }                                                                                                         \
  static PyObject* ident##_entry(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {          \
    return ::kel::py::dispatch(ident##_sig, self, a, n, kw, ident##_impl);                                  \
  }                                                                                                         \
  static const PyMethodDef ident##_def = {                                                                  \
      pyname, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ident##_entry)), (flags),          \
      sigline "\n--\n\n" doc};
#define KEL_ENTRY_(where, ident, pyname, sigline, classname, doc, flags) \
  KEL_ENTRY_DEF_(ident, pyname, sigline, classname, doc, flags)          \
  static const ::kel::reg::Registrar ident##_registrar{where, ident##_def}; \
  static PyObject* ident##_impl([[maybe_unused]] ::kel::py::Args& args)

#define KEL_FASTCALL_FLAGS_ (METH_FASTCALL | METH_KEYWORDS)
#define KEL_FUNCTION(family, ident, sigline, doc) \
  KEL_ENTRY_(::kel::reg::Family::family, ident, #ident, sigline, "", doc, KEL_FASTCALL_FLAGS_)
#define KEL_FUNCTION_NAMED(family, ident, pyname, sigline, doc) \
  KEL_ENTRY_(::kel::reg::Family::family, ident, pyname, sigline, "", doc, KEL_FASTCALL_FLAGS_)
// A method of class `cls` (signature line with $self).
#define KEL_METHOD(cls, ident, pyname, sigline, doc) \
  KEL_ENTRY_(::kel::reg::Class::cls, ident, pyname, sigline, #cls, doc, KEL_FASTCALL_FLAGS_)

namespace kel::py {
// Room for the items of sequence `o` before they are walked: a length no memory holds (a
// range(2**62), say) is a MemoryError at once instead of a walk that never ends. A sequence
// without a length gives 0.
size_t item_capacity(PyObject* o);
using NoArgsImpl = PyObject* (*)(PyObject* self);
PyObject* dispatch_noargs(PyObject* self, NoArgsImpl impl) noexcept;
}  // namespace kel::py

// A function or method without parameters (METH_NOARGS): the body sees `self`.
#define KEL_NOARGS_(where, ident, pyname, sigline, doc)                                                   \
  static PyObject* ident##_impl(PyObject* self);                                                          \
  static PyObject* ident##_entry(PyObject* self, PyObject*) {                                             \
    return ::kel::py::dispatch_noargs(self, ident##_impl);                                                \
  }                                                                                                       \
  static const PyMethodDef ident##_def = {                                                                \
      pyname, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ident##_entry)), METH_NOARGS,    \
      sigline "\n--\n\n" doc};                                                                            \
  static const ::kel::reg::Registrar ident##_registrar{where, ident##_def};                               \
  static PyObject* ident##_impl([[maybe_unused]] PyObject* self)

#define KEL_FUNCTION_NOARGS(family, ident, sigline, doc) \
  KEL_NOARGS_(::kel::reg::Family::family, ident, #ident, sigline, doc)
#define KEL_METHOD_NOARGS(cls, ident, pyname, sigline, doc) \
  KEL_NOARGS_(::kel::reg::Class::cls, ident, pyname, sigline, doc)
