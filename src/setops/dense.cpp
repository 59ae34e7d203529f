#include "setops/dense.hpp"

#include <algorithm>
#include <bit>

#include "setops/scan.hpp"

namespace kel::setops::dense {

namespace {

// Whether every value of v[0..n) (n >= 1) is an integer of magnitude below 2^52, with their
// least and greatest values and zeros. A list that is no such one is mostly turned down early:
// first 64 values from the start, then 64 spread over the list (a sorted list's ends, a
// stretch of reals), then the rest block by block, stopping where the span outgrows `limit`.
bool integral_bounds(const double* v, size_t n, double limit, scan::Seen& seen) {
  const scan::IntegralFn integral = scan::active().integral;
  seen = scan::Seen{v[0], v[0]};
  auto block = [&](const double* p, size_t len) { return integral(p, len, seen) && seen.hi - seen.lo < limit; };
  constexpr size_t kProbe = 64;
  if (!block(v, std::min(n, kProbe))) return false;
  if (n >= kProbe * kProbe) {
    double spread[kProbe];
    for (size_t k = 0; k < kProbe; ++k) spread[k] = v[(n - 1) / (kProbe - 1) * k];
    if (!block(spread, kProbe)) return false;
  }
  for (size_t b = kProbe; b < n; b += 4096)
    if (!block(v + b, std::min<size_t>(4096, n - b))) return false;
  return true;
}

}  // namespace

Map::Map(int64_t lo, int64_t hi)
    : lo_(lo),
      span_(static_cast<uint64_t>(hi - lo) + 1),
      lo_d_(static_cast<double>(lo)),
      hi_d_(static_cast<double>(hi)),
      words_((span_ + 63) / 64),
      bits_(Storage::cleared(words_)) {}

std::optional<Bounds> bounds(const double* v, size_t n, size_t span) {
  if (n < kMinLength) return std::nullopt;
  scan::Seen seen{};
  if (!integral_bounds(v, n, static_cast<double>(span), seen)) return std::nullopt;
  return Bounds{static_cast<int64_t>(seen.lo), static_cast<int64_t>(seen.hi), seen.zero, seen.neg_zero};
}

std::optional<Map> Map::of(const double* v, size_t n) {
  if (n < kMinLength) return std::nullopt;
  scan::Seen seen{};
  if (!integral_bounds(v, n, static_cast<double>(kSpanPerValue * n), seen)) return std::nullopt;
  Map m(static_cast<int64_t>(seen.lo), static_cast<int64_t>(seen.hi));
  m.fill(v, n);
  m.zero_ = seen.zero, m.neg_zero_ = seen.neg_zero;
  return m;
}

std::optional<std::pair<Map, Map>> Map::of_both(const double* v1, size_t n1, const double* v2, size_t n2) {
  if (n1 == 0 || n2 == 0 || n1 + n2 < kMinLength) return std::nullopt;
  const double limit = static_cast<double>(kSpanPerValue * (n1 + n2));
  scan::Seen s1{}, s2{};
  if (!integral_bounds(v1, n1, limit, s1) || !integral_bounds(v2, n2, limit, s2)) return std::nullopt;
  const double lo = std::min(s1.lo, s2.lo), hi = std::max(s1.hi, s2.hi);
  if (!(hi - lo < limit)) return std::nullopt;
  std::pair<Map, Map> maps{Map(static_cast<int64_t>(lo), static_cast<int64_t>(hi)),
                           Map(static_cast<int64_t>(lo), static_cast<int64_t>(hi))};
  maps.first.fill(v1, n1);
  maps.second.fill(v2, n2);
  maps.first.zero_ = s1.zero, maps.first.neg_zero_ = s1.neg_zero;
  maps.second.zero_ = s2.zero, maps.second.neg_zero_ = s2.neg_zero;
  return maps;
}

void Map::fill(const double* v, size_t n) {
  uint64_t* bits = this->bits();
  const int64_t base = lo_;
  auto key = [&](size_t i) { return static_cast<uint64_t>(static_cast<int64_t>(v[i]) - base); };
  // Eight values are read before their eight bits are set. Once the processor has taken the
  // reads to wait for the writes before them (it may, and then keeps to it), that waits once
  // per eight values instead of once per value.
  constexpr size_t kGroup = 8;
  size_t i = 0;
  for (; i + kGroup <= n; i += kGroup) {
    uint64_t k[kGroup];
    for (size_t j = 0; j < kGroup; ++j) k[j] = key(i + j);
    for (size_t j = 0; j < kGroup; ++j) bits[k[j] >> 6] |= uint64_t(1) << (k[j] & 63);
  }
  for (; i < n; ++i) {
    const uint64_t k = key(i);
    bits[k >> 6] |= uint64_t(1) << (k & 63);
  }
}

size_t Map::distinct() const {
  const uint64_t* b = bits();
  size_t c = 0;
  for (size_t w = 0; w < words_; ++w) c += static_cast<size_t>(std::popcount(b[w]));
  return c;
}

double* Map::run_up(uint64_t from, uint64_t to, double* out) const {
  if (from >= to) return out;
  const uint64_t w0 = from >> 6, w1 = (to - 1) >> 6;
  for (uint64_t w = w0; w <= w1; ++w) {
    uint64_t b = bits()[w];
    if (w == w0) b &= ~uint64_t(0) << (from & 63);
    if (w == w1) b &= ~uint64_t(0) >> (63 - ((to - 1) & 63));
    const int64_t at = lo_ + static_cast<int64_t>(w * 64);
    while (b) {
      *out++ = static_cast<double>(at + std::countr_zero(b));
      b &= b - 1;
    }
  }
  return out;
}

double* Map::run_down(uint64_t from, uint64_t to, double* out) const {
  if (from >= to) return out;
  const uint64_t w0 = from >> 6, w1 = (to - 1) >> 6;
  for (uint64_t w = w1 + 1; w-- > w0;) {
    uint64_t b = bits()[w];
    if (w == w0) b &= ~uint64_t(0) << (from & 63);
    if (w == w1) b &= ~uint64_t(0) >> (63 - ((to - 1) & 63));
    const int64_t at = lo_ + static_cast<int64_t>(w * 64);
    while (b) {
      const int t = 63 - std::countl_zero(b);
      *out++ = static_cast<double>(at + t);
      b &= ~(uint64_t(1) << t);
    }
  }
  return out;
}

size_t Map::ascending(double* out) const { return static_cast<size_t>(run_up(0, span_, out) - out); }

size_t Map::by_bits(double* out) const {
  double* o = out;
  // Bit z stands for 0; below it the negatives, from it on the rest.
  const uint64_t z = lo_ < 0 ? std::min<uint64_t>(static_cast<uint64_t>(-lo_), span_) : 0;
  if (z < span_) {
    if (lo_ <= 0) {
      if (zero_) *o++ = 0.0;
      o = run_up(z + 1, span_, o);
    } else {
      o = run_up(0, span_, o);
    }
  }
  if (neg_zero_) *o++ = -0.0;
  o = run_down(0, z, o);
  return static_cast<size_t>(o - out);
}

void Map::index_ranks() {
  prefix_ = Storage::uninit(words_);
  const uint64_t* b = bits();
  uint64_t* p = prefix();
  uint64_t c = 0;
  for (size_t w = 0; w < words_; ++w) {
    p[w] = c;
    c += static_cast<uint64_t>(std::popcount(b[w]));
  }
}

}  // namespace kel::setops::dense
