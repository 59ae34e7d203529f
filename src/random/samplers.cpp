// Samplers (ziggurat normal and exponential, Marsaglia-Tsang gamma, Cheng's BB and BC beta),
// one-value draws and the chunked fills.
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

#include "random/random.hpp"

namespace kel::random {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

template <class F, class Finv>
Ziggurat build(double r, double v, F f, Finv finv) {
  Ziggurat z;
  z.x[0] = v / f(r);
  z.x[1] = r;
  for (int i = 1; i < 255; ++i) z.x[i + 1] = finv(f(z.x[i]) + v / z.x[i]);
  z.x[256] = 0.0;
  for (int i = 0; i <= 256; ++i) z.fx[i] = f(z.x[i]);
  for (int i = 0; i < 256; ++i) z.k[i] = z.x[i + 1] / z.x[i];
  return z;
}

constexpr double kNormalR = 3.654152885361009;
constexpr double kExpR = 7.69711747013105;

double normal_f(double x) { return std::exp(-0.5 * x * x); }

}  // namespace

const Ziggurat kNormal = build(
    kNormalR, kNormalR * normal_f(kNormalR) + std::sqrt(std::numbers::pi / 2) * std::erfc(kNormalR / std::numbers::sqrt2), normal_f,
    [](double y) { return std::sqrt(-2.0 * std::log(y)); });

namespace {

const Ziggurat kExp = build(
    kExpR, (kExpR + 1.0) * std::exp(-kExpR), [](double x) { return std::exp(-x); },
    [](double y) { return -std::log(y); });

inline double uniform_open0(BlockGenerator& g) { return unit53_open0(draw_u64(g)); }

}  // namespace

double standard_normal(BlockGenerator& g) {
  const Ziggurat& z = kNormal;
  for (;;) {
    const uint64_t u = draw_u64(g);
    const unsigned i = unsigned(u & 0xff);
    const double uf = double(u >> 12) * 0x1p-51 - 1.0;  // [-1, 1)
    const double x = uf * z.x[i];
    if (std::fabs(uf) < z.k[i]) return x;
    if (i == 0) {
      double xx, yy;
      do {
        xx = -std::log(uniform_open0(g)) / kNormalR;
        yy = -std::log(uniform_open0(g));
      } while (yy + yy < xx * xx);
      return uf < 0 ? -(kNormalR + xx) : kNormalR + xx;
    }
    if (z.fx[i] + unit53(draw_u64(g)) * (z.fx[i + 1] - z.fx[i]) < normal_f(x)) return x;
  }
}

double standard_exponential(BlockGenerator& g) {
  const Ziggurat& z = kExp;
  double base = 0.0;
  for (;;) {
    const uint64_t u = draw_u64(g);
    const unsigned i = unsigned(u & 0xff);
    const double uf = double(u >> 12) * 0x1p-52;  // [0, 1)
    const double x = uf * z.x[i];
    if (uf < z.k[i]) return base + x;
    if (i == 0) {
      base += kExpR;  // memoryless tail: r plus a fresh sample
      continue;
    }
    if (z.fx[i] + unit53(draw_u64(g)) * (z.fx[i + 1] - z.fx[i]) < std::exp(-x)) return base + x;
  }
}

GammaParams prepare_gamma(double k, double theta) {
  GammaParams p;
  if (std::isinf(k) || std::isinf(theta)) {
    p.mode = GammaParams::Infinite;
    return p;
  }
  if (k == 1.0) {
    p.mode = GammaParams::Exponential;
    p.theta = 1.0 / (1.0 / theta);
    return p;
  }
  p.theta = theta;
  if (k > 1.0) {
    p.mode = GammaParams::Large;
    p.d = k - 1.0 / 3.0;
  } else {
    p.mode = GammaParams::Small;
    p.d = (k + 1.0) - 1.0 / 3.0;
    p.inv_k = 1.0 / k;
  }
  p.c = 1.0 / std::sqrt(9.0 * p.d);
  return p;
}

namespace {

double marsaglia_tsang(BlockGenerator& g, double d, double c) {
  for (;;) {
    double z, t;
    do {
      z = standard_normal(g);
      t = 1.0 + c * z;
    } while (t <= 0.0);
    const double v = t * t * t;
    const double u = uniform_open0(g);
    const double z2 = z * z;
    if (u < 1.0 - 0.0331 * (z2 * z2)) return d * v;
    if (std::log(u) < 0.5 * z2 + d * (1.0 - v + std::log(v))) return d * v;
  }
}

}  // namespace

double sample_gamma(BlockGenerator& g, const GammaParams& p) {
  switch (p.mode) {
    case GammaParams::Infinite: return kInf;
    case GammaParams::Exponential: return p.theta * standard_exponential(g);
    case GammaParams::Large: return marsaglia_tsang(g, p.d, p.c) * p.theta;
    case GammaParams::Small: {
      const double u = uniform_open0(g);
      return marsaglia_tsang(g, p.d, p.c) * p.theta * std::pow(u, p.inv_k);
    }
  }
  return 0.0;
}

