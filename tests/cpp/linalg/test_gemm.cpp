// The BLAS drivers on layouts Python cannot make (reversed and broadcast axes, stacks without a
// single row stride) and with a small block limit, so every split path runs: integer-valued
// operands make every summation order exact.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "linalg/linalg.hpp"

using namespace kel;
using linalg::Mat;

namespace {

// Storage for a strided matrix: element (i, j) at base[off + i * rs + j * cs].
struct Strided {
  std::vector<double> store;
  // off is the index of element (0, 0), which is not the lowest one in use when a stride is
  // negative.
  ptrdiff_t off, rs, cs;
  size_t rows, cols;
  // The view points into store, so it is valid only while this object lives and store is not
  // resized.
  Mat mat() const { return {store.data() + off, rows, cols, rs, cs}; }
  double at(size_t i, size_t j) const {
    return store[static_cast<size_t>(off + static_cast<ptrdiff_t>(i) * rs + static_cast<ptrdiff_t>(j) * cs)];
  }
};

// Small integers from -5 to 5, so that products and sums are exact in double. The cast to int
// comes before the subtraction because the remainder is unsigned and would wrap: value(1, 0, 1) is
// 12 % 11 - 5 = -4.
double value(size_t i, size_t j, int seed) { return static_cast<double>(static_cast<int>((i * 7 + j * 13 + seed * 5) % 11) - 5); }

enum class Layout { RowMajor, ColMajor, Padded, ReversedRows, ReversedCols, Gapped, BroadcastRows };

Strided make(size_t rows, size_t cols, Layout l, int seed) {
  Strided s{{}, 0, 0, 0, rows, cols};
  const auto R = static_cast<ptrdiff_t>(rows), C = static_cast<ptrdiff_t>(cols);
  size_t cap = rows * cols;
  // Each case sets strides and offset so that every index stays within cap. A 2x3 matrix with
  // reversed rows has rs = -3 and off = 3: row 0 lies at 3 to 5, row 1 at 0 to 2. Gapped gives rs
  // = 6 and cs = 2, so its last element is at 10 of 24.
  switch (l) {
    case Layout::RowMajor: s.rs = C, s.cs = 1; break;
    case Layout::ColMajor: s.rs = 1, s.cs = R; break;
    case Layout::Padded: s.rs = C + 3, s.cs = 1, cap = rows * (cols + 3); break;
    case Layout::ReversedRows: s.rs = -C, s.cs = 1, s.off = (R - 1) * C; break;
    case Layout::ReversedCols: s.rs = C, s.cs = -1, s.off = C - 1; break;
    case Layout::Gapped: s.rs = 2 * C, s.cs = 2, cap = rows * cols * 4; break;
    case Layout::BroadcastRows: s.rs = 0, s.cs = 1, cap = cols; break;
  }
  // The filler lies far outside the range of the values, so a driver that reads a gap or the
  // padding gives a visibly wrong result.
  s.store.assign(cap + 1, -999.0);
  // With broadcast rows every i writes the same cells, so the value is taken from row 0 to keep it
  // independent of i.
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j)
      s.store[static_cast<size_t>(s.off + static_cast<ptrdiff_t>(i) * s.rs + static_cast<ptrdiff_t>(j) * s.cs)] =
          l == Layout::BroadcastRows ? value(0, j, seed) : value(i, j, seed);
  return s;
}

// The plain triple loop reads through at(), so it relies on none of the drivers' choices about
// layout. Its result is packed row by row.
std::vector<double> reference(const Strided& a, const Strided& b) {
  std::vector<double> c(a.rows * b.cols, 0.0);
  for (size_t i = 0; i < a.rows; ++i)
    for (size_t j = 0; j < b.cols; ++j)
      for (size_t t = 0; t < a.cols; ++t) c[i * b.cols + j] += a.at(i, t) * b.at(t, j);
  return c;
}

const Layout kLayouts[] = {Layout::RowMajor,     Layout::ColMajor, Layout::Padded,       Layout::ReversedRows,
                           Layout::ReversedCols, Layout::Gapped,   Layout::BroadcastRows};

}  // namespace

