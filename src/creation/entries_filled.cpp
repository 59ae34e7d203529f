// Arrays of one value (zeros, ones, empty, full and their _like forms) and eye.
#include <algorithm>

#include "lib/py/py.hpp"
#include "lib/py/py.hpp"
#include "lib/py/convert.hpp"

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
  // Bounded by the diagonal's length, so (2^62, 0) costs nothing.
  const uint64_t d = k >= 0 ? static_cast<uint64_t>(k) : static_cast<uint64_t>(-static_cast<int64_t>(k));
  const uint64_t len = k >= 0 ? (d < m ? std::min(n, m - d) : 0) : (d < n ? std::min(m, n - d) : 0);
  Array a = unwrap(Array::zeros(shape, len));
  double* p = a.ptr();
  if (k >= 0)
    for (uint64_t i = 0; i < len; ++i) p[i * m + i + d] = 1.0;
  else
    for (uint64_t j = 0; j < len; ++j) p[(j + d) * m + j] = 1.0;
  return wrap_real(std::move(a));
}

}  // namespace


}  // namespace kel::creation
