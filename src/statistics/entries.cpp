// Python entry points of the reductions, extremes, spread and running totals, and the
// ndarray methods that share their kernels. Module functions release the interpreter lock
// around the kernel (ptp and the _axis searches keep it); methods keep it, except cumsum and
// cumprod. The borrow of the array is held throughout either way.
#include "lib/py/py.hpp"
#include "lib/py/registry.hpp"
#include "statistics/statistics.hpp"

namespace kel::stats {
namespace {

using Reduce = Result<NdArray> (*)(const NdArray&, std::optional<int64_t>, bool);

// (x or self, axis, keepdims) from argument slot `first` on.
PyObject* reduce_call(py::Args& args, const py::ArrayRef& x, size_t first, Reduce f, bool release) {
  const std::optional<int64_t> axis = args.axis(first);
  const bool keepdims = args.boolean_or(first + 1, false);
  if (!release) return py::wrap_ndarray(py::unwrap(f(*x, axis, keepdims)));
  return py::wrap_ndarray(py::unwrap(py::released([&] { return f(*x, axis, keepdims); })));
}

PyObject* spread_call(py::Args& args, const py::ArrayRef& x, size_t first, bool root, bool release) {
  const std::optional<int64_t> axis = args.axis(first);
  const uint64_t ddof = args.u64_or(first + 1, 0);
  const bool keepdims = args.boolean_or(first + 2, false);
  auto run = [&] { return variance_reduce(*x, axis, ddof, keepdims, root); };
  if (!release) return py::wrap_ndarray(py::unwrap(run()));
  return py::wrap_ndarray(py::unwrap(py::released(run)));
}

PyObject* position(uint64_t p) { return py::check(PyLong_FromUnsignedLongLong(p)); }

std::optional<int32_t> axis32(py::Args& args, size_t i) {
  return args.has(i) ? std::optional<int32_t>(args.i32(i)) : std::nullopt;
}

PyObject* running_call(py::Args& args, Running kind) {
  py::ArrayRef s = py::self_shared(args.self());
  const std::optional<int64_t> axis = args.axis(0);
  std::optional<size_t> k;
  if (axis) k = py::unwrap(check_axis(*axis, s->ndim(), "Axis out of bounds"));
  if (kind == Running::Product && s->imag) return py::wrap_ndarray(running_complex_product(*s, k));
  Array re = py::released([&] { return running_part(s->data, k, kind); });
  if (!s->imag) return py::wrap_real(std::move(re));
  Array im = py::released([&] { return running_part(*s->imag, k, kind); });
  return py::wrap_ndarray(NdArray::complex(std::move(re), std::move(im)));
}

// ---- module functions --------------------------------------------------------------------

KEL_FUNCTION_NAMED(f_sum, "sum", "sum(x, axis=None, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  return reduce_call(args, x, 1, sum_reduce, true);
}

KEL_FUNCTION_NAMED(f_prod, "prod", "prod(x, axis=None, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  return reduce_call(args, x, 1, prod_reduce, true);
}

KEL_FUNCTION_NAMED(f_mean, "mean", "mean(x, axis=None, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  return reduce_call(args, x, 1, mean_reduce, true);
}

KEL_FUNCTION_NAMED(f_std, "std", "std(x, axis=None, ddof=0, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  return spread_call(args, x, 1, true, true);
}

KEL_FUNCTION_NAMED(f_var, "var", "var(x, axis=None, ddof=0, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  return spread_call(args, x, 1, false, true);
}

KEL_FUNCTION_NAMED(f_min, "min", "min(x, axis=None, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  return reduce_call(args, x, 1, min_reduce, true);
}

KEL_FUNCTION_NAMED(f_max, "max", "max(x, axis=None, keepdims=False)", "") {
  py::ArrayRef x = args.array(0);
  return reduce_call(args, x, 1, max_reduce, true);
}

KEL_FUNCTION_NAMED(f_argmin, "argmin", "argmin(x)", "") {
  py::ArrayRef x = args.array(0);
  return position(py::unwrap(py::released([&] { return argmin_flat(*x); })));
}

KEL_FUNCTION_NAMED(f_argmax, "argmax", "argmax(x)", "") {
  py::ArrayRef x = args.array(0);
  return position(py::unwrap(py::released([&] { return argmax_flat(*x); })));
}

KEL_FUNCTION_NAMED(f_ptp, "ptp", "ptp(x, axis=None)", "") {
  py::ArrayRef x = args.array(0);
  const std::optional<int64_t> axis = args.axis(1);
  return py::wrap_ndarray(py::unwrap(ptp_reduce(*x, axis)));
}

KEL_FUNCTION_NAMED(f_argmax_axis, "argmax_axis", "argmax_axis(a, axis=None)", "") {
  py::ArrayRef a = args.array(0);
  return py::wrap_ndarray(py::unwrap(argmax_axis(*a, axis32(args, 1))));
}

KEL_FUNCTION_NAMED(f_argmin_axis, "argmin_axis", "argmin_axis(a, axis=None)", "") {
  py::ArrayRef a = args.array(0);
  return py::wrap_ndarray(py::unwrap(argmin_axis(*a, axis32(args, 1))));
}

// ---- ndarray methods ---------------------------------------------------------------------

KEL_METHOD(m_sum, "sum", "ndarray", "sum($self, axis=None, keepdims=False)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  return reduce_call(args, s, 0, sum_reduce, false);
}

KEL_METHOD(m_mean, "mean", "ndarray", "mean($self, axis=None, keepdims=False)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  return reduce_call(args, s, 0, mean_reduce, false);
}

KEL_METHOD(m_prod, "prod", "ndarray", "prod($self, axis=None, keepdims=False)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  return reduce_call(args, s, 0, prod_reduce, false);
}

KEL_METHOD(m_std, "std", "ndarray", "std($self, axis=None, ddof=0, keepdims=False)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  return spread_call(args, s, 0, true, false);
}

KEL_METHOD(m_var, "var", "ndarray", "var($self, axis=None, ddof=0, keepdims=False)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  return spread_call(args, s, 0, false, false);
}

KEL_METHOD(m_min, "min", "ndarray", "min($self, axis=None, keepdims=False)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  return reduce_call(args, s, 0, min_reduce, false);
}

KEL_METHOD(m_max, "max", "ndarray", "max($self, axis=None, keepdims=False)", "") {
  py::ArrayRef s = py::self_shared(args.self());
  return reduce_call(args, s, 0, max_reduce, false);
}

KEL_METHOD_NOARGS(m_argmin, "argmin", "argmin($self)", "") {
  py::ArrayRef s = py::self_shared(self);
  return position(py::unwrap(argmin_flat(*s)));
}

KEL_METHOD_NOARGS(m_argmax, "argmax", "argmax($self)", "") {
  py::ArrayRef s = py::self_shared(self);
  return position(py::unwrap(argmax_flat(*s)));
}

KEL_METHOD(m_cumsum, "cumsum", "ndarray", "cumsum($self, axis=None)", "") { return running_call(args, Running::Sum); }

KEL_METHOD(m_cumprod, "cumprod", "ndarray", "cumprod($self, axis=None)", "") {
  return running_call(args, Running::Product);
}

}  // namespace
}  // namespace kel::stats

namespace kel::reg {

static Functions statistics_defs() {
  using namespace kel::stats;
  static const PyMethodDef defs[] = {f_sum_def, f_prod_def,   f_mean_def,   f_std_def,        f_var_def,
                                     f_min_def, f_max_def,    f_argmin_def, f_argmax_def,     f_ptp_def,
                                     f_argmax_axis_def,       f_argmin_axis_def};
  return defs;
}
KEL_REGISTER_FUNCTIONS(statistics, statistics_defs());

static void ndarray_items_statistics(ClassItems& it) {
  using namespace kel::stats;
  for (const PyMethodDef& d : {m_sum_def, m_mean_def, m_prod_def, m_std_def, m_var_def, m_min_def, m_max_def,
                               m_argmin_def, m_argmax_def, m_cumsum_def, m_cumprod_def})
    it.methods.push_back(d);
}
KEL_REGISTER_ITEMS(ndarray, statistics, ndarray_items_statistics);

}  // namespace kel::reg
