// Python objects of the binding layer: owning references, the ndarray object, new objects of
// the module's classes, results as Python values, and the interpreter lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/py/errors.hpp"

namespace kel::py {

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

// The Python object of class ndarray. Its size is time where items are made by the million
// (each fresh page of the interpreter's allocator costs a fault): 80 bytes, a size class of
// that allocator exactly.
struct PyNdArray {
  PyObject_HEAD
  NdArray value;
  std::atomic<int64_t> borrow_state;
};
static_assert(sizeof(PyNdArray) <= 80, "an ndarray object past 80 bytes takes the allocator's next class");
// The class's instance size is sizeof(PyNdArray), which the base type's allocation would round
// up to a pointer's multiple: it is one already, so both allocate the same size.
static_assert(sizeof(PyNdArray) % sizeof(void*) == 0);

PyTypeObject* ndarray_type_object();  // throws PyFail when it cannot be built
PyTypeObject* ndarray_iter_type_object();

// The class cannot be subclassed, so its instances are exactly the objects of its type.
inline bool is_ndarray(PyObject* o) { return Py_IS_TYPE(o, ndarray_type_object()); }
inline PyNdArray* as_ndarray(PyObject* o) { return reinterpret_cast<PyNdArray*>(o); }

// downcast_ndarray: the object as an ndarray or a TypeError (raised, PyFail thrown).
PyNdArray* downcast_ndarray(PyObject* obj);

// An ndarray object as the base object type allocates one (the interpreter's object
// allocator, the class's instance size, the header set up and a reference to the class
// taken), without the clearing: every field is constructed by its maker, so the zeros would
// all be written over. The interpreter's one call for this costs less than its allocation and
// its header set-up called apart. Null with the error set when the interpreter refuses.
inline PyObject* alloc_ndarray(PyTypeObject* t) {
  return PyObject_New(PyObject, t);
}

// A new object of class t whose borrow word starts free; init(T*) constructs its other C++
// fields in place (placement new, no throw); for an ndarray it constructs `value`. Throws
// PyFail when the interpreter refuses.
template <class T, class Init>
PyObject* make_object(PyTypeObject* t, Init&& init) {
  PyObject* o;
  if constexpr (std::is_same_v<T, PyNdArray>)
    o = alloc_ndarray(t);
  else
    o = t->tp_alloc(t, 0);
  if (!o) throw PyFail{};
  T* p = reinterpret_cast<T*>(o);
  new (&p->borrow_state) std::atomic<int64_t>(0);
  init(p);
  return o;
}

PyObject* wrap_ndarray(NdArray v);  // new reference; throws PyFail on allocation failure
PyObject* wrap_real(Array a);
PyObject* array_pair_to_tuple(NdArray a, NdArray b);
PyObject* arrays_to_list(std::vector<NdArray> v);
PyObject* shape_to_tuple(std::span<const size_t> shape);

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

}  // namespace kel::py
