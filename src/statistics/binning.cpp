// Histograms, bin counts and digitize.
#include <algorithm>
#include <cmath>
#include <limits>

#include <emmintrin.h>

#include "lib/core/memory.hpp"
#include "lib/core/simd.hpp"
#include "sorting/sort.hpp"
#include "statistics/kernels.hpp"
#include "statistics/statistics.hpp"
#include "threadpool/pool.hpp"

namespace kel::stats {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Counts from this many bins on (2 MiB) lie past the private caches: their increments miss.
constexpr uint64_t kFarCounts = uint64_t(1) << 18;

// Counts of `writes` values.
Result<Array> zeros_of_length(uint64_t n, size_t writes) {
  auto len = checked_length(n);
  if (!len) return fail(len.error());
  return unwrap_shape(Array::zeros(Shape{*len}, writes));
}

// bins + 1 edges, refused as a length beyond the limit.
Result<size_t> edge_count(uint64_t bins) {
  if (bins == UINT64_MAX) return fail(ApiError::memory());
  return checked_length(bins + 1);
}

// The running extremes of histogram2d_qz: e replaces the running value unless it is beyond
// it, so a NaN takes over and the next value replaces it.
void list_extremes(const double* v, size_t n, double& lo, double& hi) {
  lo = kInf, hi = -kInf;
  for (size_t i = 0; i < n; ++i) {
    if (!(v[i] > lo)) lo = v[i];
    if (!(hi > v[i])) hi = v[i];
  }
}

uint64_t grid_bin(double v, double lo, double span, uint64_t bins, double fbins) {
  if (span == 0.0) return 0;
  const uint64_t b = float_to_uint64(std::trunc(((v - lo) / span) * fbins));
  return b > bins - 1 ? bins - 1 : b;
}

}  // namespace

Result<Histogram> histogram(const Array& a, uint64_t bins, std::optional<std::pair<double, double>> range) {
  const RowMajor buf(a);
  const double* v = buf.data();
  const size_t n = a.size();
  double lower, upper;
  if (range) {
    lower = range->first, upper = range->second;
  } else {
    lower = kInf, upper = -kInf;
    for (size_t i = 0; i < n; ++i) {
      if (v[i] < lower) lower = v[i];
      if (v[i] > upper) upper = v[i];
    }
  }
  const double fbins = static_cast<double>(bins);
  const double width = (upper - lower) / fbins;
  if (width == 0.0) {
    return Histogram{Array::vector(std::vector<double>{static_cast<double>(n)}),
                     Array::vector(std::vector<double>{lower, upper})};
  }
  if (bins == 0) {
    for (size_t i = 0; i < n; ++i)
      if (!(v[i] > upper || v[i] < lower)) return value_error("bins must be positive");
  }
  auto ne = edge_count(bins);
  if (!ne) return fail(ne.error());
  Array counts = unwrap_shape(Array::zeros(Shape{static_cast<size_t>(bins)}, n));
  Array edges = unwrap_shape(Array::uninit(Shape{*ne}));
  double* e = edges.ptr();
  for (size_t k = 0; k < *ne; ++k) e[k] = lower + width * static_cast<double>(k);
  double* c = counts.ptr();
  const uint64_t last = bins - 1;
  for (size_t i = 0; i < n; ++i) {
    const double x = v[i];
    if (x > upper || x < lower) continue;
    uint64_t b = float_to_uint64(std::trunc((x - lower) / width));
    b = b > last ? last : b;
    c[b] += 1.0;
  }
  return Histogram{std::move(counts), std::move(edges)};
}

Result<Histogram2d> histogram2d(const Array& x, const Array& y, uint64_t bins) {
  const RowMajor xb(x), yb(y);
  const size_t nx = x.size(), ny = y.size(), pairs = std::min(nx, ny);
  double xlo, xhi, ylo, yhi;
  list_extremes(xb.data(), nx, xlo, xhi);
  list_extremes(yb.data(), ny, ylo, yhi);
  const double xspan = xhi - xlo, yspan = yhi - ylo;
  if (bins == 0 && pairs != 0) return value_error("bins must be positive");
  auto ne = edge_count(bins);
  if (!ne) return fail(ne.error());
  if (bins != 0 && bins > UINT64_MAX / bins) return fail(ApiError::memory());
  auto cells = checked_length(bins * bins);
  if (!cells) return fail(cells.error());
  const size_t nb = static_cast<size_t>(bins);
  Histogram2d h{unwrap_shape(Array::zeros(Shape{nb, nb}, pairs)), {}, {}};
  const double fbins = static_cast<double>(bins);
  double* c = h.counts.ptr();
  for (size_t i = 0; i < pairs; ++i) {
    const uint64_t bx = grid_bin(xb.data()[i], xlo, xspan, bins, fbins);
    const uint64_t by = grid_bin(yb.data()[i], ylo, yspan, bins, fbins);
    c[bx * nb + by] += 1.0;
  }
  h.x_edges.resize(*ne);
  h.y_edges.resize(*ne);
  for (size_t k = 0; k < *ne; ++k) {
    h.x_edges[k] = xlo + (xspan * static_cast<double>(k)) / fbins;
    h.y_edges[k] = ylo + (yspan * static_cast<double>(k)) / fbins;
  }
  return h;
}

