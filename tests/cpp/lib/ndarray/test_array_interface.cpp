// array_interface_dict on an embedded interpreter, for the type strings that the attribute
// (always "<f8") cannot reach.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/ndarray/ndarray.hpp"

using kel::Array;
using kel::NdArray;

namespace {

class ArrayInterface : public ::testing::Test {
 protected:
  // Another suite in the same process may already have started the interpreter, hence the check.
  // The argument 0 keeps Python from installing its signal handlers in the test program.
  static void SetUpTestSuite() {
    if (!Py_IsInitialized()) Py_InitializeEx(0);
  }
  // The result of from_values is dereferenced unchecked, so the number of values must equal the
  // product of the shape; an empty shape takes exactly one value.
  static NdArray make(std::vector<double> v, std::vector<size_t> shape) {
    return NdArray::real(*Array::from_values(v, shape));
  }
  // repr of the dict, or "Error: message".
  static std::string text(const NdArray& a, std::string_view ts) {
    auto r = kel::array_interface_dict(a, ts);
    if (!r) return "Error: " + r.error().message;
    kel::py::Ref s(PyObject_Repr(r->get()));
    return PyUnicode_AsUTF8(s.get());
  }
};

}  // namespace

TEST_F(ArrayInterface, KeysInOrderAndItems) {
  NdArray a = make({1.5, -2.7, NAN}, {3});
  // Fractions are cut toward zero and NaN becomes 0: 1.5 gives 1, -2.7 gives -2 (fe ff ff ff with
  // the low byte first).
  EXPECT_EQ(text(a, "<i4"),
            "{'shape': (3,), 'typestr': '<i4', 'data': b'\\x01\\x00\\x00\\x00\\xfe\\xff\\xff\\xff\\x00\\x00\\x00\\x00', "
            "'version': 3}");
  EXPECT_EQ(text(a, "|b1"), "{'shape': (3,), 'typestr': '|b1', 'data': b'\\x01\\x01\\x01', 'version': 3}");
  // An unsigned type has no room for -2.7, so it is clamped to 0 instead of wrapping.
  EXPECT_EQ(text(a, "<u1"), "{'shape': (3,), 'typestr': '<u1', 'data': b'\\x01\\x00\\x00', 'version': 3}");
  EXPECT_EQ(text(make({1.0}, {1}), ">f8"), "{'shape': (1,), 'typestr': '>f8', 'data': b'?\\xf0\\x00\\x00\\x00\\x00\\x00\\x00', 'version': 3}");
  // The caller's text is kept as given.
  EXPECT_EQ(text(make({2.0}, {}), "<u+01"), "{'shape': (), 'typestr': '<u+01', 'data': b'\\x02', 'version': 3}");
}

TEST_F(ArrayInterface, EmptyArraysTakeAnyWellFormedType) {
  // With no elements there is nothing to encode, so a type is refused only when its text is
  // malformed.
  NdArray empty = make({}, {2, 0});
  EXPECT_EQ(text(empty, "<z9"), "{'shape': (2, 0), 'typestr': '<z9', 'data': b'', 'version': 3}");
  EXPECT_EQ(text(empty, "<f0"), "{'shape': (2, 0), 'typestr': '<f0', 'data': b'', 'version': 3}");
  EXPECT_EQ(text(empty, "<f"), "Error: invalid array interface typestr");
  NdArray one = make({1.0}, {1});
  // These parse but name no convertible pair. The last size is 2^62, which still fits 64 bits, so
  // it is unsupported rather than invalid.
  for (const char* ts : {"<z9", "<f2", "<c16", "<F8", "<i3", "<f0", "<f4611686018427387904"})
    EXPECT_EQ(text(one, ts), "Error: unsupported array interface typestr") << ts;
  for (const char* ts : {"", "<", "f8", "<f+", "<f-8", "<f 8", "<f8x"})
    EXPECT_EQ(text(one, ts), "Error: invalid array interface typestr") << ts;
}

TEST_F(ArrayInterface, RealPartOnlyInRowMajorOrder) {
  NdArray a = NdArray::complex(*Array::from_values(std::vector<double>{1, 2, 3, 4}, std::vector<size_t>{2, 2}),
                               *Array::from_values(std::vector<double>{9, 9, 9, 9}, std::vector<size_t>{2, 2}));
  // [[1, 2], [3, 4]] now reads as [[1, 3], [2, 4]] over unchanged storage, so copying the storage
  // straight through would give 1, 2, 3, 4.
  a.data = a.data.reversed_axes();  // column-major storage
  EXPECT_EQ(text(a, "<u1"), "{'shape': (2, 2), 'typestr': '<u1', 'data': b'\\x01\\x03\\x02\\x04', 'version': 3}");
}
