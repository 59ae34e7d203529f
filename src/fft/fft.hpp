// Complex discrete Fourier transforms of any length, planned once per length and direction.
// Forward: X[k] = sum_m x[m] exp(-2 pi i k m / n); inverse: the same with +i. Both
// unnormalised. A plan runs in place on n pairs (re, im) of doubles.
#pragma once
#include <cstddef>
#include <memory>

namespace kel::fft {

enum class Direction { Forward, Inverse };

namespace detail {
struct Core;
}

class Plan {
 public:
  Plan(size_t n, Direction d);  // builds the plan (throws std::bad_alloc when refused)
  ~Plan();
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  size_t size() const { return n_; }
  Direction direction() const { return dir_; }
  // Transforms buf[0 .. 2n) (interleaved pairs) in place. Scratch comes from the calling
  // thread's work area, so a plan may run on several threads at once.
  void execute(double* buf) const;
  // Bytes held by the plan's tables.
  size_t bytes() const;
  // Short description of the algorithm chosen ("stockham 4x4x4", "bluestein 4096 ...").
  const char* describe() const;

 private:
  size_t n_;
  Direction dir_;
  std::unique_ptr<detail::Core> core_;
};

// A buffer of n pairs for execute(), 64-byte aligned; large ones on huge pages where the
// system offers them (the long-stride passes of big transforms then miss the TLB less).
class PairBuffer {
 public:
  explicit PairBuffer(size_t n);  // throws std::bad_alloc
  ~PairBuffer();
  PairBuffer(const PairBuffer&) = delete;
  PairBuffer& operator=(const PairBuffer&) = delete;
  PairBuffer(PairBuffer&& o) noexcept : p_(o.p_), n_(o.n_) { o.p_ = nullptr, o.n_ = 0; }
  double* data() const { return p_; }
  size_t size() const { return n_; }
  double& operator[](size_t i) const { return p_[i]; }  // i-th double

 private:
  double* p_;
  size_t n_;
};

// The plan for a length and direction from the calling thread's planner (one per direction,
// created on first use, kept until the thread ends). Plans are cached per length.
std::shared_ptr<const Plan> plan(size_t n, Direction d);

// Real transforms of an even length n >= 2 through one complex transform of length n / 2 and
// a split pass, on the calling thread's plans. Both take only values that are finite and far
// from overflow, and return false, with nothing transformed, when a value they read is not.
// X[0 .. n/2] of the n real values x (contiguous) into re and im.
bool real_forward(const double* x, size_t n, double* re, double* im);
// out[0 .. n) = the real parts of the inverse transform of the spectrum Y of n values built
// from the N >= 1 values xr + i xi (xi null: zeros): Y[i] = x[i] for i < N, 0 where n - i >= N,
// else conj(x[n - i]); each multiplied by 1 / n. Only the Hermitian part of Y reaches the real
// parts, and that part is what is transformed.
bool real_inverse(const double* xr, const double* xi, size_t N, size_t n, double* out);

}  // namespace kel::fft
