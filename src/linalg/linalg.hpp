// Linear algebra without the interpreter: products (through the BLAS for matrices), closed
// forms for 2x2 and 3x3 matrices, norms, diagonal and trace. Every routine reads its operands
// in place through their strides and returns a new value or an ApiError.
#pragma once
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"

namespace kel::linalg {

// ---- the matrix-multiplication kernel ----------------------------------------------------

// A strided matrix operand: rows x cols, element (i, j) at p[i * rs + j * cs].
struct Mat {
  const double* p;
  size_t rows, cols;
  ptrdiff_t rs, cs;
};

inline Mat mat_of(const Array& a) { return {a.ptr(), a.dim(0), a.dim(1), a.stride(0), a.stride(1)}; }

// Largest size or leading dimension one BLAS call takes (its integers are 32-bit).
inline constexpr size_t kBlasMax = INT_MAX;

// c (a.rows x b.cols, row-major with row stride ldc) = a * b; what c held is ignored.
// Operands with a unit-stride axis pass uncopied (as transpose flags and leading dimensions);
// sizes past `limit` are split into blocks.
void gemm(const Mat& a, const Mat& b, double* c, size_t ldc, size_t limit = kBlasMax);
// y[0..a.rows) = a * x, x read as x[k * incx].
void gemv(const Mat& a, const double* x, ptrdiff_t incx, double* y, size_t limit = kBlasMax);

// ---- products ------------------------------------------------------------------------------

Result<NdArray> dot(const NdArray& a, const NdArray& b);
Result<NdArray> inner(const NdArray& a, const NdArray& b);
Result<NdArray> matmul(const NdArray& a, const NdArray& b);
Result<double> vdot(const NdArray& a, const NdArray& b);

// ---- diagonal and trace ----------------------------------------------------------------------

Result<Array> diagonal(const Array& a);
Result<double> trace(const Array& a);

// ---- determinant, inverse, solvers, powers --------------------------------------------------

Result<double> det(const Array& a);
// 2x2 and 3x3 matrices (data only), or a (K, 2, 2) stack (data and imag) on the worker pool.
Result<NdArray> inverse_closed_form(const NdArray& a);
// The four entries of the inverse of matrix k of a (K, 2, 2) stack, row-major.
std::array<double, 4> inverse_2x2_real(const Array& data, size_t k);
std::array<std::pair<double, double>, 4> inverse_2x2_complex(const Array& data, const Array& imag, size_t k);

Result<NdArray> solve_closed_form(const NdArray& a, const NdArray& b);
Result<NdArray> solve_banded(uint64_t lower, uint64_t upper, const NdArray& ab, const NdArray& b);

// x (p, q) times y (q, s), each sum from 0.0 in increasing inner index.
Array matrix_product_2d(const Array& x, const Array& y);
Result<Array> matrix_power(const Array& a, int32_t n);
Result<Array> pinv(const Array& a);

// ---- norms ------------------------------------------------------------------------------------

Result<Array> norm(const Array& x, double ord, std::optional<int64_t> axis);

// ---- eigenvalues and decompositions ---------------------------------------------------------

// Eigenvalues of a 3x3 matrix m[i][j], non-increasing; nullopt when they are not all real.
std::optional<std::array<double, 3>> cubic_eigenvalues(const double (&m)[3][3]);

// (eigenvalues, eigenvectors as columns), with the shape checks and texts of eig.
Result<std::pair<Array, Array>> eig_closed_form(const Array& a);
Result<std::pair<Array, Array>> eigh(const Array& a);
Result<Array> eigvals(const Array& a);

struct Svd {
  Array u, s, vt;
};
Result<Svd> svd(const Array& a);
Result<Array> svdvals(const Array& a);
Result<std::pair<Array, Array>> qr(const Array& a);
Result<Array> cholesky(const Array& a);

}  // namespace kel::linalg
