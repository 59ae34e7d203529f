// Discrete samplers: binomial by inversion (BINV) and by triangle-parallelogram-exponential
// rejection (BTPE, Kachitvichyanukul and Schmeiser), Poisson by Knuth's product of uniforms and
// by the normal-based algorithm PD of Ahrens and Dieter. Every quantity is a double, so counts
// near 2^64 never pass through an integer conversion until the end.
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "random/random.hpp"

namespace kel::random {

namespace {

constexpr double kInvSqrt2Pi = 0.3989422804014327;  // 1 / sqrt(2 pi)

// ln(1 + v) - v, accurate also where the two terms nearly cancel.
double log1p_minus(double v) {
  if (std::fabs(v) > 0.25) return std::log1p(v) - v;
  // -v^2/2 + v^3/3 - ...; |v| <= 1/4 makes the terms fall by 4x at least.
  double power = v * v, sum = 0.0;
  for (int j = 2; j < 40; ++j) {
    const double t = power / j;
    sum += (j % 2 == 0) ? -t : t;
    if (std::fabs(t) <= 1e-18 * std::fabs(sum)) break;
    power *= v;
  }
  return sum;
}

// Stirling's series correction ln k! - [(k + 1/2) ln k - k + ln sqrt(2 pi)], five terms.
double stirling_tail(double x) {
  const double x2 = x * x;
  return (13860.0 - (462.0 - (132.0 - (99.0 - 140.0 / x2) / x2) / x2) / x2) / x / 166320.0;
}

}  // namespace

double poisson_knuth(BlockGenerator& g, double exp_neg) {
  double p = unit53(draw_u64(g));
  double k = 0.0;
  while (p > exp_neg) {
    p *= unit53(draw_u64(g));
    k += 1.0;
  }
  return k;
}

// ---- bounded draws in bulk ------------------------------------------------------------------

namespace {

size_t ints_run(const uint32_t* w, size_t k, int64_t low, uint64_t range, double* out) {
  size_t j = 0;
  for (; j < k; ++j) {
    const unsigned __int128 m = (unsigned __int128)load_u64(w + 2 * j) * range;
    if (uint64_t(m) < range) [[unlikely]] break;
    out[j] = double(int64_t(uint64_t(low) + uint64_t(m >> 64)));
  }
  return j;
}

// Four draws at a time while the range fits in 32 bits: x * range from two 32 x 32 products
// (b = high word * range + the low product's high word, so the high word of x * range is
// b >> 32 and its low word is below range only where b's low half is 0 and the low product's
// is below range). Every value lies within 2^51 of 0, so it converts exactly through the bits
// of 1.5 * 2^52 plus the value. A group with a draw that may be rejected goes to the scalar
// loop, which stops there.
__attribute__((target(KEL_TARGET_AVX2))) size_t ints_run_avx2(const uint32_t* w, size_t k, int64_t low, uint64_t range,
                                                        double* out) {
  constexpr int64_t kExact = int64_t(1) << 51;
  if (range >= (uint64_t(1) << 32) || low < -kExact || low > kExact - int64_t(range)) return ints_run(w, k, low, range, out);
  const __m256i r = _mm256_set1_epi64x(int64_t(range));
  const __m256i half = _mm256_set1_epi64x(INT64_C(0xffffffff));
  const __m256i base = _mm256_set1_epi64x(INT64_C(0x4338000000000000) + low);
  const __m256d magic = _mm256_set1_pd(0x1.8p52);
  size_t j = 0;
  for (; j + 4 <= k; j += 4) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 2 * j));
    const __m256i a = _mm256_mul_epu32(x, r);
    const __m256i b = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), r), _mm256_srli_epi64(a, 32));
    const __m256i may_reject = _mm256_and_si256(_mm256_cmpeq_epi64(_mm256_and_si256(b, half), _mm256_setzero_si256()),
                                                _mm256_cmpgt_epi64(r, _mm256_and_si256(a, half)));
    if (!_mm256_testz_si256(may_reject, may_reject)) [[unlikely]] break;
    const __m256i v = _mm256_add_epi64(_mm256_srli_epi64(b, 32), base);
    _mm256_storeu_pd(out + j, _mm256_sub_pd(_mm256_castsi256_pd(v), magic));
  }
  return j + ints_run(w + 2 * j, k - j, low, range, out + j);
}

}  // namespace

