// The arithmetic instances and the module functions add ... mod_. The module functions keep
// the interpreter lock for the whole call, the wait for the pool included.
#include "lib/arith/arith.hpp"

#include "lib/arith/held.hpp"

#include "lib/py/py.hpp"
#include "lib/core/complex_arith.hpp"
#include "lib/core/complex_kernels.hpp"

namespace kel {

using engine::Side;

KResult<Array> broadcast_add(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::Add{}); }
KResult<Array> broadcast_subtract(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::Subtract{}); }
KResult<Array> broadcast_multiply(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::Multiply{}); }
KResult<Array> broadcast_divide(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::Divide{}); }
KResult<Array> broadcast_subtract_reflected(const Array& a, const Array& b) {
  return broadcast_binary(a, b, rules::SubtractReflected{});
}
KResult<Array> broadcast_divide_reflected(const Array& a, const Array& b) {
  return broadcast_binary(a, b, rules::DivideReflected{});
}
KResult<Array> broadcast_power(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::Power{}); }
KResult<Array> broadcast_mod(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::Mod{}); }

Array element_add_scalar(const Array& x, double s) { return map_with_scalar<Side::Second>(x, s, rules::Add{}); }
Array element_sub_scalar(const Array& x, double s) { return map_with_scalar<Side::Second>(x, s, rules::Subtract{}); }
Array scalar_sub_element(const Array& x, double s) { return map_with_scalar<Side::First>(x, s, rules::Subtract{}); }
Array element_mul_scalar(const Array& x, double s) { return map_with_scalar<Side::Second>(x, s, rules::Multiply{}); }
Array element_div_scalar(const Array& x, double s) { return map_with_scalar<Side::Second>(x, s, rules::Divide{}); }
Array scalar_div_element(const Array& x, double s) { return map_with_scalar<Side::First>(x, s, rules::Divide{}); }
Array element_pow_scalar(const Array& x, double s) { return map_with_scalar<Side::Second>(x, s, rules::Power{}); }

using held::held_pair;
using held::held_scalar_map;

std::optional<double> held_instance(ArithOp op, bool reflected, const Array& a, const Array& b) {
  if (a.ndim() != 0 || b.ndim() != 0) return std::nullopt;
  switch (op) {
    case ArithOp::Add: return held_pair(rules::Add{}, a, b);
    case ArithOp::Subtract:
      return reflected ? held_pair(rules::SubtractReflected{}, a, b) : held_pair(rules::Subtract{}, a, b);
    case ArithOp::Multiply: return held_pair(rules::Multiply{}, a, b);
    case ArithOp::Divide:
      return reflected ? held_pair(rules::DivideReflected{}, a, b) : held_pair(rules::Divide{}, a, b);
  }
  return std::nullopt;
}

// The sides as element_*_scalar and scalar_*_element take them: add and multiply compute x op s
// in both orders.
std::optional<double> held_with_number(ArithOp op, bool reflected, const Array& x, double s) {
  if (x.ndim() != 0) return std::nullopt;
  switch (op) {
    case ArithOp::Add: return held_scalar_map<Side::Second>(rules::Add{}, x, s);
    case ArithOp::Subtract:
      return reflected ? held_scalar_map<Side::First>(rules::Subtract{}, x, s)
                       : held_scalar_map<Side::Second>(rules::Subtract{}, x, s);
    case ArithOp::Multiply: return held_scalar_map<Side::Second>(rules::Multiply{}, x, s);
    case ArithOp::Divide:
      return reflected ? held_scalar_map<Side::First>(rules::Divide{}, x, s)
                       : held_scalar_map<Side::Second>(rules::Divide{}, x, s);
  }
  return std::nullopt;
}

// complex_broadcast_kernel on 0-d parts, every part present (an absent imaginary part or a
// number's is +0.0 there too): the flat loop for both parts over one element.
std::pair<double, double> held_complex(ArithOp op, double a, double b, double c, double d) {
  double re, im;
  cplx::active().flat[static_cast<int>(op)][cplx::kBoth](&a, &b, &c, &d, &re, &im, 1);
  return {re, im};
}

namespace {

using RealInstance = KResult<Array> (*)(const Array&, const Array&);

// add, subtract, multiply, divide: the real instance when neither operand has `imag`, the
// complex kernel otherwise.
PyObject* arith_call(py::Args& args, RealInstance real, ArithOp op) {
  py::ArrayRef x1 = args.array(0);
  py::ArrayRef x2 = args.array(1);
  if (!x1->imag && !x2->imag) return py::wrap_real(py::unwrap(real(x1->data, x2->data)));
  return py::wrap_ndarray(py::unwrap(complex_binary_op(*x1, *x2, op)));
}

// power, mod_: real parts only, whatever `imag` holds.
PyObject* real_call(py::Args& args, RealInstance real) {
  py::ArrayRef x1 = args.array(0);
  py::ArrayRef x2 = args.array(1);
  return py::wrap_real(py::unwrap(real(x1->data, x2->data)));
}

KEL_FUNCTION(arith, add, "add(x1, x2)", "") { return arith_call(args, broadcast_add, ArithOp::Add); }
KEL_FUNCTION(arith, subtract, "subtract(x1, x2)", "") { return arith_call(args, broadcast_subtract, ArithOp::Subtract); }
KEL_FUNCTION(arith, multiply, "multiply(x1, x2)", "") { return arith_call(args, broadcast_multiply, ArithOp::Multiply); }
KEL_FUNCTION(arith, divide, "divide(x1, x2)", "") { return arith_call(args, broadcast_divide, ArithOp::Divide); }
KEL_FUNCTION(arith, power, "power(x1, x2)", "") { return real_call(args, broadcast_power); }
KEL_FUNCTION(arith, mod_, "mod_(x1, x2)", "") { return real_call(args, broadcast_mod); }

}  // namespace

}  // namespace kel
