// Closed forms of 2x2 and 3x3 matrices: determinant, inverse (single or a stack of 2x2 on the
// worker pool), solvers, powers and the pseudo-inverse. Each formula keeps its stated order of
// operations (the build has no fused multiply-add) and, through fp::, its operands' order.
#include <cmath>
#include <vector>

#include "linalg/linalg.hpp"
#include "linalg/small.hpp"
#include "threadpool/pool.hpp"

namespace kel::linalg {

namespace {

bool square2d(const Array& a) { return a.ndim() == 2 && a.dim(0) == a.dim(1); }

// ---- complex arithmetic in the stated form ---------------------------------------------------

struct C {
  double r, i;
};
C mul(C x, C y) { return {x.r * y.r - x.i * y.i, x.r * y.i + x.i * y.r}; }
C sub(C x, C y) { return {x.r - y.r, x.i - y.i}; }
C add(C x, C y) { return {x.r + y.r, x.i + y.i}; }
C neg(C x) { return {-x.r, -x.i}; }

// A matrix of complex elements; an operand without imag counts as data * 0.0.
struct CMat {
  const Array& re;
  const Array* im;
  C operator()(size_t i, size_t j) const {
    const double x = el(re, i, j);
    return {x, im ? el(*im, i, j) : x * 0.0};
  }
};

C cdet2(const CMat& a) { return sub(mul(a(0, 0), a(1, 1)), mul(a(0, 1), a(1, 0))); }
C cdet3(const CMat& a) {
  const C t0 = mul(a(0, 0), sub(mul(a(1, 1), a(2, 2)), mul(a(1, 2), a(2, 1))));
  const C t1 = mul(a(0, 1), sub(mul(a(1, 0), a(2, 2)), mul(a(1, 2), a(2, 0))));
  const C t2 = mul(a(0, 2), sub(mul(a(1, 0), a(2, 1)), mul(a(1, 1), a(2, 0))));
  return add(sub(t0, t1), t2);
}

// The cofactor table with complex products.
C ccof(const CMat& a, size_t i, size_t j) {
  const unsigned char* k = kCofactor[i][j];
  return sub(mul(a(k[0], k[1]), a(k[2], k[3])), mul(a(k[4], k[5]), a(k[6], k[7])));
}

// det3 as the solver has always had it: the same terms, their products' operands in another
// order (a22 a11 - a21 a12, a22 a10 - a12 a20, a10 a21 - a20 a11), so its NaN payloads stay.
double solver_det3(const Array& a) {
  using fp::mul, fp::sub, fp::add;
  const double t0 = mul(sub(mul(el(a, 2, 2), el(a, 1, 1)), mul(el(a, 2, 1), el(a, 1, 2))), el(a, 0, 0));
  const double t1 = mul(sub(mul(el(a, 2, 2), el(a, 1, 0)), mul(el(a, 1, 2), el(a, 2, 0))), el(a, 0, 1));
  const double t2 = mul(sub(mul(el(a, 1, 0), el(a, 2, 1)), mul(el(a, 2, 0), el(a, 1, 1))), el(a, 0, 2));
  return add(sub(t0, t1), t2);
}

Array square_result(size_t n) { return unwrap_shape(Array::uninit(std::array<size_t, 2>{n, n})); }

// Inverse entries of a regular real matrix (n = 2 or 3), row-major.
void real_inverse_entries(const Array& a, size_t n, double d, double* w) {
  const double r = fp::div(1.0, d);
  if (n == 2) {
    w[0] = fp::mul(el(a, 1, 1), r);
    w[1] = fp::mul(-el(a, 0, 1), r);
    w[2] = fp::mul(-el(a, 1, 0), r);
    w[3] = fp::mul(el(a, 0, 0), r);
    return;
  }
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) w[i * 3 + j] = fp::mul(cofactor3(a, i, j), r);
}

}  // namespace

Result<double> det(const Array& a) {
  if (!square2d(a)) return value_error("det requires a square matrix");
  const size_t n = a.dim(0);
  if (n != 2 && n != 3) return value_error("det only supports 2x2 and 3x3 matrices");
  return n == 2 ? det2(a) : det3(a);
}

