// The entry points of the two-operand math functions, on the instances of binary.cpp.
#include "lib/py/py.hpp"
#include "mathematics/binary.hpp"

namespace kel::math {

namespace {

using Instance = KResult<Array> (*)(const Array&, const Array&);

// The first parameter is taken (and reported) before the second; only the real parts are read.
PyObject* binary_call(py::Args& args, Instance instance) {
  py::ArrayRef first = args.array(0);
  py::ArrayRef second = args.array(1);
  return py::wrap_real(py::unwrap(instance(first->data, second->data)));
}

KEL_FUNCTION(binmath, gcd, "gcd(x1, x2)", "") { return binary_call(args, broadcast_gcd); }
KEL_FUNCTION(binmath, lcm, "lcm(x1, x2)", "") { return binary_call(args, broadcast_lcm); }
KEL_FUNCTION(binmath, fmax, "fmax(x1, x2)", "fmax: 逐元素取较大值，NaN 视作缺失（仅当两个元素都是 NaN 时结果才是 NaN）。") {
  return binary_call(args, broadcast_fmax);
}
KEL_FUNCTION(binmath, fmin, "fmin(x1, x2)", "fmin: 逐元素取较小值，NaN 视作缺失（仅当两个元素都是 NaN 时结果才是 NaN）。") {
  return binary_call(args, broadcast_fmin);
}
KEL_FUNCTION(binmath, hypot, "hypot(x1, x2)", "") { return binary_call(args, broadcast_hypot); }
KEL_FUNCTION(binmath, arctan2, "arctan2(y, x)", "") { return binary_call(args, broadcast_arctan2); }
KEL_FUNCTION(binmath, ldexp, "ldexp(x1, x2)", "") { return binary_call(args, broadcast_ldexp); }
KEL_FUNCTION(binmath, copysign, "copysign(x1, x2)", "") { return binary_call(args, broadcast_copysign); }
KEL_FUNCTION(binmath, nextafter, "nextafter(x1, x2)", "") { return binary_call(args, broadcast_nextafter); }

}  // namespace

}  // namespace kel::math

