// Memory order of element-wise results and the piece walk of the pooled loops, seen below
// Python (the strides of a result are not visible there).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/arith/arith.hpp"
#include "lib/arith/compare.hpp"
#include "lib/core/complex_arith.hpp"
#include "lib/core/layout.hpp"
#include "lib/core/rules.hpp"
#include "lib/core/simd.hpp"

#include "../support.hpp"

using namespace kel;

namespace {

// Element k of the storage holds base + k.
Array strided(std::vector<size_t> shape, std::vector<ptrdiff_t> strides, size_t storage, ptrdiff_t offset,
              double base = 0.0) {
  Storage s = Storage::uninit(storage);
  for (size_t k = 0; k < storage; ++k) s.data()[k] = base + static_cast<double>(k) * 0.25 - 7.0;
  return Array::from_parts(std::move(s), Shape(shape.begin(), shape.end()), Strides(strides.begin(), strides.end()),
                           offset);
}

Array row_major(std::vector<size_t> shape, double base = 0.0) {
  size_t n = 1;
  for (size_t d : shape) n *= d;
  // One strides object: begin() and end() of two temporaries would span unrelated memory.
  const Strides st = c_strides(Shape(shape.begin(), shape.end()));
  return strided(shape, std::vector<ptrdiff_t>(st.begin(), st.end()), n, 0, base);
}

Array col_major(std::vector<size_t> shape, double base = 0.0) {
  size_t n = 1;
  for (size_t d : shape) n *= d;
  // One strides object: begin() and end() of two temporaries would span unrelated memory.
  const Strides st = f_strides(Shape(shape.begin(), shape.end()));
  return strided(shape, std::vector<ptrdiff_t>(st.begin(), st.end()), n, 0, base);
}

std::vector<ptrdiff_t> stride_list(const Array& a) { return {a.strides().begin(), a.strides().end()}; }

bool is_f_only(const Array& a) { return a.is_f_contiguous() && !a.is_c_contiguous(); }

using test_support::bits;
using test_support::CheapGuard;

template <class F>
Array pooled(F&& f) {
  CheapGuard g(1);
  return f();
}

}  // namespace

TEST(ResultOrder, SameShapeVote) {
  Array f1 = col_major({3, 4}), f2 = col_major({3, 4}, 1.0), c = row_major({3, 4});
  EXPECT_TRUE(is_f_only(*broadcast_add(f1, f2)));
  EXPECT_TRUE(is_f_only(pooled([&] { return *broadcast_add(f1, f2); })));
  EXPECT_TRUE(broadcast_add(c, f1)->is_c_contiguous());  // +2 and -2
  // (4, 3) with strides (1, 8): not contiguous, leans column-major on its own.
  Array lean_f = strided({4, 3}, {1, 8}, 24, 0);
  EXPECT_TRUE(is_f_only(*broadcast_less(lean_f, lean_f)));
}

// Two operands of one shape, each laid out in the usual ways: the engine's result against the
// general lockstep map over the two views, bit for bit and stride for stride, on every table.
TEST(SameShape, RowMajorRouteGivesTheGeneralMapsResult) {
  const double special[] = {NAN, -NAN, INFINITY, -INFINITY, 0.0, -0.0, 5e-324, 1e308, -1e308, 1.0, 3.5};
  auto mixed = [&](Array a) {
    double* p = a.storage().data();
    for (size_t k = 0; k < a.storage().size(); k += 3) p[k] = special[(k / 3) % std::size(special)];
    return a;
  };
  std::vector<std::pair<Array, Array>> pairs;
  for (auto shape : std::vector<std::vector<size_t>>{{1000}, {1}, {7, 13}, {3, 4, 5}, {1, 9}, {9, 1}, {0, 4}, {4, 0}}) {
    pairs.emplace_back(mixed(row_major(shape, 1.0)), mixed(row_major(shape, 2.0)));
    pairs.emplace_back(mixed(row_major(shape, 3.0)), mixed(col_major(shape, 4.0)));
    pairs.emplace_back(mixed(col_major(shape, 5.0)), mixed(row_major(shape, 6.0)));
    pairs.emplace_back(mixed(col_major(shape, 7.0)), mixed(col_major(shape, 8.0)));
  }
  // Row-major with an odd stride on a unit axis, a reversed row, rows with gaps.
  pairs.emplace_back(mixed(strided({3, 1, 4}, {4, 99, 1}, 12, 0)), mixed(row_major({3, 1, 4}, 9.0)));
  pairs.emplace_back(mixed(strided({6}, {-1}, 6, 5)), mixed(row_major({6}, 1.5)));
  pairs.emplace_back(mixed(row_major({5, 3}, 2.5)), mixed(strided({5, 3}, {6, 1}, 30, 0)));
  pairs.emplace_back(Array::scalar(-0.0), Array::scalar(2.0));
  auto run = [&] {
    std::vector<std::vector<uint64_t>> out;
    for (const auto& [a, b] : pairs) {
      auto check = [&](auto rule) {
        const Array fast = *broadcast_binary(a, b, rule);
        const Array general = engine::pair_map_sequential(rule, a.view(), b.view());
        EXPECT_EQ(bits(fast), bits(general));
        EXPECT_EQ(stride_list(fast), stride_list(general));
        EXPECT_EQ(fast.shape(), a.shape());
        out.push_back(bits(fast));
      };
      check(rules::Add{});
      check(rules::Subtract{});
      check(rules::Multiply{});
      check(rules::Divide{});
      check(rules::Power{});
      check(rules::Less{});
      check(rules::NotEqual{});
    }
    return out;
  };
  decltype(run()) base;
  kel::test_support::for_each_level([&](int level) {
    if (level == 0) base = run();
    else EXPECT_EQ(run(), base) << level;
  });
}

