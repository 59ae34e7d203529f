// partition and argpartition along an axis. With several kth positions each later selection
// works only on the range after the previous position, so every requested position ends with
// the value a full sort puts there. partition rebuilds a lane of a few long monotone runs from
// them (partition_runs.hpp) instead of splitting it; argpartition makes the passes of its walk
// over a lane of long sorted stretches a stretch at a time, every record ending where it would.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "sorting/partition_runs.hpp"
#include "sorting/sort.hpp"
#include "sorting/sorting.hpp"
#include "sorting/vsort.hpp"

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

// The tests a split sends to the front: below a number pivot, below a NaN pivot (every number),
// and not above a number pivot (used when the pivot is the least value of the range).
struct Below {
  double p;
  bool operator()(double x) const { return x < p; }
};
struct IsNumber {
  bool operator()(double x) const { return x == x; }
};
struct NotAbove {
  double p;
  bool operator()(double x) const { return x <= p; }
};

inline double pivot_of(Below f) { return f.p; }
inline double pivot_of(IsNumber) { return 0.0; }
inline double pivot_of(NotAbove f) { return f.p; }
inline vsort::Split how_of(Below) { return vsort::Split::below; }
inline vsort::Split how_of(IsNumber) { return vsort::Split::number; }
inline vsort::Split how_of(NotAbove) { return vsort::Split::not_above; }

// Every element is written to both free ends and only the cursor of its side moves, so the
// loop has no branch on the data and no store that a later load of the loop waits on.
#define KEL_PUT(x)                                 \
  do {                                             \
    const double x_ = (x);                         \
    const bool f_ = front(x_);                     \
    out[l] = x_;                                   \
    out[r] = x_;                                   \
    l += f_;                                       \
    r -= !f_;                                      \
  } while (0)

// Writes the n values src[0], src[step], ... to out[0..n): those `front` accepts first, the
// rest from the end down. Returns how many went to the front.
template <class F>
size_t split_into(const double* src, ptrdiff_t step, size_t n, double* out, F front) {
  if (step == 1 && n >= 16 && vsort::select_available())
    return vsort::split_into(src, n, out, pivot_of(front), how_of(front));
  ptrdiff_t l = 0, r = static_cast<ptrdiff_t>(n) - 1;
  if (step == 1)
    for (size_t i = 0; i < n; ++i) KEL_PUT(src[i]);
  else
    for (size_t i = 0; i < n; ++i) KEL_PUT(src[static_cast<ptrdiff_t>(i) * step]);
  return static_cast<size_t>(l);
}

// The same in place. kHold elements from each end are set aside first; the free slots on the
// two sides then always add up to 2 * kHold, and a batch of kHold is read (taken out whole)
// from the side with fewer, so the other side has room for all of it and no write lands on an
// unread element. The vector split follows the same batches, so both arrange alike.
constexpr ptrdiff_t kHold = 64;

template <class F>
size_t split_in_place(double* out, size_t n, F front) {
  if (n < static_cast<size_t>(4 * kHold)) {  // short: swap-always Lomuto
    size_t j = 0;
    for (size_t s = 0; s < n; ++s) {
      const double x = out[s];
      const bool f = front(x);
      out[s] = out[j];
      out[j] = x;
      j += f;
    }
    return j;
  }
  if (vsort::select_available()) return vsort::split_in_place(out, n, pivot_of(front), how_of(front));
  double hold[2 * kHold], batch[kHold];
  std::copy(out, out + kHold, hold);
  std::copy(out + static_cast<ptrdiff_t>(n) - kHold, out + n, hold + kHold);
  ptrdiff_t l = 0, r = static_cast<ptrdiff_t>(n) - 1;          // write cursors
  ptrdiff_t a = kHold, b = static_cast<ptrdiff_t>(n) - kHold;  // unread [a, b)
  while (b - a >= kHold) {
    ptrdiff_t at;
    if (a - l <= r + 1 - b) {
      at = a;
      a += kHold;
    } else {
      b -= kHold;
      at = b;
    }
    std::copy(out + at, out + at + kHold, batch);
    for (ptrdiff_t i = 0; i < kHold; ++i) KEL_PUT(batch[i]);
  }
  const ptrdiff_t m = b - a;  // fewer than kHold: taken out at once, the free slots are one run
  std::copy(out + a, out + b, batch);
  for (ptrdiff_t i = 0; i < m; ++i) KEL_PUT(batch[i]);
  for (ptrdiff_t i = 0; i < 2 * kHold; ++i) KEL_PUT(hold[i]);
  return static_cast<size_t>(l);
}
#undef KEL_PUT

