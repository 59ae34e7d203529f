// Search kernels against plain C loops doing the same work and copies of the same bytes.
#include <cstring>
#include <random>
#include <vector>

#include "indexing/indexing.hpp"
#include "searching/searching.hpp"
#include "threadpool/pool.hpp"

#include "registry.hpp"

using namespace kel;

namespace {

Array random_array(size_t n, uint64_t seed, double zero_share) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(0, 1);
  std::vector<double> v(n);
  for (double& x : v) x = d(rng) < zero_share ? 0.0 : d(rng);
  const size_t s[1] = {n};
  return *Array::from_vector(std::move(v), s);
}

}  // namespace

// where (3 arguments) at 10^4, 10^6, 10^7 on one worker and on all, against
// out[i] = c[i] != 0 ? x[i] : y[i] into a new array (goal: within 1.2x on one worker); at 10^7
// also against a copy of the same bytes (32 per element) on all workers (goal: >= 70% of it).
KEL_BENCH_CASE("searching/where") {
  const size_t workers = pool::processor_count();
  for (size_t n : {size_t(10000), size_t(1000000), size_t(10000000)}) {
    const int reps = n >= 10000000 ? 5 : n >= 1000000 ? 20 : 500;
    Array c = random_array(n, 1, 0.5), x = random_array(n, 2, 0), y = random_array(n, 3, 0);
    const double plain = best_of(reps, [&] {
      Array o = *Array::uninit(c.shape());
      const double *pc = c.ptr(), *px = x.ptr(), *py = y.ptr();
      double* po = o.ptr();
      for (size_t i = 0; i < n; ++i) po[i] = pc[i] != 0 ? px[i] : py[i];
      sink = sink + po[n / 2];
    });
    pool::rebuild_global_pool(1);
    const double one = best_of(reps, [&] { sink = sink + searching::where_select(c, x, y)->ptr()[0]; });
    pool::rebuild_global_pool(workers);
    const double all = best_of(reps, [&] { sink = sink + searching::where_select(c, x, y)->ptr()[0]; });
    bench::row(std::format("where n={} one worker vs plain loop", n), one, plain, "searching.where_single");
    bench::row(std::format("where n={} {} workers vs plain loop", n, workers), all, plain);
    if (n == 10000000) {
      // The same 32 bytes per element moved by a copy on all workers.
      std::vector<double> src(4 * n), dst(4 * n);
      const double copy = best_of(reps, [&] {
        pool::parallel_for(4 * n, 65536, [&](size_t lo, size_t hi) {
          std::memcpy(dst.data() + lo, src.data() + lo, (hi - lo) * sizeof(double));
        });
      });
      bench::row(std::format("where n={} {} workers vs pooled copy of the same bytes", n, workers), all, copy,
                 "searching.where_pooled_copy");
    }
  }
}

// masked_select of 10^6 elements with blocks of 1 and 64 elements per mask entry: below 1 ms
// (a fixed limit, not a measured one); block 64 at >= 50% of a memcpy of the selected bytes.
KEL_BENCH_CASE("searching/masked_select") {
  const size_t n = 1000000;
  for (uint64_t block : {uint64_t(1), uint64_t(64)}) {
    Array a = random_array(n, 4, 0);
    Array m = random_array(n / block, 5, 0.5);
    const Array& mk = m;
    const double ours = best_of(50, [&] { sink = sink + indexing::masked_select(a, mk, block)->size(); });
    const size_t t = searching::count_nonzero(m);
    std::vector<double> dst(t * block);
    const double mc = best_of(50, [&] {
      std::memcpy(dst.data(), a.ptr(), t * block * sizeof(double));
      sink = sink + dst[0];
    });
    bench::row(std::format("block {} n={} vs 1 ms", block, n), ours, 1e-3, "searching.masked_select_ms");
    bench::row(std::format("block {} n={} vs memcpy of the selected bytes", block, n), ours, mc,
               block == 64 ? "searching.masked_select_memcpy" : "");
  }
}

// count_nonzero, flatnonzero, take and put at 10^6 against plain loops (goal: within 1.5x).
KEL_BENCH_CASE("searching/others") {
  const size_t n = 1000000;
  const char* goal = "searching.plain";
  Array a = random_array(n, 6, 0.5);
  {
    const double ours = best_of(50, [&] { sink = sink + searching::count_nonzero(a); });
    const double plain = best_of(50, [&] {
      size_t k = 0;
      const double* p = a.ptr();
      for (size_t i = 0; i < n; ++i) k += p[i] != 0;
      sink = sink + k;
    });
    bench::row(std::format("count_nonzero n={} vs plain loop", n), ours, plain, goal);
  }
  {
    const double ours = best_of(50, [&] { sink = sink + searching::flatnonzero(a).size(); });
    const double plain = best_of(50, [&] {
      const double* p = a.ptr();
      size_t k = 0;
      for (size_t i = 0; i < n; ++i) k += p[i] != 0;
      std::vector<double> o(k);
      k = 0;
      for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) o[k++] = static_cast<double>(i);
      sink = sink + o.size();
    });
    bench::row(std::format("flatnonzero n={} vs plain loop", n), ours, plain, goal);
  }
  std::mt19937_64 rng(9);
  std::vector<double> pos(n);
  std::vector<size_t> ipos(n);
  for (size_t i = 0; i < n; ++i) ipos[i] = rng() % n, pos[i] = static_cast<double>(ipos[i]);
  const size_t s1[1] = {n};
  Array idx = *Array::from_vector(pos, s1);
  {
    const double ours = best_of(30, [&] { sink = sink + searching::take_flat(a, idx).ptr()[0]; });
    const double plain = best_of(30, [&] {
      std::vector<double> o(n);
      const double* p = a.ptr();
      for (size_t i = 0; i < n; ++i) o[i] = p[ipos[i]];
      sink = sink + o[0];
    });
    bench::row(std::format("take (no axis) n={} vs plain loop", n), ours, plain, goal);
  }
  {
    NdArray target = NdArray::real(a.clone());
    const NdArray values = NdArray::real(random_array(n, 7, 0));
    const double ours = best_of(30, [&] { (void)searching::put(target, idx, values); });
    std::vector<double> t(n);
    const double plain = best_of(30, [&] {
      const double* v = values.data.ptr();
      for (size_t i = 0; i < n; ++i) t[ipos[i]] = v[i];
      sink = sink + t[0];
    });
    bench::row(std::format("put n={} vs plain loop", n), ours, plain, goal);
  }
}
