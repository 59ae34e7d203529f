// masked_select: the blocks of a's flat sequence at the true positions of a mask, joined.
// Truth is data != 0.0 (NaN true, -0.0 false); a lone element a block goes through extract's
// compaction.
#include <cstring>
#include <utility>

#include "indexing/indexing.hpp"
#include "searching/searching.hpp"

namespace kel::indexing {
namespace {

inline bool truth(double v) { return v != 0.0; }

// Blocks up to this length are copied whether true or not, which costs less than a branch on
// a mask that does not repeat.
constexpr uint64_t kShortBlock = 8;

// The true blocks of B elements among blocks 0..last (block `last` true) into o. Every block
// before the last is copied and kept only when true, with no branch on the mask: a true block
// still follows, so each copy lands inside the result.
template <size_t B>
void select_blocks_of(const double* pm, size_t last, const double* pa, double* o) {
  for (size_t j = 0; j < last; ++j) {
    std::memcpy(o, pa + j * B, B * sizeof(double));
    o += B * static_cast<size_t>(truth(pm[j]));
  }
  std::memcpy(o, pa + last * B, B * sizeof(double));
}

template <size_t... B>
void select_short_blocks(const double* pm, size_t last, const double* pa, uint64_t block, double* o,
                         std::index_sequence<B...>) {
  ((block == B + 2 ? select_blocks_of<B + 2>(pm, last, pa, o) : void()), ...);
}

// Blocks of 2 to kShortBlock elements.
void select_short_blocks(const double* pm, size_t last, const double* pa, uint64_t block, double* o) {
  select_short_blocks(pm, last, pa, block, o, std::make_index_sequence<kShortBlock - 1>{});
}

}  // namespace

Result<Array> masked_select(const Array& a, const Array& mask, uint64_t block) {
  const RowMajor fm(mask);
  const size_t nm = mask.size();
  // Pointers held in locals: the copies below could otherwise be taken to write them.
  const double* const pm = fm.data();
  size_t last = 0, T = 0;
  for (size_t j = 0; j < nm; ++j) {
    const bool t = truth(pm[j]);
    T += t;
    last = t ? j : last;
  }
  if (block == 0 || T == 0) return Array::vector(0);
  const RowMajor fa(a);
  const size_t na = a.size();
  const double* const pa = fa.data();
  if (block == 1) {
    size_t count = T;
    if (na < nm) {
      count = 0;
      for (size_t j = 0; j < na; ++j) count += truth(pm[j]);
    }
    return searching::compact_true(pm, pa, count);
  }
  // Every true block must lie inside a; then the result holds at most NA elements.
  uint64_t end;
  if (__builtin_mul_overflow(static_cast<uint64_t>(last) + 1, block, &end) || end > na)
    return value_error("masked_select: mask block beyond the end of a");
  Array out = Array::vector(T * block);
  double* o = out.ptr();
  if (block <= kShortBlock) {
    select_short_blocks(pm, last, pa, block, o);
    return out;
  }
  for (size_t j = 0; j <= last; ++j)
    if (truth(pm[j])) {
      std::memcpy(o, pa + j * block, block * sizeof(double));
      o += block;
    }
  return out;
}


}  // namespace kel::indexing
