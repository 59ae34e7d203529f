// The comparison instances of the broadcasting engine: 1.0 where the relation holds, +0.0
// elsewhere; any NaN gives 0.0. Equality holds within the absolute tolerance 1e-12. The rules
// are those of the core (lib/core/rules.hpp).
#pragma once
#include <cmath>
#include <optional>

#include "lib/core/array.hpp"
#include "lib/core/broadcast.hpp"
#include "lib/core/errors.hpp"
#include "lib/core/rules.hpp"

namespace kel {

KResult<Array> broadcast_equal(const Array& a, const Array& b);
KResult<Array> broadcast_not_equal(const Array& a, const Array& b);
KResult<Array> broadcast_less(const Array& a, const Array& b);
KResult<Array> broadcast_less_equal(const Array& a, const Array& b);
KResult<Array> broadcast_greater(const Array& a, const Array& b);
KResult<Array> broadcast_greater_equal(const Array& a, const Array& b);

// Every element x of an array against a number s (x op s), as element_add_scalar.
Array element_eq_scalar(const Array& x, double s);
Array element_ne_scalar(const Array& x, double s);
Array element_lt_scalar(const Array& x, double s);
Array element_le_scalar(const Array& x, double s);
Array element_gt_scalar(const Array& x, double s);
Array element_ge_scalar(const Array& x, double s);

// The rich comparison's 0-d forms (as held_instance, arith.hpp), by comparison code 0 (<) to
// 5 (>=): two 0-d arrays through the instance's route, a 0-d x against a number through the
// map's.
std::optional<double> held_compare(int code, const Array& a, const Array& b);
std::optional<double> held_compare_number(int code, const Array& x, double s);

}  // namespace kel
