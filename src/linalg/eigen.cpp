// Eigenvalues and the decompositions of 2x2 and 3x3 matrices in closed form. Degenerate input
// where the formulas would divide zero by zero (repeated eigenvalues, rank-deficient
// matrices) gets well-defined unit vectors instead of NaN. Every operation but qr's goes through
// fp:: (linalg/small.hpp), so its operands keep a fixed order: the written one, unless a
// function says which other order its NaN payloads have always had.
#include <cmath>

#include "linalg/linalg.hpp"
#include "linalg/small.hpp"

namespace kel::linalg {

namespace {

bool square2d(const Array& a) { return a.ndim() == 2 && a.dim(0) == a.dim(1); }

Array new_matrix(size_t n, size_t m) { return unwrap_shape(Array::zeros(std::array<size_t, 2>{n, m})); }
Array new_vector(std::span<const double> v) { return Array::vector(v); }

using V3 = std::array<double, 3>;

using fp::add, fp::sub, fp::mul, fp::div;

V3 cross(const V3& x, const V3& y) {
  return {sub(mul(x[1], y[2]), mul(x[2], y[1])), sub(mul(x[2], y[0]), mul(x[0], y[2])),
          sub(mul(x[0], y[1]), mul(x[1], y[0]))};
}
double length3(const V3& w) { return std::sqrt(add(add(mul(w[0], w[0]), mul(w[1], w[1])), mul(w[2], w[2]))); }
double dot3(const V3& x, const V3& y) { return add(add(mul(x[0], y[0]), mul(x[1], y[1])), mul(x[2], y[2])); }

void load3(const Array& a, double (&m)[3][3]) {
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) m[i][j] = el(a, i, j);
}

// A unit vector orthogonal to every vector of `against` (orthonormal, count < 3): the axis
// vector `first` when it leaves a remainder, else the axis vector with the largest remainder.
V3 orthogonal_unit(const V3* against, size_t count, size_t first) {
  auto remainder = [&](size_t axis) {
    V3 v{0.0, 0.0, 0.0};
    v[axis] = 1.0;
    for (int pass = 0; pass < 2; ++pass)  // twice, so rounding does not leave a tilt
      for (size_t c = 0; c < count; ++c) {
        const double d = dot3(v, against[c]);
        for (size_t l = 0; l < 3; ++l) v[l] = sub(v[l], mul(against[c][l], d));
      }
    return v;
  };
  V3 best = remainder(first);
  double best_len = length3(best);
  if (best_len < 0.5)
    for (size_t axis = 0; axis < 3; ++axis) {
      const V3 v = remainder(axis);
      const double len = length3(v);
      if (len > best_len) best = v, best_len = len;
    }
  for (double& x : best) x = div(x, best_len);
  return best;
}

// Column k of the 3x3 eigenvectors of eigenvalue lam[k]; `cols` holds the columns already
// chosen.
V3 eigenvector3(const double (&m)[3][3], const V3& lam, size_t k, const V3 (&cols)[3]) {
  const double l = lam[k];
  const V3 r0{sub(m[0][0], l), m[0][1], m[0][2]};
  const V3 r1{m[1][0], sub(m[1][1], l), m[1][2]};
  const V3 r2{m[2][0], m[2][1], sub(m[2][2], l)};
  auto unit = [](V3 w, double len) {
    for (double& x : w) x = div(x, len);
    return w;
  };
  V3 w = cross(r0, r1);
  double len = length3(w);
  if (len > 1e-12) return unit(w, len);
  w = cross(r0, r2);
  len = length3(w);
  if (len > 1e-12) return unit(w, len);
  // A NaN eigenvalue always ends here (the other candidates' lengths are NaN), so this cross
  // product keeps the operand order its payloads have always had: the second products of w0
  // and w1 with r2's factor first, w2's second product so in every column but the first, the
  // length summed from w1 w1 + w0 w0.
  w = {sub(mul(r1[1], r2[2]), mul(r2[1], r1[2])), sub(mul(r1[2], r2[0]), mul(r2[2], r1[0])),
       sub(mul(r1[0], r2[1]), k == 0 ? mul(r1[1], r2[0]) : mul(r2[0], r1[1]))};
  len = std::sqrt(add(add(mul(w[1], w[1]), mul(w[0], w[0])), mul(w[2], w[2])));
  if (len != 0.0) return unit(w, len);
  // A - lam I has rank at most one: its null space is orthogonal to its largest row, and the
  // columns already chosen for the same eigenvalue stay orthogonal to this one.
  V3 against[2];
  size_t count = 0;
  auto take = [&](V3 v) {
    for (size_t t = 0; t < count; ++t) {
      const double d = dot3(v, against[t]);
      for (size_t q = 0; q < 3; ++q) v[q] = sub(v[q], mul(against[t][q], d));
    }
    if (const double vl = length3(v); vl > 1e-8 && count < 2) against[count++] = unit(v, vl);
  };
  for (size_t c = 0; c < k; ++c)
    if (std::fabs(sub(lam[c], l)) <= mul(1e-9, std::fmax(1.0, std::fabs(l)))) take(cols[c]);
  const V3* big = &r0;
  for (const V3* r : {&r1, &r2})
    if (length3(*r) > length3(*big)) big = r;
  take(*big);
  return orthogonal_unit(against, count, k);
}

struct Eig2 {
  double l0, l1;
};

// 2x2 eigenvalues, nullopt when complex.
std::optional<Eig2> eigenvalues2(const Array& a) {
  const double a00 = el(a, 0, 0), a01 = el(a, 0, 1), a10 = el(a, 1, 0), a11 = el(a, 1, 1);
  // Each operand pair in the order these results have always had: a11 before a00 and a10
  // before a01, the square T T before 4 D.
  const double T = add(a11, a00);
  const double D = sub(mul(a11, a00), mul(a10, a01));
  if (mul(D, 4.0) > mul(T, T)) return std::nullopt;
  const double delta = std::sqrt(sub(mul(T, T), mul(D, 4.0)));
  return Eig2{mul(add(T, delta), 0.5), mul(sub(T, delta), 0.5)};
}

}  // namespace

