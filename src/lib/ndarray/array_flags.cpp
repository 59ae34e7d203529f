// ArrayFlags: the fixed memory-layout flags that `ndarray.flags` reports. The class holds no
// state and is created the first time an array's flags are read.
#include <atomic>

#include "lib/py/classes.hpp"
#include "lib/ndarray/ndarray.hpp"

namespace kel::py {

namespace {

struct PyArrayFlags {
  PyObject_HEAD
  std::atomic<int64_t> borrow_state;
};

struct Flag {
  const char* name;
  bool value;
};

// The one source for both the attributes and the printed text, in this order. The getters keep
// pointers to these entries, so the table needs static storage.
constexpr Flag kFlags[] = {{"C_CONTIGUOUS", true}, {"F_CONTIGUOUS", true},     {"OWNDATA", true},
                           {"WRITEABLE", true},    {"ALIGNED", true},          {"WRITEBACKIFCOPY", false},
                           {"UPDATEIFCOPY", false}};

// One getter serves all the flags: closure is the address of the kFlags entry that
// build_array_flags stored with the attribute.
PyObject* get_flag(PyObject* self, void* closure) {
  return guarded(
      [&]() -> PyObject* {
        auto* f = reinterpret_cast<PyArrayFlags*>(self);
        if (!try_borrow_shared(f->borrow_state)) raise(ApiError::runtime("Already mutably borrowed"));
        SharedBorrow hold(&f->borrow_state);
        return PyBool_FromLong(static_cast<const Flag*>(closure)->value);
      },
      nullptr);
}

PyObject* flags_text(PyObject* self) {
  return guarded(
      [&]() -> PyObject* {
        auto* f = reinterpret_cast<PyArrayFlags*>(self);
        if (!try_borrow_shared(f->borrow_state)) raise(ApiError::runtime("Already mutably borrowed"));
        SharedBorrow hold(&f->borrow_state);
        // One line per flag, such as "  OWNDATA : true", with a newline after the last one too.
        // The values are lower-case words, not Python's True and False.
        std::string s;
        for (const Flag& fl : kFlags) {
          s += "  ";
          s += fl.name;
          s += " : ";
          s += fl.value ? "true" : "false";
          s += '\n';
        }
        return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
      },
      nullptr);
}

PyTypeObject* build_array_flags() {
  reg::ClassItems items;
  // fl has to be a reference: its address becomes the closure, and the address of a loop copy
  // would dangle once the loop ends. The null setter makes each attribute read-only.
  for (const Flag& fl : kFlags)
    items.getsets.push_back(PyGetSetDef{fl.name, get_flag, nullptr, nullptr, const_cast<Flag*>(&fl)});
  items.slots.push_back({Py_tp_repr, reinterpret_cast<void*>(flags_text)});
  items.slots.push_back({Py_tp_str, reinterpret_cast<void*>(flags_text)});
  ClassSpec spec{"ArrayFlags", static_cast<int>(sizeof(PyArrayFlags)), nullptr, "ArrayFlags - 数组内存布局信息", false};
  return build_class(spec, std::move(items));
}

std::atomic<PyTypeObject*> g_array_flags{nullptr};
PyMutex g_array_flags_mu = {0};

}  // namespace

// Only PyFail is handled here; another exception, such as bad_alloc, goes on to the caller.
PyTypeObject* array_flags_type_object() {
  try {
    return once_type(g_array_flags, g_array_flags_mu, build_array_flags);
  } catch (PyFail&) {
    // Built inside a call, where the failure cannot be reported as the call's own error.
    PyErr_WriteUnraisable(nullptr);
    internal_failure("the class object of ArrayFlags cannot be created", __FILE__, __LINE__);
  }
}

// The initialiser is empty because the object has no value of its own to construct; what it
// reports comes from kFlags.
PyObject* new_array_flags() {
  return make_object<PyArrayFlags>(array_flags_type_object(), [](PyArrayFlags*) {});
}

}  // namespace kel::py
