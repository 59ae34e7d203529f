// Lists of few distinct values (flags, labels of a handful of classes, a value repeated): each
// value found in a small hash table of the distinct ones, so the distinct values are sorted
// alone instead of the whole list. A list of more gives up at its first value past the table,
// after a few dozen elements for most lists that are no such one.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kel::setops::few {

// The most distinct words a table holds, and its slots (at most half of them in use).
inline constexpr size_t kMax = 32;
inline constexpr size_t kSlots = 64;
// Lists shorter than this keep the sorting road.
inline constexpr size_t kMinLength = 256;

class Table {
 public:
  // The id of w (the order in which the distinct words first came), added when new; kMax when
  // w is new and the table is full.
  size_t add(uint64_t w) {
    for (size_t h = hash(w);; h = (h + 1) & (kSlots - 1)) {
      if (!((used_ >> h) & 1)) {
        if (count_ == kMax) return kMax;
        used_ |= uint64_t(1) << h;
        key_[h] = w;
        id_[h] = static_cast<uint8_t>(count_);
        words_[count_] = w;
        return count_++;
      }
      if (key_[h] == w) return id_[h];
    }
  }
  // The id of a word that was added.
  size_t id(uint64_t w) const {
    size_t h = hash(w);
    while (key_[h] != w) h = (h + 1) & (kSlots - 1);
    return id_[h];
  }
  size_t size() const { return count_; }
  uint64_t word(size_t id) const { return words_[id]; }

 private:
  static size_t hash(uint64_t w) { return static_cast<size_t>((w * 0x9E3779B97F4A7C15ull) >> 58); }

  uint64_t used_ = 0;
  size_t count_ = 0;
  uint64_t key_[kSlots];
  uint8_t id_[kSlots];
  uint64_t words_[kMax];
};

// Straight insertion of a[0..n) (n <= kMax) by less: the distinct words are few.
template <class T, class Less>
void insertion(T* a, size_t n, Less less) {
  for (size_t i = 1; i < n; ++i) {
    const T x = a[i];
    size_t j = i;
    for (; j > 0 && less(x, a[j - 1]); --j) a[j] = a[j - 1];
    a[j] = x;
  }
}

}  // namespace kel::setops::few