Result<Array> bincount(const Array& x, uint64_t minlength) {
  const RowMajor buf(x);
  const double* v = buf.data();
  const size_t n = x.size();
  // The signed conversion is monotonic, NaN going to 0: the largest conversion is that of
  // the largest value (with 0 when a NaN was met).
  bool nan = false;
  const double top = n == 0 ? -1.0 : simd::active().max_nan(v, n, -1.0, &nan);
  int64_t m = float_to_int64(top);
  if (nan) m = std::max<int64_t>(m, 0);
  const uint64_t len = std::max(static_cast<uint64_t>(m) + 1, minlength);  // m >= -1: no wrap
  auto out = zeros_of_length(len, n);
  if (!out) return out;
  double* c = out->ptr();
  // The truncating conversion gives the bin, or INT64_MIN for NaN and values beyond 64 bits;
  // one unsigned test then keeps exactly the values with -1 < v < len (len is far below 2^53
  // once allocated), with no compare of floats on the road of every count.
  // Labels come sorted or repeated: neighbours then add into one count, and each increment
  // waits for the store of the one before. Eight equal values in a row (equal values share a
  // bin) are counted by one increment of 8; the counts are whole numbers, exact either way.
  auto count_one = [&](double e) {
    const uint64_t b = static_cast<uint64_t>(_mm_cvttsd_si64(_mm_set_sd(e)));
    if (b < len) c[b] += 1.0;
    else if (e != e) c[0] += 1.0;
  };
  // Only where the first values show such runs: elsewhere the test of each group costs more
  // than it saves (a short list of distinct labels most of all).
  size_t equal_neighbours = 0;
  const size_t probe = std::min<size_t>(n, 64);
  for (size_t i = 1; i < probe; ++i) equal_neighbours += v[i] == v[i - 1];
  if (len < kFarCounts && 2 * equal_neighbours >= probe) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const double* g = v + i;
      // The ends first: most groups of other lists differ there, and the test stops.
      if (g[0] == g[7] && g[0] == g[1] && g[0] == g[2] && g[0] == g[3] && g[0] == g[4] && g[0] == g[5] &&
          g[0] == g[6]) {
        const uint64_t b = static_cast<uint64_t>(_mm_cvttsd_si64(_mm_set_sd(g[0])));
        if (b < len) c[b] += 8.0;
      } else {
        for (int k = 0; k < 8; ++k) count_one(g[k]);
      }
    }
    for (; i < n; ++i) count_one(v[i]);
    return out;
  }
  // The counts of a large result are scattered misses: the bin kAhead values on is asked for
  // early (a value outside asks for bin 0), so that several misses are on the way at once.
  constexpr size_t kAhead = 32;
  size_t i = 0;
  if (len >= kFarCounts)
    for (; i + kAhead < n; ++i) {
      const uint64_t ahead = static_cast<uint64_t>(_mm_cvttsd_si64(_mm_set_sd(v[i + kAhead])));
      __builtin_prefetch(c + (ahead < len ? ahead : 0), 1, 3);
      count_one(v[i]);
    }
  // Four labels are read before their counts are written: once the processor has taken the
  // reads to wait for the writes before them (it may, and then keeps to it), that waits once
  // per four labels instead of once per label.
  for (; i + 4 <= n; i += 4) {
    uint64_t b[4];
    for (int k = 0; k < 4; ++k) b[k] = static_cast<uint64_t>(_mm_cvttsd_si64(_mm_set_sd(v[i + k])));
    for (int k = 0; k < 4; ++k) {
      if (b[k] < len) c[b[k]] += 1.0;
      else if (v[i + k] != v[i + k]) c[0] += 1.0;
    }
  }
  for (; i < n; ++i) count_one(v[i]);
  return out;
}

Result<Array> bincount_weighted(const Array& x, const Array& weights, uint64_t minlength) {
  const size_t n = x.size();
  if (weights.size() < n) return value_error("weights must not be shorter than x");
  const RowMajor buf(x), wbuf(weights);
  const double* v = buf.data();
  // The unsigned conversion is monotonic, NaN going to 0 with the negatives: the largest bin
  // is that of the largest value other than NaN (none: bin 0).
  const uint64_t top = n == 0 ? 0 : float_to_uint64(simd::active().max8(v, n, -kInf));
  if (top == UINT64_MAX) return fail(ApiError::memory());
  auto out = zeros_of_length(std::max(top + 1, minlength), n);
  if (!out) return out;
  double* s = out->ptr();
  const double* w = wbuf.data();
  // Every value is now below the allocated length, far below 2^63.
  for (size_t i = 0; i < n; ++i) {
    const size_t b = v[i] > 0.0 ? static_cast<size_t>(static_cast<int64_t>(v[i])) : 0;
    s[b] += w[i];
  }
  return out;
}

Array digitize(const Array& x, const Array& bins) {
  const RowMajor xb(x);
  // The sorted copy of the bins, in a block of the array allocator (no fresh pages to fault).
  const size_t n = x.size(), m = bins.size();
  memory::Scratch<double> edges(m);
  bins.copy_into(edges.get());
  if (m >= 2) sort_f64_ascending(std::span<double>(edges.get(), m));
  Array out = unwrap_shape(Array::uninit(Shape{n}));
  const double* v = xb.data();
  const double* e = edges.get();
  double* o = out.ptr();
  auto body = [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) o[i] = static_cast<double>(edges_at_or_below(e, m, v[i]));
  };
  if (n >= ParallelThresholds::expensive())
    pool::parallel_for(pool::get_global_pool(), n, 1, body);
  else
    body(0, n);
  return out;
}

}  // namespace kel::stats
