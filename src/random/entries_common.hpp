// What the entries files of the random submodule and its classes share: the argument readers,
// the object of both classes, and the step of one value or a filled array from a source.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/py/classes.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/py.hpp"
#include "random/random.hpp"

namespace kel::random {

// size=None or omitted: no axes; an integer: one axis; a tuple or list: one axis per item.
inline Shape parse_size(PyObject* size) {
  return conv::unwrap(conv::read_shape(size, {ErrKind::Value, "size must be an integer or tuple", true}));
}
// Each positional argument that is an unsigned 64-bit integer is an axis; others are skipped.
Shape dims_from_args(std::span<PyObject* const> args);
// Raises ValueError with the text.
[[noreturn]] inline void reject(const char* text) { py::raise(ApiError::value(text)); }

constexpr const char* kUniformRange = "low > high (or equal if exclusive) in uniform distribution";

// ---- the objects of RandomState and Generator ----------------------------------------------

// After the object header: rng_lock, then rng (placed at a 64-byte boundary inside its space,
// as the generator's buffer asks; the interpreter's allocator guarantees only 16), then
// borrow_state.
struct PyRngObject {
  PyObject_HEAD
  std::mutex rng_lock;
  unsigned char rng_space[sizeof(BlockGenerator) + alignof(BlockGenerator)];
  std::atomic<int64_t> borrow_state;

  void* rng_place() {
    const auto p = reinterpret_cast<uintptr_t>(rng_space);
    const uintptr_t a = alignof(BlockGenerator);
    return reinterpret_cast<void*>((p + a - 1) & ~(a - 1));
  }
  BlockGenerator& rng() { return *std::launder(static_cast<BlockGenerator*>(rng_place())); }
};

inline PyRngObject* as_rng_object(PyObject* o) { return reinterpret_cast<PyRngObject*>(o); }

// A new object of class t whose generator is generator_from_seed(seed).
inline PyObject* new_rng_object(PyTypeObject* t, uint64_t seed) {
  return py::make_object<PyRngObject>(t, [&](PyRngObject* o) {
    new (&o->rng_lock) std::mutex();
    new (o->rng_place()) BlockGenerator(generator_from_seed(seed));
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

// The name of a class as a template argument.
template <size_t N>
struct ClassName {
  char text[N];
  constexpr ClassName(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// The class `Name` over PyRngObject, as the registry's class `Cls`: its items as the name table
// orders them, and the constructor `Name(seed=None)`; its type object is built once per process.
template <reg::Class Cls, ClassName Name>
struct RngClass {
  static const std::string& signature() {
    static const std::string s = std::string(Name.text) + "(seed=None)";
    return s;
  }
  static PyObject* make(PyTypeObject* type, PyObject* targs, PyObject* kwargs) {
    return py::guarded(
        [&]() -> PyObject* {
          static const py::Signature sig = py::Signature::parse(signature());
          return new_rng_object(type, constructor_seed(sig, targs, kwargs));
        },
        nullptr);
  }
  static PyTypeObject* build() {
    static const std::string doc = signature() + "\n--\n\n";
    reg::ClassItems items = py::class_items(Cls);
    items.slots.push_back({Py_tp_new, reinterpret_cast<void*>(make)});
    const py::ClassSpec spec{Name.text, static_cast<int>(sizeof(PyRngObject)), py::dealloc_destroy<PyRngObject>,
                             doc.c_str(), true};
    return py::build_class(spec, std::move(items));
  }
  static PyTypeObject* type() { return py::once_type(slot, mu, build); }
  static inline std::atomic<PyTypeObject*> slot{nullptr};
  static inline PyMutex mu = {0};
};

}  // namespace kel::random

namespace kel::random {

// ---- where a call's values come from -------------------------------------------------------

// A source gives the generator a call draws from, through use(f) -> f(BlockGenerator&), and one
// word of its stream, through word(), for the seed of a chunked fill.

// The calling thread's generator (the module functions).
struct ThreadSource {
  template <class F>
  auto use(F&& f) { return with_thread_generator(f); }
  uint64_t word() { return with_thread_generator([](BlockGenerator& g) { return draw_u64(g); }); }
};

// An object's own generator under its lock (RandomState).
struct ObjectSource {
  PyRngObject* o;
  template <class F>
  auto use(F&& f) {
    std::lock_guard<std::mutex> hold(o->rng_lock);
    return f(o->rng());
  }
  uint64_t word() { return draw_object_word(o); }
};

// A generator made for the call from one word of the object's stream (Generator).
struct CallSource {
  PyRngObject* o;
  template <class F>
  auto use(F&& f) {
    BlockGenerator g = generator_from_seed(draw_object_word(o));
    return f(g);
  }
  uint64_t word() { return draw_object_word(o); }
};

// One value or an array of `shape`, from the source. With a distribution the array is a
// chunked fill seeded by one word of the source and run without the interpreter lock. With
// one(g) and fill(g, out, n) every value comes from the source's generator in row-major order,
// the storage settled before the first draw.
template <class Source>
PyObject* one_or_fill(const Shape& shape, Source&& src, const Distribution& d) {
  if (shape.empty()) {
    const double v = src.use([&](BlockGenerator& g) { return sample(g, d); });
    return py::wrap_real(Array::scalar(v));
  }
  py::unwrap(checked_new_count(shape));
  const uint64_t seed = src.word();
  Array a = py::unwrap(py::released([&] { return fill_random(shape, seed, d); }));
  return py::wrap_real(std::move(a));
}

template <class Source, class One, class Fill>
PyObject* one_or_fill(const Shape& shape, Source&& src, One&& one, Fill&& fill) {
  if (shape.empty()) return py::wrap_real(Array::scalar(double(src.use(one))));
  Array a = py::unwrap(Array::uninit(shape));
  double* out = a.ptr();
  const size_t n = a.size();
  src.use([&](BlockGenerator& g) { fill(g, out, n); });
  return py::wrap_real(std::move(a));
}

}  // namespace kel::random