std::optional<std::array<double, 3>> cubic_eigenvalues(const double (&a)[3][3]) {
  const double T = add(add(a[0][0], a[1][1]), a[2][2]);
  const double C = add(add(sub(mul(a[1][1], a[0][0]), mul(a[0][1], a[1][0])),
                           sub(mul(a[2][2], a[0][0]), mul(a[2][0], a[0][2]))),
                       sub(mul(a[2][2], a[1][1]), mul(a[1][2], a[2][1])));
  const double D = add(mul(a[0][2], sub(mul(a[1][0], a[2][1]), mul(a[2][0], a[1][1]))),
                       sub(mul(a[0][0], sub(mul(a[2][2], a[1][1]), mul(a[1][2], a[2][1]))),
                           mul(a[0][1], sub(mul(a[1][0], a[2][2]), mul(a[1][2], a[2][0])))));
  const double p = add(div(mul(T, T), -3.0), C);
  const double q = sub(sub(div(mul(add(mul(T, T), mul(T, T)), T), -27.0), div(mul(C, T), -3.0)), D);
  const double disc = add(div(mul(mul(p, p), p), 27.0), mul(mul(q, q), 0.25));
  if (disc > 1e-10) return std::nullopt;
  // p >= 0 only for a triple eigenvalue (up to rounding): every root is T/3.
  double m = 0.0, s = 0.0;
  if (!(p >= 0.0)) {
    m = std::sqrt(div(p, -3.0));
    s = div(-q, add(mul(mul(m, m), m), mul(mul(m, m), m)));
    if (s < -1.0) s = -1.0;
    if (s > 1.0) s = 1.0;
  }
  const double theta = std::acos(s);
  const double phi = div(theta, 3.0);
  const double M = add(m, m);
  // M times the cosine: where both are NaN, M's payload (from p) comes out.
  return std::array<double, 3>{sub(mul(M, std::cos(phi)), div(T, -3.0)),
                               sub(mul(M, std::cos(add(phi, -2.0943951023931953))), div(T, -3.0)),
                               sub(mul(M, std::cos(add(phi, -4.1887902047863905))), div(T, -3.0))};
}

