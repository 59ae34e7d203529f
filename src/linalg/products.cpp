// dot, inner, matmul, vdot and the BLAS drivers behind their matrix products.
#include <cblas.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "linalg/linalg.hpp"

namespace kel::linalg {

namespace {

// OpenBLAS is loaded by the first product that needs it: loading starts the library's helper
// threads, which must not exist before then (so it is not linked into the module).
struct Blas {
  decltype(&cblas_dgemm) dgemm;
  decltype(&cblas_dgemv) dgemv;
};

const Blas& blas() {
  static const Blas b = [] {
    void* h = dlopen(KEL_OPENBLAS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = dlerror();
      internal_failure(std::string("cannot load OpenBLAS: ") + (why ? why : KEL_OPENBLAS_LIBRARY), __FILE__, __LINE__);
    }
    Blas r{reinterpret_cast<decltype(&cblas_dgemm)>(dlsym(h, "cblas_dgemm")),
           reinterpret_cast<decltype(&cblas_dgemv)>(dlsym(h, "cblas_dgemv"))};
    KEL_CHECK(r.dgemm && r.dgemv, "OpenBLAS without cblas_dgemm or cblas_dgemv");
    return r;
  }();
  return b;
}

// ---- operands as the BLAS sees them ---------------------------------------------------------

// A matrix operand in a BLAS form: row-major (trans = false: element (i, j) at p[i * ld + j])
// or its transpose stored row-major (trans = true: element (i, j) at p[j * ld + i]).
struct Operand {
  const double* p = nullptr;
  bool trans = false;
  size_t ld = 1;
  std::vector<double> copy;  // when the layout has no unit-stride axis or a negative stride
};

Operand blas_operand(const Mat& m) {
  Operand o;
  const auto rows = static_cast<ptrdiff_t>(m.rows), cols = static_cast<ptrdiff_t>(m.cols);
  const bool row_major = (cols <= 1 || m.cs == 1) && (rows <= 1 || m.rs >= std::max<ptrdiff_t>(1, cols));
  if (row_major) {
    o.p = m.p;
    o.ld = rows <= 1 ? std::max<size_t>(1, m.cols) : static_cast<size_t>(m.rs);
    return o;
  }
  const bool col_major = (rows <= 1 || m.rs == 1) && (cols <= 1 || m.cs >= std::max<ptrdiff_t>(1, rows));
  if (col_major) {
    o.p = m.p;
    o.trans = true;
    o.ld = cols <= 1 ? std::max<size_t>(1, m.rows) : static_cast<size_t>(m.cs);
    return o;
  }
  o.copy.resize(m.rows * m.cols);
  double* out = o.copy.data();
  for (size_t i = 0; i < m.rows; ++i)
    for (size_t j = 0; j < m.cols; ++j)
      *out++ = m.p[static_cast<ptrdiff_t>(i) * m.rs + static_cast<ptrdiff_t>(j) * m.cs];
  o.p = o.copy.data();
  o.ld = std::max<size_t>(1, m.cols);
  return o;
}

// Element (i, j) of an operand's block origin.
const double* at(const Operand& o, size_t i, size_t j) {
  return o.trans ? o.p + j * o.ld + i : o.p + i * o.ld + j;
}

// A leading dimension past the limit forces blocks of one along the axis it strides; the
// value passed for such a block only has to be valid.
int ld_for(const Operand& o, size_t limit, size_t row_len) {
  return static_cast<int>(o.ld > limit ? std::max<size_t>(1, row_len) : o.ld);
}

// Tiny products: a fixed loop beats the call overhead of the library.
constexpr size_t kTiny = 4;

bool tiny(size_t m, size_t n, size_t k) { return m <= kTiny && n <= kTiny && k <= kTiny; }

}  // namespace

void gemm(const Mat& a, const Mat& b, double* c, size_t ldc, size_t limit) {
  const size_t M = a.rows, N = b.cols, K = a.cols;
  if (M == 0 || N == 0) return;
  if (K == 0) {
    for (size_t i = 0; i < M; ++i) std::fill_n(c + i * ldc, N, 0.0);
    return;
  }
  if (tiny(M, N, K)) {
    for (size_t i = 0; i < M; ++i)
      for (size_t j = 0; j < N; ++j) {
        double s = 0.0;
        for (size_t t = 0; t < K; ++t)
          s += a.p[static_cast<ptrdiff_t>(i) * a.rs + static_cast<ptrdiff_t>(t) * a.cs] *
               b.p[static_cast<ptrdiff_t>(t) * b.rs + static_cast<ptrdiff_t>(j) * b.cs];
        c[i * ldc + j] = s;
      }
    return;
  }
  const Operand A = blas_operand(a), B = blas_operand(b);
  const auto dgemm = blas().dgemm;
  // Block sizes: at most `limit`; one where a leading dimension does not fit.
  size_t mb = std::min(M, limit), nb = std::min(N, limit), kb = std::min(K, limit);
  if (A.ld > limit) (A.trans ? kb : mb) = 1;
  if (B.ld > limit) (B.trans ? nb : kb) = 1;
  if (ldc > limit) mb = 1;
  for (size_t i0 = 0; i0 < M; i0 += mb) {
    const size_t m = std::min(mb, M - i0);
    for (size_t j0 = 0; j0 < N; j0 += nb) {
      const size_t n = std::min(nb, N - j0);
      for (size_t k0 = 0; k0 < K; k0 += kb) {
        const size_t k = std::min(kb, K - k0);
        dgemm(CblasRowMajor, A.trans ? CblasTrans : CblasNoTrans, B.trans ? CblasTrans : CblasNoTrans,
                    static_cast<int>(m), static_cast<int>(n), static_cast<int>(k), 1.0, at(A, i0, k0),
                    ld_for(A, limit, A.trans ? m : k), at(B, k0, j0), ld_for(B, limit, B.trans ? k : n), k0 == 0 ? 0.0 : 1.0,
                    c + i0 * ldc + j0, static_cast<int>(ldc > limit ? n : ldc));
      }
    }
  }
}

void gemv(const Mat& a, const double* x, ptrdiff_t incx, double* y, size_t limit) {
  const size_t M = a.rows, K = a.cols;
  if (M == 0) return;
  if (K == 0) {
    std::fill_n(y, M, 0.0);
    return;
  }
  if (tiny(M, 1, K)) {
    for (size_t i = 0; i < M; ++i) {
      double s = 0.0;
      for (size_t t = 0; t < K; ++t)
        s += a.p[static_cast<ptrdiff_t>(i) * a.rs + static_cast<ptrdiff_t>(t) * a.cs] * x[static_cast<ptrdiff_t>(t) * incx];
      y[i] = s;
    }
    return;
  }
  const Operand A = blas_operand(a);
  const auto dgemv = blas().dgemv;
  std::vector<double> xcopy;
  if (K > 1 && (incx < 1 || static_cast<size_t>(incx) > limit)) {
    xcopy.resize(K);
    for (size_t t = 0; t < K; ++t) xcopy[t] = x[static_cast<ptrdiff_t>(t) * incx];
    x = xcopy.data();
    incx = 1;
  }
  if (K == 1) incx = 1;
  size_t mb = std::min(M, limit), kb = std::min(K, limit);
  if (A.ld > limit) (A.trans ? kb : mb) = 1;
  for (size_t i0 = 0; i0 < M; i0 += mb) {
    const size_t m = std::min(mb, M - i0);
    for (size_t k0 = 0; k0 < K; k0 += kb) {
      const size_t k = std::min(kb, K - k0);
      const double beta = k0 == 0 ? 0.0 : 1.0;
      const double* xk = x + static_cast<ptrdiff_t>(k0) * incx;
      if (A.trans)
        dgemv(CblasRowMajor, CblasTrans, static_cast<int>(k), static_cast<int>(m), 1.0, at(A, i0, k0),
                    ld_for(A, limit, m), xk, static_cast<int>(incx), beta, y + i0, 1);
      else
        dgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(m), static_cast<int>(k), 1.0, at(A, i0, k0),
                    ld_for(A, limit, k), xk, static_cast<int>(incx), beta, y + i0, 1);
    }
  }
}

