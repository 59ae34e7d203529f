// The mathematics loops, compiled once per instruction level from vector_kernels.inc.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "lib/core/rules.hpp"
#include "mathematics/vector.hpp"

#define KEL_TARGET_FILE "mathematics/vector_kernels.inc"
#include "lib/core/for_each_target.hpp"

namespace kel::math::vec {

namespace {
constexpr Kernels kTables[targets::kLevels] = KEL_PER_LEVEL(make_table);
}  // namespace

const Kernels& active() { return kTables[targets::level()]; }
const Kernels& at(int level) { return kTables[level]; }

}  // namespace kel::math::vec
