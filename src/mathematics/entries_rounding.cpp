// round, clip and the ndarray methods clip, __round__, conj and conjugate.
#include "lib/py/py.hpp"
#include "mathematics/mathematics.hpp"

namespace kel::math {

namespace {

// None selects rounding without digits, which round_array receives as an empty optional. The index
// differs by caller: 1 for the function, 0 for the method, whose self is not counted among the
// arguments.
std::optional<int32_t> ndigits_arg(const py::Args& args, size_t i) {
  if (args[i] == Py_None) return std::nullopt;
  return args.i32(i);
}

}  // namespace

// Only the real data is passed on, so the result is real even for a complex x.
KEL_FUNCTION_NAMED(math, f_round, "round", "round(x, ndigits)", "") {
  py::ArrayRef x = args.array(0);
  const std::optional<int32_t> nd = ndigits_arg(args, 1);
  return py::wrap_real(round_array(x->data, nd));
}

// The bounds are plain scalars, read in order after the array, so a bad a_min is reported before a
// bad a_max.
KEL_FUNCTION_NAMED(math, f_clip, "clip", "clip(a, a_min, a_max)", "") {
  py::ArrayRef a = args.array(0);
  const double lo = args.f64(1);
  const double hi = args.f64(2);
  return py::wrap_real(clip_array(a->data, lo, hi));
}

KEL_METHOD(ndarray, m_round, "__round__", "__round__($self, ndigits)", "") {
  py::ArrayRef self = py::self_shared(args.self());
  const std::optional<int32_t> nd = ndigits_arg(args, 0);
  return py::wrap_real(round_array(self->data, nd));
}

// Shares clip_array with the function clip, so the two give the same values.
KEL_METHOD(ndarray, m_clip, "clip", "clip($self, a_min, a_max)", "") {
  py::ArrayRef self = py::self_shared(args.self());
  const double lo = args.f64(0);
  const double hi = args.f64(1);
  return py::wrap_real(clip_array(self->data, lo, hi));
}

KEL_METHOD_NOARGS(ndarray, m_conj, "conj", "conj($self)", "共轭（复数取反虚部；实数返回自身副本）。") {
  py::ArrayRef s = py::self_shared(self);
  return py::wrap_ndarray(conjugate_array(*s));
}

// The same kernel as conj under a second name; a change to one belongs in both.
KEL_METHOD_NOARGS(ndarray, m_conjugate, "conjugate", "conjugate($self)", "") {
  py::ArrayRef s = py::self_shared(self);
  return py::wrap_ndarray(conjugate_array(*s));
}

}  // namespace kel::math