TEST(Gemm, EveryLayoutPairAndBlockLimit) {
  // Each entry is rows of a, the shared dimension and columns of b, among them a shared dimension
  // of 1 and a row times a column.
  const size_t shapes[][3] = {{2, 3, 2}, {5, 7, 6}, {9, 1, 4}, {1, 8, 1}, {12, 10, 11}};
  for (const auto& sh : shapes)
    for (Layout la : kLayouts)
      for (Layout lb : kLayouts)
        for (size_t limit : {size_t(2), size_t(3), linalg::kBlasMax}) {
          const Strided a = make(sh[0], sh[1], la, 1), b = make(sh[1], sh[2], lb, 2);
          const std::vector<double> want = reference(a, b);
          // The output starts with junk, so a driver that added to it instead of overwriting it
          // would fail.
          std::vector<double> c(sh[0] * sh[2], 12345.0);
          linalg::gemm(a.mat(), b.mat(), c.data(), sh[2], limit);
          ASSERT_EQ(c, want) << sh[0] << "x" << sh[1] << "x" << sh[2] << " layouts " << int(la) << "," << int(lb)
                             << " limit " << limit;
        }
}

TEST(Gemm, OutputRowStrideAndEmptyContraction) {
  const Strided a = make(6, 5, Layout::RowMajor, 3), b = make(5, 7, Layout::ColMajor, 4);
  const std::vector<double> want = reference(a, b);
  for (size_t limit : {size_t(4), linalg::kBlasMax}) {
    std::vector<double> c(6 * 9, -1.0);
    linalg::gemm(a.mat(), b.mat(), c.data(), 9, limit);  // ldc beyond the limit: rows one by one
    // The reference is packed at 7 per row while the output has 9, so the two are indexed with
    // different strides.
    for (size_t i = 0; i < 6; ++i) {
      for (size_t j = 0; j < 7; ++j) EXPECT_EQ(c[i * 9 + j], want[i * 7 + j]);
      EXPECT_EQ(c[i * 9 + 7], -1.0);  // padding untouched
    }
  }
  std::vector<double> z(6, 7.0);
  // A 2x0 times a 0x3 matrix is a sum over nothing: the 2x3 output must be set to zeros, not left
  // at 7. Neither operand has elements, so the null pointers have nothing behind them to read.
  linalg::gemm(Mat{nullptr, 2, 0, 0, 1}, Mat{nullptr, 0, 3, 3, 1}, z.data(), 3);
  EXPECT_EQ(z, std::vector<double>(6, 0.0));
}

TEST(Gemv, EveryLayoutAndVectorStride) {
  for (Layout la : kLayouts)
    for (ptrdiff_t incx : {1, 3, -2, 0})
      for (size_t limit : {size_t(2), size_t(3), linalg::kBlasMax}) {
        const Strided a = make(11, 9, la, 5);
        std::vector<double> xs(40, -7.0);
        // A negative stride walks down from the base: with -2 the nine elements lie at 30, 28,
        // down to 14, inside the 40 cells.
        const ptrdiff_t base = incx < 0 ? 30 : 0;
        // With stride 0 all nine writes land on one cell and the last stays, value(8, 1, 6) = -5.
        // The expected result must therefore be computed after this loop.
        for (size_t t = 0; t < 9; ++t) xs[static_cast<size_t>(base + static_cast<ptrdiff_t>(t) * incx)] = value(t, 1, 6);
        std::vector<double> want(11, 0.0);
        for (size_t i = 0; i < 11; ++i)
          for (size_t t = 0; t < 9; ++t) want[i] += a.at(i, t) * xs[static_cast<size_t>(base + static_cast<ptrdiff_t>(t) * incx)];
        std::vector<double> y(11, 99.0);
        // The pointer passed is the vector's first logical element, also for a negative stride,
        // and not the lowest address as in the BLAS convention.
        linalg::gemv(a.mat(), xs.data() + base, incx, y.data(), limit);
        ASSERT_EQ(y, want) << int(la) << " incx " << incx << " limit " << limit;
      }
}