namespace {

Result<std::pair<Array, Array>> eig_body(const Array& a, const char* complex_text) {
  const size_t n = a.dim(0);
  if (n == 2) {
    const std::optional<Eig2> e = eigenvalues2(a);
    if (!e) return value_error(complex_text);
    const double lam[2] = {e->l0, e->l1};
    Array vec = new_matrix(2, 2);
    const double a00 = el(a, 0, 0), a01 = el(a, 0, 1), a10 = el(a, 1, 0), a11 = el(a, 1, 1);
    for (size_t k = 0; k < 2; ++k) {
      double x, y;
      if (std::fabs(a01) > 1e-12 || std::fabs(sub(lam[k], a00)) > 1e-12) {
        x = a01, y = sub(lam[k], a00);
      } else {
        x = sub(lam[k], a11), y = a10;
      }
      const double len = std::sqrt(add(mul(x, x), mul(y, y)));
      if (len == 0.0) {  // both candidates vanish (c * I): axis vector k
        x = k == 0 ? 1.0 : 0.0;
        y = k == 0 ? 0.0 : 1.0;
      } else {
        x = div(x, len), y = div(y, len);
      }
      vec.ptr()[k] = x;
      vec.ptr()[2 + k] = y;
    }
    return std::pair{new_vector(lam), std::move(vec)};
  }
  double m[3][3];
  load3(a, m);
  const std::optional<std::array<double, 3>> lam = cubic_eigenvalues(m);
  if (!lam) return value_error(complex_text);
  Array vec = new_matrix(3, 3);
  V3 cols[3] = {};
  for (size_t k = 0; k < 3; ++k) {
    cols[k] = eigenvector3(m, *lam, k, cols);
    for (size_t i = 0; i < 3; ++i) vec.ptr()[i * 3 + k] = cols[k][i];
  }
  return std::pair{new_vector(*lam), std::move(vec)};
}

Result<void> eig_shape(const Array& a, const char* name) {
  if (!square2d(a)) return value_error(std::string(name) + " requires a square matrix");
  if (a.dim(0) != 2 && a.dim(0) != 3) return value_error(std::string(name) + " only supports 2x2 and 3x3 matrices");
  return {};
}

}  // namespace

Result<std::pair<Array, Array>> eig_closed_form(const Array& a) {
  if (Result<void> r = eig_shape(a, "eig"); !r) return fail(r.error());
  return eig_body(a, "eig does not support complex eigenvalues");
}

Result<std::pair<Array, Array>> eigh(const Array& a) {
  if (Result<void> r = eig_shape(a, "eigh"); !r) return fail(r.error());
  return eig_closed_form(a);
}

Result<Array> eigvals(const Array& a) {
  if (Result<void> r = eig_shape(a, "eigvals"); !r) return fail(r.error());
  if (a.dim(0) == 2) {
    const std::optional<Eig2> e = eigenvalues2(a);
    if (!e) return value_error("eigvals does not support complex eigenvalues");
    const double lam[2] = {e->l0, e->l1};
    return new_vector(lam);
  }
  double m[3][3];
  load3(a, m);
  const std::optional<std::array<double, 3>> lam = cubic_eigenvalues(m);
  if (!lam) return value_error("eigvals does not support complex eigenvalues");
  return new_vector(*lam);
}

// ---- decompositions ---------------------------------------------------------------------

namespace {

struct Gram2 {
  double s00, s11, s01, l1, l2;
};

// The Gram entries of a 2x2 matrix and the eigenvalues of A^T A, never below 0.
Gram2 gram2(const Array& a) {
  const double a00 = el(a, 0, 0), a01 = el(a, 0, 1), a10 = el(a, 1, 0), a11 = el(a, 1, 1);
  Gram2 g;
  g.s00 = add(mul(a10, a10), mul(a00, a00));
  g.s11 = add(mul(a11, a11), mul(a01, a01));
  g.s01 = add(mul(a01, a00), mul(a11, a10));
  const double T = add(g.s00, g.s11);
  double rad = add(mul(sub(mul(g.s00, g.s11), mul(g.s01, g.s01)), -4.0), mul(T, T));
  if (rad < 0.0) rad = 0.0;
  const double delta = std::sqrt(rad);
  g.l1 = mul(add(T, delta), 0.5);
  g.l2 = mul(sub(T, delta), 0.5);
  if (g.l2 < 0.0) g.l2 = 0.0;
  return g;
}

}  // namespace

