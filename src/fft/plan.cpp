// Planning and running transforms. Three algorithms, all for the forward direction (the
// inverse runs the forward one on conjugated input and conjugates the output, folded into
// the first and last memory pass):
// - Stockham autosort passes over mixed radices 2, 3, 4, 5, 8 and generic odd primes, in
//   split (re/im) layout between the first and the last pass;
// - the four-step split n = n1 n2 for lengths beyond the caches: batches of columns, then of
//   rows, each through a batched Stockham transform that stays in cache;
// - Bluestein's chirp convolution for lengths with a prime factor above the generic radix,
//   through a 2-3-5-smooth inner length.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "fft/fft.hpp"
#include "fft/fft_internal.hpp"
#include "lib/core/errors.hpp"
#include "lib/core/memory.hpp"

namespace kel::fft {
namespace detail {

// ---- small helpers -----------------------------------------------------------------------

namespace {

// Areas of 2 MiB and more on huge pages, since the four-step passes stride across many pages.
double* alloc_doubles(size_t doubles) { return memory::allocate(doubles, memory::Fill::any); }
void free_doubles(double* p, size_t doubles) { memory::release(p, doubles); }

// Per-thread scratch, kept for the thread's lifetime and grown on demand.
struct WorkArea {
  double* p = nullptr;
  size_t cap = 0;
  ~WorkArea() { free_doubles(p, cap); }
  double* get(size_t doubles) {
    if (doubles > cap) {
      free_doubles(p, cap);
      p = nullptr;
      cap = 0;
      p = alloc_doubles(doubles);
      cap = doubles;
    }
    return p;
  }
};

double* work_area(size_t doubles) {
  thread_local WorkArea area;
  return area.get(doubles);
}

size_t mul_checked(size_t a, size_t b) {
  size_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw std::bad_alloc();
  return r;
}
size_t add_checked(size_t a, size_t b) {
  size_t r;
  if (__builtin_add_overflow(a, b, &r)) throw std::bad_alloc();
  return r;
}

constexpr long double kPiL = 3.141592653589793238462643383279502884L;

// cos and sin of 2 pi a / N in extended precision, reduced to arguments in [0, pi/2].
void exact_cs(size_t N, size_t a, long double& c, long double& s) {
  a %= N;
  bool neg = false;
  if (2 * static_cast<unsigned __int128>(a) > N) a = N - a, neg = true;
  const unsigned __int128 a4 = 4 * static_cast<unsigned __int128>(a);
  if (a4 <= N) {
    const long double phi = kPiL * static_cast<long double>(a4) / (2.0L * static_cast<long double>(N));
    c = cosl(phi);
    s = sinl(phi);
  } else {
    const long double phi = kPiL * static_cast<long double>(a4 - N) / (2.0L * static_cast<long double>(N));
    c = -sinl(phi);
    s = cosl(phi);
  }
  if (neg) s = -s;
}

// exp(-2 pi i a / N) for 0 <= a < N from two extended-precision tables (a = h L + l).
class TwGen {
 public:
  explicit TwGen(size_t N) {
    lg_ = 0;
    while ((size_t(1) << lg_) * (size_t(1) << lg_) < N) ++lg_;
    const size_t L = size_t(1) << lg_, H = (N + L - 1) / L;
    lc_.resize(L), ls_.resize(L), hc_.resize(H), hs_.resize(H);
    for (size_t i = 0; i < L; ++i) exact_cs(N, i, lc_[i], ls_[i]);
    for (size_t i = 0; i < H; ++i) exact_cs(N, i * L, hc_[i], hs_[i]);
  }
  void get(size_t a, double& wr, double& wi) const {
    const size_t h = a >> lg_, l = a & ((size_t(1) << lg_) - 1);
    const long double c = hc_[h] * lc_[l] - hs_[h] * ls_[l];
    const long double s = hc_[h] * ls_[l] + hs_[h] * lc_[l];
    wr = static_cast<double>(c);
    wi = -static_cast<double>(s);
  }

