// The cache of freed storage blocks: reuse by class, zeroed requests, the bound, decay at calls,
// threads, fork.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/core/memory.hpp"

using namespace kel;
using memory::kHugePage;

namespace {

constexpr size_t kMiB = size_t(1) << 20;

size_t doubles(size_t bytes) { return bytes / sizeof(double); }

bool all_plus_zero(const double* p, size_t n) {
  return std::all_of(p, p + n, [](double v) { return std::bit_cast<uint64_t>(v) == 0; });
}

// Each test starts from an empty cache under a known bound and leaves the default behind.
class MemoryCache : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = memory::set_cache_bound(256 * kMiB);
    saved_idle_ = memory::set_idle_limit(kHour);  // no block decays under a slow test
    memory::empty_cache();
  }
  void TearDown() override {
    memory::set_cache_bound(saved_);
    memory::set_idle_limit(saved_idle_);
    memory::empty_cache();
  }
  static constexpr uint64_t kHour = 3600'000'000'000;
  size_t saved_ = 0;
  uint64_t saved_idle_ = 0;
};

// Heap blocks below the cache start on 64-byte boundaries, zeroed ones read as zeros, and
// each is whole and writable up to its last double while others are live beside it.
TEST_F(MemoryCache, HeapBlocksAreAlignedAndWhole) {
  std::vector<std::pair<double*, size_t>> live;
  for (memory::Fill fill : {memory::Fill::any, memory::Fill::zero, memory::Fill::cleared}) {
    const bool zero = fill != memory::Fill::any;
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(8), size_t(129), size_t(1000),
                     doubles(memory::kCacheFrom) - 1}) {
      double* p = memory::allocate(n, fill);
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
  double* p = memory::allocate(n, memory::Fill::any);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHugePage, 0u);
  std::fill_n(p, n, 3.5);
  memory::release(p, n);
  memory::CacheStats s = memory::cache_stats();
  EXPECT_EQ(s.blocks, 1u);
  EXPECT_EQ(s.bytes, 3 * kHugePage);
  // Another length of the same class (3 huge pages) gets the same block back.
  const size_t m = doubles(6 * kMiB) - 100;
  double* q = memory::allocate(m, memory::Fill::any);
  EXPECT_EQ(q, p);
  EXPECT_EQ(memory::cache_stats().hits, s.hits + 1);
  EXPECT_EQ(memory::cache_stats().blocks, 0u);
  memory::release(q, m);
  // A block of another class does not take it.
  double* r = memory::allocate(doubles(2 * kMiB), memory::Fill::any);
  EXPECT_NE(r, p);
  memory::release(r, doubles(2 * kMiB));
  EXPECT_EQ(memory::cache_stats().blocks, 2u);
}

TEST_F(MemoryCache, ZeroedRequestsMapFreshZeroPages) {
  for (size_t bytes : {size_t(300) << 10, 5 * kMiB}) {
    const size_t n = doubles(bytes);
    double* p = memory::allocate(n, memory::Fill::any);
    std::fill_n(p, n, -1.0);
    memory::release(p, n);
    const size_t maps = memory::cache_stats().maps;
    double* z = memory::allocate(n, memory::Fill::zero);
    EXPECT_NE(z, p);
    EXPECT_EQ(memory::cache_stats().maps, maps + 1);
    EXPECT_EQ(std::count(z, z + n, 0.0), static_cast<ptrdiff_t>(n));
    memory::release(z, n);
    EXPECT_EQ(memory::cache_stats().blocks, 2u);
    memory::empty_cache();
  }
}

