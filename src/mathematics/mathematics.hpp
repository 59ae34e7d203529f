// The Python-free kernels of mathematics that are not plain unary maps; the entry points in
// entries_*.cpp parse, borrow and wrap.
#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"
#include "lib/core/rule_traits.hpp"

namespace kel::math {

// ---- interp -------------------------------------------------------------------------------

// Linear interpolation over sample lists xp (ascending) and fp, with fp at least as long as
// xp. A point that names no segment (NaN, or an xp list that starts with NaN) gives NaN.
namespace rules {
struct Interp {
  static constexpr Cost cost = Cost::Expensive;
  const double* xp;
  const double* fp;
  size_t n;
  double left;
  double right;

  double operator()(double v) const {
    if (v <= xp[0]) return left;
    if (v >= xp[n - 1]) return right;
    size_t size = n, base = 0;
    while (size > 1) {
      const size_t half = size / 2, mid = base + half;
      if (v >= xp[mid]) base = mid;
      size -= half;
    }
    const size_t idx = v >= xp[base] ? base + 1 : base;
    if (idx == 0) return std::numeric_limits<double>::quiet_NaN();
    const double x0 = xp[idx - 1], x1 = xp[idx];
    const double f0 = fp[idx - 1];
    if (x0 == x1) return f0;
    return f0 + ((v - x0) * (fp[idx] - f0)) / (x1 - x0);
  }
};
}  // namespace rules

// ---- convolution ----------------------------------------------------------------------------

// The window of `mode` ("full", "same", "valid") of the full convolution of a and v.
KResult<Array> convolve_with_mode(std::span<const double> a, std::span<const double> v, std::string_view mode);
// out[0 .. len) = F[begin .. begin + len) of the full convolution F of a and v (both non-empty,
// begin + len <= n + m - 1): F[k] is the sum of a[i] v[k - i] from 0.0 in increasing i.
void convolve_range(std::span<const double> a, std::span<const double> v, size_t begin, size_t len, double* out);

// ---- unwrap ---------------------------------------------------------------------------------

// Unwraps the lanes along `axis` (already normalised, < ndim, ndim >= 1); row-major result.
Array unwrap_lanes(const Array& p, size_t axis, double discont, double period);

// ---- small functions ----------------------------------------------------------------------

Result<Array> cross3(const Array& a, const Array& b);
// Digits of the magnitude of `number` in `base` (2..36), most significant first.
std::string base_repr_digits(int64_t number, uint32_t base);
Array polymul_first(const Array& a1, const Array& a2);

// ---- rounding, clipping, conjugation ------------------------------------------------------

Array round_array(const Array& x, std::optional<int32_t> ndigits);
Array clip_array(const Array& x, double lo, double hi);
NdArray conjugate_array(const NdArray& a);

// ---- frexp --------------------------------------------------------------------------------

// Mantissas and exponents, both row-major (runs without the interpreter lock).
std::pair<Array, Array> frexp_arrays(const Array& x);

}  // namespace kel::math
