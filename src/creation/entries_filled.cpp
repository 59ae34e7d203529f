// Arrays of one value (zeros, ones, empty, full and their _like forms) and eye.
#include "creation/creation.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/py.hpp"

namespace kel::creation {
namespace {

using namespace kel::py;

// Zero-valued storage comes from zero-filled allocation without a pass (Array::full).
PyObject* filled(std::span<const size_t> shape, double v) { return wrap_real(unwrap(Array::full(shape, v))); }

Shape shape_of_like(Args& args) {
  ArrayRef a = args.array(0);
  return a->shape();
}

KEL_FUNCTION(creation, zeros, "zeros(shape)", "") { return filled(conv::unwrap(conv::parse_shape(args[0])), 0.0); }
KEL_FUNCTION(creation, ones, "ones(shape)", "") { return filled(conv::unwrap(conv::parse_shape(args[0])), 1.0); }
// Zero-filled as well: callers rely on it.
KEL_FUNCTION(creation, empty, "empty(shape)", "") { return filled(conv::unwrap(conv::parse_shape(args[0])), 0.0); }
KEL_FUNCTION(creation, full, "full(shape, fill_value)", "") {
  const double v = args.f64(1);
  return filled(conv::unwrap(conv::parse_shape(args[0])), v);
}
KEL_FUNCTION(creation, zeros_like, "zeros_like(a)", "") { return filled(shape_of_like(args), 0.0); }
KEL_FUNCTION(creation, ones_like, "ones_like(a)", "") { return filled(shape_of_like(args), 1.0); }
KEL_FUNCTION(creation, empty_like, "empty_like(a)", "") { return filled(shape_of_like(args), 0.0); }
// `a` stays borrowed while fill_value converts, so its __float__ cannot write to `a`.
KEL_FUNCTION(creation, full_like, "full_like(a, fill_value)", "") {
  ArrayRef a = args.array(0);
  const double v = args.f64(1);
  return filled(a->shape(), v);
}

KEL_FUNCTION(creation, eye, "eye(n, m=None, k=0)", "") {
  const uint64_t n = args.u64(0);
  const uint64_t m = args.has(1) ? args.u64(1) : n;
  const int32_t k = args.has(2) ? args.i32(2) : 0;
  const size_t shape[2] = {n, m};
  Array a = unwrap(Array::zeros(shape, eye_length(n, m, k)));
  eye_ones(a.ptr(), n, m, k);
  return wrap_real(std::move(a));
}

}  // namespace

}  // namespace kel::creation
