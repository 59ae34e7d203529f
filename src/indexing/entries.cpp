// Python entry points of the multi-axis subscripts (getitem_multi, setitem_multi,
// getitem_scalar) and the slice methods of ndarray; the conversion of index keys.
#include <cstring>
#include <string>

#include "indexing/indexing.hpp"
#include "lib/py/critical.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/py.hpp"
#include "threadpool/pool.hpp"

namespace kel::indexing {
namespace {

using py::Ref;

// The integer-index protocol; false with the error cleared when it does not give an int64.
bool int_of(PyObject* o, int64_t& out) {
  Ref idx(PyNumber_Index(o));
  if (!idx) {
    PyErr_Clear();
    return false;
  }
  const long long v = PyLong_AsLongLong(idx.get());
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  out = v;
  return true;
}

std::string type_name(PyObject* o) {
  Ref n(PyType_GetName(Py_TYPE(o)));
  const char* s = n ? PyUnicode_AsUTF8(n.get()) : nullptr;
  if (!s) {
    PyErr_Clear();
    return "?";
  }
  return s;
}

// Built-in types that can carry no `_array` attribute: no lookup for them.
bool plain_builtin(PyObject* o) {
  return PyLong_CheckExact(o) || PyBool_Check(o) || PyFloat_CheckExact(o) || PyList_CheckExact(o) ||
         PyTuple_CheckExact(o) || PySlice_Check(o) || PyUnicode_CheckExact(o) || PyComplex_CheckExact(o) ||
         o == Py_None || o == Py_Ellipsis;
}

// The ndarray object behind an entry: the entry itself or its `_array`; nullptr otherwise.
Ref array_object(PyObject* e) {
  if (py::is_ndarray(e)) return Ref::borrow(e);
  if (plain_builtin(e)) return {};
  PyObject* attr = nullptr;
  if (PyObject_GetOptionalAttrString(e, "_array", &attr) < 0) PyErr_Clear();
  Ref r(attr);
  if (r && !py::is_ndarray(r.get())) return {};
  return r;
}

// Runs f(data) on the data of the ndarray behind an entry while it is borrowed (the array
// the call holds exclusively is read through that hold). False when there is no array or it
// is exclusively borrowed elsewhere.
template <class F>
bool with_entry_array(PyObject* e, const py::PyNdArray* held, F&& f) {
  Ref obj = array_object(e);
  if (!obj) return false;
  py::PyNdArray* p = py::as_ndarray(obj.get());
  if (p == held) {
    f(p->value.data);
    return true;
  }
  if (!py::try_borrow_shared(p->borrow_state)) return false;
  py::SharedBorrow g(&p->borrow_state);
  f(p->value.data);
  return true;
}

std::optional<int64_t> slice_bound(PyObject* v) {
  if (v == Py_None) return std::nullopt;
  if (PyLong_CheckExact(v)) {
    // An exact int within 64 bits needs no index call; past 64 bits it raises below.
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (!overflow) return x;
  }
  Ref idx(py::check(PyNumber_Index(v)));
  const long long x = PyLong_AsLongLong(idx.get());
  if (x == -1 && PyErr_Occurred()) throw py::PyFail{};
  return x;
}

IndexItem parse_index_item(PyObject* e, size_t dim, const py::PyNdArray* held) {
  int64_t v = 0;
  // Slices, exact lists and ndarrays have no integer protocol: trying it would only raise a
  // TypeError to drop.
  const bool no_index = PySlice_Check(e) || PyList_CheckExact(e) || py::is_ndarray(e);
  if (!no_index && int_of(e, v)) return IndexItem::integer(adjust(v, dim));
  if (PyList_Check(e)) {
    Ref snap(py::check(PyList_AsTuple(e)));  // strong references, whatever element code does
    const Py_ssize_t n = PyTuple_GET_SIZE(snap.get());
    if (n == 0) return IndexItem::list({});
    bool all_bool = true;
    for (Py_ssize_t i = 0; i < n && all_bool; ++i) {
      PyObject* x = PyTuple_GET_ITEM(snap.get(), i);
      all_bool = PyBool_Check(x) || type_name(x) == "bool";
    }
    IndexVec out;
    if (all_bool) {
      for (Py_ssize_t i = 0; i < n; ++i) {
        const int t = PyObject_IsTrue(PyTuple_GET_ITEM(snap.get(), i));
        if (t < 0) PyErr_Clear();
        if (t == 1) out.push_back(i);
      }
      return IndexItem::list(std::move(out));
    }
    out.reserve(static_cast<size_t>(n));
    bool ok = true;
    for (Py_ssize_t i = 0; i < n && ok; ++i) {
      ok = int_of(PyTuple_GET_ITEM(snap.get(), i), v);
      out.push_back(adjust(v, dim));
    }
    if (ok) return IndexItem::list(std::move(out));
    conv::FlatData d = conv::unwrap(conv::real_data_from_object(e));
    Array arr = py::unwrap(Array::from_vector(std::move(d.values), d.shape));
    return index_array_to_item(arr, dim);
  }
  std::optional<IndexItem> item;
  if (with_entry_array(e, held, [&](const Array& a) { item = index_array_to_item(a, dim); })) return std::move(*item);
  if (PySlice_Check(e)) {
    auto* s = reinterpret_cast<PySliceObject*>(e);
    const std::optional<int64_t> start = slice_bound(s->start);
    const std::optional<int64_t> stop = slice_bound(s->stop);
    const std::optional<int64_t> step = slice_bound(s->step);
    return py::unwrap(slice_item(start, stop, step, dim));
  }
  py::raise(ApiError::type("Unsupported index type: " + type_name(e)));
}

Key parse_index_key(PyObject* key, std::span<const size_t> shape, const py::PyNdArray* held) {
  if (!PyTuple_Check(key)) py::raise_not_instance(key, "tuple");
  const Py_ssize_t n = PyTuple_GET_SIZE(key);
  Key items;
  items.reserve(static_cast<size_t>(n));
  if (n == 1) {
    // A one-entry key may be a 0/1 mask over the whole array.
    PyObject* e = PyTuple_GET_ITEM(key, 0);
    const size_t dim = shape.empty() ? 0 : shape[0];
    std::optional<IndexItem> item;
    const bool direct = py::is_ndarray(e);  // an ndarray has no integer protocol: rule 3 decides
    if (with_entry_array(e, held, [&](const Array& a) {
          item = whole_mask_item(a, shape);
          if (!item && direct) item = index_array_to_item(a, dim);
        }) &&
        item) {
      items.push_back(std::move(*item));
      return items;
    }
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    const size_t dim = static_cast<size_t>(i) < shape.size() ? shape[static_cast<size_t>(i)] : 0;
    items.push_back(parse_index_item(PyTuple_GET_ITEM(key, i), dim, held));
  }
  return items;
}

void check_shape(const Shape& given, const Shape& actual) {
  if (!(given == actual))
    py::raise(ApiError::value("shape " + shape_text(given) + " does not match array shape " + shape_text(actual)));
}

// The assigned value; `a` itself (or an object whose `_array` is `a`) is read through the
// call's own hold, as a shared copy would read it.
NdArray assigned_value(PyObject* value, const py::PyNdArray* held) {
  if (value == reinterpret_cast<const PyObject*>(held)) return held->value.clone();
  if (!plain_builtin(value) && !py::is_ndarray(value)) {
    Ref obj = array_object(value);
    if (obj && py::as_ndarray(obj.get()) == held) return held->value.clone();
  }
  return conv::unwrap(conv::assigned_value_to_array(value));
}

// An assigned ndarray other than the target is read in place, under a shared borrow kept
// until the writes end, rather than through the copy its conversion would make under the same
// borrow; any other value, or an array that cannot be borrowed, goes to `convert`.
class InPlaceValue {
 public:
  template <class Convert>
  const NdArray& read(PyObject* value, const py::PyNdArray* target, Convert&& convert) {
    if (const NdArray* v = conv::assigned_in_place(value, hold_, target)) return *v;
    converted_ = convert(value);
    return *converted_;
  }