TEST(Matmul, StackWithoutOneRowStrideIsCopied) {
  // A (2, 3, 4) stack whose leading axis is the fastest: rows cannot be one axis.
  std::vector<double> store(24);
  for (size_t i = 0; i < 24; ++i) store[i] = static_cast<double>(static_cast<int>(i % 7) - 3);
  Storage s = Storage::uninit(24);
  std::copy(store.begin(), store.end(), s.data());
  // Element (p, i, j) lies at p + 8i + 2j, at most 1 + 16 + 6 = 23, so the 24 cells are each used
  // once. Joining the first two axes into one row axis would need a leading stride of 3 * 8 = 24,
  // but it is 1.
  const Array a = Array::from_parts(std::move(s), Shape{2, 3, 4}, Strides{1, 8, 2}, 0);
  const Array b = unwrap_shape(Array::from_vector({1, 0, 2, -1, 1, 0, 0, 3, 1, 2, -2, 1}, std::array<size_t, 2>{4, 3}));
  const Result<NdArray> res = linalg::matmul(NdArray::real(a.clone()), NdArray::real(b.clone()));
  ASSERT_TRUE(res.has_value());
  const NdArray& r = *res;
  ASSERT_EQ(r.shape(), (Shape{2, 3, 3}));
  for (size_t p = 0; p < 2; ++p)
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 0; j < 3; ++j) {
        double want = 0.0;
        for (size_t t = 0; t < 4; ++t) want += store[p + i * 8 + t * 2] * b.ptr()[t * 3 + j];
        // The result is read as packed row-major, with p and i joined into one row index.
        EXPECT_EQ(r.data.ptr()[(p * 3 + i) * 3 + j], want);
      }
}

TEST(VectorDot, OneOrderForEveryLayout) {
  // The partial sums of the vector product do not depend on strides: a gapped, a reversed and
  // a contiguous vector of the same values give the same bits, at lengths around the number
  // of partial sums.
  for (size_t n : {1, 15, 16, 17, 40, 1001}) {
    std::vector<double> x(n), y(n);
    for (size_t i = 0; i < n; ++i) {
      // The magnitudes run from about 2^-11 to 2^11 and most values are not exact, so summing in
      // another order would be likely to change the last bits.
      x[i] = std::ldexp(1.0 + 0.1 * static_cast<double>(i % 9), static_cast<int>(i % 23) - 11);
      y[i] = 1.0 / (1.0 + static_cast<double>(i));
    }
    auto vector_of = [&](const std::vector<double>& v, ptrdiff_t stride) {
      const size_t gap = static_cast<size_t>(stride < 0 ? -stride : stride);
      Storage s = Storage::uninit(n * gap);
      for (size_t i = 0; i < n * gap; ++i) s.data()[i] = -7.0;
      // A reversed vector is stored back to front and starts at the last used cell: with n = 3 and
      // stride -2 the values lie at 4, 2 and 0, and the offset is 4.
      for (size_t i = 0; i < n; ++i) s.data()[stride < 0 ? (n - 1 - i) * gap : i * gap] = v[i];
      const ptrdiff_t off = stride < 0 ? static_cast<ptrdiff_t>((n - 1) * gap) : 0;
      return NdArray::real(Array::from_parts(std::move(s), Shape{n}, Strides{stride}, off));
    };
    // The contiguous pair sets the reference, and the first round of the loops repeats it.
    const double want = linalg::dot(vector_of(x, 1), vector_of(y, 1))->data.flat_get(0);
    for (ptrdiff_t sx : {1, 3, -1})
      for (ptrdiff_t sy : {1, 2, -2}) {
        const double got = linalg::dot(vector_of(x, sx), vector_of(y, sy))->data.flat_get(0);
        // Bits are compared because a tolerance would hide a change in the order of summation.
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << n << " " << sx << " " << sy;
      }
  }
}
