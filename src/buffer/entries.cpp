// Python entry points of the raw-bytes functions and the buffer slots of ndarray.
#include "buffer/buffer.hpp"
#include "lib/ndarray/ndarray.hpp"
#include "lib/py/critical.hpp"
#include "lib/py/py.hpp"

namespace kel::buffer {
namespace {

using py::Ref;

// ---- buffer export ----------------------------------------------------------------------

// Owned by the export: the shape and byte strides that the view points into.
struct ExportBlock {
  std::vector<Py_ssize_t> shape, strides;
};

// Exports of empty arrays point here when the storage has no address.
double g_empty_export = 0.0;

int ndarray_getbuffer(PyObject* self, Py_buffer* view, int flags) {
  if (!view) {
    PyErr_SetString(PyExc_BufferError, "View is null");
    return -1;
  }
  if (flags & PyBUF_WRITABLE) {
    PyErr_SetString(PyExc_BufferError, "Object is not writable");
    return -1;
  }
  py::PyNdArray* obj = py::as_ndarray(self);
  if (!py::try_borrow_shared(obj->borrow_state)) {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return -1;
  }
  const Array& d = obj->value.data;
  const bool contiguous = export_c_contiguous(d);
  const bool strided = (flags & PyBUF_STRIDES) == PyBUF_STRIDES;
  const bool demands = flags & (PyBUF_C_CONTIGUOUS | PyBUF_F_CONTIGUOUS | PyBUF_ANY_CONTIGUOUS) & ~PyBUF_STRIDES;
  if (!contiguous && (!strided || demands)) {
    py::release_shared(obj->borrow_state);
    PyErr_SetString(PyExc_BufferError, "underlying buffer is not C-contiguous");
    return -1;
  }
  ExportBlock* block = nullptr;
  try {
    block = new ExportBlock;
    for (size_t k = 0; k < d.ndim(); ++k) {
      block->shape.push_back(static_cast<Py_ssize_t>(d.dim(k)));
      block->strides.push_back(static_cast<Py_ssize_t>(d.stride(k) * 8));
    }
  } catch (std::bad_alloc&) {
    delete block;
    py::release_shared(obj->borrow_state);
    PyErr_NoMemory();
    return -1;
  }
  const size_t n = d.size();
  // An empty array exports the storage start, never an offset computed past it.
  double* start = n ? d.ptr() : d.storage().data();
  view->buf = start ? start : &g_empty_export;
  view->obj = Py_NewRef(self);
  view->len = static_cast<Py_ssize_t>(n * 8);
  view->itemsize = 8;
  view->readonly = 1;
  // Without PyBUF_ND there is no shape to describe the axes: such a view is one run of bytes
  // (consumers read a shapeless view of several axes out of bounds).
  const bool with_shape = (flags & PyBUF_ND) == PyBUF_ND;
  view->ndim = static_cast<int>(with_shape || d.ndim() == 0 ? d.ndim() : 1);
  view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>("d") : nullptr;
  view->shape = with_shape ? block->shape.data() : nullptr;
  view->strides = strided ? block->strides.data() : nullptr;
  view->suboffsets = nullptr;
  view->internal = block;
  return 0;
}

void ndarray_releasebuffer(PyObject* self, Py_buffer* view) {
  delete static_cast<ExportBlock*>(view->internal);
  view->internal = nullptr;
  py::release_shared(py::as_ndarray(self)->borrow_state);
}

void add_items(reg::ClassItems& it) {
  it.slots.push_back({Py_bf_getbuffer, reinterpret_cast<void*>(ndarray_getbuffer)});
  it.slots.push_back({Py_bf_releasebuffer, reinterpret_cast<void*>(ndarray_releasebuffer)});
}

// ---- arguments ----------------------------------------------------------------------------

std::span<const unsigned char> bytes_arg(const py::Args& args, size_t i) {
  return args.with_note(i, [&] {
    PyObject* o = args[i];
    if (!PyBytes_Check(o)) py::raise_not_instance(o, "bytes");
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(o)),
                                          static_cast<size_t>(PyBytes_GET_SIZE(o)));
  });
}

