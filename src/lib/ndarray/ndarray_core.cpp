// The core items of class ndarray: repr and str, the read-only attributes, the mapping
// slots (defined in subscript.cpp), and the shared helper array_interface_dict.
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "lib/ndarray/ndarray.hpp"
#include "formatting/format_nested.hpp"
#include "lib/core/layout.hpp"
#include "lib/py/registry.hpp"
#include "lib/ndarray/typestr.hpp"

namespace kel {

namespace {

// A tuple of ints, one per length; null with the error set when the interpreter refuses.
PyObject* lengths_tuple(const size_t* len, size_t n) {
  PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(n));
  if (!t) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject* v = PyLong_FromSize_t(len[i]);
    if (!v) {
      Py_DECREF(t);
      return nullptr;
    }
    PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), v);
  }
  return t;
}

// The dict's keys, interned once and kept for the process: each dict reuses them and their
// cached hashes.
struct InterfaceKeys {
  PyObject* shape = PyUnicode_InternFromString("shape");
  PyObject* typestr = PyUnicode_InternFromString("typestr");
  PyObject* data = PyUnicode_InternFromString("data");
  PyObject* version = PyUnicode_InternFromString("version");
  bool ok() const { return shape && typestr && data && version; }
};

const InterfaceKeys& interface_keys() {
  static const InterfaceKeys keys;
  if (!keys.ok()) {
    if (!PyErr_Occurred()) PyErr_NoMemory();
    throw py::PyFail{};
  }
  return keys;
}

}  // namespace

Result<py::Ref> array_interface_dict(const NdArray& a, std::string_view typestr) {
  auto t = parse_typestr(typestr);
  if (!t) return std::unexpected(std::move(t.error()));
  const size_t n = a.data.size();
  // Nothing is converted for an empty array, so any well-formed type passes.
  if (n > 0 && !typestr_supported(*t)) return value_error(std::string(kUnsupportedTypestr));
  using py::check;
  using py::Ref;
  const InterfaceKeys& k = interface_keys();
  Ref dict(check(PyDict_New()));
  auto set = [&](PyObject* key, PyObject* value) {
    Ref v(check(value));
    if (PyDict_SetItem(dict.get(), key, v.get()) < 0) throw py::PyFail{};
  };
  const ShapeSpan shape = a.shape();
  set(k.shape, lengths_tuple(shape.data(), shape.size()));
  set(k.typestr, PyUnicode_FromStringAndSize(typestr.data(), static_cast<Py_ssize_t>(typestr.size())));
  // Supported items are at most 8 bytes and counts stay below 2^60: the size fits.
  const size_t bytes = n ? n * static_cast<size_t>(t->itemsize) : 0;
  Ref data(check(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bytes))));
  if (n) encode_items(*t, a.data, reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(data.get())));
  if (PyDict_SetItem(dict.get(), k.data, data.get()) < 0) throw py::PyFail{};
  set(k.version, PyLong_FromLong(3));
  return dict;
}

}  // namespace kel

