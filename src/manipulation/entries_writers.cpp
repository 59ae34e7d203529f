// Python entry points of the in-place writers. The target is taken exclusively before any
// other argument, so passing it again as a source is refused ("Already mutably borrowed").
#include "lib/py/py.hpp"
#include "manipulation/manipulation.hpp"

namespace kel::manip {
namespace {

KEL_FUNCTION(manipulation, copyto, "copyto(dst, src)", "将 src 的值原地复制到 dst 中") {
  py::ArrayMut dst = args.array_mut(0);
  py::ArrayRef src = args.array(1);
  py::unwrap(manip::copyto(dst->data, src->data));
  Py_RETURN_NONE;
}

KEL_FUNCTION(manipulation, place, "place(arr, mask, vals)", "") {
  py::ArrayMut arr = args.array_mut(0);
  py::ArrayRef mask = args.array(1);
  py::ArrayRef vals = args.array(2);
  py::unwrap(manip::place(arr->data, mask->data, vals->data));
  Py_RETURN_NONE;
}

KEL_FUNCTION(manipulation, putmask, "putmask(arr, mask, vals)", "") {
  py::ArrayMut arr = args.array_mut(0);
  py::ArrayRef mask = args.array(1);
  py::ArrayRef vals = args.array(2);
  py::unwrap(manip::putmask(arr->data, mask->data, vals->data));
  Py_RETURN_NONE;
}

KEL_FUNCTION(manipulation, fill_diagonal, "fill_diagonal(arr, vals, wrap=False)", "") {
  py::ArrayMut arr = args.array_mut(0);
  py::ArrayRef vals = args.array(1);
  const bool wrap = args.boolean_or(2, false);
  py::unwrap(manip::fill_diagonal(arr->data, vals->data, wrap));
  Py_RETURN_NONE;
}

KEL_FUNCTION(manipulation, put_along_axis, "put_along_axis(arr, indices, values, axis)", "") {
  py::ArrayMut arr = args.array_mut(0);
  py::ArrayRef indices = args.array(1);
  py::ArrayRef values = args.array(2);
  const int64_t axis = args.i64(3);
  py::unwrap(manip::put_along_axis(arr->data, indices->data, values->data, axis));
  Py_RETURN_NONE;
}

}  // namespace
}  // namespace kel::manip