TEST(ResultOrder, BroadcastVotesOnRowMajorCopies) {
  // (k, 1, 1) against (1, m, 1): votes -1 and 0.
  EXPECT_TRUE(is_f_only(*broadcast_add(row_major({3, 1, 1}), row_major({1, 4, 1}))));
  // (4, 1) against (3,): -1 and +1.
  EXPECT_TRUE(broadcast_less(row_major({4, 1}), row_major({3}))->is_c_contiguous());
  // (4, 1) against (4, 1, 1): 0 and -1.
  Array r = *broadcast_equal(row_major({4, 1}), row_major({4, 1, 1}));
  EXPECT_EQ(r.shape(), (Shape{4, 4, 1}));
  EXPECT_TRUE(is_f_only(r));
  // A column-major operand is copied row-major first: +2 and +1.
  EXPECT_TRUE(broadcast_power(col_major({3, 4}), row_major({4}))->is_c_contiguous());
}

TEST(ResultOrder, ScalarRouteKeepsDenseLayoutOnCallingThread) {
  Array s = Array::scalar(2.0);
  Array f = col_major({3, 4});
  Array r = *broadcast_multiply(f, s);
  EXPECT_EQ(stride_list(r), stride_list(f));
  // Reversed rank-1 view: the result's storage is reversed too.
  Array rev = strided({5}, {-1}, 5, 4);
  Array rr = *broadcast_subtract(s, rev);
  EXPECT_EQ(stride_list(rr), std::vector<ptrdiff_t>{-1});
  EXPECT_EQ(rr.to_vector(), (std::vector<double>{2 - (-6.0), 2 - (-6.25), 2 - (-6.5), 2 - (-6.75), 2 - (-7.0)}));
  // Permuted axes with a reversed one.
  Array perm = strided({4, 3}, {1, -4}, 12, 8);
  EXPECT_EQ(stride_list(element_add_scalar(perm, 1.0)), stride_list(perm));
  // Not one block: row-major.
  Array gap = strided({5}, {2}, 10, 0);
  EXPECT_TRUE(broadcast_divide(gap, s)->is_c_contiguous());
  // On the pool the array votes alone: the reversed view gives an ordinary row-major result.
  Array pr = pooled([&] { return *broadcast_subtract(s, rev); });
  EXPECT_EQ(stride_list(pr), std::vector<ptrdiff_t>{1});
  EXPECT_EQ(pr.to_vector(), rr.to_vector());
  EXPECT_TRUE(is_f_only(pooled([&] { return element_lt_scalar(f, 0.5); })));
  Array col = row_major({4, 1});
  EXPECT_TRUE(pooled([&] { return element_ge_scalar(col, 0.5); }).is_c_contiguous());
}

TEST(ResultOrder, ComplexKernelVotesOverFourViews) {
  Array a = row_major({3, 1, 1}), b = row_major({1, 4, 1});
  auto r = complex_broadcast_kernel(a, a, b, b, ArithOp::Multiply);
  ASSERT_TRUE(r);
  EXPECT_TRUE(is_f_only(r->re));
  EXPECT_TRUE(is_f_only(r->im));
  Array c = row_major({3, 1}), d = row_major({1, 4});
  auto q = complex_broadcast_kernel(c, c, d, d, ArithOp::Add);
  EXPECT_TRUE(q->re.is_c_contiguous() && q->im.is_c_contiguous());
}

