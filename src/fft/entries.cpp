// py_fft_ndarray, py_ifft_ndarray, py_rfft_ndarray, py_irfft_ndarray: transforms of an array
// taken as one flat sequence in row-major order. The interpreter lock is released while the
// buffers are built and transformed; nothing in between touches Python objects, so failures
// there are C++ exceptions (std::bad_alloc, InternalError) that the entry point translates.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "fft/fft.hpp"
#include "lib/py/py.hpp"

namespace kel::fft {
namespace {

// n complex values as interleaved pairs. Lengths at or past the element limit are refused
// before any size arithmetic, so 16 n bytes cannot overflow.
struct Pairs {
  size_t n;
  PairBuffer v;
  explicit Pairs(size_t count) : n(checked(count)), v(count) {}
  double* data() { return v.data(); }
  static size_t checked(size_t count) {
    if (count >= kMaxElements) throw std::bad_alloc();
    return count;
  }
};

// Writes the elements of a in row-major order to out[0], out[2], out[4], ...
void put_strided(const Array& a, double* out) {
  if (a.is_c_contiguous()) {
    const double* p = a.ptr();
    const size_t n = a.size();
    for (size_t i = 0; i < n; ++i) out[2 * i] = p[i];
    return;
  }
  size_t i = 0;
  for_each_element(a.view(), [&](double& v) { out[2 * i++] = v; });
}

// The input sequence x: data as real parts, imag (or 0.0) as imaginary parts.
Pairs input_pairs(const NdArray& a) {
  Pairs x(a.size());
  if (x.n == 0) return x;
  put_strided(a.data, x.data());
  if (a.imag) {
    put_strided(*a.imag, x.data() + 1);
  } else {
    for (size_t i = 0; i < x.n; ++i) x.v[2 * i + 1] = 0.0;
  }
  return x;
}

void run(Pairs& x, Direction d) {
  if (x.n == 0) return;
  plan(x.n, d)->execute(x.data());
}

// The first len values of x as a complex rank-1 array.
NdArray complex_result(const Pairs& x, size_t len) {
  Array re = Array::vector(len), im = Array::vector(len);
  double* r = re.ptr();
  double* i = im.ptr();
  for (size_t k = 0; k < len; ++k) r[k] = x.v[2 * k], i[k] = x.v[2 * k + 1];
  return NdArray::complex(std::move(re), std::move(im));
}

NdArray fft_impl(const NdArray& a) {
  Pairs x = input_pairs(a);
  run(x, Direction::Forward);
  return complex_result(x, x.n);
}

NdArray ifft_impl(const NdArray& a) {
  Pairs x = input_pairs(a);
  run(x, Direction::Inverse);
  if (x.n > 0) {
    const double s = 1.0 / static_cast<double>(x.n);
    for (size_t k = 0; k < 2 * x.n; ++k) x.v[k] *= s;
  }
  return complex_result(x, x.n);
}

NdArray rfft_impl(const NdArray& a) {
  const size_t N = a.size();
  if (!a.imag && N >= 2 && N % 2 == 0) {
    const RowMajor x(a.data);
    Array re = Array::vector(N / 2 + 1), im = Array::vector(N / 2 + 1);
    if (real_forward(x.data(), N, re.ptr(), im.ptr())) return NdArray::complex(std::move(re), std::move(im));
  }
  Pairs x = input_pairs(a);
  run(x, Direction::Forward);
  return complex_result(x, std::min(x.n / 2 + 1, x.n));
}

NdArray irfft_impl(const NdArray& a, std::optional<uint64_t> n) {
  const size_t shape0[1] = {0};
  const size_t N = a.size();
  if (N == 0) return NdArray::real(unwrap_shape(Array::zeros(shape0)));
  // n comes straight from the caller: refused at or past the element limit (MemoryError)
  // before anything is allocated.
  const uint64_t L = n ? *n : 2 * (static_cast<uint64_t>(N) - 1);
  if (L >= kMaxElements) throw std::bad_alloc();
  if (L >= 2 && L % 2 == 0) {
    const RowMajor xr(a.data);
    std::optional<RowMajor> xi;
    if (a.imag) xi.emplace(*a.imag);
    Array out = Array::vector(static_cast<size_t>(L));
    if (real_inverse(xr.data(), xi ? xi->data() : nullptr, N, static_cast<size_t>(L), out.ptr())) return NdArray::real(std::move(out));
  }
  Pairs x = input_pairs(a);
  Pairs y(static_cast<size_t>(L));
  for (size_t i = 0; i < y.n; ++i) {
    if (i < N) {
      y.v[2 * i] = x.v[2 * i], y.v[2 * i + 1] = x.v[2 * i + 1];
    } else if (y.n - i >= N) {
      y.v[2 * i] = 0.0, y.v[2 * i + 1] = 0.0;
    } else {
      const size_t j = y.n - i;
      y.v[2 * i] = x.v[2 * j], y.v[2 * i + 1] = -x.v[2 * j + 1];
    }
  }
  run(y, Direction::Inverse);
  Array out = Array::vector(y.n);
  if (y.n > 0) {
    const double s = 1.0 / static_cast<double>(y.n);
    double* o = out.ptr();
    for (size_t k = 0; k < y.n; ++k) o[k] = y.v[2 * k] * s;
  }
  return NdArray::real(std::move(out));
}

// Runs f with the interpreter lock released.
template <class F>
PyObject* without_lock(F&& f) {
  std::optional<NdArray> r;
  {
    py::NoGil nogil;
    r.emplace(f());
  }
  return py::wrap_ndarray(std::move(*r));
}

KEL_FUNCTION(fft, py_fft_ndarray, "py_fft_ndarray(a)", "") {
  auto a = args.array(0);
  return without_lock([&] { return fft_impl(*a); });
}

KEL_FUNCTION(fft, py_ifft_ndarray, "py_ifft_ndarray(a)", "") {
  auto a = args.array(0);
  return without_lock([&] { return ifft_impl(*a); });
}

KEL_FUNCTION(fft, py_rfft_ndarray, "py_rfft_ndarray(a)", "") {
  auto a = args.array(0);
  return without_lock([&] { return rfft_impl(*a); });
}

KEL_FUNCTION(fft, py_irfft_ndarray, "py_irfft_ndarray(a, n)", "") {
  auto a = args.array(0);
  std::optional<uint64_t> n;
  if (args[1] != Py_None) n = args.u64(1);
  return without_lock([&] { return irfft_impl(*a, n); });
}

}  // namespace
}  // namespace kel::fft