// A zeroed request after a block was given back maps fresh zero pages where that block was:
// aligned, zero, and never the block's old contents.
TEST_F(MemoryCache, FreshMappingTakesTheRangeLastGivenBack) {
  const size_t n = doubles(40 * kMiB);
  double* p = memory::allocate(n, memory::Fill::any);
  std::fill_n(p, n, -1.0);
  memory::release(p, n);  // more than a release keeps, and no loop: given back
  ASSERT_EQ(memory::cache_stats().blocks, 0u);
  const size_t maps = memory::cache_stats().maps;
  double* z = memory::allocate(n - 1000, memory::Fill::zero);
  EXPECT_EQ(z, p);
  EXPECT_EQ(memory::cache_stats().maps, maps + 1);
  EXPECT_TRUE(all_plus_zero(z, n - 1000));
  memory::release(z, n - 1000);
  // A larger request does not fit the range and maps elsewhere, aligned all the same.
  double* w = memory::allocate(2 * n, memory::Fill::zero);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % kHugePage, 0u);
  EXPECT_TRUE(all_plus_zero(w, 2 * n));
  memory::release(w, 2 * n);
}

TEST_F(MemoryCache, BoundGivesBackTheOldestBlocks) {
  memory::set_cache_bound(12 * kMiB);
  const size_t n = doubles(4 * kMiB);
  std::vector<double*> blocks;
  for (int k = 0; k < 5; ++k) blocks.push_back(memory::allocate(n, memory::Fill::any));
  for (double* p : blocks) memory::release(p, n);
  memory::CacheStats s = memory::cache_stats();
  EXPECT_EQ(s.bytes, 12 * kMiB);
  EXPECT_EQ(s.blocks, 3u);
  // The three kept are the last released, handed out newest first.
  EXPECT_EQ(memory::allocate(n, memory::Fill::any), blocks[4]);
  EXPECT_EQ(memory::allocate(n, memory::Fill::any), blocks[3]);
  EXPECT_EQ(memory::allocate(n, memory::Fill::any), blocks[2]);
  for (int k = 2; k < 5; ++k) memory::release(blocks[k], n);
  // A fresh mapping makes room for itself first: 12 MiB cached, a 6 MiB block mapped.
  const size_t m = doubles(6 * kMiB);
  double* big = memory::allocate(m, memory::Fill::any);
  EXPECT_LE(memory::cache_stats().bytes, 6 * kMiB);
  memory::release(big, m);
  EXPECT_LE(memory::cache_stats().bytes, 12 * kMiB);
  // A block larger than the bound is never kept.
  const size_t huge = doubles(14 * kMiB);
  memory::release(memory::allocate(huge, memory::Fill::any), huge);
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
        double* p = memory::allocate(n, memory::Fill::any);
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
  double* p = memory::allocate(n, memory::Fill::any);
  memory::release(p, n);
  ASSERT_EQ(memory::cache_stats().blocks, 1u);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const memory::CacheStats s = memory::cache_stats();
    int code = s.blocks == 0 && s.bytes == 0 ? 0 : 1;
    double* q = memory::allocate(n, memory::Fill::any);  // a fresh mapping, and the child's cache works
    if (memory::cache_stats().maps != s.maps + 1) code |= 2;
    q[0] = 1.0;
    memory::release(q, n);
    if (memory::allocate(n, memory::Fill::any) != q) code |= 4;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(memory::cache_stats().blocks, 1u);
  EXPECT_EQ(memory::allocate(n, memory::Fill::any), p);
  memory::release(p, n);
}

// A zeroed request for a block its caller writes across takes the cached block and clears it;
// with nothing cached it maps fresh zero pages.
TEST_F(MemoryCache, ClearedRequestsTakeTheCachedBlockCleared) {
  for (size_t bytes : {size_t(300) << 10, 5 * kMiB}) {
    const size_t n = doubles(bytes);
    double* p = memory::allocate(n, memory::Fill::any);
    std::fill_n(p, n, -std::numeric_limits<double>::quiet_NaN());
    memory::release(p, n);
    const memory::CacheStats s = memory::cache_stats();
    double* z = memory::allocate(n, memory::Fill::cleared);
    EXPECT_EQ(z, p);
    EXPECT_EQ(memory::cache_stats().hits, s.hits + 1);
    EXPECT_EQ(memory::cache_stats().maps, s.maps);
    EXPECT_TRUE(all_plus_zero(z, n));
    double* w = memory::allocate(n, memory::Fill::cleared);
    EXPECT_NE(w, z);
    EXPECT_EQ(memory::cache_stats().maps, s.maps + 1);
    EXPECT_TRUE(all_plus_zero(w, n));
    memory::release(z, n);
    memory::release(w, n);
    memory::empty_cache();
  }
}