 private:
  py::SharedBorrow hold_;
  std::optional<NdArray> converted_;
};

// A key of one ndarray entry over a 1-D target, the entry's data read in place: the entry
// itself while it is borrowed, or the key parse_index_key would make of it in `key`. Null, with
// `key` empty, for any other key: the general road takes it from the start. `any_length` reads
// the entry in place at every length (a scatter, which never splits); otherwise from `medium`
// indices the general road runs, whose gather splits over the pool.
class LoneIndexArray {
 public:
  LoneIndexArray(PyObject* k, std::span<const size_t> shape, const py::PyNdArray* held, Key& key, bool any_length) {
    if (!PyTuple_Check(k) || PyTuple_GET_SIZE(k) != 1 || shape.size() != 1) return;
    PyObject* e = PyTuple_GET_ITEM(k, 0);
    if (!py::is_ndarray(e) || py::as_ndarray(e) == held) return;
    py::PyNdArray* p = py::as_ndarray(e);
    if (!py::try_borrow_shared(p->borrow_state)) return;
    hold_ = py::SharedBorrow(&p->borrow_state);
    const Array& a = p->value.data;
    if (std::optional<IndexItem> m = whole_mask_item(a, shape)) {
      key.push_back(std::move(*m));
      return;
    }
    if (!a.is_c_contiguous() || (!any_length && a.size() >= ParallelThresholds::medium())) {
      key.push_back(index_array_to_item(a, shape[0]));
      return;
    }
    array_ = &a;
  }
  // The index array, or null.
  const Array* array() const { return array_; }
  // Hands the entry to the general road as a key item.
  void to_key(Key& key, size_t dim) {
    key.push_back(index_array_to_item(*array_, dim));
    array_ = nullptr;
  }