std::array<double, 4> inverse_2x2_real(const Array& s, size_t k) {
  const double* p = s.ptr() + static_cast<ptrdiff_t>(k) * s.stride(0);
  const ptrdiff_t r = s.stride(1), c = s.stride(2);
  const double a00 = p[0], a01 = p[c], a10 = p[r], a11 = p[r + c];
  // The operands' order of the stack's results since the pool first ran this kernel.
  using fp::mul;
  const double d = fp::sub(mul(a11, a00), mul(a10, a01));
  const double q = fp::div(1.0, d);
  return {mul(a11, q), mul(-a01, q), mul(-a10, q), mul(q, a00)};
}

std::array<std::pair<double, double>, 4> inverse_2x2_complex(const Array& s, const Array& t, size_t k) {
  const double* p = s.ptr() + static_cast<ptrdiff_t>(k) * s.stride(0);
  const double* u = t.ptr() + static_cast<ptrdiff_t>(k) * t.stride(0);
  const ptrdiff_t r = s.stride(1), c = s.stride(2), ri = t.stride(1), ci = t.stride(2);
  const double x00 = p[0], x01 = p[c], x10 = p[r], x11 = p[r + c];
  const double y00 = u[0], y01 = u[ci], y10 = u[ri], y11 = u[ri + ci];
  // Every product in the operands' order the stack's results have had from the start: the
  // entries' real parts take q first, e3's imaginary part too.
  using fp::add, fp::sub, fp::mul, fp::div;
  const double dr = add(sub(sub(mul(x00, x11), mul(y00, y11)), mul(x01, x10)), mul(y01, y10));
  const double di = sub(sub(add(mul(x11, y00), mul(x00, y11)), mul(x01, y10)), mul(x10, y01));
  const double m = add(mul(dr, dr), mul(di, di));
  const double qr = div(dr, m), qi = div(-di, m);
  // (x + iy) q with the real part q first.
  auto times_q = [&](double x, double y) -> C { return {sub(mul(qr, x), mul(qi, y)), add(mul(x, qi), mul(y, qr))}; };
  const C e0 = times_q(x11, y11);
  const C e1 = neg(times_q(x01, y01));
  const C e2 = neg(times_q(x10, y10));
  const C e3{sub(mul(qr, x00), mul(qi, y00)), add(mul(qi, x00), mul(qr, y00))};
  return {{{e0.r, e0.i}, {e1.r, e1.i}, {e2.r, e2.i}, {e3.r, e3.i}}};
}

Result<NdArray> inverse_closed_form(const NdArray& v) {
  const Array& a = v.data;
  if (square2d(a)) {
    const size_t n = a.dim(0);
    if (n != 2 && n != 3) return value_error("inv only supports 2x2 and 3x3 matrices");
    const double d = n == 2 ? det2(a) : det3(a);
    if (d == 0.0) return value_error("Singular matrix");
    Array r = square_result(n);
    real_inverse_entries(a, n, d, r.ptr());
    return NdArray::real(std::move(r));
  }
  if (a.ndim() != 3 || a.dim(1) != 2 || a.dim(2) != 2) return value_error("inv requires a square matrix");

  // The stack: one task per matrix on the worker pool, whatever its size; each task writes
  // only slot k of the results.
  const size_t K = a.dim(0);
  const std::array<size_t, 3> shape{K, 2, 2};
  Array re = unwrap_shape(Array::uninit(shape));
  std::optional<Array> im;
  if (v.imag) im = unwrap_shape(Array::uninit(shape));
  double* pr = re.ptr();
  double* pi = im ? im->ptr() : nullptr;
  const pool::PoolHandle pool = pool::get_global_pool();
  pool::parallel_for(pool, K, 1, [&](size_t lo, size_t hi) {
    for (size_t k = lo; k < hi; ++k) {
      if (!pi) {
        const std::array<double, 4> e = inverse_2x2_real(a, k);
        for (size_t t = 0; t < 4; ++t) pr[4 * k + t] = e[t];
      } else {
        const auto e = inverse_2x2_complex(a, *v.imag, k);
        for (size_t t = 0; t < 4; ++t) pr[4 * k + t] = e[t].first, pi[4 * k + t] = e[t].second;
      }
    }
  });
  return NdArray{std::move(re), std::move(im)};
}

