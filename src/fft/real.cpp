// Real transforms of even length n through a complex transform of n / 2 values.
// Forward: the n reals are read as n / 2 pairs z[m] = x[2m] + i x[2m+1]; with Z their transform,
// X[k] = E[k] + w^k O[k] with E[k] = (Z[k] + conj Z[n/2-k]) / 2, O[k] = (Z[k] - conj Z[n/2-k]) / 2i
// and w = exp(-2 pi i / n), and X[n/2 - k] = conj(E[k] - w^k O[k]).
// Inverse: the same relations read backwards give Z from the half spectrum; the inverse
// transform of Z holds the even outputs in its real and the odd ones in its imaginary parts.
#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "fft/fft.hpp"
#include "fft/fft_internal.hpp"

namespace kel::fft {

namespace {

// exp(-2 pi i k / n) for k <= n / 4, per thread for the last few lengths.
const double* split_twiddles(size_t n) {
  struct Entry {
    size_t n;
    std::vector<double> w;
  };
  thread_local std::list<Entry> cache;
  for (auto it = cache.begin(); it != cache.end(); ++it)
    if (it->n == n) {
      cache.splice(cache.begin(), cache, it);
      return cache.front().w.data();
    }
  const size_t count = n / 4 + 1;
  std::vector<double> w(2 * count);
  detail::twiddles(n, count, w.data());
  cache.push_front(Entry{n, std::move(w)});
  if (cache.size() > 4) cache.pop_back();
  return cache.front().w.data();
}

}  // namespace

namespace {

// Finite and far from overflow, so that no intermediate of either route overflows.
inline bool moderate(double v) { return std::fabs(v) < 0x1p1000; }

}  // namespace

bool real_forward(const double* x, size_t n, double* re, double* im) {
  const size_t h = n / 2;
  PairBuffer z(h);
  double* Z = z.data();
  bool ok = true;
  for (size_t i = 0; i < n; ++i) {
    Z[i] = x[i];
    ok = ok & moderate(x[i]);
  }
  if (!ok) return false;
  plan(h, Direction::Forward)->execute(Z);
  const double* w = split_twiddles(n);
  re[0] = Z[0] + Z[1], im[0] = 0.0;
  re[h] = Z[0] - Z[1], im[h] = 0.0;
  for (size_t k = 1; k <= h / 2; ++k) {
    const size_t j = h - k;
    const double ar = Z[2 * k], ai = Z[2 * k + 1], br = Z[2 * j], bi = Z[2 * j + 1];
    const double er = 0.5 * (ar + br), ei = 0.5 * (ai - bi);
    const double orr = 0.5 * (ai + bi), oi = 0.5 * (br - ar);
    const double c = w[2 * k], s = w[2 * k + 1];
    const double pr = c * orr - s * oi, pi = c * oi + s * orr;
    re[k] = er + pr, im[k] = ei + pi;
    re[j] = er - pr, im[j] = pi - ei;
  }
  return true;
}

bool real_inverse(const double* xr, const double* xi, size_t N, size_t n, double* out) {
  const size_t m = n / 2;
  bool ok = true;
  // Y[i] by the spectrum rule, and its Hermitian part H[k] = (Y[k] + conj Y[n - k]) / 2.
  auto y = [&](size_t i) -> std::pair<double, double> {
    if (i < N) return {xr[i], xi ? xi[i] : 0.0};
    if (n - i >= N) return {0.0, 0.0};
    return {xr[n - i], xi ? -xi[n - i] : -0.0};
  };
  auto hermitian = [&](size_t k) -> std::pair<double, double> {
    const auto [ar, ai] = y(k);
    const auto [br, bi] = y(k == 0 ? 0 : n - k);
    ok = ok & moderate(ar) & moderate(ai) & moderate(br) & moderate(bi);
    return {0.5 * (ar + br), 0.5 * (ai - bi)};
  };
  const double* w = split_twiddles(n);
  double* Z = out;
  for (size_t k = 0; k <= m / 2; ++k) {
    const size_t j = m - k;
    const auto [ar, ai] = hermitian(k);
    const auto [br, bi] = hermitian(j);
    const double fer = ar + br, fei = ai - bi;
    const double dr = ar - br, di = ai + bi;
    const double c = w[2 * k], s = w[2 * k + 1];
    const double for_ = dr * c + di * s, foi = di * c - dr * s;  // D conj(w^k)
    Z[2 * k] = fer - foi, Z[2 * k + 1] = fei + for_;
    if (j < m) Z[2 * j] = fer + foi, Z[2 * j + 1] = for_ - fei;
  }
  if (!ok) return false;
  plan(m, Direction::Inverse)->execute(Z);
  const double sc = 1.0 / static_cast<double>(n);
  for (size_t i = 0; i < n; ++i) out[i] = out[i] * sc;
  return true;
}

}  // namespace kel::fft
