#include "sorting/partition_runs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kel::sorting::runs {

namespace {

struct View {
  const double* src;
  ptrdiff_t step;
  double operator[](size_t i) const { return src[static_cast<ptrdiff_t>(i) * step]; }
};

// The end of the run that holds i: the first position after i whose value is out of order with
// the one before it (a NaN is out of order either way). Blocks of 32 pairs count what is out of
// order without a branch per pair, a sum the compiler vectorises.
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

// Runs up to which the value is found by binary searches alone.
constexpr size_t kFewRuns = 32;

struct Window {
  size_t lo, hi;  // a stretch of a run, in ascending order
};

// The value at position k of the values in the windows w (one per run, in place) sorted, the
// windows left holding every value equal to it. Each round splits them at the weighted median
// of their middle values: half the weight has its middle no greater, so at least a quarter of
// the values is no greater, and as many no less, and the side without k goes. A few values
// left per run are gathered and selected.
double narrow_to(View x, const std::vector<Run>& runs, std::vector<Window>& w, size_t k) {
  struct Middle {
    double v;
    size_t weight;
  };
  std::vector<size_t> live;  // runs whose window is not empty
  for (size_t i = 0; i < runs.size(); ++i)
    if (w[i].lo < w[i].hi) live.push_back(i);
  std::vector<Middle> mids;
  std::vector<Window> cut(runs.size());
  for (;;) {
    size_t total = 0;
    for (size_t i : live) total += w[i].hi - w[i].lo;
    if (total <= 64 + 32 * live.size()) {
      std::vector<double> left;
      left.reserve(total);
      for (size_t i : live)
        for (size_t t = w[i].lo; t < w[i].hi; ++t) left.push_back(value(x, runs[i], t));
      std::nth_element(left.begin(), left.begin() + static_cast<ptrdiff_t>(k), left.end());
      return left[k];
    }
    mids.clear();
    for (size_t i : live) mids.push_back({value(x, runs[i], w[i].lo + (w[i].hi - w[i].lo) / 2), w[i].hi - w[i].lo});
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
    for (size_t i : live) {
      const size_t l = bound<false>(x, runs[i], w[i].lo, w[i].hi, q);
      const size_t u = bound<true>(x, runs[i], l, w[i].hi, q);
      cut[i] = {l, u};
      below += l - w[i].lo;
      upto += u - w[i].lo;
    }
    if (k >= below && k < upto) {
      for (size_t i : live) w[i] = cut[i];
      return q;
    }
    const bool lower = k < below;
    if (!lower) k -= upto;
    size_t kept = 0;
    for (size_t i : live) {
      if (lower) w[i].hi = cut[i].lo;
      else w[i].lo = cut[i].hi;
      if (w[i].lo < w[i].hi) live[kept++] = i;
    }
    live.resize(kept);
  }
}

// The value at position k of the lane sorted, w left with a window per run that holds every
// value equal to it. Two order statistics of a sample of the lane most likely bracket it closely
// (two standard deviations of the sample's rank on either side); two binary searches per
// run count what is below the lower and up to the upper, and when k falls between, the values
// between are gathered and selected. A binary search in a run far from the others is a few cache
// misses, so they are kept to two per run here, where halving rounds would take many.
double kth_value(View x, const std::vector<Run>& runs, size_t n, size_t k, std::vector<Window>& w) {
  w.resize(runs.size());
  if (runs.size() <= kFewRuns) {  // the rounds of binary searches alone cost less than a sample
    for (size_t i = 0; i < runs.size(); ++i) w[i] = {0, length(runs[i])};
    return narrow_to(x, runs, w, k);
  }
  const size_t s = std::min<size_t>(1024, n / 16);
  std::vector<double> sample(s);
  for (size_t t = 0; t < s; ++t) sample[t] = x[(2 * t + 1) * n / (2 * s)];
  const size_t at = k * s / n, d = static_cast<size_t>(std::sqrt(static_cast<double>(s)));
  const size_t ia = at > d ? at - d : 0, ib = std::min(s - 1, at + d);
  std::nth_element(sample.begin(), sample.begin() + static_cast<ptrdiff_t>(ib), sample.end());
  const double b = sample[ib];
  std::nth_element(sample.begin(), sample.begin() + static_cast<ptrdiff_t>(ia), sample.begin() + static_cast<ptrdiff_t>(ib));
  const double a = ia < ib ? sample[ia] : b;
  size_t below = 0, upto = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const size_t len = length(runs[i]);
    const size_t l = bound<false>(x, runs[i], 0, len, a);
    const size_t u = bound<true>(x, runs[i], l, len, b);
    w[i] = {l, u};
    below += l;
    upto += u;
  }
  if (k >= below && k < upto) {
    std::vector<double> between;
    between.reserve(upto - below);
    for (size_t i = 0; i < runs.size(); ++i)
      for (size_t t = w[i].lo; t < w[i].hi; ++t) between.push_back(value(x, runs[i], t));
    const auto at_k = between.begin() + static_cast<ptrdiff_t>(k - below);
    std::nth_element(between.begin(), at_k, between.end());
    return *at_k;
  }
  // the bracket missed: the side of it that holds k
  for (size_t i = 0; i < runs.size(); ++i) {
    if (k < below) w[i] = {0, w[i].lo};
    else w[i] = {w[i].hi, length(runs[i])};
  }
  return narrow_to(x, runs, w, k < below ? k : k - upto);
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
  std::vector<Window> w;
  const double y = kth_value(x, runs, n, k, w);
  // Every class is one stretch of each run in ascending order; the classes follow each other.
  const bool y_below_p = y < p;
  std::vector<std::array<size_t, 5>> cuts(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run& r = runs[i];
    const size_t len = length(r);
    std::array<size_t, 5>& c = cuts[i];
    c[0] = 0;
    c[4] = len;
    // the values equal to Y are inside w[i]
    const size_t ly = bound<false>(x, r, w[i].lo, w[i].hi, y), uy = bound<true>(x, r, ly, w[i].hi, y);
    if (y_below_p) {  // below Y, equal to Y, between, from p on
      c[1] = ly;
      c[2] = uy;
      c[3] = bound<false>(x, r, uy, len, p);
    } else {  // below p, from p to below Y, equal to Y, above Y
      c[1] = bound<false>(x, r, 0, ly, p);
      c[2] = ly;
      c[3] = uy;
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

namespace {

// How many of the values of each non-decreasing stretch [b[i], b[i] + n[i]) of v, i < m <= 8,
// are below p, into n: binary searches whose steps are selects, not branches (the side taken
// is a coin toss), in lockstep, so that the cache misses of a long range overlap.
void count_below(const double* v, size_t* b, size_t* n, size_t m, double p) {
  size_t start[8];
  for (size_t i = 0; i < m; ++i) start[i] = b[i];
  for (bool more = true; more;) {
    more = false;
    for (size_t i = 0; i < m; ++i) {
      const size_t half = n[i] / 2;
      b[i] = half != 0 && v[b[i] + half - 1] < p ? b[i] + half : b[i];
      n[i] -= half;
      more |= n[i] > 1;
    }
  }
  for (size_t i = 0; i < m; ++i) n[i] = b[i] - start[i] + (n[i] == 1 && v[b[i]] < p);
}

}  // namespace

// Blocks of 32 pairs count the breaks without a branch per pair, a sum the compiler vectorises;
// the blocks with any are noted, and read for their positions only once the count is known to
// stay within most, so a range of many breaks costs a count of its first ones.
bool stretch_starts(const double* v, size_t lo, size_t hi, size_t most, std::vector<size_t>& starts) {
  constexpr size_t kBlock = 32;
  starts.resize(most + 1);  // room for the blocks noted before the count passes most
  size_t i = lo, broken = 0, blocks = 0;
  for (; i + kBlock < hi; i += kBlock) {
    size_t in_block = 0;
    for (size_t u = 0; u < kBlock; ++u) in_block += !(v[i + u] <= v[i + u + 1]);
    broken += in_block;
    if (broken > most) return false;
    starts[blocks] = i;  // noted without a branch: on a lane of many breaks, about every other block
    blocks += in_block != 0;
  }
  for (size_t u = i; u + 1 < hi; ++u) broken += !(v[u] <= v[u + 1]);
  if (broken > most) return false;
  starts.resize(blocks);
  for (size_t b = 0; b < blocks; ++b)
    for (size_t u = starts[b]; u < starts[b] + kBlock; ++u)
      if (!(v[u] <= v[u + 1])) starts.push_back(u + 1);
  for (; i + 1 < hi; ++i)
    if (!(v[i] <= v[i + 1])) starts.push_back(i + 1);
  starts.erase(starts.begin(), starts.begin() + static_cast<ptrdiff_t>(blocks));
  return true;
}

// A queue up to this long is taken out and put back by plain loops.
constexpr size_t kShortQueue = 16;

namespace {

// The queue's first r records gone to its back: the pieces they fill, the last one cut. Each
// piece moved is paid from budget.
void turn_pieces(PassRoom& room, size_t r, size_t& budget) {
  while (r != 0 && budget != 0) {
    --budget;
    const size_t h = room.queue[room.head];
    if (h <= r) {
      room.queue.push_back(h);
      ++room.head;
      r -= h;
    } else {
      room.queue[room.head] = h - r;
      room.queue.push_back(r);
      r = 0;
    }
  }
}

}  // namespace

size_t stretch_pass(double* v, double* t, size_t lo, size_t hi, std::span<const size_t> starts, PassRoom& room) {
  const double p = v[hi];
  room.fronts.clear();
  room.queue.clear();
  room.head = 0;
  room.kept = true;
  size_t budget = (hi - lo) / kPieceWork;
  // The fronts of every stretch first (they depend on the pivot alone), eight at a time.
  const size_t m = starts.size() + 1;
  room.counts.resize(m);
  for (size_t a = 0; a < m; a += 8) {
    size_t b[8];
    const size_t g = std::min<size_t>(8, m - a);
    for (size_t i = 0; i < g; ++i) {
      b[i] = a + i == 0 ? lo : starts[a + i - 1];
      room.counts[a + i] = (a + i < starts.size() ? starts[a + i] : hi) - b[i];
    }
    count_below(v, b, room.counts.data() + a, g, p);
  }
  size_t j = lo, s = lo;
  for (size_t a = 0; a < m; ++a) {
    const size_t e = a < starts.size() ? starts[a] : hi;
    const size_t c = room.counts[a];
    const size_t d = s - j;
    if (c != 0 && d != 0) {
      if (c <= d) {
        for (size_t i = 0; i < c; ++i) {
          std::swap(v[j + i], v[s + i]);
          std::swap(t[j + i], t[s + i]);
        }
      } else if (d <= kShortQueue) {  // the common case of a pivot near the top: no calls but the moves
        double sv[kShortQueue], stt[kShortQueue];
        for (size_t i = 0; i < d; ++i) {
          sv[i] = v[j + i];
          stt[i] = t[j + i];
        }
        std::memmove(v + j, v + s, c * sizeof(double));
        std::memmove(t + j, t + s, c * sizeof(double));
        for (size_t i = 0, r = c % d; i < d; ++i, r = r + 1 == d ? 0 : r + 1) {
          v[j + c + i] = sv[r];
          t[j + c + i] = stt[r];
        }
      } else {
        room.qv.assign(v + j, v + s);
        room.qt.assign(t + j, t + s);
        std::memmove(v + j, v + s, c * sizeof(double));
        std::memmove(t + j, t + s, c * sizeof(double));
        const size_t r = c % d;
        std::copy(room.qv.begin() + static_cast<ptrdiff_t>(r), room.qv.end(), v + j + c);
        std::copy(room.qt.begin() + static_cast<ptrdiff_t>(r), room.qt.end(), t + j + c);
        std::copy(room.qv.begin(), room.qv.begin() + static_cast<ptrdiff_t>(r), v + j + c + d - r);
        std::copy(room.qt.begin(), room.qt.begin() + static_cast<ptrdiff_t>(r), t + j + c + d - r);
      }
      if (room.kept) turn_pieces(room, c % d, budget);
    }
    if (room.kept) {
      if (c != 0 && j != lo) room.fronts.push_back(j);
      if (e - s > c) room.queue.push_back(e - s - c);
      room.kept = budget != 0;
    }
    j += c;
    s = e;
  }
  return j;
}

}  // namespace kel::sorting::runs