double median3(double a, double b, double c) {
  NanLastLess less;
  if (less(b, a)) std::swap(a, b);
  if (less(c, b)) std::swap(b, c);
  if (less(b, a)) std::swap(a, b);
  return b;
}

// The position of the ninther of nine values spread over the m values from lo: near the
// middle rank for runs, ramps and pipes alike, which the middle element alone is not.
size_t spread_at(const double* v, size_t lo, size_t m) {
  NanLastLess less;
  const auto mid3 = [&](size_t a, size_t b, size_t c) {
    if (less(v[b], v[a])) std::swap(a, b);
    if (less(v[c], v[b])) std::swap(b, c);
    if (less(v[b], v[a])) std::swap(a, b);
    return b;
  };
  size_t s[9];
  for (size_t i = 0; i < 9; ++i) s[i] = lo + (2 * i + 1) * m / 18;
  return mid3(mid3(s[0], s[1], s[2]), mid3(s[3], s[4], s[5]), mid3(s[6], s[7], s[8]));
}

double spread_pivot(const double* v, size_t lo, size_t m) { return v[spread_at(v, lo, m)]; }

// Finds the value at position k of the n values sorted ascending (NaN last) and leaves h[0..n)
// as those below it, those equal to it, then the rest. With src the values are read from src
// at step (the first split writes them into h), else h holds them.
//
// Every split keeps the range that holds k and leaves the elements before it below every
// element in it, those after it above, so the lane needs no regrouping afterwards: the last
// range is sorted (five or fewer, or the fallback) or is exactly the elements equal to the pivot.
void select_value(double* h, size_t n, size_t k, std::vector<double>& scratch, const double* src,
                  ptrdiff_t step, bool& spread) {
  NanLastLess less;
  bool deciding = src != nullptr;  // no split of this lane has taken anything out yet
  if (src != nullptr && n <= 5) {
    for (size_t t = 0; t < n; ++t) h[t] = src[static_cast<ptrdiff_t>(t) * step];
    src = nullptr;
  }
  size_t lo = 0, hi = n;  // the range still searched, [lo, hi), always holding k
  // Once the range is the upper side of a split, lower (that split's pivot) is no more than
  // any of its elements; a pivot equal to it is the least value, and the split that follows
  // takes out every element equal to it, so many equal values cannot make the search quadratic.
  bool bounded = false;
  double lower = 0.0;
  // Rounds of quickselect before falling back to a full sort of the range.
  size_t budget = 2 * static_cast<size_t>(std::bit_width(n)) + 4;
  // Pivots are the median of the first, middle and last element, or, when the first split of
  // 1024 or more that takes anything out takes out fewer than 1/64 (rising then falling, organ
  // pipes, runs of ascending values; random values almost never), the ninther of a spread
  // sample from then on, for the later kth values of the lane too. Only that split decides, so
  // every lane it passes keeps its arrangement.
  const auto pivot = [&](const double* w, size_t m) {
    return spread ? spread_pivot(w, 0, m) : median3(w[0], w[m / 2], w[m - 1]);
  };
  // After a split around p with j elements in front: keep the side that holds k.
  const auto narrow = [&](size_t j, double p) {
    if (k < lo + j) {
      hi = lo + j;
    } else {
      lo += j;
      lower = p;
      bounded = true;
    }
  };
  for (;;) {
    const size_t m = hi - lo;
    double* w = h + lo;
    if (m <= 5) {
      small_sort(w, m);
      return;
    }
    if (budget-- == 0) {
      stable::sort(std::span<double>(w, m), less, scratch);
      return;
    }
    size_t j;
    if (src != nullptr) {  // the first split, straight from the input
      const double p = median3(src[0], src[static_cast<ptrdiff_t>(m / 2) * step],
                               src[static_cast<ptrdiff_t>(m - 1) * step]);
      j = std::isnan(p) ? split_into(src, step, m, w, IsNumber{}) : split_into(src, step, m, w, Below{p});
      src = nullptr;
      narrow(j, p);
    } else {
      const double p = pivot(w, m);
      if (bounded && !less(lower, p)) {
        j = std::isnan(p) ? m : split_in_place(w, m, NotAbove{p});
        if (k < lo + j) return;
        lo += j;
      } else {
        j = std::isnan(p) ? split_in_place(w, m, IsNumber{}) : split_in_place(w, m, Below{p});
        narrow(j, p);
      }
    }
    if (deciding && hi - lo < m) {
      spread = m >= 1024 && hi - lo > m - m / 64;
      deciding = false;
    }
  }
}

