// The element loops of creation (values by their formulas, no interpreter), each writing
// straight into the result's storage on the calling thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace kel::creation {

// The values i * step + start for i < c while each passes its test against stop (rising:
// stop > v, falling: v > stop), into p; returns the count kept.
size_t arange_values(double* p, uint64_t c, double start, double stop, double step);
// p[i] = i * step + start for i < num.
void linspace_values(double* p, uint64_t num, double start, double step);
// p[i] = pow(base, i * step + start) for i < num.
void logspace_values(double* p, uint64_t num, double start, double step, double base);
// p[i] = exp(i * step + log_start) for i < num.
void geomspace_values(double* p, uint64_t num, double log_start, double step);
// The length of eye(n, m, k)'s diagonal of ones: bounded by it, so (2^62, 0) costs nothing.
uint64_t eye_length(uint64_t n, uint64_t m, int32_t k);
// The ones of eye(n, m, k) into p, n x m row-major storage already zeroed.
void eye_ones(double* p, uint64_t n, uint64_t m, int32_t k);
// A coordinate grid of `shape` (row-major, into out) holding x[j] wherever its index along
// `axis` is j; x holds shape[axis] values.
void grid_values(double* out, std::span<const size_t> shape, size_t axis, const double* x);

}  // namespace kel::creation
