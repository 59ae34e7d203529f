// Two-operand math instances and the complex modulus, against plain loops of the same library
// functions and the limits of their data flow.
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/simd.hpp"
#include "lib/core/targets.hpp"
#include "mathematics/binary.hpp"
#include "mathematics/vector.hpp"
#include "threadpool/pool.hpp"

#include "registry.hpp"

// With the loops of the build before on the include path as <modulus_before/vector_kernels.inc>
// (a second checkout's src/mathematics), they are timed beside this build's, turn about: e.g. a
// folder D holding a link modulus_before to that src/mathematics, and a bench build configured
// with -DCMAKE_CXX_FLAGS=-ID. Both namings of the level macros are defined, for either source.
#if __has_include(<modulus_before/vector_kernels.inc>)
#define KEL_MODULUS_BEFORE 1
#pragma GCC push_options
#pragma GCC target("avx512f")
#define KEL_VEC_NS before_avx512
#define KEL_VEC_W 8
#define KEL_NS before_avx512
#define KEL_W 8
#define KEL_LEVEL 2
#include <modulus_before/vector_kernels.inc>
#undef KEL_VEC_NS
#undef KEL_VEC_W
#undef KEL_NS
#undef KEL_W
#undef KEL_LEVEL
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2")
#define KEL_VEC_NS before_avx2
#define KEL_VEC_W 4
#define KEL_NS before_avx2
#define KEL_W 4
#define KEL_LEVEL 1
#include <modulus_before/vector_kernels.inc>
#undef KEL_VEC_NS
#undef KEL_VEC_W
#undef KEL_NS
#undef KEL_W
#undef KEL_LEVEL
#pragma GCC pop_options
#define KEL_VEC_NS before_baseline
#define KEL_VEC_W 2
#define KEL_NS before_baseline
#define KEL_W 2
#define KEL_LEVEL 0
#include <modulus_before/vector_kernels.inc>
#undef KEL_VEC_NS
#undef KEL_VEC_W
#undef KEL_NS
#undef KEL_W
#undef KEL_LEVEL
#endif

using namespace kel;

namespace {

using Instance = KResult<Array> (*)(const Array&, const Array&);

struct BinaryCase {
  const char* name;
  Instance ours;
  std::function<void(const double*, const double*, double*, size_t)> plain;
  std::function<double(std::mt19937_64&)> first, second;
};

}  // namespace