namespace detail {
// Level 2 keeps the scalar loop.
constexpr targets::Single<IntsRunFn> kIntsRun = {"random ints_run", {ints_run, ints_run_avx2, ints_run}};
}  // namespace detail

void fill_ints(BlockGenerator& g, const IntRange& r, double* out, size_t n) {
  detail::IntsRunFn* const run = detail::kIntsRun();
  size_t i = 0;
  while (i < n) {
    refill_if_exhausted(g);
    const uint32_t idx = g.index;
    if (idx >= 63) {
      out[i++] = double(draw_int(g, r));
      continue;
    }
    const size_t k = std::min<size_t>((64 - idx) / 2, n - i);
    const size_t j = run(g.buf + idx, k, r.low, r.range, out + i);
    g.index = idx + 2 * uint32_t(j);
    i += j;
    if (j < k) out[i++] = double(draw_int(g, r));
  }
}

void fill_picks(BlockGenerator& g, const double* pop, uint64_t m, double* out, size_t n) {
  if (m > (uint64_t(1) << 32) || m == (uint64_t(1) << 32)) {
    for (size_t i = 0; i < n; ++i) out[i] = pop[uniform_below(g, m)];
    return;
  }
  const uint32_t r = uint32_t(m);
  size_t i = 0;
  while (i < n) {
    refill_if_exhausted(g);
    const uint32_t idx = g.index;
    if (idx == 64) {
      out[i++] = pop[uniform_below(g, m)];
      continue;
    }
    const size_t k = std::min<size_t>(64 - idx, n - i);
    const uint32_t* w = g.buf + idx;
    size_t j = 0;
    for (; j < k; ++j) {
      const uint64_t p = uint64_t(w[j]) * r;
      if (uint32_t(p) < r) [[unlikely]] break;
      out[i + j] = pop[p >> 32];
    }
    g.index = idx + uint32_t(j);
    i += j;
    if (j < k) out[i++] = pop[uniform_below(g, m)];
  }
}

// ---- binomial -------------------------------------------------------------------------------

BinomialParams prepare_binomial(uint64_t n, double p) {
  BinomialParams b;
  b.n = n;
  if (p == 0.0) return b;  // Zero
  if (p == 1.0) {
    b.mode = BinomialParams::All;
    return b;
  }
  const double dn = double(n);
  b.flip = p > 0.5;
  b.r = std::min(p, 1.0 - p);
  b.q = 1.0 - b.r;
  b.np = dn * b.r;
  if (b.np < 10.0) {
    if (1.0 - b.r == 1.0) {
      b.mode = BinomialParams::Poisson;
      b.exp_neg = std::exp(-b.np);
      return b;
    }
    b.mode = BinomialParams::Inversion;
    b.s = b.r / b.q;
    b.a = (dn + 1.0) * b.s;
    b.qn = std::pow(b.q, dn);
    // A guard against rounding in the running probabilities, far out in the tail.
    b.bound = std::min(dn, std::floor(b.np + 10.0 * std::sqrt(b.np * b.q + 1.0)));
    b.prob[0] = b.qn;
    for (int x = 1; x <= int(b.bound); ++x) b.prob[x] = b.prob[x - 1] * (b.a / double(x) - b.s);
    return b;
  }
  b.mode = BinomialParams::Btpe;
  const double fm = b.np + b.r;
  b.m = std::floor(fm);
  b.npq = b.np * b.q;
  b.p1 = std::floor(2.195 * std::sqrt(b.npq) - 4.6 * b.q) + 0.5;
  b.xm = b.m + 0.5;
  b.xl = b.xm - b.p1;
  b.xr = b.xm + b.p1;
  b.c = 0.134 + 20.5 / (15.3 + b.m);
  const double al = (fm - b.xl) / (fm - b.xl * b.r);
  b.laml = al * (1.0 + 0.5 * al);
  const double ar = (b.xr - fm) / (b.xr * b.q);
  b.lamr = ar * (1.0 + 0.5 * ar);
  b.p2 = b.p1 * (1.0 + 2.0 * b.c);
  b.p3 = b.p2 + b.c / b.laml;
  b.p4 = b.p3 + b.c / b.lamr;
  b.near = b.m + 21.0 < 0x1p52;
  if (b.near) {
    // The walk's factors a / v - s for v = m + j (up[j]) and v = m - i (down[i]); a walk of k
    // steps multiplies from 1 by up[1], .., up[k] or divides by down[k - 1], .., down[0], in
    // that order, so each k keeps its own rounding.
    const double s = b.r / b.q, a = s * (dn + 1.0);
    double up[21], down[20];
    for (int j = 1; j <= 20; ++j) up[j] = a / (b.m + double(j)) - s;
    for (int i = 0; i < 20; ++i) down[i] = a / (b.m - double(i)) - s;
    b.above[0] = b.below[0] = 1.0;
    for (int k = 1; k <= 20; ++k) {
      b.above[k] = b.above[k - 1] * up[k];
      double f = 1.0;
      for (int j = 1; j <= k; ++j) f /= down[k - j];
      b.below[k] = f;
    }
  }
  return b;
}

