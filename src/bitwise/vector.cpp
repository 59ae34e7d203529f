// The one-operand bitwise loops, compiled once per instruction level from vector_kernels.inc.
#include <immintrin.h>

#include <cstdint>

#include "bitwise/bitwise.hpp"
#include "bitwise/vector.hpp"

#define KEL_TARGET_FILE "bitwise/vector_kernels.inc"
#define KEL_TARGET_WIDE KEL_TARGET_AVX512F_DQ
#include "lib/core/for_each_target.hpp"

namespace kel::bitwise::vec {

namespace {
constexpr Kernels kTables[targets::kLevels] = KEL_PER_LEVEL(make_table);
}  // namespace

const Kernels& active() { return kTables[targets::level()]; }
const Kernels& at(int level) { return kTables[level]; }

}  // namespace kel::bitwise::vec