 private:
  unsigned lg_;
  std::vector<long double> lc_, ls_, hc_, hs_;
};

// Prime factors in ascending order.
std::vector<size_t> prime_factors(size_t n) {
  std::vector<size_t> f;
  for (size_t p : {2, 3, 5})
    while (n % p == 0) f.push_back(p), n /= p;
  for (size_t p = 7; p * p <= n; p += 2)
    while (n % p == 0) f.push_back(p), n /= p;
  if (n > 1) f.push_back(n);
  return f;
}

bool all_small(const std::vector<size_t>& f) {
  for (size_t p : f)
    if (p > static_cast<size_t>(kMaxGenericRadix)) return false;
  return true;
}

// Radices for a smooth length, in pass order: powers of two first (radix 4 and 8 passes
// have shuffle-based transposed stores for the first pass and keep later strides a
// multiple of the vector width), then 3, 5 and the generic primes.
std::vector<int> choose_radices(const std::vector<size_t>& f) {
  int k2 = 0;
  std::vector<int> rest;
  for (size_t p : f) {
    if (p == 2) ++k2;
    else rest.push_back(static_cast<int>(p));
  }
  std::vector<int> r;
  // 8 = 2^3 where it keeps the number of passes down, 4 otherwise, one 2 when needed.
  while (k2 >= 6 || k2 == 3) r.push_back(8), k2 -= 3;
  while (k2 >= 2) r.push_back(4), k2 -= 2;
  if (k2 == 1) r.push_back(2);
  r.insert(r.end(), rest.begin(), rest.end());
  return r;
}

int radix_id(int r) {
  switch (r) {
    case 2: return kR2;
    case 3: return kR3;
    case 4: return kR4;
    case 5: return kR5;
    case 8: return kR8;
    default: return kRGen;
  }
}

// ---- layout copies -----------------------------------------------------------------------

template <int L>
inline void ld(const double* x, size_t n, size_t i, double& r, double& im) {
  if constexpr (L == kSplit) r = x[i], im = x[n + i];
  else if constexpr (L == kInter) r = x[2 * i], im = x[2 * i + 1];
  else r = x[2 * i], im = -x[2 * i + 1];
}
template <int L>
inline void st(double* y, size_t n, size_t i, double r, double im) {
  if constexpr (L == kSplit) y[i] = r, y[n + i] = im;
  else if constexpr (L == kInter) y[2 * i] = r, y[2 * i + 1] = im;
  else y[2 * i] = r, y[2 * i + 1] = -im;
}

// Split x (n values) into y with layout lo.
void split_to(const double* x, double* y, size_t n, int lo) {
  switch (lo) {
    case kSplit: std::memcpy(y, x, 2 * n * sizeof(double)); break;
    case kInter:
      for (size_t i = 0; i < n; ++i) st<kInter>(y, n, i, x[i], x[n + i]);
      break;
    default:
      for (size_t i = 0; i < n; ++i) st<kInterConj>(y, n, i, x[i], x[n + i]);
      break;
  }
}

}  // namespace

// ---- Stockham ----------------------------------------------------------------------------

// Length n over s0 interleaved sequences: sequence q is x[q + s0 j]. The result of
// sequence q lands at q + s0 k.
class Stockham {
 public:
  Stockham(size_t n, size_t s0) : n_(n), s0_(s0) {
    const auto f = prime_factors(n);
    KEL_CHECK(all_small(f), "stockham length with a large prime factor");
    radices_ = choose_radices(f);
    TwGen tw(n);
    size_t total = 0, gen_total = 0, l = 1;
    for (int r : radices_) {
      total += static_cast<size_t>(r - 1) * (n / (l * r));
      if (radix_id(r) == kRGen) gen_total += 2 * static_cast<size_t>(r);
      l *= r;
    }
    tw_.resize(2 * total);
    gen_.resize(gen_total);
    size_t off = 0, goff = 0;
    l = 1;
    for (int r : radices_) {
      Stage s{};
      s.radix = r;
      s.rid = radix_id(r);
      s.m = n / (l * r);
      s.s = s0 * l;
      s.kind_b = s.s == 1;
      // The widest vectors pay only for radices 2, 4, 5, 8 over runs (q for kind A, p for
      // kind B) that are a multiple of 8; elsewhere stores and scalar remainders dominate.
      // Every level computes the same bits, so this is purely a speed choice.
      s.max_level = (r == 2 || r == 4 || r == 8 || r == 5) && (s.kind_b ? s.m : s.s) % 8 == 0 ? 2 : 1;
      double* twr = tw_.data() + off;
      double* twi = twr + total;
      const size_t ru = static_cast<size_t>(r - 1);
      for (size_t p = 0; p < s.m; ++p)
        for (size_t u = 1; u <= ru; ++u) {
          const size_t k = s.kind_b ? (u - 1) * s.m + p : p * ru + (u - 1);
          tw.get(p * u * l, twr[k], twi[k]);
        }
      s.twr = twr;
      s.twi = twi;
      off += ru * s.m;
      if (s.rid == kRGen) {
        double* cv = gen_.data() + goff;
        double* sv = cv + r;
        for (int k = 0; k < r; ++k) {
          long double c, sn;
          exact_cs(static_cast<size_t>(r), static_cast<size_t>(k), c, sn);
          cv[k] = static_cast<double>(c);
          sv[k] = static_cast<double>(sn);
        }
        s.gen = GenTab{r, cv, sv};
        goff += 2 * static_cast<size_t>(r);
      }
      stages_.push_back(s);
      l *= r;
    }
  }