namespace {

double binv(BlockGenerator& g, const BinomialParams& b) {
  for (;;) {
    double u = unit53(draw_u64(g));
    int x = 0;
    bool within = true;
    while (u > b.prob[x]) {
      u -= b.prob[x];
      ++x;
      if (x > b.bound) {
        within = false;
        break;
      }
    }
    if (within) return double(x);
  }
}

// f(y) / f(m) by the ratio recurrence of successive probabilities, |y - m| = k steps.
double ratio_to_mode(const BinomialParams& b, double y, double k) {
  const uint64_t steps = uint64_t(k);
  if (b.near && steps <= 20) return b.m < y ? b.above[steps] : b.below[steps];  // 1 at the mode
  const double s = b.r / b.q, a = s * (double(b.n) + 1.0);
  double f = 1.0;
  if (b.m < y) {
    for (uint64_t j = 1; j <= steps; ++j) f *= a / (b.m + double(j)) - s;
  } else if (b.m > y) {
    for (uint64_t j = 1; j <= steps; ++j) f /= a / (y + double(j)) - s;
  }
  return f;
}

double btpe(BlockGenerator& g, const BinomialParams& b) {
  const double dn = double(b.n);
  for (;;) {
    const double u = unit53(draw_u64(g)) * b.p4;
    double v = unit53_open0(draw_u64(g));
    double y;
    if (u <= b.p1) return std::floor(b.xm - b.p1 * v + u);  // the triangle: accepted outright
    if (u <= b.p2) {                                         // the parallelograms
      const double x = b.xl + (u - b.p1) / b.c;
      v = v * b.c + 1.0 - std::fabs(b.m - x + 0.5) / b.p1;
      if (v > 1.0) continue;
      y = std::floor(x);
    } else if (u <= b.p3) {  // the left exponential tail
      y = std::floor(b.xl + std::log(v) / b.laml);
      if (y < 0.0) continue;
      v = v * (u - b.p2) * b.laml;
    } else {  // the right exponential tail
      y = std::floor(b.xr - std::log(v) / b.lamr);
      if (y > dn) continue;
      v = v * (u - b.p3) * b.lamr;
    }
    const double k = std::fabs(y - b.m);
    if (k <= 20.0 || k >= b.npq / 2.0 - 1.0) {
      if (v <= ratio_to_mode(b, y, k)) return y;
      continue;
    }
    // Squeeze on ln v around the normal approximation, then the exact bound via Stirling.
    const double rho = (k / b.npq) * ((k * (k / 3.0 + 0.625) + 1.0 / 6.0) / b.npq + 0.5);
    const double t = -k * k / (2.0 * b.npq);
    const double A = std::log(v);
    if (A < t - rho) return y;
    if (A > t + rho) continue;
    const double x1 = y + 1.0, f1 = b.m + 1.0, z = dn + 1.0 - b.m, w = dn - y + 1.0;
    const double bound = b.xm * std::log(f1 / x1) + (dn - b.m + 0.5) * std::log(z / w) +
                         (y - b.m) * std::log(w * b.r / (x1 * b.q)) + stirling_tail(f1) + stirling_tail(z) +
                         stirling_tail(x1) + stirling_tail(w);
    if (A <= bound) return y;
  }
}

}  // namespace

