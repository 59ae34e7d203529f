// lexsort (indices ordered by several keys, the last deciding first) and sort_complex.
#include <algorithm>

#include "sorting/radix.hpp"
#include "sorting/sort.hpp"
#include "sorting/sorting.hpp"

namespace kel::sorting {

Result<Array> lexsort_keys(const std::vector<NdArray>& keys) {
  if (keys.empty()) return Array::vector(std::span<const double>{});
  const size_t n = keys[0].data.size();
  // Fewer than two positions need no comparison, so no key is read.
  if (n < 2) {
    Array out = unwrap_shape(Array::zeros(std::span<const size_t>(&n, 1)));
    return out;
  }
  // Every key must be 1-D and reach the first key's length; a longer key takes part with
  // its first n elements.
  for (const NdArray& k : keys)
    if (k.data.ndim() != 1 || k.data.size() < n) return value_error("all keys need to be the same shape");
  // Each key read in place where it is contiguous (its first n elements); the lock is held
  // throughout, so nothing writes to it meanwhile.
  std::vector<RowMajor> rows;
  std::vector<std::span<const double>> spans;
  rows.reserve(keys.size());
  spans.reserve(keys.size());
  for (const NdArray& k : keys) spans.emplace_back(rows.emplace_back(k.data).data(), n);
  radix::Scratch<uint64_t> idx(n);
  for (size_t i = 0; i < n; ++i) idx[i] = i;
  sort_indices_by_keys(std::span<uint64_t>(idx.get(), n), spans);
  Array out = unwrap_shape(Array::uninit(std::span<const size_t>(&n, 1)));
  for (size_t i = 0; i < n; ++i) out.ptr()[i] = static_cast<double>(idx[i]);
  return out;
}

namespace {

// Neighbouring strided lanes gathered together, at most this many, so that each row of the
// argument is read (and of the result written) in runs rather than a cache line per entry.
constexpr size_t kBlock = 8;

// A lane of L at stride s that the vector roads turned down, sorted where it lies: the NaN
// road, else its entries. words and e are scratch kept across lanes.
void sort_lane_as_entries(double* r, double* i, size_t L, size_t s, std::vector<uint64_t>& words,
                          std::vector<ComplexEntry>& e) {
  if (sort_complex_nan_values(r, i, L, s, words)) return;
  e.resize(L);
  for (size_t t = 0; t < L; ++t) e[t] = ComplexEntry{r[t * s], i[t * s], t};
  sort_complex_entries(e);
  for (size_t t = 0; t < L; ++t) {
    r[t * s] = e[t].re;
    i[t * s] = e[t].im;
  }
}

// Complex lanes of two or more: each lane read from the parts where they lie (from row-major
// copies of parts that are not row-major) and written once into the result's parts, which
// are neither cleared nor copied first. A lane the vector roads turn down is copied across
// and sorted there. Strided lanes past straight insertion are sorted as contiguous ones, a
// block of neighbours at a time through buffers.
NdArray sort_complex_lanes(const NdArray& a, const Lanes& ln) {
  const size_t L = ln.len, step = ln.inner;
  const RowMajor src_re(a.data), src_im(*a.imag);
  Array re = unwrap_shape(Array::uninit(a.shape()));
  Array im = unwrap_shape(Array::uninit(a.shape()));
  const double* sr = src_re.data();
  const double* si = src_im.data();
  double* pr = re.ptr();
  double* pi = im.ptr();
  std::vector<ComplexEntry> e;
  std::vector<uint64_t> words;
  radix::Scratch<uint64_t> keys(3 * L);
  auto sort_lane = [&](const double* r0, const double* i0, double* r, double* i, size_t s) {
    if (sort_complex_values(r0, i0, r, i, L, s, keys.get())) return;
    if (s == 1) {
      std::copy_n(r0, L, r);
      std::copy_n(i0, L, i);
    } else {
      for (size_t t = 0; t < L; ++t) {
        r[t * s] = r0[t * s];
        i[t * s] = i0[t * s];
      }
    }
    sort_lane_as_entries(r, i, L, s, words, e);
  };
  if (step == 1 || L <= stable::kInsertionMax) {
    for (size_t q = 0; q < ln.count(); ++q) {
      const size_t s0 = ln.start(q);
      sort_lane(sr + s0, si + s0, pr + s0, pi + s0, step);
    }
    return NdArray::complex(std::move(re), std::move(im));
  }
  // At most 2^20 entries to a buffer.
  const size_t width = std::min(step, std::clamp<size_t>((size_t(1) << 20) / L, 1, kBlock));
  radix::Scratch<double> buf(4 * width * L);
  double* br = buf.get();
  double* bi = br + width * L;
  double* orr = bi + width * L;
  double* oi = orr + width * L;
  for (size_t q = 0; q < ln.count();) {
    const size_t cnt = std::min({width, step - q % step, ln.count() - q});
    const size_t s0 = ln.start(q);
    for (size_t t = 0; t < L; ++t)
      for (size_t c = 0; c < cnt; ++c) {
        br[c * L + t] = sr[s0 + t * step + c];
        bi[c * L + t] = si[s0 + t * step + c];
      }
    for (size_t c = 0; c < cnt; ++c) sort_lane(br + c * L, bi + c * L, orr + c * L, oi + c * L, 1);
    for (size_t t = 0; t < L; ++t)
      for (size_t c = 0; c < cnt; ++c) {
        pr[s0 + t * step + c] = orr[c * L + t];
        pi[s0 + t * step + c] = oi[c * L + t];
      }
    q += cnt;
  }
  return NdArray::complex(std::move(re), std::move(im));
}

}  // namespace

Result<NdArray> sort_complex_along(const NdArray& a, int64_t axis) {
  if (a.ndim() == 0) return a.clone();
  auto k = axes::normalize_axis(axis, a.ndim(), "axis out of bounds");
  if (!k) return fail(ApiError::from(k.error()));
  const Lanes ln = lanes_of(a.shape(), *k);
  const size_t L = ln.len;
  if (a.imag && L > 1 && ln.count() > 0) return sort_complex_lanes(a, ln);
  Array re = a.data.to_c();
  // Lanes of two or more are written back whole: zeros the sort then writes across, a cleared
  // block rather than a fresh page's fault for every page.
  Array im = a.imag ? a.imag->to_c() : unwrap_shape(Array::zeros(a.shape(), L > 1 ? a.size() : 0));
  // Real lanes: the lane scratch is sized only once there is a lane with something to sort.
  if (L > 1 && ln.count() > 0) {
    std::vector<ComplexEntry> e;
    std::vector<double> lane, scratch;
    std::vector<uint64_t> words;
    double* pr = re.ptr();
    double* pi = im.ptr();
    for (size_t q = 0; q < ln.count(); ++q) {
      const size_t s0 = ln.start(q);
      // Every imaginary part is 0.0, so the complex order is the plain order of the real
      // parts; without NaN both have the one stable arrangement. A contiguous lane is sorted
      // where it lies.
      bool nan = false;
      if (ln.inner == 1) {
        for (size_t t = 0; t < L; ++t) nan |= pr[s0 + t] != pr[s0 + t];
        if (!nan) {
          sort_f64_ascending(std::span<double>(pr + s0, L), scratch);
          continue;
        }
      } else {
        lane.resize(L);
        for (size_t t = 0; t < L; ++t) {
          lane[t] = pr[s0 + t * ln.inner];
          nan |= lane[t] != lane[t];
        }
        if (!nan) {
          sort_f64_ascending(lane, scratch);
          for (size_t t = 0; t < L; ++t) pr[s0 + t * ln.inner] = lane[t];
          continue;
        }
      }
      sort_lane_as_entries(pr + s0, pi + s0, L, ln.inner, words, e);
    }
  }
  return NdArray::complex(std::move(re), std::move(im));
}

}  // namespace kel::sorting