  size_t total() const { return n_ * s0_; }
  // Scratch for run(); in place (in == out) may need a second buffer.
  size_t scratch_doubles(bool inplace) const {
    const size_t K = stages_.size(), one = mul_checked(2, total());
    return (inplace && K % 2 == 1 && K >= 3) ? mul_checked(2, one) : one;
  }
  size_t bytes() const { return (tw_.size() + gen_.size()) * sizeof(double) + stages_.size() * sizeof(Stage); }
  const std::vector<int>& radices() const { return radices_; }

  // in (layout lin) -> out (layout lout); in == out allowed. Split buffers hold re then im.
  void run(const Kernels& ks, const double* in, int lin, double* out, int lout, double* scratch) const {
    const size_t N = total(), K = stages_.size();
    double* A = scratch;
    double* B = scratch + 2 * N;
    auto pass = [&](size_t k, const double* x, int lx, double* y, int ly) {
      const Stage& s = stages_[k];
      const Kernels& kk = s.max_level < ks.level ? at(s.max_level) : ks;
      if (s.kind_b) {
        KEL_CHECK(ly == kSplit, "stockham first pass writes split values");
        kk.pass_b[s.rid][lx](s, x, N, y, N);
      } else {
        KEL_CHECK(lx == kSplit, "stockham pass reads split values");
        kk.pass_a[s.rid][ly](s, x, N, y, N);
      }
    };
    if (K == 1) {
      const Stage& s = stages_[0];
      if (in != out && (!s.kind_b || lout == kSplit)) {
        pass(0, in, lin, out, lout);
      } else {
        pass(0, in, lin, A, kSplit);
        split_to(A, out, N, lout);
      }
      return;
    }
    // Buffers between passes: the scratch A before the last pass, alternating with the output
    // (or B where the output still holds unread input).
    const double* src = in;
    int lsrc = lin;
    for (size_t k = 0; k < K; ++k) {
      double* dst;
      int ldst;
      if (k == K - 1) {
        dst = out, ldst = lout;
      } else {
        const size_t i = k + 1;  // position written by pass k
        if ((K - 1 - i) % 2 == 0) dst = A;
        else dst = (i >= 2 || out != in) ? out : B;
        ldst = kSplit;
      }
      pass(k, src, lsrc, dst, ldst);
      src = dst, lsrc = ldst;
    }
  }