Result<Svd> svd(const Array& a) {
  if (a.ndim() != 2 || a.dim(0) != 2 || a.dim(1) != 2) return value_error("svd only supports 2x2 matrices");
  const Gram2 g = gram2(a);
  const double sigma[2] = {std::sqrt(g.l1), std::sqrt(g.l2)};
  double V[2][2];
  if (std::fabs(g.s01) > 1e-12) {
    const double lam[2] = {g.l1, g.l2};
    for (size_t i = 0; i < 2; ++i) {
      const double x = g.s01, y = sub(lam[i], g.s00);
      const double len = std::sqrt(add(mul(y, y), mul(x, x)));
      V[i][0] = div(x, len);
      V[i][1] = div(y, len);
    }
  } else if (!(g.s00 < g.s11)) {
    V[0][0] = 1.0, V[0][1] = 0.0, V[1][0] = 0.0, V[1][1] = 1.0;
  } else {  // the larger column is the second: its axis goes with sigma1
    V[0][0] = 0.0, V[0][1] = 1.0, V[1][0] = 1.0, V[1][1] = 0.0;
  }
  const double a00 = el(a, 0, 0), a01 = el(a, 0, 1), a10 = el(a, 1, 0), a11 = el(a, 1, 1);
  double U[2][2];  // U[i] is the left singular vector i
  for (size_t i = 0; i < 2; ++i) {
    const double x = V[i][0], y = V[i][1];
    bool made = false;
    if (sigma[i] != 0.0) {
      // The sums' order of the first and second vector differ (the payloads they have had).
      const double w0 = div(i == 0 ? add(mul(x, a00), mul(y, a01)) : add(mul(y, a01), mul(x, a00)), sigma[i]);
      const double w1 = div(i == 0 ? add(mul(x, a10), mul(y, a11)) : add(mul(y, a11), mul(x, a10)), sigma[i]);
      const double len = std::sqrt(i == 0 ? add(mul(w1, w1), mul(w0, w0)) : add(mul(w0, w0), mul(w1, w1)));
      if (len != 0.0) {
        U[i][0] = div(w0, len), U[i][1] = div(w1, len);
        made = true;
      }
    }
    if (!made) {  // no image to normalise: complete the basis
      if (i == 0) U[0][0] = 1.0, U[0][1] = 0.0;
      else U[1][0] = -U[0][1], U[1][1] = U[0][0];
    }
  }
  Array u = new_matrix(2, 2), s = new_matrix(2, 2), vt = new_matrix(2, 2);
  double* pu = u.ptr();
  pu[0] = U[0][0], pu[1] = U[1][0], pu[2] = U[0][1], pu[3] = U[1][1];
  s.ptr()[0] = sigma[0];
  s.ptr()[3] = sigma[1];
  double* pv = vt.ptr();
  pv[0] = V[0][0], pv[1] = V[0][1], pv[2] = V[1][0], pv[3] = V[1][1];
  return Svd{std::move(u), std::move(s), std::move(vt)};
}

