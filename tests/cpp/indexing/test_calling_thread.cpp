// The conversion of an index array past `medium` entries stays on the calling thread under
// its hold (setitem_multi's whole call does): every worker of the global pool is held inside
// one job meanwhile, so a conversion that queued work on the pool would time out here.
#include <gtest/gtest.h>

#include <vector>

#include "indexing/indexing.hpp"
#include "lib/core/array.hpp"
#include "threadpool/pool.hpp"
#include "../lib/support.hpp"

using namespace kel;

TEST(IndexConversion, LargeIndexArrayStaysOnTheCallingThreadUnderTheHold) {
  const size_t n = ParallelThresholds::medium() * 2 + 3;
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<double>((i * 7919) % n) - (i % 5 == 0 ? double(n) : 0.0);
  const Array a = Array::vector(v);
  const indexing::IndexItem pooled = indexing::index_array_to_item(a, n);
  indexing::IndexItem held;
  EXPECT_TRUE(test_support::ran_beside_the_pool([&] {
    const pool::CallingThreadOnly here;
    held = indexing::index_array_to_item(a, n);
  }));
  ASSERT_EQ(held.indices.size(), n);
  EXPECT_TRUE(std::equal(held.indices.begin(), held.indices.end(), pooled.indices.begin()));
  EXPECT_EQ(held.bounded_by, pooled.bounded_by);
  EXPECT_EQ(held.indices[5], static_cast<int64_t>((5 * 7919) % n));  // -n + k counts from the end
}
