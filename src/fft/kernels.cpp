// The Stockham passes, compiled once per instruction level from kernels.inc.
#include "fft/fft_internal.hpp"

#define KEL_TARGET_FILE "fft/kernels.inc"
#include "lib/core/for_each_target.hpp"

namespace kel::fft::detail {

namespace {
constexpr Kernels kTables[targets::kLevels] = KEL_PER_LEVEL(make_table);
}  // namespace

const Kernels& active() { return kTables[targets::level()]; }
const Kernels& at(int level) { return kTables[level]; }

}  // namespace kel::fft::detail
