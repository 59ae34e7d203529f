// Covariance and correlation matrices, and the weighted average.
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "statistics/kernels.hpp"
#include "statistics/statistics.hpp"

namespace kel::stats {

namespace {

// Entries (j, k) for j, k in the block [j0, j0 + J) x [k0, k0 + K) of the products of the
// centred variables, stored observation-major (t[i * n + j]); each entry summed in order i
// from 0.0. The block only interleaves independent sums.
template <size_t J, size_t K>
void product_block(const double* t, size_t n, size_t N, size_t j0, size_t k0, double f, double* out) {
  double s[J][K] = {};
  for (size_t i = 0; i < N; ++i) {
    const double* row = t + i * n;
    for (size_t a = 0; a < J; ++a)
      for (size_t b = 0; b < K; ++b) s[a][b] = s[a][b] + row[j0 + a] * row[k0 + b];
  }
  for (size_t a = 0; a < J; ++a)
    for (size_t b = 0; b < K; ++b) out[(j0 + a) * n + k0 + b] = s[a][b] * f;
}

// Blocks of every size up to 4 x 4, so that the edges of the matrix take one pass over the
// centred values per block, not one per entry.
using BlockFn = void (*)(const double*, size_t, size_t, size_t, size_t, double, double*);
template <size_t... I>
constexpr std::array<BlockFn, sizeof...(I)> block_table(std::index_sequence<I...>) {
  return {&product_block<I / 4 + 1, I % 4 + 1>...};
}
constexpr std::array<BlockFn, 16> kBlocks = block_table(std::make_index_sequence<16>{});

}  // namespace

Result<Array> covariance_matrix(const Array& data, bool rowvar, std::string_view name) {
  const size_t nd = data.ndim();
  if (nd != 1 && nd != 2) return value_error(std::string(name) + " requires a 1-D or 2-D array");
  size_t n, N;
  if (nd == 1) n = 1, N = data.dim(0);
  else if (rowvar) n = data.dim(0), N = data.dim(1);
  else n = data.dim(1), N = data.dim(0);
  const Shape out_shape{n, n};
  auto count = checked_new_count(out_shape);
  if (!count) return fail(ApiError::memory());
  // Observation-major copy: value i of variable j at t[i * n + j].
  const RowMajor buf(data);
  const double* src = buf.data();
  const bool var_rows = nd == 2 && rowvar;
  // Every centred value is written before it is read: storage without a fill.
  const Storage held = Storage::uninit(n * N);
  double* t = held.data();
  for (size_t j = 0; j < n; ++j) {
    double s = -0.0;
    for (size_t i = 0; i < N; ++i) s = s + (var_rows ? src[j * N + i] : src[i * n + j]);
    const double mean = s / static_cast<double>(N);
    for (size_t i = 0; i < N; ++i) t[i * n + j] = (var_rows ? src[j * N + i] : src[i * n + j]) - mean;
  }
  const double f = 1.0 / (static_cast<double>(N) - 1.0);
  Array out = unwrap_shape(Array::uninit(out_shape));
  double* o = out.ptr();
  // Upper triangle in blocks (the product of two floats does not depend on their order, so
  // entry (k, j) is entry (j, k) bit for bit), then mirrored.
  constexpr size_t J = 4, K = 4;
  for (size_t j0 = 0; j0 < n; j0 += J) {
    const size_t jn = std::min(J, n - j0);
    for (size_t k0 = j0; k0 < n; k0 += K) {
      const size_t kn = std::min(K, n - k0);
      kBlocks[(jn - 1) * K + kn - 1](t, n, N, j0, k0, f, o);
    }
  }
  for (size_t j = 0; j < n; ++j)
    for (size_t k = 0; k < j; ++k) o[j * n + k] = o[k * n + j];
  return out;
}

Result<Array> correlation_matrix(const Array& data) {
  auto c = covariance_matrix(data, true, "corrcoef_qz");
  if (!c) return c;
  const size_t n = c->ndim() == 2 ? c->dim(0) : 0;
  double* p = c->ptr();
  std::vector<double> sd(n);
  for (size_t i = 0; i < n; ++i) sd[i] = std::sqrt(p[i * n + i]);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      const double prod = sd[i] * sd[j];
      p[i * n + j] = prod == 0.0 ? 0.0 : p[i * n + j] / prod;
    }
  return c;
}

Result<Array> weighted_average(const Array& a, std::optional<int64_t> axis, const Array* weights, bool returned) {
  const std::string_view zero = "sum of weights must not be zero";
  const RowMajor buf(a);
  const double* x = buf.data();
  std::optional<RowMajor> wbuf;
  if (weights) wbuf.emplace(*weights);
  const double* w = weights ? wbuf->data() : nullptr;
  const size_t wn = weights ? weights->size() : 0;
  if (!axis) {
    const size_t c = a.size();
    double avg, wsum;
    if (!weights) {
      double s = -0.0;
      for (size_t i = 0; i < c; ++i) s = s + x[i];
      avg = s / static_cast<double>(c);
      wsum = static_cast<double>(c);
    } else {
      if (wn != c) return value_error("weights must have the same length as data");
      if (c == 0) return value_error(std::string(zero));
      // The two in-order sums side by side: neither waits for the other's additions.
      double X = -0.0, W = -0.0;
      for (size_t i = 0; i < c; ++i) X = X + x[i] * w[i], W = W + w[i];
      if (W == 0.0) return value_error(std::string(zero));
      avg = X / W;
      wsum = W;
    }
    if (!returned) return Array::scalar(avg);
    return unwrap_shape(Array::from_values(std::vector<double>{avg, wsum}, Shape{2}));
  }
  auto k = check_axis_range(*axis, a.ndim());
  if (!k) return fail(k.error());
  const axes::Lanes l = axes::lanes_of(a.shape(), *k);
  Shape shape = axis_shape(a.shape(), *k, false);
  if (returned) shape.push_back(2);
  Array out = unwrap_shape(Array::uninit(shape));
  double* o = out.ptr();
  const size_t lanes = l.count();
  const size_t step = returned ? 2 : 1;
  double W = static_cast<double>(l.len);
  if (weights && lanes != 0) {
    if (wn != l.len) return value_error("weights must have the same length as the axis dimension");
    if (l.len == 0) return value_error(std::string(zero));
    W = -0.0;
    for (size_t t = 0; t < l.len; ++t) W = W + w[t];
    if (W == 0.0) return value_error(std::string(zero));
  }
  for (size_t j = 0; j < lanes; ++j) {
    const double* p = x + l.start(j);
    double s = -0.0;
    if (weights)
      for (size_t t = 0; t < l.len; ++t) s = s + p[t * l.inner] * w[t];
    else
      for (size_t t = 0; t < l.len; ++t) s = s + p[t * l.inner];
    o[j * step] = weights ? s / W : s / static_cast<double>(l.len);
    if (returned) o[j * step + 1] = W;
  }
  return out;
}

}  // namespace kel::stats
