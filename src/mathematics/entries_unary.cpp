// The thirty one-operand functions on the unary engines.
#include "mathematics/unary.hpp"

#include <cmath>

#include "lib/py/py.hpp"
#include "mathematics/element.hpp"
#include "mathematics/mathematics.hpp"

namespace kel::math {

namespace {

// For functions with no complex rule: just the real data is read. The reference x stays in scope
// while the lock is released, and wrapping waits until it is held again.
template <class Real>
PyObject* real_only(py::Args& args) {
  py::ArrayRef x = args.array(0);
  return py::wrap_ndarray(py::released([&] { return map_unary_real(x->data, Real{}); }));
}

// The presence of an imaginary part picks the rule, not its values, and a real input never turns
// complex. So log of a real -1 is NaN, while -1 + 0i takes CLog and gives 0.5 * log(1) = 0 and
// atan2(0, -1) = pi.
template <class Real, class Complex>
PyObject* with_complex(py::Args& args) {
  py::ArrayRef x = args.array(0);
  if (x->imag) return py::wrap_ndarray(py::released([&] { return map_unary_complex(*x, Complex{}); }));
  return py::wrap_ndarray(py::released([&] { return map_unary_real(x->data, Real{}); }));
}

}  // namespace

// The f_ prefix keeps the C++ identifiers apart from C library functions such as sin and log;
// Python sees the bare name.
#define KEL_UNARY_REAL(name, Rule) \
  KEL_FUNCTION_NAMED(math, f_##name, #name, #name "(x)", "") { return real_only<Rule>(args); }
#define KEL_UNARY_COMPLEX(name, Rule, CRule) \
  KEL_FUNCTION_NAMED(math, f_##name, #name, #name "(x)", "") { return with_complex<Rule, CRule>(args); }

// A rule pair here must agree on meaning, since the argument alone decides which one runs. Names
// registered with the real macro drop any imaginary part.
KEL_UNARY_COMPLEX(sin, rules::Sin, rules::CSin)
KEL_UNARY_COMPLEX(cos, rules::Cos, rules::CCos)
KEL_UNARY_COMPLEX(tan, rules::Tan, rules::CTan)
KEL_UNARY_REAL(asin, rules::Asin)
KEL_UNARY_REAL(acos, rules::Acos)
KEL_UNARY_REAL(atan, rules::Atan)
KEL_UNARY_COMPLEX(sinh, rules::Sinh, rules::CSinh)
KEL_UNARY_COMPLEX(cosh, rules::Cosh, rules::CCosh)
KEL_UNARY_COMPLEX(tanh, rules::Tanh, rules::CTanh)
KEL_UNARY_REAL(asinh, rules::Asinh)
KEL_UNARY_REAL(acosh, rules::Acosh)
KEL_UNARY_REAL(atanh, rules::Atanh)
KEL_UNARY_COMPLEX(exp, rules::Exp, rules::CExp)
KEL_UNARY_REAL(expm1, rules::Expm1)
KEL_UNARY_COMPLEX(log, rules::Log, rules::CLog)
KEL_UNARY_COMPLEX(log10, rules::Log10, rules::CLog10)
KEL_UNARY_REAL(log2, rules::Log2)
KEL_UNARY_REAL(log1p, rules::Log1p)
KEL_UNARY_REAL(cbrt, rules::Cbrt)
KEL_UNARY_COMPLEX(sqrt, rules::Sqrt, rules::CSqrt)
KEL_UNARY_REAL(floor, rules::Floor)
KEL_UNARY_REAL(ceil, rules::Ceil)
KEL_UNARY_REAL(trunc, rules::Trunc)
KEL_UNARY_REAL(fix, rules::Trunc)
KEL_UNARY_REAL(square, rules::Square)
KEL_UNARY_REAL(sign, rules::Sign)
KEL_UNARY_REAL(reciprocal, rules::Reciprocal)
KEL_UNARY_REAL(deg2rad, rules::Deg2rad)
KEL_UNARY_REAL(rad2deg, rules::Rad2deg)

// abs: a complex argument takes the modulus path, whatever its size on this thread.
KEL_FUNCTION_NAMED(math, f_abs, "abs", "abs(x)", "") {
  py::ArrayRef x = args.array(0);
  if (x->imag) {
    // The modulus is a single real array, 3 + 4i giving 5, so it is wrapped as real and not as the
    // engine's NdArray.
    return py::wrap_real(py::released([&] { return complex_modulus(x->data, *x->imag); }));
  }
  return py::wrap_ndarray(py::released([&] { return map_unary_real(x->data, rules::Abs{}); }));
}

#undef KEL_UNARY_REAL
#undef KEL_UNARY_COMPLEX

}  // namespace kel::math
