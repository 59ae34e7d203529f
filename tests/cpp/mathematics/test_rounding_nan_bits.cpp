// floor, ceil, trunc, rint and round on NaN payloads, signalling NaNs, signed zeros,
// infinities and subnormals: the written-out bits at every level, in every lane of a vector
// block and in the tail, through the level tables, the strided rule and the pooled map.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "../lib/support.hpp"
#include "lib/core/elementwise.hpp"
#include "lib/core/rules.hpp"
#include "lib/core/simd.hpp"
#include "mathematics/element.hpp"
#include "mathematics/vector.hpp"

using namespace kel;

namespace {

double f(uint64_t b) { return std::bit_cast<double>(b); }
using test_support::bits;

// An input and the five expected results, all as bit patterns. Comparing doubles would not do: NaN
// differs from itself, and 0.0 equals -0.0.
struct Row {
  uint64_t x, floor, ceil, trunc, rint, round;
};

// Quiet NaNs come back unchanged. Signalling ones gain the quiet bit and keep their sign and the
// rest of the payload, so 0x7ff0000000000001 becomes 0x7ff8000000000001. Results that reach zero
// from below keep the sign, as in the ceil of the negative subnormal. The row for -2.5 separates
// rint, which takes the even neighbour -2, from round, which goes away from zero to -3.
const Row kRows[] = {
    {0x7ff8000000000aaaULL, 0x7ff8000000000aaaULL, 0x7ff8000000000aaaULL, 0x7ff8000000000aaaULL,
     0x7ff8000000000aaaULL, 0x7ff8000000000aaaULL},
    {0xfff8000000000bbbULL, 0xfff8000000000bbbULL, 0xfff8000000000bbbULL, 0xfff8000000000bbbULL,
     0xfff8000000000bbbULL, 0xfff8000000000bbbULL},
    {0x7ff0000000000001ULL, 0x7ff8000000000001ULL, 0x7ff8000000000001ULL, 0x7ff8000000000001ULL,
     0x7ff8000000000001ULL, 0x7ff8000000000001ULL},
    {0xfff4000000000002ULL, 0xfffc000000000002ULL, 0xfffc000000000002ULL, 0xfffc000000000002ULL,
     0xfffc000000000002ULL, 0xfffc000000000002ULL},
    {0x8000000000000000ULL, 0x8000000000000000ULL, 0x8000000000000000ULL, 0x8000000000000000ULL,
     0x8000000000000000ULL, 0x8000000000000000ULL},
    {0xfff0000000000000ULL, 0xfff0000000000000ULL, 0xfff0000000000000ULL, 0xfff0000000000000ULL,
     0xfff0000000000000ULL, 0xfff0000000000000ULL},
    {0x0000000000000001ULL, 0, bits(1.0), 0, 0, 0},
    {0x8000000000000001ULL, bits(-1.0), 0x8000000000000000ULL, 0x8000000000000000ULL, 0x8000000000000000ULL,
     0x8000000000000000ULL},
    {bits(-2.5), bits(-3.0), bits(-2.0), bits(-2.0), bits(-2.0), bits(-3.0)},
    {bits(0.75), 0, bits(1.0), 0, bits(1.0), bits(1.0)},
};
constexpr size_t kNR = sizeof(kRows) / sizeof(kRows[0]);

// Repeats the rows in turn, starting at row shift, so that a row can be moved to another lane.
std::vector<double> input(size_t n, size_t shift) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = f(kRows[(i + shift) % kNR].x);
  return v;
}

template <class F>
void expect_rows(const char* what, const std::vector<double>& out, size_t shift, F field) {
  // Uses the same (i + shift) % kNR as input(), and the two must stay in step or results are
  // checked against the wrong row.
  for (size_t i = 0; i < out.size(); ++i)
    ASSERT_EQ(bits(out[i]), field(kRows[(i + shift) % kNR])) << what << " at " << i << " of " << out.size();
}

}  // namespace

TEST(RoundingNanBits, LevelTablesAndTails) {
  test_support::for_each_level([&](int) {
    for (size_t n : {1, 3, 7, 8, 9, 15, 16, 17, 31}) {
      // The shifts are 0, 3, 6 and 9. Counted in blocks of eight, the three full blocks of n = 31
      // together with these shifts bring each of the ten rows into each lane.
      for (size_t shift = 0; shift < kNR; shift += 3) {
        const std::vector<double> x = input(n, shift);
        std::vector<double> out(n);
        // out is reused from rule to rule, so each result is checked before the next run
        // overwrites it.
        simd::unary_run(rules::Floor{}, x.data(), out.data(), n);
        expect_rows("floor", out, shift, [](const Row& r) { return r.floor; });
        simd::unary_run(rules::Ceil{}, x.data(), out.data(), n);
        expect_rows("ceil", out, shift, [](const Row& r) { return r.ceil; });
        simd::unary_run(rules::Trunc{}, x.data(), out.data(), n);
        expect_rows("trunc", out, shift, [](const Row& r) { return r.trunc; });
        simd::unary_run(rules::Rint{}, x.data(), out.data(), n);
        expect_rows("rint", out, shift, [](const Row& r) { return r.rint; });
        // Round is run through its own member, not through simd::unary_run as the four rules
        // above.
        math::rules::Round{}.run(x.data(), out.data(), n);
        expect_rows("round", out, shift, [](const Row& r) { return r.round; });
      }
    }
  });
}

TEST(RoundingNanBits, ScalarRulesAndThePooledMap) {
  // The rules one value at a time (the strided loops), and a pooled map over a transposed
  // view, whose pieces run those loops.
  for (const Row& r : kRows) {
    EXPECT_EQ(bits(rules::Floor{}(f(r.x))), r.floor);
    EXPECT_EQ(bits(rules::Ceil{}(f(r.x))), r.ceil);
    EXPECT_EQ(bits(rules::Trunc{}(f(r.x))), r.trunc);
    EXPECT_EQ(bits(rules::Rint{}(f(r.x))), r.rint);
    EXPECT_EQ(bits(math::rules::Round{}(f(r.x))), r.round);
  }
  const size_t rows = 37, cols = 11;
  const std::vector<double> v = input(rows * cols, 0);
  Storage s = Storage::uninit(v.size());
  for (size_t i = 0; i < v.size(); ++i) s.data()[i] = v[i];
  // Element (i, j) of the (cols, rows) view is v[j * cols + i].
  const Array t = Array::from_parts(std::move(s), Shape{cols, rows}, Strides{1, static_cast<ptrdiff_t>(cols)}, 0);
  // Has to be in place before map_real, which picks its engine by a threshold, and stays alive to
  // the end of the test.
  const test_support::CheapGuard cheap(1);
  const Array c = elementwise::map_real(t, rules::Ceil{});
  // The patterns are in row-major order of the view, not in storage order. Element (2, 3) is at 2
  // * 37 + 3 = 77 and came from v[3 * 11 + 2] = v[35], which is row 5 of the table.
  const std::vector<uint64_t> got = test_support::bits(c);
  for (size_t i = 0; i < cols; ++i)
    for (size_t j = 0; j < rows; ++j) ASSERT_EQ(got[i * rows + j], kRows[(j * cols + i) % kNR].ceil) << i << " " << j;
}