namespace {

std::string pair_text(const char* head, const Array& a, const Array& b) {
  return std::string(head) + shape_text(a.shape()) + " and " + shape_text(b.shape());
}

// The sum of p[i sp] q[i sq]: sixteen partial sums over i mod 16 (independent chains the
// compiler keeps in vector registers), then added pairwise; the same order for every stride.
double vector_dot(const double* p, ptrdiff_t sp, const double* q, ptrdiff_t sq, size_t n) {
  constexpr size_t K = 16;
  double acc[K] = {};
  size_t i = 0;
  if (sp == 1 && sq == 1) {
    for (; i + K <= n; i += K)
      for (size_t l = 0; l < K; ++l) acc[l] += p[i + l] * q[i + l];
  } else {
    for (; i + K <= n; i += K)
      for (size_t l = 0; l < K; ++l)
        acc[l] += p[static_cast<ptrdiff_t>(i + l) * sp] * q[static_cast<ptrdiff_t>(i + l) * sq];
  }
  for (size_t l = 0; i < n; ++i, ++l) acc[l] += p[static_cast<ptrdiff_t>(i) * sp] * q[static_cast<ptrdiff_t>(i) * sq];
  for (size_t w = K / 2; w > 0; w /= 2)
    for (size_t l = 0; l < w; ++l) acc[l] += acc[l + w];
  return acc[0];
}

// A result the BLAS call writes whole (also for a contraction of length 0).
Array new_array(std::initializer_list<size_t> shape) { return unwrap_shape(Array::uninit(std::span(shape.begin(), shape.size()))); }

// The product of two real operands of ranks 1 or 2 whose shapes are already checked.
Array real_product(const Array& a, const Array& b) {
  if (a.ndim() == 1 && b.ndim() == 1) return Array::scalar(vector_dot(a.ptr(), a.stride(0), b.ptr(), b.stride(0), a.dim(0)));
  if (a.ndim() == 2 && b.ndim() == 1) {
    Array r = new_array({a.dim(0)});
    gemv(mat_of(a), b.ptr(), b.stride(0), r.ptr());
    return r;
  }
  if (a.ndim() == 1) {  // vector times matrix: the transposed matrix times the vector
    Array r = new_array({b.dim(1)});
    gemv(Mat{b.ptr(), b.dim(1), b.dim(0), b.stride(1), b.stride(0)}, a.ptr(), a.stride(0), r.ptr());
    return r;
  }
  Array r = new_array({a.dim(0), b.dim(1)});
  gemm(mat_of(a), mat_of(b), r.ptr(), b.dim(1));
  return r;
}

// The leading axes and the row axis of a stack as one row axis: its stride when the layout
// allows it.
std::optional<ptrdiff_t> collapsed_row_stride(const Array& a) {
  const size_t nd = a.ndim();
  std::optional<ptrdiff_t> rs;
  ptrdiff_t span = 0;  // stride * length of the axis below
  for (size_t i = nd - 1; i-- > 0;) {
    if (a.dim(i) == 1) continue;
    if (!rs) {
      rs = a.stride(i);
    } else if (a.stride(i) != span) {
      return std::nullopt;
    }
    span = a.stride(i) * static_cast<ptrdiff_t>(a.dim(i));
  }
  return rs.value_or(1);
}

// (rows of all stacked matrices) x K times b into out, every element written.
void stacked_product(const Array& a, const Array& b, Array& out) {
  const size_t nd = a.ndim();
  const size_t K = a.dim(nd - 1), N = b.dim(1);
  size_t rows = 1;
  for (size_t i = 0; i + 1 < nd; ++i) rows *= a.dim(i);
  if (rows == 0 || N == 0) return;
  if (std::optional<ptrdiff_t> rs = collapsed_row_stride(a)) {
    gemm(Mat{a.ptr(), rows, K, *rs, a.stride(nd - 1)}, mat_of(b), out.ptr(), N);
    return;
  }
  const Array c = a.to_c();
  gemm(Mat{c.ptr(), rows, K, static_cast<ptrdiff_t>(K), 1}, mat_of(b), out.ptr(), N);
}

Array zeros_like_shape(const Array& a) { return unwrap_shape(Array::zeros(a.shape())); }

// rows x cols of m (element (i, j) at p[i rs + j cs]) into dst, row stride ld; zeros for none.
void put_matrix(const Array* m, size_t rows, size_t cols, ptrdiff_t rs, ptrdiff_t cs, double* dst, size_t ld) {
  // Rows that follow each other without a gap on both sides: one run (short rows of a stack
  // would pay a call each).
  const bool one_run = ld == cols && (rows <= 1 || rs == static_cast<ptrdiff_t>(cols)) && (cols <= 1 || cs == 1);
  if (one_run) {
    if (m) std::copy_n(m->ptr(), rows * cols, dst);
    else std::fill_n(dst, rows * cols, 0.0);
    return;
  }
  for (size_t i = 0; i < rows; ++i) {
    double* __restrict d = dst + i * ld;
    if (!m) {
      std::fill_n(d, cols, 0.0);
      continue;
    }
    const double* q = m->ptr() + static_cast<ptrdiff_t>(i) * rs;
    if (cs == 1) {
      std::copy_n(q, cols, d);
    } else {
      for (size_t j = 0; j < cols; ++j) d[j] = q[static_cast<ptrdiff_t>(j) * cs];
    }
  }
}

// The stacked rows of a (or its row-major copy) as one matrix: its rows and row stride.
struct Rows {
  std::optional<Array> copy;
  const Array* src;
  size_t rows;
  ptrdiff_t rs, cs;
  const Array* m() const { return copy ? &*copy : src; }
};
Rows rows_of(const Array& a) {
  const size_t nd = a.ndim(), K = a.dim(nd - 1);
  size_t rows = 1;
  for (size_t i = 0; i + 1 < nd; ++i) rows *= a.dim(i);
  if (nd == 2) return Rows{std::nullopt, &a, rows, a.stride(0), a.stride(1)};
  if (std::optional<ptrdiff_t> rs = collapsed_row_stride(a)) return Rows{std::nullopt, &a, rows, *rs, a.stride(nd - 1)};
  return Rows{a.to_c(), nullptr, rows, static_cast<ptrdiff_t>(K), 1};
}

// The real and imaginary parts from the quadrants of the stacked product C2 (2M x 2N): row i of
// the real part is Ar Br - Ai Bi, of the imaginary part Ar Bi + Ai Br. Fixed > 0: N itself.
template <size_t Fixed>
void join_quadrants(const double* C2, size_t M, size_t N, double* __restrict pr, double* __restrict pi) {
  if constexpr (Fixed > 0) N = Fixed;
  for (size_t i = 0; i < M; ++i) {
    const double* __restrict top = C2 + i * 2 * N;           // Ar Br | Ar Bi
    const double* __restrict bottom = C2 + (M + i) * 2 * N;  // Ai Br | Ai Bi
    for (size_t j = 0; j < N; ++j) {
      pr[i * N + j] = top[j] - bottom[N + j];
      pi[i * N + j] = top[N + j] + bottom[j];
    }
  }
}

// A complex matrix (or stack) times a complex matrix: Ar over Ai (2M x K) times Br beside Bi
// (K x 2N) is one product whose quadrants are the four real products Ar Br, Ar Bi, Ai Br and
// Ai Bi; a missing part takes part as zeros (so inf * 0 gives NaN as it should).
NdArray complex_matrix_product(const NdArray& a, const NdArray& b) {
  const size_t nd = a.data.ndim();
  const size_t K = a.data.dim(nd - 1), N = b.data.dim(1);
  Shape shape(a.data.shape());
  shape.back() = N;
  Array re = unwrap_shape(Array::uninit(shape)), im = unwrap_shape(Array::uninit(shape));
  const Rows r = rows_of(a.data);
  const size_t M = r.rows;
  if (M == 0 || N == 0) return NdArray::complex(std::move(re), std::move(im));
  std::optional<Rows> ri;
  if (a.imag) ri.emplace(rows_of(*a.imag));
  // Work areas every element of which is written before it is read: no zero fill, and large
  // ones come as reused blocks rather than fresh pages.
  const Storage A2 = Storage::uninit(2 * M * K), B2 = Storage::uninit(2 * K * N), C2 = Storage::uninit(4 * M * N);
  put_matrix(r.m(), M, K, r.rs, r.cs, A2.data(), K);
  put_matrix(ri ? ri->m() : nullptr, M, K, ri ? ri->rs : 0, ri ? ri->cs : 0, A2.data() + M * K, K);
  put_matrix(&b.data, K, N, b.data.stride(0), b.data.stride(1), B2.data(), 2 * N);
  put_matrix(b.imag ? &*b.imag : nullptr, K, N, b.imag ? b.imag->stride(0) : 0, b.imag ? b.imag->stride(1) : 0,
             B2.data() + N, 2 * N);
  gemm(Mat{A2.data(), 2 * M, K, static_cast<ptrdiff_t>(K), 1}, Mat{B2.data(), K, 2 * N, static_cast<ptrdiff_t>(2 * N), 1},
       C2.data(), 2 * N);
  switch (N) {  // short rows with a fixed length: no loop per row
    case 1: join_quadrants<1>(C2.data(), M, N, re.ptr(), im.ptr()); break;
    case 2: join_quadrants<2>(C2.data(), M, N, re.ptr(), im.ptr()); break;
    case 3: join_quadrants<3>(C2.data(), M, N, re.ptr(), im.ptr()); break;
    case 4: join_quadrants<4>(C2.data(), M, N, re.ptr(), im.ptr()); break;
    default: join_quadrants<0>(C2.data(), M, N, re.ptr(), im.ptr());
  }
  return NdArray::complex(std::move(re), std::move(im));
}

}  // namespace

