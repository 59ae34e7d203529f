// Element texts of the Python layer's integer, float and complex views of an array, laid out
// by format_nested with widths taken over the whole array first. Python-free.
#pragma once
#include <string>

#include "lib/core/array.hpp"

namespace kel::fmt {

// Each element's 64 bits as a signed integer, right-aligned to the widest.
std::string int_bits_text(const View& a);
// Each element as the real part of a complex value: "3.+0.j", "2.5+0.j", "nan+nanj".
std::string complex_text(const View& a);
// Float texts: a shared positional or exponent layout, non-finite values widened to it.
std::string float_text(const View& a);

}  // namespace kel::fmt
