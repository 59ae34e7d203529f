// Python entry point of iscomplex_cpx, which the module body adds itself.
#include <cmath>

#include "lib/py/py.hpp"

namespace kel::searching {
namespace {

using py::Ref;

KEL_FUNCTION(indexing, iscomplex_cpx, "iscomplex_cpx(data)", "") {
  PyObject* data = args[0];
  args.with_note(0, [&] { py::require_sequence(data, "arrays"); });
  std::vector<double> out;
  out.reserve(py::item_capacity(data));
  Ref it(py::check(PyObject_GetIter(data)));
  while (PyObject* item = PyIter_Next(it.get())) {
    // hold drops the item's reference on each turn, throws included.
    Ref hold(item);
    Ref im(py::check(PyObject_GetAttrString(item, "imag")));
    const double v = PyFloat_AsDouble(im.get());
    // -1.0 is both a valid result and the error mark, so the error state decides.
    if (v == -1.0 && PyErr_Occurred()) throw py::PyFail{};
    // NaN compares false and gives 0.0.
    out.push_back(std::fabs(v) > 1e-12 ? 1.0 : 0.0);
  }
  // PyIter_Next returns null at the end and on failure alike.
  if (PyErr_Occurred()) throw py::PyFail{};
  return py::wrap_real(Array::vector(out));
}

}  // namespace
}  // namespace kel::searching

