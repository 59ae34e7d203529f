// The covariance product loops, compiled once per instruction level from gram_kernels.inc.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "statistics/gram.hpp"

#define KEL_TARGET_FILE "statistics/gram_kernels.inc"
#include "lib/core/for_each_target.hpp"

namespace kel::stats::gram {

namespace {
constexpr Kernels kTables[targets::kLevels] = KEL_PER_LEVEL(make_table);
}  // namespace

const Kernels& active() { return kTables[targets::level()]; }
const Kernels& at(int level) { return kTables[level]; }

}  // namespace kel::stats::gram