 private:
  size_t n_, s0_;
  std::vector<int> radices_;
  std::vector<Stage> stages_;
  std::vector<double> tw_, gen_;
};

// ---- cores -------------------------------------------------------------------------------

struct Core {
  virtual ~Core() = default;
  // Transforms x (n values, layout lay) in place.
  virtual void run(const Kernels& ks, double* x, int lay, double* scratch) const = 0;
  virtual size_t scratch_doubles() const = 0;
  virtual size_t bytes() const = 0;
  std::string desc;
};

namespace {

std::string radix_text(const std::vector<int>& r) {
  std::string t;
  for (size_t i = 0; i < r.size(); ++i) t += (i ? "x" : "") + std::to_string(r[i]);
  return t;
}

// Calls f with the run-time layout as a compile-time constant, for cores templated on it.
template <class F>
void with_layout(int lay, F&& f) {
  switch (lay) {
    case kSplit: f(std::integral_constant<int, kSplit>{}); break;
    case kInter: f(std::integral_constant<int, kInter>{}); break;
    default: f(std::integral_constant<int, kInterConj>{}); break;
  }
}

class StockhamCore final : public Core {
 public:
  explicit StockhamCore(size_t n) : st_(n, 1) { desc = "stockham " + radix_text(st_.radices()); }
  void run(const Kernels& ks, double* x, int lay, double* scratch) const override {
    st_.run(ks, x, lay, x, lay, scratch);
  }
  size_t scratch_doubles() const override { return st_.scratch_doubles(true); }
  size_t bytes() const override { return st_.bytes(); }

 private:
  Stockham st_;
};

class FourStepCore final : public Core {
 public:
  FourStepCore(size_t n, size_t n1, size_t n2) : n_(n), n1_(n1), n2_(n2), p1_(n1, kBatch), p2_(n2, kBatch) {
    desc = "four-step " + std::to_string(n1) + " (" + radix_text(p1_.radices()) + ") x " + std::to_string(n2) + " (" +
           radix_text(p2_.radices()) + ")";
    lg_ = 0;
    while ((size_t(1) << lg_) * (size_t(1) << lg_) < n) ++lg_;
    const size_t L = size_t(1) << lg_, H = (n + L - 1) / L;
    TwGen tw(n);
    lo_.resize(2 * L);
    hi_.resize(2 * H);
    for (size_t i = 0; i < L; ++i) tw.get(i, lo_[2 * i], lo_[2 * i + 1]);
    for (size_t i = 0; i < H; ++i) tw.get(i * L, hi_[2 * i], hi_[2 * i + 1]);
    e_.resize(2 * kBatch * n1);
    for (size_t k1 = 0; k1 < n1; ++k1)
      for (size_t b = 0; b < kBatch; ++b) tw.get((b * k1) % n, e_[k1 * kBatch + b], e_[kBatch * n1 + k1 * kBatch + b]);
    const size_t nb = std::max(n1, n2) * kBatch;
    buf_ = 2 * nb;
    sub_ = std::max(p1_.scratch_doubles(false), p2_.scratch_doubles(false));
  }
  size_t scratch_doubles() const override { return add_checked(mul_checked(2, n_), 2 * buf_ + sub_); }
  size_t bytes() const override {
    return p1_.bytes() + p2_.bytes() + (lo_.size() + hi_.size() + e_.size()) * sizeof(double);
  }
  void run(const Kernels& ks, double* x, int lay, double* scratch) const override {
    with_layout(lay, [&](auto l) { run_t<decltype(l)::value>(ks, x, scratch); });
  }

