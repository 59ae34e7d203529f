// Stand-in until the work-stealing pool lands: runs every range on the calling thread.
#include "pool.hpp"

namespace kel::pool {

class WorkerPool {};

PoolHandle get_global_pool() {
  static PoolHandle p = std::make_shared<WorkerPool>();
  return p;
}
PoolHandle default_pool() { return get_global_pool(); }
size_t worker_count(const WorkerPool&) { return 1; }

void parallel_for(const PoolHandle&, size_t n, size_t, RangeFn body) {
  if (n) body(0, n);
}

}  // namespace kel::pool