namespace {

// The count of the sampler's value y: double(n) may round up past n; never more than n.
inline uint64_t binomial_count(const BinomialParams& b, double y) {
  const uint64_t count = y >= double(b.n) ? b.n : uint64_t(y);
  return b.flip ? b.n - count : count;
}

}  // namespace

uint64_t sample_binomial(BlockGenerator& g, const BinomialParams& b) {
  double y = 0.0;
  switch (b.mode) {
    case BinomialParams::Zero: return 0;
    case BinomialParams::All: return b.n;
    case BinomialParams::Poisson: y = poisson_knuth(g, b.exp_neg); break;
    case BinomialParams::Inversion: y = binv(g, b); break;
    case BinomialParams::Btpe: y = btpe(g, b); break;
  }
  return binomial_count(b, y);
}

void fill_binomial(BlockGenerator& g, const BinomialParams& b, double* out, size_t n) {
  if (b.mode == BinomialParams::Zero || b.mode == BinomialParams::All) {
    // No draws at all, not even a refill.
    std::fill(out, out + n, double(sample_binomial(g, b)));
    return;
  }
  constexpr size_t L = 4;
  size_t i = 0;
  while (i < n) {
    refill_if_exhausted(g);
    const uint32_t idx = g.index;
    const size_t m = idx < 64 ? std::min<size_t>({L, (64 - idx) / 2, n - i}) : 0;
    if (b.mode == BinomialParams::Inversion && m > 0) {
      // Up to L values of one draw each from the buffer, side by side: each lane walks its own
      // inversion. A lane still walking at step t has x = t, so every walking lane compares with
      // and subtracts the same prob[t]. A lane that stops keeps its x and sets u to 0, which
      // never walks again (a walking u stays above 0); lanes past m start there.
      double u[L], x[L];
      for (size_t l = 0; l < L; ++l) u[l] = l < m ? unit53(load_u64(g.buf + idx + 2 * l)) : 0.0, x[l] = 0.0;
      bool over = false;
      for (int t = 0;; ++t) {
        const double pr = b.prob[t];
        bool any = false;
        for (size_t l = 0; l < L; ++l) {
          const bool go = u[l] > pr;
          any |= go;
          u[l] = go ? u[l] - pr : 0.0;
          x[l] += go ? 1.0 : 0.0;
        }
        if (!any) break;
        if (double(t + 1) > b.bound) {
          over = true;
          break;
        }
      }
      if (!over) {
        g.index = idx + 2 * uint32_t(m);
        for (size_t l = 0; l < m; ++l) out[i + l] = double(binomial_count(b, x[l]));
        i += m;
        continue;
      }
      // A lane past the bound draws again, out of step with the others: one at a time.
    }
    if (b.mode == BinomialParams::Btpe && idx < 64) {
      // BTPE's triangle accepts after its two draws: such values come straight from the buffer,
      // the first other one from the sampler at its first draw.
      const size_t pairs = std::min<size_t>((64 - idx) / 4, n - i);
      const uint32_t* w = g.buf + idx;
      size_t j = 0;
      for (; j < pairs; ++j) {
        const double u = unit53(load_u64(w + 4 * j)) * b.p4;
        if (!(u <= b.p1)) break;
        const double v = unit53_open0(load_u64(w + 4 * j + 2));
        out[i + j] = double(binomial_count(b, std::floor(b.xm - b.p1 * v + u)));
      }
      g.index = idx + 4 * uint32_t(j);
      i += j;
      if (i == n) break;
    }
    out[i++] = double(sample_binomial(g, b));
  }
}

// ---- Poisson --------------------------------------------------------------------------------

PoissonParams prepare_poisson(double lam) {
  PoissonParams p;
  p.lam = lam;
  if (lam < 12.0) {
    p.exp_neg = std::exp(-lam);
    return p;
  }
  p.pd = true;
  p.s = std::sqrt(lam);
  p.d = 6.0 * lam * lam;
  p.l = std::floor(lam - 1.1484);
  p.omega = kInvSqrt2Pi / p.s;
  const double b1 = 1.0 / (24.0 * lam);
  const double b2 = 0.3 * b1 * b1;
  p.c3 = b1 * b2 / 7.0;
  p.c2 = b2 - 15.0 * p.c3;
  p.c1 = b1 - 6.0 * b2 + 45.0 * p.c3;
  p.c0 = 1.0 - b1 + 3.0 * b2 - 15.0 * p.c3;
  p.c = 0.1069 / lam;
  return p;
}