// What is known of the values of argpartition's current range: the least and the greatest
// number with how often each occurs, and the count of NaN. It tells whether a pass moves
// anything before the pass is run: nothing is below a pivot equal to the least number (or a
// NaN pivot), and everything is below a greatest number that occurs once when there is no NaN.
struct RangeValues {
  double least = 0.0, most = 0.0;
  size_t n_least = 0, n_most = 0, numbers = 0, nans = 0;
  bool known = false;
};

// Two passes the compiler vectorises: the least and greatest number (x < m ? x : m skips NaN,
// as a vector minimum does) with the NaN count, then how often each extreme occurs.
RangeValues values_of(const double* v, size_t lo, size_t hi) {
  RangeValues r;
  r.known = true;
  double least = std::numeric_limits<double>::infinity(), most = -least;
  size_t nans = 0;
  for (size_t i = lo; i <= hi; ++i) {
    const double x = v[i];
    least = x < least ? x : least;
    most = x > most ? x : most;
    nans += x != x;
  }
  size_t n_least = 0, n_most = 0;
  for (size_t i = lo; i <= hi; ++i) {
    n_least += v[i] == least;
    n_most += v[i] == most;
  }
  r.least = least;
  r.most = most;
  r.n_least = n_least;
  r.n_most = n_most;
  r.nans = nans;
  r.numbers = hi - lo + 1 - nans;
  return r;
}

// Element steps one kth value may take in the exact selection of a range of n before the rest
// goes to select_records instead: 2 n log2 n, what a sort of the range would cost, so the
// exact result is given up only where it would cost more than sorting. Random lanes take about
// 3.4 n steps, and sorted, reversed, nearly sorted lanes and runs of ascending values less;
// lanes of few distinct values or many NaNs stay far below it too, their passes that move
// nothing costing nothing here. Lanes whose middle element is near an end of its range at
// every pass (rising then falling, organ pipes) would take about n^2 / 4 and reach it.
constexpr size_t exact_step_bound(size_t n) { return 2 * n * static_cast<size_t>(std::bit_width(n)); }

// A record of argpartition's selection, for the sort that ends select_records.
struct Record {
  double v, t;
};

inline void swap_records(double* v, double* t, size_t a, size_t b) {
  std::swap(v[a], v[b]);
  std::swap(t[a], t[b]);
}

// Swap-always Lomuto split of the records of [lo, hi] (inclusive) by `front`; returns the end
// of the fronts.
template <class F>
size_t split_records(double* v, double* t, size_t lo, size_t hi, F front) {
  size_t j = lo;
  for (size_t s = lo; s <= hi; ++s) {
    const double x = v[s], xt = t[s];
    const bool f = front(x);
    v[s] = v[j];
    t[s] = t[j];
    v[j] = x;
    t[j] = xt;
    j += f;
  }
  return j;
}

using Pass = size_t (*)(double*, double*, size_t, size_t);

// A lane of long non-decreasing stretches (runs of sorted values, sorted) has its passes run
// by them (runs::stretch_pass).
using runs::kMeanStretch;
using runs::stretch_starts;

struct Stretches {
  bool on = false;
  bool known = false;  // starts are those of the range, the lane's or left by the pass before
  std::vector<size_t> starts;
  runs::PassRoom room;
};

// Whether a lane of L is read as stretches, its starts then in st: not one whose first value
// is not below its last (equal values, whose passes move nothing), nor one whose first eighth
// has more than its share of breaks, which turns down most lanes of breaks spread all over
// (nearly sorted) after a count of a short part of them.
bool lane_stretches(const double* v, size_t L, Stretches& st) {
  const size_t most = L / runs::kLaneMeanStretch;
  return v[0] < v[L - 1] && stretch_starts(v, 0, L / 8, most / 8, st.starts) &&
         stretch_starts(v, 0, L, most, st.starts);
}