 private:
  py::SharedBorrow hold_;
  const Array* array_ = nullptr;
};

Array lone_gather(const Array& part, const LoneIndexArray& lone, uint64_t dim) {
  const Array& ia = *lone.array();
  // The shape a Key of its List or Array item gives: (1) for a 0-d array, else its own.
  Array out = ia.ndim() <= 1 ? Array::vector(ia.size()) : unwrap_shape(Array::uninit(ia.shape()));
  if (!gather_indexed(part.ptr(), part.stride(0), ia.ptr(), ia.size(), dim, out.ptr()))
    py::raise(ApiError::index("Index out of bounds"));
  return out;
}

// A shape given as an exact list or tuple of exact ints equal to `actual`; false for anything
// else, which size_list and check_shape read, convert and refuse.
bool same_plain_shape(PyObject* o, const Shape& actual) {
  const bool list = PyList_CheckExact(o);
  if (!list && !PyTuple_CheckExact(o)) return false;
  const Py_ssize_t n = list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
  if (static_cast<size_t>(n) != actual.size()) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    // A list's item as a strong reference: another thread may replace it meanwhile.
    const Ref item = list ? Ref(PyList_GetItemRef(o, i)) : Ref::borrow(PyTuple_GET_ITEM(o, i));
    if (!item) {
      PyErr_Clear();
      return false;
    }
    if (!PyLong_CheckExact(item.get())) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(item.get(), &overflow);
    if (overflow || v < 0 || static_cast<uint64_t>(v) != actual[static_cast<size_t>(i)]) return false;
  }
  return true;
}

// A slice bound of None or an exact int within 64 bits; false for any other.
bool exact_bound(PyObject* v, std::optional<int64_t>& out) {
  if (v == Py_None) return true;
  if (!PyLong_CheckExact(v)) return false;
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  out = x;
  return !overflow;
}

// A key of exact ints inside their axes and slices of None or exact-int bounds with a non-zero
// step, on a target of at most kInline axes: per axis the first position, the step and the
// length, with `keep` for the axes the result has. Such a key converts without running Python
// code or failing, so any other key (or shape) is left whole to the general road, which gives
// its conversions, errors and their order.
struct BasicAxis {
  int64_t first, step;
  size_t len;
  bool keep;
};
constexpr size_t kLeanAxes = Shape::kInline;

bool lean_basic_key(PyObject* key, const Shape& shape, BasicAxis* axes) {
  if (!PyTuple_CheckExact(key)) return false;
  const size_t nd = shape.size();
  const size_t n = static_cast<size_t>(PyTuple_GET_SIZE(key));
  if (nd > kLeanAxes || n > nd) return false;
  for (size_t i = 0; i < nd; ++i) {
    const size_t dim = shape[i];
    if (i >= n) {
      axes[i] = {0, 1, dim, true};
      continue;
    }
    PyObject* e = PyTuple_GET_ITEM(key, static_cast<Py_ssize_t>(i));
    if (PyLong_CheckExact(e)) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(e, &overflow);
      const int64_t k = adjust(v, dim);
      if (overflow || k < 0 || static_cast<uint64_t>(k) >= dim) return false;
      axes[i] = {k, 1, 1, false};
      continue;
    }
    if (!PySlice_Check(e)) return false;
    auto* sl = reinterpret_cast<PySliceObject*>(e);
    std::optional<int64_t> start, stop, step;
    if (!exact_bound(sl->start, start) || !exact_bound(sl->stop, stop) || !exact_bound(sl->step, step) || step == 0)
      return false;
    const int64_t st = step.value_or(1);
    const SliceBounds b = clamp_slice(start, stop, st, dim);
    axes[i] = {b.start, st, slice_length(b.start, b.stop, st), true};
  }
  return true;
}

