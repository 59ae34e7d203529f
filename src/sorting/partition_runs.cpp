#include "sorting/partition_runs.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kel::sorting::runs {

namespace {

struct View {
  const double* src;
  ptrdiff_t step;
  double operator[](size_t i) const { return src[static_cast<ptrdiff_t>(i) * step]; }
};

// The end of the run from i: the first position after i whose value is not reached by the
// step from the one before (NaN ends a run on either side). Blocks of 16 pairs are tested
// without a branch each, which the compiler vectorises.
template <bool Down>
size_t run_end(const double* v, size_t i, size_t n) {
  const auto in_order = [](double a, double b) { return Down ? b <= a : a <= b; };
  constexpr size_t kBlock = 32;
  while (i + kBlock < n) {
    uint64_t broken = 0;
    for (size_t t = 0; t < kBlock; ++t) broken += !in_order(v[i + t], v[i + t + 1]);
    if (broken != 0) break;
    i += kBlock;
  }
  while (i + 1 < n && in_order(v[i], v[i + 1])) ++i;
  return i + 1;
}

template <bool Down>
size_t run_end(View x, size_t i, size_t n) {
  if (x.step == 1) return run_end<Down>(x.src, i, n);
  const auto in_order = [](double a, double b) { return Down ? b <= a : a <= b; };
  while (i + 1 < n && in_order(x[i], x[i + 1])) ++i;
  return i + 1;
}

// Value t of run r in ascending order.
inline double value(View x, const Run& r, size_t t) { return r.down ? x[r.end - 1 - t] : x[r.begin + t]; }

size_t length(const Run& r) { return r.end - r.begin; }

// The first t in [lo, hi) whose value is not below v (Above: is above v), else hi.
template <bool Above>
size_t bound(View x, const Run& r, size_t lo, size_t hi, double v) {
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const double y = value(x, r, mid);
    if (Above ? !(v < y) : y < v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The value at position k of the lane sorted. Each round splits the values still in question
// at the weighted median of the middle values of their stretches of the runs: half the weight
// has its middle no greater, so at least a quarter of the values is no greater, and as many no
// less, and the side without k goes. A few values left per run are gathered and selected.
double kth_value(View x, const std::vector<Run>& runs, size_t k) {
  struct Window {
    size_t run, lo, hi;
  };
  struct Middle {
    double v;
    size_t weight;
  };
  std::vector<Window> w;
  w.reserve(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) w.push_back({i, 0, length(runs[i])});
  std::vector<Middle> mids;
  std::vector<size_t> cut(2 * runs.size());
  for (;;) {
    size_t total = 0;
    for (const Window& s : w) total += s.hi - s.lo;
    if (total <= 64 + 32 * w.size()) {
      std::vector<double> left;
      left.reserve(total);
      for (const Window& s : w)
        for (size_t t = s.lo; t < s.hi; ++t) left.push_back(value(x, runs[s.run], t));
      std::nth_element(left.begin(), left.begin() + static_cast<ptrdiff_t>(k), left.end());
      return left[k];
    }
    mids.clear();
    for (const Window& s : w) mids.push_back({value(x, runs[s.run], s.lo + (s.hi - s.lo) / 2), s.hi - s.lo});
    // Equal middles are next to each other whatever their order, so the value taken is the same.
    std::sort(mids.begin(), mids.end(), [](const Middle& a, const Middle& b) { return a.v < b.v; });
    double q = mids.back().v;
    size_t acc = 0;
    for (const Middle& m : mids) {
      acc += m.weight;
      if (2 * acc >= total) {
        q = m.v;
        break;
      }
    }
    size_t below = 0, upto = 0;
    for (size_t i = 0; i < w.size(); ++i) {
      const Run& r = runs[w[i].run];
      const size_t l = bound<false>(x, r, w[i].lo, w[i].hi, q);
      const size_t u = bound<true>(x, r, l, w[i].hi, q);
      cut[2 * i] = l;
      cut[2 * i + 1] = u;
      below += l - w[i].lo;
      upto += u - w[i].lo;
    }
    if (k >= below && k < upto) return q;
    const bool lower = k < below;
    if (!lower) k -= upto;
    size_t kept = 0;
    for (size_t i = 0; i < w.size(); ++i) {
      Window s = w[i];
      if (lower) s.hi = cut[2 * i];
      else s.lo = cut[2 * i + 1];
      if (s.lo < s.hi) w[kept++] = s;
    }
    w.resize(kept);
  }
}

double median3(double a, double b, double c) {
  if (b < a) std::swap(a, b);
  if (c < b) std::swap(b, c);
  if (b < a) std::swap(a, b);
  return b;
}

}  // namespace

bool find(const double* src, ptrdiff_t step, size_t n, std::vector<Run>& runs) {
  runs.clear();
  if (n < kMinLength) return false;
  const View x{src, step};
  // Values spread evenly over the lane that are already in order, one way or the other, say
  // the lane is as good as one run, where the quickselect's first split is at the middle: the
  // whole scan is then spared.
  bool up = true, down = true;
  for (size_t s = 1; s <= kSamples; ++s) {
    const double a = x[(s - 1) * (n - 1) / kSamples], b = x[s * (n - 1) / kSamples];
    up &= a <= b;
    down &= b <= a;
  }
  if (up || down) return false;
  size_t i = 0;
  while (i < n) {
    if (runs.size() > 1 + i / kMeanRun) return false;
    const double first = x[i];
    if (first != first) return false;  // a NaN is a run of its own, so it starts one
    const bool down = i + 1 < n && x[i + 1] < first;
    const size_t end = down ? run_end<true>(x, i, n) : run_end<false>(x, i, n);
    runs.push_back({i, end, down});
    i = end;
  }
  return runs.size() >= 2;
}

void select(const double* src, ptrdiff_t step, size_t n, size_t k, const std::vector<Run>& runs, double* out) {
  const View x{src, step};
  const double p = median3(x[0], x[n / 2], x[n - 1]);
  const double y = kth_value(x, runs, k);
  // Every class is one stretch of each run in ascending order; the classes follow each other.
  const bool y_below_p = y < p;
  std::vector<std::array<size_t, 5>> cuts(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    const size_t len = length(r);
    std::array<size_t, 5>& c = cuts[i];
    c[0] = 0;
    c[4] = len;
    if (y_below_p) {  // below Y, equal to Y, between, from p on
      c[1] = bound<false>(x, r, 0, len, y);
      c[2] = bound<true>(x, r, c[1], len, y);
      c[3] = bound<false>(x, r, c[2], len, p);
    } else {  // below p, from p to below Y, equal to Y, above Y
      c[1] = bound<false>(x, r, 0, len, p);
      c[2] = bound<false>(x, r, c[1], len, y);
      c[3] = bound<true>(x, r, c[2], len, y);
    }
  }
  size_t o = 0;
  for (size_t cls = 0; cls < 4; ++cls) {
    for (size_t i = 0; i < runs.size(); ++i) {
      const Run& r = runs[i];
      const size_t s = cuts[i][cls], e = cuts[i][cls + 1];
      if (s == e) continue;
      const size_t from = r.down ? r.end - e : r.begin + s;  // the stretch in lane positions
      const size_t m = e - s;
      if (step == 1) {
        std::copy(src + from, src + from + m, out + o);
      } else {
        for (size_t t = 0; t < m; ++t) out[o + t] = x[from + t];
      }
      o += m;
    }
  }
}

}  // namespace kel::sorting::runs
