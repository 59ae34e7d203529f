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
#include <utility>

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

// The shared borrow of an object known to be an ndarray, as borrow_shared takes it: a slot's
// own operand (the interpreter calls the slots of the class on its instances only) or an
// operand that exact_ndarray has accepted.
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

// The result of a 0-d road: its value, and its imaginary part on the complex path.
struct Held0d {
  double re;
  std::optional<double> im;
};

// A new 0-d object holding the values; a real one is built in place.
PyObject* wrap_0d(const Held0d& h) {
  if (h.im) return wrap_ndarray(NdArray::complex(Array::held_scalar(h.re), Array::held_scalar(*h.im)));
  return make_object<PyNdArray>(ndarray_type(),
                                [&](PyNdArray* o) { new (&o->value) NdArray{Array::held_scalar(h.re), std::nullopt}; });
}

// ---- + - * / ----------------------------------------------------------------------------------

bool operand_is_complex(PyObject* other) {
  if (PyComplex_Check(other)) return true;
  if (exact_ndarray(other)) {
    ArrayRef r = own_shared(other);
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
    held = own_shared(other);
    return *held;
  }
  return made.emplace(conv::unwrap(conv::array_from_object(other)));
}

NdArray complex_path(const NdArray& receiver, PyObject* other, ArithOp op, bool reflected) {
  const ComplexParts self = split_complex(receiver);
  ArrayRef held;
  std::optional<NdArray> made;
  const ComplexParts that = split_complex(complex_operand(other, held, made));
  KResult<ComplexPair> r = reflected ? complex_broadcast_kernel(that.re(), that.im(), self.re(), self.im(), op)
                                     : complex_broadcast_kernel(self.re(), self.im(), that.re(), that.im(), op);
  ComplexPair out = unwrap(std::move(r));
  return NdArray::complex(std::move(out.re), std::move(out.im));
}

Array number_route(const Array& x, double s, ArithOp op, bool reflected) {
  switch (op) {
    case ArithOp::Add: return element_add_scalar(x, s);
    case ArithOp::Subtract: return reflected ? scalar_sub_element(x, s) : element_sub_scalar(x, s);
    case ArithOp::Multiply: return element_mul_scalar(x, s);
    case ArithOp::Divide: return reflected ? scalar_div_element(x, s) : element_div_scalar(x, s);
  }
  internal_failure("unknown ArithOp", __FILE__, __LINE__);
}

