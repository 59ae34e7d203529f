// Reductions, spread, arg-extremes and running totals that pass over NaN.
#include <bit>
#include <cmath>
#include <limits>

#include "lib/core/simd.hpp"
#include "statistics/kernels.hpp"
#include "statistics/statistics.hpp"
#include "threadpool/pool.hpp"

namespace kel::stats {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool valid(double x) { return x == x; }

// x, or +0.0 for a NaN `of`. A mask of the bits rather than a choice: a choice whose operand
// is an arithmetic result ends up as a branch, which keeps the side-by-side loops scalar.
double or_zero(double x, double of) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & (valid(of) ? ~uint64_t(0) : uint64_t(0)));
}

Array result_buffer(const NanSplit& s, double empty) { return filled(s.shape, empty); }

struct MeanAcc {
  double s;
  uint64_t c;
};

struct ArgAcc {
  double best;  // NaN while there is none
  uint64_t pos, k;
};

// The lanes of `buf` folded into `out` on the calling thread.
template <class Acc, class Init, class Step, class Finish>
void fold_all(const double* buf, const axes::Lanes& l, double* out, const Init& init, const Step& step,
              const Finish& finish) {
  if (l.count() == 0 || l.len == 0) return;
  fold_lanes<Acc>(buf, l, out, 0, l.count(), init, step, finish);
}

// The first of the lane's largest (smallest) valid elements. Its value is the extreme the
// table finds, and so are its bits unless it is a zero; the start value (-inf, +inf) as the
// extreme is either an element or a lane without a valid one.
template <bool Max>
double lane_nan_extreme(const simd::Kernels& k, const double* x, size_t n) {
  constexpr double far = Max ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  const double m = Max ? k.max8(x, n, far) : k.min8(x, n, far);
  if (m == far) return k.find_first(x, n, far) < n ? far : kNaN;
  if (m == 0.0) return x[k.find_first(x, n, 0.0)];
  return m;
}

// Lanes long enough go one by one through the tables; the others are folded side by side
// with a step that takes the element while there is no current value (so it may hold a NaN
// of the input until a valid element comes, and the empty value replaces that at the end).
template <bool Max>
Array nan_extremes(const double* b, const axes::Lanes& l, const NanSplit& s) {
  Array out = result_buffer(s, kNaN);
  double* o = out.ptr();
  if (l.inner == 1 && l.len >= 16) {
    const simd::Kernels& k = simd::active();
    for (size_t j = 0; j < l.count(); ++j) o[j] = lane_nan_extreme<Max>(k, b + j * l.len, l.len);
    return out;
  }
  fold_all<double>(
      b, l, o, [](size_t) { return kNaN; },
      [](double cur, double v, size_t) { return (Max ? v > cur : v < cur) || !valid(cur) ? v : cur; },
      [](double cur, size_t) { return valid(cur) ? cur : kNaN; });
  return out;
}

// The two passes of nan_variance over one lane, the running values in registers.
double lane_nan_variance(const double* x, size_t n, size_t step, uint64_t ddof, bool root) {
  // s and q start at +0.0 and never become -0.0, so adding +0.0 for a NaN leaves their bits.
  double s = 0.0;
  uint64_t c = 0;
  for (size_t k = 0; k < n; ++k) {
    const double v = x[k * step];
    s = s + (valid(v) ? v : 0.0);
    c += valid(v);
  }
  if (c <= ddof) return kNaN;
  const double m = s / static_cast<double>(c);
  double q = 0.0;
  for (size_t k = 0; k < n; ++k) {
    const double v = x[k * step], d = v - m;
    q = q + (valid(v) ? d * d : 0.0);
  }
  const double var = q / static_cast<double>(c - ddof);
  return root ? std::sqrt(var) : var;
}

