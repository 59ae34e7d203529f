// Python entry points of the polynomial functions (register_poly). Each array argument is read
// as its real part's elements in row-major order.
#include "lib/py/py.hpp"
#include "poly/poly.hpp"

namespace kel::poly {
namespace {

// Makes an owned copy, which suits callees such as polyder that edit their list in place.
List list_of(const py::ArrayRef& a) { return a->data.to_vector(); }

// The elements in row-major order: the array's own block when it is row-major, else a copy.
struct Coefs {
  // Must stay declared before values: members are initialised in declaration order, and values
  // points into the block that rows provides.
  RowMajor rows;
  std::span<const double> values;
  explicit Coefs(const py::ArrayRef& a) : rows(a->data), values(rows.data(), a->data.size()) {}
};

PyObject* wrap_list(List v) {
  // The length is read before v is moved from, since the move may leave the vector empty.
  const size_t n = v.size();
  return py::wrap_real(py::unwrap(Array::from_vector(std::move(v), std::span<const size_t>(&n, 1))));
}

KEL_FUNCTION(poly, polyval_qz, "polyval_qz(coef, x)", "") {
  py::ArrayRef coef = args.array(0);
  py::ArrayRef x = args.array(1);
  // Coefficients run from the highest power down and the result takes the shape of x: [1, 2, 3] at
  // 2 gives 4 + 4 + 3 = 11.
  return py::wrap_real(polyval(list_of(coef), x->data));
}

KEL_FUNCTION(poly, polyder_qz, "polyder_qz(coef, m=1)", "") {
  py::ArrayRef coef = args.array(0);
  const uint64_t m = args.u64_or(1, 1);
  // m = 0 returns the coefficients unchanged. One step turns [3, 2, 1] into [6, 2], and once a
  // single coefficient is left the next step gives [0.0].
  return wrap_list(polyder(list_of(coef), m));
}

KEL_FUNCTION(poly, polyint_qz, "polyint_qz(coef, m=1, k=0.0)", "") {
  py::ArrayRef coef = args.array(0);
  const uint64_t m = args.u64_or(1, 1);
  const double k = args.f64_or(2, 0.0);
  // The temporary Coefs lives until the end of the full expression, so its span stays valid
  // throughout the call. With m = 1 and k = 5, [6, 2] becomes [3, 2, 5].
  return py::wrap_real(py::unwrap(polyint(Coefs(coef).values, m, k)));
}

KEL_FUNCTION(poly, polyroots_qz, "polyroots_qz(coef)", "") {
  py::ArrayRef coef = args.array(0);
  return wrap_list(py::unwrap(polyroots(list_of(coef))));
}

KEL_FUNCTION(poly, polyfit_qz, "polyfit_qz(x, y, deg)", "") {
  py::ArrayRef x = args.array(0);
  py::ArrayRef y = args.array(1);
  const uint64_t deg = args.u64(2);
  // The result holds deg + 1 coefficients, highest power first.
  return wrap_list(py::unwrap(polyfit(list_of(x), list_of(y), deg)));
}

KEL_FUNCTION(poly, polyadd, "polyadd(a, b)", "") {
  py::ArrayRef a = args.array(0);
  py::ArrayRef b = args.array(1);
  // Operands are aligned at the constant term, so [1, 2] plus [5] gives [1, 7].
  return py::wrap_real(poly::polyadd(Coefs(a).values, Coefs(b).values));
}

KEL_FUNCTION(poly, polysub, "polysub(a, b)", "") {
  py::ArrayRef a = args.array(0);
  py::ArrayRef b = args.array(1);
  return py::wrap_real(poly::polysub(Coefs(a).values, Coefs(b).values));
}

KEL_FUNCTION(poly, polymul, "polymul(a, b)", "") {
  py::ArrayRef a = args.array(0);
  py::ArrayRef b = args.array(1);
  return py::wrap_real(poly::polymul(Coefs(a).values, Coefs(b).values));
}

KEL_FUNCTION(poly, polydiv, "polydiv(u, v)", "多项式除法，返回 (商, 余数)") {
  py::ArrayRef u = args.array(0);
  py::ArrayRef v = args.array(1);
  // Fails when v is empty or its leading coefficient is below 1e-300 in magnitude. [1, 3, 2] by
  // [1, 1] gives quotient [1, 2] and remainder [0].
  auto [q, r] = py::unwrap(poly::polydiv(list_of(u), list_of(v)));
  const size_t nq = q.size(), nr = r.size();
  return py::array_pair_to_tuple(
      NdArray::real(py::unwrap(Array::from_vector(std::move(q), std::span<const size_t>(&nq, 1)))),
      NdArray::real(py::unwrap(Array::from_vector(std::move(r), std::span<const size_t>(&nr, 1)))));
}

KEL_FUNCTION(poly, poly_from_roots, "poly_from_roots(roots)", "由根序列返回多项式系数") {
  py::ArrayRef roots = args.array(0);
  // Each root r multiplies the polynomial by (x - r), starting from [1.0]: roots 2 and 3 give [1,
  // -2], then [1, -5, 6]. No roots give [1.0].
  List c = poly::poly_from_roots(list_of(roots));
  const size_t n = c.size();
  SResult<Array> a = Array::from_vector(std::move(c), std::span<const size_t>(&n, 1));
  KEL_CHECK(a.has_value(), "由根序列构造系数数组形状必然合法");
  return py::wrap_real(std::move(*a));
}

}  // namespace
}  // namespace kel::poly