namespace kel::py {

namespace {

PyObject* ascii_str(const std::string& s) {
  return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// ASCII pieces copied once, into the result: a long text is not copied again to be wrapped.
PyObject* ascii_str(std::initializer_list<std::string_view> parts) {
  size_t len = 0;
  for (std::string_view part : parts) len += part.size();
  PyObject* r = check(PyUnicode_New(static_cast<Py_ssize_t>(len), 127));
  char* p = static_cast<char*>(PyUnicode_DATA(r));
  for (std::string_view part : parts) {
    std::memcpy(p, part.data(), part.size());
    p += part.size();
  }
  return r;
}

PyObject* ndarray_repr(PyObject* self) {
  return guarded(
      [&]() -> PyObject* {
        std::string s;
        {
          ArrayRef a = self_shared(self);
          s = fmt::format_real_array(a->data.view());
        }
        return ascii_str({"quarzel.ndarray(", s, ") dtype=float64"});
      },
      nullptr);
}

PyObject* ndarray_str(PyObject* self) {
  return guarded(
      [&]() -> PyObject* {
        std::string s;
        {
          ArrayRef a = self_shared(self);
          s = fmt::format_real_array(a->data.view());
        }
        return ascii_str(s);
      },
      nullptr);
}

// Getters read under a shared borrow and build Python objects once it is given back.
template <class F>
PyObject* read_attr(PyObject* self, F&& f) {
  return guarded([&]() -> PyObject* { return f(self_shared(self)); }, nullptr);
}

// The lengths are copied out under the borrow and the tuple built once it is given back.
PyObject* get_shape(PyObject* self, void*) {
  PyNdArray* o = as_ndarray(self);  // a getter of the class is only called on its instances
  if (!try_borrow_shared(o->borrow_state)) {
    return guarded([]() -> PyObject* { raise(ApiError::runtime("Already mutably borrowed")); }, nullptr);
  }
  const ShapeSpan shape = o->value.data.shape();
  const size_t nd = shape.size();
  constexpr size_t kFixed = 4;
  size_t len[kFixed];
  if (nd <= kFixed) {
    const size_t* d = shape.data();
    switch (nd) {  // item by item: a copy of nd * 8 bytes compiles to a byte loop
      case 4: len[3] = d[3]; [[fallthrough]];
      case 3: len[2] = d[2]; [[fallthrough]];
      case 2: len[1] = d[1]; [[fallthrough]];
      case 1: len[0] = d[0]; [[fallthrough]];
      default: break;
    }
    release_shared(o->borrow_state);
    return lengths_tuple(len, nd);
  }
  release_shared(o->borrow_state);
  // More axes than a fixed buffer holds: a copy of the shape, under a borrow of its own.
  return read_attr(self, [](ArrayRef a) {
    Shape s(a->shape());
    a.guard.reset();
    return lengths_tuple(s.data(), s.size());
  });
}

PyObject* get_ndim(PyObject* self, void*) {
  return read_attr(self, [](ArrayRef a) { return check(PyLong_FromSize_t(a->ndim())); });
}

PyObject* get_size(PyObject* self, void*) {
  return read_attr(self, [](ArrayRef a) { return check(PyLong_FromSize_t(a->size())); });
}

PyObject* get_dtype(PyObject* self, void*) {
  return read_attr(self, [](ArrayRef a) { return check(PyUnicode_FromString(a->imag ? "complex128" : "float64")); });
}

PyObject* get_flags(PyObject* self, void*) {
  return read_attr(self, [](ArrayRef a) {
    a.guard.reset();
    return new_array_flags();
  });
}

PyObject* get_T(PyObject* self, void*) {
  return read_attr(self, [](ArrayRef a) {
    NdArray t = transpose_array(*a);
    a.guard.reset();
    return wrap_ndarray(std::move(t));
  });
}

PyObject* get_real(PyObject* self, void*) {
  return read_attr(self, [](ArrayRef a) {
    Array d = a->data.clone();
    a.guard.reset();
    return wrap_real(std::move(d));
  });
}

PyObject* get_imag(PyObject* self, void*) {
  return read_attr(self, [](ArrayRef a) {
    Array im = a->imag ? a->imag->clone() : unwrap_shape(Array::zeros(a->shape()));
    a.guard.reset();
    return wrap_real(std::move(im));
  });
}

PyObject* get_is_complex(PyObject* self, void*) {
  return read_attr(self, [](ArrayRef a) { return PyBool_FromLong(a->imag.has_value()); });
}

PyObject* get_array_interface(PyObject* self, void*) {
  return read_attr(self, [](ArrayRef a) { return unwrap(array_interface_dict(*a, "<f8")).release(); });
}

}  // namespace

}  // namespace kel::py

namespace kel::reg {

static void ndarray_items_core(ClassItems& it) {
  using namespace kel::py;
  it.slots.push_back({Py_tp_repr, reinterpret_cast<void*>(ndarray_repr)});
  it.slots.push_back({Py_tp_str, reinterpret_cast<void*>(ndarray_str)});
  it.slots.push_back({Py_mp_subscript, reinterpret_cast<void*>(ndarray_subscript)});
  it.slots.push_back({Py_mp_ass_subscript, reinterpret_cast<void*>(ndarray_ass_subscript)});
  auto get = [&](const char* name, getter g) { it.getsets.push_back(PyGetSetDef{name, g, nullptr, nullptr, nullptr}); };
  get("shape", get_shape);
  get("__array_interface__", get_array_interface);
  get("ndim", get_ndim);
  get("size", get_size);
  get("dtype", get_dtype);
  get("flags", get_flags);
  get("T", get_T);
  get("real", get_real);
  get("is_complex", get_is_complex);
  get("imag", get_imag);
}
KEL_REGISTER_ITEMS(ndarray, creation, ndarray_items_core);

}  // namespace kel::reg
