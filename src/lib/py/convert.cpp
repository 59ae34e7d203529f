#include "lib/py/convert.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <cstring>
#include <type_traits>

namespace kel::conv {

using py::Ref;

ConvError ConvError::pending() { return ConvError{ApiError{}, Ref(PyErr_GetRaisedException())}; }

void raise(ConvError e) {
  if (e.exc) {
    PyErr_SetRaisedException(e.exc.release());
    throw py::PyFail{};
  }
  py::raise(e.api);
}

int dtype_code(const ElementKinds& k) {
  if (k.saw_float) return 0;
  if (k.saw_bool && !k.saw_int) return 2;
  return 1;
}

namespace {

// The index conversion, then the value as T: one reading for every integer the binding layer
// takes. An int (or an int subclass, bool included) needs no conversion object.
template <class T>
bool read_integer(PyObject* o, T& out) {
  Ref idx;
  if (!PyLong_Check(o)) {
    idx = Ref(PyNumber_Index(o));
    if (!idx) return false;
    o = idx.get();
  }
  if constexpr (std::is_signed_v<T>) {
    const long long r = PyLong_AsLongLong(o);
    if (r == -1 && PyErr_Occurred()) return false;
    out = r;
  } else {
    const unsigned long long r = PyLong_AsUnsignedLongLong(o);
    if (r == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = r;
  }
  return true;
}

}  // namespace

bool integer_of(PyObject* o, int64_t& out) { return read_integer(o, out); }
bool integer_of(PyObject* o, uint64_t& out) { return read_integer(o, out); }

namespace {

using Fail = std::unexpected<ConvError>;

Fail unsupported() { return Fail(ConvError{ApiError::type("Unsupported data type"), {}}); }
Fail ragged() { return Fail(ConvError{ApiError::value("All sub-arrays must have the same shape"), {}}); }
Fail non_numeric() { return Fail(ConvError{ApiError::type("non-numeric element"), {}}); }
Fail pending() { return Fail(ConvError::pending()); }
Fail shape_fail(const ShapeError& e) { return Fail(ConvError{shape_error_to_value_error(e), {}}); }

using Status = std::expected<void, ConvError>;

// Nesting levels of the conversions running on this thread.
thread_local int t_depth = 0;

// One level of nesting; self-containing lists and endless tolist chains end in RecursionError.
// Levels are counted against the interpreter's recursion limit: the stack check alone would
// first trip inside a tolist call, whose failure is discarded rather than reported.
struct Depth {
  bool ok;
  Depth() {
    if (t_depth >= Py_GetRecursionLimit()) {
      PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while converting nested data");
      ok = false;
      return;
    }
    ok = Py_EnterRecursiveCall(" while converting nested data") == 0;
    if (ok) ++t_depth;
  }
  ~Depth() {
    if (ok) {
      --t_depth;
      Py_LeaveRecursiveCall();
    }
  }
  Depth(const Depth&) = delete;
  Depth& operator=(const Depth&) = delete;
};

// Exact lists and tuples have no number protocol: their float and index conversions always
// fail, so they are not attempted.
inline bool plain_sequence(PyObject* o) { return PyList_CheckExact(o) || PyTuple_CheckExact(o); }

PyObject* tolist_name() {
  static PyObject* name = PyUnicode_InternFromString("tolist");
  return name;
}

// Result of obj.tolist(), or null with the error set.
Ref call_tolist(PyObject* obj) {
  PyObject* name = tolist_name();
  if (!name) return Ref();
  PyObject* args[] = {obj};
  return Ref(PyObject_VectorcallMethod(name, args, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// Growable value buffer whose storage becomes the array's storage without a copy when it is
// filled exactly (the usual case: its size is known after the first row).
class Buf {
 public:
  size_t size() const { return n_; }
  size_t capacity() const { return s_.size(); }
  void reserve(size_t c) {
    if (c > s_.size()) regrow(std::max(c, 2 * s_.size()));
  }
  // Reservation on a guess; a refused guess is not an error.
  void try_reserve(size_t c) {
    try {
      reserve(c);
    } catch (std::bad_alloc&) {
    }
  }
  void push(double v) {
    if (n_ == s_.size()) regrow(n_ < 8 ? 16 : 2 * n_);
    s_.data()[n_++] = v;
  }
  void push_reserved(double v) { s_.data()[n_++] = v; }
  // a's elements in row-major order.
  void append(const Array& a) {
    const size_t n = a.size();
    reserve(n_ + n);
    a.copy_into(s_.data() + n_);
    n_ += n;
  }
  void append_zeros(size_t n) {
    reserve(n_ + n);
    std::fill_n(s_.data() + n_, n, 0.0);
    n_ += n;
  }
  void truncate(size_t n) { n_ = n; }
  const double* data() const { return s_.data(); }
  // The storage, trimmed to the values held.
  Storage take() {
    if (s_.size() != n_ || !s_.data()) regrow(n_);
    n_ = 0;
    return std::move(s_);
  }
  std::vector<double> to_vector() const { return std::vector<double>(s_.data(), s_.data() + n_); }

 private:
  void regrow(size_t c) {
    Storage t = Storage::uninit(c);
    if (n_) std::memcpy(t.data(), s_.data(), n_ * sizeof(double));
    s_ = std::move(t);
  }
  Storage s_;
  size_t n_ = 0;
};

CResult<Array> make_array(Buf& b, const Shape& shape) {
  auto n = checked_new_count(shape);
  if (!n) return shape_fail(n.error());
  if (*n != b.size()) return shape_fail(ShapeError{ShapeErrorKind::OutOfBounds});
  return Array::from_parts(b.take(), shape, c_strides(shape), 0);
}

inline bool size_mul(size_t a, size_t b, size_t& r) { return !__builtin_mul_overflow(a, b, &r); }

// Nesting rule for the items of one list or tuple: every item has the shape of the first, and the
// result's shape is [items] followed by it. After the first item its element count, times the
// number of items, is reserved in each buffer as a guess.
class Nested {
 public:
  // Where the next item's shape goes.
  Shape& slot() { return count_ == 0 ? first_ : cur_; }
  // Takes the item just converted into slot(), which added `added` values to each buffer
  // starting at `start`; false when its shape differs from the first's.
  template <class... B>
  bool accept(size_t added, size_t start, size_t items, B&... bufs) {
    if (count_++ == 0) {
      size_t want;
      if (size_mul(added, items, want)) (bufs.try_reserve(start + want), ...);
      return true;
    }
    return cur_ == first_;
  }
  void finish(Shape& shape) const {
    shape.clear();
    shape.push_back(count_);
    for (size_t s : first_) shape.push_back(s);
  }

 private:
  Shape first_, cur_;
  size_t count_ = 0;
};

// Items of a list or tuple as they stand now: a tuple is read in place (it cannot change and
// the caller holds it); a list is copied under its lock into a private list.
struct Items {
  Ref hold;
  PyObject* seq = nullptr;
  Py_ssize_t n = 0;
  bool take(PyObject* o) {
    if (PyTuple_Check(o)) {
      seq = o;
      n = PyTuple_GET_SIZE(o);
      return true;
    }
    hold = Ref(PyList_GetSlice(o, 0, PY_SSIZE_T_MAX));
    if (!hold) return false;
    seq = hold.get();
    n = PyList_GET_SIZE(seq);
    return true;
  }
  PyObject* operator[](Py_ssize_t i) const {
    return PyTuple_Check(seq) ? PyTuple_GET_ITEM(seq, i) : PyList_GET_ITEM(seq, i);
  }
};

// The skeleton of the three passes.

// The nesting rule over n items from `start` of the lead buffer: item(j) gives item j (an
// empty Ref ends the walk early), convert(item, shape) converts one.
template <class Item, class Convert, class Lead, class... More>
Status nest_items(size_t n, size_t start, Shape& shape, Item&& item, Convert&& convert, Lead& lead, More&... more) {
  Nested nest;
  for (size_t j = 0; j < n; ++j) {
    Ref it = item(j);
    if (!it) break;
    const size_t before = lead.size();
    if (auto r = convert(it.get(), nest.slot()); !r) return r;
    if (!nest.accept(lead.size() - before, start, n, lead, more...)) return ragged();
  }
  nest.finish(shape);
  return {};
}

// A list or tuple, one nesting level deeper: an empty one has shape [0]; otherwise
// body(items, n) converts its items as they stand now.
template <class Body>
Status over_items(PyObject* obj, Shape& shape, Body&& body) {
  Depth depth;
  if (!depth.ok) return pending();
  Items items;
  if (!items.take(obj)) return pending();
  const size_t n = static_cast<size_t>(items.n);
  if (n == 0) {
    shape = Shape{0};
    return {};
  }
  return body(items, n);
}

// ---- ndarray elements --------------------------------------------------------------------
//
// An ndarray is converted through its tolist like any other object. While its class is as the
// module made it, that call runs no code but the module's own and its result is known from the
// array: nested lists as deep as the axes, down to an axis of length 0 (an empty list ends the
// nesting there), of floats, or of complex numbers for a complex array. The passes then read
// the elements in place, taking the same steps the walk of that result would take: the same
// levels against the recursion limit, the same refusal where an element is complex and the
// pass takes no complex number. The method's own shared borrow is taken the same way, and
// where it is refused the call would have failed: the same refusal.

// Most levels of a tolist result read in place; deeper arrays go through their tolist.
constexpr size_t kInPlaceLevels = 8;

// The class is as the module made it: attribute lookup is the generic one and finds the
// module's tolist in the class (instances have no dict, and nothing can derive from the class),
// and it has no __float__ or __index__, so the float and integer extractions of its instances
// fail without a call. Python code can change the class (set or delete tolist, give it
// __getattribute__ or __float__); each change gives it a new version tag, never one it had, so
// the test is one comparison while the tag is the one last found unchanged.
std::atomic<PyTypeObject*> g_own_class{nullptr};
std::atomic<unsigned> g_own_class_tag{0};

inline unsigned version_tag(PyTypeObject* t) {
  return std::atomic_ref<unsigned>(t->tp_version_tag).load(std::memory_order_relaxed);
}

[[gnu::noinline]] bool own_class(PyTypeObject* t) {
  if (t != py::ndarray_type_object()) return false;
  if (t->tp_getattro != PyObject_GenericGetAttr) return false;
  if (t->tp_as_number && (t->tp_as_number->nb_float || t->tp_as_number->nb_index)) return false;
  PyUnstable_Type_AssignVersionTag(t);
  const unsigned tag = version_tag(t);
  PyObject* name = tolist_name();
  if (!name) {
    PyErr_Clear();
    return false;
  }
  Ref dict(PyType_GetDict(t));
  PyObject* found = nullptr;
  if (!dict || PyDict_GetItemRef(dict.get(), name, &found) < 0) {
    PyErr_Clear();
    return false;
  }
  Ref method(found);
  const bool own = method && Py_IS_TYPE(method.get(), &PyMethodDescr_Type) &&
                   reinterpret_cast<PyMethodDescrObject*>(method.get())->d_method->ml_meth == py::ndarray_tolist_function();
  if (own && tag != 0) {
    g_own_class_tag.store(tag, std::memory_order_relaxed);
    g_own_class.store(t, std::memory_order_relaxed);
  }
  return own;
}

inline bool own_ndarray(PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  const unsigned tag = version_tag(t);
  if (t == g_own_class.load(std::memory_order_relaxed) && tag != 0 && tag == g_own_class_tag.load(std::memory_order_relaxed))
    return true;
  return own_class(t);
}

// The interpreter's stack check, made this many bytes below the caller: about twice what the
// method call and the walk of a result of kInPlaceLevels levels use (a level of the
// complex-aware walk, the deepest, takes some 650 bytes), and less than the band between the
// interpreter's soft limit and its hard one (16 KiB), below which its check aborts.
constexpr size_t kProbeBytes = 12 * 1024;

[[gnu::noinline]] bool stack_room() {
  volatile char pad[kProbeBytes];
  pad[0] = 0;
  if (Py_EnterRecursiveCall(" while converting nested data")) {
    PyErr_Clear();
    return false;
  }
  Py_LeaveRecursiveCall();
  return pad[0] == 0;
}

// Room for the walk of a tolist result `levels` levels deep below the current level: the
// levels the recursion limit still allows, and the stack.
bool room_for(size_t levels) {
  return levels <= kInPlaceLevels && t_depth + static_cast<int>(levels) <= Py_GetRecursionLimit() && stack_room();
}

// Items of one list or tuple read by a fast pass: a 0-d ndarray among them is read in place
// when its tolist call, one level below the list, would find room (asked once: no code runs
// between the items read in place).
class ZeroD {
 public:
  // The element of o, a 0-d ndarray of the module's class, read as its tolist reads it under
  // its shared borrow; false (nothing read) for any other object, or when the call would not
  // surely succeed.
  bool read(PyObject* o, double& re, double& im, bool& complex) {
    if (!own_ndarray(o)) return false;
    if (room_ == 0) room_ = room_for(1) ? 1 : -1;
    if (room_ < 0) return false;
    py::PyNdArray* a = py::as_ndarray(o);
    // The shared borrow even where the interpreter lock would exclude writers: nothing here
    // leans on the lock.
    if (!py::try_borrow_shared(a->borrow_state)) return false;
    const bool ok = take(a->value, re, im, complex);
    py::release_shared(a->borrow_state);
    return ok;
  }
  // An element was read in place: from then on, an item whose conversion can run code ends
  // the fast pass (the walk that follows would run it again).
  bool seen() const { return seen_; }

 private:
  bool take(const NdArray& v, double& re, double& im, bool& complex) {
    if (v.ndim() != 0) return false;
    re = *v.data.ptr();
    complex = v.imag.has_value();
    im = complex ? *v.imag->ptr() : 0.0;
    seen_ = true;
    return true;
  }

  int room_ = 0;
  bool seen_ = false;
};

// The shape the walk of an array's tolist result gives.
void tolist_shape(const Shape& s, Shape& out) {
  out.clear();
  for (size_t d : s) {
    out.push_back(d);
    if (d == 0) break;
  }
}

// Anything else: converted through the result of its tolist method, one level deeper (so an
// endless chain of results ends in RecursionError); `refused` when there is none. An ndarray
// of the module's own class is read by read(value), under the borrow its tolist would take;
// nullopt from it (no room to be sure of the walk's steps) sends it through its tolist.
template <class Read, class Convert>
Status via_tolist(PyObject* obj, Fail (*refused)(), Read&& read, Convert&& convert) {
  Depth depth;
  if (!depth.ok) return pending();
  if (own_ndarray(obj)) {
    py::PyNdArray* a = py::as_ndarray(obj);
    if (!py::try_borrow_shared(a->borrow_state)) return refused();
    py::SharedBorrow hold(&a->borrow_state);
    if (std::optional<Status> r = read(std::as_const(a->value))) return std::move(*r);
  }
  Ref r = call_tolist(obj);
  if (!r) {
    PyErr_Clear();
    return refused();
  }
  return convert(r.get());
}

// ---- real pass ---------------------------------------------------------------------------

Status real_into(PyObject* obj, Buf& out, Shape& shape);

// An array read as the real pass and build_array walk its tolist result: a complex element is
// refused one level below its list.
std::optional<Status> real_elements(const NdArray& v, Buf& out, Shape& shape, Fail (*refused)()) {
  const bool complex = v.imag && v.size() > 0;
  if (!room_for(v.ndim() + complex)) return std::nullopt;
  if (complex) return refused();
  out.append(v.data);
  tolist_shape(v.shape(), shape);
  return Status{};
}

Status real_tolist(PyObject* obj, Buf& out, Shape& shape) {
  return via_tolist(
      obj, unsupported, [&](const NdArray& v) { return real_elements(v, out, shape, unsupported); },
      [&](PyObject* r) { return real_into(r, out, shape); });
}

Status real_list(PyObject* list, Buf& out, Shape& shape) {
  Depth depth;
  if (!depth.ok) return pending();
  const Py_ssize_t n0 = PyList_GET_SIZE(list);
  if (n0 == 0) {
    shape = Shape{0};
    return {};
  }
  const size_t start = out.size();
  out.reserve(start + static_cast<size_t>(n0));
  // Fast pass: every item a number. Items are read with strong references and the length is
  // read again each time, since a __float__ may change the list.
  // A real 0-d ndarray is read in place while no item before it ran code; the walk would read
  // the items before it again.
  Py_ssize_t i = 0;
  bool flat = true, exact = true, code_free = true;
  ZeroD zero_d;
  for (; i < n0 && i < PyList_GET_SIZE(list); ++i) {
    PyObject* it = PyList_GetItemRef(list, i);
    if (!it) {
      PyErr_Clear();
      break;
    }
    double v, im;
    bool complex;
    if (PyFloat_CheckExact(it)) {
      v = PyFloat_AS_DOUBLE(it);
    } else if (code_free && zero_d.read(it, v, im, complex) && !complex) {
      exact = false;
    } else if (exact && PyComplex_CheckExact(it)) {
      // The nesting walk would read the exact floats before it again, without a call, and then
      // refuse it as the item without tolist one level down: refused now.
      Py_DECREF(it);
      Depth item;
      if (!item.ok) return pending();
      return unsupported();
    } else if (plain_sequence(it) || own_ndarray(it) ||
               (zero_d.seen() && !(PyFloat_Check(it) || PyLong_CheckExact(it) || PyBool_Check(it)))) {
      Py_DECREF(it);
      flat = false;
      break;
    } else {
      exact = false;
      code_free = code_free && (PyFloat_Check(it) || PyLong_CheckExact(it) || PyBool_Check(it));
      v = PyFloat_AsDouble(it);
      if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        Py_DECREF(it);
        flat = false;
        break;
      }
    }
    Py_DECREF(it);
    out.push_reserved(v);
  }
  if (flat) {
    shape = Shape{static_cast<size_t>(i)};
    return {};
  }
  // Nesting rule, from the first item again.
  out.truncate(start);
  return nest_items(
      static_cast<size_t>(n0), start, shape,
      [&](size_t j) {
        const Py_ssize_t k = static_cast<Py_ssize_t>(j);
        Ref it(k < PyList_GET_SIZE(list) ? PyList_GetItemRef(list, k) : nullptr);
        if (!it) PyErr_Clear();
        return it;
      },
      [&](PyObject* it, Shape& s) { return real_into(it, out, s); }, out);
}

Status real_into(PyObject* obj, Buf& out, Shape& shape) {
  // No float or integer extraction for it: both would fail without a call.
  if (own_ndarray(obj)) return real_tolist(obj, out, shape);
  if (!plain_sequence(obj)) {
    double v;
    if (float_of(obj, v)) {
      out.push(v);
      shape.clear();
      return {};
    }
    PyErr_Clear();
  }
  if (PyList_Check(obj)) return real_list(obj, out, shape);
  if (PyTuple_CheckExact(obj)) return unsupported();
  int iv = PyLong_AsInt(obj);
  if (!(iv == -1 && PyErr_Occurred())) {
    out.push(static_cast<double>(iv));
    shape.clear();
    return {};
  }
  PyErr_Clear();
  return real_tolist(obj, out, shape);
}

// ---- complex-aware pass -------------------------------------------------------------------

struct CBufs {
  Buf re, im;
  bool any_complex = false;
};

Status complex_into(PyObject* obj, CBufs& out, Shape& shape);

Status complex_tolist(PyObject* obj, CBufs& out, Shape& shape) {
  return via_tolist(
      obj, unsupported,
      [&](const NdArray& v) -> std::optional<Status> {
        if (!room_for(v.ndim())) return std::nullopt;
        out.re.append(v.data);
        if (v.imag) {
          out.im.append(*v.imag);
          if (v.size() > 0) out.any_complex = true;
        } else {
          out.im.append_zeros(v.size());
        }
        tolist_shape(v.shape(), shape);
        return Status{};
      },
      [&](PyObject* r) { return complex_into(r, out, shape); });
}

// Leading items that are exact floats, ints or complex numbers, or 0-d ndarrays, converted
// inline into buffers reserved for all n items: the float extraction of an exact complex fails
// without a call, so the steps are the same, and no code of the caller's runs. item(j) gives
// item j, or an empty Ref when there is none. The count of items converted.
template <class Item>
size_t complex_numbers(size_t n, size_t start, CBufs& out, Item&& item) {
  out.re.try_reserve(start + n);
  out.im.try_reserve(start + n);
  if (out.re.capacity() < start + n || out.im.capacity() < start + n) return 0;
  size_t j = 0;
  ZeroD zero_d;
  for (; j < n; ++j) {
    Ref held = item(j);
    PyObject* it = held.get();
    if (!it) break;
    double re, im = 0.0;
    bool complex;
    if (PyFloat_CheckExact(it)) {
      re = PyFloat_AS_DOUBLE(it);
    } else if (PyComplex_CheckExact(it)) {
      const Py_complex c = PyComplex_AsCComplex(it);
      re = c.real, im = c.imag;
      out.any_complex = true;
    } else if (zero_d.read(it, re, im, complex)) {
      out.any_complex = out.any_complex || complex;
    } else if (!PyLong_CheckExact(it) || !float_of(it, re)) {
      PyErr_Clear();
      break;
    }
    out.re.push_reserved(re);
    out.im.push_reserved(im);
  }
  return j;
}

// The items from j on of a list or tuple whose first j items were numbers converted inline.
Status complex_rest(const Items& items, size_t j, size_t n, size_t start, CBufs& out, Shape& shape) {
  if (j == 0)
    return nest_items(
        n, start, shape, [&](size_t k) { return Ref::borrow(items[static_cast<Py_ssize_t>(k)]); },
        [&](PyObject* it, Shape& s) { return complex_into(it, out, s); }, out.re, out.im);
  // The first item was a number: by the nesting rule every other item must be one too.
  for (; j < n; ++j) {
    Ref it = Ref::borrow(items[static_cast<Py_ssize_t>(j)]);
    Shape s;
    if (auto r = complex_into(it.get(), out, s); !r) return r;
    if (!s.empty()) return ragged();
  }
  shape = Shape{n};
  return {};
}

// A list: its leading numbers are read in place, each with a strong reference, since no code
// runs between them; the items as they stand then are copied into a private list only when
// one of them is not such a number. A list that changed length meanwhile (another thread)
// is converted from that copy afresh.
Status complex_list(PyObject* list, CBufs& out, Shape& shape) {
  Depth depth;
  if (!depth.ok) return pending();
  const Py_ssize_t n0 = PyList_GET_SIZE(list);
  if (n0 == 0) {
    shape = Shape{0};
    return {};
  }
  const size_t n = static_cast<size_t>(n0);
  const size_t start = out.re.size();
  const bool any_complex = out.any_complex;
  size_t j = complex_numbers(n, start, out, [&](size_t k) {
    Ref it(PyList_GetItemRef(list, static_cast<Py_ssize_t>(k)));
    if (!it) PyErr_Clear();
    return it;
  });
  if (j == n && PyList_GET_SIZE(list) == n0) {
    shape = Shape{n};
    return {};
  }
  Items items;
  if (!items.take(list)) return pending();
  if (items.n == 0) {
    out.re.truncate(start);
    out.im.truncate(start);
    out.any_complex = any_complex;
    shape = Shape{0};
    return {};
  }
  if (items.n != n0) {
    out.re.truncate(start);
    out.im.truncate(start);
    out.any_complex = any_complex;
    j = complex_numbers(static_cast<size_t>(items.n), start, out, [&](size_t k) { return Ref::borrow(items[static_cast<Py_ssize_t>(k)]); });
  }
  return complex_rest(items, j, static_cast<size_t>(items.n), start, out, shape);
}

Status complex_into(PyObject* obj, CBufs& out, Shape& shape) {
  if (own_ndarray(obj)) return complex_tolist(obj, out, shape);
  if (!plain_sequence(obj)) {
    double v;
    if (float_of(obj, v)) {
      out.re.push(v);
      out.im.push(0.0);
      shape.clear();
      return {};
    }
    PyErr_Clear();
    if (PyComplex_Check(obj)) {
      out.re.push(PyComplex_RealAsDouble(obj));
      out.im.push(PyComplex_ImagAsDouble(obj));
      out.any_complex = true;
      shape.clear();
      return {};
    }
  }
  if (PyList_Check(obj)) return complex_list(obj, out, shape);
  if (PyTuple_Check(obj))
    return over_items(obj, shape, [&](const Items& items, size_t n) -> Status {
      const size_t start = out.re.size();
      const size_t j = complex_numbers(n, start, out, [&](size_t k) { return Ref::borrow(items[static_cast<Py_ssize_t>(k)]); });
      return complex_rest(items, j, n, start, out, shape);
    });
  return complex_tolist(obj, out, shape);
}

// ---- build_array pass ---------------------------------------------------------------------

// A bool, int or float item: 1 converted, 0 not of these kinds, -1 failed (error set).
inline int build_number(PyObject* o, double& v, ElementKinds& k) {
  if (PyBool_Check(o)) {
    v = o == Py_True ? 1.0 : 0.0;
    k.saw_bool = true;
    return 1;
  }
  if (PyLong_Check(o)) {
    if (!float_of(o, v)) return -1;
    k.saw_int = true;
    return 1;
  }
  if (PyFloat_Check(o)) {
    if (!float_of(o, v)) return -1;
    k.saw_float = true;
    return 1;
  }
  return 0;
}

Status build_into(PyObject* obj, Buf& out, Shape& shape, ElementKinds& kinds) {
  double v;
  switch (build_number(obj, v, kinds)) {
    case 1:
      out.push(v);
      shape.clear();
      return {};
    case -1: return pending();
    default: break;
  }
  if (PyList_Check(obj) || PyTuple_Check(obj))
    return over_items(obj, shape, [&](const Items& items, size_t n) -> Status {
      const size_t start = out.size();
      out.reserve(start + n);
      // A real 0-d ndarray is read in place while every item before it converted without code
      // (an int subclass's __float__ may be Python code, which the walk would run again).
      ElementKinds fast = kinds;
      ZeroD zero_d;
      bool code_free = true;
      size_t i = 0;
      for (; i < n; ++i) {
        PyObject* it = items[static_cast<Py_ssize_t>(i)];
        const bool plain = PyBool_Check(it) || PyLong_CheckExact(it) || PyFloat_Check(it);
        double im;
        bool complex;
        if (!plain && code_free && zero_d.read(it, v, im, complex) && !complex) {
          fast.saw_float = true;
          out.push_reserved(v);
          continue;
        }
        if (!plain && zero_d.seen()) break;
        code_free = code_free && plain;
        int rc = build_number(it, v, fast);
        if (rc < 0) return pending();
        if (rc == 0) break;
        out.push_reserved(v);
      }
      if (i == n) {
        kinds = fast;
        shape = Shape{n};
        return {};
      }
      out.truncate(start);
      return nest_items(
          n, start, shape, [&](size_t j) { return Ref::borrow(items[static_cast<Py_ssize_t>(j)]); },
          [&](PyObject* it, Shape& s) { return build_into(it, out, s, kinds); }, out);
    });
  return via_tolist(
      obj, non_numeric,
      [&](const NdArray& v) {
        std::optional<Status> r = real_elements(v, out, shape, non_numeric);
        if (r && *r && v.size() > 0) kinds.saw_float = true;
        return r;
      },
      [&](PyObject* r) { return build_into(r, out, shape, kinds); });
}

CResult<NdArray> complex_to_array(PyObject* obj) {
  CBufs b;
  Shape shape;
  if (auto r = complex_into(obj, b, shape); !r) return Fail(std::move(r.error()));
  auto re = make_array(b.re, shape);
  if (!re) return Fail(std::move(re.error()));
  if (!b.any_complex) return NdArray::real(std::move(*re));
  auto im = make_array(b.im, shape);
  if (!im) return Fail(std::move(im.error()));
  return NdArray::complex(std::move(*re), std::move(*im));
}

}  // namespace

// ---- public converters -------------------------------------------------------------------

CResult<FlatData> real_data_from_object(PyObject* obj) {
  Buf b;
  Shape shape;
  if (auto r = real_into(obj, b, shape); !r) return Fail(std::move(r.error()));
  return FlatData{b.to_vector(), std::move(shape)};
}

CResult<ComplexFlatData> complex_data_from_object(PyObject* obj) {
  CBufs b;
  Shape shape;
  if (auto r = complex_into(obj, b, shape); !r) return Fail(std::move(r.error()));
  return ComplexFlatData{b.re.to_vector(), b.im.to_vector(), std::move(shape), b.any_complex};
}

CResult<NdArray> array_from_object(PyObject* obj) {
  {
    Buf b;
    Shape shape;
    if (real_into(obj, b, shape)) {
      auto a = make_array(b, shape);
      if (!a) return Fail(std::move(a.error()));
      return NdArray::real(std::move(*a));
    }
  }
  return complex_to_array(obj);
}

CResult<std::pair<FlatData, ElementKinds>> build_array_data(PyObject* obj) {
  Buf b;
  Shape shape;
  ElementKinds kinds;
  if (auto r = build_into(obj, b, shape, kinds); !r) return Fail(std::move(r.error()));
  return std::pair{FlatData{b.to_vector(), std::move(shape)}, kinds};
}

CResult<std::pair<NdArray, ElementKinds>> build_array(PyObject* obj) {
  Buf b;
  Shape shape;
  ElementKinds kinds;
  if (auto r = build_into(obj, b, shape, kinds); !r) return Fail(std::move(r.error()));
  auto a = make_array(b, shape);
  if (!a) return Fail(std::move(a.error()));
  return std::pair{NdArray::real(std::move(*a)), kinds};
}

CResult<NdArray> assigned_value_to_array(PyObject* value) {
  if (!plain_sequence(value)) {
    double v;
    // A lone number keeps its element in the array itself: no block for the one read.
    if (float_of(value, v)) return NdArray::real(Array::held_scalar(v));
    PyErr_Clear();
    if (PyComplex_Check(value))
      return NdArray::complex(Array::held_scalar(PyComplex_RealAsDouble(value)),
                              Array::held_scalar(PyComplex_ImagAsDouble(value)));
    py::SharedBorrow hold;
    if (const NdArray* a = assigned_in_place(value, hold)) return a->clone();
  }
  return complex_to_array(value);
}

const NdArray* assigned_in_place(PyObject* value, py::SharedBorrow& hold, const py::PyNdArray* target) {
  if (!py::is_ndarray(value)) return nullptr;
  py::PyNdArray* a = py::as_ndarray(value);
  if (a == target || !py::try_borrow_shared(a->borrow_state)) return nullptr;
  hold = py::SharedBorrow(&a->borrow_state);
  return &a->value;
}

namespace {

template <class T, class Out>
CResult<Out> read_entries(PyObject* obj, const ShapeForm& form) {
  auto refused = [&] { return Fail(ConvError{ApiError{form.refused_kind, form.refused}, {}}); };
  Out out;
  if (!obj) return out;
  T e;
  auto from_tuple = [&](PyObject* seq) -> CResult<Out> {
    const Py_ssize_t n = PyTuple_GET_SIZE(seq);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (!integer_of(PyTuple_GET_ITEM(seq, i), e)) return pending();
      out.push_back(e);
    }
    return std::move(out);
  };
  if (form.integer_first) {
    if (integer_of(obj, e)) return Out{e};
    PyErr_Clear();
    if (!PyTuple_Check(obj) && !PyList_Check(obj)) return refused();
    Ref items(PySequence_Tuple(obj));
    if (!items) return pending();
    return from_tuple(items.get());
  }
  if (PyTuple_Check(obj)) return from_tuple(obj);
  if (!PyList_CheckExact(obj)) {
    if (integer_of(obj, e)) return Out{e};
    PyErr_Clear();
  }
  if (!PyList_Check(obj)) return refused();
  // A list can change under an item's __index__: strong references, length read each time.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj); ++i) {
    Ref it(PyList_GetItemRef(obj, i));
    if (!it) {
      PyErr_Clear();
      break;
    }
    if (!integer_of(it.get(), e)) return pending();
    out.push_back(e);
  }
  return out;
}

}  // namespace

CResult<Shape> read_shape(PyObject* obj, const ShapeForm& form) { return read_entries<uint64_t, Shape>(obj, form); }

CResult<std::vector<int64_t>> read_signed_shape(PyObject* obj, const ShapeForm& form) {
  return read_entries<int64_t, std::vector<int64_t>>(obj, form);
}

CResult<Shape> parse_shape(PyObject* obj) {
  return read_shape(obj, {ErrKind::Type, "Shape must be a tuple or integer"});
}

}  // namespace kel::conv