Array number_path(const Array& x, double s, ArithOp op, bool reflected) {
  NoGil nogil;
  return number_route(x, s, op, reflected);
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

// `other`: an object that exact_ndarray has accepted.
Array array_path(const Array& receiver, PyObject* other, Instance instance) {
  const ArrayRef that = own_shared(other);
  return array_path(receiver, other, that, instance);
}

// array_op_forward (receiver op other) and array_op_reflected (other op receiver).
// An ndarray operand is borrowed once: its imag picks the path and the same borrow serves
// the real one. An exact float is neither an ndarray nor complex: it is read first.
NdArray array_op(const NdArray& receiver, PyObject* other, ArithOp op, bool reflected) {
  if (receiver.imag) return complex_path(receiver, other, op, reflected);
  if (PyFloat_CheckExact(other))
    return NdArray::real(number_path(receiver.data, PyFloat_AS_DOUBLE(other), op, reflected));
  if (exact_ndarray(other)) {
    ArrayRef that = own_shared(other);
    if (that->imag) {
      that.guard.reset();
      return complex_path(receiver, other, op, reflected);
    }
    return NdArray::real(array_path(receiver.data, other, that, array_instance(op, reflected)));
  }
  if (operand_is_complex(other)) return complex_path(receiver, other, op, reflected);
  if (std::optional<double> s = number_operand(other))
    return NdArray::real(number_path(receiver.data, *s, op, reflected));
  unsupported_operand();
}

// ---- the 0-d roads of + - * / -------------------------------------------------------------------
// A 0-d receiver with a 0-d ndarray, an exact float or int, or an exact Python complex on the
// other side: array_op's road for that operand, its value computed by the one element of the
// route (held_instance, held_with_number, held_complex) and no array made. Any other operand,
// and an ndarray other operand with axes, is left to array_op; nothing has been done then that
// it does not do again (a borrow taken is given back).

// One part's 0-d value, +0.0 for an absent imaginary part (the complex kernel's plane of zeros).
inline double value_0d(const Array& a) { return a.ptr()[0]; }
inline double imag_0d(const NdArray& a) { return a.imag ? a.imag->ptr()[0] : 0.0; }

// The result of a 0-d road: its values, or (with the pool threshold at 1 element or below) the
// array of the route itself, computed in the same release of the lock.
struct Road {
  double re = 0.0;
  std::optional<double> im;
  std::optional<Array> array;
};

Road complex_road(const NdArray& receiver, double re, double im, ArithOp op, bool reflected) {
  const double a = value_0d(receiver.data), b = imag_0d(receiver);
  const std::pair<double, double> v = reflected ? held_complex(op, re, im, a, b) : held_complex(op, a, b, re, im);
  return Road{v.first, v.second, std::nullopt};
}

Road number_road(const Array& x, double s, ArithOp op, bool reflected) {
  NoGil nogil;
  if (std::optional<double> v = held_with_number(op, reflected, x, s)) return Road{*v, std::nullopt, std::nullopt};
  return Road{0.0, std::nullopt, number_route(x, s, op, reflected)};
}

std::optional<Road> road_0d(const NdArray& receiver, PyObject* other, ArithOp op, bool reflected) {
  const bool real = !receiver.imag;
  if (PyFloat_CheckExact(other)) {
    const double s = PyFloat_AS_DOUBLE(other);
    return real ? number_road(receiver.data, s, op, reflected) : complex_road(receiver, s, 0.0, op, reflected);
  }
  if (exact_ndarray(other)) {
    ArrayRef that = own_shared(other);
    if (that->ndim() != 0) return std::nullopt;
    if (!real || that->imag) return complex_road(receiver, value_0d(that->data), imag_0d(*that), op, reflected);
    const Ref hold = Ref::borrow(other);
    NoGil nogil;
    if (std::optional<double> v = held_instance(op, reflected, receiver.data, that->data))
      return Road{*v, std::nullopt, std::nullopt};
    // The instance's result is a real array of no KernelError for two 0-d operands.
    return Road{0.0, std::nullopt, *array_instance(op, reflected)(receiver.data, that->data)};
  }
  if (PyComplex_CheckExact(other)) {
    const Py_complex c = PyComplex_AsCComplex(other);
    return complex_road(receiver, c.real, c.imag, op, reflected);
  }
  if (PyLong_CheckExact(other)) {
    // An exact int is a number when the conversion takes it (an exact int is not complex).
    const std::optional<double> s = number_operand(other);
    if (!s) return std::nullopt;
    return real ? number_road(receiver.data, *s, op, reflected) : complex_road(receiver, *s, 0.0, op, reflected);
  }
  return std::nullopt;
}

// A 0-d road's object.
PyObject* wrap_road(Road& r) {
  if (r.array) return wrap_real(std::move(*r.array));
  return wrap_0d({r.re, r.im});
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
            std::optional<Road> road;
            std::optional<NdArray> r;
            {
              SharedBorrow guard(&a->borrow_state);
              if (a->value.ndim() == 0) road = road_0d(a->value, other, op, reflected);
              if (!road) r.emplace(array_op(a->value, other, op, reflected));
            }
            if (road) return wrap_road(*road);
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
          const std::optional<double> im = a->imag ? std::optional(neg(value_0d(*a->imag))) : std::nullopt;
          return wrap_0d({neg(value_0d(a->data)), im});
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
          return wrap_0d({a->imag ? Modulus{}(re, value_0d(*a->imag)) : clear_sign(re), std::nullopt});
        }
        if (!a->imag) return wrap_real(map_mapped(a->data, [](double v) { return clear_sign(v); }));
        // Calling thread only, whatever the size; collected layout over data and imag.
        Array out = engine::pair_map_sequential(Modulus{}, a->data.view(), a->imag->view());
        return wrap_real(std::move(out));
      },
      nullptr);
}

// ---- rich comparison ------------------------------------------------------------------------

// A 0-d self against a 0-d ndarray: the instance's one element with the lock released (into
// `pooled`, the instance's own array, with the pool threshold at 1 element or below). nullopt
// with nothing done when the other operand has axes (its borrow given back).
constexpr Instance kArray[6] = {broadcast_less,      broadcast_less_equal, broadcast_equal,
                                broadcast_not_equal, broadcast_greater,    broadcast_greater_equal};

std::optional<double> compare_0d(int code, const Array& self, PyObject* other, std::optional<Array>& pooled) {
  const ArrayRef that = own_shared(other);
  if (that->ndim() != 0) return std::nullopt;
  const Ref hold = Ref::borrow(other);
  NoGil nogil;
  if (std::optional<double> v = held_compare(code, self, that->data)) return v;
  pooled.emplace(*kArray[code](self, that->data));  // no KernelError for two 0-d operands
  return std::nullopt;
}

PyObject* richcompare(PyObject* self, PyObject* other, int code) {
  return guarded(
      [&]() -> PyObject* {
        KEL_CHECK(code >= Py_LT && code <= Py_GE, "invalid compareop");
        static constexpr Array (*kNumber[6])(const Array&, double) = {
            element_lt_scalar, element_le_scalar, element_eq_scalar,
            element_ne_scalar, element_gt_scalar, element_ge_scalar};
        ArrayRef a = own_shared(self);
        std::optional<double> v;  // the value of a 0-d road
        std::optional<Array> r;
        if (std::optional<double> s = number_operand(other)) {
          NoGil nogil;
          if (a->ndim() == 0) v = held_compare_number(code, a->data, *s);
          if (!v) r.emplace(kNumber[code](a->data, *s));
        } else if (exact_ndarray(other)) {
          if (a->ndim() == 0) v = compare_0d(code, a->data, other, r);
          if (!v && !r) r.emplace(array_path(a->data, other, kArray[code]));
        } else {
          unsupported_operand();
        }
        if (v) return wrap_0d({*v, std::nullopt});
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
