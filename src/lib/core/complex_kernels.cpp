// The flat complex loops, compiled once per instruction level from complex_kernels.inc.
#include "lib/core/complex_kernels.hpp"

#define KEL_TARGET_FILE "lib/core/complex_kernels.inc"
#include "lib/core/for_each_target.hpp"

namespace kel::cplx {

namespace {
constexpr Kernels kTables[targets::kLevels] = KEL_PER_LEVEL(make_table);
}  // namespace

const Kernels& active() { return kTables[targets::level()]; }
const Kernels& at(int level) { return kTables[level]; }

}  // namespace kel::cplx
