// partition and argpartition along an axis. With several kth positions each later selection
// works only on the range after the previous position, so every requested position ends with
// the value a full sort puts there.
#include <algorithm>
#include <bit>
#include <cmath>

#include "sorting/sort.hpp"
#include "sorting/sorting.hpp"

namespace kel::sorting {

namespace {

// The selection of partition orders NaN after every number (all NaNs alike), which is a
// consistent order, so the quickselect always narrows and Y is well defined.
struct NanLastLess {
  bool operator()(double x, double y) const { return x < y || (std::isnan(y) && !std::isnan(x)); }
};

// Insertion sort of a small range: an element moves before another only when that other is
// strictly greater.
void small_sort(double* h, size_t n) {
  NanLastLess less;
  stable::insertion(h, n, less);
}

// The value at position k of h[0..n) sorted ascending; rearranges h.
double select_value(double* h, size_t n, size_t k, std::vector<double>& scratch) {
  NanLastLess less;
  size_t lo = 0, hi = n;  // the range still searched, [lo, hi), always holding k
  // Rounds of median-of-three quickselect before falling back to a full sort of the range.
  size_t budget = 2 * static_cast<size_t>(std::bit_width(n)) + 4;
  for (;;) {
    const size_t m = hi - lo;
    if (m <= 5) {
      small_sort(h + lo, m);
      return h[k];
    }
    if (budget-- == 0) {
      stable::sort(std::span<double>(h + lo, m), less, scratch);
      return h[k];
    }
    double a = h[lo], b = h[lo + m / 2], c = h[hi - 1];
    if (less(b, a)) std::swap(a, b);
    if (less(c, b)) std::swap(b, c);
    if (less(b, a)) std::swap(a, b);
    const double p = b;
    // Three groups: [lo, lt) below p, [lt, gt) equal to p, [gt, hi) above p. The pivot's own
    // element is in the middle group, so each round removes at least one element.
    size_t lt = lo, i = lo, gt = hi;
    while (i < gt) {
      if (less(h[i], p)) std::swap(h[lt++], h[i++]);
      else if (less(p, h[i])) std::swap(h[i], h[--gt]);
      else ++i;
    }
    if (k < lt) hi = lt;
    else if (k < gt) return p;
    else lo = gt;
  }
}

// Rebuilds h[0..n) as the elements below Y, equal to Y, then the rest (above Y and NaN),
// each group in its current order (through tmp, of n elements).
void regroup(double* h, size_t n, double y, double* tmp) {
  size_t nlt = 0, neq = 0;
  for (size_t i = 0; i < n; ++i) {
    nlt += h[i] < y;
    neq += h[i] == y;
  }
  size_t a = 0, b = nlt, c = nlt + neq;
  for (size_t i = 0; i < n; ++i) {
    const double z = h[i];
    if (z < y) tmp[a++] = z;
    else if (z == y) tmp[b++] = z;
    else tmp[c++] = z;
  }
  std::copy(tmp, tmp + n, h);
}

// a when f, else b, without a branch.
inline uint64_t pick(bool f, uint64_t a, uint64_t b) {
  const uint64_t m = uint64_t(0) - uint64_t(f);
  return (a & m) | (b & ~m);
}

struct Pair {
  double value;
  uint64_t t;
};

// Lomuto quickselect of position k over P[lo..hi] (inclusive), middle element as pivot.
void select_pair(Pair* P, size_t lo, size_t hi, size_t k) {
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    std::swap(P[mid], P[hi]);
    const double pivot = P[hi].value;
    size_t j = lo;
    // The swap of P[j] and P[s] when P[s] is below the pivot, as two unconditional stores
    // (P[j] first, so j == s is the swap of a record with itself): on random data the test
    // is a coin toss, which a branch would mispredict half the time.
    for (size_t s = lo; s < hi; ++s) {
      const Pair x = P[s], y = P[j];
      const bool below = pivot > x.value;
      const uint64_t xv = std::bit_cast<uint64_t>(x.value), yv = std::bit_cast<uint64_t>(y.value);
      P[j] = Pair{std::bit_cast<double>(pick(below, xv, yv)), pick(below, x.t, y.t)};
      P[s] = Pair{std::bit_cast<double>(pick(below, yv, xv)), pick(below, y.t, x.t)};
      j += below;
    }
    std::swap(P[j], P[hi]);
    if (j == k) return;
    if (j < k) lo = j + 1;
    else hi = j - 1;  // j > k >= lo, so no wrap
  }
}

// Checks the axis and normalises kth against the lane length: ascending, distinct.
Result<std::pair<size_t, std::vector<size_t>>> prepare(const Array& data, int64_t axis,
                                                      std::span<const int64_t> kth) {
  auto k = axes::normalize_axis(axis, data.ndim(), "axis out of bounds");
  if (!k) return fail(ApiError::from(k.error()));
  const int64_t L = static_cast<int64_t>(data.dim(*k));
  std::vector<size_t> ks;
  ks.reserve(kth.size());
  for (int64_t q : kth) {
    const int64_t v = q < 0 ? q + L : q;  // L < 2^60: no overflow
    if (v < 0 || v >= L) return value_error("kth out of bounds");
    ks.push_back(static_cast<size_t>(v));
  }
  stable::sort(std::span<size_t>(ks), [](size_t a, size_t b) { return a < b; });
  ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
  return std::pair{*k, std::move(ks)};
}

}  // namespace

