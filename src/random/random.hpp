// The random core, free of the interpreter: the ChaCha12 block generator and its seeding, the
// per-thread and OS-seeded generators, the process base seed, the samplers and the chunked
// fills. The classes and the module functions build on this.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>

#include "lib/core/array.hpp"
#include "lib/core/targets.hpp"
#include "threadpool/pool.hpp"

namespace kel::random {

// ---- the block generator ------------------------------------------------------------------

// ChaCha with 12 rounds. The buffer holds four consecutive blocks (counters c .. c+3), each
// block's 16 words in standard order; index 64 means exhausted. The vector refills compute 8
// or 16 blocks side by side: the blocks past the buffer wait in `later` (`ahead` groups of
// four, the next one at group `next`, starting at block `ahead_at`) for the next refills,
// which then copy them. The key is only ever set on a new generator.
struct BlockGenerator {
  uint32_t key[8] = {};
  uint64_t counter = 0;  // of the next block to compute
  uint32_t index = 64;
  uint16_t ahead = 0, next = 0;
  uint64_t ahead_at = 0;
  alignas(64) uint32_t buf[64] = {};
  uint32_t later[192];  // read only while ahead > 0: left uninitialised
};

// The refill kernels of one instruction set: four blocks from `counter`, and a batch of
// `batch` blocks whose first four go to `first` and the rest to `rest`. `uniform` writes
// out[i] = low + scale * unit52(x_i) for i < n, x_i the i-th 64-bit draw of a new generator of
// that key (block 0 on), straight from batches held on the stack.
struct ChachaKernels {
  const char* name;
  int level;  // 0 baseline, 1 avx2, 2 avx512
  int batch;  // 8 or 16
  void (*four)(const uint32_t key[8], uint64_t counter, uint32_t* out);
  void (*wide)(const uint32_t key[8], uint64_t counter, uint32_t* first, uint32_t* rest);
  void (*uniform)(const uint32_t key[8], double low, double scale, double* out, size_t n);
};
// The table of targets::level(), and the one of a level (0 baseline, 1 avx2, 2 avx512).
namespace chacha {
const ChachaKernels& active();
const ChachaKernels& at(int level);
}  // namespace chacha

constexpr int kChachaRounds = 12;

// One block: state words 0-3 the constant, 4-11 the key, 12-13 the counter (low word first),
// 14-15 the stream number; `rounds` is even.
void chacha_block(const uint32_t key[8], uint64_t counter, uint64_t stream, int rounds, uint32_t out[16]);
// The next four blocks into g.buf: from `later` when they were computed ahead, otherwise by
// the kernels (the first refill of a generator four blocks, later ones a batch).
void refill(BlockGenerator& g);
// The portable four-block refill, for comparison with the vector ones.
void refill_scalar(BlockGenerator& g);

inline uint32_t draw_u32(BlockGenerator& g) {
  if (g.index == 64) {
    refill(g);
    g.index = 0;
  }
  return g.buf[g.index++];
}

inline uint64_t draw_u64(BlockGenerator& g) {
  const uint32_t i = g.index;
  if (i < 63) [[likely]] {
    g.index = i + 2;
    return (uint64_t(g.buf[i + 1]) << 32) | g.buf[i];
  }
  uint64_t lo;
  if (i == 63) {
    lo = g.buf[63];
    refill(g);
    g.index = 1;
    return (uint64_t(g.buf[0]) << 32) | lo;
  }
  refill(g);
  g.index = 2;
  return (uint64_t(g.buf[1]) << 32) | g.buf[0];
}

// Refills an exhausted buffer as the next draw would (and leaves the index at its start), for
// loops that then take that draw from the buffer themselves: only where a draw follows, so the
// generator ends as the draws alone would leave it.
inline void refill_if_exhausted(BlockGenerator& g) {
  if (g.index == 64) {
    refill(g);
    g.index = 0;
  }
}

// Runs block(w, i, k) over the next n draw_u64 values in order, as n calls of draw_u64 would
// take them: draw i + j is the eight bytes at w + 2 j (low word first), j < k, read straight
// from the buffer between refills. For loops that take exactly one draw per value.
template <class Block>
void for_each_u64(BlockGenerator& g, size_t n, Block&& block) {
  size_t i = 0;
  while (i < n) {
    const uint32_t idx = g.index;
    if (idx >= 63) {
      // A draw across the refill, or from an exhausted buffer.
      const uint64_t x = draw_u64(g);
      uint32_t w[2] = {uint32_t(x), uint32_t(x >> 32)};
      block(static_cast<const uint32_t*>(w), i, size_t(1));
      ++i;
      continue;
    }
    const size_t k = std::min<size_t>((64 - idx) / 2, n - i);
    g.index = idx + 2 * uint32_t(k);
    block(static_cast<const uint32_t*>(g.buf + idx), i, k);
    i += k;
  }
}

inline uint64_t load_u64(const uint32_t* w) {
  uint64_t x;
  std::memcpy(&x, w, sizeof x);  // little-endian: the low word first
  return x;
}

// Key words from eight PCG32 steps on st = s (each step advances st, then outputs).
BlockGenerator generator_from_seed(uint64_t s);

// The seed of chunk c of a fill (a splitmix finaliser over c * golden ratio XOR seed).
uint64_t chunk_seed(uint64_t seed, uint64_t c);

// ---- conversions to doubles ---------------------------------------------------------------

// (x >> 12) * 2^-52 through the bit pattern of [1, 2): [0, 1 - 2^-52].
inline double unit52(uint64_t x) {
  const uint64_t b = (x >> 12) | 0x3FF0000000000000ull;
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d - 1.0;
}
inline double unit53(uint64_t x) { return double(x >> 11) * 0x1p-53; }             // [0, 1)
inline double unit53_open0(uint64_t x) { return double((x >> 11) + 1) * 0x1p-53; }  // (0, 1]

// ---- hashing --------------------------------------------------------------------------------

// SipHash with c compression and d finalisation rounds, 64-bit output.
uint64_t siphash(const uint8_t* data, size_t n, uint64_t k0, uint64_t k1, int c_rounds, int d_rounds);
// SipHash-1-3, zero keys, over the eight little-endian bytes of v.
uint64_t siphash13_u64(uint64_t v);

// ---- process and thread state ---------------------------------------------------------------

// A 64-bit value fixed once: the first initialiser that returns wins; one that throws leaves it
// unset, so a later call tries again. Reads after that take no lock.
class OnceValue {
 public:
  template <class F>
  uint64_t get_or_init(F&& init) {
    if (set_.load(std::memory_order_acquire)) return value_;
    std::lock_guard<std::mutex> g(mu_);
    if (!set_.load(std::memory_order_relaxed)) {
      value_ = init();
      set_.store(true, std::memory_order_release);
    }
    return value_;
  }
  std::optional<uint64_t> peek() const {
    if (set_.load(std::memory_order_acquire)) return value_;
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::atomic<bool> set_{false};
  uint64_t value_ = 0;
};

// One draw of the calling thread's generator keyed from the operating system (rekeyed in a
// forked child). Throws InternalError when the OS source fails.
uint64_t os_random_u64();

// The process base seed: fixed by the first seed(val), get_state() or thread generator.
uint64_t random_base_seed();
// seed(val)'s part: fixes the base to val if unset; returns the base.
uint64_t fix_random_base_seed(uint64_t val);

// The seed of a thread's first generator: B + SipHash-1-3(thread number) * golden ratio.
uint64_t thread_generator_seed(uint64_t base, uint64_t thread_number);

// Runs f(BlockGenerator&) on the calling thread's generator, creating it first if absent. The
// generator is borrowed for the duration of f, which must not call back in.
template <class F>
auto with_thread_generator(F&& f) -> decltype(f(std::declval<BlockGenerator&>()));
// Replaces the calling thread's generator with generator_from_seed(val).
void reseed_thread_generator(uint64_t val);

// ---- samplers ---------------------------------------------------------------------------

// 256 layers of equal area v under f, from the tail start r. x[1] = r, x[0] = v / f(r) (the
// base strip's width, its overhang standing for the tail), x[256] = 0; k[i] = x[i+1] / x[i].
struct Ziggurat {
  double x[257];
  double fx[257];
  double k[256];
};
// The standard normal's layers (the bulk loops read them inline).
extern const Ziggurat kNormal;

double standard_normal(BlockGenerator& g);
// The standard normal value of the draw u when the ziggurat's first test accepts it (the value
// standard_normal returns after that one draw); false otherwise.
inline bool standard_normal_fast(uint64_t u, double& z) {
  const unsigned i = unsigned(u & 0xff);
  const double uf = double(u >> 12) * 0x1p-51 - 1.0;
  if (!(std::fabs(uf) < kNormal.k[i])) return false;
  z = uf * kNormal.x[i];
  return true;
}
double standard_exponential(BlockGenerator& g);

// Gamma parameters ready for sampling (shape k > 0, scale theta > 0, checked by the caller).
struct GammaParams {
  enum Mode : uint8_t { Infinite, Exponential, Large, Small } mode = Exponential;
  double theta = 1.0;  // Exponential: 1/(1/theta); otherwise theta
  double d = 0.0, c = 0.0;
  double inv_k = 1.0;  // Small: 1/k
};
GammaParams prepare_gamma(double k, double theta);
double sample_gamma(BlockGenerator& g, const GammaParams& p);

// Beta parameters ready for Cheng's BB (both above 1) or BC.
struct BetaParams {
  bool bb = false;
  bool swapped = false;  // the first parameter is not the one the algorithm calls a
  double a = 0, b = 0, alpha = 0, beta = 0, gamma = 0, k1 = 0, k2 = 0;
  double la = 0, lb = 0, lalpha = 0;  // BC: ln a, ln b, ln alpha
};
BetaParams prepare_beta(double a, double b);
double sample_beta(BlockGenerator& g, const BetaParams& p);

enum class Kind : uint8_t { uniform, normal, exponential, gamma, beta, cauchy, weibull };

// One distribution of a fill or a single draw. p0, p1: uniform (low, scale), normal (mean,
// deviation), exponential (inverse rate), cauchy (median, scale), weibull (exponent, scale).
struct Distribution {
  Kind kind = Kind::uniform;
  double p0 = 0.0, p1 = 1.0;
  GammaParams gamma{};
  BetaParams beta{};

