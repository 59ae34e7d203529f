// The signal kernels: convolve and correlate (through the convolution blocks of the tables),
// unwrap, cross and polymul.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "mathematics/mathematics.hpp"
#include "mathematics/vector.hpp"

namespace kel::math {

namespace {

// A vector of n doubles; counts at or past the element limit are refused as out of memory.
std::vector<double> new_values(size_t n) {
  if (n >= kMaxElements) throw std::bad_alloc();
  return std::vector<double>(n, 0.0);
}

Array vector_array(std::vector<double> v) {
  const size_t n = v.size();
  return unwrap_shape(Array::from_vector(std::move(v), std::span<const size_t>(&n, 1)));
}

// F[k] for one k: the terms in increasing i from 0.0, as the definition adds them.
double convolution_term(std::span<const double> a, std::span<const double> v, size_t k) {
  const size_t n = a.size(), m = v.size();
  const size_t lo = k + 1 > m ? k + 1 - m : 0, hi = std::min(k, n - 1);
  double f = 0.0;
  for (size_t i = lo; i <= hi; ++i) f = f + v[k - i] * a[i];
  return f;
}

}  // namespace

// Outputs in blocks of the table's width, each lane its own sum in the definition's order.
// The shorter sequence S is broadcast term by term and the longer one L read at shifted
// places: with n >= m, step t adds a[k - (m - 1) + t] v[m - 1 - t]; with n < m, step t adds
// a[t] v[k - t]; both run i upwards. A block whose reads leave L reads a window padded with
// zeros, whose products with finite terms of S are zeros that leave a sum unchanged (a sum
// from 0.0 is never -0.0); with an infinite or NaN term in S such blocks are summed one output
// at a time. Steps where no lane has a term are skipped.
void convolve_range(std::span<const double> a, std::span<const double> v, size_t begin, size_t len, double* out) {
  const size_t n = a.size(), m = v.size();
  if (len == 0) return;
  const bool long_a = n >= m;
  const std::span<const double> L = long_a ? a : v;
  const size_t l = L.size(), s = long_a ? m : n;
  std::vector<double> c(s);
  for (size_t t = 0; t < s; ++t) c[t] = long_a ? v[m - 1 - t] : a[t];
  bool finite = true;
  for (const double x : c) finite = finite && std::isfinite(x);

  const vec::Kernels& k = vec::active();
  const size_t W = k.conv_width;
  // Block at k0 reads P[k0 + q] for q < W + s - 1, with P[j] = L[j - (s - 1)] and zeros around.
  const ptrdiff_t step = long_a ? 1 : -1;
  const size_t first = long_a ? 0 : s - 1;  // offset of step 0 within the window
  const size_t end = begin + len;
  std::vector<double> window, part;
  size_t k0 = begin;
  // Interior: every read inside L.
  auto interior = [&](size_t at) { return at >= s - 1 && at + W <= l; };
  while (k0 < end) {
    if (k0 + W <= end && interior(k0)) {
      size_t blocks = 1;
      while (k0 + (blocks + 1) * W <= end && interior(k0 + blocks * W)) ++blocks;
      k.conv(L.data() + (k0 - (s - 1)) + first, step, c.data(), 0, s, out + (k0 - begin), blocks);
      k0 += blocks * W;
      continue;
    }
    const size_t count = std::min(W, end - k0);
    if (!finite) {
      for (size_t j = 0; j < count; ++j) out[k0 - begin + j] = convolution_term(a, v, k0 + j);
      k0 += count;
      continue;
    }
    // Steps with a term in some lane, and the part of the window they read.
    size_t t0, t1, qlo, qhi;
    if (long_a) {  // lane k has t from max(0, m - 1 - k) to min(m - 1, n + m - 2 - k)
      t0 = k0 + W - 1 < m - 1 ? m - 1 - (k0 + W - 1) : 0;
      t1 = std::min(m, n + m - 1 - k0);
      qlo = t0, qhi = t1 - 1 + W;
    } else {  // lane k has t from max(0, k - (m - 1)) to min(n - 1, k)
      t0 = k0 + 1 > m ? k0 + 1 - m : 0;
      t1 = std::min(n - 1, k0 + W - 1) + 1;
      qlo = (s - 1) - (t1 - 1), qhi = (s - 1) - t0 + W;
    }
    window.resize(W + s - 1);
    for (size_t q = qlo; q < qhi; ++q) {
      const size_t j = k0 + q;
      window[q] = j >= s - 1 && j - (s - 1) < l ? L[j - (s - 1)] : 0.0;
    }
    part.resize(W);
    if (long_a)
      k.conv(window.data(), 1, c.data(), t0, t1, part.data(), 1);
    else
      k.conv(window.data() + (s - 1), -1, c.data(), t0, t1, part.data(), 1);
    std::copy_n(part.begin(), count, out + (k0 - begin));
    k0 += count;
  }
}

KResult<Array> convolve_with_mode(std::span<const double> a, std::span<const double> v, std::string_view mode) {
  const size_t n = a.size(), m = v.size();
  if (n == 0 || m == 0) return vector_array({});
  // Every output is its own sum, so only the mode's window is computed. n + m - 1 cannot wrap:
  // both lengths come from arrays below the element limit.
  size_t begin, len;
  if (mode == "full") {
    begin = 0, len = n + m - 1;
  } else if (mode == "same") {
    begin = (m - 1) / 2, len = n;
  } else if (mode == "valid") {
    begin = std::min(n, m) - 1, len = std::max(n, m) - std::min(n, m) + 1;
  } else {
    return kernel_error("unsupported mode: " + std::string(mode));
  }
  if (len >= kMaxElements) throw std::bad_alloc();
  Array f = unwrap_shape(Array::uninit(std::span<const size_t>(&len, 1)));
  convolve_range(a, v, begin, len, f.ptr());
  return f;
}

Array unwrap_lanes(const Array& p, size_t axis, double discont, double period) {
  std::vector<double> in = p.to_vector();
  std::vector<double> out = in;
  const auto shape = p.shape();
  size_t outer = 1, inner = 1;
  for (size_t i = 0; i < axis; ++i) outer *= shape[i];
  for (size_t i = axis + 1; i < shape.size(); ++i) inner *= shape[i];
  const size_t len = shape[axis];
  if (outer > 0 && inner > 0 && len >= 2) {
    for (size_t o = 0; o < outer; ++o)
      for (size_t i = 0; i < inner; ++i) {
        const size_t first = o * len * inner + i;
        double total = 0.0;
        for (size_t k = 0; k + 1 < len; ++k) {
          const double diff = in[first + (k + 1) * inner] - in[first + k * inner];
          if (diff > discont) total = total - period;
          else if (diff < -discont) total = total + period;
          out[first + (k + 1) * inner] = in[first + (k + 1) * inner] + total;
        }
      }
  }
  auto r = Array::from_vector(std::move(out), shape);
  KEL_CHECK(r.has_value(), "形状不变");
  return std::move(*r);
}

Result<Array> cross3(const Array& a, const Array& b) {
  if (a.size() != 3 || b.size() != 3) return value_error("Cross product requires 3-element vectors");
  double x[3], y[3];
  a.copy_into(x);
  b.copy_into(y);
  const double r[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  return Array::vector(r);
}

Array polymul_first(const Array& a1, const Array& a2) {
  const std::vector<double> c1 = a1.to_vector(), c2 = a2.to_vector();
  const size_t n = c1.size(), m = c2.size();
  if (n == 0 || m == 0) return vector_array({});
  std::vector<double> f = new_values(n + m - 1);
  for (size_t i = 0; i < n; ++i) {
    const double x = c1[i];
    if (x == 0.0) continue;
    double* __restrict out = f.data() + i;
    for (size_t j = 0; j < m; ++j) out[j] = out[j] + c2[j] * x;
  }
  return vector_array(std::move(f));
}

}  // namespace kel::math
