// Python entry points of the reductions, extremes, spread and running totals, and the
// ndarray methods that share their kernels. Module functions release the interpreter lock
// around the kernel (ptp and the _axis searches keep it); methods keep it, except cumsum and
// cumprod. The borrow of the array is held throughout either way.
#include "lib/py/py.hpp"
#include "statistics/statistics.hpp"

namespace kel::stats {
namespace {

using Reduce = Result<NdArray> (*)(const NdArray&, std::optional<int64_t>, bool);

// (x or self, axis, keepdims) from argument slot `first` on.
PyObject* reduce_call(py::Args& args, const py::ArrayRef& x, size_t first, Reduce f, bool release) {
  // The arguments are read before the kernel runs, while the interpreter lock is still held, since
  // they are Python objects.
  const std::optional<int64_t> axis = args.axis(first);
  const bool keepdims = args.boolean_or(first + 1, false);
  if (!release) return py::wrap_ndarray(py::unwrap(f(*x, axis, keepdims)));
  // Only the kernel runs inside released(); unwrapping the result and building the Python object
  // happen after the lock is back.
  return py::wrap_ndarray(py::unwrap(py::released([&] { return f(*x, axis, keepdims); })));
}

// Serves both std and var, with root choosing between them. ddof sits between axis and keepdims,
// so keepdims is at first + 2 here and at first + 1 in reduce_call.
PyObject* spread_call(py::Args& args, const py::ArrayRef& x, size_t first, bool root, bool release) {
  const std::optional<int64_t> axis = args.axis(first);
  const uint64_t ddof = args.u64_or(first + 1, 0);
  const bool keepdims = args.boolean_or(first + 2, false);
  // Captures by reference, which holds because run is called before this function returns on
  // either path.
  auto run = [&] { return variance_reduce(*x, axis, ddof, keepdims, root); };
  if (!release) return py::wrap_ndarray(py::unwrap(run()));
  return py::wrap_ndarray(py::unwrap(py::released(run)));
}

// PyLong_FromUnsignedLongLong can return null when it fails to allocate, hence the check around
// it.
PyObject* position(uint64_t p) { return py::check(PyLong_FromUnsignedLongLong(p)); }

// A missing argument means no axis. The _axis searches take a 32-bit axis, unlike the 64-bit one
// that args.axis gives the reductions.
std::optional<int32_t> axis32(py::Args& args, size_t i) {
  return args.has(i) ? std::optional<int32_t>(args.i32(i)) : std::nullopt;
}

PyObject* running_call(py::Args& args, Running kind) {
  py::ArrayRef s = py::self_shared(args.self());
  const std::optional<int64_t> axis = args.axis(0);
  std::optional<size_t> k;
  // The axis is resolved once, before any kernel starts, and the same k then serves the real and
  // the imaginary pass. Without an axis, k stays empty.
  if (axis) k = py::unwrap(check_axis(*axis, s->ndim(), "Axis out of bounds"));
  // A complex product mixes the parts, so it cannot be run on each separately: (1 + i)(1 + i) is
  // 2i, while separate products would give 1 and 1. This call is not wrapped in released() here,
  // unlike the two below.
  if (kind == Running::Product && s->imag) return py::wrap_ndarray(running_complex_product(*s, k));
  Array re = py::released([&] { return running_part(s->data, k, kind); });
  if (!s->imag) return py::wrap_real(std::move(re));
  // Reached only for complex sums, which do split by part. The lock is taken back between the two
  // passes.
  Array im = py::released([&] { return running_part(*s->imag, k, kind); });
  return py::wrap_ndarray(NdArray::complex(std::move(re), std::move(im)));
}

// ---- module functions --------------------------------------------------------------------

KEL_FUNCTION_NAMED(statistics, f_sum, "sum", "sum(x, axis=None, keepdims=False)", "") {
  // The array fills slot 0 of a module function, so its options start at slot 1; in the methods
  // the array is self and they start at slot 0.
  py::ArrayRef x = args.array(0);
  return reduce_call(args, x, 1, sum_reduce, true);
}

KEL_FUNCTION_NAMED(statistics, f_prod, "prod", "prod(x, axis=None, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  return reduce_call(args, x, 1, prod_reduce, true);
}

KEL_FUNCTION_NAMED(statistics, f_mean, "mean", "mean(x, axis=None, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  return reduce_call(args, x, 1, mean_reduce, true);
}

KEL_FUNCTION_NAMED(statistics, f_std, "std", "std(x, axis=None, ddof=0, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  // The two flags are root, then release: std takes the root, and var below passes false for it.
  return spread_call(args, x, 1, true, true);
}

KEL_FUNCTION_NAMED(statistics, f_var, "var", "var(x, axis=None, ddof=0, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  return spread_call(args, x, 1, false, true);
}

KEL_FUNCTION_NAMED(statistics, f_min, "min", "min(x, axis=None, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  return reduce_call(args, x, 1, min_reduce, true);
}

KEL_FUNCTION_NAMED(statistics, f_max, "max", "max(x, axis=None, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  return reduce_call(args, x, 1, max_reduce, true);
}

KEL_FUNCTION_NAMED(statistics, f_argmin, "argmin", "argmin(x)", "") {
  py::ArrayRef x = args.array(0);
  // The search yields a plain integer, turned into a Python int only once the lock is held again.
  return position(py::unwrap(py::released([&] { return argmin_flat(*x); })));
}

KEL_FUNCTION_NAMED(statistics, f_argmax, "argmax", "argmax(x)", "") {
  py::ArrayRef x = args.array(0);
  return position(py::unwrap(py::released([&] { return argmax_flat(*x); })));
}

// Has no keepdims argument, so it calls its kernel directly instead of going through reduce_call.
KEL_FUNCTION_NAMED(statistics, f_ptp, "ptp", "ptp(x, axis=None)", "") {
  py::ArrayRef x = args.array(0);
  const std::optional<int64_t> axis = args.axis(1);
  return py::wrap_ndarray(py::unwrap(ptp_reduce(*x, axis)));
}

// Returns an ndarray even when axis is left out, whereas argmax returns a Python int.
KEL_FUNCTION_NAMED(statistics, f_argmax_axis, "argmax_axis", "argmax_axis(a, axis=None)", "") {
  py::ArrayRef a = args.array(0);
  return py::wrap_ndarray(py::unwrap(argmax_axis(*a, axis32(args, 1))));
}

KEL_FUNCTION_NAMED(statistics, f_argmin_axis, "argmin_axis", "argmin_axis(a, axis=None)", "") {
  py::ArrayRef a = args.array(0);
  return py::wrap_ndarray(py::unwrap(argmin_axis(*a, axis32(args, 1))));
}

// ---- ndarray methods ---------------------------------------------------------------------

KEL_METHOD(ndarray, m_sum, "sum", "sum($self, axis=None, keepdims=False)", "") {
  // Shares sum_reduce with the module function, so a change to that kernel shows in both; only the
  // slot offset and the release flag differ.
  py::ArrayRef s = py::self_shared(args.self());
  return reduce_call(args, s, 0, sum_reduce, false);
}

KEL_METHOD(ndarray, m_mean, "mean", "mean($self, axis=None, keepdims=False)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  return reduce_call(args, s, 0, mean_reduce, false);
}

KEL_METHOD(ndarray, m_prod, "prod", "prod($self, axis=None, keepdims=False)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  return reduce_call(args, s, 0, prod_reduce, false);
}

KEL_METHOD(ndarray, m_std, "std", "std($self, axis=None, ddof=0, keepdims=False)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  // The final false keeps the lock during the kernel, while root stays true as in the module's
  // std.
  return spread_call(args, s, 0, true, false);
}

KEL_METHOD(ndarray, m_var, "var", "var($self, axis=None, ddof=0, keepdims=False)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  return spread_call(args, s, 0, false, false);
}

KEL_METHOD(ndarray, m_min, "min", "min($self, axis=None, keepdims=False)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  return reduce_call(args, s, 0, min_reduce, false);
}

KEL_METHOD(ndarray, m_max, "max", "max($self, axis=None, keepdims=False)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  return reduce_call(args, s, 0, max_reduce, false);
}

// Declared without arguments, so it receives self directly and there is no args to read an axis
// from. The search covers the flattened array.
KEL_METHOD_NOARGS(ndarray, m_argmin, "argmin", "argmin($self)", "") {
  py::ArrayRef s = py::self_shared(self);
  return position(py::unwrap(argmin_flat(*s)));
}

KEL_METHOD_NOARGS(ndarray, m_argmax, "argmax", "argmax($self)", "") {
  py::ArrayRef s = py::self_shared(self);
  return position(py::unwrap(argmax_flat(*s)));
}

// Complex input is summed as two independent real passes in running_call.
KEL_METHOD(ndarray, m_cumsum, "cumsum", "cumsum($self, axis=None)", "") { return running_call(args, Running::Sum); }

// Real input takes the same path as cumsum; complex input branches off to running_complex_product,
// after the axis has been checked.
KEL_METHOD(ndarray, m_cumprod, "cumprod", "cumprod($self, axis=None)", "") {
  return running_call(args, Running::Product);
}

}  // namespace
}  // namespace kel::stats

