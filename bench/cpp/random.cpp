// Random fills and the one-by-one kernels of the Generator class against plain loops of the
// same draws and the writes of the same bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "random/random.hpp"

#include "registry.hpp"

namespace kr = kel::random;
namespace kp = kel::pool;

namespace {

// Plain threads, each writing its share of the buffer.
void plain_write(double* p, size_t n, size_t threads) {
  std::vector<std::thread> team;
  const size_t per = (n + threads - 1) / threads;
  for (size_t t = 0; t < threads; ++t) {
    const size_t lo = std::min(n, t * per), hi = std::min(n, lo + per);
    team.emplace_back([=] { std::fill(p + lo, p + hi, 0.5); });
  }
  for (auto& t : team) t.join();
}

}  // namespace

// Uniform and normal fills of 10^5, 10^7 and 10^8 values on one worker and on all, against a
// plain one-thread loop of draw_u64 + unit52 into a buffer (and into fresh zeroed memory), one
// worker's time split over all, and a plain multi-threaded write of the same bytes. Every
// worker count must give the same array.
KEL_BENCH_CASE("random/fills") {
  const size_t all = kp::processor_count();
  auto one = kp::build_pool(1), every = kp::build_pool(all);
  for (size_t n : {size_t(100000), size_t(10000000), size_t(100000000)}) {
    const int reps = n >= 100000000 ? 2 : n >= 10000000 ? 4 : 50;
    std::vector<double> buf(n);
    const double loop = best_of(reps, [&] {
      kr::BlockGenerator g = kr::generator_from_seed(1);
      for (size_t i = 0; i < n; ++i) buf[i] = kr::unit52(kr::draw_u64(g));
      sink = buf[n / 2];
    });
    // The same loop into fresh zeroed memory, as a fill's new result is.
    const double fresh = best_of(reps, [&] {
      auto* p = static_cast<double*>(std::calloc(n, sizeof(double)));
      kr::BlockGenerator g = kr::generator_from_seed(1);
      for (size_t i = 0; i < n; ++i) p[i] = kr::unit52(kr::draw_u64(g));
      sink = p[n / 2];
      std::free(p);
    });
    const double write = best_of(reps, [&] { plain_write(buf.data(), n, all); });
    const size_t shape[1] = {n};
    bench::row(std::format("plain loop into fresh memory n={} vs plain loop", n), fresh, loop);
    double uniform_one = 0;
    for (auto [name, d] : {std::pair{"uniform", kr::Distribution::uniform(0.0, 1.0)},
                           std::pair{"normal", kr::Distribution::normal(0.0, 1.0)}}) {
      kel::Array first, last;
      const double t1 = best_of(reps, [&] { first = *kr::fill_random(shape, 7, d, one); });
      const double tn = best_of(reps, [&] { last = *kr::fill_random(shape, 7, d, every); });
      bench::check(std::memcmp(first.ptr(), last.ptr(), n * sizeof(double)) == 0,
                   std::format("{} n={}: the arrays of 1 and {} workers differ", name, n, all));
      if (uniform_one == 0) uniform_one = t1;
      const std::string at = std::format("{} n={}", name, n);
      bench::row(at + " 1 worker vs plain loop", t1, loop);
      if (std::string_view(name) != "uniform") bench::row(at + " 1 worker vs uniform", t1, uniform_one);
      bench::row(std::format("{} {} workers vs 1 worker / workers", at, all), tn, t1 / static_cast<double>(all));
      bench::row(std::format("{} {} workers vs plain {}-thread write", at, all, all), tn, write);
    }
  }
}

// Integers in [0, 1000) (Lemire on 64-bit draws), picks from 1000 values (32-bit draws) and a
// permutation by the Fisher-Yates walk, all of 10^7 values, against plain C++ loops of the
// same draws and multiplies (goal: within 1.3x). The words alone (refills only) bound every
// loop from below; that figure is printed as text.
KEL_BENCH_CASE("random/classes") {
  const size_t n = 10000000;
  std::vector<double> out(n);
  const kr::IntRange range = kr::IntRange::of(0, 1000);
  const double words = best_of(5, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    uint32_t acc = 0;
    for (size_t i = 0; i < n / 32; ++i) {
      kr::refill(g);
      acc += g.buf[i & 63];
    }
    sink = acc;
  });
  const double kernel_int = best_of(5, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    kr::fill_ints(g, range, out.data(), n);
    sink = out[n / 2];
  });
  std::vector<double> pop(1000);
  for (size_t i = 0; i < pop.size(); ++i) pop[i] = double(i);
  const double kernel_pick = best_of(5, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    kr::fill_picks(g, pop.data(), pop.size(), out.data(), n);
    sink = out[n / 2];
  });
  const double plain_pick = best_of(5, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    for (size_t i = 0; i < n; ++i) out[i] = pop[(uint64_t(kr::draw_u32(g)) * 1000) >> 32];
    sink = out[n / 2];
  });
  const double plain_int = best_of(5, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    for (size_t i = 0; i < n; ++i) out[i] = double(uint64_t(((unsigned __int128)kr::draw_u64(g) * 1000) >> 64));
    sink = out[n / 2];
  });
  const double kernel_perm = best_of(3, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    for (size_t i = 0; i < n; ++i) out[i] = double(i);
    kr::fisher_yates(g, n, [&](uint64_t i, uint64_t j) { std::swap(out[i], out[j]); });
    sink = out[n / 2];
  });
  const double plain_perm = best_of(3, [&] {
    kr::BlockGenerator g = kr::generator_from_seed(1);
    for (size_t i = 0; i < n; ++i) out[i] = double(i);
    for (size_t i = n; i >= 2; --i) std::swap(out[i - 1], out[(uint64_t(kr::draw_u32(g)) * i) >> 32]);
    sink = out[n / 2];
  });
  bench::text("64-bit words alone: {:.3f} ns per value", words / n * 1e9);
  bench::row(std::format("integers [0, 1000) n={} vs plain loop", n), kernel_int, plain_int, "random.generator_plain");
  bench::row(std::format("picks of 1000 n={} vs plain loop", n), kernel_pick, plain_pick, "random.generator_plain");
  bench::row(std::format("permutation n={} vs plain loop", n), kernel_perm, plain_perm, "random.generator_plain");
}
