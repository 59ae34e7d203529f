// Python entry points of covariance, averages, order statistics, histograms, bin counts,
// differences and cleaning. All keep the interpreter lock (digitize also while it waits for
// the pool) and the borrows of their arrays throughout.
#include <limits>

#include "lib/py/py.hpp"
#include "statistics/kernels.hpp"

namespace kel::stats {
namespace {

using py::Ref;

// PyFail is thrown empty, so the pending Python error set first is what carries the exception type
// and text to the caller.
[[noreturn]] void type_fail(const char* text) {
  PyErr_SetString(PyExc_TypeError, text);
  throw py::PyFail{};
}

// PyFloat_AsDouble gives -1.0 both for a failure and for a genuine -1.0, so only the pending error
// tells them apart: the item -1.0 passes, while a string leaves a TypeError pending and throws.
double float_item(PyObject* o) {
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) throw py::PyFail{};
  return v;
}

// An optional sequence of numbers (None or absent: empty).
std::vector<double> float_list(py::Args& args, size_t i) {
  std::vector<double> out;
  if (!args.has(i)) return out;
  return args.with_note(i, [&] {
    PyObject* o = args[i];
    py::require_sequence(o, "floats");
    Ref it(py::check(PyObject_GetIter(o)));
    while (PyObject* item = PyIter_Next(it.get())) {
      // PyIter_Next hands over a new reference; holding it before the conversion releases it even
      // when float_item throws.
      Ref hold(item);
      out.push_back(float_item(item));
    }
    // The loop ends with null both when the iterator is exhausted and when it raised, so without
    // this test an error halfway would pass as a shorter list.
    if (PyErr_Occurred()) throw py::PyFail{};
    return out;
  });
}

// PyList_SET_ITEM takes over the reference of each new float, so none is released here. If a float
// cannot be made, `list` is dropped with its remaining slots still null, which list deallocation
// accepts.
PyObject* float_list_object(const std::vector<double>& v) {
  Ref list(py::check(PyList_New(static_cast<Py_ssize_t>(v.size()))));
  for (size_t i = 0; i < v.size(); ++i) PyList_SET_ITEM(list.get(), i, py::check(PyFloat_FromDouble(v[i])));
  return list.release();
}

// ---- covariance and averages -------------------------------------------------------------

KEL_FUNCTION(statistics, cov, "cov(a, rowvar=True)", "") {
  py::ArrayRef a = args.array(0);
  const bool rowvar = args.boolean_or(1, true);
  // With rowvar a 3 x 5 array holds 3 variables and gives a 3 x 3 matrix; without it the 5 columns
  // are the variables and the result is 5 x 5.
  return py::wrap_real(py::unwrap(covariance_matrix(a->data, rowvar)));
}

KEL_FUNCTION(statistics, corrcoef_qz, "corrcoef_qz(a)", "") {
  py::ArrayRef a = args.array(0);
  return py::wrap_real(py::unwrap(correlation_matrix(a->data)));
}

KEL_FUNCTION(statistics, average, "average(a, axis=None, weights=None, returned=False)", "") {
  py::ArrayRef a = args.array(0);
  const std::optional<int64_t> axis = args.axis(1);
  // Declared outside the `if` so that the borrow of the weights outlasts the kernel call, which
  // gets a bare pointer into it; null stands for no weights.
  std::optional<py::ArrayRef> w;
  if (args.has(2)) w.emplace(args.array(2));
  const bool returned = args.boolean_or(3, false);
  return py::wrap_real(py::unwrap(weighted_average(a->data, axis, w ? &(*w)->data : nullptr, returned)));
}

// ---- order statistics --------------------------------------------------------------------

KEL_FUNCTION(statistics, median, "median(x, axis=None)", "") {
  py::ArrayRef x = args.array(0);
  const std::optional<int64_t> axis = args.axis(1);
  // The missing q selects the median in the kernel shared with percentile; the false keeps no
  // reduced axis, as median offers no keepdims.
  return py::wrap_real(py::unwrap(order_statistic(x->data, std::nullopt, axis, false)));
}

KEL_FUNCTION(statistics, percentile, "percentile(x, q, axis=None, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  const double q = args.f64(1);
  const std::optional<int64_t> axis = args.axis(2);
  const bool keepdims = args.boolean_or(3, false);
  return py::wrap_real(py::unwrap(order_statistic(x->data, q, axis, keepdims)));
}

// ---- histograms and bin counts -----------------------------------------------------------

KEL_FUNCTION(statistics, histogram, "histogram(a, bins=10, range=None)", "") {
  py::ArrayRef a = args.array(0);
  const uint64_t bins = args.u64_or(1, 10);
  // The kernel relies on its caller to refuse an empty array. Standing before the range checks,
  // this also makes an empty array with a malformed range report the ValueError.
  if (a->size() == 0) py::raise(ApiError::value("Empty array"));
  std::optional<std::pair<double, double>> range;
  if (args.has(2)) {
    PyObject* r = args[2];
    // The size and item macros below do not check their operand, so the type test must come first.
    // A list [0, 1] is a TypeError, the tuple (0, 1, 2) a ValueError.
    if (!PyTuple_Check(r)) type_fail("Range must be a tuple");
    if (PyTuple_GET_SIZE(r) != 2) py::raise(ApiError::value("Range must have exactly 2 elements"));
    const double lower = float_item(PyTuple_GET_ITEM(r, 0));
    const double upper = float_item(PyTuple_GET_ITEM(r, 1));
    range.emplace(lower, upper);
  }
  Histogram h = py::unwrap(histogram(a->data, bins, range));
  return py::array_pair_to_tuple(NdArray::real(std::move(h.counts)), NdArray::real(std::move(h.edges)));
}

KEL_FUNCTION(statistics, histogram2d_qz, "histogram2d_qz(x, y, bins=10)", "") {
  py::ArrayRef x = args.array(0);
  py::ArrayRef y = args.array(1);
  const uint64_t bins = args.u64_or(2, 10);
  Histogram2d h = py::unwrap(histogram2d(x->data, y->data, bins));
  // Each new object goes straight into a Ref, so a later failure releases the earlier ones.
  // PyTuple_Pack takes its own references, hence the Refs may let go at the end. The result nests
  // as (counts, (x_edges, y_edges)), with the edges as lists of floats.
  Ref counts(py::wrap_real(std::move(h.counts)));
  Ref xe(float_list_object(h.x_edges));
  Ref ye(float_list_object(h.y_edges));
  Ref edges(py::check(PyTuple_Pack(2, xe.get(), ye.get())));
  return py::check(PyTuple_Pack(2, counts.get(), edges.get()));
}

KEL_FUNCTION(statistics, bincount, "bincount(x, minlength=0)", "") {
  py::ArrayRef x = args.array(0);
  const uint64_t minlength = args.u64_or(1, 0);
  return py::wrap_real(py::unwrap(stats::bincount(x->data, minlength)));
}

KEL_FUNCTION(statistics, bincount_weighted, "bincount_weighted(x, weights, minlength=0)", "") {
  py::ArrayRef x = args.array(0);
  py::ArrayRef w = args.array(1);
  const uint64_t minlength = args.u64_or(2, 0);
  return py::wrap_real(py::unwrap(stats::bincount_weighted(x->data, w->data, minlength)));
}

KEL_FUNCTION(statistics, digitize, "digitize(x, bins)", "") {
  py::ArrayRef x = args.array(0);
  py::ArrayRef bins = args.array(1);
  // The kernel returns a plain Array rather than a Result, so there is no error to unwrap, unlike
  // in the bin counts above.
  return py::wrap_real(stats::digitize(x->data, bins->data));
}

// ---- differences, integration, cleaning --------------------------------------------------

KEL_FUNCTION(statistics, gradient, "gradient(f)", "") {
  py::ArrayRef f = args.array(0);
  // The whole ndarray goes in, not just its real data, because this kernel reads the imaginary
  // part as well.
  return py::wrap_ndarray(py::unwrap(stats::gradient(*f)));
}

KEL_FUNCTION(statistics, diff, "diff(a, n=1, axis=...)", "") {
  py::ArrayRef a = args.array(0);
  const int64_t n = args.i64_or(1, 1);
  // An absent axis reaches the kernel as -1, so resolving a negative axis is left to diff.
  const int64_t axis = args.i64_or(2, -1);
  return py::wrap_real(py::unwrap(stats::diff(a->data, n, axis)));
}

KEL_FUNCTION(statistics, trapz, "trapz(y, dx=1.0)", "") {
  py::ArrayRef y = args.array(0);
  const double dx = args.f64_or(1, 1.0);
  return py::wrap_real(stats::trapz(y->data, dx));
}

KEL_FUNCTION(statistics, ediff1d, "ediff1d(ary, to_end=None, to_begin=None)", "") {
  py::ArrayRef a = args.array(0);
  // Both lists have the same type and the kernel takes the end before the beginning, so swapping
  // them would compile and put the values at the wrong ends.
  const std::vector<double> to_end = float_list(args, 1);
  const std::vector<double> to_begin = float_list(args, 2);
  return py::wrap_real(stats::ediff1d(a->data, to_end, to_begin));
}

KEL_FUNCTION(statistics, nan_to_num, "nan_to_num(x, nan=0.0, posinf=None, neginf=None)", "") {
  py::ArrayRef x = args.array(0);
  // The largest finite double, about 1.8e308, replaces an infinity when no value is given; its
  // negation is the lowest one, whereas numeric_limits::min() is a tiny positive number.
  constexpr double big = std::numeric_limits<double>::max();
  const double nan = args.f64_or(1, 0.0);
  const double posinf = args.f64_opt(2).value_or(big);
  const double neginf = args.f64_opt(3).value_or(-big);
  return py::wrap_real(stats::nan_to_num(x->data, nan, posinf, neginf));
}

KEL_FUNCTION(statistics, trim_zeros, "trim_zeros(filt, trim=\"fb\")", "") {
  py::ArrayRef f = args.array(0);
  const std::string trim = args.has(1) ? args.str(1) : std::string("fb");
  // Only the presence of the lower-case letters counts: "fb" and "bf" both trim the two ends, "f"
  // the front alone, and "x" neither, without an error.
  const bool front = trim.find('f') != std::string::npos, back = trim.find('b') != std::string::npos;
  return py::wrap_real(stats::trim_zeros(f->data, front, back));
}

}  // namespace
}  // namespace kel::stats