// The stretches of [lo, hi) once the middle record has been swapped with the last, at most
// (hi - lo) / kMeanStretch of them, read anew or from those known for [lo, hi]: a break on
// either side of mid, none at hi or after (a stretch cut in two is still in order).
bool pass_stretches(const double* v, size_t lo, size_t mid, size_t hi, Stretches& st) {
  const size_t most = (hi - lo) / kMeanStretch;
  if (!st.known) return stretch_starts(v, lo, hi, most, st.starts);
  std::vector<size_t>& b = st.starts;
  while (!b.empty() && b.back() >= hi) b.pop_back();
  for (size_t at : {mid, mid + 1}) {
    if (at <= lo || at >= hi) continue;
    const auto it = std::lower_bound(b.begin(), b.end(), at);
    if (it == b.end() || *it != at) b.insert(it, at);
  }
  return b.size() <= most;
}

// After a pass by stretches with its pivot swapped to j, the stretches of the side the walk
// keeps, [lo, hi], as the pass left them: the fronts', or the queue's (its first record now at
// hi, which the next pass swaps with its middle one and leaves out). Pieces that have come
// to lie in order one after the other are joined, so a range does not break up pass by pass.
void keep_side(const double* v, Stretches& st, size_t j, size_t lo, size_t hi) {
  runs::PassRoom& room = st.room;
  if (hi + 1 == j) {
    st.starts.swap(room.fronts);
  } else if (lo == j + 1) {
    st.starts.clear();
    size_t at = j;
    for (size_t q = room.head; q < room.queue.size(); ++q) {
      at += room.queue[q];
      if (at > lo && at < hi) st.starts.push_back(at);
    }
  } else {
    return;
  }
  std::erase_if(st.starts, [v](size_t b) { return v[b - 1] <= v[b]; });
  st.known = true;
}

// The selection of position k over the records of [lo, hi] by value, NaN last, once the exact
// one has run past its bound: spread pivots split by the Lomuto pass, and a pivot that is the
// least value of its range takes every record equal to it out at once (with the split below
// it, a three-way split), so equal values narrow the range too. Past 2 log2 n rounds the range
// is sorted.
void select_records(double* v, double* t, size_t lo, size_t hi, size_t k, Pass pass, std::vector<Record>& scratch) {
  NanLastLess less;
  bool bounded = false;  // lower is no more than any value of the range
  double lower = 0.0;
  size_t budget = 2 * static_cast<size_t>(std::bit_width(hi - lo + 1));
  while (lo < hi) {
    const size_t m = hi - lo + 1;
    if (m <= 16 || budget-- == 0) {
      scratch.resize(m);
      for (size_t i = 0; i < m; ++i) scratch[i] = Record{v[lo + i], t[lo + i]};
      std::vector<Record> tmp;
      stable::sort(std::span<Record>(scratch), [](const Record& a, const Record& b) { return NanLastLess{}(a.v, b.v); },
                   tmp);
      for (size_t i = 0; i < m; ++i) {
        v[lo + i] = scratch[i].v;
        t[lo + i] = scratch[i].t;
      }
      return;
    }
    const size_t at = spread_at(v, lo, m);
    const double p = v[at];
    if (bounded && !less(lower, p)) {
      const size_t j = std::isnan(p) ? hi + 1 : split_records(v, t, lo, hi, NotAbove{p});
      if (k < j) return;
      lo = j;
      continue;
    }
    if (std::isnan(p)) {  // every number in front, and the NaNs, all alike, after them
      const size_t j = split_records(v, t, lo, hi, IsNumber{});
      if (k >= j) return;
      hi = j - 1;
      continue;
    }
    // The pivot last, the pass sends what is below it to the front, and it goes between.
    swap_records(v, t, at, hi);
    const size_t j = pass(v, t, lo, hi);
    swap_records(v, t, j, hi);
    if (k == j) return;
    if (k < j) {
      hi = j - 1;
    } else {
      lo = j + 1;
      lower = p;
      bounded = true;
    }
  }
}

// The walk over [lo, hi] once every value there is the least number or NaN: every pass moves
// nothing but its two swaps (the middle record with the last, then the last with the first),
// and the first record leaves, until the first is k. The last record stays in registers.
void walk_level(double* v, double* t, size_t lo, size_t hi, size_t k) {
  double hv = v[hi], ht = t[hi];
  for (;;) {
    const size_t mid = lo + (hi - lo) / 2;
    const double mv = v[mid], mt = t[mid];
    v[mid] = hv;
    t[mid] = ht;
    const double lv = v[lo], lt = t[lo];  // the old last one when mid == lo
    v[lo] = mv;
    t[lo] = mt;
    hv = lv;
    ht = lt;
    if (lo == k || ++lo >= hi) break;
  }
  v[hi] = hv;
  t[hi] = ht;
}

