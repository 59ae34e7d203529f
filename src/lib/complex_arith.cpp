/*
 * Computes + - * / on complex arrays kept as separate real and imaginary planes. split_complex
 * gives a real operand a plane of zeros, the kernel stretches all four planes to the common shape,
 * and complex_map runs combine over each element, flat where the layouts allow it and by strided
 * runs otherwise. Shape problems come back as error values, which complex_binary_op turns into an
 * ApiError.
 */
#include "complex_arith.hpp"

#include "broadcast.hpp"
#include "layout.hpp"

namespace kel {

namespace {

// One element: a + bi op c + di. Every operation is a single IEEE operation in the grouping
// written; the divisor is never scaled.
template <ArithOp Op>
inline void combine(double a, double b, double c, double d, double& re, double& im) {
  // Worked through for 1+2i and 3+4i: the product is 3-8 = -5 and 6+4 = 10; for the quotient q =
  // 25, giving 11/25 = 0.44 and 2/25 = 0.08. A divisor of 0+0i makes q zero, so finite operands
  // yield NaN in both parts and no error.
  if constexpr (Op == ArithOp::Add) {
    re = a + c;
    im = b + d;
  } else if constexpr (Op == ArithOp::Subtract) {
    re = a - c;
    im = b - d;
  } else if constexpr (Op == ArithOp::Multiply) {
    re = a * c - b * d;
    im = b * c + a * d;
  } else {
    const double q = c * c + d * d;
    re = (a * c + b * d) / q;
    im = (b * c - a * d) / q;
  }
}

template <ArithOp Op>
void complex_map(const View& a, const View& b, const View& c, const View& d, const View& re, const View& im,
                 Order o, bool flat, size_t n) {
  // One index serves all six planes, which is right only if they share one dense order. __restrict
  // requires that the outputs overlap nothing; the inputs are only read, so x * x may pass the
  // same plane twice.
  if (flat) {
    const double* __restrict pa = a.ptr;
    const double* __restrict pb = b.ptr;
    const double* __restrict pc = c.ptr;
    const double* __restrict pd = d.ptr;
    double* __restrict pr = re.ptr;
    double* __restrict pi = im.ptr;
    for (size_t i = 0; i < n; ++i) combine<Op>(pa[i], pb[i], pc[i], pd[i], pr[i], pi[i]);
    return;
  }
  for_each_run_range<6>(
      re.shape, {a.ptr, b.ptr, c.ptr, d.ptr, re.ptr, im.ptr},
      {a.strides.span(), b.strides.span(), c.strides.span(), d.strides.span(), re.strides.span(),
       im.strides.span()},
      o, 0, n, [](std::array<double*, 6> p, size_t len, std::array<ptrdiff_t, 6> st) {
        for (size_t i = 0; i < len; ++i) {
          // Signed, because a stride can be negative; a stride of 0 rereads one element for the
          // whole run.
          const ptrdiff_t k = static_cast<ptrdiff_t>(i);
          combine<Op>(p[0][k * st[0]], p[1][k * st[1]], p[2][k * st[2]], p[3][k * st[3]], p[4][k * st[4]],
                      p[5][k * st[5]]);
        }
      });
}

}  // namespace

ComplexPair split_complex(const NdArray& a) {
  if (a.imag) return {a.data, *a.imag};
  // The zeros take C strides whatever the layout of a.data, so a Fortran-ordered 2 x 3 real
  // operand and its zero plane cannot both be walked flat.
  return {a.data, unwrap_shape(Array::zeros(a.data.shape()))};
}

KResult<ComplexPair> complex_broadcast_kernel(const Array& a_re, const Array& a_im, const Array& b_re,
                                              const Array& b_im, ArithOp op) {
  KEL_CHECK(a_re.shape() == a_im.shape() && b_re.shape() == b_im.shape(),
            "imaginary part shaped unlike its real part");
  std::optional<Shape> shape = broadcast_shape(a_re.shape(), b_re.shape());
  if (!shape)
    return kernel_error("operands could not be broadcast together with shapes " + shape_text(a_re.shape()) + " " +
                        shape_text(b_re.shape()));
  // This tests for an overflow error, not for a count of 0: an empty result such as [0, 3] passes
  // and runs the loops with n = 0.
  if (!checked_count(*shape)) return std::unexpected(broadcasting_failed());
  std::optional<Stretched> s[4];
  const Array* parts[4] = {&a_re, &a_im, &b_re, &b_im};
  for (int k = 0; k < 4; ++k) {
    s[k] = stretch(*parts[k], *shape);
    if (!s[k]) return std::unexpected(broadcasting_failed());
  }
  const View &a = s[0]->view, &b = s[1]->view, &c = s[2]->view, &d = s[3]->view;
  const Order o = collected_order({&a, &b, &c, &d});
  ComplexPair out{new_in_order(*shape, o), new_in_order(*shape, o)};
  const View re = out.re.view(), im = out.im.view();
  // The outputs need no test, as they were just created in order `o`.
  const bool flat = contiguous_in(a, o) && contiguous_in(b, o) && contiguous_in(c, o) && contiguous_in(d, o);
  const size_t n = out.re.size();
  switch (op) {
    case ArithOp::Add: complex_map<ArithOp::Add>(a, b, c, d, re, im, o, flat, n); break;
    case ArithOp::Subtract: complex_map<ArithOp::Subtract>(a, b, c, d, re, im, o, flat, n); break;
    case ArithOp::Multiply: complex_map<ArithOp::Multiply>(a, b, c, d, re, im, o, flat, n); break;
    case ArithOp::Divide: complex_map<ArithOp::Divide>(a, b, c, d, re, im, o, flat, n); break;
  }
  return out;
}

Result<NdArray> complex_binary_op(const NdArray& x1, const NdArray& x2, ArithOp op) {
  const ComplexPair l = split_complex(x1);
  const ComplexPair r = split_complex(x2);
  auto k = complex_broadcast_kernel(l.re, l.im, r.re, r.im, op);
  if (!k) return fail(ApiError::from(std::move(k.error())));
  return NdArray::complex(std::move(k->re), std::move(k->im));
}

}  // namespace kel