// A sequence of integers read by index up to its current length, each item held while it is
// converted (an __index__ may change the sequence).
template <class T, class Conv>
std::vector<T> int_sequence(const py::Args& args, size_t i, Conv conv) {
  return args.with_note(i, [&] {
    PyObject* o = args[i];
    py::require_sequence(o, "integers");
    std::vector<T> out;
    out.reserve(py::item_capacity(o));  // a sequence no memory could copy is refused at once
    Py_ssize_t k = 0;
    // Exact integers of an exact list or tuple convert without running any code that could
    // change the sequence, so they are read in place (under its own lock, against other
    // threads); the first other item, and everything after it, takes the general way.
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
      const py::CriticalSection lock(o);
      PyObject* const* items = PyList_CheckExact(o) ? &PyList_GET_ITEM(o, 0) : &PyTuple_GET_ITEM(o, 0);
      for (const Py_ssize_t len = Py_SIZE(o); k < len && PyLong_CheckExact(items[k]); ++k)
        out.push_back(conv(items[k]));
    }
    for (;; ++k) {
      const Py_ssize_t len = PySequence_Size(o);
      if (len < 0) throw py::PyFail{};
      if (k >= len) break;
      Ref item(py::check(PySequence_GetItem(o, k)));
      Ref idx(py::check(PyNumber_Index(item.get())));
      out.push_back(conv(idx.get()));
    }
    return out;
  });
}

int64_t as_i64(PyObject* o) {
  const long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) throw py::PyFail{};
  return static_cast<int64_t>(v);
}

uint64_t as_u64(PyObject* o) {
  const unsigned long long v = PyLong_AsUnsignedLongLong(o);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw py::PyFail{};
  return static_cast<uint64_t>(v);
}

// ---- functions ----------------------------------------------------------------------------

KEL_FUNCTION(buffer, bytes_to_floats, "bytes_to_floats(bytes, count=...)", "") {
  const auto b = bytes_arg(args, 0);
  std::optional<int64_t> count;
  if (args.has(1)) count = args.i64(1);
  return py::wrap_real(buffer::bytes_to_floats(b, count));
}

KEL_FUNCTION(buffer, from_buffer_typed, "from_buffer_typed(bytes, typestr, shape)", "") {
  const auto b = bytes_arg(args, 0);
  const std::string typestr = args.str(1);
  const std::vector<uint64_t> shape = int_sequence<uint64_t>(args, 2, as_u64);
  return py::wrap_real(py::unwrap(buffer::from_buffer_typed(b, typestr, shape)));
}

KEL_FUNCTION(buffer, array_interface, "array_interface(arr, typestr)", "") {
  auto arr = args.array(0);
  const std::string typestr = args.str(1);
  return py::unwrap(array_interface_dict(*arr, typestr)).release();
}

KEL_FUNCTION(buffer, isum, "isum(values)", "") {
  const std::vector<int64_t> v = int_sequence<int64_t>(args, 0, as_i64);
  return py::check(PyLong_FromLongLong(buffer::isum(v)));
}

KEL_FUNCTION(buffer, imax, "imax(values)", "") {
  const std::vector<int64_t> v = int_sequence<int64_t>(args, 0, as_i64);
  return py::check(PyLong_FromLongLong(py::unwrap(buffer::imax(v))));
}

KEL_FUNCTION(buffer, tuple_getitem, "tuple_getitem(a, ranges)", "") {
  auto a = args.array(0);
  PyObject* ranges = args[1];
  if (!PyList_Check(ranges)) py::raise_not_instance(ranges, "list");
  std::vector<Range> rs;
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(ranges); ++k) {
    Ref t(py::check(PyList_GetItemRef(ranges, k)));
    if (!PyTuple_Check(t.get())) py::raise_not_instance(t.get(), "tuple");
    const Py_ssize_t len = PyTuple_GET_SIZE(t.get());
    if (len != 3)
      py::raise(ApiError::value("expected tuple of length 3, but got tuple of length " + std::to_string(len)));
    int64_t v[3];
    for (int j = 0; j < 3; ++j) {
      Ref idx(py::check(PyNumber_Index(PyTuple_GET_ITEM(t.get(), j))));
      v[j] = as_i64(idx.get());
    }
    rs.push_back(Range{v[0], v[1], v[2]});
  }
  return py::wrap_real(py::unwrap(buffer::tuple_getitem(a->data, rs)));
}

KEL_REGISTER_ITEMS(ndarray, buffer, add_items);

}  // namespace
}  // namespace kel::buffer
