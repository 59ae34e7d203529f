// The number protocol and the rich comparison of class ndarray.
//
// + - * /: the operand that is an ndarray (the left one when it can be borrowed, otherwise the
// right one) is the receiver; the other operand is sorted by kind: complex (a Python complex
// or an ndarray with imag), number, real array, other. Real paths release the interpreter
// lock around the computation; the complex path keeps it (it may convert Python data).
// **, < <= == != > >=: real parts only, the lock released around the computation.
// Unary minus and abs() run on the calling thread with the lock held.
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include "lib/arith/arith.hpp"
#include "lib/py/py.hpp"
#include "lib/arith/compare.hpp"
#include "lib/core/complex_arith.hpp"
#include "lib/py/convert.hpp"
#include "lib/core/layout.hpp"

namespace kel::py {

namespace {

constexpr uint64_t kSignBit = uint64_t(1) << 63;

// The class, built once for the process and never replaced: looked up once here.
PyTypeObject* ndarray_type() {
  static PyTypeObject* const t = ndarray_type_object();
  return t;
}

// The class cannot be subclassed: an ndarray is an object of exactly the class.
inline bool exact_ndarray(PyObject* o) { return Py_IS_TYPE(o, ndarray_type()); }

// The shared borrow of a slot's own operand (the interpreter calls the slots of the class on
// its instances only), as self_shared takes it.
ArrayRef own_shared(PyObject* self) {
  PyNdArray* a = as_ndarray(self);
  if (!try_borrow_shared(a->borrow_state)) raise(ApiError::runtime("Already mutably borrowed"));
  return ArrayRef{a, SharedBorrow(&a->borrow_state)};
}

// A number operand: what the interpreter's float conversion accepts (float, int, bool,
// __float__, __index__). A failed conversion means "no number"; its exception is dropped.
// An exact int is read as the conversion reads it (its __float__ is PyLong_AsDouble), without
// the float object in between.
std::optional<double> number_operand(PyObject* o) {
  if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
  if (exact_ndarray(o)) return std::nullopt;
  if (PyLong_CheckExact(o)) {
    const double v = PyLong_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    return v;
  }
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

[[noreturn]] void unsupported_operand() { raise(ApiError::type("Unsupported operand type")); }

// ---- + - * / ----------------------------------------------------------------------------------

bool operand_is_complex(PyObject* other) {
  if (PyComplex_Check(other)) return true;
  if (exact_ndarray(other)) {
    ArrayRef r = borrow_shared(other);
    return r->imag.has_value();
  }
  return false;
}

// The other operand of the complex path as an array: numbers and converted objects become
// arrays of their own; an ndarray is read in place under a shared borrow held in `held`.
const NdArray& complex_operand(PyObject* other, ArrayRef& held, std::optional<NdArray>& made) {
  if (PyComplex_Check(other)) {
    const Py_complex c = PyComplex_AsCComplex(other);
    if (c.real == -1.0 && PyErr_Occurred()) throw PyFail{};
    return made.emplace(NdArray::complex(Array::scalar(c.real), Array::scalar(c.imag)));
  }
  if (std::optional<double> s = number_operand(other))
    return made.emplace(NdArray::complex(Array::scalar(*s), Array::scalar(0.0)));
  if (exact_ndarray(other)) {
    held = borrow_shared(other);
    return *held;
  }
  return made.emplace(conv::unwrap(conv::array_from_object(other)));
}

// One part's 0-d value, +0.0 for an absent imaginary part (the kernel's plane of zeros).
inline double value_0d(const Array& a) { return a.ptr()[0]; }
inline double imag_0d(const NdArray& a) { return a.imag ? a.imag->ptr()[0] : 0.0; }

// A 0-d receiver with an other operand that is a 0-d array, a float or a Python complex of the
// exact class: (re, im) of the other as complex_operand would make it, nullopt for any other
// operand (complex_operand then). An ndarray is borrowed as there, into `held`.
std::optional<std::pair<double, double>> complex_0d_operand(PyObject* other, ArrayRef& held) {
  if (PyFloat_CheckExact(other)) return std::pair{PyFloat_AS_DOUBLE(other), 0.0};
  if (PyComplex_CheckExact(other)) {
    const Py_complex c = PyComplex_AsCComplex(other);
    return std::pair{c.real, c.imag};
  }
  if (!exact_ndarray(other)) return std::nullopt;
  held = borrow_shared(other);
  if (held->ndim() != 0) return std::nullopt;
  return std::pair{value_0d(held->data), imag_0d(*held)};
}

NdArray complex_path(const NdArray& receiver, PyObject* other, ArithOp op, bool reflected) {
  ArrayRef held;
  if (receiver.ndim() == 0) {
    if (std::optional<std::pair<double, double>> o = complex_0d_operand(other, held)) {
      const double re = value_0d(receiver.data), im = imag_0d(receiver);
      ComplexPair out = reflected ? held_complex(op, o->first, o->second, re, im)
                                  : held_complex(op, re, im, o->first, o->second);
      return NdArray::complex(std::move(out.re), std::move(out.im));
    }
  }
  const ComplexParts self = split_complex(receiver);
  std::optional<NdArray> made;
  // An ndarray operand already borrowed above is read under that borrow.
  const ComplexParts that = split_complex(held.obj ? *held : complex_operand(other, held, made));
  KResult<ComplexPair> r = reflected ? complex_broadcast_kernel(that.re(), that.im(), self.re(), self.im(), op)
                                     : complex_broadcast_kernel(self.re(), self.im(), that.re(), that.im(), op);
  ComplexPair out = unwrap(std::move(r));
  return NdArray::complex(std::move(out.re), std::move(out.im));
}

Array number_path(const Array& x, double s, ArithOp op, bool reflected) {
  NoGil nogil;
  if (std::optional<double> v = held_with_number(op, reflected, x, s)) return Array::held_scalar(*v);
  switch (op) {
    case ArithOp::Add: return element_add_scalar(x, s);
    case ArithOp::Subtract: return reflected ? scalar_sub_element(x, s) : element_sub_scalar(x, s);
    case ArithOp::Multiply: return element_mul_scalar(x, s);
    case ArithOp::Divide: return reflected ? scalar_div_element(x, s) : element_div_scalar(x, s);
  }
  internal_failure("unknown ArithOp", __FILE__, __LINE__);
}

using Instance = KResult<Array> (*)(const Array&, const Array&);

Instance array_instance(ArithOp op, bool reflected) {
  switch (op) {
    case ArithOp::Add: return broadcast_add;
    case ArithOp::Subtract: return reflected ? broadcast_subtract_reflected : broadcast_subtract;
    case ArithOp::Multiply: return broadcast_multiply;
    case ArithOp::Divide: return reflected ? broadcast_divide_reflected : broadcast_divide;
  }
  internal_failure("unknown ArithOp", __FILE__, __LINE__);
}

// The receiver's data against another ndarray's data (borrowed as `that`), the lock released
// around the instance.
Array array_path(const Array& receiver, PyObject* other, const ArrayRef& that, Instance instance) {
  const Ref hold = Ref::borrow(other);
  return unwrap(released([&] { return instance(receiver, that->data); }));
}

// The same for the arithmetic slots, with the instance's 0-d form.
Array arith_array_path(const Array& receiver, PyObject* other, const ArrayRef& that, ArithOp op, bool reflected) {
  const Ref hold = Ref::borrow(other);
  return unwrap(released([&]() -> KResult<Array> {
    if (std::optional<double> v = held_instance(op, reflected, receiver, that->data)) return Array::held_scalar(*v);
    return array_instance(op, reflected)(receiver, that->data);
  }));
}

Array array_path(const Array& receiver, PyObject* other, Instance instance) {
  const ArrayRef that = borrow_shared(other);
  return array_path(receiver, other, that, instance);
}

// array_op_forward (receiver op other) and array_op_reflected (other op receiver).
// An ndarray operand is borrowed once: its imag picks the path and the same borrow serves
// the real one.
// An exact float is neither an ndarray nor complex: it is read first.
NdArray array_op(const NdArray& receiver, PyObject* other, ArithOp op, bool reflected) {
  if (receiver.imag) return complex_path(receiver, other, op, reflected);
  if (PyFloat_CheckExact(other))
    return NdArray::real(number_path(receiver.data, PyFloat_AS_DOUBLE(other), op, reflected));
  if (exact_ndarray(other)) {
    ArrayRef that = borrow_shared(other);
    if (that->imag) {
      that.guard.reset();
      return complex_path(receiver, other, op, reflected);
    }
    return NdArray::real(arith_array_path(receiver.data, other, that, op, reflected));
  }
  if (operand_is_complex(other)) return complex_path(receiver, other, op, reflected);
  if (std::optional<double> s = number_operand(other))
    return NdArray::real(number_path(receiver.data, *s, op, reflected));
  unsupported_operand();
}

// The receiver's NdArray under a shared borrow, or nullptr when `o` is no ndarray or is held
// exclusively (that borrow error is passed over).
PyNdArray* try_receiver(PyObject* o) {
  if (!exact_ndarray(o)) return nullptr;
  PyNdArray* a = as_ndarray(o);
  return try_borrow_shared(a->borrow_state) ? a : nullptr;
}

PyObject* arith_slot(PyObject* left, PyObject* right, ArithOp op) {
  return guarded(
      [&]() -> PyObject* {
        for (bool reflected : {false, true}) {
          PyObject* self = reflected ? right : left;
          PyObject* other = reflected ? left : right;
          if (PyNdArray* a = try_receiver(self)) {
            std::optional<NdArray> r;
            {
              SharedBorrow guard(&a->borrow_state);
              r.emplace(array_op(a->value, other, op, reflected));
            }
            return wrap_ndarray(std::move(*r));
          }
        }
        Py_RETURN_NOTIMPLEMENTED;
      },
      nullptr);
}

PyObject* nb_add(PyObject* l, PyObject* r) { return arith_slot(l, r, ArithOp::Add); }
PyObject* nb_subtract(PyObject* l, PyObject* r) { return arith_slot(l, r, ArithOp::Subtract); }
PyObject* nb_multiply(PyObject* l, PyObject* r) { return arith_slot(l, r, ArithOp::Multiply); }
PyObject* nb_true_divide(PyObject* l, PyObject* r) { return arith_slot(l, r, ArithOp::Divide); }

// ---- ** -----------------------------------------------------------------------------------------

// Only an ndarray on the left is served; the modulo of pow(a, b, m) is not used.
PyObject* nb_power(PyObject* left, PyObject* right, PyObject*) {
  return guarded(
      [&]() -> PyObject* {
        PyNdArray* self = try_receiver(left);
        if (!self) Py_RETURN_NOTIMPLEMENTED;
        SharedBorrow guard(&self->borrow_state);
        const Array& base = self->value.data;
        std::optional<Array> r;
        if (std::optional<double> s = number_operand(right)) {
          NoGil nogil;
          r.emplace(element_pow_scalar(base, *s));
        } else if (exact_ndarray(right)) {
          r.emplace(array_path(base, right, broadcast_power));
        } else {
          unsupported_operand();
        }
        return wrap_real(std::move(*r));
      },
      nullptr);
}

// ---- unary minus and abs() ------------------------------------------------------------------

inline double flip_sign(double v) { return std::bit_cast<double>(std::bit_cast<uint64_t>(v) ^ kSignBit); }
inline double clear_sign(double v) { return std::bit_cast<double>(std::bit_cast<uint64_t>(v) & ~kSignBit); }

PyObject* nb_negative(PyObject* self) {
  return guarded(
      [&]() -> PyObject* {
        ArrayRef a = own_shared(self);
        auto neg = [](double v) { return flip_sign(v); };
        if (a->ndim() == 0) {  // the map's one element, held in the result
          NdArray r = NdArray::real(Array::held_scalar(neg(value_0d(a->data))));
          if (a->imag) r.imag = Array::held_scalar(neg(value_0d(*a->imag)));
          return wrap_ndarray(std::move(r));
        }
        NdArray r = NdArray::real(map_mapped(a->data, neg));
        if (a->imag) r.imag = map_mapped(*a->imag, neg);
        return wrap_ndarray(std::move(r));
      },
      nullptr);
}

// The modulus taken literally: two products, one sum, one square root; no scaling.
struct Modulus {
  double operator()(double re, double im) const { return std::sqrt(re * re + im * im); }
};

PyObject* nb_absolute(PyObject* self) {
  return guarded(
      [&]() -> PyObject* {
        ArrayRef a = own_shared(self);
        if (a->ndim() == 0) {  // the one element of the map or the pair walk, held in the result
          const double re = value_0d(a->data);
          return wrap_real(Array::held_scalar(a->imag ? Modulus{}(re, value_0d(*a->imag)) : clear_sign(re)));
        }
        if (!a->imag) return wrap_real(map_mapped(a->data, [](double v) { return clear_sign(v); }));
        // Calling thread only, whatever the size; collected layout over data and imag.
        Array out = engine::pair_map_sequential(Modulus{}, a->data.view(), a->imag->view());
        return wrap_real(std::move(out));
      },
      nullptr);
}

// ---- rich comparison ------------------------------------------------------------------------

PyObject* richcompare(PyObject* self, PyObject* other, int code) {
  return guarded(
      [&]() -> PyObject* {
        KEL_CHECK(code >= Py_LT && code <= Py_GE, "invalid compareop");
        static constexpr Array (*kNumber[6])(const Array&, double) = {
            element_lt_scalar, element_le_scalar, element_eq_scalar,
            element_ne_scalar, element_gt_scalar, element_ge_scalar};
        static constexpr Instance kArray[6] = {broadcast_less,      broadcast_less_equal, broadcast_equal,
                                               broadcast_not_equal, broadcast_greater,    broadcast_greater_equal};
        ArrayRef a = own_shared(self);
        std::optional<Array> r;
        if (std::optional<double> s = number_operand(other)) {
          NoGil nogil;
          if (std::optional<double> v = held_compare_number(code, a->data, *s))
            r.emplace(Array::held_scalar(*v));
          else
            r.emplace(kNumber[code](a->data, *s));
        } else if (exact_ndarray(other)) {
          const ArrayRef that = borrow_shared(other);
          const Ref hold = Ref::borrow(other);
          r.emplace(unwrap(released([&]() -> KResult<Array> {
            if (std::optional<double> v = held_compare(code, a->data, that->data)) return Array::held_scalar(*v);
            return kArray[code](a->data, that->data);
          })));
        } else {
          unsupported_operand();
        }
        return wrap_real(std::move(*r));
      },
      nullptr);
}

}  // namespace

}  // namespace kel::py

namespace kel::reg {

static void ndarray_items_operators(ClassItems& it) {
  auto slot = [&](int id, auto fn) { it.slots.push_back({id, reinterpret_cast<void*>(fn)}); };
  slot(Py_nb_add, py::nb_add);
  slot(Py_nb_subtract, py::nb_subtract);
  slot(Py_nb_multiply, py::nb_multiply);
  slot(Py_nb_true_divide, py::nb_true_divide);
  slot(Py_nb_power, py::nb_power);
  slot(Py_nb_negative, py::nb_negative);
  slot(Py_nb_absolute, py::nb_absolute);
  slot(Py_tp_richcompare, py::richcompare);
}
KEL_REGISTER_ITEMS(ndarray, arith, ndarray_items_operators);

}  // namespace kel::reg
