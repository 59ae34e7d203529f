// The Python-free kernels of mathematics that are not plain element maps, by the file that
// holds them; the entry points in entries_*.cpp parse, borrow and wrap.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"

namespace kel::math {

// ---- signal.cpp: convolve, correlate, unwrap, cross, polymul --------------------------------

// The window of `mode` ("full", "same", "valid") of the full convolution of a and v.
KResult<Array> convolve_with_mode(std::span<const double> a, std::span<const double> v, std::string_view mode);
// out[0 .. len) = F[begin .. begin + len) of the full convolution F of a and v (both non-empty,
// begin + len <= n + m - 1): F[k] is the sum of a[i] v[k - i] from 0.0 in increasing i.
void convolve_range(std::span<const double> a, std::span<const double> v, size_t begin, size_t len, double* out);
// Unwraps the lanes along `axis` (already normalised, < ndim, ndim >= 1); row-major result.
Array unwrap_lanes(const Array& p, size_t axis, double discont, double period);
Result<Array> cross3(const Array& a, const Array& b);
Array polymul_first(const Array& a1, const Array& a2);

// ---- rounding.cpp: round, clip -------------------------------------------------------------

Array round_array(const Array& x, std::optional<int32_t> ndigits);
Array clip_array(const Array& x, double lo, double hi);

// ---- complex_parts.cpp: conjugate (the modulus is in unary.hpp) ----------------------------

NdArray conjugate_array(const NdArray& a);

// ---- number_parts.cpp: frexp, base_repr -----------------------------------------------------

// Mantissas and exponents, both row-major (runs without the interpreter lock).
std::pair<Array, Array> frexp_arrays(const Array& x);
// Digits of the magnitude of `number` in `base` (2..36), most significant first.
std::string base_repr_digits(int64_t number, uint32_t base);

}  // namespace kel::math
