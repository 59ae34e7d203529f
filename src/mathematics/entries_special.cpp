// signbit, rint, spacing, sinc, heaviside, frexp, i0 and interp.
#include <cmath>
#include <vector>

#include "lib/py/py.hpp"
#include "mathematics/element.hpp"
#include "mathematics/mathematics.hpp"
#include "mathematics/unary.hpp"

namespace kel::math {

namespace {

// The single-result special functions keep the lock and run on this thread.
template <class F>
PyObject* special(py::Args& args, const F& f) {
  // Only the real data is mapped; an imaginary part is ignored.
  py::ArrayRef x = args.array(0);
  return py::wrap_real(elementwise::map_real_sequential(x->data, f));
}

}  // namespace

KEL_FUNCTION(math, signbit, "signbit(x)", "") { return special(args, rules::Signbit{}); }
KEL_FUNCTION(math, rint, "rint(x)", "") { return special(args, rules::Rint{}); }
KEL_FUNCTION(math, spacing, "spacing(x)", "") { return special(args, rules::Spacing{}); }
KEL_FUNCTION(math, sinc, "sinc(x)", "") { return special(args, rules::Sinc{}); }

// The rule returns h0 whenever both of its comparisons fail, so a NaN element gives h0 just as a
// zero does.
KEL_FUNCTION(math, heaviside, "heaviside(x, h0)", "") {
  py::ArrayRef x = args.array(0);
  const double h0 = args.f64(1);
  return py::wrap_real(elementwise::map_real_sequential(x->data, rules::Heaviside{h0}));
}

KEL_FUNCTION(math, frexp, "frexp(x)", "逐元素分解为尾数与指数（指数以 float64 表示），两者形状与输入相同。") {
  py::ArrayRef x = args.array(0);
  // Both arrays are computed without the lock; they are wrapped into Python objects only after the
  // lambda has taken it back.
  auto parts = [&] {
    py::NoGil nogil;
    return frexp_arrays(x->data);
  }();
  return py::array_pair_to_tuple(NdArray::real(std::move(parts.first)), NdArray::real(std::move(parts.second)));
}

// Each element may need many series terms, so this runs on the unary engine with the lock
// released, unlike the functions above that go through special.
KEL_FUNCTION(math, i0, "i0(x)", "") {
  py::ArrayRef x = args.array(0);
  return py::wrap_ndarray(py::released([&] { return map_unary_real(x->data, rules::I0{}); }));
}

KEL_FUNCTION(math, interp, "interp(x, xp, fp, left=None, right=None)", "") {
  py::ArrayRef x = args.array(0);
  py::ArrayRef xp = args.array(1);
  py::ArrayRef fp = args.array(2);
  std::optional<double> left, right;
  if (args.has(3)) left = args.f64(3);
  if (args.has(4)) right = args.f64(4);
  // The rule keeps raw pointers, so the sample points are copied into contiguous vectors that
  // outlive the mapping.
  const std::vector<double> xs = xp->data.to_vector();
  const std::vector<double> fs = fp->data.to_vector();
  if (xs.empty() || fs.empty()) py::raise(ApiError::value("array of sample points is empty"));
  // Every inner segment reads fp at the index of its right end, so fp must cover xp.
  if (fs.size() < xs.size()) py::raise(ApiError::value("fp and xp are not of the same length"));
  // left also answers for a point equal to the first xp, and right for one equal to the last.
  // Inside, xp = [0, 10], fp = [0, 100] and v = 2.5 select the segment ending at index 1 and give
  // 0 + 2.5 * 100 / 10 = 25.
  const rules::Interp rule{xs.data(), fs.data(), xs.size(), left.value_or(fs.front()), right.value_or(fs.back())};
  return py::wrap_ndarray(py::released([&] { return map_unary_real(x->data, rule); }));
}

}  // namespace kel::math