  static Distribution uniform(double low, double scale) { return {Kind::uniform, low, scale, {}, {}}; }
  static Distribution normal(double mean, double dev) { return {Kind::normal, mean, dev, {}, {}}; }
  static Distribution exponential(double inv_rate) { return {Kind::exponential, inv_rate, 0.0, {}, {}}; }
  static Distribution cauchy(double m, double s) { return {Kind::cauchy, m, s, {}, {}}; }
  static Distribution weibull(double p, double lambda) { return {Kind::weibull, p, lambda, {}, {}}; }
  static Distribution of_gamma(GammaParams g) { return {Kind::gamma, 0.0, 0.0, g, {}}; }
  static Distribution of_beta(BetaParams b) { return {Kind::beta, 0.0, 0.0, {}, b}; }
};

// One value by the kind's rule, drawn from g.
double sample(BlockGenerator& g, const Distribution& d);

// The scale of a uniform range [low, high): high - low, narrowed until low + scale * (1 -
// 2^-52) does not exceed high.
double uniform_scale(double low, double high);

constexpr size_t kChunk = 65536;

// A new row-major array of `shape` (which must pass checked_new_count) filled from `seed`:
// element k comes from chunk k / 65536's own generator, so the values do not depend on `pool`
// or its worker count. Zero or one chunk runs on the calling thread.
SResult<Array> fill_random(std::span<const size_t> shape, uint64_t seed, const Distribution& d,
                           const pool::PoolHandle& pool);
// The same on the default pool, whose handle is taken only for two chunks or more: the pool is
// made by the first fill of the process and stays.
SResult<Array> fill_random(std::span<const size_t> shape, uint64_t seed, const Distribution& d);

// Lemire's multiply-and-reject draw of an integer in [low, high), low < high: a product whose
// low half is below the threshold (2^64 - range) mod range is drawn again. The threshold is
// below the range, so only a low half below the range needs it: it is computed then, once.
struct IntRange {
  int64_t low;
  uint64_t range;  // high - low, wrapping
  static IntRange of(int64_t low, int64_t high) { return {low, uint64_t(high) - uint64_t(low)}; }
};
inline int64_t draw_int(BlockGenerator& g, const IntRange& r) {
  unsigned __int128 m = (unsigned __int128)draw_u64(g) * r.range;
  if (uint64_t(m) < r.range) [[unlikely]] {
    const uint64_t t = (0 - r.range) % r.range;
    while (uint64_t(m) < t) m = (unsigned __int128)draw_u64(g) * r.range;
  }
  return int64_t(uint64_t(r.low) + uint64_t(m >> 64));
}

// ---- bounded indices, permutations, discrete samplers ------------------------------------

// A uniform index in [0, n), n >= 1, by multiply-and-reject: 32-bit draws while n fits in 32
// bits (one plain draw_u32 for n = 2^32), 64-bit draws beyond. As in draw_int, the threshold
// is computed only for a low half below n.
inline uint64_t uniform_below(BlockGenerator& g, uint64_t n) {
  if (n <= (uint64_t(1) << 32)) {
    const uint32_t r = uint32_t(n);
    if (r == 0) return draw_u32(g);
    uint64_t m = uint64_t(draw_u32(g)) * r;
    if (uint32_t(m) < r) [[unlikely]] {
      const uint32_t t = (0u - r) % r;
      while (uint32_t(m) < t) m = uint64_t(draw_u32(g)) * r;
    }
    return m >> 32;
  }
  unsigned __int128 m = (unsigned __int128)draw_u64(g) * n;
  if (uint64_t(m) < n) [[unlikely]] {
    const uint64_t t = (0 - n) % n;
    while (uint64_t(m) < t) m = (unsigned __int128)draw_u64(g) * n;
  }
  return uint64_t(m >> 64);
}

// The Fisher-Yates walk over n positions: for i = n .. 2, swap(i - 1, uniform_below(i)).
template <class Swap>
void fisher_yates(BlockGenerator& g, uint64_t n, Swap&& swap) {
  for (uint64_t i = n; i >= 2; --i) swap(i - 1, uniform_below(g, i));
}

// out[i] = double(draw_int(g, r)) for i < n, the same draws: products read from the buffer
// until one may be rejected, which then goes through draw_int from its own word.
void fill_ints(BlockGenerator& g, const IntRange& r, double* out, size_t n);
namespace detail {
// out[j] = double(low + the high word of x_j * range) for the draws x_j at w + 2 j, j < k, up
// to the first draw whose low word falls below range (one draw_int may reject); returns the
// count written. An AVX2 version for ranges below 2^32 at level 1; the other levels run the
// scalar loop.
using IntsRunFn = size_t(const uint32_t* w, size_t k, int64_t low, uint64_t range, double* out);
extern const targets::Single<IntsRunFn> kIntsRun;
}  // namespace detail
// out[i] = pop[uniform_below(g, m)] for i < n, the same draws, m = the population's size.
void fill_picks(BlockGenerator& g, const double* pop, uint64_t m, double* out, size_t n);

// Binomial(n, p) for p in [0, 1]: no draws for p = 0 or 1; with r = min(p, 1 - p), inversion
// (BINV) below n r = 10, or Knuth's Poisson of mean n r once 1 - r rounds to 1; BTPE from 10.
struct BinomialParams {
  enum Mode : uint8_t { Zero, All, Poisson, Inversion, Btpe } mode = Zero;
  uint64_t n = 0;
  bool flip = false;  // p > 0.5: the count is of the other outcome
  double r = 0, q = 1, np = 0;
  double exp_neg = 1;                 // Poisson: e^-np
  double s = 0, a = 0, qn = 1, bound = 0;  // BINV
  // BINV: prob[x], P(x) as the walk forms it (qn, then times a / j - s for j = 1 .. x, in that
  // order), for x <= bound; np < 10 and npq + 1 < 11 keep the bound below np + 10 sqrt(11) < 44.
  double prob[44] = {};
  double m = 0, npq = 0, p1 = 0, xm = 0, xl = 0, xr = 0, c = 0, laml = 0, lamr = 0, p2 = 0, p3 = 0, p4 = 0;
  // BTPE, while m + 21 is below 2^52: f(y) / f(m) of the ratio recurrence for |y - m| = k <= 20,
  // as its walk forms it (above[k] for y = m + k, below[k] for y = m - k), so a value takes one
  // load instead of k dependent multiplications or divisions.
  bool near = false;
  double above[21] = {}, below[21] = {};
};
BinomialParams prepare_binomial(uint64_t n, double p);
uint64_t sample_binomial(BlockGenerator& g, const BinomialParams& p);
// out[i] = double(sample_binomial(g, p)) for i < n, the same draws; inversion runs four values
// of one draw each side by side, and BTPE's triangle values come straight from the buffer.
void fill_binomial(BlockGenerator& g, const BinomialParams& p, double* out, size_t n);

// Poisson(lam), 0 < lam <= 1.844e19: Knuth's product of uniforms below 12, Ahrens and
// Dieter's PD from 12. Values are integral doubles.
struct PoissonParams {
  bool pd = false;
  double lam = 0, exp_neg = 1;
  double s = 0, d = 0, l = 0, omega = 0, c = 0, c0 = 0, c1 = 0, c2 = 0, c3 = 0;
};
PoissonParams prepare_poisson(double lam);
double sample_poisson(BlockGenerator& g, const PoissonParams& p);
// out[i] = sample_poisson(g, p) for i < n, the same draws: PD's values accepted at once after
// one normal draw, or by the squeeze after the next, come straight from the buffer.
void fill_poisson(BlockGenerator& g, const PoissonParams& p, double* out, size_t n);
// Knuth's method: multiply unit53 uniforms until the product is at most e^-lam.
double poisson_knuth(BlockGenerator& g, double exp_neg);

// The sequential continuous samplers of the Generator class (one draw_u64 each), from the
// draw's unit52 value u.
inline double logistic_of(double u, double loc, double scale) { return loc + scale * std::log(u / (1.0 - u)); }
inline double laplace_of(double u, double loc, double scale) {
  if (u < 0.5) return loc + scale * std::log(u + u);
  return loc - scale * std::log((1.0 - u) + (1.0 - u));
}

// ---- thread generator (inline template) ----------------------------------------------------

namespace detail {
struct ThreadSlot {
  std::optional<BlockGenerator> gen;
  bool borrowed = false;
};
ThreadSlot& thread_slot();
BlockGenerator& ensure_thread_generator(ThreadSlot& s);

class SlotBorrow {
 public:
  explicit SlotBorrow(ThreadSlot& s);
  ~SlotBorrow() { s_.borrowed = false; }
  SlotBorrow(const SlotBorrow&) = delete;
  SlotBorrow& operator=(const SlotBorrow&) = delete;

 private:
  ThreadSlot& s_;
};
}  // namespace detail

template <class F>
auto with_thread_generator(F&& f) -> decltype(f(std::declval<BlockGenerator&>())) {
  detail::ThreadSlot& s = detail::thread_slot();
  detail::SlotBorrow hold(s);
  return f(detail::ensure_thread_generator(s));
}

}  // namespace kel::random
