// Python entry points of the file functions.
#include "io/io.hpp"
#include "lib/py/py.hpp"

namespace kel::io {
namespace {

using py::Ref;

// Each entry converts its Python arguments, calls the Python-free function of the same name and
// passes the outcome through py::unwrap, which raises a returned error. The savers return None and
// the loaders return new arrays. The NPZ pair does more here: savez_npz walks two parallel lists
// into an NpzWriter, and load_npz builds a list of (key, array) tuples.
KEL_FUNCTION(io, save_npy, "save_npy(filename, a)", "") {
  const std::string filename = args.str(0);
  auto a = args.array(1);
  py::unwrap(io::save_npy(filename, *a));
  Py_RETURN_NONE;
}

KEL_FUNCTION(io, load_npy, "load_npy(filename)", "") {
  const std::string filename = args.str(0);
  return py::wrap_ndarray(py::unwrap(io::load_npy(filename)));
}

KEL_FUNCTION(io, save_text, "save_text(filename, a, fmt=\"%.18e\", delimiter=\" \")", "") {
  const std::string filename = args.str(0);
  auto a = args.array(1);
  const std::string fmt = args.has(2) ? args.str(2) : std::string("%.18e");
  const std::string delimiter = args.has(3) ? args.str(3) : std::string(" ");
  py::unwrap(io::save_text(filename, *a, fmt, delimiter));
  Py_RETURN_NONE;
}

KEL_FUNCTION(io, load_text, "load_text(filename, delimiter=None, skiprows=0)", "") {
  const std::string filename = args.str(0);
  // Left empty when no delimiter is given, so load_text can tell that from a delimiter string.
  std::optional<std::string> delimiter;
  if (args.has(1)) delimiter = args.str(1);
  const uint64_t skiprows = args.u64_or(2, 0);
  return py::wrap_ndarray(py::unwrap(io::load_text(filename, delimiter, skiprows)));
}

KEL_FUNCTION(io, savez_npz, "savez_npz(filename, arrays, names)", "") {
  const std::string filename = args.str(0);
  PyObject* arrays = args[1];
  PyObject* names = args[2];
  // The list checks come before NpzWriter::create, which truncates the file: a wrong list type or
  // length leaves an existing archive untouched. Item types are checked only inside the loop,
  // after that point.
  if (!PyList_Check(arrays)) py::raise_not_instance(arrays, "list");
  if (!PyList_Check(names)) py::raise_not_instance(names, "list");
  if (PyList_GET_SIZE(arrays) != PyList_GET_SIZE(names)) py::raise(ApiError::value("arrays and names length mismatch"));
  NpzWriter npz = py::unwrap(NpzWriter::create(filename));
  // Items are read by index up to the current lengths, each held by a strong reference.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arrays) && i < PyList_GET_SIZE(names); ++i) {
    Ref item(py::check(PyList_GetItemRef(arrays, i)));
    if (!py::is_ndarray(item.get())) py::raise_not_instance(item.get(), "ndarray");
    py::ArrayRef a = py::borrow_shared(item.get());
    Ref name(py::check(PyList_GetItemRef(names, i)));
    if (!PyUnicode_Check(name.get())) py::raise_not_instance(name.get(), "str");
    Py_ssize_t len = 0;
    // The UTF-8 bytes belong to the str object, so name must stay alive until add returns. A str
    // with a lone surrogate has no UTF-8 form and gives null with the Python error already set.
    const char* s = PyUnicode_AsUTF8AndSize(name.get(), &len);
    if (!s) throw py::PyFail{};
    py::unwrap(npz.add(std::string_view(s, static_cast<size_t>(len)), *a));
  }
  // Finishing here lets a failed write be raised; the writer's destructor could not report it.
  py::unwrap(npz.finish());
  Py_RETURN_NONE;
}

KEL_FUNCTION(io, load_npz, "load_npz(filename)", "") {
  const std::string filename = args.str(0);
  auto members = py::unwrap(io::load_npz(filename));
  Ref list(py::check(PyList_New(0)));
  for (auto& [key, arr] : members) {
    // The key is valid UTF-8 already: load_npz decoded the member name.
    Ref k(py::check(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()))));
    Ref v(py::wrap_ndarray(std::move(arr)));
    // The tuple and the list take their own references, so k, v and t still drop theirs at the end
    // of each pass.
    Ref t(py::check(PyTuple_Pack(2, k.get(), v.get())));
    if (PyList_Append(list.get(), t.get()) != 0) throw py::PyFail{};
  }
  return list.release();
}

}  // namespace
}  // namespace kel::io