// The input is read in place, lane by lane, into the row-major result (a flat copy of it first
// would give the same values).
Result<Array> partition_along(const Array& data, int64_t axis, std::span<const int64_t> kth) {
  if (data.ndim() == 0) return data.to_c();
  auto prep = prepare(data, axis, kth);
  if (!prep) return fail(prep.error());
  const auto& [k, ks] = *prep;
  const Lanes ln = lanes_of(data.shape(), k);
  const size_t L = ln.len;
  if (ks.empty() || L == 0 || ln.count() == 0) return data.to_c();
  Array out = unwrap_shape(Array::uninit(data.shape()));
  // A lane is worked on where it ends up when that is contiguous (the last axis), else in h.
  std::vector<double> h(ln.inner == 1 ? 0 : L), tmp(L), scratch;
  const ptrdiff_t step = data.stride(k);
  double* w = out.ptr();
  for (size_t q = 0; q < ln.count(); ++q) {
    const double* src = data.ptr() + axes::lane_offset(data.shape(), data.strides(), k, ln, q);
    double* dst = w + ln.start(q);
    double* lane = ln.inner == 1 ? dst : h.data();
    if (step == 1) std::copy(src, src + L, lane);
    else for (size_t t = 0; t < L; ++t) lane[t] = src[static_cast<ptrdiff_t>(t) * step];
    size_t start = 0;
    for (size_t kk : ks) {
      const size_t n = L - start;
      const double y = select_value(lane + start, n, kk - start, scratch);
      regroup(lane + start, n, y, tmp.data());
      start = kk + 1;
    }
    if (ln.inner != 1)
      for (size_t t = 0; t < L; ++t) dst[t * ln.inner] = lane[t];
  }
  return out;
}

Result<Array> argpartition_along(const Array& data, int64_t axis, std::span<const int64_t> kth) {
  if (data.ndim() == 0) return Array::scalar(0.0);
  auto prep = prepare(data, axis, kth);
  if (!prep) return fail(prep.error());
  const auto& [k, ks] = *prep;
  Array out = unwrap_shape(Array::uninit(data.shape()));
  const Lanes ln = lanes_of(data.shape(), k);
  const size_t L = ln.len;
  if (L == 0 || ln.count() == 0) return out;
  std::vector<Pair> P(L);
  const ptrdiff_t step = data.stride(k);
  double* o = out.ptr();
  for (size_t q = 0; q < ln.count(); ++q) {
    const double* src = data.ptr() + axes::lane_offset(data.shape(), data.strides(), k, ln, q);
    for (size_t t = 0; t < L; ++t) P[t] = Pair{src[static_cast<ptrdiff_t>(t) * step], t};
    if (L > 1) {
      size_t lo = 0;
      for (size_t kk : ks) {
        select_pair(P.data(), lo, L - 1, kk);
        lo = kk + 1;
      }
    }
    const size_t s0 = ln.start(q);
    for (size_t t = 0; t < L; ++t) o[s0 + t * ln.inner] = static_cast<double>(P[t].t);
  }
  return out;
}

}  // namespace kel::sorting
