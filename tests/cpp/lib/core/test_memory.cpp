// The cache of freed storage blocks: reuse by class, zeroed requests, the bound, threads, fork.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "lib/core/memory.hpp"

using namespace kel;
using memory::kHugePage;

namespace {

constexpr size_t kMiB = size_t(1) << 20;

size_t doubles(size_t bytes) { return bytes / sizeof(double); }

// Each test starts from an empty cache under a known bound and leaves the default behind.
class MemoryCache : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = memory::set_cache_bound(256 * kMiB);
    memory::empty_cache();
  }
  void TearDown() override {
    memory::set_cache_bound(saved_);
    memory::empty_cache();
  }
  size_t saved_ = 0;
};

// Heap blocks below the cache start on 64-byte boundaries, zeroed ones read as zeros, and
// each is whole and writable up to its last double while others are live beside it.
TEST_F(MemoryCache, HeapBlocksAreAlignedAndWhole) {
  std::vector<std::pair<double*, size_t>> live;
  for (bool zero : {false, true}) {
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(8), size_t(129), size_t(1000),
                     doubles(memory::kCacheFrom) - 1}) {
      double* p = memory::allocate(n, zero);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << n;
      const size_t m = std::max<size_t>(n, 1);
      if (zero) {
        EXPECT_TRUE(std::all_of(p, p + m, [](double v) { return v == 0.0; })) << n;
      }
      std::fill(p, p + m, static_cast<double>(n));
      live.emplace_back(p, n);
    }
  }
  for (auto [p, n] : live) {
    EXPECT_TRUE(std::all_of(p, p + std::max<size_t>(n, 1), [n](double v) { return v == static_cast<double>(n); }));
    memory::release(p, n);
  }
  EXPECT_EQ(memory::cache_stats().blocks, 0u);  // the heap's, not the cache's
}

TEST_F(MemoryCache, ClassesRoundUpToTheirBlock) {
  EXPECT_EQ(memory::block_bytes(1000), 8000u);  // below the cache: the heap's block
  EXPECT_EQ(memory::block_bytes(doubles(memory::kCacheFrom) - 1), memory::kCacheFrom - 8);
  EXPECT_EQ(memory::block_bytes(doubles(memory::kCacheFrom)), memory::kCacheFrom);
  EXPECT_EQ(memory::block_bytes(doubles(memory::kCacheFrom) + 1), size_t(160) << 10);
  EXPECT_EQ(memory::block_bytes(doubles(200 << 10)), size_t(224) << 10);
  EXPECT_EQ(memory::block_bytes(doubles(1800 << 10)), kHugePage);
  EXPECT_EQ(memory::block_bytes(doubles(kHugePage) + 1), 2 * kHugePage);
  EXPECT_EQ(memory::block_bytes(doubles(9 * kHugePage)), 10 * kHugePage);
  EXPECT_EQ(memory::block_bytes(doubles(80'000'000)), 40 * kHugePage);
  // Past the largest class (1 GiB) a block is whole huge pages, never cached.
  EXPECT_EQ(memory::block_bytes(doubles(1300 * kMiB)), 650 * kHugePage);
}

TEST_F(MemoryCache, ReleasedBlockServesTheNextRequestOfItsClass) {
  const size_t n = doubles(5 * kMiB);
  double* p = memory::allocate(n, false);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHugePage, 0u);
  std::fill_n(p, n, 3.5);
  memory::release(p, n);
  memory::CacheStats s = memory::cache_stats();
  EXPECT_EQ(s.blocks, 1u);
  EXPECT_EQ(s.bytes, 3 * kHugePage);
  // Another length of the same class (3 huge pages) gets the same block back.
  const size_t m = doubles(6 * kMiB) - 100;
  double* q = memory::allocate(m, false);
  EXPECT_EQ(q, p);
  EXPECT_EQ(memory::cache_stats().hits, s.hits + 1);
  EXPECT_EQ(memory::cache_stats().blocks, 0u);
  memory::release(q, m);
  // A block of another class does not take it.
  double* r = memory::allocate(doubles(2 * kMiB), false);
  EXPECT_NE(r, p);
  memory::release(r, doubles(2 * kMiB));
  EXPECT_EQ(memory::cache_stats().blocks, 2u);
}

