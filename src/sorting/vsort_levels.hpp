// The keys-alone routines of vsort.hpp at each vector width; vsort.hpp's own forms pick one by
// the instruction level.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sorting/vsort.hpp"

namespace kel::vsort {

namespace {

// The in-place partitions of both widths read the unread middle [rl, rr) a block of b keys at a
// time, from the side whose written part has less room left (rl - wl against wr - rr), so that
// neither side's whole-vector stores reach a key not yet read. Returns where the block starts.
inline size_t take_block(size_t& rl, size_t& rr, size_t wl, size_t wr, size_t b) {
  if (rl - wl <= wr - rr) {
    rl += b;
    return rl - b;
  }
  rr -= b;
  return rr;
}

}  // namespace

// AVX-512, eight keys to a vector.
namespace wide {
void sort_keys(uint64_t* k, size_t n);
void sort_pairs(uint64_t* k, uint64_t* p, size_t n);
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
