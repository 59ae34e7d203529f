// Multi-axis gather kernels against plain C loops over the same positions and a memcpy of the
// same bytes.
#include <cstring>
#include <random>
#include <vector>

#include "indexing/indexing.hpp"
#include "threadpool/pool.hpp"

#include "registry.hpp"

using namespace kel;
using namespace kel::indexing;

namespace {

double advanced(const Array& src, const Array& idx) {
  const Shape shape = src.shape();
  Key key{index_array_to_item(idx, shape[0])};
  (void)complete_key(key, shape);
  const Selection sel = *plan_selection(key, shape, true);
  Array out = gather_multi(src, key, sel);
  return out.ptr()[0];
}

}  // namespace

// An index array of 10^4, 10^6 and 10^7 random positions into 10^7 elements (conversion of the
// index array, planning and gather, as getitem_multi runs them) against out[i] = src[idx[i]]
// on one worker and on all; and a basic key (slice(None), slice(100, 3900)) on 4000 x 4000
// against a memcpy of the same bytes. Goals: advanced single-threaded within 1.5x of the loop;
// pooled at 10^7 at least 0.6 x workers faster than one worker (limit: one worker's time over
// the workers); basic at least 60% of memcpy.
KEL_BENCH_CASE("indexing/gather") {
  const size_t N = 10000000;
  std::mt19937_64 rng(7);
  std::vector<double> sv(N);
  for (size_t i = 0; i < N; ++i) sv[i] = static_cast<double>(i);
  const size_t n1[1] = {N};
  Array src = *Array::from_vector(sv, n1);
  const size_t workers = pool::processor_count();
  for (size_t k : {size_t(10000), size_t(1000000), size_t(10000000)}) {
    std::vector<double> iv(k);
    std::vector<int64_t> ii(k);
    std::uniform_int_distribution<size_t> d(0, N - 1);
    for (size_t i = 0; i < k; ++i) ii[i] = static_cast<int64_t>(d(rng)), iv[i] = static_cast<double>(ii[i]);
    const size_t nk[1] = {k};
    Array idx = *Array::from_vector(iv, nk);
    const int reps = k >= 10000000 ? 3 : k >= 1000000 ? 8 : 200;
    std::vector<double> out(k);
    const double plain = best_of(reps, [&] {
      const double* s = src.ptr();
      double* o = out.data();
      for (size_t i = 0; i < k; ++i) o[i] = s[ii[i]];
      sink = sink + o[k / 2];
    });
    // The same loop into a new array each time, as a result is (fresh pages).
    const double fresh = best_of(reps, [&] {
      Array o = *Array::uninit(nk);
      const double* s = src.ptr();
      double* p = o.ptr();
      for (size_t i = 0; i < k; ++i) p[i] = s[ii[i]];
      sink = sink + p[k / 2];
    });
    pool::rebuild_global_pool(1);
    const double one = best_of(reps, [&] { sink = sink + advanced(src, idx); });
    pool::rebuild_global_pool(workers);
    const double all = best_of(reps, [&] { sink = sink + advanced(src, idx); });
    bench::row(std::format("advanced k={} one worker vs plain loop", k), one, plain, "indexing.advanced_single");
    bench::row(std::format("advanced k={} one worker vs plain loop into new memory", k), one, fresh);
    bench::row(std::format("advanced k={} on {} workers vs one worker / workers", k, workers), all,
               one / static_cast<double>(workers), k == 10000000 ? "indexing.advanced_pooled" : "");
  }
  {
    const size_t s2[2] = {4000, 4000};
    Array big = *Array::zeros(s2);
    Key key{IndexItem::slice(0, 4000, 1), IndexItem::slice(100, 3900, 1)};
    const Selection sel = *plan_selection(key, big.shape(), true);
    std::vector<double> dst(4000 * 3800);
    const double mc = best_of(5, [&] {
      for (size_t r = 0; r < 4000; ++r) std::memcpy(dst.data() + r * 3800, big.ptr() + r * 4000 + 100, 3800 * 8);
      sink = sink + dst[5];
    });
    const double ours = best_of(5, [&] { sink = sink + gather_multi(big, key, sel).ptr()[0]; });
    bench::row("basic (slice(None), slice(100, 3900)) on 4000x4000 vs memcpy", ours, mc, "indexing.basic_memcpy");
  }
}
