// Python entry points of the _format_ text helpers.
#include <cstring>
#include <string_view>

#include "formatting/format_nested.hpp"
#include "formatting/formatting.hpp"
#include "lib/py/py.hpp"

namespace kel::fmt {
namespace {

// The length is passed explicitly, so no terminating null is needed; the bytes are decoded as
// UTF-8, which contains ASCII.
PyObject* text_result(const std::string& s) {
  return py::check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// The prefix goes on after the layout: continuation lines keep their one-blank indent. The
// pieces are copied once, into the result (every text is ASCII).
PyObject* wrapped(const std::string& t, std::string_view dtype) {
  constexpr std::string_view open = "quarzel.ndarray(", close = ") dtype=";
  // A maximum character of 127 gives a compact ASCII string with one byte per character, so the
  // byte lengths add up to the character count and the four copies fill it exactly: "[1 2]" with
  // "int64" takes 16 + 5 + 8 + 5 = 34.
  PyObject* r = py::check(PyUnicode_New(static_cast<Py_ssize_t>(open.size() + t.size() + close.size() + dtype.size()), 127));
  char* p = static_cast<char*>(PyUnicode_DATA(r));
  for (std::string_view part : {open, std::string_view(t), close, dtype}) {
    // Writing in place is allowed only while the new string has not yet been handed to other code.
    std::memcpy(p, part.data(), part.size());
    p += part.size();
  }
  return r;
}

// The dtype label is a fixed word in each repr entry, not read from the array, whose elements are
// doubles.
KEL_FUNCTION(formatting, _format_complex_repr, "_format_complex_repr(arr)", "") {
  auto a = args.array(0);
  return wrapped(complex_text(a->data.view()), "complex128");
}

KEL_FUNCTION(formatting, _format_complex_str, "_format_complex_str(arr)", "") {
  auto a = args.array(0);
  return text_result(complex_text(a->data.view()));
}

// Shows the bit pattern of each double, so 1.0 prints as 4607182418800017408, whereas
// _format_int_val_repr prints 1.
KEL_FUNCTION(formatting, _format_int_repr, "_format_int_repr(arr)", "") {
  auto a = args.array(0);
  return wrapped(int_bits_text(a->data.view()), "int64");
}

KEL_FUNCTION(formatting, _format_int_str, "_format_int_str(arr)", "") {
  auto a = args.array(0);
  return text_result(int_bits_text(a->data.view()));
}

KEL_FUNCTION(formatting, _format_float_repr, "_format_float_repr(arr)", "") {
  auto a = args.array(0);
  return wrapped(float_text(a->data.view()), "float64");
}

KEL_FUNCTION(formatting, _format_float_str, "_format_float_str(arr)", "") {
  auto a = args.array(0);
  return text_result(float_text(a->data.view()));
}

KEL_FUNCTION(formatting, _format_int_val_repr, "_format_int_val_repr(arr)", "") {
  auto a = args.array(0);
  return wrapped(format_real_array(a->data.view()), "int64");
}

KEL_FUNCTION(formatting, _format_int_val_str, "_format_int_val_str(arr)", "") {
  auto a = args.array(0);
  return text_result(format_real_array(a->data.view()));
}

}  // namespace
}  // namespace kel::fmt