TEST(ResultOrder, ComplexKernelReadsInPlaceWhatRowMajorCopiesWouldGive) {
  // Column-major, reversed-and-gapped and broadcast parts: the bits and the memory order of the
  // result are those of the same parts copied into row-major order first.
  const size_t m = 37, n = 23;
  const Array f1 = col_major({m, n}, 1.0), f2 = col_major({m, n}, 2.0);
  const Array g = strided({m, n}, {-2 * static_cast<ptrdiff_t>(n), 2}, 2 * m * n, static_cast<ptrdiff_t>(2 * n * (m - 1)));
  const Array col = col_major({m, 1}, 5.0);
  const Array row = strided({n}, {-1}, n, static_cast<ptrdiff_t>(n - 1), 9.0);
  for (ArithOp op : {ArithOp::Add, ArithOp::Subtract, ArithOp::Multiply, ArithOp::Divide}) {
    for (const auto& [p, q, u, v] : {std::tuple{&f1, &g, &f2, &f1}, std::tuple{&g, &f1, &col, &col},
                                     std::tuple{&row, &row, &f2, &g}}) {
      auto r = complex_broadcast_kernel(*p, *q, *u, *v, op);
      auto c = complex_broadcast_kernel(p->to_c(), q->to_c(), u->to_c(), v->to_c(), op);
      ASSERT_TRUE(r && c);
      EXPECT_EQ(bits(r->re), bits(c->re));
      EXPECT_EQ(bits(r->im), bits(c->im));
      EXPECT_EQ(stride_list(r->re), stride_list(c->re));
      EXPECT_EQ(stride_list(r->im), stride_list(c->im));
    }
  }
  // Two column-major operands vote as their row-major copies do: a row-major result.
  auto both = complex_broadcast_kernel(f1, f2, f2, f1, ArithOp::Add);
  EXPECT_TRUE(both->re.is_c_contiguous() && both->im.is_c_contiguous());
}

TEST(ComplexOperands, RealOperandTakesPlusZeroImaginaryParts) {
  const NdArray x = NdArray::real(strided({2, 3}, {1, 2}, 6, 0));  // column-major real operand
  Storage s = Storage::uninit(6);
  for (size_t k = 0; k < 6; ++k) s.data()[k] = k % 2 ? -0.0 : 1.5;
  const NdArray z = NdArray::complex(row_major({2, 3}), Array::from_parts(std::move(s), Shape{2, 3}, c_strides(Shape{2, 3}), 0));
  const ComplexParts parts = split_complex(x);
  EXPECT_EQ(&parts.re(), &x.data);  // read in place
  EXPECT_EQ(bits(parts.im()), std::vector<uint64_t>(6, 0));
  EXPECT_EQ(parts.im().shape(), x.data.shape());
  EXPECT_EQ(stride_list(parts.im()), std::vector<ptrdiff_t>(2, 0));  // one element seen everywhere
  // -0.0 - (+0.0) stays -0.0 and -0.0 + (+0.0) becomes +0.0.
  auto sub = complex_binary_op(z, x, ArithOp::Subtract);
  auto add = complex_binary_op(z, x, ArithOp::Add);
  ASSERT_TRUE(sub && add);
  EXPECT_EQ(bits(*sub->imag), bits(*z.imag));
  const uint64_t h = std::bit_cast<uint64_t>(1.5);
  EXPECT_EQ(bits(*add->imag), (std::vector<uint64_t>{h, 0, h, 0, h, 0}));
  EXPECT_EQ(sub->data.to_vector(), (std::vector<double>{-7.0 - -7.0, -6.75 - -6.5, -6.5 - -6.0, -6.25 - -6.75, -6.0 - -6.25,
                                                        -5.75 - -5.75}));
}