BetaParams prepare_beta(double a, double b) {
  BetaParams p;
  const double lo = std::fmin(a, b), hi = std::fmax(a, b);
  if (lo > 1.0) {
    // BB: its a is the smaller parameter.
    p.bb = true;
    p.a = lo, p.b = hi;
    p.swapped = a != lo;
    p.alpha = lo + hi;
    p.beta = std::sqrt((p.alpha - 2.0) / (2.0 * lo * hi - p.alpha));
    p.gamma = lo + 1.0 / p.beta;
  } else {
    // BC: its a is the larger parameter.
    p.a = hi, p.b = lo;
    p.swapped = a != hi;
    p.alpha = hi + lo;
    p.beta = 1.0 / lo;
    const double delta = 1.0 + hi - lo;
    p.k1 = delta * (0.0138889 + 0.0416667 * lo) / (hi * p.beta - 0.777778);
    p.k2 = 0.25 + (0.5 + 0.25 / delta) * lo;
    p.la = std::log(hi), p.lb = std::log(lo), p.lalpha = std::log(p.alpha);
  }
  return p;
}

namespace {

constexpr double kLn4 = 1.3862943611198906;
constexpr double kOnePlusLn5 = 2.6094379124341003;

double cheng_bb(BlockGenerator& g, const BetaParams& p) {
  for (;;) {
    const double u1 = uniform_open0(g), u2 = uniform_open0(g);
    // u1 = 1 stands for w = infinity, where the tests below reject in the limit.
    if (u1 == 1.0) continue;
    const double v = p.beta * std::log(u1 / (1.0 - u1));
    const double w = p.a * std::exp(v);
    const double z = u1 * u1 * u2;
    const double r = p.gamma * v - kLn4;
    const double s = p.a + r - w;
    if (!(s + kOnePlusLn5 >= 5.0 * z)) {
      const double t = std::log(z);
      if (!(s > t) && r + p.alpha * std::log(p.alpha / (p.b + w)) < t) continue;
    }
    return p.swapped ? p.b / (p.b + w) : w / (p.b + w);
  }
}

// W = a e^v enters only through ln(b + W) - v = ln(a + b e^-v), formed from ln a and ln b - v
// without overflow: a W beyond the double range (either way) keeps its exact test and gives the
// limits 1 and 0, and u1 = 1 (v infinite) gives W/(b+W) = 1. Values stay in [0, 1].
double cheng_bc(BlockGenerator& g, const BetaParams& p) {
  for (;;) {
    const double u1 = uniform_open0(g), u2 = uniform_open0(g);
    double z;
    bool test = true;
    if (u1 < 0.5) {
      const double y = u1 * u2;
      z = u1 * y;
      if (0.25 * u2 + z - y >= p.k1) continue;
    } else {
      z = u1 * u1 * u2;
      if (z <= 0.25) test = false;
      else if (z >= p.k2) continue;
    }
    const double t2 = u1 == 1.0 ? -kInf : p.lb - p.beta * std::log(u1 / (1.0 - u1));  // ln(b e^-v)
    const double hi = std::fmax(p.la, t2), lo = std::fmin(p.la, t2);
    const double L = hi + std::log1p(std::exp(lo - hi));
    // ln(alpha / (b + W)) + v = ln alpha - L
    if (test && p.alpha * (p.lalpha - L) - kLn4 < std::log(z)) continue;
    return std::exp((p.swapped ? t2 : p.la) - L);
  }
}

}  // namespace

double sample_beta(BlockGenerator& g, const BetaParams& p) { return p.bb ? cheng_bb(g, p) : cheng_bc(g, p); }

double uniform_scale(double low, double high) {
  double scale = high - low;
  while (low + scale * (1.0 - 0x1p-52) > high) scale = std::nextafter(scale, 0.0);
  return scale;
}

