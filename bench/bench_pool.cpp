// Worker pool: overhead of an empty job from a thread outside the pool, and the speedup of a
// memory-bound and a compute-bound loop with 1, 2, 4 and all workers. The memory-bound loop
// is set against a plain multi-threaded copy of the same bytes measured in the same run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "threadpool/pool.hpp"

#include "timing.hpp"

namespace kp = kel::pool;

namespace {

// A team of plain threads (the caller is one of them) that share out a copy in chunks: the
// bandwidth limit. Its helpers spin, so it never runs beside a pool being measured.
class CopyTeam {
 public:
  // Starts n - 1 helpers, since the thread that calls copy() does a share too; a team of 1 starts
  // none.
  explicit CopyTeam(size_t n) : n_(n) {
    for (size_t i = 1; i < n; ++i) threads_.emplace_back([this] { loop(); });
  }
  // stop_ is set before the generation moves: a helper that woke to a new generation with stop_
  // still false would go back to spinning, and join() would never return.
  ~CopyTeam() {
    stop_ = true;
    gen_.fetch_add(1);
    for (auto& t : threads_) t.join();
  }
  void copy(double* dst, const double* src, size_t count) {
    dst_ = dst, src_ = src, count_ = count;
    chunk_ = std::max<size_t>(count / (8 * n_), 8192);
    // The count is cleared before next_ reopens the range. A chunk finished before the clearing
    // would be lost from the total, and the wait below would never end.
    completed_.store(0);
    next_.store(0, std::memory_order_release);
    gen_.fetch_add(1, std::memory_order_release);
    work();
    // Waits for elements copied, not for helpers to return; the acquire load makes their writes
    // visible here.
    while (completed_.load(std::memory_order_acquire) < count) {
    }
  }

 private:
  void loop() {
    uint64_t seen = 0;
    for (;;) {
      uint64_t g;
      // Each helper remembers the last generation it served, so it enters work() at most once for
      // each new value.
      while ((g = gen_.load(std::memory_order_acquire)) == seen) {
      }
      seen = g;
      if (stop_) return;
      work();
    }
  }
  void work() {
    for (;;) {
      // Claims past the end are harmless: with count 10000 and chunk 8192 the claims start at 0,
      // 8192 and 16384, giving pieces of 8192 and 1808 elements and then a return.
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

}  // namespace

int main() {
  const size_t cpus = kp::processor_count();
  std::printf("worker pool benchmark, %zu processors\n\n", cpus);

  {
    kp::PoolHandle pool = kp::build_pool(cpus);
    auto empty = [](size_t, size_t) {};
    // Untimed jobs first, so that starting the workers stays out of the figures.
    for (int i = 0; i < 2000; ++i) kp::parallel_for(pool, 1, 1, empty);
    const int reps = 20000;
    double t1 = best_of(3, [&] {
      for (int i = 0; i < reps; ++i) kp::parallel_for(pool, 1, 1, empty);
    });
    double tn = best_of(3, [&] {
      for (int i = 0; i < reps; ++i) kp::parallel_for(pool, 1024, 1, empty);
    });
    std::printf("empty job from a non-worker thread: one piece %.2f us, split over %zu workers %.2f us\n\n",
                t1 / reps * 1e6, cpus, tn / reps * 1e6);
  }

  std::vector<size_t> counts = {1, 2, 4, cpus};
  // Dropping counts above cpus leaves the list ascending, so equal values are adjacent for unique:
  // 2 processors give 1, 2, 4, 2, then 1, 2, 2, then 1, 2.
  counts.erase(std::remove_if(counts.begin(), counts.end(), [&](size_t c) { return c > cpus; }), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());

  const size_t big = 10'000'000;
  std::vector<double> a(big), b(big), c(big);
  for (size_t i = 0; i < big; ++i) a[i] = 1.0 + static_cast<double>(i % 1000) * 1e-3, b[i] = 0.5, c[i] = 0.0;

  std::printf("memory-bound y = 2x (read 8 B, write 8 B per element) vs a plain copy on as many threads\n");
  std::printf("%10s %8s %12s %12s %8s\n", "elements", "workers", "pool GB/s", "copy GB/s", "ratio");
  for (size_t n : {size_t{10'000}, size_t{100'000}, size_t{1'000'000}, big}) {
    const int reps = n >= big ? 10 : 200;
    for (size_t w : counts) {
      const double bytes = 16.0 * static_cast<double>(n);
      double tc;
      {
        // The inner scope joins the spinning helpers before the pool is built.
        CopyTeam team(w);
        tc = best_of(reps, [&] { team.copy(c.data(), a.data(), n); });
      }
      kp::PoolHandle pool = kp::build_pool(w);
      double tp = best_of(reps, [&] {
        kp::parallel_for(pool, n, 4096, [&](size_t lo, size_t hi) {
          const double* x = a.data();
          double* y = c.data();
          for (size_t i = lo; i < hi; ++i) y[i] = 2.0 * x[i];
        });
      });
      // Released here rather than at the end of the scope, so that the pause follows it.
      pool.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let its workers go
      std::printf("%10zu %8zu %12.2f %12.2f %8.2f\n", n, w, bytes / tp * 1e-9, bytes / tc * 1e-9, tc / tp);
    }
  }

  std::printf("\nspeedup over one worker, %zu elements\n", big);
  std::printf("%8s %14s %10s %14s %10s\n", "workers", "add ms", "speedup", "sin+exp ms", "speedup");
  double add1 = 0, cmp1 = 0;
  for (size_t w : counts) {
    kp::PoolHandle pool = kp::build_pool(w);
    double tadd = best_of(8, [&] {
      kp::parallel_for(pool, big, 4096, [&](size_t lo, size_t hi) {
        for (size_t i = lo; i < hi; ++i) c[i] = a[i] + b[i];
      });
    });
    double tcmp = best_of(2, [&] {
      kp::parallel_for(pool, big, 1024, [&](size_t lo, size_t hi) {
        for (size_t i = lo; i < hi; ++i) c[i] = std::sin(a[i]) + std::exp(b[i] * a[i]);
      });
    });
    // counts begins with 1, so both base times are set before the first division.
    if (w == 1) add1 = tadd, cmp1 = tcmp;
    std::printf("%8zu %14.2f %10.2f %14.2f %10.2f\n", w, tadd * 1e3, add1 / tadd, tcmp * 1e3, cmp1 / tcmp);
  }
  // Reading a result keeps the loops' output in use. Here a is 1.345 and b is 0.5, so the last sum
  // is about 2.93 and the exit code 0.
  return c[12345] > 0 ? 0 : 1;
}
