// The thirty one-operand functions on the unary engines.
#include "mathematics/unary.hpp"

#include <cmath>

#include "mathematics/element.hpp"
#include "lib/py/py.hpp"
#include "mathematics/mathematics.hpp"

namespace kel::math {

namespace {

enum class Cost { Cheap, Medium, Expensive };

size_t threshold(Cost c) {
  switch (c) {
    case Cost::Cheap: return ParallelThresholds::cheap();
    case Cost::Medium: return ParallelThresholds::medium();
    case Cost::Expensive: return ParallelThresholds::expensive();
  }
  return ParallelThresholds::cheap();
}

template <class Real>
PyObject* real_only(py::Args& args, Cost cost) {
  py::ArrayRef x = args.array(0);
  return py::wrap_ndarray(py::released([&] { return map_unary_real(x->data, threshold(cost), Real{}); }));
}

template <class Real, class Complex>
PyObject* with_complex(py::Args& args, Cost cost) {
  py::ArrayRef x = args.array(0);
  if (x->imag) return py::wrap_ndarray(py::released([&] { return map_unary_complex(*x, Complex{}); }));
  return py::wrap_ndarray(py::released([&] { return map_unary_real(x->data, threshold(cost), Real{}); }));
}

}  // namespace

#define KEL_UNARY_REAL(name, Rule, cost) \
  KEL_FUNCTION_NAMED(math, f_##name, #name, #name "(x)", "") { return real_only<Rule>(args, Cost::cost); }
#define KEL_UNARY_COMPLEX(name, Rule, CRule, cost)                                     \
  KEL_FUNCTION_NAMED(math, f_##name, #name, #name "(x)", "") {                               \
    return with_complex<Rule, CRule>(args, Cost::cost);                                \
  }

KEL_UNARY_COMPLEX(sin, rules::Sin, rules::CSin, Expensive)
KEL_UNARY_COMPLEX(cos, rules::Cos, rules::CCos, Expensive)
KEL_UNARY_COMPLEX(tan, rules::Tan, rules::CTan, Expensive)
KEL_UNARY_REAL(asin, rules::Asin, Expensive)
KEL_UNARY_REAL(acos, rules::Acos, Expensive)
KEL_UNARY_REAL(atan, rules::Atan, Expensive)
KEL_UNARY_COMPLEX(sinh, rules::Sinh, rules::CSinh, Expensive)
KEL_UNARY_COMPLEX(cosh, rules::Cosh, rules::CCosh, Expensive)
KEL_UNARY_COMPLEX(tanh, rules::Tanh, rules::CTanh, Expensive)
KEL_UNARY_REAL(asinh, rules::Asinh, Expensive)
KEL_UNARY_REAL(acosh, rules::Acosh, Expensive)
KEL_UNARY_REAL(atanh, rules::Atanh, Expensive)
KEL_UNARY_COMPLEX(exp, rules::Exp, rules::CExp, Expensive)
KEL_UNARY_REAL(expm1, rules::Expm1, Expensive)
KEL_UNARY_COMPLEX(log, rules::Log, rules::CLog, Expensive)
KEL_UNARY_COMPLEX(log10, rules::Log10, rules::CLog10, Expensive)
KEL_UNARY_REAL(log2, rules::Log2, Expensive)
KEL_UNARY_REAL(log1p, rules::Log1p, Expensive)
KEL_UNARY_REAL(cbrt, rules::Cbrt, Expensive)
KEL_UNARY_COMPLEX(sqrt, rules::Sqrt, rules::CSqrt, Medium)
KEL_UNARY_REAL(floor, rules::Floor, Cheap)
KEL_UNARY_REAL(ceil, rules::Ceil, Cheap)
KEL_UNARY_REAL(trunc, rules::Trunc, Cheap)
KEL_UNARY_REAL(fix, rules::Trunc, Cheap)
KEL_UNARY_REAL(square, rules::Square, Cheap)
KEL_UNARY_REAL(sign, rules::Sign, Cheap)
KEL_UNARY_REAL(reciprocal, rules::Reciprocal, Cheap)
KEL_UNARY_REAL(deg2rad, rules::Deg2rad, Cheap)
KEL_UNARY_REAL(rad2deg, rules::Rad2deg, Cheap)

// abs: a complex argument takes the modulus path, whatever its size on this thread.
KEL_FUNCTION_NAMED(math, f_abs, "abs", "abs(x)", "") {
  py::ArrayRef x = args.array(0);
  if (x->imag) {
    return py::wrap_real(py::released([&] { return complex_modulus(x->data, *x->imag); }));
  }
  return py::wrap_ndarray(py::released([&] { return map_unary_real(x->data, ParallelThresholds::cheap(), rules::Abs{}); }));
}

#undef KEL_UNARY_REAL
#undef KEL_UNARY_COMPLEX

}  // namespace kel::math