namespace {

// One value per kind; the same functor serves a single draw and a fill element.
// Kinds that take exactly one draw per value also give it from the draw (`of`).
struct Uniform {
  double low, scale;
  double of(uint64_t x) const { return low + scale * unit52(x); }
  double operator()(BlockGenerator& g) const { return of(draw_u64(g)); }
};
// The ziggurats' kinds also give the value of a draw that the first test accepts (`fast`);
// a draw it refuses is taken again, from its own word, by the whole sampler.
struct Normal {
  double mean, dev;
  bool fast(uint64_t u, double& v) const {
    double z;
    if (!standard_normal_fast(u, z)) return false;
    v = z * dev + mean;
    return true;
  }
  double operator()(BlockGenerator& g) const { return standard_normal(g) * dev + mean; }
};
struct Exponential {
  double s;
  bool fast(uint64_t u, double& v) const {
    const unsigned i = unsigned(u & 0xff);
    const double uf = double(u >> 12) * 0x1p-52;
    if (!(uf < kExp.k[i])) return false;
    v = s * (0.0 + uf * kExp.x[i]);
    return true;
  }
  double operator()(BlockGenerator& g) const { return s * standard_exponential(g); }
};
struct Gamma {
  const GammaParams& p;
  double operator()(BlockGenerator& g) const { return sample_gamma(g, p); }
};
struct Beta {
  const BetaParams& p;
  double operator()(BlockGenerator& g) const { return sample_beta(g, p); }
};
struct Cauchy {
  double m, s;
  double of(uint64_t x) const { return m + s * std::tan(unit53(x) * std::numbers::pi); }
  double operator()(BlockGenerator& g) const { return of(draw_u64(g)); }
};
struct Weibull {
  double p, lambda;
  double of(uint64_t x) const { return lambda * std::pow(-std::log(unit53_open0(x)), p); }
  double operator()(BlockGenerator& g) const { return of(draw_u64(g)); }
};

template <class F>
decltype(auto) by_kind(const Distribution& d, F&& f) {
  switch (d.kind) {
    case Kind::uniform: return f(Uniform{d.p0, d.p1});
    case Kind::normal: return f(Normal{d.p0, d.p1});
    case Kind::exponential: return f(Exponential{d.p0});
    case Kind::gamma: return f(Gamma{d.gamma});
    case Kind::beta: return f(Beta{d.beta});
    case Kind::cauchy: return f(Cauchy{d.p0, d.p1});
    case Kind::weibull: return f(Weibull{d.p0, d.p1});
  }
  return f(Uniform{d.p0, d.p1});
}

template <class S>
void fill_chunk(uint64_t seed, size_t c, double* out, size_t len, const S& s) {
  BlockGenerator g = generator_from_seed(chunk_seed(seed, c));
  if constexpr (std::is_same_v<S, Uniform>) {
    // A short fill (one refill's draws) costs no less through the kernel's batches.
    if (len > 32) return chacha::active().uniform(g.key, s.low, s.scale, out, len);
  }
  if constexpr (std::is_same_v<S, Weibull>) {
    // The formula's steps in passes of their own over the chunk: one libm function per loop.
    for_each_u64(g, len, [&](const uint32_t* w, size_t i, size_t k) {
      double* o = out + i;
      for (size_t j = 0; j < k; ++j) o[j] = unit53_open0(load_u64(w + 2 * j));
    });
    for (size_t i = 0; i < len; ++i) out[i] = -std::log(out[i]);
    for (size_t i = 0; i < len; ++i) out[i] = s.lambda * std::pow(out[i], s.p);
  } else if constexpr (requires { s.of(uint64_t{}); }) {
    for_each_u64(g, len, [&](const uint32_t* w, size_t i, size_t k) {
      double* o = out + i;
      for (size_t j = 0; j < k; ++j) o[j] = s.of(load_u64(w + 2 * j));
    });
  } else if constexpr (requires(double v) { s.fast(uint64_t{}, v); }) {
    size_t i = 0;
    while (i < len) {
      refill_if_exhausted(g);
      const uint32_t idx = g.index;
      if (idx >= 63) {
        out[i++] = s(g);
        continue;
      }
      const size_t k = std::min<size_t>((64 - idx) / 2, len - i);
      const uint32_t* w = g.buf + idx;
      size_t j = 0;
      for (double v; j < k && s.fast(load_u64(w + 2 * j), v); ++j) out[i + j] = v;
      g.index = idx + 2 * uint32_t(j);
      i += j;
      if (j < k) out[i++] = s(g);
    }
  } else {
    for (size_t i = 0; i < len; ++i) out[i] = s(g);
  }
}

}  // namespace

double sample(BlockGenerator& g, const Distribution& d) {
  return by_kind(d, [&](const auto& s) { return s(g); });
}

namespace {
std::atomic<bool> g_default_pool_made{false};
}  // namespace

SResult<Array> fill_random(std::span<const size_t> shape, uint64_t seed, const Distribution& d) {
  size_t n = 1;
  for (size_t s : shape) n = __builtin_mul_overflow(n, s, &n) ? SIZE_MAX : n;
  if (n > kChunk) return fill_random(shape, seed, d, pool::default_pool());
  if (!g_default_pool_made.load(std::memory_order_acquire)) {
    pool::default_pool();
    g_default_pool_made.store(true, std::memory_order_release);
  }
  return fill_random(shape, seed, d, pool::PoolHandle{});
}

SResult<Array> fill_random(std::span<const size_t> shape, uint64_t seed, const Distribution& d,
                           const pool::PoolHandle& pool) {
  // Every element is drawn, so the storage may be a reused block left as it was.
  auto made = Array::uninit(shape);
  if (!made) return made;
  const size_t n = made->size();
  double* out = made->ptr();
  const size_t chunks = (n + kChunk - 1) / kChunk;
  by_kind(d, [&](const auto& s) {
    auto run = [&](size_t c0, size_t c1) {
      for (size_t c = c0; c < c1; ++c) {
        const size_t lo = c * kChunk;
        fill_chunk(seed, c, out + lo, std::min(kChunk, n - lo), s);
      }
    };
    if (chunks <= 1) run(0, chunks);
    else pool::parallel_for(pool, chunks, 1, run);
  });
  return made;
}

}  // namespace kel::random
