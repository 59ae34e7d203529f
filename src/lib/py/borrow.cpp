/*
 * Turns Python objects into guarded access to their NdArray: a downcast first, then an atomic try
 * on the object's borrow_state, then a guard that gives the borrow back on destruction.
 */
#include "lib/py/borrow.hpp"

namespace kel::py {

ArrayRef borrow_shared(PyObject* obj) {
  PyNdArray* a = downcast_ndarray(obj);
  if (!try_borrow_shared(a->borrow_state)) raise(ApiError::runtime("Already mutably borrowed"));
  // Build the guard only after the try succeeded: its destructor gives back a borrow.
  return ArrayRef{a, SharedBorrow(&a->borrow_state)};
}

ArrayMut borrow_exclusive(PyObject* obj) {
  PyNdArray* a = downcast_ndarray(obj);
  if (!try_borrow_exclusive(a->borrow_state)) raise(ApiError::runtime("Already borrowed"));
  return ArrayMut{a, ExclusiveBorrow(&a->borrow_state)};
}

ArrayRef self_shared(PyObject* self) { return borrow_shared(self); }
ArrayMut self_exclusive(PyObject* self) { return borrow_exclusive(self); }

std::optional<NdArray> extract_array_clone(PyObject* obj) {
  if (!is_ndarray(obj)) return std::nullopt;
  PyNdArray* a = as_ndarray(obj);
  if (!try_borrow_shared(a->borrow_state)) return std::nullopt;
  // Held until clone() has returned, so no exclusive borrow starts mid-copy.
  SharedBorrow g(&a->borrow_state);
  return a->value.clone();
}

}  // namespace kel::py
