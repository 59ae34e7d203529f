// Helpers of class ndarray that other subsystems build on: the array-interface dict, the
// ArrayFlags class and the mapping slots.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

#include "lib/core/array.hpp"
#include "lib/py/py.hpp"
#include "lib/core/errors.hpp"

namespace kel {

// transpose_array and copy_elements_into live beside Array::to_c (lib/core/array.hpp).

// The array-interface dict of a's real part for a type string: "shape", "typestr", "data"
// (the elements in row-major order as items of that type), "version" 3. Bad type strings
// are ValueErrors; an empty array accepts any well-formed one. Needs the interpreter;
// failures of the interpreter itself throw py::PyFail.
Result<py::Ref> array_interface_dict(const NdArray& a, std::string_view typestr);

}  // namespace kel

namespace kel::py {

// The ArrayFlags class, built on first use, and a new instance of it.
PyTypeObject* array_flags_type_object();
PyObject* new_array_flags();

// Mapping slots of ndarray: a[key] and a[index] = value / del a[index].
PyObject* ndarray_subscript(PyObject* self, PyObject* key);
int ndarray_ass_subscript(PyObject* self, PyObject* key, PyObject* value);

}  // namespace kel::py