// The view such a key selects in one part of the target, as basic_view makes it.
View lean_view(const Array& part, const BasicAxis* axes) {
  View v{part.ptr(), {}, {}};
  for (size_t i = 0; i < part.ndim(); ++i) {
    const BasicAxis& x = axes[i];
    v.ptr += x.first * part.stride(i);
    if (!x.keep) continue;
    v.shape.push_back(x.len);
    // A step only matters between two elements; a lone one's step may be any size.
    v.strides.push_back(x.len > 1 ? x.step * part.stride(i) : part.stride(i));
  }
  return v;
}

KEL_FUNCTION(indexing, getitem_multi, "getitem_multi(a, key, shape)", "") {
  py::ArrayRef a = args.array(0);
  BasicAxis axes[kLeanAxes];
  // A plain shape equal to the array's is what size_list and check_shape would accept: it is
  // read once, here, and not converted again below.
  const bool plain_shape = same_plain_shape(args[2], a->shape());
  if (plain_shape && lean_basic_key(args[1], a->shape(), axes)) {
    Array re = gather_view(lean_view(a->data, axes));
    if (!a->imag) return py::wrap_real(std::move(re));
    return py::wrap_ndarray(NdArray{std::move(re), gather_view(lean_view(*a->imag, axes))});
  }
  const Shape shape = plain_shape ? a->shape() : args.size_list(2);
  if (!plain_shape) check_shape(shape, a->shape());
  Key key;
  LoneIndexArray lone(args[1], shape, nullptr, key, false);
  if (lone.array()) {
    if (!a->imag) return py::wrap_real(lone_gather(a->data, lone, shape[0]));
    NdArray r{lone_gather(a->data, lone, shape[0]), std::nullopt};
    if (a->imag) r.imag = lone_gather(*a->imag, lone, shape[0]);
    return py::wrap_ndarray(std::move(r));
  }
  if (key.empty()) key = parse_index_key(args[1], shape, nullptr);
  py::unwrap(complete_key(key, shape));
  const Selection sel = py::unwrap(plan_selection(key, shape, true));
  NdArray r{gather_multi(a->data, key, sel), std::nullopt};
  if (a->imag) r.imag = gather_multi(*a->imag, key, sel);
  return py::wrap_ndarray(std::move(r));
}

// The value of a selection of n elements of dst, after the size check, as row-major spans:
// its own storage when it is laid out so. A complex value gives a real dst its zero imag,
// only once everything that can fail has passed.
struct ValueRows {
  ValueRows(const NdArray& val, size_t n, NdArray& dst) {
    const size_t v = val.size();
    if (v != 1 && v != n)
      py::raise(ApiError::value("could not broadcast input array of size " + std::to_string(v) +
                                " into selection of size " + std::to_string(n)));
    std::optional<Array> new_imag;
    if (val.imag && !dst.imag) new_imag = unwrap_shape(Array::zeros(dst.shape()));
    re_rows.emplace(val.data);
    if (val.imag) im_rows.emplace(*val.imag);
    static constexpr double kZero = 0.0;
    re = std::span<const double>(re_rows->data(), val.data.size());
    im = im_rows ? std::span<const double>(im_rows->data(), val.imag->size()) : std::span<const double>(&kZero, 1);
    one_re = v == 1;
    one_im = v == 1 || !val.imag;
    if (new_imag) dst.imag = std::move(new_imag);
  }
  std::optional<RowMajor> re_rows, im_rows;
  std::span<const double> re, im;
  bool one_re = false, one_im = false;  // one value for every element of the selection
};

// setitem_multi with a lone index array: the checks of the general road in its order (value,
// bounds, sizes), then one pass writing data and one writing imag.
void lone_scatter(py::ArrayMut& a, const LoneIndexArray& lone, uint64_t dim, PyObject* value) {
  InPlaceValue in_place;
  const NdArray& val = in_place.read(value, a.obj, [&](PyObject* v) { return assigned_value(v, a.obj); });
  const Array& ia = *lone.array();
  const size_t n = ia.size();
  int64_t converted[kIndexBlock];
  if (!indices_inside(ia.ptr(), n, dim, converted)) py::raise(ApiError::index("Index out of bounds"));
  NdArray& dst = *a;
  const ValueRows rows(val, n, dst);
  if (n == 0) return;
  const int64_t* conv = n <= kIndexBlock ? converted : nullptr;
  const bool far = dst.data.size() >= kFarTarget;
  scatter_indexed(dst.data.ptr(), dst.data.stride(0), far, ia.ptr(), n, dim, conv, rows.re, rows.one_re);
  if (dst.imag)
    scatter_indexed(dst.imag->ptr(), dst.imag->stride(0), far, ia.ptr(), n, dim, conv, rows.im, rows.one_im);
}

