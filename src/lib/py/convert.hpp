// Python data into arrays: nested lists, tuples, numbers and objects with `tolist`, and
// shape arguments. Every converter must be called with the interpreter attached; it may run
// Python code of the object (`__float__`, `__index__`, `tolist`). Failures come back as values
// (no Python exception is left set); only a refused allocation throws std::bad_alloc.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <utility>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/py/py.hpp"
#include "lib/core/errors.hpp"

namespace kel::py {
// The C function of ndarray.tolist, as the class was built with it.
PyCFunction ndarray_tolist_function();
}  // namespace kel::py

namespace kel::conv {

// A failed conversion: either the converter's own error (`api`) or an exception raised by
// Python code it ran, or by the interpreter's own conversions (`exc`), kept as raised so that
// it reaches the caller unchanged.
struct ConvError {
  ApiError api;
  py::Ref exc;
  static ConvError pending();  // takes the current Python exception
};

template <class T>
using CResult = std::expected<T, ConvError>;

// Sets the Python exception of the error and throws py::PyFail.
[[noreturn]] void raise(ConvError e);

template <class T>
T unwrap(CResult<T> r) {
  if (!r) raise(std::move(r.error()));
  return std::move(*r);
}

// Values in row-major order and their shape (the empty shape holds one value).
struct FlatData {
  std::vector<double> values;
  Shape shape;
};

struct ComplexFlatData {
  std::vector<double> re;
  std::vector<double> im;
  Shape shape;
  bool any_complex = false;
};

struct ElementKinds {
  bool saw_float = false;
  bool saw_int = false;
  bool saw_bool = false;
};

// 0 when a float was met, 2 for bools only, otherwise 1.
int dtype_code(const ElementKinds& k);

// Any accepted object as an array: the real pass first, then the complex-aware one.
CResult<NdArray> array_from_object(PyObject* obj);
// Real-only reading (floats, numbers with __float__/__index__, lists, objects with tolist).
CResult<FlatData> real_data_from_object(PyObject* obj);
// Also reads tuples and complex numbers.
CResult<ComplexFlatData> complex_data_from_object(PyObject* obj);
// The reading behind build_array: only bools, ints and floats count as numbers.
CResult<std::pair<FlatData, ElementKinds>> build_array_data(PyObject* obj);
// The same reading straight into a real array (no copy of the values).
CResult<std::pair<NdArray, ElementKinds>> build_array(PyObject* obj);
// The right-hand side of an item, slice or multi-index assignment. An ndarray is copied
// under a shared borrow (keeping its layout); an exclusively borrowed one falls through to
// the complex-aware conversion.
CResult<NdArray> assigned_value_to_array(PyObject* value);
// An assigned ndarray read in place: its value, under a shared borrow that `hold` then keeps.
// Null (nothing held) when the value is no ndarray, is `target`, or is exclusively borrowed.
const NdArray* assigned_in_place(PyObject* value, py::SharedBorrow& hold, const py::PyNdArray* target = nullptr);
// How a caller reads its shape argument: the error for an object of none of the accepted
// forms, and the order of the tries. By default a tuple is read before one integer is tried,
// and a list is read item by item in place; with `integer_first` one integer is tried first and
// a tuple or list is read from a snapshot of its items. Nothing (a null object) gives no axes.
struct ShapeForm {
  ErrKind refused_kind;
  const char* refused;
  bool integer_first = false;
};
// A shape of sizes, or of signed entries (a reshape request); an item's own conversion error
// passes unchanged. Sizes are not limited here: allocation checks their product.
CResult<Shape> read_shape(PyObject* obj, const ShapeForm& form);
CResult<std::vector<int64_t>> read_signed_shape(PyObject* obj, const ShapeForm& form);
// A shape argument: a tuple or list of sizes, or one size.
CResult<Shape> parse_shape(PyObject* obj);

// Float extraction: exact floats without a call, anything else through PyFloat_AsDouble.
// Returns false with the Python error set.
inline bool float_of(PyObject* o, double& out) {
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// Integer extraction through the index conversion, as a signed or an unsigned 64-bit value.
// Returns false with the interpreter's TypeError or OverflowError set.
bool integer_of(PyObject* o, int64_t& out);
bool integer_of(PyObject* o, uint64_t& out);
// Size extraction: an unsigned 64-bit size.
inline bool size_of(PyObject* o, uint64_t& out) { return integer_of(o, out); }

}  // namespace kel::conv
