// The keys-alone routines of vsort.hpp at each vector width; vsort.hpp's own forms pick one by
// the instruction level.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sorting/vsort.hpp"

namespace kel::vsort {

// AVX-512, eight keys to a vector.
namespace wide {
void sort_keys(uint64_t* k, size_t n);
Found to_total_keys(const double* v, size_t n, uint64_t* k);
void to_plain_keys(const double* v, size_t n, uint64_t* k);
Found scan(const double* v, size_t n);
void from_keys(const uint64_t* k, size_t n, double* v);
}  // namespace wide

// AVX2, four keys to a vector.
namespace narrow {
void sort_keys(uint64_t* k, size_t n);
Found to_total_keys(const double* v, size_t n, uint64_t* k);
void to_plain_keys(const double* v, size_t n, uint64_t* k);
Found scan(const double* v, size_t n);
void from_keys(const uint64_t* k, size_t n, double* v);
}  // namespace narrow

}  // namespace kel::vsort
