// The bitwise functions. All of them keep the interpreter lock for the whole call; only the
// five two-operand ones use the pool (from `cheap` on, through the broadcasting engine).
#include <optional>
#include <string>

#include "bitwise/bitwise.hpp"
#include "lib/py/py.hpp"

namespace kel::bitwise {

namespace {

using Instance = KResult<Array> (*)(const Array&, const Array&);
using Map = Array (*)(const Array&);

// x1 is taken (and reported) before x2; only the real parts are read.
PyObject* binary_call(py::Args& args, Instance instance) {
  py::ArrayRef x1 = args.array(0);
  py::ArrayRef x2 = args.array(1);
  return py::wrap_real(py::unwrap(instance(x1->data, x2->data)));
}

PyObject* unary_call(py::Args& args, Map map) {
  py::ArrayRef x = args.array(0);
  return py::wrap_real(map(x->data));
}

// Only the exact text "big" puts the first bit at the top of its byte.
bool big_order(py::Args& args, size_t i) { return !args.has(i) || args.str(i) == "big"; }

KEL_FUNCTION(bitwise, invert, "invert(x)", "") { return unary_call(args, invert_array); }
KEL_FUNCTION(bitwise, bitwise_and, "bitwise_and(x1, x2)", "") { return binary_call(args, broadcast_bitwise_and); }
KEL_FUNCTION(bitwise, bitwise_or, "bitwise_or(x1, x2)", "") { return binary_call(args, broadcast_bitwise_or); }
KEL_FUNCTION(bitwise, bitwise_xor, "bitwise_xor(x1, x2)", "") { return binary_call(args, broadcast_bitwise_xor); }
KEL_FUNCTION(bitwise, bitwise_not, "bitwise_not(x)", "") { return unary_call(args, bitwise_not_array); }
KEL_FUNCTION(bitwise, left_shift, "left_shift(x1, x2)", "") { return binary_call(args, broadcast_left_shift); }
KEL_FUNCTION(bitwise, right_shift, "right_shift(x1, x2)", "") { return binary_call(args, broadcast_right_shift); }

KEL_FUNCTION(bitwise, binary_repr, "binary_repr(num, width)", "") {
  const int64_t num = args.i64(0);
  std::optional<uint64_t> width;
  if (args[1] != Py_None) width = args.u64(1);
  if (width && *width > kMaxWidth)
    args.with_note(1, [] { py::raise(ApiError::value("width must be at most 65535")); });
  if (width && !fits_in_width(num, *width))
    args.with_note(0, [] { py::raise(ApiError::value("num does not fit in width bits")); });
  const std::string text = binary_repr_text(num, width);
  return py::check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

KEL_FUNCTION(bitwise, packbits, "packbits(a, bitorder=\"big\")", "将布尔/整数数组按比特打包为 uint8") {
  py::ArrayRef a = args.array(0);
  const bool big = big_order(args, 1);
  return py::wrap_real(packbits_array(a->data, big));
}

KEL_FUNCTION(bitwise, unpackbits, "unpackbits(a, count=None, bitorder=\"big\")", "将 uint8 数组展开为比特") {
  py::ArrayRef a = args.array(0);
  const std::optional<uint64_t> count = args.has(1) ? std::optional<uint64_t>(args.u64(1)) : std::nullopt;
  const bool big = big_order(args, 2);
  return py::wrap_real(unpackbits_array(a->data, count, big));
}

KEL_FUNCTION(bitwise, bitwise_count, "bitwise_count(x)", "逐元素统计绝对值的二进制表示中置 1 的位数，输出为 uint8 类型。") {
  return unary_call(args, bitwise_count_array);
}

}  // namespace

}  // namespace kel::bitwise

