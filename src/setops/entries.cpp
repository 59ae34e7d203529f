// Python entry points of the distinct-value functions and the set operations.
#include "lib/py/py.hpp"
#include "setops/setops.hpp"

namespace kel::setops {
namespace {

KEL_FUNCTION(setops, unique, "unique(a)", "") {
  auto a = args.array(0);
  return py::wrap_real(unique_bits(a->data));
}

// The text signature only documents the defaults; the boolean_or fallbacks below apply them, so
// the two must be changed together.
KEL_FUNCTION(setops, unique_full, "unique_full(a, return_index=False, return_inverse=False, return_counts=False)", "") {
  auto a = args.array(0);
  const bool ri = args.boolean_or(1, false);
  const bool rv = args.boolean_or(2, false);
  const bool rc = args.boolean_or(3, false);
  return py::arrays_to_list(unique_full(a->data, ri, rv, rc));
}

// The axis takes position 1, so each flag sits one place later than in unique_full: a third
// positional True asks for indices here but for the inverse there.
KEL_FUNCTION(setops, unique_axis,
             "unique_axis(a, axis, return_index=False, return_inverse=False, return_counts=False, sorted=True)", "") {
  auto a = args.array(0);
  const int64_t axis = args.i64(1);
  const bool ri = args.boolean_or(2, false);
  const bool rv = args.boolean_or(3, false);
  const bool rc = args.boolean_or(4, false);
  // Unlike the other flags, this one falls back to true, so a call that leaves it out passes
  // sorted as true.
  const bool sorted = args.boolean_or(5, true);
  // unique_axis returns a result that may hold an error, so it goes through unwrap before the list
  // is built.
  return py::arrays_to_list(py::unwrap(unique_axis(a->data, axis, ri, rv, rc, sorted)));
}

KEL_FUNCTION(setops, unique_all_qz, "unique_all_qz(x)", "") {
  auto x = args.array(0);
  return py::arrays_to_list(unique_all(x->data));
}

// The set operations of two arrays share one entry shape.
template <Array (*Op)(const Array&, const Array&)>
PyObject* set_operation(py::Args& args) {
  // Argument order carries through to Op, which matters for setdiff1d, where swapping the operands
  // changes the answer.
  auto a = args.array(0);
  auto b = args.array(1);
  return py::wrap_real(Op(a->data, b->data));
}

KEL_FUNCTION(setops, intersect1d, "intersect1d(ar1, ar2)", "") { return set_operation<setops::intersect1d>(args); }
KEL_FUNCTION(setops, union1d, "union1d(ar1, ar2)", "") { return set_operation<setops::union1d>(args); }
KEL_FUNCTION(setops, setdiff1d, "setdiff1d(ar1, ar2)", "") { return set_operation<setops::setdiff1d>(args); }
KEL_FUNCTION(setops, setxor1d, "setxor1d(ar1, ar2)", "") { return set_operation<setops::setxor1d>(args); }

KEL_FUNCTION(setops, isin, "isin(element, test, invert=False)", "") {
  auto e = args.array(0);
  auto t = args.array(1);
  // The flag is handed down to setops::isin, and nothing is negated here afterwards.
  const bool invert = args.boolean_or(2, false);
  return py::wrap_real(setops::isin(e->data, t->data, invert));
}

}  // namespace
}  // namespace kel::setops

