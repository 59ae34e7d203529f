// Reductions, spread, arg-extremes and running totals that pass over NaN.
#include <cmath>
#include <limits>

#include "statistics/kernels.hpp"
#include "statistics/statistics.hpp"
#include "threadpool/pool.hpp"

namespace kel::stats {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool valid(double x) { return x == x; }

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
    case NanReduce::Min: {
      Array out = result_buffer(*split, kNaN);
      const bool largest = kind == NanReduce::Max;
      fold_all<double>(
          b, l, out.ptr(), [](size_t) { return kNaN; },
          [largest](double cur, double v, size_t) {
            if (!valid(v)) return cur;
            if (!valid(cur)) return v;
            return (largest ? v > cur : v < cur) ? v : cur;
          },
          [](double cur, size_t) { return cur; });
      return NdArray::real(std::move(out));
    }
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
  double s[kSideLanes], m[kSideLanes], q[kSideLanes];
  uint64_t c[kSideLanes];
  for (size_t j = 0; j < lanes;) {
    size_t g;
    const double* base;
    size_t lane_step, k_step;
    if (l.inner == 1) {
      g = std::min<size_t>(8, lanes - j);
      base = b + j * l.len;
      lane_step = l.len;
      k_step = 1;
    } else {
      const size_t oi = j / l.inner, i = j % l.inner;
      g = std::min({kSideLanes, lanes - j, l.inner - i});
      base = b + oi * l.len * l.inner + i;
      lane_step = 1;
      k_step = l.inner;
    }
    for (size_t t = 0; t < g; ++t) s[t] = 0.0, c[t] = 0, q[t] = 0.0;
    for (size_t k = 0; k < l.len; ++k)
      for (size_t t = 0; t < g; ++t) {
        const double v = base[t * lane_step + k * k_step];
        if (valid(v)) s[t] = s[t] + v, ++c[t];
      }
    for (size_t t = 0; t < g; ++t) m[t] = c[t] > ddof ? s[t] / static_cast<double>(c[t]) : 0.0;
    for (size_t k = 0; k < l.len; ++k)
      for (size_t t = 0; t < g; ++t) {
        const double v = base[t * lane_step + k * k_step];
        if (valid(v)) {
          const double d = v - m[t];
          q[t] = q[t] + d * d;
        }
      }
    for (size_t t = 0; t < g; ++t) {
      if (c[t] <= ddof) continue;  // stays NaN
      const double var = q[t] / static_cast<double>(c[t] - ddof);
      o[j + t] = root ? std::sqrt(var) : var;
    }
    j += g;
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
