// Python entry points of masked_select and iscomplex_cpx, which the module body adds itself.
#include <cmath>

#include "lib/py/py.hpp"
#include "searching/searching.hpp"

namespace kel::searching {
namespace {

using py::Ref;

KEL_FUNCTION(indexing, masked_select, "masked_select(a, mask, block)",
             "掩码覆盖 a 的前导轴，block 为其余各轴的元素个数；按行优先顺序取出每个真掩码元素对应的块，"
             "拼接成一维结果。只做一次计数、一次分配和整块复制，不为每个元素创建 Python 对象，"
             "比它取代的逐元素 Python 循环（百万元素时需数百毫秒）快数百倍。") {
  py::ArrayRef a = args.array(0);
  py::ArrayRef mask = args.array(1);
  const uint64_t block = args.u64(2);
  return py::wrap_real(py::unwrap(searching::masked_select(a->data, mask->data, block)));
}

KEL_FUNCTION(indexing, iscomplex_cpx, "iscomplex_cpx(data)", "") {
  PyObject* data = args[0];
  args.with_note(0, [&] { py::require_sequence(data, "arrays"); });
  std::vector<double> out;
  out.reserve(py::item_capacity(data));
  Ref it(py::check(PyObject_GetIter(data)));
  while (PyObject* item = PyIter_Next(it.get())) {
    Ref hold(item);
    Ref im(py::check(PyObject_GetAttrString(item, "imag")));
    const double v = PyFloat_AsDouble(im.get());
    if (v == -1.0 && PyErr_Occurred()) throw py::PyFail{};
    out.push_back(std::fabs(v) > 1e-12 ? 1.0 : 0.0);
  }
  if (PyErr_Occurred()) throw py::PyFail{};
  return py::wrap_real(Array::vector(out));
}

}  // namespace
}  // namespace kel::searching