 private:
  template <int L>
  void run_t(const Kernels& ks, double* x, double* scratch) const {
    const size_t n = n_, n1 = n1_, n2 = n2_, B = kBatch;
    double* T = scratch;
    double* b1 = scratch + 2 * n;
    double* b2 = b1 + buf_;
    double* sub = b2 + buf_;
    const FourStepTw tw{lo_.data(), hi_.data(), lg_, e_.data(), e_.data() + B * n1};
    const size_t mask = (size_t(1) << lg_) - 1;
    // Columns: x[j1 n2 + j2] over j1, B columns j2 at a time, twiddled by w^(j2 k1), into T.
    for (size_t j2b = 0; j2b < n2; j2b += B) {
      const size_t nb = std::min(B, n2 - j2b);
      if (nb == B) {
        ks.gather_cols[L](x, n, n1, n2, j2b, b1);
      } else {
        double* r1 = b1;
        double* i1 = b1 + B * n1;
        for (size_t j1 = 0; j1 < n1; ++j1)
          for (size_t b = 0; b < B; ++b) {
            if (b < nb) ld<L>(x, n, j1 * n2 + j2b + b, r1[b + B * j1], i1[b + B * j1]);
            else r1[b + B * j1] = 0.0, i1[b + B * j1] = 0.0;
          }
      }
      p1_.run(ks, b1, kSplit, b2, kSplit, sub);
      if (nb == B) {
        ks.twiddle_cols(b2, n1, n2, j2b, tw, T, n);
      } else {
        const double* r2 = b2;
        const double* i2 = b2 + B * n1;
        for (size_t k1 = 0; k1 < n1; ++k1) {
          const size_t a = j2b * k1;
          const double* h = tw.hi + 2 * (a >> lg_);
          const double* l = tw.lo + 2 * (a & mask);
          const double wr = h[0] * l[0] - h[1] * l[1], wi = h[0] * l[1] + h[1] * l[0];
          for (size_t b = 0; b < nb; ++b) {
            const size_t o = B * k1 + b;
            const double er = tw.er[o] * wr - tw.ei[o] * wi, ei = tw.er[o] * wi + tw.ei[o] * wr;
            T[k1 * n2 + j2b + b] = r2[o] * er - i2[o] * ei;
            T[n + k1 * n2 + j2b + b] = r2[o] * ei + i2[o] * er;
          }
        }
      }
    }
    // Rows: T[k1 n2 + j2] over j2, B rows at a time; result k1 + n1 k2 into x.
    for (size_t k1b = 0; k1b < n1; k1b += B) {
      const size_t nb = std::min(B, n1 - k1b);
      if (nb == B) {
        ks.gather_rows(T, n, n2, k1b, b1);
      } else {
        double* r1 = b1;
        double* i1 = b1 + B * n2;
        for (size_t j2 = 0; j2 < n2; ++j2)
          for (size_t b = 0; b < B; ++b) {
            const bool in = b < nb;
            r1[b + B * j2] = in ? T[(k1b + b) * n2 + j2] : 0.0;
            i1[b + B * j2] = in ? T[n + (k1b + b) * n2 + j2] : 0.0;
          }
      }
      p2_.run(ks, b1, kSplit, b2, kSplit, sub);
      if (nb == B) {
        ks.scatter_rows[L](b2, n1, n2, k1b, x, n);
      } else {
        const double* r2 = b2;
        const double* i2 = b2 + B * n2;
        for (size_t k2 = 0; k2 < n2; ++k2)
          for (size_t b = 0; b < nb; ++b) st<L>(x, n, k1b + b + n1 * k2, r2[b + B * k2], i2[b + B * k2]);
      }
    }
  }

