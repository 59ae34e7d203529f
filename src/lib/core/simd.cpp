// The element loops, compiled once per instruction level from simd_kernels.inc.
#include <immintrin.h>

#include "lib/core/rules.hpp"
#include "lib/core/simd.hpp"

#define KEL_TARGET_FILE "lib/core/simd_kernels.inc"
#include "lib/core/for_each_target.hpp"

namespace kel::simd {

namespace {
constexpr Kernels kTables[targets::kLevels] = KEL_PER_LEVEL(make_table);
}  // namespace

const Kernels& at(int level) { return kTables[level]; }

const Kernels& active() { return kTables[targets::level()]; }

int level() { return targets::level(); }

}  // namespace kel::simd
