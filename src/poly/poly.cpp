#include "poly/poly.hpp"

#include "mathematics/mathematics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace kel::poly {

namespace {

constexpr unsigned __int128 kMaxCount = (unsigned __int128)1 << 63;  // exclusive

bool settled(double v) { return v == 0.0 || std::isinf(v) || std::isnan(v); }

}  // namespace

Result<size_t> checked_matrix(unsigned __int128 rows, unsigned __int128 cols) {
  if (rows == 0 || cols == 0) {
    if (rows >= kMaxCount || cols >= kMaxCount) return fail(shape_error_to_value_error({ShapeErrorKind::Overflow}));
    return size_t(0);
  }
  if (rows >= kMaxCount || cols >= kMaxCount || rows * cols >= kMaxCount)
    return fail(shape_error_to_value_error({ShapeErrorKind::Overflow}));
  if (rows * cols >= kMaxElements) throw std::bad_alloc();
  return static_cast<size_t>(rows * cols);
}

Array polyval(const List& c, const Array& x) {
  Array out = unwrap_shape(Array::uninit(x.shape()));
  double* o = out.ptr();
  const size_t n = c.size();
  for_each_element(x.view(), [&](double& t) {
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) s = std::pow(t, static_cast<double>(n - 1 - i)) * c[i] + s;
    *o++ = s;
  });
  return out;
}

List polyder(List c, uint64_t m) {
  for (uint64_t step = 0; step < m; ++step) {
    const size_t n = c.size();
    if (n <= 1) {  // [0.0] from here on
      c.assign(1, 0.0);
      break;
    }
    for (size_t j = 0; j + 1 < n; ++j) c[j] = static_cast<double>(n - 1 - j) * c[j];
    c.pop_back();
  }
  return c;
}

Result<Array> polyint(std::span<const double> c, uint64_t m, double k) {
  const size_t n = c.size();
  Result<size_t> total = checked_matrix((unsigned __int128)n + m, 1);
  if (!total) return fail(total.error());
  Array out = unwrap_shape(Array::uninit(std::span<const size_t>(&*total, 1)));
  double* __restrict e = out.ptr();
  const double* __restrict in = c.data();
  // Step s divides every entry by its power plus one and appends k. An entry's divisions are
  // independent of the others, so each runs on its own; one that has reached 0, an infinity
  // or NaN keeps its value under further division, so its loop ends there.
  if (m == 1) {
    // One step, without a branch: every quotient is formed and a settled entry keeps its own
    // bits instead (a signalling NaN is not quieted). The divisor n - j counts down exactly.
    double d = static_cast<double>(n);
    for (size_t j = 0; j < n; ++j, d -= 1.0) {
      const double v = in[j], q = v / d;
      e[j] = (v == 0.0) | !(std::fabs(v) < HUGE_VAL) ? v : q;
    }
  } else
    for (size_t j = 0; j < n; ++j) {
      const uint64_t p0 = n - 1 - j;
      double v = in[j];
      for (uint64_t s = 1; s <= m && !settled(v); ++s) v = v / static_cast<double>(p0 + s);
      e[j] = v;
    }
  // The constant appended at step s is divided by 1, 2, ..., m - s afterwards: entry
  // n + m - 1 - i holds k / 1 / 2 / ... / i.
  double t = k;
  for (uint64_t i = 0; i < m; ++i) {
    e[n + m - 1 - i] = t;
    if (!settled(t)) t = t / static_cast<double>(i + 1);
  }
  return out;
}

