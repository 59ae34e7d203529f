// The complex modulus (C hypot bit for bit) on one thread, for every table the processor runs,
// against the two limits that bound it in the same run: a plain pass over the same bytes (read two planes, write one), and the floor of
// its arithmetic, one square root and one division per element in the widest vectors, which
// every element of the pinned rounding needs. Sizes from inside the first-level cache to
// beyond the last. With the loops of the build before on the include path as
// <modulus_before/vector_kernels.inc> (a second checkout's src/mathematics), they are timed
// beside this build's in the same run, turn about: e.g. a folder D holding a link modulus_before
// to that src/mathematics, and a bench build configured with -DCMAKE_CXX_FLAGS=-ID.
#include <immintrin.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "lib/core/simd.hpp"
#include "mathematics/vector.hpp"

#include "timing.hpp"

#if __has_include(<modulus_before/vector_kernels.inc>)
#define KEL_MODULUS_BEFORE 1
#pragma GCC push_options
#pragma GCC target("avx512f")
#define KEL_VEC_NS before_avx512
#define KEL_VEC_W 8
#include <modulus_before/vector_kernels.inc>
#undef KEL_VEC_NS
#undef KEL_VEC_W
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2")
#define KEL_VEC_NS before_avx2
#define KEL_VEC_W 4
#include <modulus_before/vector_kernels.inc>
#undef KEL_VEC_NS
#undef KEL_VEC_W
#pragma GCC pop_options
#define KEL_VEC_NS before_baseline
#define KEL_VEC_W 2
#include <modulus_before/vector_kernels.inc>
#undef KEL_VEC_NS
#undef KEL_VEC_W
#endif

using namespace kel;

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

int main() {
  const bool wide = __builtin_cpu_supports("avx512f");
  std::printf("complex modulus on one thread; limits in the same run: a plain pass reading 2 planes and writing 1\n"
              "and one square root + one division per element (%s)\n",
              wide ? "512-bit" : "256-bit");
#ifdef KEL_MODULUS_BEFORE
  const math::vec::HypotFn before[] = {math::vec::before_baseline::make_table("", 0).hypot,
                                       math::vec::before_avx2::make_table("", 1).hypot,
                                       math::vec::before_avx512::make_table("", 2).hypot};
  std::printf("beside the build before (its ns and its ratios to the same limits)\n");
  std::printf("%9s %10s %12s %12s %12s %12s %12s %10s %10s %10s %10s\n", "table", "n", "modulus ns", "before ns",
              "C hypot ns", "sqrt+div ns", "read pass ns", "/sqrt+div", "before", "/read", "speed-up");
#else
  std::printf("%9s %10s %12s %12s %12s %12s %10s %10s\n", "table", "n", "modulus ns", "C hypot ns", "sqrt+div ns",
              "read pass ns", "/sqrt+div", "/read");
#endif
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-1e3, 1e3);
  for (int level = simd::best_level(); level >= 0; --level) {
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
#ifdef KEL_MODULUS_BEFORE
      std::printf("%9s %10zu %12.0f %12.0f %12.0f %12.0f %12.0f %10.2f %10.2f %10.2f %10.2f\n", k.name, n, mod * 1e9,
                  old * 1e9, c * 1e9, floor * 1e9, copy * 1e9, mod / floor, old / floor, mod / copy, old / mod);
#else
      std::printf("%9s %10zu %12.0f %12.0f %12.0f %12.0f %10.2f %10.2f\n", k.name, n, mod * 1e9, c * 1e9, floor * 1e9,
                  copy * 1e9, mod / floor, mod / copy);
#endif
    }
  }
}
