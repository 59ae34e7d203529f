// Ranges and spaces (arange, linspace, logspace, geomspace) and coordinate grids (meshgrid).
#include <algorithm>
#include <cmath>
#include <string>

#include "creation/creation.hpp"
#include "lib/core/int64.hpp"
#include "lib/py/py.hpp"

namespace kel::creation {
namespace {

using namespace kel::py;

// A 1-D array over storage for `cap` elements of which the first `n` are set.
Array vector_of(Storage s, size_t n) { return Array::from_parts(std::move(s), Shape{n}, Strides{1}, 0); }

KEL_FUNCTION(creation, arange, "arange(start, stop, step=1.0)", "") {
  const double start = args.f64(0);
  const double stop = args.f64(1);
  const double step = args.f64_or(2, 1.0);
  if (step == 0.0) raise(ApiError::value("Step cannot be zero"));
  const double q = step > 0.0 ? (stop - start) / step : (start - stop) / (-step);
  // Only an upper bound, as rounding can add one: arange(1, 1.3, 0.1) has q just above 3, so c is
  // 4. arange_values then drops the fourth value, which is not below stop, and n is 3 in storage
  // for 4.
  const uint64_t c = float_to_uint64(std::ceil(q));  // NaN and q <= 0 give 0
  Storage s = Storage::uninit(c);  // refuses 2^60 elements and more with MemoryError
  const size_t n = arange_values(s.data(), c, start, stop, step);
  return wrap_real(vector_of(std::move(s), n));
}

// The values of linspace with the given divisor choice; num >= 2 or the special cases.
Array linspace_array(double start, double stop, uint64_t num, bool endpoint) {
  // Returned before the division, where endpoint would make the divisor 0.
  if (num == 1) return Array::vector(std::span<const double>(&start, 1));
  if (num == 0) raise(ApiError::value("Number of samples must be positive"));
  // With endpoint the samples span num - 1 gaps, otherwise num: five samples from 0 to 1 step by
  // 0.25 or by 0.2.
  const double step = (stop - start) / static_cast<double>(endpoint ? num - 1 : num);
  Storage s = Storage::uninit(num);
  linspace_values(s.data(), num, start, step);
  return vector_of(std::move(s), num);
}

KEL_FUNCTION(creation, linspace, "linspace(start, stop, num=50, endpoint=True)", "") {
  const double start = args.f64(0);
  const double stop = args.f64(1);
  const uint64_t num = args.u64_or(2, 50);
  const bool endpoint = args.boolean_or(3, true);
  return wrap_real(linspace_array(start, stop, num, endpoint));
}

KEL_FUNCTION(creation, logspace, "logspace(start, stop, num, base)", "") {
  const double start = args.f64(0);
  const double stop = args.f64(1);
  const uint64_t num = args.u64(2);
  const double base = args.f64(3);
  // linspace_array yields the lone exponent start for num 1 and raises for 0, so element 0 exists
  // when it is written. It also leaves num - 1 at least 1 for the division below.
  if (num <= 1) {
    Array a = linspace_array(start, stop, num, true);
    a.ptr()[0] = std::pow(base, a.ptr()[0]);
    return wrap_real(std::move(a));
  }
  const double step = (stop - start) / static_cast<double>(num - 1);
  Storage s = Storage::uninit(num);
  logspace_values(s.data(), num, start, step, base);
  return wrap_real(vector_of(std::move(s), num));
}

KEL_FUNCTION(creation, geomspace, "geomspace(start, stop, num)", "") {
  const double start = args.f64(0);
  const double stop = args.f64(1);
  const uint64_t num = args.u64(2);
  // A single sample is start itself, without the rounding of a trip through log and exp.
  if (num == 1) return wrap_real(Array::vector(std::span<const double>(&start, 1)));
  if (num == 0) raise(ApiError::value("Number of samples must be positive"));
  const double a = std::log(start), b = std::log(stop);
  // Even steps between logarithms give a constant ratio: geomspace(1, 100, 3) steps by log(10),
  // for about 1, 10, 100.
  const double step = (b - a) / static_cast<double>(num - 1);
  Storage s = Storage::uninit(num);
  geomspace_values(s.data(), num, a, step);
  return wrap_real(vector_of(std::move(s), num));
}

KEL_FUNCTION(creation, meshgrid, "meshgrid(*args, indexing=\"xy\")", "") {
  const std::string indexing = args.has(0) ? args.str(0) : std::string("xy");
  const bool matrix = indexing == "ij";
  auto inputs = args.varargs();
  if (inputs.empty()) raise(ApiError::value("Need at least one array"));
  // The values are copied while each input is borrowed; the borrow ends with its step.
  std::vector<Array> xs;
  xs.reserve(inputs.size());
  for (PyObject* o : inputs) {
    ArrayRef r = borrow_shared(o);
    // to_c matters beyond the copy: grid_values reads the values as one consecutive run, whatever
    // strides the input had.
    xs.push_back(r->data.to_c());
    if (xs.back().ndim() != 1) raise(ApiError::value("All inputs must be 1-D arrays"));
  }
  const size_t nin = xs.size();
  const bool cartesian = !matrix && nin >= 2;
  Shape shape(nin);
  std::vector<size_t> axis(nin);
  // axis[i] is the output axis along which input i varies; outside "ij" the first two trade
  // places. Inputs of lengths 3, 2, 4 get axes 1, 0, 2 and the shape (2, 3, 4), against (3, 2, 4)
  // for "ij".
  for (size_t i = 0; i < nin; ++i) axis[i] = cartesian && i < 2 ? 1 - i : i;
  for (size_t i = 0; i < nin; ++i) shape[axis[i]] = xs[i].dim(0);
  if (!checked_count(shape)) raise(ApiError::value("Broadcasting failed"));
  // Held by a Ref while it fills: if a later grid fails to allocate, the tuple is released with
  // the grids it already owns, and its unset slots are null, which tuple deallocation accepts.
  Ref tuple(check(PyTuple_New(static_cast<Py_ssize_t>(nin))));
  for (size_t i = 0; i < nin; ++i) {
    // Every output has the full shape, so memory grows with the number of inputs times the product
    // of their lengths.
    Array out = unwrap(Array::uninit(shape));
    grid_values(out.ptr(), shape, axis[i], xs[i].ptr());
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), wrap_real(std::move(out)));
  }
  return tuple.release();
}

}  // namespace

}  // namespace kel::creation
