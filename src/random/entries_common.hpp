// Argument readers shared by the entries files of the random submodule and its classes.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "lib/py/py.hpp"
#include "random/random.hpp"

namespace kel::random {

// An object as an unsigned 64-bit integer (through __index__); nullopt with the interpreter's
// error set.
std::optional<uint64_t> as_u64(PyObject* o);
// size=None or omitted: no axes; an integer: one axis; a tuple or list: one axis per item.
Shape parse_size(PyObject* size);
// Each positional argument that is an unsigned 64-bit integer is an axis; others are skipped.
Shape dims_from_args(std::span<PyObject* const> args);
// Raises ValueError with the text.
[[noreturn]] void reject(const char* text);

// ---- the objects of RandomState and Generator ----------------------------------------------

// After the object header: rng_lock, then rng (placed at a 64-byte boundary inside its space,
// as the generator's buffer asks; the interpreter's allocator guarantees only 16), then
// borrow_state.
struct PyRngObject {
  PyObject_HEAD
  std::mutex rng_lock;
  unsigned char rng_space[sizeof(BlockGenerator) + alignof(BlockGenerator)];
  std::atomic<int64_t> borrow_state;

  BlockGenerator& rng() {
    const auto p = reinterpret_cast<uintptr_t>(rng_space);
    const uintptr_t a = alignof(BlockGenerator);
    return *std::launder(reinterpret_cast<BlockGenerator*>((p + a - 1) & ~(a - 1)));
  }
};

inline PyRngObject* as_rng_object(PyObject* o) { return reinterpret_cast<PyRngObject*>(o); }

// A new object of class t whose generator is generator_from_seed(seed).
inline PyObject* new_rng_object(PyTypeObject* t, uint64_t seed) {
  return py::make_object<PyRngObject>(t, [&](PyRngObject* o) {
    new (&o->rng_lock) std::mutex();
    const auto p = reinterpret_cast<uintptr_t>(o->rng_space);
    const uintptr_t a = alignof(BlockGenerator);
    new (reinterpret_cast<void*>((p + a - 1) & ~(a - 1))) BlockGenerator(generator_from_seed(seed));
  });
}

// The shared borrow every method holds on its object for the whole call.
inline py::SharedBorrow borrow_rng_object(PyRngObject* o) {
  if (!py::try_borrow_shared(o->borrow_state)) py::raise(ApiError::runtime("Already mutably borrowed"));
  return py::SharedBorrow(&o->borrow_state);
}

// One draw_u64 of the object's generator under its lock (released on every path).
inline uint64_t draw_object_word(PyRngObject* o) {
  std::lock_guard<std::mutex> hold(o->rng_lock);
  return draw_u64(o->rng());
}

// The constructor's seed: one draw of the thread's OS-seeded generator when omitted or None.
inline uint64_t constructor_seed(const py::Signature& sig, PyObject* targs, PyObject* kwargs) {
  py::Args args(sig, nullptr);
  args.parse_tuple(targs, kwargs);
  return args.has(0) ? args.u64(0) : os_random_u64();
}

}  // namespace kel::random
