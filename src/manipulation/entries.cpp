// Python entry points of the shape manipulation functions and the ndarray methods reshape,
// flatten, ravel, squeeze, repeat and resize.
#include "lib/ndarray/ndarray.hpp"
#include "lib/py/convert.hpp"
#include "lib/py/py.hpp"
#include "manipulation/manipulation.hpp"

namespace kel::manip {

namespace {

using py::Ref;

// The joining functions take a list only, its items read in place for the call. Copies taken
// one at a time would hold the same values: the joins keep the interpreter lock and run no
// Python code, so nothing can write an item meanwhile.
constexpr py::ArrayListForm kJoinList{.list_only = true, .empty = "Need at least one array"};

// The shape argument of reshape: a tuple, one integer, or a list, of signed entries. The
// interpreter's conversion errors of the items pass unchanged.
std::vector<int64_t> requested_shape(PyObject* o) {
  // The reshape function and the reshape method both convert through here, so they accept the same
  // forms and report a wrong type in the same words. Entries stay signed, which leaves a negative
  // one for reshape_array to judge.
  return conv::unwrap(conv::read_signed_shape(o, {ErrKind::Type, "Shape must be a tuple, list, or integer"}));
}

// ---- joining -------------------------------------------------------------------------------

KEL_FUNCTION(manipulation, concatenate, "concatenate(arrays, axis)", "") {
  // The axis is converted before the list is read: the items are used in place, so Python code
  // that a conversion may run has to be over by then. With two bad arguments, the axis error is
  // the one reported.
  const uint64_t axis = args.u64(1);
  const py::ArrayList arrays = args.arrays(0, kJoinList);
  return py::wrap_ndarray(py::unwrap(manip::concatenate(arrays.values, axis)));
}

KEL_FUNCTION(manipulation, stack, "stack(arrays, axis)", "") {
  const uint64_t axis = args.u64(1);
  const py::ArrayList arrays = args.arrays(0, kJoinList);
  return py::wrap_ndarray(py::unwrap(manip::stack(arrays.values, axis)));
}

KEL_FUNCTION(manipulation, vstack, "vstack(arrays)", "") {
  // The ArrayList is a temporary that lives to the end of the full expression, so what it holds is
  // still there while vstack reads the values. A pointer into it taken in an earlier statement
  // would dangle.
  return py::wrap_real(py::unwrap(manip::vstack(args.arrays(0, kJoinList).values)));
}

KEL_FUNCTION(manipulation, hstack, "hstack(arrays)", "") {
  return py::wrap_real(py::unwrap(manip::hstack(args.arrays(0, kJoinList).values)));
}

KEL_FUNCTION(manipulation, column_stack, "column_stack(arrays)", "") {
  return py::wrap_real(py::unwrap(manip::column_stack(args.arrays(0, kJoinList).values)));
}

// ---- axis permutation ------------------------------------------------------------------------

KEL_FUNCTION(manipulation, transpose, "transpose(a)", "") {
  auto a = args.array(0);
  return py::wrap_ndarray(transpose_array(*a));
}

KEL_FUNCTION(manipulation, transpose_axes, "transpose_axes(a, axes=None)", "") {
  auto a = args.array(0);
  std::optional<std::vector<int64_t>> axes;
  if (args.has(1)) axes = args.i64_list(1);
  // Without axes the plain transpose is taken, whose result needs no py::unwrap. Past this line
  // axes is filled, so manip::transpose_axes gets no empty optional from here, although its
  // parameter allows one.
  if (!axes) return py::wrap_ndarray(transpose_array(*a));
  return py::wrap_ndarray(py::unwrap(manip::transpose_axes(*a, axes)));
}

KEL_FUNCTION(manipulation, moveaxis, "moveaxis(a, source, destination)", "") {
  auto a = args.array(0);
  // Source is read before destination, so its error wins when both are bad. Lengths and ranges are
  // not compared here; py::unwrap turns a refusal by manip::moveaxis into the Python error.
  const std::vector<int64_t> source = args.i64_list(1);
  const std::vector<int64_t> destination = args.i64_list(2);
  return py::wrap_ndarray(py::unwrap(manip::moveaxis(*a, source, destination)));
}

KEL_FUNCTION(manipulation, swapaxes, "swapaxes(a, axis1, axis2)", "") {
  auto a = args.array(0);
  // Unlike the lists of moveaxis, these axes are read as unsigned, so manip::swapaxes has no
  // negative axis to handle.
  const uint64_t axis1 = args.u64(1);
  const uint64_t axis2 = args.u64(2);
  return py::wrap_ndarray(py::unwrap(manip::swapaxes(*a, axis1, axis2)));
}

// ---- flips, rolls, turns, tiles ----------------------------------------------------------------

KEL_FUNCTION(manipulation, tile, "tile(a, reps)", "") {
  auto a = args.array(0);
  const Shape reps = args.size_list(1);
  // Takes the data plane and wraps a real result, where roll, rot90 and flip hand over the whole
  // NdArray.
  return py::wrap_real(py::unwrap(manip::tile(a->data, reps)));
}

KEL_FUNCTION(manipulation, roll, "roll(a, shift, axis)", "") {
  auto a = args.array(0);
  const int64_t shift = args.i64(1);
  std::optional<int64_t> axis;
  // The signature gives axis no default, so the caller has to write None to leave it empty. None
  // is tested before the conversion because args.i64 is meant for an integer.
  if (args[2] != Py_None) axis = args.i64(2);
  return py::wrap_ndarray(py::unwrap(manip::roll(*a, shift, axis)));
}

KEL_FUNCTION(manipulation, rot90, "rot90(a, k=1, axis1=0, axis2=1)", "") {
  auto a = args.array(0);
  // The turn count is signed and the axes are unsigned. With the defaults, rot90(a) becomes
  // manip::rot90(*a, 1, 0, 1).
  const int64_t k = args.i64_or(1, 1);
  const uint64_t axis1 = args.u64_or(2, 0);
  const uint64_t axis2 = args.u64_or(3, 1);
  return py::wrap_ndarray(py::unwrap(manip::rot90(*a, k, axis1, axis2)));
}

KEL_FUNCTION(manipulation, flip, "flip(a, axis=None)", "") {
  auto a = args.array(0);
  const std::optional<int64_t> axis = args.axis(1);
  return py::wrap_ndarray(manip::flip(*a, axis));
}

// ---- reshaping -------------------------------------------------------------------------------

KEL_FUNCTION(manipulation, squeeze, "squeeze(a)", "") {
  auto a = args.array(0);
  return py::wrap_ndarray(py::unwrap(squeeze_array(*a)));
}

KEL_FUNCTION(manipulation, flatten, "flatten(a)", "") {
  auto a = args.array(0);
  return py::wrap_ndarray(flatten_array(*a));
}

KEL_FUNCTION(manipulation, flatten_full, "flatten_full(a, order=\"C\")", "") {
  auto a = args.array(0);
  // Only the exact string "F" sets the flag below. "C", "f" or another string leaves it false and
  // raises nothing here.
  const std::string order = args.has(1) ? args.str(1) : std::string("C");
  return py::wrap_ndarray(manip::flatten_full(*a, order == "F"));
}

KEL_FUNCTION(manipulation, reshape, "reshape(a, shape)", "") {
  auto a = args.array(0);
  const std::vector<int64_t> shape = requested_shape(args[1]);
  return py::wrap_ndarray(py::unwrap(reshape_array(*a, shape)));
}

KEL_FUNCTION(manipulation, expand_dims, "expand_dims(a, axis)", "") {
  auto a = args.array(0);
  const int64_t axis = args.i64(1);
  return py::wrap_ndarray(py::unwrap(manip::expand_dims(*a, axis)));
}

KEL_FUNCTION(manipulation, broadcast_to, "broadcast_to(a, shape)", "") {
  auto a = args.array(0);
  // The same parser serves the resize method, so a change to the accepted shape forms reaches
  // both. resize_qz reads its shape through args.size_list instead.
  const Shape shape = conv::unwrap(conv::parse_shape(args[1]));
  return py::wrap_real(py::unwrap(manip::broadcast_to(a->data, shape)));
}

KEL_FUNCTION(manipulation, resize_qz, "resize_qz(a, new_shape)", "") {
  auto a = args.array(0);
  const Shape shape = args.size_list(1);
  // Uses the same resize_cyclic as the resize method, but returns the result as a new object and
  // leaves a as it was.
  return py::wrap_real(py::unwrap(resize_cyclic(a->data, shape)));
}

KEL_FUNCTION(manipulation, atleast_1d, "atleast_1d(a)", "") {
  auto a = args.array(0);
  // The three atleast functions differ only in this number, the count of dimensions asked of the
  // shared helper.
  return py::wrap_ndarray(py::unwrap(atleast(*a, 1)));
}

KEL_FUNCTION(manipulation, atleast_2d, "atleast_2d(a)", "") {
  auto a = args.array(0);
  return py::wrap_ndarray(py::unwrap(atleast(*a, 2)));
}

KEL_FUNCTION(manipulation, atleast_3d, "atleast_3d(a)", "") {
  auto a = args.array(0);
  return py::wrap_ndarray(py::unwrap(atleast(*a, 3)));
}

// ---- diagonals -------------------------------------------------------------------------------

KEL_FUNCTION(manipulation, diagonal_ext, "diagonal_ext(a, offset=0, axis1=0, axis2=1)", "") {
  auto a = args.array(0);
  // The offset and both axes are signed here, while the ndarray method diagonal reads its axes as
  // unsigned and goes through another helper, so the two need not treat the same arguments alike.
  const int64_t offset = args.i64_or(1, 0);
  const int64_t axis1 = args.i64_or(2, 0);
  const int64_t axis2 = args.i64_or(3, 1);
  return py::wrap_real(py::unwrap(manip::diagonal_ext(a->data, offset, axis1, axis2)));
}

// ---- ndarray methods ---------------------------------------------------------------------------

KEL_METHOD(ndarray, nd_reshape, "reshape", "reshape($self, shape)", "") {
  const std::vector<int64_t> shape = requested_shape(args[0]);
  // The receiver is borrowed only after the shape is converted, so Python code run by the shape's
  // items does not meet a borrow held by this call.
  auto s = py::self_shared(args.self());
  return py::wrap_ndarray(py::unwrap(reshape_array(*s, shape)));
}

KEL_METHOD_NOARGS(ndarray, nd_flatten, "flatten", "flatten($self)", "") {
  auto s = py::self_shared(self);
  return py::wrap_ndarray(flatten_array(*s));
}

KEL_METHOD_NOARGS(ndarray, nd_ravel, "ravel", "ravel($self)", "") {
  auto s = py::self_shared(self);
  // The same call as in flatten, so both methods give the same kind of result; a change in
  // flatten_array also reaches the flatten function.
  return py::wrap_ndarray(flatten_array(*s));
}

KEL_METHOD_NOARGS(ndarray, nd_squeeze, "squeeze", "squeeze($self)", "") {
  auto s = py::self_shared(self);
  return py::wrap_ndarray(py::unwrap(squeeze_array(*s)));
}

KEL_METHOD(ndarray, nd_repeat, "repeat", "repeat($self, repeats, axis=None)", "") {
  // Both arguments are converted before the receiver is borrowed, in the same order as in reshape.
  const uint64_t repeats = args.u64(0);
  const std::optional<int64_t> axis = args.axis(1);
  auto s = py::self_shared(args.self());
  return py::wrap_real(py::unwrap(manip::repeat(s->data, repeats, axis)));
}

KEL_METHOD(ndarray, nd_resize, "resize", "resize($self, new_shape)", "") {
  // The exclusive borrow comes first: nothing may read the receiver while the shape's own
  // code runs or while the value is replaced.
  auto s = py::self_exclusive(args.self());
  // If the shape is refused, the call ends here with the receiver's value untouched.
  const Shape shape = conv::unwrap(conv::parse_shape(args[0]));
  // The new array is complete in r before the receiver is assigned, because resize_cyclic reads
  // the old data. An error from it leaves the old value in place.
  Array r = py::unwrap(resize_cyclic(s->data, shape));
  *s = NdArray::real(std::move(r));
  // The method changes the receiver in place, so it returns None and not the array.
  Py_RETURN_NONE;
}

}  // namespace
}  // namespace kel::manip