namespace {

Array new_vector(size_t n) { return unwrap_shape(Array::uninit(std::span<const size_t>(&n, 1))); }

// r = 0.0, then r = a + r, then r = b + r (or r - b), both aligned at the constant term: one
// pass with the two steps of each entry in that order.
Array aligned_sum(std::span<const double> a, std::span<const double> b, bool subtract) {
  const size_t p = a.size(), q = b.size(), L = std::max(p, q);
  Array out = new_vector(L);
  double* __restrict r = out.ptr();
  const size_t da = L - p, db = L - q;  // one of them is 0
  const double* __restrict x = a.data();
  const double* __restrict y = b.data();
  for (size_t k = 0; k < db; ++k) r[k] = x[k] + 0.0;
  if (subtract) {
    for (size_t k = 0; k < da; ++k) r[k] = 0.0 - y[k];
    for (size_t k = std::max(da, db); k < L; ++k) r[k] = (x[k - da] + 0.0) - y[k - db];
  } else {
    for (size_t k = 0; k < da; ++k) r[k] = y[k] + 0.0;
    for (size_t k = std::max(da, db); k < L; ++k) r[k] = y[k - db] + (x[k - da] + 0.0);
  }
  return out;
}

}  // namespace

Array polyadd(std::span<const double> a, std::span<const double> b) { return aligned_sum(a, b, false); }

Array polysub(std::span<const double> a, std::span<const double> b) { return aligned_sum(a, b, true); }

// r[i + j] = a[i] b[j] + r[i + j] from zeros, i outer: each entry sums its terms from 0.0 in
// increasing i, which is the full convolution of a and b.
Array polymul(std::span<const double> a, std::span<const double> b) {
  const size_t p = a.size(), q = b.size();
  if (p + q == 0) return new_vector(0);
  if (p == 0 || q == 0) return unwrap_shape(Array::zeros(std::array<size_t, 1>{p + q - 1}));
  Array out = new_vector(p + q - 1);
  math::convolve_range(a, b, 0, p + q - 1, out.ptr());
  return out;
}

Result<std::pair<List, List>> polydiv(const List& u, const List& v) {
  const size_t p = u.size(), q = v.size();
  if (q == 0 || std::fabs(v[0]) < 1e-300) return value_error("除数多项式不能为零或首项系数为零");
  List quot, rem;
  if (p < q) {
    quot.assign(1, 0.0);
    rem = u;
  } else {
    List w = u;
    const double t = 1.0 / v[0];
    quot.resize(p - q + 1);
    for (size_t s = 0; s <= p - q; ++s) {
      const double f = w[s] * t;
      quot[s] = f;
      for (size_t j = 0; j < q; ++j) w[s + j] = w[s + j] - v[j] * f;
    }
    rem.assign(w.end() - static_cast<ptrdiff_t>(q - 1), w.end());
  }
  size_t lead = 0;
  while (rem.size() - lead > 1 && std::fabs(rem[lead]) < 1e-14) ++lead;
  rem.erase(rem.begin(), rem.begin() + static_cast<ptrdiff_t>(lead));
  return std::pair{std::move(quot), std::move(rem)};
}

List poly_from_roots(const List& roots) {
  List c{1.0};
  for (const double r : roots) {
    const size_t n = c.size();
    List e(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) {
      e[i] = e[i] + c[i];
      e[i + 1] = e[i + 1] - c[i] * r;
    }
    c = std::move(e);
  }
  return c;
}