TEST(ComplexOperands, RealOperandGivesTheResultOfARowMajorPlaneOfZeros) {
  // A real operand in every layout, on either side: bits, strides and flags of both result
  // parts are those given by the same operand with a row-major plane of +0.0 as its imaginary
  // part, the plane a real operand once read.
  const size_t m = 19, n = 13;
  const Array zr = row_major({m, n}, 1.0), zi = col_major({m, n}, 3.0);
  const NdArray zc = NdArray::complex(zr.clone(), strided({m, n}, {-static_cast<ptrdiff_t>(n), 1}, m * n,
                                                          static_cast<ptrdiff_t>(n * (m - 1)), -2.0));
  const NdArray zf = NdArray::complex(col_major({m, n}, 2.0), zi.clone());
  const NdArray zrow = NdArray::complex(row_major({n}, 4.0), row_major({n}, -4.0));
  const NdArray empty = NdArray::complex(row_major({0, n}), row_major({0, n}));
  std::vector<std::pair<const NdArray*, NdArray>> cases;
  for (const NdArray* z : {&zc, &zf}) {
    cases.emplace_back(z, NdArray::real(row_major({m, n}, 5.0)));
    cases.emplace_back(z, NdArray::real(col_major({m, n}, 6.0)));
    cases.emplace_back(z, NdArray::real(strided({m, n}, {-2 * static_cast<ptrdiff_t>(n), 2}, 2 * m * n,
                                                static_cast<ptrdiff_t>(2 * n * (m - 1)), 7.0)));
    cases.emplace_back(z, NdArray::real(col_major({m, 1}, 8.0)));
    cases.emplace_back(z, NdArray::real(strided({n}, {-1}, n, static_cast<ptrdiff_t>(n - 1), 9.0)));
    cases.emplace_back(z, NdArray::real(Array::scalar(-0.0)));
  }
  cases.emplace_back(&zrow, NdArray::real(col_major({m, 1}, 10.0)));
  cases.emplace_back(&zrow, NdArray::real(col_major({m, n}, 11.0)));
  cases.emplace_back(&empty, NdArray::real(row_major({n})));
  cases.emplace_back(&empty, NdArray::real(row_major({0, 1})));
  // The same result, or the same failure.
  auto same = [](const Result<NdArray>& got, const Result<NdArray>& want) {
    ASSERT_EQ(bool(got), bool(want));
    if (!got) {
      EXPECT_EQ(got.error().message, want.error().message);
      return;
    }
    ASSERT_TRUE(got->imag && want->imag);
    EXPECT_EQ(bits(got->data), bits(want->data));
    EXPECT_EQ(bits(*got->imag), bits(*want->imag));
    EXPECT_EQ(stride_list(got->data), stride_list(want->data));
    EXPECT_EQ(stride_list(*got->imag), stride_list(*want->imag));
    EXPECT_EQ(got->data.is_c_contiguous(), want->data.is_c_contiguous());
    EXPECT_EQ(got->data.is_f_contiguous(), want->data.is_f_contiguous());
    EXPECT_EQ(got->imag->is_c_contiguous(), want->imag->is_c_contiguous());
    EXPECT_EQ(got->imag->is_f_contiguous(), want->imag->is_f_contiguous());
  };
  size_t results = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    const NdArray* z = cases[k].first;
    const NdArray& x = cases[k].second;
    const NdArray planed = NdArray::complex(x.data.clone(), unwrap_shape(Array::zeros(x.data.shape())));
    for (ArithOp op : {ArithOp::Add, ArithOp::Subtract, ArithOp::Multiply, ArithOp::Divide}) {
      const auto l = complex_binary_op(*z, x, op);
      same(l, complex_binary_op(*z, planed, op));
      same(complex_binary_op(x, *z, op), complex_binary_op(planed, *z, op));
      results += bool(l);
    }
    // Both operands real: the parts of each are the zeros.
    same(complex_binary_op(x, x, ArithOp::Multiply), complex_binary_op(planed, planed, ArithOp::Multiply));
  }
  // Every pair gave a result but the empty part beside a row, which fails alike both ways.
  EXPECT_EQ(results, 4 * (cases.size() - 1));
}

namespace {

// Addresses visited by the walk over [lo, hi), in visiting order.
std::vector<const double*> visits(const Array& a, Order o, size_t lo, size_t hi) {
  std::vector<const double*> out;
  for_each_run_range<1>(a.shape(), {a.ptr()}, {a.strides().span()}, o, lo, hi,
                        [&](std::array<double*, 1> p, size_t n, std::array<ptrdiff_t, 1> st) {
                          for (size_t i = 0; i < n; ++i) out.push_back(p[0] + static_cast<ptrdiff_t>(i) * st[0]);
                        });
  return out;
}

// The addresses of the elements with flat indices [lo, hi) of the order.
std::vector<const double*> expected_visits(const Array& a, Order o, size_t lo, size_t hi) {
  std::vector<const double*> out;
  const size_t nd = a.ndim();
  for (size_t flat = lo; flat < hi; ++flat) {
    size_t rest = flat;
    std::vector<size_t> idx(nd);
    for (size_t t = 0; t < nd; ++t) {
      const size_t ax = o == Order::C ? nd - 1 - t : t;
      idx[ax] = rest % a.dim(ax);
      rest /= a.dim(ax);
    }
    out.push_back(&a.at(idx));
  }
  return out;
}

}  // namespace

