// The element loops of arange and logspace (values by their formulas, no interpreter).
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel::creation {

// The values i * step + start for i < c while each passes its test against stop (rising:
// stop > v, falling: v > stop), into p; returns the count kept.
size_t arange_values(double* p, uint64_t c, double start, double stop, double step);
// p[i] = pow(base, i * step + start) for i < num.
void logspace_values(double* p, uint64_t num, double start, double step, double base);

}  // namespace kel::creation