// Lomuto quickselect of position k over the records (v[i], t[i]), i in [lo, hi] (inclusive),
// middle element as pivot. Values and positions sit in two arrays so that the vector pass
// reads a block of each with one load. A pass whose outcome is known without its scan is not
// run: a NaN pivot, or one equal to the range's least number, moves nothing but its two swaps,
// and a greatest number that occurs once, with no NaN, has everything below it (each record
// swaps with itself). What the range holds is counted after a pass that turned out to move
// nothing, and kept as records leave, so runs of equal values cost O(1) a pass.
// With first set, the first pass ran already (vsort::first_pass) and gave it.
constexpr size_t kNoPass = ~size_t(0);

void select_positions(double* v, double* t, size_t lo, size_t hi, size_t k, Pass pass,
                      std::vector<Record>& scratch, Stretches& st, size_t first = kNoPass) {
  RangeValues r;
  const size_t bound = exact_step_bound(hi - lo + 1);
  size_t steps = 0;
  while (lo < hi) {
    if (r.known && r.n_least == r.numbers) {
      walk_level(v, t, lo, hi, k);
      return;
    }
    size_t j;
    bool count = false, knew = false, by_stretches = false;
    double pivot;
    if (first != kNoPass) {  // counted as the walk below counts it
      pivot = v[hi];
      j = first;
      first = kNoPass;
      if (pivot != pivot) {
        ++steps;
      } else {
        steps += hi - lo;
        count = j == lo;
      }
    } else {
      const size_t mid = lo + (hi - lo) / 2;
      swap_records(v, t, mid, hi);
      pivot = v[hi];
      if (pivot != pivot || (r.known && r.numbers > 0 && pivot == r.least)) {
        j = lo;
        ++steps;
      } else if (r.known && r.nans == 0 && pivot == r.most && r.n_most == 1) {
        j = hi;
        ++steps;
      } else {
        if (steps + (hi - lo) > bound) {
          select_records(v, t, lo, hi, k, pass, scratch);
          return;
        }
        // A range that has become too broken stays with the plain pass for the rest of the lane.
        by_stretches = st.on = st.on && pass_stretches(v, lo, mid, hi, st);
        j = st.on ? runs::stretch_pass(v, t, lo, hi, st.starts, st.room) : pass(v, t, lo, hi);
        steps += hi - lo;
        knew = r.known;  // the counts of the range before the pass, still in r
        r.known = false;
        count = j == lo;
      }
    }
    st.known = false;
    swap_records(v, t, j, hi);
    if (j == k) return;
    if (j == lo) {  // the pivot, at lo, leaves the range
      ++lo;
      if (count) {
        if (lo < hi) {
          r = values_of(v, lo, hi);
          steps += hi - lo + 1;
        }
      } else if (r.known) {
        if (pivot != pivot) {
          --r.nans;
        } else {
          --r.numbers;
          --r.n_least;
          r.n_most -= pivot == r.most;
          r.known = r.n_least > 0 || r.numbers == 0;
        }
      }
    } else if (j == hi) {  // so is the greatest, at hi
      --hi;
      r.known = false;
    } else if (j < k) {
      lo = j + 1;
      if (knew && pivot == r.most) {  // above a greatest number only its copies and NaN
        r.numbers = hi - lo + 1 - r.nans;
        r.least = r.most;
        r.n_least = r.n_most = r.numbers;
        r.known = true;
      }
    } else {
      hi = j - 1;  // j > k >= lo, so no wrap
      if (knew && r.n_least == j - lo) {  // below, every copy of the least number and no NaN
        r.numbers = r.n_most = r.n_least;
        r.most = r.least;
        r.nans = 0;
        r.known = true;
      }
    }
    if (by_stretches && st.room.kept) keep_side(v, st, j, lo, hi);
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

// a when f, else b, without a branch.
inline uint64_t pick(bool f, uint64_t a, uint64_t b) {
  const uint64_t m = uint64_t(0) - uint64_t(f);
  return (a & m) | (b & ~m);
}

}  // namespace

// The swap of record j with record s when s is below the pivot, as unconditional stores (j
// first, so j == s is the swap of a record with itself): on random data the test is a coin
// toss, which a branch would mispredict half the time.
size_t lomuto_pass(double* v, double* t, size_t lo, size_t hi) {
  const double pivot = v[hi];
  size_t j = lo;
  for (size_t s = lo; s < hi; ++s) {
    const double x = v[s];
    const bool below = pivot > x;
    const uint64_t xv = std::bit_cast<uint64_t>(x), yv = std::bit_cast<uint64_t>(v[j]);
    const uint64_t xt = std::bit_cast<uint64_t>(t[s]), yt = std::bit_cast<uint64_t>(t[j]);
    v[j] = std::bit_cast<double>(pick(below, xv, yv));
    t[j] = std::bit_cast<double>(pick(below, xt, yt));
    v[s] = std::bit_cast<double>(pick(below, yv, xv));
    t[s] = std::bit_cast<double>(pick(below, yt, xt));
    j += below;
  }
  return j;
}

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
  std::vector<double> h(ln.inner == 1 ? 0 : L), scratch;
  std::vector<runs::Run> run_list;
  const ptrdiff_t step = data.stride(k);
  double* w = out.ptr();
  for (size_t q = 0; q < ln.count(); ++q) {
    const double* src = data.ptr() + axes::lane_offset(data.shape(), data.strides(), k, ln, q);
    double* dst = w + ln.start(q);
    double* lane = ln.inner == 1 ? dst : h.data();
    // The first selection reads the lane from the input; later ones work on the range after
    // the previous position, which holds only values no less than it.
    size_t start = 0;
    bool spread = false, on_runs = false;
    for (size_t kk : ks) {
      // A lane of a few long runs is rebuilt from them (partition_runs.hpp); the range after a
      // position so found is again pieces of those runs. Every other lane, and a later range not
      // read as runs, goes to the quickselect, the latter with the spread pivots at once.
      const size_t m = L - start;
      if (start == 0 ? runs::find(src, step, L, run_list) : on_runs && runs::find(lane + start, 1, m, run_list)) {
        if (start == 0) {
          runs::select(src, step, L, kk, run_list, lane);
        } else {
          scratch.assign(lane + start, lane + L);
          runs::select(scratch.data(), 1, m, kk - start, run_list, lane + start);
        }
        on_runs = spread = true;
      } else {
        select_value(lane + start, m, kk - start, scratch, start == 0 ? src : nullptr, step, spread);
      }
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
  const bool vec = vsort::select_available();
  const Pass pass = vec ? vsort::lomuto_pass : lomuto_pass;
  std::vector<Record> scratch;
  Stretches st;
  // The positions are kept as doubles, in the result itself when the lane is contiguous there.
  // Storage, not vectors: no zero fill, and a long lane's blocks come back from the cache.
  const Storage vs = Storage::uninit(L), ts = Storage::uninit(ln.inner == 1 ? 1 : L);
  double* const v = vs.data();
  double* const t = ts.data();
  const ptrdiff_t step = data.stride(k);
  double* o = out.ptr();
  for (size_t q = 0; q < ln.count(); ++q) {
    const double* src = data.ptr() + axes::lane_offset(data.shape(), data.strides(), k, ln, q);
    double* pos = ln.inner == 1 ? o + ln.start(q) : t;
    // A lane of long stretches has its passes run by them; the first pass of another
    // contiguous lane reads it from the input where its form can, which also counts the
    // positions up: no copy, no count.
    const bool selects = L >= runs::kStretchLane && !ks.empty();
    st.on = selects && step == 1 && lane_stretches(src, L, st);
    const bool fused = !st.on && step == 1 && L > 1 && !ks.empty() && vsort::first_pass_available();
    if (!fused) {
      if (step == 1) std::copy(src, src + L, v);
      else
        for (size_t i = 0; i < L; ++i) v[i] = src[static_cast<ptrdiff_t>(i) * step];
      if (vec) vsort::count_up(pos, L);
      else
        for (size_t i = 0; i < L; ++i) pos[i] = static_cast<double>(i);
      if (selects && step != 1) st.on = lane_stretches(v, L, st);
    }
    st.known = st.on;
    if (L > 1) {
      size_t lo = 0;
      for (size_t kk : ks) {
        select_positions(v, pos, lo, L - 1, kk, pass, scratch, st, lo == 0 && fused ? vsort::first_pass(src, L, v, pos) : kNoPass);
        lo = kk + 1;
        st.known = false;  // what it knew was of a range of that selection
      }
    }
    if (ln.inner != 1) {
      const size_t s0 = ln.start(q);
      for (size_t i = 0; i < L; ++i) o[s0 + i * ln.inner] = pos[i];
    }
  }
  return out;
}

}  // namespace kel::sorting
