// The run-time choice among the covariance product tables (gram_*.cpp).
#include "statistics/gram.hpp"

#include "lib/core/simd.hpp"

namespace kel::stats::gram {

KEL_LEVEL_CHOICE(Kernels)

const Kernels& active() { return choice().active(); }
const Kernels& at(int level) { return choice().at(level); }
bool set_level(int level) { return choice().set(level); }

}  // namespace kel::stats::gram
