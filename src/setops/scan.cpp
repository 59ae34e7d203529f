// The presence map's test, compiled once per instruction level from scan_kernels.inc.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "setops/scan.hpp"

#define KEL_TARGET_FILE "setops/scan_kernels.inc"
#include "lib/core/for_each_target.hpp"

namespace kel::setops::scan {

namespace {
constexpr Kernels kTables[targets::kLevels] = KEL_PER_LEVEL(make_table);
}  // namespace

const Kernels& active() { return kTables[targets::level()]; }
const Kernels& at(int level) { return kTables[level]; }

}  // namespace kel::setops::scan
