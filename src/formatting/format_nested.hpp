// Array text: number texts of one float and the nested-bracket layout of whole arrays.
// All output is ASCII and independent of the C locale. The routines keep no state and may
// run on any thread.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "lib/core/array.hpp"

namespace kel::fmt {

// Element text of repr/str: "nan", "inf", "-inf"; integral values below 1e16 in magnitude
// as integers ("0" for -0.0); otherwise fixed notation with 8 decimals, correctly rounded
// (ties to even), trailing zeros and a trailing point removed. Never an exponent.
std::string format_float_plain(double x);

// Short text of one float: "0." and "-0." for zeros, values rounded to 8 decimals written
// with a kept point ("1.5", "3."), exponent form "1.0000000000e-11" for tiny and large ones.
std::string format_float_short(double x);

// Writes the text of one element; `out` is empty when called and the text is taken as it is.
using ElementText = std::function<void(double x, std::string& out)>;

// Nested bracket layout of an array, elements visited once each in row-major order
// whatever the layout. A line is closed (trailing blanks dropped) when the next text would
// take it past `width` - 1 characters, though every line holds at least one text;
// continuation lines start with `indent`, each inner level adds one blank to it and takes
// one from the width, and blocks of rank r are parted by r - 1 line feeds. Callers pass
// " " and 75. `room` bytes are reserved for the text first.
std::string format_nested(const View& a, std::string_view indent, size_t width, const ElementText& element,
                          size_t room = 0);

// At least the length of the nested layout (indent " ", width 75) of an array with elements
// whose texts are all `text_width` long: room asked for once, so that a long text is not copied
// as it grows.
size_t padded_text_room(const View& a, size_t text_width);

// The text of an array's real part for repr and str: format_float_plain texts padded to the
// widest one, in the nested layout (indent " ", width 75); a 0-d array gives its one text.
std::string format_real_array(const View& a);

}  // namespace kel::fmt