Result<Array> svdvals(const Array& a) {
  if (a.ndim() != 2) return value_error("svdvals requires a 2D array");
  if (!square2d(a) || (a.dim(0) != 2 && a.dim(0) != 3)) return value_error("svdvals only supports 2x2 and 3x3 matrices");
  if (a.dim(0) == 2) {
    const Gram2 g = gram2(a);
    const double v[2] = {std::sqrt(g.l1), std::sqrt(g.l2)};
    return new_vector(v);
  }
  double b[3][3];
  for (size_t j = 0; j < 3; ++j)
    for (size_t k = 0; k < 3; ++k)
      b[j][k] = add(add(mul(el(a, 0, j), el(a, 0, k)), mul(el(a, 1, j), el(a, 1, k))), mul(el(a, 2, j), el(a, 2, k)));
  const std::optional<std::array<double, 3>> lam = cubic_eigenvalues(b);
  if (!lam) return value_error("svdvals does not support complex singular values");
  double v[3];
  for (size_t i = 0; i < 3; ++i) v[i] = std::sqrt((*lam)[i] < 0.0 ? 0.0 : (*lam)[i]);
  return new_vector(v);
}

// Plain operators on purpose: the operands' order stays the compiler's, as it has always been,
// so NaN payloads come out as they did.
Result<std::pair<Array, Array>> qr(const Array& a) {
  if (a.ndim() != 2) return value_error("qr requires a 2D array");
  if (!square2d(a) || (a.dim(0) != 2 && a.dim(0) != 3)) return value_error("qr only supports 2x2 and 3x3 matrices");
  const size_t n = a.dim(0);
  double q[3][3] = {};  // q[j] is column j of Q
  Array R = new_matrix(n, n);
  double* r = R.ptr();
  for (size_t j = 0; j < n; ++j) {
    double c[3], v[3];
    for (size_t l = 0; l < n; ++l) c[l] = v[l] = el(a, l, j);
    for (size_t k = 0; k < j; ++k) {
      double s = c[0] * q[k][0];
      for (size_t l = 1; l < n; ++l) s += c[l] * q[k][l];
      r[k * n + j] = s;
      for (size_t l = 0; l < n; ++l) v[l] = v[l] - q[k][l] * s;
    }
    double ss = -0.0;
    for (size_t l = 0; l < n; ++l) ss += v[l] * v[l];
    const double rjj = std::sqrt(ss);
    r[j * n + j] = rjj;
    if (rjj != 0.0) {
      for (size_t l = 0; l < n; ++l) q[j][l] = v[l] / rjj;
      continue;
    }
    // A dependent column: r_jj stays 0 and q_j is the first axis vector that the earlier
    // columns of Q do not span.
    for (size_t e = 0; e < n; ++e) {
      double w[3] = {};
      w[e] = 1.0;
      for (int pass = 0; pass < 2; ++pass)
        for (size_t k = 0; k < j; ++k) {
          double d = 0.0;
          for (size_t l = 0; l < n; ++l) d += w[l] * q[k][l];
          for (size_t l = 0; l < n; ++l) w[l] = w[l] - q[k][l] * d;
        }
      double len = 0.0;
      for (size_t l = 0; l < n; ++l) len += w[l] * w[l];
      len = std::sqrt(len);
      if (len > 1e-8) {
        for (size_t l = 0; l < n; ++l) q[j][l] = w[l] / len;
        break;
      }
    }
  }
  Array Q = new_matrix(n, n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) Q.ptr()[i * n + j] = q[j][i];
  return std::pair{std::move(Q), std::move(R)};
}

Result<Array> cholesky(const Array& a) {
  if (!square2d(a)) return value_error("cholesky requires a square matrix");
  const size_t n = a.dim(0);
  if (n != 2 && n != 3) return value_error("cholesky only supports 2x2 and 3x3 matrices");
  Array L = new_matrix(n, n);
  double* l = L.ptr();
  const double l00 = std::sqrt(el(a, 0, 0));
  const double l10 = div(el(a, 1, 0), l00);
  const double l11 = std::sqrt(sub(el(a, 1, 1), mul(l10, l10)));
  l[0] = l00;
  l[n] = l10;
  l[n + 1] = l11;
  if (n == 3) {
    const double l20 = div(el(a, 2, 0), l00);
    const double l21 = div(sub(el(a, 2, 1), mul(l10, l20)), l11);
    const double l22 = std::sqrt(sub(sub(el(a, 2, 2), mul(l20, l20)), mul(l21, l21)));
    l[6] = l20, l[7] = l21, l[8] = l22;
  }
  return L;
}

}  // namespace kel::linalg