// hypot, arctan2, ldexp (array exponent) and gcd at 10^4, 10^6 and 10^7 elements against a
// plain C loop of the same library function over the same data. On the calling thread (goal:
// within 10% of the loop) and on all workers (goal: speed at least 0.7 x workers x the loop's;
// the limit is the loop's time over the workers). Both sides write into fresh memory, as a new
// result is. Pooled results must have the same bits as the calling thread's.
KEL_BENCH_CASE("mathematics/binmath") {
  const size_t workers = pool::processor_count();
  std::uniform_real_distribution<double> wide(-1e3, 1e3);
  std::uniform_int_distribution<int64_t> ints(1, int64_t{1} << 40);
  std::uniform_int_distribution<int> exps(-60, 60);
  const std::vector<BinaryCase> cases = {
      {"hypot", math::broadcast_hypot,
       [](const double* a, const double* b, double* r, size_t n) {
         for (size_t i = 0; i < n; ++i) r[i] = std::hypot(a[i], b[i]);
       },
       [&](std::mt19937_64& g) { return wide(g); }, [&](std::mt19937_64& g) { return wide(g); }},
      {"arctan2", math::broadcast_arctan2,
       [](const double* a, const double* b, double* r, size_t n) {
         for (size_t i = 0; i < n; ++i) r[i] = std::atan2(a[i], b[i]);
       },
       [&](std::mt19937_64& g) { return wide(g); }, [&](std::mt19937_64& g) { return wide(g); }},
      {"ldexp", math::broadcast_ldexp,
       [](const double* a, const double* b, double* r, size_t n) {
         for (size_t i = 0; i < n; ++i) r[i] = std::ldexp(a[i], static_cast<int>(b[i]));
       },
       [&](std::mt19937_64& g) { return wide(g); }, [&](std::mt19937_64& g) { return double(exps(g)); }},
      {"gcd", math::broadcast_gcd,
       [](const double* a, const double* b, double* r, size_t n) {
         for (size_t i = 0; i < n; ++i)
           r[i] = static_cast<double>(std::gcd(static_cast<int64_t>(a[i]), static_cast<int64_t>(b[i])));
       },
       [&](std::mt19937_64& g) { return double(ints(g)); }, [&](std::mt19937_64& g) { return double(ints(g)); }},
  };

  const size_t saved_cheap = ParallelThresholds::cheap();
  for (const BinaryCase& c : cases) {
    for (size_t n : {size_t{10'000}, size_t{1'000'000}, size_t{10'000'000}}) {
      std::mt19937_64 g(n);
      std::vector<double> a(n), b(n);
      for (size_t i = 0; i < n; ++i) a[i] = c.first(g), b[i] = c.second(g);
      const Array A = Array::vector(a), B = Array::vector(b);
      const int reps = n >= 10'000'000 ? 3 : n >= 1'000'000 ? 5 : 200;

      const double t_plain = best_of(reps, [&] {
        std::unique_ptr<double[]> r(new double[n]);
        c.plain(a.data(), b.data(), r.get(), n);
        sink = r[n / 2];
      });
      ParallelThresholds::set_cheap(~size_t{0});
      Array seq;
      const double t_ours = best_of(reps, [&] { seq = *c.ours(A, B); });
      ParallelThresholds::set_cheap(1);
      Array par;
      const double t_pool = best_of(reps, [&] { par = *c.ours(A, B); });
      ParallelThresholds::set_cheap(saved_cheap);
      bench::check(std::memcmp(seq.ptr(), par.ptr(), n * sizeof(double)) == 0,
                   std::format("{} n={}: pooled bits differ from the calling thread's", c.name, n));
      bench::row(std::format("{} n={} calling thread vs plain loop", c.name, n), t_ours, t_plain,
                 "math.binary_single");
      bench::row(std::format("{} n={} on {} workers vs plain loop / workers", c.name, n, workers), t_pool,
                 t_plain / static_cast<double>(workers), "math.binary_pooled");
    }
  }
}

namespace {

// Same data flow as the modulus: two planes in, one out, a square root and a division each.
__attribute__((target("avx512f"))) void sqrt_div_512(const double* re, const double* im, double* out, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512d x = _mm512_loadu_pd(re + i), y = _mm512_loadu_pd(im + i);
    const __m512d h = _mm512_sqrt_pd(_mm512_fmadd_pd(x, x, _mm512_mul_pd(y, y)));
    _mm512_storeu_pd(out + i, _mm512_sub_pd(h, _mm512_div_pd(x, _mm512_add_pd(h, h))));
  }
  for (; i < n; ++i) out[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
}

__attribute__((target("avx2,fma"))) void sqrt_div_256(const double* re, const double* im, double* out, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_loadu_pd(re + i), y = _mm256_loadu_pd(im + i);
    const __m256d h = _mm256_sqrt_pd(_mm256_fmadd_pd(x, x, _mm256_mul_pd(y, y)));
    _mm256_storeu_pd(out + i, _mm256_sub_pd(h, _mm256_div_pd(x, _mm256_add_pd(h, h))));
  }
  for (; i < n; ++i) out[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
}

__attribute__((target("avx2"), noinline)) void add_planes(const double* re, const double* im, double* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = re[i] + im[i];
}

}  // namespace

// The complex modulus (C hypot bit for bit) on one thread, for every table the processor runs,
// against the two limits that bound it: a plain pass over the same bytes (read two planes,
// write one), and the floor of its arithmetic, one square root and one division per element in
// the widest vectors, which every element of the pinned rounding needs. Sizes from inside the
// first-level cache to beyond the last. Time per call.
KEL_BENCH_CASE("mathematics/modulus") {
  const bool wide = __builtin_cpu_supports("avx512f");
  bench::note(std::format("square root + division floor in {} vectors", wide ? "512-bit" : "256-bit"));
#ifdef KEL_MODULUS_BEFORE
  const math::vec::HypotFn before[] = {math::vec::before_baseline::make_table("", 0).hypot,
                                       math::vec::before_avx2::make_table("", 1).hypot,
                                       math::vec::before_avx512::make_table("", 2).hypot};
  bench::note("beside the build before (<modulus_before/vector_kernels.inc>)");
#endif
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-1e3, 1e3);
  for (int level = targets::best_level(); level >= 0; --level) {
    const auto& k = math::vec::at(level);
    for (size_t n : {size_t(1000), size_t(10000), size_t(100000), size_t(1000000), size_t(10000000)}) {
      std::vector<double> re(n), im(n), out(n);
      for (size_t i = 0; i < n; ++i) {
        re[i] = d(rng);
        im[i] = d(rng);
      }
      const int reps = n <= 100000 ? 200 : 15;
      const size_t inner = n <= 10000 ? 50 : 1;
      auto per = [&](auto&& f) { return best_of(reps, [&] { for (size_t r = 0; r < inner; ++r) f(); }) / double(inner); };
      double mod = per([&] { k.hypot(re.data(), im.data(), out.data(), n); });
#ifdef KEL_MODULUS_BEFORE
      // Turn about, twice each, so that a change of the machine's load falls on both.
      double old = per([&] { before[level](re.data(), im.data(), out.data(), n); });
      mod = std::min(mod, per([&] { k.hypot(re.data(), im.data(), out.data(), n); }));
      old = std::min(old, per([&] { before[level](re.data(), im.data(), out.data(), n); }));
#endif
      const double c = per([&] {
        for (size_t i = 0; i < n; ++i) out[i] = std::hypot(re[i], im[i]);
      });
      const double floor = per([&] {
        (wide ? sqrt_div_512 : sqrt_div_256)(re.data(), im.data(), out.data(), n);
      });
      // The same traffic with no arithmetic to speak of: two planes read, one written.
      const double copy = per([&] { add_planes(re.data(), im.data(), out.data(), n); });
      sink = out[n / 2];
      const std::string at = std::format("{} n={}", k.name, n);
      bench::row("modulus vs sqrt+div " + at, mod, floor);
      bench::row("modulus vs read pass " + at, mod, copy);
      bench::row("C hypot vs sqrt+div " + at, c, floor);
#ifdef KEL_MODULUS_BEFORE
      bench::row("before vs sqrt+div " + at, old, floor);
      bench::row("before vs read pass " + at, old, copy);
      bench::row("modulus vs before " + at, mod, old);
#endif
    }
  }
}