Result<NdArray> dot(const NdArray& a, const NdArray& b) {
  const Array& x = a.data;
  const Array& y = b.data;
  const size_t ra = x.ndim(), rb = y.ndim();
  if (ra < 1 || ra > 2 || rb < 1 || rb > 2) return value_error(pair_text("Unsupported shapes for dot product: ", x, y));
  if (x.dim(ra - 1) != y.dim(0)) return value_error(pair_text("Incompatible shapes for dot product: ", x, y));
  return NdArray::real(real_product(x, y));
}

Result<NdArray> inner(const NdArray& a, const NdArray& b) {
  const Array& x = a.data;
  const Array& y = b.data;
  if (x.ndim() == 1 && y.ndim() == 1) {
    if (x.dim(0) != y.dim(0)) return value_error(pair_text("Incompatible shapes for inner product: ", x, y));
    double s = -0.0;
    const double* p = x.ptr();
    const double* q = y.ptr();
    for (size_t i = 0, n = x.dim(0); i < n; ++i, p += x.stride(0), q += y.stride(0)) s += *p * *q;
    return NdArray::real(Array::scalar(s));
  }
  if (x.ndim() == 2 && y.ndim() == 2) {
    if (x.dim(1) != y.dim(1)) return value_error(pair_text("Incompatible shapes for inner product: ", x, y));
    Array r = new_array({x.dim(0), y.dim(0)});
    // b's transpose as a strided view.
    gemm(mat_of(x), Mat{y.ptr(), y.dim(1), y.dim(0), y.stride(1), y.stride(0)}, r.ptr(), y.dim(0));
    return NdArray::real(std::move(r));
  }
  return value_error(pair_text("Unsupported shapes for inner product: ", x, y));
}