size_t threads_of_this_process() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

using std::chrono::milliseconds;

// No thread gives idle blocks back: a block older than the idle limit stays until an
// allocation or a release finds it, and that call gives it back.
TEST_F(MemoryCache, IdleBlocksGoBackAtTheNextCall) {
  const size_t threads = threads_of_this_process();
  memory::set_idle_limit(200'000'000);
  const size_t a = doubles(3 * kMiB), b = doubles(5 * kMiB), c = doubles(7 * kMiB);
  memory::release(memory::allocate(a, memory::Fill::any), a);
  double* p = memory::allocate(b, memory::Fill::any);
  memory::release(p, b);
  // b is reused all along, a never: the calls for b give a back.
  for (int i = 0; i < 60; ++i) {
    double* q = memory::allocate(b, memory::Fill::any);
    EXPECT_EQ(q, p);
    q[0] = 1.0;
    memory::release(q, b);
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(memory::cache_stats().blocks, 1u);
  EXPECT_EQ(memory::cache_stats().bytes, memory::block_bytes(b));
  // Idle past the limit without a call: nothing moves.
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(memory::cache_stats().blocks, 1u);
  EXPECT_LE(threads_of_this_process(), threads);  // workers of earlier tests may still be ending
  // An allocation of another class gives b's block back; a zeroed one too.
  double* r = memory::allocate(c, memory::Fill::any);
  EXPECT_EQ(memory::cache_stats().blocks, 0u);
  EXPECT_EQ(memory::cache_stats().bytes, 0u);
  memory::release(r, c);
  EXPECT_EQ(memory::cache_stats().blocks, 1u);
  std::this_thread::sleep_for(milliseconds(400));
  double* z = memory::allocate(b, memory::Fill::zero);
  EXPECT_EQ(memory::cache_stats().blocks, 0u);
  // And a release: the block it keeps is not idle, the one before it is.
  double* w = memory::allocate(a, memory::Fill::any);
  memory::release(z, b);
  std::this_thread::sleep_for(milliseconds(400));
  memory::release(w, a);
  EXPECT_EQ(memory::cache_stats().blocks, 1u);
  EXPECT_EQ(memory::cache_stats().bytes, memory::block_bytes(a));
  EXPECT_LE(threads_of_this_process(), threads);  // workers of earlier tests may still be ending
}

// A lowered idle limit holds from the next call on.
TEST_F(MemoryCache, LoweredIdleLimitHoldsAtTheNextCall) {
  const size_t a = doubles(3 * kMiB), b = doubles(5 * kMiB);
  memory::release(memory::allocate(a, memory::Fill::any), a);
  std::this_thread::sleep_for(milliseconds(150));
  memory::release(memory::allocate(b, memory::Fill::zero), b);
  EXPECT_EQ(memory::cache_stats().blocks, 2u);  // under the hour of the fixture
  memory::set_idle_limit(100'000'000);
  double* q = memory::allocate(b, memory::Fill::any);  // b's block, and a goes back
  EXPECT_EQ(memory::cache_stats().blocks, 0u);
  memory::release(q, b);
}

// Past 32 MiB a release gives the oldest blocks back at once, unless their size is one a loop
// keeps asking for: from its second request within a few requests, a length keeps the newest
// four blocks of its class.
TEST_F(MemoryCache, ReleaseKeepsLittleBesidesALoopsBlocks) {
  // Four sizes, each asked for once: 10 + 12 + 14 + 16 MiB released, 14 and 16 stay.
  std::vector<std::pair<double*, size_t>> once;
  for (size_t mib : {10, 12, 14, 16}) once.emplace_back(memory::allocate(doubles(mib * kMiB), memory::Fill::any), doubles(mib * kMiB));
  for (auto [p, n] : once) memory::release(p, n);
  EXPECT_EQ(memory::cache_stats().bytes, 30 * kMiB);
  EXPECT_EQ(memory::cache_stats().blocks, 2u);
  memory::empty_cache();
  // A result of 40 MiB made while the one before is alive, as `r = f(x)` in a loop does: the
  // first is kept for the second, and from the third on the loop reuses those two blocks.
  const size_t n = doubles(40 * kMiB);
  double* live = nullptr;
  const memory::CacheStats s = memory::cache_stats();
  for (int i = 0; i < 12; ++i) {
    double* r = memory::allocate(n, memory::Fill::any);
    r[0] = i;
    memory::release(live, n);
    live = r;
    EXPECT_EQ(memory::cache_stats().blocks, i >= 1 ? 1u : 0u) << i;
  }
  EXPECT_EQ(memory::cache_stats().maps, s.maps + 2);
  EXPECT_EQ(memory::cache_stats().hits, s.hits + 10);
  // Lengths that vary within the class are no loop, however often the class comes.
  memory::empty_cache();
  const memory::CacheStats v = memory::cache_stats();
  double* held = nullptr;
  size_t held_n = 0;
  for (size_t i = 1; i <= 6; ++i) {
    const size_t m = n - 1000 * i;
    double* r = memory::allocate(m, memory::Fill::any);
    memory::release(held, held_n);
    held = r, held_n = m;
    EXPECT_EQ(memory::cache_stats().blocks, 0u) << i;
  }
  EXPECT_EQ(memory::cache_stats().maps, v.maps + 6);
  memory::release(held, held_n);
  // Six alive at once, then all released: the loop's newest four stay, the oldest go back.
  std::vector<double*> six{live};
  for (int i = 0; i < 5; ++i) six.push_back(memory::allocate(n, memory::Fill::any));
  for (double* p : six) memory::release(p, n);
  EXPECT_EQ(memory::cache_stats().blocks, 4u);
  EXPECT_EQ(memory::allocate(n, memory::Fill::any), six[5]);
  memory::release(six[5], n);
  // Other sizes beside the loop's blocks are kept within the 32 MiB, which the loop's spared
  // blocks do not use up. Five requests after its last end the loop: its blocks go with the
  // fifth's release, and of the others the oldest until 32 MiB stay (3 + 5 + 7 + 9 + 11 pass it).
  size_t others = 0;
  for (size_t mib : {3, 5, 7, 9, 11}) {
    memory::release(memory::allocate(doubles(mib * kMiB), memory::Fill::any), doubles(mib * kMiB));
    ++others;
    if (mib < 11) {
      EXPECT_EQ(memory::cache_stats().blocks, 4u + others) << mib;
    }
  }
  EXPECT_LE(memory::cache_stats().bytes, 32 * kMiB);
  EXPECT_GE(memory::cache_stats().bytes, 11 * kMiB);
  EXPECT_LE(memory::cache_stats().blocks, 4u);
}

TEST_F(MemoryCache, ChildOfForkGivesIdleBlocksBackByItsOwnCalls) {
  memory::set_idle_limit(100'000'000);
  const size_t n = doubles(3 * kMiB), m = doubles(5 * kMiB);
  const size_t threads = threads_of_this_process();
  memory::release(memory::allocate(n, memory::Fill::any), n);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = threads_of_this_process() == 1 ? 0 : 1;
    memory::release(memory::allocate(n, memory::Fill::any), n);
    if (memory::cache_stats().blocks != 1) code |= 2;
    std::this_thread::sleep_for(milliseconds(300));
    if (memory::cache_stats().blocks != 1) code |= 4;
    double* q = memory::allocate(m, memory::Fill::any);
    if (memory::cache_stats().blocks != 0) code |= 8;
    memory::release(q, m);
    if (threads_of_this_process() != 1) code |= 16;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LE(threads_of_this_process(), threads);
}

// The bound from prepared cgroup files: each case is the files of a tree, the physical memory,
// the address-space limit and the memory the process may use.
struct LimitCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  size_t physical, address, usable;
};

