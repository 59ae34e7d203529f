// Borrows of an object's borrow word: any number of shared borrows or one exclusive one,
// never both; a conflict is RuntimeError "Already mutably borrowed" / "Already borrowed".
#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "lib/py/objects.hpp"

namespace kel::py {

inline bool try_borrow_shared(std::atomic<int64_t>& w) {
  int64_t v = w.load(std::memory_order_relaxed);
  for (;;) {
    if (v == -1) return false;
    if (w.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
}
inline bool try_borrow_exclusive(std::atomic<int64_t>& w) {
  int64_t zero = 0;
  return w.compare_exchange_strong(zero, -1, std::memory_order_acquire, std::memory_order_relaxed);
}
inline void release_shared(std::atomic<int64_t>& w) { w.fetch_sub(1, std::memory_order_release); }
inline void release_exclusive(std::atomic<int64_t>& w) { w.store(0, std::memory_order_release); }

enum class BorrowKind { Shared, Exclusive };

// A borrow of one word, given back on destruction.
template <BorrowKind K>
class Borrow {
 public:
  Borrow() = default;
  explicit Borrow(std::atomic<int64_t>* w) : w_(w) {}
  Borrow(Borrow&& o) noexcept : w_(o.w_) { o.w_ = nullptr; }
  Borrow& operator=(Borrow&& o) noexcept {
    if (this != &o) {
      reset();
      w_ = o.w_;
      o.w_ = nullptr;
    }
    return *this;
  }
  ~Borrow() { reset(); }
  void reset() {
    if (!w_) return;
    if constexpr (K == BorrowKind::Shared)
      release_shared(*w_);
    else
      release_exclusive(*w_);
    w_ = nullptr;
  }

 private:
  std::atomic<int64_t>* w_ = nullptr;
};

using SharedBorrow = Borrow<BorrowKind::Shared>;
using ExclusiveBorrow = Borrow<BorrowKind::Exclusive>;

// A borrowed ndarray: read access (shared) or write access (exclusive) to its NdArray while
// the guard lives.
template <BorrowKind K>
struct BorrowedArray {
  using Value = std::conditional_t<K == BorrowKind::Shared, const NdArray, NdArray>;
  PyNdArray* obj = nullptr;
  Borrow<K> guard;
  Value& operator*() const { return obj->value; }
  Value* operator->() const { return &obj->value; }
  Value& get() const { return obj->value; }
};

using ArrayRef = BorrowedArray<BorrowKind::Shared>;
using ArrayMut = BorrowedArray<BorrowKind::Exclusive>;

ArrayRef borrow_shared(PyObject* obj);     // downcast + shared borrow (RuntimeError on conflict)
ArrayMut borrow_exclusive(PyObject* obj);  // downcast + exclusive borrow
// Borrow of `self` for methods.
ArrayRef self_shared(PyObject* self);
ArrayMut self_exclusive(PyObject* self);
// extract_array_clone: a copy taken under a shared borrow; nullopt when obj is not an
// ndarray or is exclusively borrowed (no exception set).
std::optional<NdArray> extract_array_clone(PyObject* obj);

}  // namespace kel::py
