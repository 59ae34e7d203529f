// Closed forms of 2x2 and 3x3 matrices: determinant, inverse (single or a stack of 2x2 on the
// worker pool), solvers, powers and the pseudo-inverse. Each formula keeps its stated order of
// operations (the build has no fused multiply-add) and, through fp::, a fixed order of its
// operands: the written one, unless a function says which other order its NaN payloads have had.
#include <cmath>
#include <string_view>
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
C neg(C x) { return {-x.r, -x.i}; }

// Which operand of each product and sum of the complex solver comes first. The solver's NaN
// payloads have followed the order the build once chose for each of them, which differs between
// its products and between its paths (2 or 3 unknowns, b with or without an imaginary part), so
// each keeps that order here: per product, y's factor first in x.r y.r, x.i y.i, x.r y.i or
// x.i y.r, and the imaginary part summed from x.i y.r; per sum, y's part first. P("rr sum")
// names a product's swapped choices, S("i") a sum's.
struct MulOrder {
  bool rr = false, ii = false, ri = false, ir = false, sum = false;
};
struct AddOrder {
  bool r = false, i = false;
};

constexpr bool has_word(std::string_view text, std::string_view word) {
  while (!text.empty()) {
    const size_t end = text.find(' ');
    if (text.substr(0, end) == word) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}
constexpr MulOrder P(std::string_view swapped) {
  return {has_word(swapped, "rr"), has_word(swapped, "ii"), has_word(swapped, "ri"), has_word(swapped, "ir"),
          has_word(swapped, "sum")};
}
constexpr AddOrder S(std::string_view swapped) { return {has_word(swapped, "r"), has_word(swapped, "i")}; }

double times(double a, double b, bool swap) { return swap ? fp::mul(b, a) : fp::mul(a, b); }
double plus(double a, double b, bool swap) { return swap ? fp::add(b, a) : fp::add(a, b); }

C mul(C x, C y, MulOrder o) {
  const double ri = times(x.r, y.i, o.ri), ir = times(x.i, y.r, o.ir);
  return {fp::sub(times(x.r, y.r, o.rr), times(x.i, y.i, o.ii)), o.sum ? fp::add(ir, ri) : fp::add(ri, ir)};
}
C sub(C x, C y) { return {fp::sub(x.r, y.r), fp::sub(x.i, y.i)}; }
C add(C x, C y, AddOrder o) { return {plus(x.r, y.r, o.r), plus(x.i, y.i, o.i)}; }

// det: 2x2 a00 a11, a01 a10; 3x3 for each term the minor's two products, then the element times
// the minor. inv (2x2): a11 q, a01 q, a10 q, a00 q. cof (3x3): the cofactor's two products,
// then it times q. sum: w_i0 b0, w_i1 b1, w_i2 b2 and the two sums.
struct SolveOrder {
  MulOrder det[9];
  AddOrder det_add;  // (t0 - t1) + t2
  MulOrder inv[4];
  MulOrder cof[3];
  MulOrder sum[3];
  AddOrder sum_add[2];
};
constexpr SolveOrder kSolve2{
    .det = {P("rr ii"), P("rr ii")},
    .det_add = S(""),
    .inv = {P(""), P(""), P(""), P("rr sum")},
    .cof = {},
    .sum = {P(""), P("ir sum")},
    .sum_add = {S("i"), S("")}};
constexpr SolveOrder kSolve2RealB{
    .det = {P("rr ii"), P("rr ii")},
    .det_add = S(""),
    .inv = {P(""), P(""), P(""), P("rr sum")},
    .cof = {},
    .sum = {P("rr ir sum"), P("sum")},
    .sum_add = {S(""), S("")}};
constexpr SolveOrder kSolve3{
    .det = {P(""), P(""), P("rr ri"), P(""), P(""), P(""), P("sum"), P("ri ir sum"), P("rr ri")},
    .det_add = S("r i"),
    .inv = {},
    .cof = {P("ii"), P("rr ii"), P("")},
    .sum = {P(""), P("ir sum"), P("")},
    .sum_add = {S("i"), S("")}};
constexpr SolveOrder kSolve3RealB{
    .det = {P(""), P(""), P("rr ri"), P(""), P(""), P(""), P("rr sum"), P("ri ir sum"), P("rr ri")},
    .det_add = S("r i"),
    .inv = {},
    .cof = {P("ii"), P("rr ii"), P("")},
    .sum = {P("ri"), P(""), P("")},
    .sum_add = {S("r"), S("r")}};

// A matrix of complex elements; an operand without imag counts as data * 0.0.
struct CMat {
  const Array& re;
  const Array* im;
  C operator()(size_t i, size_t j) const {
    const double x = el(re, i, j);
    return {x, im ? el(*im, i, j) : fp::mul(x, 0.0)};
  }
};

C cdet2(const CMat& a, const SolveOrder& o) {
  return sub(mul(a(0, 0), a(1, 1), o.det[0]), mul(a(0, 1), a(1, 0), o.det[1]));
}
C cdet3(const CMat& a, const SolveOrder& o) {
  const MulOrder* m = o.det;
  const C t0 = mul(a(0, 0), sub(mul(a(1, 1), a(2, 2), m[0]), mul(a(1, 2), a(2, 1), m[1])), m[2]);
  const C t1 = mul(a(0, 1), sub(mul(a(1, 0), a(2, 2), m[3]), mul(a(1, 2), a(2, 0), m[4])), m[5]);
  const C t2 = mul(a(0, 2), sub(mul(a(1, 0), a(2, 1), m[6]), mul(a(1, 1), a(2, 0), m[7])), m[8]);
  return add(sub(t0, t1), t2, o.det_add);
}

// The cofactor table with complex products, x the factor of the earlier row.
C ccof(const CMat& a, size_t i, size_t j, const SolveOrder& o) {
  const unsigned char* k = kCofactor[i][j];
  return sub(mul(a(k[2], k[3]), a(k[0], k[1]), o.cof[0]), mul(a(k[6], k[7]), a(k[4], k[5]), o.cof[1]));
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
  // The operand order the stack's results have always had: a11 before a00 and a10 before a01
  // in d, q before a00 in the last entry.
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
  const SolveOrder& o = n == 2 ? (bv.imag ? kSolve2 : kSolve2RealB) : (bv.imag ? kSolve3 : kSolve3RealB);
  const C d = n == 2 ? cdet2(A, o) : cdet3(A, o);
  const double m = fp::add(fp::mul(d.r, d.r), fp::mul(d.i, d.i));
  if (m < 1e-24) return value_error("Singular matrix");
  const C q{fp::div(d.r, m), fp::div(-d.i, m)};
  C w[9];
  if (n == 2) {
    w[0] = mul(A(1, 1), q, o.inv[0]);
    w[1] = neg(mul(A(0, 1), q, o.inv[1]));
    w[2] = neg(mul(A(1, 0), q, o.inv[2]));
    w[3] = mul(A(0, 0), q, o.inv[3]);
  } else {
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 0; j < 3; ++j) w[i * 3 + j] = mul(ccof(A, i, j, o), q, o.cof[2]);
  }
  Array xi = unwrap_shape(Array::uninit(b.shape()));
  double* outi = xi.ptr();
  auto bc = [&](size_t i, size_t c) {
    const double x = bel(b, i, c);
    return C{x, bv.imag ? bel(*bv.imag, i, c) : fp::mul(x, 0.0)};
  };
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < k; ++c) {
      C s = add(mul(w[i * n], bc(0, c), o.sum[0]), mul(w[i * n + 1], bc(1, c), o.sum[1]), o.sum_add[0]);
      if (n == 3) s = add(s, mul(w[i * n + 2], bc(2, c), o.sum[2]), o.sum_add[1]);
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
