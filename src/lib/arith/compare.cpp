// The comparison instances and the module functions greater ... less_equal (interpreter lock
// kept for the whole call). Only `data` is read: complex operands compare by real parts.
#include "lib/arith/compare.hpp"

#include "lib/arith/held.hpp"
#include "lib/py/py.hpp"

namespace kel {

using engine::Side;

// Each instance differs only in the rule it hands to broadcast_binary, which takes x from a and y
// from b. The order matters for the four ordering rules: with a = 2 and b = 3, broadcast_less
// gives 1.0 and broadcast_greater 0.0.
KResult<Array> broadcast_equal(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::Equal{}); }
KResult<Array> broadcast_not_equal(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::NotEqual{}); }
KResult<Array> broadcast_less(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::Less{}); }
KResult<Array> broadcast_less_equal(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::LessEqual{}); }
KResult<Array> broadcast_greater(const Array& a, const Array& b) { return broadcast_binary(a, b, rules::Greater{}); }
KResult<Array> broadcast_greater_equal(const Array& a, const Array& b) {
  return broadcast_binary(a, b, rules::GreaterEqual{});
}

// Side::Second puts s on the right of the relation. There are no forms with s on the left, since s
// < x is the same test as x > s; a caller holding the number first has to pick the mirrored map.
Array element_eq_scalar(const Array& x, double s) { return map_with_scalar<Side::Second>(x, s, rules::Equal{}); }
Array element_ne_scalar(const Array& x, double s) { return map_with_scalar<Side::Second>(x, s, rules::NotEqual{}); }
Array element_lt_scalar(const Array& x, double s) { return map_with_scalar<Side::Second>(x, s, rules::Less{}); }
Array element_le_scalar(const Array& x, double s) { return map_with_scalar<Side::Second>(x, s, rules::LessEqual{}); }
Array element_gt_scalar(const Array& x, double s) { return map_with_scalar<Side::Second>(x, s, rules::Greater{}); }
Array element_ge_scalar(const Array& x, double s) {
  return map_with_scalar<Side::Second>(x, s, rules::GreaterEqual{});
}

// The rank test comes first because held_pair reads exactly one element from each pointer. An
// array of shape (1) is turned away too, although it holds one element, as its result would not be
// 0-d.
std::optional<double> held_compare(int code, const Array& a, const Array& b) {
  if (a.ndim() != 0 || b.ndim() != 0) return std::nullopt;
  // The codes follow Python's Py_LT to Py_GE, so a slot's op value can select the rule directly;
  // renumbering a case would silently change an operator.
  switch (code) {
    case 0: return held::held_pair(rules::Less{}, a, b);
    case 1: return held::held_pair(rules::LessEqual{}, a, b);
    case 2: return held::held_pair(rules::Equal{}, a, b);
    case 3: return held::held_pair(rules::NotEqual{}, a, b);
    case 4: return held::held_pair(rules::Greater{}, a, b);
    case 5: return held::held_pair(rules::GreaterEqual{}, a, b);
  }
  // Reached only by a code outside 0 to 5.
  return std::nullopt;
}

// x is the left operand whatever the code: x = 2, s = 3 and code 0 give 1.0, code 4 gives 0.0.
std::optional<double> held_compare_number(int code, const Array& x, double s) {
  if (x.ndim() != 0) return std::nullopt;
  switch (code) {
    case 0: return held::held_scalar_map<Side::Second>(rules::Less{}, x, s);
    case 1: return held::held_scalar_map<Side::Second>(rules::LessEqual{}, x, s);
    case 2: return held::held_scalar_map<Side::Second>(rules::Equal{}, x, s);
    case 3: return held::held_scalar_map<Side::Second>(rules::NotEqual{}, x, s);
    case 4: return held::held_scalar_map<Side::Second>(rules::Greater{}, x, s);
    case 5: return held::held_scalar_map<Side::Second>(rules::GreaterEqual{}, x, s);
  }
  return std::nullopt;
}

namespace {

// There is no branch on `imag`, unlike arith_call: 1+2i and 1+5i compare equal. The result is a
// real array of 1.0 and 0.0, not of booleans.
PyObject* compare_call(py::Args& args, KResult<Array> (*instance)(const Array&, const Array&)) {
  py::ArrayRef x1 = args.array(0);
  py::ArrayRef x2 = args.array(1);
  return py::wrap_real(py::unwrap(instance(x1->data, x2->data)));
}

KEL_FUNCTION(compare, greater, "greater(x1, x2)", "") { return compare_call(args, broadcast_greater); }
KEL_FUNCTION(compare, less, "less(x1, x2)", "") { return compare_call(args, broadcast_less); }
KEL_FUNCTION(compare, equal, "equal(x1, x2)", "") { return compare_call(args, broadcast_equal); }
KEL_FUNCTION(compare, not_equal, "not_equal(x1, x2)", "") { return compare_call(args, broadcast_not_equal); }
KEL_FUNCTION(compare, greater_equal, "greater_equal(x1, x2)", "") { return compare_call(args, broadcast_greater_equal); }
KEL_FUNCTION(compare, less_equal, "less_equal(x1, x2)", "") { return compare_call(args, broadcast_less_equal); }

}  // namespace

}  // namespace kel
