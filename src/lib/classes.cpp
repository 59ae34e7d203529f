/*
 * Builds the two Python classes, ndarray and its iterator, on first request and hands out the same
 * type object afterwards. once_type guards each class with an atomic pointer and a mutex and calls
 * the builder; the builder lets the reg functions fill one ClassItems, and build_class turns that
 * into slots and a type. The method and getter tables and the names move into process-wide deques
 * under g_tables_mu, because the finished type keeps pointing into them. ndarray's entries have to
 * be sorted before build_class adds the closing null entries.
 */
#include "classes.hpp"

#include <cstring>
#include <deque>
#include <string>

namespace kel::py {

namespace {

// Method order of class ndarray.
const char* const kNdarrayMethodOrder[] = {
    "__getitem_slice__", "__setitem_slice__", "reshape", "flatten", "ravel", "squeeze", "copy", "tolist",
    "repeat", "fill", "astype", "conj", "conjugate", "__round__", "prod", "cumsum", "cumprod", "diagonal",
    "trace", "item", "take", "put", "resize", "sum", "mean", "std", "var", "min", "max", "argmin", "argmax",
    "all", "any", "nonzero", "clip", "sort", "argsort"};

// Getter order of class ndarray.
const char* const kNdarrayGetterOrder[] = {"shape", "__array_interface__", "ndim", "size", "dtype", "flags",
                                           "T", "real", "is_complex", "imag"};

inline const char* item_name(const PyMethodDef& d) { return d.ml_name; }
inline const char* item_name(const PyGetSetDef& d) { return d.name; }

// Ranks each entry by its position in `order`, so "reshape" gets 2 in the method list. A name that
// is not listed gets N and lands after the listed ones; the stable sort leaves such entries in the
// order the reg functions added them.
template <class T, size_t N>
void order_by_name(std::vector<T>& v, const char* const (&order)[N]) {
  auto rank = [&](const T& d) {
    for (size_t i = 0; i < N; ++i)
      if (std::strcmp(order[i], item_name(d)) == 0) return i;
    return N;
  };
  std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return rank(a) < rank(b); });
}

// Tables handed to the interpreter must outlive the class; they live for the process.
std::deque<std::vector<PyMethodDef>> g_method_tables;
std::deque<std::vector<PyGetSetDef>> g_getset_tables;
std::deque<std::string> g_names;
PyMutex g_tables_mu = {0};

// The type is read before the value is destroyed, and its reference is dropped last: an instance
// of a heap type owns a reference to its type, and tp_free is still needed from it.
void ndarray_dealloc(PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  reinterpret_cast<PyNdArray*>(o)->value.~NdArray();
  t->tp_free(o);
  Py_DECREF(t);
}

PyTypeObject* build_ndarray() {
  reg::ClassItems items;
  reg::ndarray_items_conversion(items);
  reg::ndarray_items_core(items);
  reg::ndarray_items_operators(items);
  reg::ndarray_items_math(items);
  reg::ndarray_items_sorting(items);
  reg::ndarray_items_statistics(items);
  reg::ndarray_items_manipulation(items);
  reg::ndarray_items_indexing(items);
  reg::ndarray_items_logic(items);
  reg::ndarray_items_linalg(items);
  reg::ndarray_items_buffer(items);
  order_by_name(items.methods, kNdarrayMethodOrder);
  order_by_name(items.getsets, kNdarrayGetterOrder);
  // The text up to the "--" line is the signature, which the interpreter splits off as
  // __text_signature__; the first word must stay equal to the class name for that to work.
  static const char doc[] =
      "ndarray(data)\n--\n\n"
      "NdArray - 多维数组\n\n"
      "复数表示：data 始终保存实部并决定形状；imag 存在时保存虚部，形状与 data 相同，表示复数数组；"
      "imag 不存在时表示实数数组。";
  // No hash of its own: arrays are unhashable.
  items.slots.push_back({Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)});
  ClassSpec spec{"ndarray", static_cast<int>(sizeof(PyNdArray)), ndarray_dealloc, doc, true};
  return build_class(spec, std::move(items));
}

void iter_dealloc(PyObject* o) { dealloc_destroy<PyNdArrayIter>(o); }

PyTypeObject* build_ndarray_iter() {
  reg::ClassItems items;
  reg::ndarray_iter_items(items);
  ClassSpec spec{"ndarray_iter", static_cast<int>(sizeof(PyNdArrayIter)), iter_dealloc, "ndarray 迭代器", false};
  return build_class(spec, std::move(items));
}

std::atomic<PyTypeObject*> g_ndarray{nullptr};
std::atomic<PyTypeObject*> g_ndarray_iter{nullptr};
PyMutex g_ndarray_mu = {0};
PyMutex g_ndarray_iter_mu = {0};

}  // namespace

PyTypeObject* build_class(const ClassSpec& spec, reg::ClassItems items) {
  PyMutex_Lock(&g_tables_mu);
  g_names.push_back(std::string("builtins.") + spec.name);
  const char* full = g_names.back().c_str();
  std::vector<PyType_Slot> slots = items.slots;
  if (!items.methods.empty()) {
    // The null entry ends the table for the interpreter. It is added before the move, so that
    // data() below points at the final buffer, and a later push_back on the deque leaves that
    // vector where it is.
    items.methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    g_method_tables.push_back(std::move(items.methods));
    slots.push_back({Py_tp_methods, g_method_tables.back().data()});
  }
  if (!items.getsets.empty()) {
    items.getsets.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
    g_getset_tables.push_back(std::move(items.getsets));
    slots.push_back({Py_tp_getset, g_getset_tables.back().data()});
  }
  PyMutex_Unlock(&g_tables_mu);
  if (spec.dealloc) slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)});
  if (spec.doc && *spec.doc) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
  slots.push_back({0, nullptr});
  // Py_TPFLAGS_BASETYPE is left out, so Python code cannot subclass these classes; the exact type
  // tests in the operators depend on that.
  unsigned flags = Py_TPFLAGS_DEFAULT;
  if (!spec.has_constructor) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec ts{full, spec.basicsize, 0, flags, slots.data()};
  PyObject* t = PyType_FromSpec(&ts);
  return reinterpret_cast<PyTypeObject*>(t);
}

// Double-checked creation: the acquire load pairs with the release store, so a thread that sees
// the pointer also sees the finished type. If two threads both find null, the second waits for the
// mutex and then takes the first one's result from the second load. The mutex is not recursive, so
// `build` must not request the class it is building.
PyTypeObject* once_type(std::atomic<PyTypeObject*>& slot, PyMutex& mu, PyTypeObject* (*build)()) {
  PyTypeObject* t = slot.load(std::memory_order_acquire);
  if (t) return t;
  PyMutex_Lock(&mu);
  t = slot.load(std::memory_order_acquire);
  if (!t) {
    t = build();
    // A failed build leaves the slot null, so the next call tries again; this caller gets PyFail
    // once the mutex is released.
    if (t) slot.store(t, std::memory_order_release);
  }
  PyMutex_Unlock(&mu);
  if (!t) throw PyFail{};
  return t;
}

PyTypeObject* ndarray_type_object() { return once_type(g_ndarray, g_ndarray_mu, build_ndarray); }
PyTypeObject* ndarray_iter_type_object() { return once_type(g_ndarray_iter, g_ndarray_iter_mu, build_ndarray_iter); }

}  // namespace kel::py
