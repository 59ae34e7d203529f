// A vectorised quicksort of 64-bit unsigned keys, alone or with a 64-bit payload beside each
// key, for processors with AVX-512. Pairs end ordered by key, then by payload: the sort
// compares keys only, and a last pass puts each run of equal keys in ascending payload order.
// With positions as payloads that is the one result a stable sort by key gives. Keys alone
// need no stability: equal keys are equal words.
//
// Partitions compress each vector's two sides into place, ranges of at most 128 keys (64
// pairs) are finished by a sorting network in registers, and a range that recurses too deep
// (a hostile arrangement) is finished by the library's comparison sort instead.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel::vsort {

// Whether the vector routines may run: the processor has them and no test forced a lower
// instruction level (simd::set_level).
bool available();

// Sorts k[0..n) ascending.
void sort_keys(uint64_t* k, size_t n);
// Sorts the records (k[i], p[i]) ascending by key, then payload.
void sort_pairs(uint64_t* k, uint64_t* p, size_t n);

// The same, split over the global pool's workers (a sample sort: splitters from a sorted
// sample, one classification and scatter pass with a bucket of its own for the keys equal to
// each splitter, buckets sorted on the workers); alone, or on a worker, the plain sort. `buf` holds n words (and `pbuf` n more for pairs).
void sort_keys_parallel(uint64_t* k, size_t n, uint64_t* buf);
void sort_pairs_parallel(uint64_t* k, uint64_t* p, size_t n, uint64_t* kbuf, uint64_t* pbuf);

}  // namespace kel::vsort