KEL_FUNCTION(indexing, setitem_multi, "setitem_multi(a, key, shape, value)", "") {
  // The hold is taken first and kept: Python code run by the conversions below cannot
  // change `a` between the bounds test and the writes.
  py::ArrayMut a = args.array_mut(0);
  const Shape shape = args.size_list(2);
  check_shape(shape, a->shape());
  Key key;
  LoneIndexArray lone(args[1], shape, a.obj, key, true);
  // The lean road reads the index array after the value's conversion: only for values whose
  // conversion runs no Python code that could change it.
  PyObject* value = args[3];
  if (lone.array() && !(py::is_ndarray(value) || PyFloat_CheckExact(value) || PyLong_CheckExact(value) ||
                        PyBool_Check(value) || PyComplex_CheckExact(value)))
    lone.to_key(key, shape[0]);
  if (lone.array()) {
    lone_scatter(a, lone, shape[0], value);
    Py_RETURN_NONE;
  }
  // The key's and the value's conversions may run Python code (an entry's `_array`, a value's
  // `tolist`): a module call made from there takes its own routes.
  if (key.empty()) key = parse_index_key(args[1], shape, a.obj);
  py::unwrap(complete_key(key, shape));
  InPlaceValue in_place;
  const NdArray& val = in_place.read(args[3], a.obj, [&](PyObject* v) { return assigned_value(v, a.obj); });
  // The selection, the value's rows and the writes stay on the calling thread: the scatter and
  // the index conversion never split over the pool.
  const Selection sel = py::unwrap(plan_selection(key, shape, false));
  NdArray& dst = *a;
  const ValueRows rows(val, sel.count, dst);
  scatter_multi(dst.data, key, sel, rows.re, rows.one_re);
  if (dst.imag) scatter_multi(*dst.imag, key, sel, rows.im, rows.one_im);
  Py_RETURN_NONE;
}

// The indices of an exact list or tuple of exact ints, read in place: nullopt for anything
// else (or a value beyond 64 bits), which takes the general conversion and its errors.
std::optional<SmallVec<int64_t>> exact_int_indices(PyObject* o) {
  if (!PyList_CheckExact(o) && !PyTuple_CheckExact(o)) return std::nullopt;
  const py::CriticalSection lock(o);
  const Py_ssize_t n = PyList_CheckExact(o) ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
  PyObject* const* items = PyList_CheckExact(o) ? &PyList_GET_ITEM(o, 0) : &PyTuple_GET_ITEM(o, 0);
  if (n > 8) return std::nullopt;
  SmallVec<int64_t> out;
  for (Py_ssize_t j = 0; j < n; ++j) {
    if (!PyLong_CheckExact(items[j])) return std::nullopt;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(items[j], &overflow);
    if (overflow) return std::nullopt;
    out.push_back(static_cast<int64_t>(v));
  }
  return out;
}

KEL_FUNCTION(indexing, getitem_scalar, "getitem_scalar(a, indices)", "") {
  py::ArrayRef a = args.array(0);
  std::optional<SmallVec<int64_t>> fast = exact_int_indices(args[1]);
  const SmallVec<int64_t> idx = fast ? std::move(*fast) : SmallVec<int64_t>(args.i64_list(1));
  const Array& d = a->data;
  if (idx.size() > d.ndim()) py::raise(ApiError::index("Index out of bounds"));
  ptrdiff_t off = 0;
  for (size_t j = 0; j < d.ndim(); ++j) {
    const int64_t k = j < idx.size() ? adjust(idx[j], d.dim(j)) : 0;
    if (k < 0 || static_cast<uint64_t>(k) >= d.dim(j)) py::raise(ApiError::index("Index out of bounds"));
    off += k * d.stride(j);
  }
  return py::check(PyFloat_FromDouble(d.ptr()[off]));
}

// ---- slices of the first axis ----------------------------------------------------------

struct Rows {
  int64_t start, step;
  size_t len;
};

void check_slice(py::Args& args, size_t i) {
  args.with_note(i, [&] {
    if (!PySlice_Check(args[i])) py::raise_not_instance(args[i], "slice");
  });
}

