// The conversion of an index array stays on the calling thread at every length: every worker
// of the global pool is held inside one job meanwhile, so a conversion that queued work on the
// pool would time out here.
#include <gtest/gtest.h>

#include <vector>

#include "indexing/indexing.hpp"
#include "lib/core/array.hpp"
#include "threadpool/pool.hpp"
#include "../lib/support.hpp"

using namespace kel;

TEST(IndexConversion, LargeIndexArrayStaysOnTheCallingThread) {
  const size_t n = ParallelThresholds::medium() * 2 + 3;
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<double>((i * 7919) % n) - (i % 5 == 0 ? double(n) : 0.0);
  const Array a = Array::vector(v);
  indexing::IndexItem item;
  EXPECT_TRUE(test_support::ran_beside_the_pool([&] { item = indexing::index_array_to_item(a, n); }));
  ASSERT_EQ(item.indices.size(), n);
  for (size_t i = 0; i < n; ++i)  // -n + k counts from the end
    ASSERT_EQ(item.indices[i], static_cast<int64_t>((i * 7919) % n)) << i;
  EXPECT_EQ(item.bounded_by, std::optional<uint64_t>(n));
}
