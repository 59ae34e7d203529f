// The complex parts: the conjugate and the modulus.
#include <cmath>

#include "lib/core/elementwise.hpp"
#include "lib/core/layout.hpp"
#include "mathematics/element.hpp"
#include "mathematics/mathematics.hpp"
#include "mathematics/unary.hpp"
#include "mathematics/vector.hpp"

namespace kel::math {

// Without an imaginary part the result is a plain copy that stays real. Otherwise the real part is
// cloned and only the imaginary part goes through the rule.
NdArray conjugate_array(const NdArray& a) {
  if (!a.imag) return NdArray::real(a.data.clone());
  return NdArray::complex(a.data.clone(), elementwise::map_real_sequential(*a.imag, rules::Negate{}));
}

// Walks both parts and the output together in one shared order, so im is taken to have the shape
// of re.
Array complex_modulus(const Array& re, const Array& im) {
  const Order o = collected_order({&re, &im});
  Array out = new_in_order(re.shape(), o);
  const std::array<double*, 3> base{re.ptr(), im.ptr(), out.ptr()};
  const std::array<std::span<const ptrdiff_t>, 3> strides{re.strides().span(), im.strides().span(),
                                                          out.strides().span()};
  for_each_run_range<3>(re.shape().span(), base, strides, o, 0, re.size(),
                        [&](std::array<double*, 3> p, size_t len, std::array<ptrdiff_t, 3> st) {
                          const double* a = p[0];
                          const double* b = p[1];
                          // The promise of no overlap holds because out was newly created above.
                          double* __restrict d = p[2];
                          // The vector loop needs both inputs at step 1. The output's step st[2]
                          // is not read: both routes write d[0 .. len), relying on out being laid
                          // out in the order o that the runs follow.
                          if (st[0] == 1 && st[1] == 1) return vec::active().hypot(a, b, d, len);
                          for (size_t i = 0; i < len; ++i, a += st[0], b += st[1]) d[i] = std::hypot(*a, *b);
                        });
  return out;
}

}  // namespace kel::math