TEST(RunRange, PiecesCoverTheirIndicesExactlyOnce) {
  // Unit fastest stride: runs in index order. Large strides on the fastest axis: tiled rows.
  // 40 x 300 is larger than one tile in both directions; 3 x 5 x 7 has short rows.
  const Array arrays[] = {strided({3, 5, 7}, {1, -3, 15}, 105, 12), strided({40, 300}, {1, 40}, 12000, 0),
                               strided({300, 40}, {-1, 300}, 12000, 299), row_major({40, 300}),
                               strided({2, 3, 4, 5}, {60, 1, 3, 12}, 120, 0)};
  for (const Array& a : arrays) {
    const size_t n = a.size();
    for (Order o : {Order::C, Order::F}) {
      std::vector<size_t> cuts = {0, 1, 6, 7, 8, 34, n / 3, n / 2 + 1, n - 1, n};
      std::sort(cuts.begin(), cuts.end());
      for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        auto got = visits(a, o, cuts[i], cuts[i + 1]);
        auto want = expected_visits(a, o, cuts[i], cuts[i + 1]);
        const bool unit = std::abs(o == Order::C ? a.strides().back() : a.strides()[0]) == 1;
        if (unit) {
          EXPECT_EQ(got, want);  // runs in index order
        }
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "piece [" << cuts[i] << ", " << cuts[i + 1] << ")";
      }
    }
  }
}

TEST(Pooled, SameValuesAsSequentialOnEveryLayout) {
  // Large enough for many pieces; odd lengths so that pieces start inside runs.
  const size_t m = 211, n = 173;
  const Array ops[] = {
      row_major({m, n}),
      col_major({m, n}, 3.0),
      strided({m, n}, {-static_cast<ptrdiff_t>(n), 1}, m * n, static_cast<ptrdiff_t>((m - 1) * n)),  // flipped
      strided({m, n}, {2 * static_cast<ptrdiff_t>(n), 2}, 4 * m * n, 0),                              // gaps
      strided({m, n}, {1, -static_cast<ptrdiff_t>(m)}, m * n, static_cast<ptrdiff_t>((n - 1) * m)),   // lean F
  };
  const Array others[] = {row_major({n}, 5.0), row_major({m, 1}, 9.0), Array::scalar(0.75), row_major({1, n})};
  for (const Array& a : ops) {
    for (const Array& b : ops) {
      auto seq = broadcast_divide(a, b);
      auto pool = pooled([&] { return *broadcast_divide(a, b); });
      EXPECT_EQ(bits(*seq), bits(pool));
      EXPECT_EQ(stride_list(*seq), stride_list(pool));
    }
    for (const Array& b : others) {
      for (auto inst : {broadcast_subtract, broadcast_subtract_reflected, broadcast_power, broadcast_mod,
                        broadcast_not_equal, broadcast_less_equal}) {
        auto s1 = inst(a, b), s2 = inst(b, a);
        Array p1 = pooled([&] { return *inst(a, b); });
        Array p2 = pooled([&] { return *inst(b, a); });
        EXPECT_EQ(bits(*s1), bits(p1));
        EXPECT_EQ(bits(*s2), bits(p2));
      }
    }
    EXPECT_EQ(bits(element_sub_scalar(a, 1.5)), bits(pooled([&] { return element_sub_scalar(a, 1.5); })));
    EXPECT_EQ(bits(scalar_div_element(a, 1.5)), bits(pooled([&] { return scalar_div_element(a, 1.5); })));
  }
}

TEST(Pooled, RankZeroPiece) {
  Array x = Array::scalar(3.0), y = Array::scalar(4.0);
  Array r = pooled([&] { return *broadcast_power(x, y); });
  EXPECT_EQ(r.ndim(), 0u);
  EXPECT_EQ(r.ptr()[0], 81.0);
  Array e = pooled([&] { return element_eq_scalar(x, 3.0); });
  EXPECT_EQ(e.ndim(), 0u);
  EXPECT_EQ(e.ptr()[0], 1.0);
}