constexpr size_t kGiB = size_t(1) << 30;

class MemoryLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(MemoryLimit, IsTheLeastOfItsSources) {
  const LimitCase& c = GetParam();
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("kel-limit-" + std::to_string(getpid()) + "-" + c.name);
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  for (const auto& [path, text] : c.files) {
    const std::filesystem::path f = root / path;
    std::filesystem::create_directories(f.parent_path());
    std::ofstream(f) << text;
  }
  EXPECT_EQ(memory::detail::usable_memory(root.string(), c.physical, c.address), c.usable);
  std::filesystem::remove_all(root);
}

const std::string kCg = "proc/self/cgroup";

INSTANTIATE_TEST_SUITE_P(
    Files, MemoryLimit,
    ::testing::Values(
        LimitCase{"none", {}, 64 * kGiB, 0, 64 * kGiB},
        LimitCase{"v2", {{kCg, "0::/\n"}, {"sys/fs/cgroup/memory.max", "2147483648\n"}}, 64 * kGiB, 0, 2 * kGiB},
        LimitCase{"v2max", {{kCg, "0::/\n"}, {"sys/fs/cgroup/memory.max", "max\n"}}, 64 * kGiB, 0, 64 * kGiB},
        LimitCase{"v2nested",
                  {{kCg, "0::/a/b\n"}, {"sys/fs/cgroup/a/b/memory.max", "max\n"}, {"sys/fs/cgroup/a/memory.max", "1073741824\n"}},
                  64 * kGiB, 0, kGiB},
        LimitCase{"v2junk", {{kCg, "0::/\n"}, {"sys/fs/cgroup/memory.max", "12ab\n"}}, 64 * kGiB, 0, 64 * kGiB},
        LimitCase{"v1",
                  {{kCg, "5:cpu,cpuacct:/docker/x\n4:blkio,memory:/docker/x\n"},
                   {"sys/fs/cgroup/memory/memory.limit_in_bytes", "536870912\n"}},
                  64 * kGiB, 0, kGiB / 2},
        LimitCase{"v1path",
                  {{kCg, "4:memory:/job\n"}, {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "3221225472\n"}},
                  64 * kGiB, 0, 3 * kGiB},
        LimitCase{"v1unlimited",
                  {{kCg, "4:memory:/\n"}, {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
                  64 * kGiB, 0, 64 * kGiB},
        LimitCase{"v1notmemory", {{kCg, "4:cpu:/\n"}, {"sys/fs/cgroup/memory/memory.limit_in_bytes", "1024\n"}}, 64 * kGiB, 0,
                  64 * kGiB},
        LimitCase{"address", {}, 64 * kGiB, kGiB, kGiB},
        LimitCase{"physical", {{kCg, "0::/\n"}, {"sys/fs/cgroup/memory.max", "2147483648\n"}}, kGiB, 4 * kGiB, kGiB}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryBound, IsAnEighthOfTheUsableMemoryAtMostFourGiB) {
  EXPECT_EQ(memory::detail::bound_for(2 * kGiB), 256 * kMiB);
  EXPECT_EQ(memory::detail::bound_for(16 * kGiB), 2 * kGiB);
  EXPECT_EQ(memory::detail::bound_for(64 * kGiB), 4 * kGiB);
  // With no limit anywhere the bound is physical memory's, as before limits were read.
  const size_t phys = size_t(sysconf(_SC_PHYS_PAGES)) * size_t(sysconf(_SC_PAGESIZE));
  EXPECT_EQ(memory::detail::bound_for(memory::detail::usable_memory("/nonexistent", phys, 0)),
            std::min(phys / 8, 4 * kGiB));
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(MemoryCache, ReadOfACachedBlockIsReported) {
  // All inside the death test's child: a child of fork starts with an empty cache.
  const size_t n = doubles(3 * kMiB);
  EXPECT_DEATH(
      {
        double* p = memory::allocate(n, memory::Fill::any);
        p[10] = 1.0;
        memory::release(p, n);
        [[maybe_unused]] volatile double v = p[10];
      },
      "use-after-poison");
}
#endif

}  // namespace