namespace {

constexpr double kFactorial[10] = {1, 1, 2, 6, 24, 120, 720, 5040, 40320, 362880};

// PD's procedure F: p_k = py e^px (Stirling beyond 9) and the discrete normal f_k = fy e^fx.
struct PdTerms {
  double px, py, fx, fy;
};

PdTerms pd_terms(const PoissonParams& p, double k) {
  PdTerms t;
  const double dif = p.lam - k;
  if (k < 10.0) {
    t.px = -p.lam;
    t.py = std::pow(p.lam, k) / kFactorial[int(k)];
  } else {
    double del = 1.0 / (12.0 * k);
    del -= 4.8 * del * del * del;
    t.px = k * log1p_minus(dif / k) - del;
    t.py = kInvSqrt2Pi / std::sqrt(k);
  }
  const double x = (0.5 - dif) / p.s;
  const double xx = x * x;
  t.fx = -0.5 * xx;
  t.fy = p.omega * (((p.c3 * xx + p.c2) * xx + p.c1) * xx + p.c0);
  return t;
}

}  // namespace

double sample_poisson(BlockGenerator& g, const PoissonParams& p) {
  if (!p.pd) return poisson_knuth(g, p.exp_neg);
  // Normal sample, immediate acceptance at or beyond l, squeeze, then the quotient test.
  const double gn = p.lam + p.s * standard_normal(g);
  if (gn >= 0.0) {
    const double k = std::floor(gn);
    if (k >= p.l) return k;
    const double dif = p.lam - k;
    const double u = unit53(draw_u64(g));
    if (p.d * u >= dif * dif * dif) return k;
    const PdTerms t = pd_terms(p, k);
    if (t.fy - u * t.fy <= t.py * std::exp(t.px - t.fx)) return k;
  }
  // Double-exponential hat around 1.8 (below -0.6744 p_k < f_k for every lam >= 10).
  for (;;) {
    const double e = standard_exponential(g);
    const double u = 2.0 * unit53(draw_u64(g)) - 1.0;
    const double t = 1.8 + (u < 0.0 ? -e : e);
    if (t <= -0.6744) continue;
    const double k = std::floor(p.lam + p.s * t);
    const PdTerms f = pd_terms(p, k);
    if (p.c * std::fabs(u) <= f.py * std::exp(f.px + e) - f.fy * std::exp(f.fx + e)) return k;
  }
}

void fill_poisson(BlockGenerator& g, const PoissonParams& p, double* out, size_t n) {
  if (!p.pd) {
    for (size_t i = 0; i < n; ++i) out[i] = poisson_knuth(g, p.exp_neg);
    return;
  }
  size_t i = 0;
  while (i < n) {
    refill_if_exhausted(g);
    const uint32_t idx = g.index;
    if (idx >= 63) {
      out[i++] = sample_poisson(g, p);
      continue;
    }
    // Values accepted at once take one draw; below l, those the squeeze accepts take the next
    // draw as its uniform, when the buffer still holds it.
    const size_t avail = (64 - idx) / 2, want = n - i;
    const uint32_t* w = g.buf + idx;
    size_t d = 0, j = 0;  // draws taken, values made
    while (j < want && d < avail) {
      double z;
      if (!standard_normal_fast(load_u64(w + 2 * d), z)) break;
      const double gn = p.lam + p.s * z;
      if (!(gn >= 0.0)) break;
      const double v = std::floor(gn);
      if (!(v >= p.l)) {
        if (d + 1 == avail) break;
        const double dif = p.lam - v;
        const double u = unit53(load_u64(w + 2 * (d + 1)));
        if (!(p.d * u >= dif * dif * dif)) break;
        ++d;
      }
      ++d;
      out[i + j++] = v;
    }
    g.index = idx + 2 * uint32_t(d);
    i += j;
    if (j < want) out[i++] = sample_poisson(g, p);
  }
}

}  // namespace kel::random
