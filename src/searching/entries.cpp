// Python entry points of the searches (where, the non-zero family, select_qz, ix_qz,
// _arange_arrays) and the ndarray methods take, put and nonzero.
#include "lib/py/convert.hpp"
#include "lib/py/py.hpp"
#include "searching/searching.hpp"

namespace kel::searching {
namespace {

using py::Ref;

// Positions become doubles, which hold every integer up to 2^53 exactly.
Array index_vector(const std::vector<uint64_t>& v) {
  Array a = Array::vector(v.size());
  for (size_t i = 0; i < v.size(); ++i) a.ptr()[i] = static_cast<double>(v[i]);
  return a;
}

// PyTuple_SET_ITEM takes over the reference it is given. Until release, t owns the tuple, so a
// throw midway frees it along with the arrays already placed.
PyObject* index_arrays_tuple(const std::vector<std::vector<uint64_t>>& lists) {
  Ref t(py::check(PyTuple_New(static_cast<Py_ssize_t>(lists.size()))));
  for (size_t i = 0; i < lists.size(); ++i) PyTuple_SET_ITEM(t.get(), i, py::wrap_real(index_vector(lists[i])));
  return t.release();
}

// One inner list of Python ints per axis. Each belongs to l until it is complete and handed to
// out, so a failure at either level leaks nothing.
PyObject* index_lists(const std::vector<std::vector<uint64_t>>& lists) {
  Ref out(py::check(PyList_New(static_cast<Py_ssize_t>(lists.size()))));
  for (size_t i = 0; i < lists.size(); ++i) {
    Ref l(py::check(PyList_New(static_cast<Py_ssize_t>(lists[i].size()))));
    for (size_t j = 0; j < lists[i].size(); ++j)
      PyList_SET_ITEM(l.get(), j, py::check(PyLong_FromUnsignedLongLong(lists[i][j])));
    PyList_SET_ITEM(out.get(), i, l.release());
  }
  return out.release();
}

KEL_FUNCTION(searching, where, "where(condition, x=None, y=None)", "") {
  py::ArrayRef c = args.array(0);
  std::optional<py::ArrayRef> x, y;
  if (args.has(1)) x = args.array(1);
  if (args.has(2)) y = args.array(2);
  if (x.has_value() != y.has_value()) py::raise(ApiError::type("Both x and y must be provided together"));
  // With the condition alone the result is one index array per axis: [0, 5, 0, 7] gives the
  // one-element tuple ([1, 3],).
  if (!x) return index_arrays_tuple(nonzero_indices(c->data));
  // The result has the condition's shape and elements pair up by flat position. x or y with fewer
  // elements than the condition is an error; surplus elements are ignored.
  return py::wrap_real(py::unwrap(where_select(c->data, (*x)->data, (*y)->data)));
}

KEL_FUNCTION(searching, nonzero, "nonzero(a)", "") {
  py::ArrayRef a = args.array(0);
  return index_lists(nonzero_indices(a->data));
}

KEL_FUNCTION(searching, nonzero_arrs, "nonzero_arrs(a)", "把 nonzero 的结果直接转换为数组，省去 Python 层的循环。") {
  py::ArrayRef a = args.array(0);
  const auto lists = nonzero_indices(a->data);
  Ref out(py::check(PyList_New(static_cast<Py_ssize_t>(lists.size()))));
  for (size_t i = 0; i < lists.size(); ++i) PyList_SET_ITEM(out.get(), i, py::wrap_real(index_vector(lists[i])));
  return out.release();
}

// The result is two-dimensional: a row per true element in row-major order, a column per axis.
KEL_FUNCTION(searching, argwhere, "argwhere(a)", "") {
  py::ArrayRef a = args.array(0);
  return py::wrap_real(searching::argwhere(a->data));
}

KEL_FUNCTION(searching, flatnonzero, "flatnonzero(a)", "") {
  py::ArrayRef a = args.array(0);
  return py::wrap_real(searching::flatnonzero(a->data));
}

// Truth is v != 0.0, so NaN counts and -0.0 does not.
KEL_FUNCTION(searching, count_nonzero, "count_nonzero(a)", "") {
  py::ArrayRef a = args.array(0);
  return py::check(PyLong_FromSize_t(searching::count_nonzero(a->data)));
}

// Pairs by flat position up to the shorter length: condition [1, 0, 1] with a = [4, 5] gives [4].
KEL_FUNCTION(searching, extract, "extract(condition, a)", "") {
  py::ArrayRef c = args.array(0);
  py::ArrayRef a = args.array(1);
  return py::wrap_real(searching::extract(c->data, a->data));
}

// The data of every item of a list of ndarrays, each copied under a borrow released at once.
// An item is no argument: its failures carry no note.
std::vector<Array> copy_items(PyObject* list) {
  std::vector<Array> out;
  // The size is read again on each pass because the list may change meanwhile. PyList_GetItemRef
  // returns a strong reference, which keeps the item alive while it is cloned, and reports an
  // index that has gone.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    Ref item(PyList_GetItemRef(list, i));
    if (!item) throw py::PyFail{};
    py::ArrayRef r = py::borrow_shared(item.get());
    out.push_back(r->data.clone());
  }
  return out;
}

// Must run before PyList_GET_SIZE is applied to the argument, since that macro relies on having a
// real list.
PyObject* list_arg(py::Args& args, size_t i) {
  args.with_note(i, [&] {
    if (!PyList_Check(args[i])) py::raise_not_instance(args[i], "list");
  });
  return args[i];
}

KEL_FUNCTION(searching, select_qz, "select_qz(condlist, choicelist, default=0.0)",
             "原生 select：一次遍历完成多条件选择，取代 Python 中反复调用 where 的循环。") {
  PyObject* condlist = list_arg(args, 0);
  PyObject* choicelist = list_arg(args, 1);
  const double dflt = args.f64_or(2, 0.0);
  const Py_ssize_t m = PyList_GET_SIZE(condlist);
  // The output takes its shape from the first condition, so there must be at least one.
  if (m == 0) py::raise(ApiError::value("condlist must not be empty"));
  if (PyList_GET_SIZE(choicelist) != m) py::raise(ApiError::value("condlist and choicelist must have the same length"));
  const std::vector<Array> conds = copy_items(condlist);
  const std::vector<Array> choices = copy_items(choicelist);
  // The search indexes choices by the number of conditions, so the lengths that matter are those
  // of the copies.
  if (conds.size() != choices.size() || conds.empty())  // a list changed by the copies' own code
    py::raise(ApiError::value("condlist and choicelist must have the same length"));
  // Pairs are applied in list order over the default, so a later true condition overwrites an
  // earlier one: conditions [1, 1] and [0, 1] with choices [10, 10] and [20, 20] give [10, 20].
  return py::wrap_real(py::unwrap(searching::select_qz(conds, choices, dflt)));
}

KEL_FUNCTION(searching, ix_qz, "ix_qz(args)", "原生 ix_：不经 Python 循环，由多个序列构建开放网格。") {
  PyObject* t = args[0];
  args.with_note(0, [&] {
    if (!PyTuple_Check(t)) py::raise_not_instance(t, "tuple");
  });
  const Py_ssize_t n = PyTuple_GET_SIZE(t);
  std::vector<std::vector<double>> items;
  for (Py_ssize_t j = 0; j < n; ++j) {
    conv::FlatData d = conv::unwrap(conv::real_data_from_object(PyTuple_GET_ITEM(t, j)));
    items.push_back(std::move(d.values));
  }
  Ref out(py::check(PyTuple_New(n)));
  for (Py_ssize_t j = 0; j < n; ++j) {
    // Axis j keeps its length and the others are 1, so the results broadcast together: lengths 2
    // and 3 give shapes (2, 1) and (1, 3). The length must be read before the values are moved out
    // below.
    Shape shape(static_cast<size_t>(n), 1);
    shape[static_cast<size_t>(j)] = items[static_cast<size_t>(j)].size();
    Array a = py::unwrap(Array::from_vector(std::move(items[static_cast<size_t>(j)]), shape));
    PyTuple_SET_ITEM(out.get(), j, py::wrap_real(std::move(a)));
  }
  return out.release();
}

KEL_FUNCTION(searching, _arange_arrays, "_arange_arrays(shape)",
             "直接由形状构建各轴的范围元组，供 fromfunction 等使用，取代对 list(range(d)) 的 Python 循环。") {
  const Shape shape = conv::unwrap(conv::parse_shape(args[0]));
  // Shape (2, 3) gives [0, 1] and [0, 1, 2]. Lengths whose sum reaches kMaxElements throw
  // bad_alloc before anything is built.
  std::vector<Array> arrays = arange_arrays(shape);
  Ref out(py::check(PyTuple_New(static_cast<Py_ssize_t>(arrays.size()))));
  for (size_t i = 0; i < arrays.size(); ++i) PyTuple_SET_ITEM(out.get(), i, py::wrap_real(std::move(arrays[i])));
  return out.release();
}

// ---- methods --------------------------------------------------------------------------

KEL_METHOD(ndarray, nd_take, "take", "take($self, indices, axis)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  py::ArrayRef idx = args.array(0);
  // The two forms treat bad positions differently. Without an axis, one past the end yields 0.0.
  // Along an axis, negatives count from the end and whatever is still outside becomes the last
  // position: for length 5, -2 reads 3, while 9 and -7 both read 4.
  if (args[1] == Py_None) return py::wrap_real(take_flat(s->data, idx->data));
  const int64_t axis = args.i64(1);
  return py::wrap_real(py::unwrap(take_axis(s->data, idx->data, axis)));
}

KEL_METHOD(ndarray, nd_put, "put", "put($self, indices, values)", "") {
  py::ArrayMut s = py::self_exclusive(args.self());
  py::ArrayRef idx = args.array(0);
  py::ArrayRef vals = args.array(1);
  // Values repeat when there are fewer than indices: three indices with [7, 8] write 7, 8, 7. A
  // position outside the array is skipped but still uses up its value, and a repeated position
  // keeps the last write. The whole vals is passed because its imaginary part is written too.
  py::unwrap(put(*s, idx->data, *vals));
  Py_RETURN_NONE;
}

KEL_METHOD_NOARGS(ndarray, nd_nonzero, "nonzero", "nonzero($self)", "") {
  py::ArrayRef s = py::self_shared(self);
  return index_lists(nonzero_indices(s->data));
}

}  // namespace
}  // namespace kel::searching