Result<NdArray> solve_closed_form(const NdArray& av, const NdArray& bv) {
  const Array& a = av.data;
  const Array& b = bv.data;
  if (!square2d(a)) return value_error("solve requires a square matrix A");
  if (b.ndim() != 1 && b.ndim() != 2) return value_error("b must be 1D or 2D");
  const size_t n = a.dim(0);
  if (b.dim(0) != n)
    return value_error("Incompatible shapes: A " + shape_text(a.shape()) + " and b " + shape_text(b.shape()));
  if (n != 2 && n != 3) return value_error("solve only supports 2x2 and 3x3 matrices");
  const size_t k = b.ndim() == 2 ? b.dim(1) : 1;
  // b as n x k columns.
  auto bel = [&](const Array& x, size_t i, size_t c) {
    return x.ptr()[static_cast<ptrdiff_t>(i) * x.stride(0) + (x.ndim() == 2 ? static_cast<ptrdiff_t>(c) * x.stride(1) : 0)];
  };
  Array xr = unwrap_shape(Array::uninit(b.shape()));
  double* out = xr.ptr();

  if (!av.is_complex() && !bv.is_complex()) {
    const double d = n == 2 ? det2(a) : solver_det3(a);
    if (d == 0.0) return value_error("Singular matrix");
    double w[9];
    real_inverse_entries(a, n, d, w);
    // Each product b's entry first and each sum its later term first, but for the last term of
    // a 3x3 system's column in a matrix b: the operands' order these results have always had.
    using fp::add, fp::mul;
    for (size_t i = 0; i < n; ++i)
      for (size_t c = 0; c < k; ++c) {
        double s = add(mul(bel(b, 1, c), w[i * n + 1]), mul(bel(b, 0, c), w[i * n]));
        if (n == 3) {
          const double t = mul(bel(b, 2, c), w[i * n + 2]);
          s = b.ndim() == 1 ? add(t, s) : add(s, t);
        }
        out[i * k + c] = s;
      }
    return NdArray::real(std::move(xr));
  }

  const CMat A{a, av.imag ? &*av.imag : nullptr};
  const C d = n == 2 ? cdet2(A) : cdet3(A);
  const double m = d.r * d.r + d.i * d.i;
  if (m < 1e-24) return value_error("Singular matrix");
  const C q{d.r / m, (-d.i) / m};
  C w[9];
  if (n == 2) {
    w[0] = mul(A(1, 1), q);
    w[1] = neg(mul(A(0, 1), q));
    w[2] = neg(mul(A(1, 0), q));
    w[3] = mul(A(0, 0), q);
  } else {
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 0; j < 3; ++j) w[i * 3 + j] = mul(ccof(A, i, j), q);
  }
  Array xi = unwrap_shape(Array::uninit(b.shape()));
  double* outi = xi.ptr();
  auto bc = [&](size_t i, size_t c) {
    const double x = bel(b, i, c);
    return C{x, bv.imag ? bel(*bv.imag, i, c) : x * 0.0};
  };
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < k; ++c) {
      C s = add(mul(w[i * n], bc(0, c)), mul(w[i * n + 1], bc(1, c)));
      if (n == 3) s = add(s, mul(w[i * n + 2], bc(2, c)));
      out[i * k + c] = s.r;
      outi[i * k + c] = s.i;
    }
  return NdArray::complex(std::move(xr), std::move(xi));
}

Result<NdArray> solve_banded(uint64_t lower, uint64_t upper, const NdArray& abv, const NdArray& b) {
  const Array& ab = abv.data;
  if (ab.ndim() != 2) return value_error("ab must be a 2D array");
  if (b.ndim() != 1 && b.ndim() != 2) return value_error("b must be 1D or 2D");
  const uint64_t rows = ab.dim(0);
  if (rows != lower + upper + 1) return value_error("ab rows must equal lower + upper + 1");
  const uint64_t n = ab.dim(1);
  if (b.data.dim(0) != n) return value_error("b dimensions must match matrix size");
  if (n != 2 && n != 3) return value_error("solve_banded only supports 2x2 and 3x3 systems");
  Array full = unwrap_shape(Array::zeros(std::array<size_t, 2>{n, n}));
  double* f = full.ptr();
  for (uint64_t c = 0; c < n; ++c)
    for (uint64_t j = 0; j < rows; ++j) {
      const uint64_t r = c + j - upper;  // wraps below zero
      if (r < n) f[r * n + c] = el(ab, j, c);
    }
  return solve_closed_form(NdArray::real(std::move(full)), b);
}

