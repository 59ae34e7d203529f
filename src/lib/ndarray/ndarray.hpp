// Helpers of the array core that other subsystems build on: transposition, row writes of
// item assignment and the array-interface dict; and the core's class pieces.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

#include "lib/core/array.hpp"
#include "lib/py/binding.hpp"
#include "lib/core/errors.hpp"

namespace kel {

// All axes reversed (data and imag, each on its own); 0-d and 1-D arrays are plain copies.
// A source filling one block keeps its memory order (the transpose of a row-major array is
// column-major); any other is copied into row-major order.
NdArray transpose_array(const NdArray& a);

// Copies min(count, src.size()) elements of src, in row-major order, to dest[start],
// dest[start + 1], ...; a 0-d source is one element. start + count must fit in dest.
void copy_elements_into(std::span<double> dest, size_t start, size_t count, const Array& src);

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
