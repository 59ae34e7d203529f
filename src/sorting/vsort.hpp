// A vectorised quicksort of 64-bit unsigned keys, alone or with a 64-bit payload beside each
// key, for processors with AVX-512 (keys alone also with AVX2), on the calling thread. Pairs
// end ordered by key, then by payload: the sort compares keys only, and a last pass puts each
// run of equal keys in ascending payload order.
// With positions as payloads that is the one result a stable sort by key gives. Keys alone
// need no stability: equal keys are equal words.
//
// Partitions permute each vector into its two sides and store it at both ends in place, ranges
// of at most 128 keys (64 pairs) are finished by a sorting network in registers, and a range
// that recurses too deep (a hostile arrangement) is finished by the library's comparison sort
// instead.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel::vsort {

// Whether the vector routines may run: the processor has them and no test forced a lower
// instruction level (targets::testing::force_level).
bool available();
// Whether sort_keys and the passes around a sort of doubles may run: they have AVX2 forms too,
// four keys to a vector.
bool keys_available();

// Sorts k[0..n) ascending.
void sort_keys(uint64_t* k, size_t n);
// Sorts the records (k[i], p[i]) ascending by key, then payload (without AVX-512, by a
// comparison sort: for the short runs an argsort's packed words leave).
void sort_pairs(uint64_t* k, uint64_t* p, size_t n);

// Sorts the words w[0..n) ascending, with room[0..n) as scratch: an AVX2 form alone (the
// callers test keys_available()), fastest on distinct words.
void sort_words(uint32_t* w, size_t n, uint32_t* room);

// ---- passes around a sort of doubles --------------------------------------------------------

struct Found {
  bool nan;
  bool negative_zero;
};

// Total-order keys (radix::total_key) of v[0..n) into k, which may be v itself; reports whether
// v holds a NaN or a -0.0.
Found to_total_keys(const double* v, size_t n, uint64_t* k);
// Plain keys (radix::plain_key) of v[0..n) into k, which may be v itself.
void to_plain_keys(const double* v, size_t n, uint64_t* k);
// Whether v[0..n) holds a NaN or a -0.0.
Found scan(const double* v, size_t n);
// The values of total-order or plain keys k[0..n) into v, which may be k itself (a plain key's
// zero gives 0.0).
void from_keys(const uint64_t* k, size_t n, double* v);

// ---- splits of doubles around a pivot (the selection of partition) ---------------------------

// Whether the splits and argpartition's pass below may run: AVX-512 forms, and AVX2 forms four
// doubles to a vector; each follows the level in force, and every level arranges alike.
bool select_available();

// Which values go to the front: below the pivot, every number (NaN last), or not above it.
enum class Split { below, number, not_above };

// Writes src[0..n) to out[0..n), the values `how` sends to the front first in their order and
// the others from the end down in theirs (as partition's scalar split); returns how many went
// to the front. n >= 16.
size_t split_into(const double* src, size_t n, double* out, double pivot, Split how);
// The same in place on v[0..n), n >= 256, in the batches of partition's scalar split.
size_t split_in_place(double* v, size_t n, double pivot, Split how);

// ---- argpartition's selection ---------------------------------------------------------------

// sorting::lomuto_pass, record for record: the records (v[i], t[i]) of [lo, hi) around the
// pivot v[hi] end where the scalar pass puts them. Returns the count of fronts plus lo.
size_t lomuto_pass(double* v, double* t, size_t lo, size_t hi);
// p[i] = i for i < n, as doubles.
void count_up(double* p, size_t n);
// Whether first_pass may run: its form is AVX2's (the AVX-512 path copies, counts up and runs
// lomuto_pass).
bool first_pass_available();
// The first pass of a lane of n >= 2 contiguous values, read from src: what copying src into v,
// count_up(t, n), swapping the middle record (at (n - 1) / 2) with the last and
// lomuto_pass(v, t, 0, n - 1) leave and return, without the copy and the count.
size_t first_pass(const double* src, size_t n, double* v, double* t);

// ---- the positions of a list of two values ---------------------------------------------------

// Whether the two routines below may run: their form is AVX2's.
bool two_values_available();
// How many of v[0..n) equal t1, or SIZE_MAX when one equals neither t0 nor t1 (compared as
// doubles: -0.0 equals 0.0, a NaN neither).
size_t count_of_second(const double* v, size_t n, double t0, double t1);
// The positions i (as doubles) of v[0..n), each value of which is `greater` or the other one:
// those of the other first, from out[0], then those of `greater` from out[n_lesser], each side
// in ascending order. n_lesser is the count of the other one.
void two_value_positions(const double* v, size_t n, double greater, size_t n_lesser, double* out);

// The forms of each level: eight doubles to a vector (AVX-512) and four (AVX2).
namespace wide {
size_t split_into(const double* src, size_t n, double* out, double pivot, Split how);
size_t split_in_place(double* v, size_t n, double pivot, Split how);
size_t lomuto_pass(double* v, double* t, size_t lo, size_t hi);
void count_up(double* p, size_t n);
}  // namespace wide
namespace narrow {
size_t split_into(const double* src, size_t n, double* out, double pivot, Split how);
size_t split_in_place(double* v, size_t n, double pivot, Split how);
size_t lomuto_pass(double* v, double* t, size_t lo, size_t hi);
void count_up(double* p, size_t n);
size_t first_pass(const double* src, size_t n, double* v, double* t);
size_t count_of_second(const double* v, size_t n, double t0, double t1);
void two_value_positions(const double* v, size_t n, double greater, size_t n_lesser, double* out);
}  // namespace narrow

// ---- columns sorted side by side ---------------------------------------------------------

// Longest column the column sorts take.
inline constexpr size_t kColumnMax = 64;
// Whether the column sorts may run: they have AVX2 forms too, four columns to a vector.
bool columns_available();

// The columns c < cnt of the L rows src[t * ss + c], 1 <= L <= kColumnMax, sorted all at once
// by a sorting network and written to the rows dst[t * ds + c] (which may be src). False when a
// column holds a NaN or a -0.0, with dst then left in no fixed state; otherwise a sorted column
// is the one arrangement of its values.
bool sort_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt);
// The same columns' positions (0 .. L-1, as doubles) in the order of a stable sort by value:
// equal values, -0.0 and 0.0 among them, keep their order. False when a column holds a NaN.
bool argsort_columns(const double* src, size_t ss, double* dst, size_t ds, size_t L, size_t cnt);

}  // namespace kel::vsort
