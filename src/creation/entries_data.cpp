// array and build_array: nested Python data into new arrays.
#include "lib/py/py.hpp"
#include "lib/py/convert.hpp"

namespace kel::creation {
namespace {

using namespace kel::py;

KEL_FUNCTION_NAMED(creation, fn_array, "array", "array(data)", "") {
  return wrap_ndarray(conv::unwrap(conv::array_from_object(args[0])));
}

KEL_FUNCTION_NAMED(creation, fn_build_array, "build_array", "build_array(data)",
                   "单次原生遍历完成展平与 dtype 推断，构建数组并返回 dtype 代码。\n"
                   "非数值/不规则数据返回错误，由 Python 侧回退。") {
  auto [value, kinds] = conv::unwrap(conv::build_array(args[0]));
  // Each part is held by a Ref until the tuple exists, so a failed check on the way releases what
  // was already made. PyTuple_SET_ITEM then steals the released references, leaving the tuple as
  // their sole owner here.
  Ref arr(wrap_ndarray(std::move(value)));
  Ref code(check(PyLong_FromLong(conv::dtype_code(kinds))));
  PyObject* t = check(PyTuple_New(2));
  PyTuple_SET_ITEM(t, 0, arr.release());
  PyTuple_SET_ITEM(t, 1, code.release());
  return t;
}

}  // namespace

}  // namespace kel::creation
