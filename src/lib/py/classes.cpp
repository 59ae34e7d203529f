/*
 * Builds the Python heap types for arrays and their iterator from registered methods, getters and
 * slots. class_items gathers and orders what was registered for a class, build_class turns that
 * into a PyType_Spec, and once_type runs the build on first request and caches the type in an
 * atomic. The method and getter tables stay in process-wide deques, because the finished types
 * keep pointing into them.
 */
#include "lib/py/classes.hpp"

#include <cstring>
#include <algorithm>
#include <deque>
#include <span>
#include <string>

namespace kel::py {

namespace {

inline const char* item_name(const PyMethodDef& d) { return d.ml_name; }
inline const char* item_name(const PyGetSetDef& d) { return d.name; }

// Sorts by position in `order`; names not listed get rank order.size() and so go last, in their
// existing order. With order {"a", "b"}, the items z, b, a rank 2, 1, 0 and come out as a, b, z.
template <class T>
void order_by_name(std::vector<T>& v, std::span<const char* const> order) {
  auto rank = [&](const T& d) {
    for (size_t i = 0; i < order.size(); ++i)
      if (std::strcmp(order[i], item_name(d)) == 0) return i;
    return order.size();
  };
  std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return rank(a) < rank(b); });
}

// Tables handed to the interpreter must outlive the class; they live for the process.
std::deque<std::vector<PyMethodDef>> g_method_tables;
std::deque<std::vector<PyGetSetDef>> g_getset_tables;
std::deque<std::string> g_names;
// Guards the three deques. build_class takes it while once_type may hold a type's own mutex, so
// don't request a type while holding it.
PyMutex g_tables_mu = {0};

}  // namespace

reg::ClassItems class_items(reg::Class c) {
  std::vector<reg::ItemsPart> parts;
  for (const reg::ItemsPart& p : reg::item_parts())
    if (p.cls == c) parts.push_back(p);
  // Parts run in family order; those of one family keep their registration order.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const reg::ItemsPart& a, const reg::ItemsPart& b) { return a.family < b.family; });
  reg::ClassItems items;
  for (const reg::MethodDef& m : reg::method_defs())
    if (m.cls == c) items.methods.push_back(*m.def);
  const size_t registered = items.methods.size();
  for (const reg::ItemsPart& p : parts) p.add(items);
  // Parts may add slots and getters only; a changed count means one also added a method.
  KEL_CHECK(items.methods.size() == registered, "a method added as an item instead of by KEL_METHOD");
  for (size_t i = 0; i < items.slots.size(); ++i)
    for (size_t j = i + 1; j < items.slots.size(); ++j)
      KEL_CHECK(items.slots[i].slot != items.slots[j].slot, "a class slot given twice");
  order_by_name(items.methods, reg::method_order(c));
  order_by_name(items.getsets, reg::getter_order(c));
  return items;
}

namespace {

// An instance of a heap type owns a reference to its type, so the type is read before the memory
// is freed and released last.
void ndarray_dealloc(PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  reinterpret_cast<PyNdArray*>(o)->value.~NdArray();
  t->tp_free(o);
  Py_DECREF(t);
}

PyTypeObject* build_ndarray() {
  reg::ClassItems items = class_items(reg::Class::ndarray);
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
  reg::ClassItems items = class_items(reg::Class::ndarray_iter);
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
  // PyType_FromSpec splits the name at the last dot: "builtins.ndarray" gives module builtins and
  // name ndarray. Appending to a deque leaves earlier elements in place, so `full` stays valid
  // after the unlock.
  g_names.push_back(std::string("builtins.") + spec.name);
  const char* full = g_names.back().c_str();
  std::vector<PyType_Slot> slots = items.slots;
  if (!items.methods.empty()) {
    // The null entry ends the table and must go in before data() is taken, since growing the
    // vector could move it.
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
  unsigned flags = Py_TPFLAGS_DEFAULT;
  // Without a constructor, calling the type from Python raises TypeError.
  if (!spec.has_constructor) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec ts{full, spec.basicsize, 0, flags, slots.data()};
  PyObject* t = PyType_FromSpec(&ts);
  return reinterpret_cast<PyTypeObject*>(t);
}

// Double-checked: the release store pairs with the acquire load, so a thread that sees the pointer
// also sees the finished type. A failed build leaves the slot null, and the next call tries again.
PyTypeObject* once_type(std::atomic<PyTypeObject*>& slot, PyMutex& mu, PyTypeObject* (*build)()) {
  PyTypeObject* t = slot.load(std::memory_order_acquire);
  if (t) return t;
  PyMutex_Lock(&mu);
  t = slot.load(std::memory_order_acquire);
  if (!t) {
    t = build();
    if (t) slot.store(t, std::memory_order_release);
  }
  PyMutex_Unlock(&mu);
  if (!t) throw PyFail{};
  return t;
}

PyTypeObject* ndarray_type_object() { return once_type(g_ndarray, g_ndarray_mu, build_ndarray); }
PyTypeObject* ndarray_iter_type_object() { return once_type(g_ndarray_iter, g_ndarray_iter_mu, build_ndarray_iter); }

KEL_REGISTER_CLASS("ndarray", ndarray_type_object);
KEL_REGISTER_CLASS("ndarray_iter", ndarray_iter_type_object);

}  // namespace kel::py
