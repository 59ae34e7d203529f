// The worker pool: the cost of an empty job, and memory-bound and compute-bound loops on 1, 2,
// 4 and all workers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "threadpool/pool.hpp"

#include "registry.hpp"

namespace kp = kel::pool;

namespace {

// A team of plain threads (the caller is one of them) that share out a copy in chunks: the
// bandwidth limit. Its helpers spin, so it never runs beside a pool being measured.
class CopyTeam {
 public:
  explicit CopyTeam(size_t n) : n_(n) {
    for (size_t i = 1; i < n; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~CopyTeam() {
    stop_ = true;
    gen_.fetch_add(1);
    for (auto& t : threads_) t.join();
  }
  void copy(double* dst, const double* src, size_t count) {
    dst_ = dst, src_ = src, count_ = count;
    chunk_ = std::max<size_t>(count / (8 * n_), 8192);
    completed_.store(0);
    next_.store(0, std::memory_order_release);
    gen_.fetch_add(1, std::memory_order_release);
    work();
    while (completed_.load(std::memory_order_acquire) < count) {
    }
  }

 private:
  void loop() {
    uint64_t seen = 0;
    for (;;) {
      uint64_t g;
      while ((g = gen_.load(std::memory_order_acquire)) == seen) {
      }
      seen = g;
      if (stop_) return;
      work();
    }
  }
  void work() {
    for (;;) {
      const size_t b = next_.fetch_add(chunk_, std::memory_order_acq_rel);
      if (b >= count_) return;
      const size_t e = std::min(b + chunk_, count_);
      std::memcpy(dst_ + b, src_ + b, (e - b) * sizeof(double));
      completed_.fetch_add(e - b, std::memory_order_release);
    }
  }
  size_t n_;
  std::vector<std::thread> threads_;
  std::atomic<uint64_t> gen_{0};
  std::atomic<size_t> next_{0}, completed_{0};
  std::atomic<bool> stop_{false};
  double* dst_ = nullptr;
  const double* src_ = nullptr;
  size_t count_ = 0, chunk_ = 1;
};

std::vector<size_t> worker_counts() {
  const size_t cpus = kp::processor_count();
  std::vector<size_t> counts = {1, 2, 4, cpus};
  counts.erase(std::remove_if(counts.begin(), counts.end(), [&](size_t c) { return c > cpus; }), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

struct Data {
  static constexpr size_t big = 10'000'000;
  std::vector<double> a, b, c;
  Data() : a(big), b(big), c(big) {
    for (size_t i = 0; i < big; ++i) a[i] = 1.0 + static_cast<double>(i % 1000) * 1e-3, b[i] = 0.5, c[i] = 0.0;
  }
};

}  // namespace

// An empty job from a thread outside the pool, in one piece and split over every worker. No
// limit is measured for the one-piece job: it is the limit of the split one.
KEL_BENCH_CASE("pool/empty_job") {
  const size_t cpus = kp::processor_count();
  kp::PoolHandle pool = kp::build_pool(cpus);
  auto empty = [](size_t, size_t) {};
  for (int i = 0; i < 2000; ++i) kp::parallel_for(pool, 1, 1, empty);
  const int reps = 20000;
  double t1 = best_of(3, [&] {
    for (int i = 0; i < reps; ++i) kp::parallel_for(pool, 1, 1, empty);
  });
  double tn = best_of(3, [&] {
    for (int i = 0; i < reps; ++i) kp::parallel_for(pool, 1024, 1, empty);
  });
  bench::text("empty job from a non-worker thread, one piece: {:.2f} us", t1 / reps * 1e6);
  bench::row(std::format("empty job split over {} workers vs one piece", cpus), tn / reps, t1 / reps);
}

// Back-to-back parallel loops over 32 items, each call timed on its own: the median is what a
// run of small pooled calls pays per call. Split to single items (grain 1, as the running sums
// ask) and in one piece (the lane loops of sort, std, var, prod at 32x32); with nothing to do,
// and with a running sum over 32 lanes of 32 that the caller wrote just before (the data
// moves to the workers and back).
KEL_BENCH_CASE("pool/back_to_back") {
  const size_t cpus = kp::processor_count();
  kp::PoolHandle pool = kp::build_pool(cpus);
  std::vector<double> in(1024), out(1024);
  const int reps = 20000;
  std::vector<double> ts(reps);
  for (bool data : {false, true}) {
    auto body = [&](size_t b, size_t e) {
      if (!data) return;
      for (size_t o = b; o < e; ++o) {
        double acc = 0.0;
        for (size_t k = 0; k < 32; ++k) out[o * 32 + k] = acc += in[o * 32 + k];
      }
    };
    for (size_t grain : {size_t{1}, size_t{32}}) {
      for (int i = 0; i < 2000; ++i) kp::parallel_for(pool, 32, grain, body);
      volatile double sink = 0.0;  // keeps the sums
      for (int i = 0; i < reps; ++i) {
        if (data) std::fill(in.begin(), in.end(), static_cast<double>(i));
        ts[i] = seconds([&] { kp::parallel_for(pool, 32, grain, body); });
        if (data) sink = sink + out[1023];
      }
      std::sort(ts.begin(), ts.end());
      const char* what = data ? "running sums" : "empty";
      bench::text("{} loop, grain {}: least {:.2f} us, median {:.2f} us, 90th percentile {:.2f} us", what, grain,
                  ts[0] * 1e6, ts[reps / 2] * 1e6, ts[reps * 9 / 10] * 1e6);
      bench::row(std::format("{} loop over 32 items, grain {}, {} workers, median vs 2 us", what, grain, cpus),
                 ts[reps / 2], 2e-6, data ? "" : "pool.back_to_back");
    }
  }
}

// y = 2x (read 8 B, write 8 B per element) on the pool against a plain copy of the same bytes
// on as many plain threads; ratio = pool time / copy time (the inverse of the bandwidths').
KEL_BENCH_CASE("pool/memory_bound") {
  Data d;
  for (size_t n : {size_t{10'000}, size_t{100'000}, size_t{1'000'000}, Data::big}) {
    const int reps = n >= Data::big ? 10 : 200;
    for (size_t w : worker_counts()) {
      double tc;
      {
        CopyTeam team(w);
        tc = best_of(reps, [&] { team.copy(d.c.data(), d.a.data(), n); });
      }
      kp::PoolHandle pool = kp::build_pool(w);
      double tp = best_of(reps, [&] {
        kp::parallel_for(pool, n, 4096, [&](size_t lo, size_t hi) {
          const double* x = d.a.data();
          double* y = d.c.data();
          for (size_t i = lo; i < hi; ++i) y[i] = 2.0 * x[i];
        });
      });
      pool.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let its workers go
      bench::row(std::format("y = 2x n={} w={} vs plain copy on as many threads", n, w), tp, tc);
    }
  }
  bench::check(d.c[12345] > 0, "the pooled loop wrote nothing");
}

// a + b (memory-bound) and sin(a) + exp(b a) (compute-bound) over 10^7 elements on each
// worker count against one worker's time split evenly over them: ratio = w x time / one's.
KEL_BENCH_CASE("pool/speedup") {
  Data d;
  double add1 = 0, cmp1 = 0;
  for (size_t w : worker_counts()) {
    kp::PoolHandle pool = kp::build_pool(w);
    double tadd = best_of(8, [&] {
      kp::parallel_for(pool, Data::big, 4096, [&](size_t lo, size_t hi) {
        for (size_t i = lo; i < hi; ++i) d.c[i] = d.a[i] + d.b[i];
      });
    });
    double tcmp = best_of(2, [&] {
      kp::parallel_for(pool, Data::big, 1024, [&](size_t lo, size_t hi) {
        for (size_t i = lo; i < hi; ++i) d.c[i] = std::sin(d.a[i]) + std::exp(d.b[i] * d.a[i]);
      });
    });
    if (w == 1) {
      add1 = tadd, cmp1 = tcmp;
      bench::text("one worker: add {:.2f} ms, sin+exp {:.2f} ms", tadd * 1e3, tcmp * 1e3);
      continue;
    }
    const double ws = static_cast<double>(w);
    bench::row(std::format("add n={} w={} vs one worker / w", Data::big, w), tadd, add1 / ws);
    bench::row(std::format("sin+exp n={} w={} vs one worker / w", Data::big, w), tcmp, cmp1 / ws);
  }
  bench::check(d.c[12345] > 0, "the pooled loop wrote nothing");
}