  size_t n_, n1_, n2_;
  Stockham p1_, p2_;
  unsigned lg_;
  std::vector<double> lo_, hi_;  // interleaved exp(-2 pi i a / n), a = h L + l
  std::vector<double> e_;        // split exp(-2 pi i b k1 / n) at k1 B + b
  size_t buf_, sub_;
};

// Lengths from here on use the four-step split when it has two factors of useful size.
constexpr size_t kFourStepMin = size_t(1) << 17;

// Splits the prime factors into two products close to sqrt(n) (n1 <= n2).
std::pair<size_t, size_t> balanced_split(const std::vector<size_t>& f) {
  std::vector<size_t> g(f.rbegin(), f.rend());
  size_t a = 1, b = 1;
  for (size_t p : g) (a <= b ? a : b) *= p;
  return {std::min(a, b), std::max(a, b)};
}

std::unique_ptr<Core> make_smooth_core(size_t n, const std::vector<size_t>& f) {
  if (n >= kFourStepMin) {
    auto [n1, n2] = balanced_split(f);
    if (n1 >= 16) return std::make_unique<FourStepCore>(n, n1, n2);
  }
  return std::make_unique<StockhamCore>(n);
}

// Relative cost per value of the Stockham passes of a smooth length (radix-8 pass = 1).
double pass_cost(size_t m) {
  double c = 0;
  for (int r : choose_radices(prime_factors(m))) c += r == 8 ? 1.0 : r == 4 ? 0.85 : r == 2 ? 0.7 : r == 5 ? 1.0 : 0.8;
  return c;
}

// Estimated cost of a smooth length: by passes in cache; beyond, the four-step's two
// memory passes dominate and the shortest length wins.
double length_cost(size_t m) { return static_cast<double>(m) * (m >= kFourStepMin ? 6.0 : pass_cost(m)); }

// Inner length of Bluestein's convolution: the cheapest 2^a 3^b 5^c >= lo with at least
// 2^3 (vector strides stay multiples of 8), and 2^6 in the four-step range (few partial
// blocks).
size_t bluestein_length(size_t lo) {
  size_t p2 = 8;
  while (p2 < lo) {
    if (p2 > SIZE_MAX / 2) throw std::bad_alloc();
    p2 *= 2;
  }
  size_t best = p2;
  double best_cost = length_cost(p2);
  for (size_t a = 8; a < p2; a *= 2)
    for (size_t b = a; b < p2; b *= 3)
      for (size_t m = b; m < p2; m *= 5) {
        if (m < lo || (m >= kFourStepMin && m % 64 != 0)) continue;
        const double cost = length_cost(m);
        if (cost < best_cost) best = m, best_cost = cost;
      }
  return best;
}

class BluesteinCore final : public Core {
 public:
  explicit BluesteinCore(size_t n) : n_(n) {
    const size_t lo = mul_checked(2, n) - 1;
    m_ = bluestein_length(lo);
    const auto fm = prime_factors(m_);
    inner_ = make_smooth_core(m_, fm);
    desc = "bluestein " + std::to_string(m_) + " (" + inner_->desc + ")";
    // Chirp c_j = exp(-pi i j^2 / n) = w_{2n}^(j^2 mod 2n).
    chirp_.resize(mul_checked(2, n));
    const size_t n2 = 2 * n;
    TwGen tw(n2);
    size_t a = 0;  // j^2 mod 2n, stepped by 2j + 1 < 2n
    for (size_t j = 0; j < n; ++j) {
      tw.get(a, chirp_[j], chirp_[n + j]);
      a += 2 * j + 1;
      if (a >= n2) a -= n2;
    }
    // Transform of the conjugate chirp wrapped around m, scaled by 1/m.
    bhat_.assign(mul_checked(2, m_), 0.0);
    const size_t m = m_;
    for (size_t j = 0; j < n; ++j) {
      bhat_[j] = chirp_[j], bhat_[m + j] = -chirp_[n + j];
      if (j) bhat_[m - j] = chirp_[j], bhat_[m + m - j] = -chirp_[n + j];
    }
    inner_->run(active(), bhat_.data(), kSplit, work_area(inner_->scratch_doubles()));
    const double scale = 1.0 / static_cast<double>(m);
    for (double& v : bhat_) v *= scale;
  }
  size_t scratch_doubles() const override { return add_checked(mul_checked(2, m_), inner_->scratch_doubles()); }
  size_t bytes() const override { return (chirp_.size() + bhat_.size()) * sizeof(double) + inner_->bytes(); }
  void run(const Kernels& ks, double* x, int lay, double* scratch) const override {
    with_layout(lay, [&](auto l) { run_t<decltype(l)::value>(ks, x, scratch); });
  }

 private:
  template <int L>
  void run_t(const Kernels& ks, double* x, double* scratch) const {
    const size_t n = n_, m = m_;
    double* wr = scratch;
    double* wi = scratch + m;
    const double* cr = chirp_.data();
    const double* ci = cr + n;
    for (size_t j = 0; j < n; ++j) {
      double r, i;
      ld<L>(x, n, j, r, i);
      wr[j] = r * cr[j] - i * ci[j];
      wi[j] = r * ci[j] + i * cr[j];
    }
    std::fill(wr + n, wr + m, 0.0);
    std::fill(wi + n, wi + m, 0.0);
    inner_->run(ks, scratch, kSplit, scratch + 2 * m);
    const double* br = bhat_.data();
    const double* bi = br + m;
    for (size_t k = 0; k < m; ++k) {
      const double r = wr[k] * br[k] - wi[k] * bi[k];
      const double i = wr[k] * bi[k] + wi[k] * br[k];
      wr[k] = r;
      wi[k] = -i;
    }
    inner_->run(ks, scratch, kSplit, scratch + 2 * m);
    // X_k = c_k conj(W_k)
    for (size_t k = 0; k < n; ++k) {
      const double r = cr[k] * wr[k] + ci[k] * wi[k];
      const double i = ci[k] * wr[k] - cr[k] * wi[k];
      st<L>(x, n, k, r, i);
    }
  }

