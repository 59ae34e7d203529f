// Python entry points of the NaN-ignoring family. All keep the interpreter lock (nansum also
// while it waits for the pool) and the borrow of their array throughout.
#include "lib/py/py.hpp"
#include "statistics/kernels.hpp"

namespace kel::stats {
namespace {

// Takes the argument positions common to the five reductions; an absent axis makes one lane of all
// elements.
PyObject* reduce_call(py::Args& args, NanReduce kind) {
  py::ArrayRef x = args.array(0);
  const std::optional<int64_t> axis = args.axis(1);
  const bool keepdims = args.boolean_or(2, false);
  return py::wrap_ndarray(py::unwrap(nan_reduce(*x, axis, keepdims, kind)));
}

PyObject* spread_call(py::Args& args, bool root) {
  py::ArrayRef x = args.array(0);
  const std::optional<int64_t> axis = args.axis(1);
  // Because ddof takes position 2, keepdims moves to 3 and reduce_call cannot serve here. For the
  // lane 1, NaN, 3 two values count: ddof=1 gives variance 2, ddof=2 gives NaN.
  const uint64_t ddof = args.u64_or(2, 0);
  const bool keepdims = args.boolean_or(3, false);
  return py::wrap_ndarray(py::unwrap(nan_variance(x->data, axis, ddof, keepdims, root)));
}

// Positions count the NaNs they skip: for NaN, 5, 2 the largest is at 1 and the smallest at 2. A
// result of 0 can also mean a lane of NaNs only.
PyObject* arg_call(py::Args& args, bool largest) {
  py::ArrayRef a = args.array(0);
  const std::optional<int64_t> axis = args.axis(1);
  return py::wrap_ndarray(py::unwrap(nan_arg_extreme(*a, axis, largest)));
}

// A NaN repeats the running value: 2, NaN, 3 gives 2, 2, 5 as sums and 2, 2, 6 as products.
PyObject* running_call(py::Args& args, bool product) {
  py::ArrayRef x = args.array(0);
  const std::optional<int64_t> axis = args.axis(1);
  return py::wrap_ndarray(py::unwrap(nan_running(*x, axis, product)));
}

KEL_FUNCTION(statistics, nansum, "nansum(x, axis=None, keepdims=False)", "沿轴求和（NaN 视为 0）。") {
  // A lane of NaNs only sums to 0, not NaN.
  return reduce_call(args, NanReduce::Sum);
}

KEL_FUNCTION(statistics, nanprod, "nanprod(x, axis=None, keepdims=False)", "沿轴求积（NaN 视为 1）。") {
  // Likewise the product of NaNs only is 1.
  return reduce_call(args, NanReduce::Prod);
}

KEL_FUNCTION(statistics, nanmax, "nanmax(x, axis=None, keepdims=False)", "沿轴求最大值（忽略 NaN；若全为 NaN 则返回 NaN）。") {
  return reduce_call(args, NanReduce::Max);
}

KEL_FUNCTION(statistics, nanmin, "nanmin(x, axis=None, keepdims=False)", "沿轴求最小值（忽略 NaN；若全为 NaN 则返回 NaN）。") {
  return reduce_call(args, NanReduce::Min);
}

KEL_FUNCTION(statistics, nanmean, "nanmean(x, axis=None, keepdims=False)", "沿轴求均值（忽略 NaN；若全为 NaN 则返回 NaN）。") {
  // The divisor is the count of non-NaN values: 1, NaN, 3 averages to 2.
  return reduce_call(args, NanReduce::Mean);
}

KEL_FUNCTION(statistics, nanvar, "nanvar(x, axis=None, ddof=0, keepdims=False)",
             "沿轴求方差（忽略 NaN；若有效元素数 <= ddof 则返回 NaN）。") {
  return spread_call(args, false);
}

KEL_FUNCTION(statistics, nanstd, "nanstd(x, axis=None, ddof=0, keepdims=False)", "沿轴求标准差（忽略 NaN）。") {
  // The same computation as nanvar, with the root taken by the kernel, so both share the ddof
  // rule.
  return spread_call(args, true);
}

KEL_FUNCTION(statistics, nanargmax_axis, "nanargmax_axis(a, axis=None)", "沿轴求最大值索引（忽略 NaN；若全为 NaN 则返回 0）。") {
  return arg_call(args, true);
}

KEL_FUNCTION(statistics, nanargmin_axis, "nanargmin_axis(a, axis=None)", "沿轴求最小值索引（忽略 NaN；若全为 NaN 则返回 0）。") {
  return arg_call(args, false);
}

KEL_FUNCTION(statistics, nancumsum, "nancumsum(x, axis=None)", "累积和（NaN 视为 0）。axis=None 时按扁平展开。") {
  return running_call(args, false);
}

KEL_FUNCTION(statistics, nancumprod, "nancumprod(x, axis=None)", "累积积（NaN 视为 1）。axis=None 时按扁平展开。") {
  return running_call(args, true);
}

}  // namespace
}  // namespace kel::stats