Result<NdArray> matmul(const NdArray& a, const NdArray& b) {
  const Array& ar = a.data;
  const Array& br = b.data;
  const size_t ra = ar.ndim(), rb = br.ndim();
  const bool plain = ra >= 1 && ra <= 2 && rb >= 1 && rb <= 2;
  const bool stacked = ra >= 3 && rb == 2;
  if (!plain && !stacked) return value_error(pair_text("Unsupported shapes for matmul: ", ar, br));
  if (ar.dim(ra - 1) != br.dim(0)) return value_error(pair_text("Incompatible shapes for matmul: ", ar, br));

  auto product = [&](const Array& x, const Array& y) {
    if (plain) return real_product(x, y);
    Shape shape(x.shape());
    shape.back() = y.dim(1);
    // Written whole by the product: a zeroed block would be fresh pages faulted in one by one.
    Array out = unwrap_shape(Array::uninit(shape));
    stacked_product(x, y, out);
    return out;
  };
  if (!a.is_complex() && !b.is_complex()) return NdArray::real(product(ar, br));
  if (ar.ndim() >= 2 && br.ndim() == 2) return complex_matrix_product(a, b);

  // A missing imaginary part takes part as zeros, so inf * 0 gives NaN as it should.
  std::optional<Array> za, zb;
  if (!a.imag) za = zeros_like_shape(ar);
  if (!b.imag) zb = zeros_like_shape(br);
  const Array& ai = a.imag ? *a.imag : *za;
  const Array& bi = b.imag ? *b.imag : *zb;
  Array rr = product(ar, br);
  const Array ii = product(ai, bi);
  Array ri = product(ar, bi);
  const Array ir = product(ai, br);
  double* pr = rr.ptr();
  double* pi = ri.ptr();
  const double* q = ii.ptr();
  const double* s = ir.ptr();
  for (size_t i = 0, n = rr.size(); i < n; ++i) {
    pr[i] = pr[i] - q[i];
    pi[i] = pi[i] + s[i];
  }
  return NdArray::complex(std::move(rr), std::move(ri));
}

Result<double> vdot(const NdArray& a, const NdArray& b) {
  const Array& x = a.data;
  const Array& y = b.data;
  if (x.size() != y.size())
    return value_error("vdot requires same number of elements: " + std::to_string(x.size()) + " vs " +
                       std::to_string(y.size()));
  std::vector<double> xs, ys;
  const double* p = x.ptr();
  const double* q = y.ptr();
  if (!x.is_c_contiguous()) xs = x.to_vector(), p = xs.data();
  if (!y.is_c_contiguous()) ys = y.to_vector(), q = ys.data();
  double s = -0.0;
  for (size_t i = 0, n = x.size(); i < n; ++i) s += p[i] * q[i];
  return s;
}

}  // namespace kel::linalg