// Lanes t < g of nan_variance side by side: lane t from base + t * lane_step, its element k
// at + k * k_step. G, when not 0, is g (the running values stay in registers); Unit says
// lane_step is 1, and the loops over t then vectorise on the bit mask, where across rows
// they stay scalar and the plain choice costs less. Adding +0.0 for a NaN leaves s and q as
// they are (see lane_nan_variance).
template <size_t G, bool Unit>
void variance_group(const double* base, size_t g, size_t len, size_t lane_step, size_t k_step, uint64_t ddof,
                    bool root, double* o) {
  constexpr size_t cap = G != 0 ? G : kSideLanes;
  if constexpr (G != 0) g = G;
  if constexpr (Unit) lane_step = 1;
  double s[cap], m[cap], q[cap];
  uint64_t c[cap];
  for (size_t t = 0; t < g; ++t) s[t] = 0.0, c[t] = 0, q[t] = 0.0;
  for (size_t k = 0; k < len; ++k)
    for (size_t t = 0; t < g; ++t) {
      const double v = base[t * lane_step + k * k_step];
      s[t] = s[t] + (Unit ? or_zero(v, v) : valid(v) ? v : 0.0);
      c[t] += valid(v);
    }
  for (size_t t = 0; t < g; ++t) m[t] = c[t] > ddof ? s[t] / static_cast<double>(c[t]) : 0.0;
  for (size_t k = 0; k < len; ++k)
    for (size_t t = 0; t < g; ++t) {
      const double v = base[t * lane_step + k * k_step];
      const double d = v - m[t];
      q[t] = q[t] + (Unit ? or_zero(d * d, v) : valid(v) ? d * d : 0.0);
    }
  for (size_t t = 0; t < g; ++t) {
    if (c[t] <= ddof) continue;  // stays NaN
    const double var = q[t] / static_cast<double>(c[t] - ddof);
    o[t] = root ? std::sqrt(var) : var;
  }
}

}  // namespace

Result<size_t> checked_length(uint64_t n) {
  if (n >= kMaxElements) return fail(ApiError::memory());
  return static_cast<size_t>(n);
}

Result<NanSplit> nan_axis_split(std::span<const size_t> shape, std::optional<int64_t> axis, bool keepdims) {
  NanSplit s;
  if (!axis) {
    size_t n = 1;
    for (size_t d : shape) n *= d;
    s.lanes = axes::Lanes{1, n, 1};
    s.shape = whole_shape(shape.size(), keepdims);
    return s;
  }
  auto k = check_axis(*axis, shape.size(), "axis out of bounds");
  if (!k) return fail(k.error());
  s.lanes = axes::lanes_of(shape, *k);
  s.shape = axis_shape(shape, *k, keepdims);
  return s;
}

Result<NdArray> nan_reduce(const NdArray& x, std::optional<int64_t> axis, bool keepdims, NanReduce kind) {
  auto split = nan_axis_split(x.shape(), axis, keepdims);
  if (!split) return fail(split.error());
  const axes::Lanes& l = split->lanes;
  const RowMajor buf(x.data);
  const double* b = buf.data();
  switch (kind) {
    case NanReduce::Sum: {
      Array out = result_buffer(*split, 0.0);
      double* o = out.ptr();
      const size_t lanes = l.count();
      auto body = [&](size_t lo, size_t hi) {
        fold_lanes<double>(
            b, l, o, lo, hi, [](size_t) { return 0.0; },
            [](double s, double v, size_t) { return valid(v) ? s + v : s; }, [](double s, size_t) { return s; });
      };
      if (lanes >= (ParallelThresholds::cheap() >> 2)) {
        // Many results: whole groups of lanes per worker, each lane summed by one thread.
        const pool::PoolHandle h = pool::get_global_pool();
        if (lanes == 0 || l.len == 0) pool::parallel_for(h, 0, 1, [](size_t, size_t) {});
        else for_lane_groups(l, true, body);
      } else if (l.len != 0) {
        for_lane_groups(l, false, body);
      }
      return NdArray::real(std::move(out));
    }
    case NanReduce::Prod: {
      Array out = result_buffer(*split, 1.0);
      fold_all<double>(
          b, l, out.ptr(), [](size_t) { return 1.0; },
          [](double p, double v, size_t) { return valid(v) ? p * v : p; }, [](double p, size_t) { return p; });
      return NdArray::real(std::move(out));
    }
    case NanReduce::Max:
      return NdArray::real(nan_extremes<true>(b, l, *split));
    case NanReduce::Min:
      return NdArray::real(nan_extremes<false>(b, l, *split));
    case NanReduce::Mean: {
      Array out = result_buffer(*split, kNaN);
      fold_all<MeanAcc>(
          b, l, out.ptr(), [](size_t) { return MeanAcc{0.0, 0}; },
          [](MeanAcc a, double v, size_t) { return valid(v) ? MeanAcc{a.s + v, a.c + 1} : a; },
          [](MeanAcc a, size_t) { return a.c == 0 ? kNaN : a.s / static_cast<double>(a.c); });
      return NdArray::real(std::move(out));
    }
  }
  KEL_CHECK(false, "unknown NaN reduction");
}

