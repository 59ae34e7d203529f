// Complex arithmetic with broadcasting: operand pairs (real part, imaginary part) combined on
// the calling thread, with no threshold and no pool.
#pragma once
#include <cstdint>
#include <utility>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"

namespace kel {

// The operator code shared by the number slots, the complex kernel and the module arithmetic.
enum class ArithOp : uint8_t { Add = 0, Subtract = 1, Multiply = 2, Divide = 3 };

struct ComplexPair {
  Array re;
  Array im;
};

// An operand's real and imaginary parts, read in place: `data` and `imag`, or, when `imag` is
// absent, `data` and one +0.0 seen at every position of its shape (stride 0), the values of a
// plane of zeros. The operand must outlive the parts.
class ComplexParts {
 public:
  explicit ComplexParts(const NdArray& a);
  ComplexParts(const ComplexParts&) = delete;
  ComplexParts& operator=(const ComplexParts&) = delete;
  const Array& re() const { return *re_; }
  const Array& im() const { return zeros_ ? *zeros_ : *im_; }

 private:
  const Array* re_;
  const Array* im_;
  std::optional<Array> zeros_;
};

// The pair of an operand. Copies of `data` and `imag` would hold the same values and no
// caller sees the parts, so they are read in place instead.
inline ComplexParts split_complex(const NdArray& a) { return ComplexParts(a); }

// left op right, element by element with broadcasting (no scalar route for 0-d parts). Each
// imaginary part must have the shape of its real part. Failure texts: "operands could not be
// broadcast together with shapes [..] [..]" and "Broadcasting failed".
KResult<ComplexPair> complex_broadcast_kernel(const Array& a_re, const Array& a_im, const Array& b_re,
                                              const Array& b_im, ArithOp op);

// x1 op x2 for two arrays of which at least one is complex; the result always has `imag`.
Result<NdArray> complex_binary_op(const NdArray& x1, const NdArray& x2, ArithOp op);

}  // namespace kel
