/*
 * Moves native arrays and shapes into new Python objects, and checks an object's type before
 * casting it. Partly built results sit in Ref guards, so a throw drops them.
 */
#include "lib/py/objects.hpp"

namespace kel::py {

PyNdArray* downcast_ndarray(PyObject* obj) {
  if (!is_ndarray(obj)) raise_not_instance(obj, "ndarray");
  return as_ndarray(obj);
}

PyObject* wrap_ndarray(NdArray v) {
  return make_object<PyNdArray>(ndarray_type_object(), [&](PyNdArray* a) { new (&a->value) NdArray(std::move(v)); });
}

// Built in place: no NdArray is formed and moved on the way.
PyObject* wrap_real(Array a) {
  return make_object<PyNdArray>(ndarray_type_object(),
                                [&](PyNdArray* o) { new (&o->value) NdArray{std::move(a), std::nullopt}; });
}

PyObject* array_pair_to_tuple(NdArray a, NdArray b) {
  // Both elements exist before the tuple, so nothing can throw once its slots start to fill;
  // SET_ITEM steals the reference that release() gives up.
  Ref x(wrap_ndarray(std::move(a)));
  Ref y(wrap_ndarray(std::move(b)));
  PyObject* t = check(PyTuple_New(2));
  PyTuple_SET_ITEM(t, 0, x.release());
  PyTuple_SET_ITEM(t, 1, y.release());
  return t;
}

PyObject* arrays_to_list(std::vector<NdArray> v) {
  Ref list(check(PyList_New(static_cast<Py_ssize_t>(v.size()))));
  // Unfilled slots are null, which list deallocation accepts: a throw at i = 2 of 5 frees items 0
  // and 1 with the list.
  for (size_t i = 0; i < v.size(); ++i) PyList_SET_ITEM(list.get(), i, wrap_ndarray(std::move(v[i])));
  return list.release();
}

PyObject* shape_to_tuple(std::span<const size_t> shape) {
  Ref t(check(PyTuple_New(static_cast<Py_ssize_t>(shape.size()))));
  for (size_t i = 0; i < shape.size(); ++i) PyTuple_SET_ITEM(t.get(), i, check(PyLong_FromSize_t(shape[i])));
  return t.release();
}

}  // namespace kel::py