namespace {

// The p x s product of the p x q and q x s matrices read through x(i, t) and y(t, j), each sum
// from 0.0 in increasing t, the running sum the first operand. Each product takes x's factor
// first, or y's in the columns j where y_first(j) says so (the order a caller's payloads have had).
template <class X, class Y, class F>
Array small_product(size_t p, size_t q, size_t s, X&& x, Y&& y, F&& y_first) {
  Array r = unwrap_shape(Array::uninit(std::array<size_t, 2>{p, s}));
  double* out = r.ptr();
  for (size_t i = 0; i < p; ++i)
    for (size_t j = 0; j < s; ++j) {
      const bool swap = y_first(j);
      double acc = 0.0;
      for (size_t t = 0; t < q; ++t)
        acc = fp::add(acc, swap ? fp::mul(y(t, j), x(i, t)) : fp::mul(x(i, t), y(t, j)));
      out[i * s + j] = acc;
    }
  return r;
}

}  // namespace

Array matrix_product_2d(const Array& x, const Array& y) {
  return small_product(
      x.dim(0), x.dim(1), y.dim(1), [&](size_t i, size_t t) { return el(x, i, t); },
      [&](size_t t, size_t j) { return el(y, t, j); }, [](size_t) { return false; });
}

Result<Array> matrix_power(const Array& a, int32_t n) {
  if (!square2d(a)) return value_error("matrix_power requires a square matrix");
  const size_t N = a.dim(0);
  if (N != 2 && N != 3) return value_error("matrix_power only supports 2x2 and 3x3 matrices");
  if (n == 0) {
    Array r = unwrap_shape(Array::zeros(std::array<size_t, 2>{N, N}));
    for (size_t i = 0; i < N; ++i) r.ptr()[i * N + i] = 1.0;
    return r;
  }
  Array base = a.to_c();
  if (n < 0) {
    Result<NdArray> v = inverse_closed_form(NdArray::real(base.clone()));
    if (!v) return fail(v.error());
    base = std::move(v->data);
  }
  const int64_t times = (n < 0 ? -static_cast<int64_t>(n) : static_cast<int64_t>(n)) - 1;
  Array r = base.clone();
  for (int64_t t = 0; t < times; ++t) r = matrix_product_2d(r, base);
  return r;
}

Result<Array> pinv(const Array& a) {
  if (a.ndim() != 2) return value_error("pinv requires a 2D array");
  const size_t m = a.dim(0), k = a.dim(1);
  if (m == k && m < 4) {
    Result<NdArray> v = inverse_closed_form(NdArray::real(a.clone()));
    if (!v) return fail(v.error());
    return std::move(v->data);
  }
  // g = a^T a, each sum from 0.0 in increasing row; checked by the inverse below (k of 2 or 3).
  if (k != 2 && k != 3) return value_error("inv only supports 2x2 and 3x3 matrices");
  const auto of_a = [&](size_t r, size_t c) { return el(a, r, c); };
  const auto of_a_t = [&](size_t c, size_t r) { return el(a, r, c); };
  // Both products take a's factor first, but for h a^T with k = 2 past its first column.
  const auto always = [](size_t) { return true; };
  Result<NdArray> h = inverse_closed_form(NdArray::real(small_product(k, m, k, of_a_t, of_a, always)));
  if (!h) return fail(h.error());
  const Array& hm = h->data;
  // h a^T, each sum from 0.0 in increasing column.
  return small_product(k, k, m, [&](size_t c, size_t i) { return el(hm, c, i); }, of_a_t,
                       [k](size_t j) { return k != 2 || j == 0; });
}

}  // namespace kel::linalg
