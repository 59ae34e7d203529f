// Python entry points of splitting, deletion, insertion, compression, diagonals, index
// tables, choose and the along-axis gather, and the ndarray methods diagonal and trace.
#include "lib/py/convert.hpp"
#include "lib/py/py.hpp"
#include "manipulation/manipulation.hpp"

namespace kel::manip {
namespace {

using py::Ref;

// A sequence (not a str) of numbers through the interpreter's float conversion.
std::vector<double> f64_list(const py::Args& args, size_t i) {
  // The whole conversion runs inside with_note, so an error from the iteration or from a single
  // item is tied to parameter i.
  return args.with_note(i, [&] {
    PyObject* o = args[i];
    py::require_sequence(o, "floats");
    std::vector<double> out;
    out.reserve(py::item_capacity(o));
    Ref it(py::check(PyObject_GetIter(o)));
    // PyIter_Next hands over a new reference, which hold releases on each pass, also when the
    // conversion throws.
    while (PyObject* item = PyIter_Next(it.get())) {
      Ref hold(item);
      double v;
      if (!conv::float_of(item, v)) throw py::PyFail{};
      out.push_back(v);
    }
    // A null item means either the end or an exception raised by the iterator. Without this test a
    // failing iterator would pass for a short list.
    if (PyErr_Occurred()) throw py::PyFail{};
    return out;
  });
}

// indices_or_sections never fails: a count of sections, else a list of signed positions,
// else nothing usable.
SplitRequest split_request(PyObject* o) {
  // The default request stands for "nothing usable"; it is returned as it is unless one of the two
  // readings below succeeds completely.
  SplitRequest r;
  if (PyObject* idx = PyNumber_Index(o)) {
    Ref hold(idx);
    const unsigned long long v = PyLong_AsUnsignedLongLong(idx);
    // All bits set is both the error value and a valid count, so the pending exception decides.
    // 2**64 - 1 is kept as a count, while -1 overflows and falls through to the sequence test,
    // which returns the default request.
    if (!(v == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      r.kind = SplitRequest::Sections;
      r.sections = v;
      return r;
    }
  }
  // Clears the TypeError of a non-integer or the OverflowError of a count out of range; the calls
  // below must not start with an exception pending.
  PyErr_Clear();
  if (PyUnicode_Check(o) || !PySequence_Check(o)) return r;
  std::vector<int64_t> positions;
  positions.reserve(py::item_capacity(o));  // a list no memory holds is MemoryError at once
  Ref it(PyObject_GetIter(o));
  bool ok = static_cast<bool>(it);
  while (ok) {
    PyObject* item = PyIter_Next(it.get());
    if (!item) break;
    Ref hold(item);
    Ref ix(PyNumber_Index(item));
    const long long v = ix ? PyLong_AsLongLong(ix.get()) : -1;
    // -1 is a valid position, so it counts as a failure only with an exception pending. One bad
    // item discards the whole list: [1, "x"] yields no request, not the position 1.
    if (!ix || (v == -1 && PyErr_Occurred())) ok = false;
    else positions.push_back(v);
  }
  // The loop also ends when the iterator itself raises, which only the pending exception tells
  // from a normal end.
  if (PyErr_Occurred()) ok = false;
  PyErr_Clear();
  // An empty sequence arrives here with ok still true and gives Indices with no positions, which
  // is distinct from an unusable argument.
  if (ok) {
    r.kind = SplitRequest::Indices;
    r.indices = std::move(positions);
  }
  return r;
}

// Takes the parts by value and moves each one into a real NdArray, keeping their order. split_qz
// and unravel_index build their lists with it.
std::vector<NdArray> planes(std::vector<Array> parts) {
  std::vector<NdArray> out;
  out.reserve(parts.size());
  for (Array& p : parts) out.push_back(NdArray::real(std::move(p)));
  return out;
}

// ---- pieces ------------------------------------------------------------------------------

KEL_FUNCTION(manipulation, split_qz, "split_qz(a, indices_or_sections, axis=0)", "") {
  auto a = args.array(0);
  const int64_t axis = args.i64_or(2, 0);
  // An unusable argument raises nothing at this point; split gets the default request and has to
  // answer for it.
  const SplitRequest req = split_request(args[1]);
  return py::arrays_to_list(planes(py::unwrap(split(a->data, req, axis))));
}

KEL_FUNCTION(manipulation, delete_qz, "delete_qz(a, indices, axis=None)", "") {
  auto a = args.array(0);
  const std::vector<int64_t> indices = args.i64_list(1);
  const std::optional<int64_t> axis = args.axis(2);
  return py::wrap_real(py::unwrap(delete_positions(a->data, indices, axis)));
}

KEL_FUNCTION(manipulation, insert_qz, "insert_qz(a, indices, values, axis=None)", "") {
  auto a = args.array(0);
  const std::vector<int64_t> indices = args.i64_list(1);
  const std::vector<double> values = f64_list(args, 2);
  const std::optional<int64_t> axis = args.axis(3);
  // For a real array each value is one element to insert; only the complex case below pairs them
  // up.
  if (!a->imag) return py::wrap_real(py::unwrap(insert_values(a->data, indices, values, axis)));
  // A complex array reads the values as interleaved (re, im) pairs; an odd tail has im 0.
  std::vector<double> re, im;
  // Values 1, 2, 3 give re = {1, 3} and im = {2, 0}. Both lists gain an entry on each pass, so
  // their lengths agree.
  for (size_t i = 0; i < values.size(); i += 2) {
    re.push_back(values[i]);
    im.push_back(i + 1 < values.size() ? values[i + 1] : 0.0);
  }
  Array r = py::unwrap(insert_values(a->data, indices, re, axis));
  // The indices and axis must be the same as for the real plane, or the two planes would no longer
  // match element for element.
  Array j = py::unwrap(insert_values(*a->imag, indices, im, axis));
  return py::wrap_ndarray(NdArray::complex(std::move(r), std::move(j)));
}

KEL_FUNCTION(manipulation, compress, "compress(condition, a, axis=None)", "沿指定轴选取条件为真的元素") {
  auto condition = args.array(0);
  auto a = args.array(1);
  const std::optional<int64_t> axis = args.axis(2);
  return py::wrap_real(py::unwrap(manip::compress(condition->data, a->data, axis)));
}

// ---- diagonals and index tables --------------------------------------------------------------

KEL_FUNCTION(manipulation, diag, "diag(v, k=0)", "") {
  auto v = args.array(0);
  const int64_t k = args.i64_or(1, 0);
  return py::wrap_real(py::unwrap(manip::diag(v->data, k)));
}

// Unwraps first, so an error leaves before any Python object is made. The tuple order is rows,
// then columns, and the indices come out as real arrays.
PyObject* index_pair(Result<std::pair<Array, Array>> r) {
  auto [rows, cols] = py::unwrap(std::move(r));
  return py::array_pair_to_tuple(NdArray::real(std::move(rows)), NdArray::real(std::move(cols)));
}

KEL_FUNCTION(manipulation, tril_indices, "tril_indices(n, k=0, m=None)", "") {
  const uint64_t n = args.u64(0);
  const int64_t k = args.i64_or(1, 0);
  // Without m the table is square: tril_indices(3) runs as n = 3, k = 0, m = 3.
  const uint64_t m = args.has(2) ? args.u64(2) : n;
  return index_pair(manip::tril_indices(n, k, m));
}

KEL_FUNCTION(manipulation, triu_indices, "triu_indices(n, k=0, m=None)", "") {
  const uint64_t n = args.u64(0);
  const int64_t k = args.i64_or(1, 0);
  const uint64_t m = args.has(2) ? args.u64(2) : n;
  return index_pair(manip::triu_indices(n, k, m));
}

KEL_FUNCTION(manipulation, ravel_multi_index, "ravel_multi_index(multi_index, dims, mode=\"raise\", order=\"C\")",
             "将多维坐标转换为扁平索引") {
  const std::vector<NdArray> coords = args.array_list(0);
  const Shape dims = args.size_list(1);
  const std::string mode = args.has(2) ? args.str(2) : std::string("raise");
  const std::string order = args.has(3) ? args.str(3) : std::string("C");
  // An unknown mode string falls to Raise and is not reported. The order flag below is true only
  // for exactly "C", whereas flatten_full tests for "F".
  const RavelMode m = mode == "wrap" ? RavelMode::Wrap : mode == "clip" ? RavelMode::Clip : RavelMode::Raise;
  return py::wrap_real(py::unwrap(manip::ravel_multi_index(coords, dims, m, order == "C")));
}

KEL_FUNCTION(manipulation, unravel_index, "unravel_index(indices, shape, order=\"C\")", "") {
  auto indices = args.array(0);
  const Shape shape = args.size_list(1);
  const std::string order = args.has(2) ? args.str(2) : std::string("C");
  // The parts come back as a Python list of real arrays, not as a tuple.
  return py::arrays_to_list(planes(py::unwrap(manip::unravel_index(indices->data, shape, order == "C"))));
}

// ---- selection by index arrays ---------------------------------------------------------------

KEL_FUNCTION(manipulation, choose, "choose(a, choices)", "") {
  auto a = args.array(0);
  PyObject* list = args[1];
  args.with_note(1, [&] {
    if (!PyList_Check(list)) py::raise_not_instance(list, "list");
  });
  // The type test above must come first, since PyList_GET_SIZE does no checking of its own.
  if (PyList_GET_SIZE(list) == 0) py::raise(ApiError::value("choose: need at least one choice"));
  // Items are copied one at a time, each borrow ending before the next item is read; they
  // are no arguments, so their errors carry no note.
  std::vector<Array> choices;
  // The size is read again on each pass, so a list that changes length during the loop is followed
  // as it is then.
  for (Py_ssize_t k = 0; k < PyList_GET_SIZE(list); ++k) {
    Ref item(PyList_GetItemRef(list, k));
    // PyList_GetItemRef gives a strong reference, which keeps the item alive even if the list
    // drops it; it returns null with an IndexError set if the position is gone.
    if (!item) throw py::PyFail{};
    py::ArrayRef c = py::borrow_shared(item.get());
    choices.push_back(c->data.to_c());
  }
  return py::wrap_real(py::unwrap(manip::choose(a->data, choices)));
}

KEL_FUNCTION(manipulation, take_along_axis, "take_along_axis(arr, indices, axis)", "") {
  auto arr = args.array(0);
  auto indices = args.array(1);
  const int64_t axis = args.i64(2);
  return py::wrap_real(py::unwrap(manip::take_along_axis(arr->data, indices->data, axis)));
}

// ---- ndarray methods -----------------------------------------------------------------------

KEL_METHOD(ndarray, nd_diagonal, "diagonal", "diagonal($self, offset=0, axis1=0, axis2=1)", "") {
  auto s = py::self_shared(args.self());
  const int64_t offset = args.i64_or(0, 0);
  const uint64_t axis1 = args.u64_or(1, 0);
  const uint64_t axis2 = args.u64_or(2, 1);
  // Hands over the whole NdArray, where the function diagonal_ext passes only the data plane.
  return py::wrap_ndarray(py::unwrap(diagonal_between_axes(*s, offset, axis1, axis2)));
}

KEL_METHOD(ndarray, nd_trace, "trace", "trace($self, offset=0, axis1=0, axis2=1)", "") {
  auto s = py::self_shared(args.self());
  const int64_t offset = args.i64_or(0, 0);
  const uint64_t axis1 = args.u64_or(1, 0);
  const uint64_t axis2 = args.u64_or(2, 1);
  const NdArray d = py::unwrap(diagonal_between_axes(*s, offset, axis1, axis2));
  // From -0.0, one term at a time: the sum of no terms, or of negative zeros only, is -0.0.
  double sum = -0.0;
  // Reads d.data straight from its pointer without strides, so it relies on the helper returning
  // packed elements. For rows (1, 2) and (3, 4) with offset 0 it adds 1, then 4, giving 5.0. The
  // order of the additions affects rounding.
  for (size_t i = 0, n = d.size(); i < n; ++i) sum += d.data.ptr()[i];
  return py::check(PyFloat_FromDouble(sum));
}

}  // namespace
}  // namespace kel::manip

