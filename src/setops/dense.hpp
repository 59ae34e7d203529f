// Integral values within a short span (labels, counts, the integers of a range): one bit per
// integer of the span marks which occur, and the distinct values come out of that map in order,
// with no sort. Every answer is the one the sorting road gives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "lib/core/array.hpp"

namespace kel::setops::dense {

// Lists shorter than this keep the sorting road: its cost is already a few microseconds.
constexpr size_t kMinLength = 64;
// The widest span taken, in integers per value of the list: the map's words are then at most
// an eighth of the list's, and reading them costs less than one pass over the list.
constexpr size_t kSpanPerValue = 8;

// The least and greatest values of v[0..n) when every value is an integer as Map::of takes
// them and they span at most `span` integers (n >= kMinLength), with the zeros seen.
struct Bounds {
  int64_t lo, hi;
  bool zero, neg_zero;
};
std::optional<Bounds> bounds(const double* v, size_t n, size_t span);

// The presence map of a list whose values are all integers of magnitude below 2^52 (so no
// NaN, no infinity) within a span of at most kSpanPerValue times the list's length. Bit k
// stands for the value lo + k; 0.0 and -0.0 both set the bit of 0 and are noted apart.
class Map {
 public:
  // nullopt when the list is shorter than kMinLength, some value is no such integer or the
  // span is too wide; a list that fails early in its values is turned down there.
  static std::optional<Map> of(const double* v, size_t n);
  // The maps of two lists over one span, so that their words line up: each list an integer
  // list as above (neither empty), the span within kSpanPerValue times both lengths.
  static std::optional<std::pair<Map, Map>> of_both(const double* v1, size_t n1, const double* v2, size_t n2);
  // Word by word: each word of this map becomes op(it, the other map's word); same span.
  template <class Op>
  void merge_with(const Map& other, Op op) {
    uint64_t* __restrict a = bits();
    const uint64_t* __restrict b = other.bits();
    for (size_t w = 0; w < words_; ++w) a[w] = op(a[w], b[w]);
  }

  bool zero() const { return zero_; }
  bool neg_zero() const { return neg_zero_; }
  // Whether the value x equals one of the list's values (-0.0 equals 0.0).
  bool holds(double x) const { return hit(x) != 0; }
  // The same as 1 or 0, with no branch on x: found or not is as good as random. Outside the
  // span (NaN too) the lowest value is tested instead, and the answer dropped.
  uint64_t hit(double x) const {
    const bool inside = (x >= lo_d_) & (x <= hi_d_);
    const double c = inside ? x : lo_d_;
    const int64_t i = static_cast<int64_t>(c);
    const uint64_t k = static_cast<uint64_t>(i - lo_);
    return uint64_t(inside) & uint64_t(static_cast<double>(i) == c) & (bits()[k >> 6] >> (k & 63));
  }
  // The distinct integers (both zeros one).
  size_t distinct() const;
  // The distinct bit patterns: distinct(), and one more when both zeros occur.
  size_t distinct_bits() const { return distinct() + (zero_ && neg_zero_ ? 1 : 0); }
  // The distinct values ascending, 0 as 0.0, into out; returns their count.
  size_t ascending(double* out) const;
  // The distinct bit patterns ascending as unsigned integers: 0.0, the positives ascending,
  // -0.0, the negatives by increasing magnitude; each zero only where it occurs.
  size_t by_bits(double* out) const;
  // Rank of the integer x among the distinct ones; x must occur. Needs index_ranks() first.
  void index_ranks();
  size_t rank(int64_t x) const {
    const uint64_t k = static_cast<uint64_t>(x - lo_);
    const uint64_t below = bits()[k >> 6] & ((uint64_t(1) << (k & 63)) - 1);
    return static_cast<size_t>(prefix()[k >> 6]) + static_cast<size_t>(bit_count(below));
  }
  // The set bits of w, inline: at the baseline level the builtin is a library call, once per
  // element of the rank loops.
  static uint64_t bit_count(uint64_t w) {
    w -= (w >> 1) & 0x5555555555555555ull;
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (w * 0x0101010101010101ull) >> 56;
  }

 private:
  Map(int64_t lo, int64_t hi);
  void fill(const double* v, size_t n);
  uint64_t* bits() const { return reinterpret_cast<uint64_t*>(bits_.data()); }
  uint64_t* prefix() const { return reinterpret_cast<uint64_t*>(prefix_.data()); }
  // Appends lo + k for the set bits k of [from, to), ascending or descending.
  double* run_up(uint64_t from, uint64_t to, double* out) const;
  double* run_down(uint64_t from, uint64_t to, double* out) const;

  int64_t lo_;
  uint64_t span_;
  double lo_d_, hi_d_;
  bool zero_ = false, neg_zero_ = false;
  size_t words_;
  // Blocks of the array allocator, one word per element: heap blocks of these lengths were
  // fresh pages on every call.
  Storage bits_;
  Storage prefix_;
};

}  // namespace kel::setops::dense
