// Python entry points of the submodule linalg (register_linalg). The products and norm give
// up the interpreter lock once their arguments are borrowed; the closed forms keep it.
#include "lib/py/py.hpp"
#include "linalg/linalg.hpp"

namespace kel::linalg {
namespace {

// The pair is taken by value so both arrays can be moved into real NdArrays without a copy. The
// order is the routine's own: values then vectors for eig and eigh, Q then R for qr.
PyObject* pair_tuple(std::pair<Array, Array> p) {
  return py::array_pair_to_tuple(NdArray::real(std::move(p.first)), NdArray::real(std::move(p.second)));
}

KEL_FUNCTION(linalg, dot, "dot(a, b)", "点积") {
  py::ArrayRef a = args.array(0);
  py::ArrayRef b = args.array(1);
  // Only the product itself runs inside released. Unwrapping the Result and building the Python
  // object come after it, since both may touch the interpreter and need the lock back.
  return py::wrap_ndarray(py::unwrap(py::released([&] { return linalg::dot(*a, *b); })));
}

KEL_FUNCTION(linalg, vdot, "vdot(a, b)", "向量点积（展开为一维）") {
  py::ArrayRef a = args.array(0);
  py::ArrayRef b = args.array(1);
  // Only the element counts must agree, so shapes (2, 3) and (6) pair up in flattened order. The
  // result is a Python float, not an array.
  const double v = py::unwrap(py::released([&] { return linalg::vdot(*a, *b); }));
  return py::check(PyFloat_FromDouble(v));
}

KEL_FUNCTION(linalg, inner, "inner(a, b)", "内积") {
  py::ArrayRef a = args.array(0);
  py::ArrayRef b = args.array(1);
  return py::wrap_ndarray(py::unwrap(py::released([&] { return linalg::inner(*a, *b); })));
}

// Besides ranks 1 and 2, a may be a stack when b is a matrix: (5, 2, 3) times (3, 4) gives (5, 2,
// 4).
KEL_FUNCTION(linalg, matmul, "matmul(a, b)", "矩阵乘法") {
  py::ArrayRef a = args.array(0);
  py::ArrayRef b = args.array(1);
  return py::wrap_ndarray(py::unwrap(py::released([&] { return linalg::matmul(*a, *b); })));
}

KEL_FUNCTION(linalg, inv, "inv(a)", "矩阵求逆 (2x2, 3x3)") {
  py::ArrayRef a = args.array(0);
  return py::wrap_ndarray(py::unwrap(inverse_closed_form(*a)));
}

KEL_FUNCTION(linalg, det, "det(a)", "行列式 (2x2, 3x3)") {
  py::ArrayRef a = args.array(0);
  return py::check(PyFloat_FromDouble(py::unwrap(linalg::det(a->data))));
}

KEL_FUNCTION(linalg, norm, "norm(x, ord=None, axis=None)", "") {
  py::ArrayRef x = args.array(0);
  // With ord left out, a matrix gets the root of its sum of squares: [[3, 0], [0, 4]] gives 5.
  const double ord = args.f64_opt(1).value_or(2.0);
  const std::optional<int64_t> axis = args.axis(2);
  return py::wrap_real(py::unwrap(py::released([&] { return linalg::norm(x->data, ord, axis); })));
}

KEL_FUNCTION(linalg, solve, "solve(a, b)", "") {
  py::ArrayRef a = args.array(0);
  py::ArrayRef b = args.array(1);
  return py::wrap_ndarray(py::unwrap(solve_closed_form(*a, *b)));
}

// Eigenvalues come largest first, and column k of the second array belongs to value k. [[2, 1],
// [1, 2]] has trace 4 and determinant 3, so the root of 16 - 12 is 2 and the values are 3 and 1.
KEL_FUNCTION(linalg, eig, "eig(a)", "") {
  py::ArrayRef a = args.array(0);
  return pair_tuple(py::unwrap(eig_closed_form(a->data)));
}

KEL_FUNCTION(linalg, eigvals, "eigvals(a)", "") {
  py::ArrayRef a = args.array(0);
  return py::wrap_real(py::unwrap(linalg::eigvals(a->data)));
}

// Here s is a 2x2 diagonal matrix, while svdvals returns a vector. The rows of vt are the right
// singular vectors.
KEL_FUNCTION(linalg, svd, "svd(a)", "") {
  py::ArrayRef a = args.array(0);
  Svd r = py::unwrap(linalg::svd(a->data));
  // Each Ref owns its array until the tuple exists, so a failure on the way drops those already
  // made. PyTuple_SET_ITEM steals a reference, hence the release calls.
  py::Ref u(py::wrap_real(std::move(r.u)));
  py::Ref s(py::wrap_real(std::move(r.s)));
  py::Ref vt(py::wrap_real(std::move(r.vt)));
  PyObject* t = py::check(PyTuple_New(3));
  PyTuple_SET_ITEM(t, 0, u.release());
  PyTuple_SET_ITEM(t, 1, s.release());
  PyTuple_SET_ITEM(t, 2, vt.release());
  return t;
}

// A first column (3, 4) gives r00 = 5 and q0 = (0.6, 0.8). A dependent column gets 0 on R's
// diagonal and a substitute unit vector in Q.
KEL_FUNCTION(linalg, qr, "qr(a)", "") {
  py::ArrayRef a = args.array(0);
  return pair_tuple(py::unwrap(linalg::qr(a->data)));
}

// Only the lower triangle is read: [[4, 2], [2, 5]] gives the rows (2, 0) and (1, 2). A negative
// pivot yields NaN, not an error.
KEL_FUNCTION(linalg, cholesky, "cholesky(a)", "") {
  py::ArrayRef a = args.array(0);
  return py::wrap_real(py::unwrap(linalg::cholesky(a->data)));
}

KEL_FUNCTION(linalg, matrix_power, "matrix_power(a, n)", "") {
  py::ArrayRef a = args.array(0);
  const int32_t n = args.i32(1);
  return py::wrap_real(py::unwrap(linalg::matrix_power(a->data, n)));
}

KEL_FUNCTION(linalg, pinv, "pinv(a)", "") {
  py::ArrayRef a = args.array(0);
  return py::wrap_real(py::unwrap(linalg::pinv(a->data)));
}

KEL_FUNCTION(linalg, trace, "trace(a)", "") {
  py::ArrayRef a = args.array(0);
  return py::check(PyFloat_FromDouble(py::unwrap(linalg::trace(a->data))));
}

KEL_FUNCTION(linalg, diagonal, "diagonal(a)", "") {
  py::ArrayRef a = args.array(0);
  return py::wrap_real(py::unwrap(linalg::diagonal(a->data)));
}

// The values are roots of the eigenvalues of the transpose times a, with those rounded below 0
// taken as 0. Unlike svd, this accepts 3x3 input too.
KEL_FUNCTION(linalg, svdvals, "svdvals(a)", "") {
  py::ArrayRef a = args.array(0);
  return py::wrap_real(py::unwrap(linalg::svdvals(a->data)));
}

// After its own shape check this takes eig's path, so symmetry is not tested and values also come
// largest first.
KEL_FUNCTION(linalg, eigh, "eigh(a)", "") {
  py::ArrayRef a = args.array(0);
  return pair_tuple(py::unwrap(linalg::eigh(a->data)));
}

KEL_FUNCTION(linalg, solve_banded, "solve_banded(lower, upper, ab, b)", "") {
  const uint64_t lower = args.u64(0);
  const uint64_t upper = args.u64(1);
  py::ArrayRef ab = args.array(2);
  py::ArrayRef b = args.array(3);
  return py::wrap_ndarray(py::unwrap(linalg::solve_banded(lower, upper, *ab, *b)));
}

}  // namespace
}  // namespace kel::linalg

