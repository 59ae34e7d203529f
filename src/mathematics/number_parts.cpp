// Number parts and digits: frexp's mantissas and exponents, and base_repr's digits.
#include <algorithm>

#include "lib/core/layout.hpp"
#include "mathematics/element.hpp"
#include "mathematics/mathematics.hpp"

namespace kel::math {

// pm and pe move one slot per element visited, whatever the stride of x, so the runs have to
// arrive in the order in which m and e are laid out.
std::pair<Array, Array> frexp_arrays(const Array& x) {
  Array m = unwrap_shape(Array::uninit(x.shape()));
  Array e = unwrap_shape(Array::uninit(x.shape()));
  double* pm = m.ptr();
  double* pe = e.ptr();
  for_each_run<1>(x.shape(), {x.ptr()}, {x.strides().span()},
                  [&](std::array<double*, 1> p, size_t len, std::array<ptrdiff_t, 1> s) {
                    const double* q = p[0];
                    for (size_t i = 0; i < len; ++i, q += s[0]) {
                      const FrexpParts r = rules::Frexp{}(*q);
                      *pm++ = r.m;
                      *pe++ = r.e;
                    }
                  });
  return {std::move(m), std::move(e)};
}

std::string base_repr_digits(int64_t number, uint32_t base) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Negating in unsigned arithmetic also covers the lowest int64_t, whose magnitude 2^63 has no
  // int64_t form. The sign is not part of the result: -5 in base 2 gives "101".
  uint64_t mag = number < 0 ? uint64_t(0) - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
  std::string s;
  for (;;) {
    s.push_back(kDigits[mag % base]);
    // Testing after the push lets 0 give "0". 255 in base 16 pushes F, divides to 15, pushes F and
    // stops. base must lie in 2..36.
    if (mag < base) break;
    mag /= base;
  }
  std::reverse(s.begin(), s.end());
  return s;
}

}  // namespace kel::math
