// What one-operand mathematics adds to the element-wise engine: results as NdArray, a missing
// imaginary part read as zeros, and the modulus path of abs. Python-free; the entry points
// release the interpreter lock around these calls (the engine's lock rule).
#pragma once
#include <optional>
#include <utility>

#include "lib/core/array.hpp"
#include "lib/core/elementwise.hpp"

namespace kel::math {

// The pool threshold comes from the rule's cost.
template <class F>
NdArray map_unary_real(const Array& in, const F& f) {
  return NdArray::real(elementwise::map_real(in, f));
}

// f(re, im) -> std::pair<double, double>; always complex, on the calling thread.
template <class F>
NdArray map_unary_complex(const NdArray& a, const F& f) {
  std::optional<Array> zeros;
  if (!a.imag) zeros = unwrap_shape(Array::zeros(a.data.shape()));
  auto [re, im] = elementwise::map_complex(a.data, a.imag ? *a.imag : *zeros, f);
  return NdArray::complex(std::move(re), std::move(im));
}

// hypot of each (re, im) pair into the collected layout of both parts, on this thread.
Array complex_modulus(const Array& re, const Array& im);

}  // namespace kel::math
