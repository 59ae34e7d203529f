// Python entry points of the sorting functions and the ndarray methods sort and argsort.
#include "lib/py/py.hpp"
#include "sorting/sorting.hpp"

namespace kel::sorting {
namespace {

using py::Ref;

// sort/argsort: the axis is checked with the lock held; the lanes are sorted without it.
PyObject* sort_common(const NdArray& v, int64_t axis, bool arg) {
  const size_t k = py::unwrap(axes::normalize_axis(axis, v.ndim(), "Axis out of bounds"));
  // The lambda holds v by reference, so the caller's array handle must stay alive until the call
  // returns. Only v.data is passed on, and the result is wrapped as real.
  return py::wrap_real(py::released([&] { return arg ? argsort_lanes(v.data, k) : sort_lanes(v.data, k); }));
}

// The match is exact and case-sensitive: "Left" or an empty string raises a ValueError.
Side side_of(const std::string& s) {
  if (s == "left") return Side::Left;
  if (s == "right") return Side::Right;
  py::raise(ApiError::value("side must be 'left' or 'right'"));
}

KEL_FUNCTION(sorting, sort, "sort(a, axis=...)", "") {
  auto a = args.array(0);
  const int64_t axis = args.i64_or(1, -1);
  return sort_common(*a, axis, false);
}

KEL_FUNCTION(sorting, argsort, "argsort(a, axis=...)", "") {
  auto a = args.array(0);
  const int64_t axis = args.i64_or(1, -1);
  return sort_common(*a, axis, true);
}

// Unlike NumPy's in-place ndarray.sort, this leaves self unchanged and returns a new array. Self
// is not counted among the arguments, so axis is at index 0 here and at 1 in the function form.
KEL_METHOD(ndarray, nd_sort, "sort", "sort($self, axis=...)", "") {
  auto s = py::self_shared(args.self());
  const int64_t axis = args.i64_or(0, -1);
  return sort_common(*s, axis, false);
}

KEL_METHOD(ndarray, nd_argsort, "argsort", "argsort($self, axis=...)", "") {
  auto s = py::self_shared(args.self());
  const int64_t axis = args.i64_or(0, -1);
  return sort_common(*s, axis, true);
}

KEL_FUNCTION(sorting, partition, "partition(a, kth, axis=...)", "") {
  auto a = args.array(0);
  const std::vector<int64_t> kth = args.i64_list(1);
  const int64_t axis = args.i64_or(2, -1);
  // The axis goes on as given, and a failed result is raised by unwrap. Unlike sort_common, this
  // call keeps the lock.
  return py::wrap_real(py::unwrap(partition_along(a->data, axis, kth)));
}

KEL_FUNCTION(sorting, argpartition, "argpartition(a, kth, axis=...)", "") {
  auto a = args.array(0);
  const std::vector<int64_t> kth = args.i64_list(1);
  const int64_t axis = args.i64_or(2, -1);
  return py::wrap_real(py::unwrap(argpartition_along(a->data, axis, kth)));
}

KEL_FUNCTION(sorting, lexsort, "lexsort(keys)", "") {
  const std::vector<NdArray> keys = args.array_list(0);
  // lexsort_keys reads contiguous keys in place and relies on the lock, so this call must not be
  // moved into py::released.
  return py::wrap_real(py::unwrap(lexsort_keys(keys)));
}

KEL_FUNCTION(sorting, sort_complex, "sort_complex(a, axis=...)", "") {
  auto a = args.array(0);
  const int64_t axis = args.i64_or(1, -1);
  // The whole NdArray is passed, imaginary part included. Real input with at least one dimension
  // also comes back complex, with zero imaginary parts.
  return py::wrap_ndarray(py::unwrap(sort_complex_along(*a, axis)));
}

KEL_FUNCTION(sorting, searchsorted, "searchsorted(a, v, side=\"left\")", "") {
  auto a = args.array(0);
  const double v = args.f64(1);
  const std::string side = args.has(2) ? args.str(2) : std::string("left");
  const Side s = side_of(side);
  return py::check(PyLong_FromSize_t(searchsorted_flat(a->data, v, s)));
}

KEL_FUNCTION(sorting, searchsorted_axis, "searchsorted_axis(a, v, side=\"left\", axis=None)", "") {
  auto a = args.array(0);
  const std::string side = args.has(2) ? args.str(2) : std::string("left");
  const size_t nd = a->ndim();
  // The default is the last axis, 2 for a 3-D array. A 0-d array gives -1, which normalize_axis
  // then has to judge.
  const int64_t axis = args.has(3) ? args.i64(3) : static_cast<int64_t>(nd) - 1;
  const std::optional<size_t> k = py::unwrap(axes::normalize_axis(axis, nd, "axis out of bounds"));
  const Side s = side_of(side);
  PyObject* vo = args[1];
  // The scalar reading is tried first, so whatever converts to a float never reaches the ndarray
  // branch. -1.0 is both the error return and a valid value; only a pending exception tells them
  // apart.
  const double scalar = PyFloat_AsDouble(vo);
  if (!(scalar == -1.0 && PyErr_Occurred())) {
    return py::wrap_real(py::unwrap(searchsorted_lanes(a->data, *k, std::span<const double>(&scalar, 1), true, s)));
  }
  // The failed conversion left an exception set, which must be gone before more Python calls are
  // made.
  PyErr_Clear();
  if (!py::is_ndarray(vo)) py::raise_not_instance(vo, "ndarray");
  py::ArrayRef vr = py::borrow_shared(vo);
  // Read in place under the borrow: the lock is held to the end, so nothing writes to v
  // meanwhile, and a copy of it would hold the same values.
  const RowMajor values(vr->data);
  // The span points into values, or the array it reads, so both must outlive the search. It covers
  // all elements of v in row-major order.
  const std::span<const double> w(values.data(), vr->data.size());
  return py::wrap_real(py::unwrap(searchsorted_lanes(a->data, *k, w, false, s)));
}

}  // namespace
}  // namespace kel::sorting