Result<NdArray> nan_variance(const Array& data, std::optional<int64_t> axis, uint64_t ddof, bool keepdims,
                             bool root) {
  auto split = nan_axis_split(data.shape(), axis, keepdims);
  if (!split) return fail(split.error());
  const axes::Lanes& l = split->lanes;
  const RowMajor buf(data);
  const double* b = buf.data();
  Array out = result_buffer(*split, kNaN);
  double* o = out.ptr();
  const size_t lanes = l.count();
  if (lanes == 0 || l.len == 0) return NdArray::real(std::move(out));
  // Groups of side-by-side lanes as in fold_lanes; each lane read twice, in increasing k.
  for (size_t j = 0; j < lanes;) {
    if (l.inner == 1) {
      const size_t g = std::min<size_t>(8, lanes - j);
      const double* base = b + j * l.len;
      if (g == 1) o[j] = lane_nan_variance(base, l.len, 1, ddof, root);
      else if (g == 8) variance_group<8, false>(base, g, l.len, l.len, 1, ddof, root, o + j);
      else variance_group<0, false>(base, g, l.len, l.len, 1, ddof, root, o + j);
      j += g;
    } else {
      const size_t oi = j / l.inner, i = j % l.inner;
      const size_t g = std::min({kSideLanes, lanes - j, l.inner - i});
      const double* base = b + oi * l.len * l.inner + i;
      if (g == 1) o[j] = lane_nan_variance(base, l.len, l.inner, ddof, root);
      else variance_group<0, true>(base, g, l.len, 1, l.inner, ddof, root, o + j);
      j += g;
    }
  }
  return NdArray::real(std::move(out));
}

Result<NdArray> nan_arg_extreme(const NdArray& x, std::optional<int64_t> axis, bool largest) {
  auto split = nan_axis_split(x.shape(), axis, false);
  if (!split) return fail(split.error());
  const RowMajor buf(x.data);
  Array out = result_buffer(*split, 0.0);
  fold_all<ArgAcc>(
      buf.data(), split->lanes, out.ptr(), [](size_t) { return ArgAcc{kNaN, 0, 0}; },
      [largest](ArgAcc a, double v, size_t) {
        if (valid(v) && (!valid(a.best) || (largest ? v > a.best : v < a.best))) a.best = v, a.pos = a.k;
        ++a.k;
        return a;
      },
      [](ArgAcc a, size_t) { return static_cast<double>(a.pos); });
  return NdArray::real(std::move(out));
}

Result<NdArray> nan_running(const NdArray& x, std::optional<int64_t> axis, bool product) {
  const double start = product ? 1.0 : 0.0;
  auto step = [product](double t, double v) { return valid(v) ? (product ? t * v : t + v) : t; };
  std::optional<size_t> k;
  if (axis) {
    auto a = check_axis(*axis, x.ndim(), "axis out of bounds");
    if (!a) return fail(a.error());
    k = *a;
  }
  Array buf = x.data.to_c();
  if (!k) {
    const size_t n = buf.size();
    running_block(buf.ptr(), 1, n, start, step);
    return NdArray::real(reshape_row_major(std::move(buf), Shape{n}));
  }
  const axes::Lanes l = axes::lanes_of(x.shape(), *k);
  const size_t block = l.len * l.inner;
  double* p = buf.ptr();
  if (block != 0)
    for (size_t o = 0; o < l.outer; ++o) running_block(p + o * block, l.inner, l.len, start, step);
  return NdArray::real(std::move(buf));
}

}  // namespace kel::stats
