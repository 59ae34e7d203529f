// Per-instruction-set loops for the hot element rules. The engine's contiguous runs of a rule
// that opts in (its `table` member, see rule_traits.hpp) go through a table of
// loops compiled from one source for baseline x86-64, AVX2 and AVX-512 and chosen at run
// time; every other rule, and every strided run, keeps the engine's own loop. The loops
// apply the rule itself, without contraction or reassociation (-ffp-contract=off), and the
// rules that opt in are exact IEEE operations or bit selections, so every table gives the same
// bits. fmod's loops divide where that is provably exact and leave the other lanes to the rule
// (simd_kernels.inc).
//
// The tables also hold the whole-block reductions of the statistics functions (the sum by
// eight partials, the smallest and largest element, the searches for an element and for the
// position of an extreme, rows added in order), with the same promise: every table gives the
// bits and positions of the baseline loop, NaN payloads and zero signs included.
#pragma once
#include <cstddef>
#include <type_traits>

#include "lib/core/rule_traits.hpp"

namespace kel::simd {

enum class Unary : int { Sqrt, Abs, Floor, Ceil, Trunc, Rint, Square, Reciprocal, Sign, Count };
enum class Binary : int {
  Add,
  Subtract,
  SubtractReflected,
  Multiply,
  Divide,
  DivideReflected,
  Equal,
  NotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  Maximum,
  Minimum,
  Fmax,
  Fmin,
  Mod,
  Count
};
inline constexpr int kUnaryCount = static_cast<int>(Unary::Count);
inline constexpr int kBinaryCount = static_cast<int>(Binary::Count);

// A rule opts in with its member `static constexpr Unary table` (or Binary).
template <class R>
concept HasUnary = requires { requires std::is_same_v<std::remove_cv_t<decltype(R::table)>, Unary>; };
template <class R>
concept HasBinary = requires { requires std::is_same_v<std::remove_cv_t<decltype(R::table)>, Binary>; };
template <class R>
constexpr int table_index() {
  return static_cast<int>(R::table);
}

using UnaryFn = void (*)(const double* x, double* r, size_t n);
using PairFn = void (*)(const double* x, const double* y, double* r, size_t n);
using SecondFn = void (*)(const double* x, double y, double* r, size_t n);  // rule(x[i], y)
using FirstFn = void (*)(double x, const double* y, double* r, size_t n);   // rule(x, y[i])

// Eight partial sums p[l] += x[i + l] over the whole blocks of eight, combined as
// 0 + (p4 + p0), + (p5 + p1), + (p6 + p2), + (p7 + p3) (each left operand first, which fixes
// the NaN a sum of two NaNs keeps), then the last n % 8 elements added one at a time.
using SumFn = double (*)(const double* x, size_t n);
// From m: eight running values r[l] = pick(x[i + l], r[l]) over the whole blocks, then
// m = pick(x[i], m) over the last n % 8, then m = pick(r[l], m) for l = 0..7, with
// pick(v, m) = v < m ? v : m (min8) or v > m ? v : m (max8): NaN never replaces the running
// value and an equal one (a zero of the other sign) does not either.
using ExtremeFn = double (*)(const double* x, size_t n, double m);
// The first (find_first) or last (find_last) i < n with x[i] == v, or n when there is none;
// a NaN v stands for every NaN.
using FindFn = size_t (*)(const double* x, size_t n, double v);
// The first i < n of the smallest (first_min) or largest (first_max) element strictly beyond
// *best, which becomes that element; n, *best unchanged, when there is none. NaN never counts.
using BeyondFn = size_t (*)(const double* x, size_t n, double* best);
// The largest element other than NaN from m, as max8 but with either sign of a zero result;
// *nan tells whether x held a NaN.
using MaxNanFn = double (*)(const double* x, size_t n, double m, bool* nan);
// Rows x, x + step, ..., x + (rows - 1) * step added in that order into acc[0..n): each
// acc[t] = acc[t] + row[t] with the running value as the left operand, as the loop
// acc[t] = acc[t] + row[t] row by row gives.
using AddRowsFn = void (*)(double* acc, const double* x, ptrdiff_t step, size_t rows, size_t n);

struct Kernels {
  const char* name;
  int level;  // 0 baseline, 1 avx2, 2 avx512
  UnaryFn unary[kUnaryCount];
  PairFn pair[kBinaryCount];
  SecondFn second[kBinaryCount];
  FirstFn first[kBinaryCount];
  SumFn sum8;
  ExtremeFn min8;
  ExtremeFn max8;
  FindFn find_first;
  FindFn find_last;
  BeyondFn first_min;
  BeyondFn first_max;
  MaxNanFn max_nan;
  AddRowsFn add_rows;
};

// The table of a level (0 baseline, 1 avx2, 2 avx512), and the one of targets::level().
const Kernels& at(int level);
const Kernels& active();
int level();

// A two-operand rule with one operand fixed: the engine's array-with-number map.
template <bool ScalarFirst, class Rule>
struct WithScalar {
  static constexpr Cost cost = cost_of<Rule>();
  Rule rule;
  double s;
  double operator()(double x) const {
    if constexpr (ScalarFirst)
      return rule(s, x);
    else
      return rule(x, s);
  }
};

template <class F>
struct ScalarOf {
  static constexpr bool table = false;
};
template <bool First, class Rule>
  requires HasBinary<Rule>
struct ScalarOf<WithScalar<First, Rule>> {
  static constexpr bool table = true;
  static constexpr bool first = First;
  static constexpr int id = table_index<Rule>();
};

// d[i] = f(s[i]) for i < n, both contiguous: through the table when f opts in, or through the
// rule's own `run(s, d, n)` when it carries one (a loop of its subsystem's tables).
template <class F>
inline void unary_run(const F& f, const double* __restrict s, double* __restrict d, size_t n) {
  if constexpr (HasUnary<F>) {
    active().unary[table_index<F>()](s, d, n);
  } else if constexpr (ScalarOf<F>::table) {
    if constexpr (ScalarOf<F>::first)
      active().first[ScalarOf<F>::id](f.s, s, d, n);
    else
      active().second[ScalarOf<F>::id](s, f.s, d, n);
  } else if constexpr (requires { f.run(s, d, n); }) {
    f.run(s, d, n);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = f(s[i]);
  }
}

// r[i] = rule(x[i], y[i]), all contiguous.
template <class R>
inline void pair_run(const R& rule, const double* __restrict x, const double* __restrict y, double* __restrict r,
                     size_t n) {
  if constexpr (HasBinary<R>) {
    active().pair[table_index<R>()](x, y, r, n);
  } else {
    for (size_t i = 0; i < n; ++i) r[i] = rule(x[i], y[i]);
  }
}

}  // namespace kel::simd