  size_t n_, m_;
  std::unique_ptr<Core> inner_;
  std::vector<double> chirp_, bhat_;  // split
};

class TrivialCore final : public Core {
 public:
  TrivialCore() { desc = "identity"; }
  void run(const Kernels&, double*, int, double*) const override {}
  size_t scratch_doubles() const override { return 0; }
  size_t bytes() const override { return 0; }
};

std::unique_ptr<Core> make_core(size_t n) {
  if (n <= 1) return std::make_unique<TrivialCore>();
  const auto f = prime_factors(n);
  if (all_small(f)) return make_smooth_core(n, f);
  return std::make_unique<BluesteinCore>(n);
}

}  // namespace
}  // namespace detail

// ---- plans -------------------------------------------------------------------------------

PairBuffer::PairBuffer(size_t n) : p_(detail::alloc_doubles(detail::mul_checked(2, n))), n_(n) {}
PairBuffer::~PairBuffer() { detail::free_doubles(p_, 2 * n_); }

Plan::Plan(size_t n, Direction d) : n_(n), dir_(d), core_(detail::make_core(n)) {}
Plan::~Plan() = default;

void Plan::execute(double* buf) const {
  if (n_ <= 1) return;
  double* scratch = detail::work_area(core_->scratch_doubles());
  core_->run(detail::active(), buf, dir_ == Direction::Inverse ? detail::kInterConj : detail::kInter, scratch);
}

size_t Plan::bytes() const { return core_->bytes(); }
const char* Plan::describe() const { return core_->desc.c_str(); }

namespace {

// A thread's planner for one direction: plans by length, least recently used ones dropped
// once the cache holds too many or too large tables.
class Planner {
 public:
  explicit Planner(Direction d) : dir_(d) {}
  std::shared_ptr<const Plan> get(size_t n) {
    auto it = map_.find(n);
    if (it != map_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return it->second->plan;
    }
    auto p = std::make_shared<const Plan>(n, dir_);
    lru_.push_front(Entry{n, p, p->bytes()});
    try {
      map_.emplace(n, lru_.begin());
    } catch (...) {
      lru_.pop_front();
      throw;
    }
    bytes_ += p->bytes();
    while (lru_.size() > 1 && (lru_.size() > kMaxPlans || bytes_ > kMaxBytes)) {
      bytes_ -= lru_.back().bytes;
      map_.erase(lru_.back().n);
      lru_.pop_back();
    }
    return p;
  }

 private:
  static constexpr size_t kMaxPlans = 64;
  static constexpr size_t kMaxBytes = size_t(256) << 20;
  struct Entry {
    size_t n;
    std::shared_ptr<const Plan> plan;
    size_t bytes;
  };
  Direction dir_;
  std::list<Entry> lru_;
  std::unordered_map<size_t, std::list<Entry>::iterator> map_;
  size_t bytes_ = 0;
};

}  // namespace

std::shared_ptr<const Plan> plan(size_t n, Direction d) {
  if (d == Direction::Forward) {
    thread_local Planner forward(Direction::Forward);
    return forward.get(n);
  }
  thread_local Planner inverse(Direction::Inverse);
  return inverse.get(n);
}

}  // namespace kel::fft

namespace kel::fft::detail {

void twiddles(size_t n, size_t count, double* w) {
  const TwGen gen(n);
  for (size_t k = 0; k < count; ++k) gen.get(k, w[2 * k], w[2 * k + 1]);
}

}  // namespace kel::fft::detail