// A bound of None or an exact int, as `indices` reads it: a value past 64 bits clamps the same
// way as the 64-bit extreme of its sign. False for anything else.
bool plain_bound(PyObject* v, std::optional<int64_t>& out) {
  if (v == Py_None) return true;
  if (!PyLong_CheckExact(v)) return false;
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  out = overflow > 0 ? INT64_MAX : overflow < 0 ? INT64_MIN : x;
  return true;
}

Rows slice_rows(PyObject* s, size_t n) {
  // Bounds of None or exact ints with a non-zero 64-bit step give what `indices` gives, without
  // the call; any other slice calls it, for its own conversions and errors.
  auto* sl = reinterpret_cast<PySliceObject*>(s);
  std::optional<int64_t> start, stop, step;
  if (plain_bound(sl->start, start) && plain_bound(sl->stop, stop) && plain_bound(sl->step, step) &&
      step != 0 && step != INT64_MAX && step != INT64_MIN) {
    const IndexItem it = py::unwrap(slice_item(start, stop, step, n));
    return {it.start, it.step, it.slice_length()};
  }
  Ref t(py::check(PyObject_CallMethod(s, "indices", "n", static_cast<Py_ssize_t>(n))));
  int64_t v[3];
  for (int k = 0; k < 3; ++k) {
    v[k] = PyLong_AsLongLong(PyTuple_GET_ITEM(t.get(), k));
    if (v[k] == -1 && PyErr_Occurred()) throw py::PyFail{};
  }
  const IndexItem it = IndexItem::slice(v[0], v[1], v[2]);
  return {v[0], v[2], it.slice_length()};
}

// The selected rows of `a` as a view (shape with the first axis replaced by the row count).
View rows_view(const Array& a, const Rows& r) {
  View v = a.view();
  v.shape[0] = r.len;
  if (r.len > 0) v.ptr += r.start * a.stride(0);
  // A step only matters between two rows; a lone row's step may be any size (2**62).
  v.strides[0] = r.len > 1 ? r.step * a.stride(0) : a.stride(0);
  return v;
}

KEL_METHOD(ndarray, nd_getitem_slice, "__getitem_slice__", "__getitem_slice__($self, py_slice)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  check_slice(args, 0);
  if (s->ndim() == 0) py::raise(ApiError::type("len() of unsized object"));
  const Rows r = slice_rows(args[0], s->data.dim(0));
  auto copy = [&](const Array& part) {
    const View v = rows_view(part, r);
    Array out = unwrap_shape(Array::uninit(v.shape));
    if (out.size() > 0) copy_view_into(v, out.ptr());
    return out;
  };
  NdArray out{copy(s->data), std::nullopt};
  if (s->imag) out.imag = copy(*s->imag);
  return py::wrap_ndarray(std::move(out));
}

void write_rows(const View& dst, const View& src) { copy_strided(src, dst); }

KEL_METHOD(ndarray, nd_setitem_slice, "__setitem_slice__", "__setitem_slice__($self, py_slice, value)", "") {
  py::ArrayMut s = py::self_exclusive(args.self());
  check_slice(args, 0);
  InPlaceValue in_place;
  const NdArray& val =
      in_place.read(args[1], s.obj, [](PyObject* v) { return conv::unwrap(conv::assigned_value_to_array(v)); });
  NdArray& dst = *s;
  if (dst.ndim() == 0) py::raise(ApiError::index("Scalar array does not support item assignment"));
  const Rows r = slice_rows(args[0], dst.data.dim(0));
  // A complex value gives a real array its zero imaginary part before the shapes are compared;
  // it stays when they do not agree.
  if (val.imag && !dst.imag) dst.imag = unwrap_shape(Array::zeros(dst.shape()));
  const View target = rows_view(dst.data, r);
  auto re = val.data.broadcast_view(target.shape);
  if (!re) py::raise(ApiError::value("Cannot broadcast value to slice shape"));
  std::optional<View> im;
  if (val.imag) {
    auto v = val.imag->broadcast_view(target.shape);
    if (!v) py::raise(ApiError::value("Cannot broadcast value to slice shape"));
    im = *v;
  }
  write_rows(target, *re);
  if (dst.imag) {
    const View ti = rows_view(*dst.imag, r);
    if (im) {
      write_rows(ti, *im);
    } else {
      double zero = 0.0;
      write_rows(ti, View{&zero, ti.shape, Strides(ti.shape.size(), 0)});
    }
  }
  Py_RETURN_NONE;
}

}  // namespace
}  // namespace kel::indexing

