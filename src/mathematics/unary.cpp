// The thirty one-operand functions on the unary engines.
#include "mathematics/unary.hpp"

#include <cmath>

#include "mathematics/element.hpp"
#include "mathematics/kernels.hpp"

namespace kel::math {

// Touches no Python objects, so a caller can run it with the interpreter lock released. The result
// is allocated in the order collected from both parts, and the loop below walks that same order.
Array complex_modulus_unlocked(const Array& re, const Array& im) {
  const Order o = collected_order({&re, &im});
  Array out = new_in_order(re.shape(), o);
  const std::array<double*, 3> base{re.ptr(), im.ptr(), out.ptr()};
  const std::array<std::span<const ptrdiff_t>, 3> strides{re.strides().span(), im.strides().span(),
                                                          out.strides().span()};
  for_each_run_range<3>(re.shape().span(), base, strides, o, 0, re.size(),
                        [&](std::array<double*, 3> p, size_t len, std::array<ptrdiff_t, 3> st) {
                          const double* a = p[0];
                          const double* b = p[1];
                          // The output is indexed by i and st[2] is ignored: out was created in
                          // order o, so a run over it is contiguous. __restrict holds because out
                          // is a fresh array that overlaps neither input.
                          double* __restrict d = p[2];
                          // std::hypot avoids the overflow of squaring: parts 3e200 and 4e200 give
                          // 5e200, although their squares exceed the double range.
                          for (size_t i = 0; i < len; ++i, a += st[0], b += st[1]) d[i] = std::hypot(*a, *b);
                        });
  return out;
}

namespace {

// Work per element, used only to pick the size threshold handed to the engine; it has no effect on
// the values computed.
enum class Cost { Cheap, Medium, Expensive };

size_t threshold(Cost c) {
  switch (c) {
    case Cost::Cheap: return ParallelThresholds::cheap();
    case Cost::Medium: return ParallelThresholds::medium();
    case Cost::Expensive: return ParallelThresholds::expensive();
  }
  // Reached only if c holds a value outside the enumerators; it keeps every path returning a
  // threshold.
  return ParallelThresholds::cheap();
}

// The rule is a template argument, so each Python name gets its own instantiated loop and the
// choice of rule costs nothing per element.
template <class Real>
PyObject* real_only(py::Args& args, Cost cost) {
  py::ArrayRef x = args.array(0);
  return py::wrap_ndarray(map_unary_real(x->data, threshold(cost), Real{}));
}

// The presence of an imaginary part picks the path, not its contents: an array whose imaginary
// part is all zeros still goes through Complex and comes back complex. cost matters only on the
// real path.
template <class Real, class Complex>
PyObject* with_complex(py::Args& args, Cost cost) {
  py::ArrayRef x = args.array(0);
  if (x->imag) return py::wrap_ndarray(map_unary_complex(*x, Complex{}));
  return py::wrap_ndarray(map_unary_real(x->data, threshold(cost), Real{}));
}

}  // namespace

// name is both pasted into the C++ identifier and turned into the Python name and signature, so
// sin yields f_sin and "sin(x)". The matching f_sin_def must also be listed in unary_defs to be
// registered.
#define KEL_UNARY_REAL(name, Rule, cost) \
  KEL_FUNCTION_NAMED(f_##name, #name, #name "(x)", "") { return real_only<Rule>(args, Cost::cost); }
#define KEL_UNARY_COMPLEX(name, Rule, CRule, cost)                                     \
  KEL_FUNCTION_NAMED(f_##name, #name, #name "(x)", "") {                               \
    return with_complex<Rule, CRule>(args, Cost::cost);                                \
  }

// Transcendental rules are marked Expensive, sqrt Medium, and rounding or plain arithmetic Cheap.
// trunc and fix share TruncRule and so agree on every input.
KEL_UNARY_COMPLEX(sin, SinRule, CSinRule, Expensive)
KEL_UNARY_COMPLEX(cos, CosRule, CCosRule, Expensive)
KEL_UNARY_COMPLEX(tan, TanRule, CTanRule, Expensive)
KEL_UNARY_REAL(asin, AsinRule, Expensive)
KEL_UNARY_REAL(acos, AcosRule, Expensive)
KEL_UNARY_REAL(atan, AtanRule, Expensive)
KEL_UNARY_COMPLEX(sinh, SinhRule, CSinhRule, Expensive)
KEL_UNARY_COMPLEX(cosh, CoshRule, CCoshRule, Expensive)
KEL_UNARY_COMPLEX(tanh, TanhRule, CTanhRule, Expensive)
KEL_UNARY_REAL(asinh, AsinhRule, Expensive)
KEL_UNARY_REAL(acosh, AcoshRule, Expensive)
KEL_UNARY_REAL(atanh, AtanhRule, Expensive)
KEL_UNARY_COMPLEX(exp, ExpRule, CExpRule, Expensive)
KEL_UNARY_REAL(expm1, Expm1Rule, Expensive)
KEL_UNARY_COMPLEX(log, LogRule, CLogRule, Expensive)
KEL_UNARY_COMPLEX(log10, Log10Rule, CLog10Rule, Expensive)
KEL_UNARY_REAL(log2, Log2Rule, Expensive)
KEL_UNARY_REAL(log1p, Log1pRule, Expensive)
KEL_UNARY_REAL(cbrt, CbrtRule, Expensive)
KEL_UNARY_COMPLEX(sqrt, SqrtRule, CSqrtRule, Medium)
KEL_UNARY_REAL(floor, FloorRule, Cheap)
KEL_UNARY_REAL(ceil, CeilRule, Cheap)
KEL_UNARY_REAL(trunc, TruncRule, Cheap)
KEL_UNARY_REAL(fix, TruncRule, Cheap)
KEL_UNARY_REAL(square, SquareRule, Cheap)
KEL_UNARY_REAL(sign, SignRule, Cheap)
KEL_UNARY_REAL(reciprocal, ReciprocalRule, Cheap)
KEL_UNARY_REAL(deg2rad, Deg2radRule, Cheap)
KEL_UNARY_REAL(rad2deg, Rad2degRule, Cheap)

// abs: a complex argument takes the modulus path, whatever its size on this thread.
KEL_FUNCTION_NAMED(f_abs, "abs", "abs(x)", "") {
  py::ArrayRef x = args.array(0);
  if (x->imag) {
    // The lambda bounds the lifetime of nogil: the lock is released for the loop alone and held
    // again before wrap_real builds a Python object.
    Array r = [&] {
      py::NoGil nogil;
      return complex_modulus_unlocked(x->data, *x->imag);
    }();
    return py::wrap_real(std::move(r));
  }
  return py::wrap_ndarray(map_unary_real(x->data, ParallelThresholds::cheap(), AbsRule{}));
}

#undef KEL_UNARY_REAL
#undef KEL_UNARY_COMPLEX

reg::Functions unary_defs() {
  // Static storage lets the returned Functions refer to these entries after the call ends.
  static const PyMethodDef d[] = {
      f_sin_def,   f_cos_def,   f_tan_def,   f_asin_def,  f_acos_def,  f_atan_def,       f_sinh_def,
      f_cosh_def,  f_tanh_def,  f_asinh_def, f_acosh_def, f_atanh_def, f_exp_def,        f_expm1_def,
      f_log_def,   f_log10_def, f_log2_def,  f_log1p_def, f_cbrt_def,  f_sqrt_def,       f_floor_def,
      f_ceil_def,  f_trunc_def, f_fix_def,   f_square_def, f_sign_def, f_reciprocal_def, f_deg2rad_def,
      f_rad2deg_def, f_abs_def};
  return d;
}

}  // namespace kel::math
