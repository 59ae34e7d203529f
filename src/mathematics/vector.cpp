// The run-time choice among the mathematics tables (vector_*.cpp).
#include "mathematics/vector.hpp"

#include "lib/core/simd.hpp"

namespace kel::math::vec {

KEL_LEVEL_CHOICE(Kernels)

const Kernels& active() { return choice().active(); }
const Kernels& at(int level) { return choice().at(level); }
bool set_level(int level) { return choice().set(level); }

}  // namespace kel::math::vec
