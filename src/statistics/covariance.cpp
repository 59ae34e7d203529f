// Covariance and correlation matrices, and the weighted average.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "statistics/gram.hpp"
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

// s + x with s as the first operand: of two NaNs the running sum's stays.
inline double add_first(double s, double x) {
  asm("addsd %1, %0" : "+x"(s) : "x"(x));
  return s;
}

// Whether some centred value x - mean of the variable is NaN: every one when the mean is (a
// NaN among the values makes it so), those equal to an infinite mean, none otherwise.
template <class At>
bool centres_nan(double mean, size_t N, const At& at) {
  if (mean != mean) return true;
  if (!std::isinf(mean)) return false;
  for (size_t i = 0; i < N; ++i)
    if (at(i) == mean) return true;
  return false;
}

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
  const RowMajor buf(data);
  const double* src = buf.data();
  const bool var_rows = nd == 2 && rowvar;
  const auto at = [&](size_t j, size_t i) { return var_rows ? src[j * N + i] : src[i * n + j]; };
  constexpr size_t P = gram::kPanel;
  const gram::Kernels& g = gram::active();
  // Mean of each variable: its values summed in order from -0.0, divided by N. The sums of P
  // rows, or of every column, run side by side.
  std::vector<double> mean(n);
  if (var_rows) {
    for (size_t j0 = 0; j0 < n; j0 += P) {
      const size_t m = std::min(P, n - j0);
      double s[P];
      for (size_t l = 0; l < P; ++l) s[l] = -0.0;
      if (m == P)
        g.row_sums(src + j0 * N, N, N, s);
      else
        for (size_t i = 0; i < N; ++i)
          for (size_t l = 0; l < m; ++l) s[l] = add_first(s[l], src[(j0 + l) * N + i]);
      for (size_t l = 0; l < m; ++l) mean[j0 + l] = s[l] / static_cast<double>(N);
    }
  } else {
    std::vector<double> s(n, -0.0);
    for (size_t i = 0; i < N; ++i)
      for (size_t j = 0; j < n; ++j) s[j] = add_first(s[j], src[i * n + j]);
    for (size_t j = 0; j < n; ++j) mean[j] = s[j] / static_cast<double>(N);
  }
  size_t nan_vars = 0;
  for (size_t j = 0; j < n; ++j) nan_vars += centres_nan(mean[j], N, [&](size_t i) { return at(j, i); });
  const double f = 1.0 / (static_cast<double>(N) - 1.0);
  Array out = unwrap_shape(Array::uninit(out_shape));
  double* o = out.ptr();
  if (nan_vars < 2) {
    // Without NaNs in two variables no product meets two NaNs, so the order of its factors
    // cannot show: the table's blocks give every entry's bits. They take the centred values
    // a chunk of observations at a time, each value x - mean as below.
    const size_t np = (n + g.pad - 1) / g.pad * g.pad, kc = gram::chunk(np);
    const Storage held = Storage::uninit(np * std::min(kc, N));
    double* t = held.data();
    Storage tiles;
    if (N > kc) tiles = Storage::uninit(gram::tile_count(g, n) * g.rows * g.cols);
    size_t i0 = 0;
    do {
      const size_t len = std::min(kc, N - i0);
      for (size_t j0 = 0; j0 < np; j0 += P) {
        const size_t m = j0 < n ? std::min(P, n - j0) : 0;
        double* tp = t + j0 * len;
        if (var_rows && m == P) {
          g.pack_rows(src + j0 * N + i0, N, len, mean.data() + j0, tp);
        } else if (var_rows) {
          for (size_t l = 0; l < m; ++l) {
            const double* row = src + (j0 + l) * N + i0;
            const double mu = mean[j0 + l];
            for (size_t i = 0; i < len; ++i) tp[i * P + l] = row[i] - mu;
          }
        } else {
          for (size_t i = 0; i < len; ++i) {
            const double* row = src + (i0 + i) * n + j0;
            for (size_t l = 0; l < m; ++l) tp[i * P + l] = row[l] - mean[j0 + l];
          }
        }
        for (size_t l = m; l < P; ++l)
          for (size_t i = 0; i < len; ++i) tp[i * P + l] = 0.0;
      }
      g.products(t, n, len, i0 == 0, i0 + len == N, f, o, tiles.data());
      i0 += len;
    } while (i0 < N);
    return out;
  }
  // Observation-major centred values for the entry-by-entry blocks: value i of variable j at
  // r[i * n + j].
  const Storage rows = Storage::uninit(n * N);
  double* r = rows.data();
  for (size_t i = 0; i < N; ++i)
    for (size_t j = 0; j < n; ++j) r[i * n + j] = at(j, i) - mean[j];
  // Upper triangle in blocks (the product of two floats does not depend on their order, so
  // entry (k, j) is entry (j, k) bit for bit), then mirrored.
  constexpr size_t J = 4, K = 4;
  for (size_t j0 = 0; j0 < n; j0 += J) {
    const size_t jn = std::min(J, n - j0);
    for (size_t k0 = j0; k0 < n; k0 += K) {
      const size_t kn = std::min(K, n - k0);
      kBlocks[(jn - 1) * K + kn - 1](r, n, N, j0, k0, f, o);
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