TEST_F(MemoryCache, ZeroedRequestsMapFreshZeroPages) {
  for (size_t bytes : {size_t(300) << 10, 5 * kMiB}) {
    const size_t n = doubles(bytes);
    double* p = memory::allocate(n, false);
    std::fill_n(p, n, -1.0);
    memory::release(p, n);
    const size_t maps = memory::cache_stats().maps;
    double* z = memory::allocate(n, true);
    EXPECT_NE(z, p);
    EXPECT_EQ(memory::cache_stats().maps, maps + 1);
    EXPECT_EQ(std::count(z, z + n, 0.0), static_cast<ptrdiff_t>(n));
    memory::release(z, n);
    EXPECT_EQ(memory::cache_stats().blocks, 2u);
    memory::empty_cache();
  }
}

TEST_F(MemoryCache, BoundGivesBackTheOldestBlocks) {
  memory::set_cache_bound(12 * kMiB);
  const size_t n = doubles(4 * kMiB);
  std::vector<double*> blocks;
  for (int k = 0; k < 5; ++k) blocks.push_back(memory::allocate(n, false));
  for (double* p : blocks) memory::release(p, n);
  memory::CacheStats s = memory::cache_stats();
  EXPECT_EQ(s.bytes, 12 * kMiB);
  EXPECT_EQ(s.blocks, 3u);
  // The three kept are the last released, handed out newest first.
  EXPECT_EQ(memory::allocate(n, false), blocks[4]);
  EXPECT_EQ(memory::allocate(n, false), blocks[3]);
  EXPECT_EQ(memory::allocate(n, false), blocks[2]);
  for (int k = 2; k < 5; ++k) memory::release(blocks[k], n);
  // A fresh mapping makes room for itself first: 12 MiB cached, a 6 MiB block mapped.
  const size_t m = doubles(6 * kMiB);
  double* big = memory::allocate(m, false);
  EXPECT_LE(memory::cache_stats().bytes, 6 * kMiB);
  memory::release(big, m);
  EXPECT_LE(memory::cache_stats().bytes, 12 * kMiB);
  // A block larger than the bound is never kept.
  const size_t huge = doubles(14 * kMiB);
  memory::release(memory::allocate(huge, false), huge);
  EXPECT_LE(memory::cache_stats().bytes, 12 * kMiB);
  EXPECT_EQ(memory::block_bytes(huge), 14 * kMiB);
  memory::set_cache_bound(0);
  EXPECT_EQ(memory::cache_stats().bytes, 0u);
  EXPECT_EQ(memory::cache_stats().blocks, 0u);
}

TEST_F(MemoryCache, ThreadsNeverShareABlock) {
  memory::set_cache_bound(40 * kMiB);
  const size_t sizes[] = {doubles(200 << 10), doubles(1 * kMiB), doubles(3 * kMiB), doubles(7 * kMiB)};
  std::vector<std::thread> threads;
  std::vector<int> faults(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      uint64_t x = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(t + 1);
      for (int i = 0; i < 400; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const size_t n = sizes[x % 4];
        double* p = memory::allocate(n, false);
        const double tag = t * 1000.0 + i;
        p[0] = p[n / 2] = p[n - 1] = tag;
        std::this_thread::yield();
        if (p[0] != tag || p[n / 2] != tag || p[n - 1] != tag) ++faults[t];
        memory::release(p, n);
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(faults, std::vector<int>(8, 0));
  memory::CacheStats s = memory::cache_stats();
  EXPECT_LE(s.bytes, 40 * kMiB);
  EXPECT_GT(s.hits, 0u);
  memory::empty_cache();
  EXPECT_EQ(memory::cache_stats().bytes, 0u);
  EXPECT_EQ(memory::cache_stats().blocks, 0u);
}

TEST_F(MemoryCache, ChildOfForkStartsEmpty) {
  const size_t n = doubles(3 * kMiB);
  double* p = memory::allocate(n, false);
  memory::release(p, n);
  ASSERT_EQ(memory::cache_stats().blocks, 1u);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const memory::CacheStats s = memory::cache_stats();
    int code = s.blocks == 0 && s.bytes == 0 ? 0 : 1;
    double* q = memory::allocate(n, false);  // a fresh mapping, and the child's cache works
    if (memory::cache_stats().maps != s.maps + 1) code |= 2;
    q[0] = 1.0;
    memory::release(q, n);
    if (memory::allocate(n, false) != q) code |= 4;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(memory::cache_stats().blocks, 1u);
  EXPECT_EQ(memory::allocate(n, false), p);
  memory::release(p, n);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(MemoryCache, ReadOfACachedBlockIsReported) {
  // All inside the death test's child: a child of fork starts with an empty cache.
  const size_t n = doubles(3 * kMiB);
  EXPECT_DEATH(
      {
        double* p = memory::allocate(n, false);
        p[10] = 1.0;
        memory::release(p, n);
        [[maybe_unused]] volatile double v = p[10];
      },
      "use-after-poison");
}
#endif

}  // namespace