Result<List> polyroots(const List& c) {
  const size_t n = c.size();
  if (n <= 1) return List{};
  if (n == 2) return List{(-c[1]) / c[0]};
  if (n == 3) {
    const double a = c[0], b = c[1], e = c[2];
    const double d = (-4.0 * a) * e + b * b;
    const double two_a = a + a;
    if (d >= 0.0) return List{(std::sqrt(d) - b) / two_a, (-b - std::sqrt(d)) / two_a};
    return List{(-b) / two_a, std::sqrt(-d) / two_a};
  }
  const size_t m = n - 1;
  Result<size_t> mm = checked_matrix(m, m);
  if (!mm) return fail(mm.error());
  // Row-major m x m matrices.
  List A(*mm, 0.0), Q(*mm), R(*mm), v(m);
  const double lead = c[0];
  for (size_t i = 0; i + 1 < m; ++i) A[(i + 1) * m + i] = 1.0;
  for (size_t i = 0; i < m; ++i) A[i * m + m - 1] = (-c[n - 1 - i]) / lead;
  for (int iter = 0; iter < 200; ++iter) {
    std::fill(Q.begin(), Q.end(), 0.0);
    std::fill(R.begin(), R.end(), 0.0);
    for (size_t j = 0; j < m; ++j) {
      for (size_t i = 0; i < m; ++i) v[i] = A[i * m + j];
      for (size_t k = 0; k < j; ++k) {
        double r = 0.0;
        for (size_t i = 0; i < m; ++i) r += Q[i * m + k] * v[i];
        R[k * m + j] = r;
        for (size_t i = 0; i < m; ++i) v[i] = v[i] - Q[i * m + k] * r;
      }
      double ss = 0.0;
      for (size_t i = 0; i < m; ++i) ss += v[i] * v[i];
      const double nu = std::sqrt(ss);
      R[j * m + j] = nu;
      if (nu > 1e-15)
        for (size_t i = 0; i < m; ++i) Q[i * m + j] = v[i] / nu;
    }
    for (size_t i = 0; i < m; ++i)
      for (size_t j = 0; j < m; ++j) {
        double s = 0.0;
        for (size_t k = 0; k < m; ++k) s += R[i * m + k] * Q[k * m + j];
        A[i * m + j] = s;
      }
  }
  List out(m);
  for (size_t i = 0; i < m; ++i) out[i] = A[i * m + i];
  return out;
}

Result<List> polyfit(const List& x, const List& y, uint64_t deg) {
  const size_t n = x.size();
  const unsigned __int128 p128 = (unsigned __int128)deg + 1;
  for (auto [r, c] : {std::pair{(unsigned __int128)n, p128}, std::pair{p128, p128}, std::pair{p128, p128 + 1}})
    if (Result<size_t> s = checked_matrix(r, c); !s) return fail(s.error());
  const size_t p = static_cast<size_t>(p128);
  List V(n * p);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < p; ++j) V[i * p + j] = std::pow(x[i], static_cast<double>(deg - j));
  const size_t w = p + 1;  // the augmented matrix [N | t], row-major
  List M(p * w);
  for (size_t a = 0; a < p; ++a)
    for (size_t b = 0; b < p; ++b) {
      double s = 0.0;
      for (size_t i = 0; i < n; ++i) s += V[i * p + a] * V[i * p + b];
      M[a * w + b] = s;
    }
  const size_t paired = std::min(n, y.size());
  for (size_t a = 0; a < p; ++a) {
    double s = 0.0;
    for (size_t i = 0; i < paired; ++i) s += V[i * p + a] * y[i];
    M[a * w + p] = s;
  }
  for (size_t c = 0; c < p; ++c) {
    size_t piv = c;
    double best = std::fabs(M[c * w + c]);
    for (size_t r = c + 1; r < p; ++r)
      if (std::fabs(M[r * w + c]) > best) piv = r, best = std::fabs(M[r * w + c]);
    if (piv != c)
      for (size_t k = 0; k < w; ++k) std::swap(M[piv * w + k], M[c * w + k]);
    if (best < 1e-15) continue;
    for (size_t r = 0; r < p; ++r) {
      if (r == c || M[r * w + c] == 0.0) continue;
      const double f = M[r * w + c] / M[c * w + c];
      for (size_t k = c; k < w; ++k) M[r * w + k] = M[r * w + k] - M[c * w + k] * f;
    }
  }
  List coef(p, 0.0);
  for (size_t i = p; i-- > 0;) {
    double s = M[i * w + p];
    for (size_t j = i + 1; j < p; ++j) s = s - M[i * w + j] * coef[j];
    coef[i] = std::fabs(M[i * w + i]) > 1e-15 ? s / M[i * w + i] : 0.0;
  }
  return coef;
}

}  // namespace kel::poly
