#include "lib/core/complex_arith.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "lib/core/broadcast.hpp"
#include "lib/core/complex_kernels.hpp"
#include "lib/core/layout.hpp"

namespace kel {

namespace {

#include "lib/core/ordered_ops.inc"

// One element: a + bi op c + di. Every operation is a single IEEE operation in the grouping
// and operand order written (the instruction itself, so that where both operands are NaN the
// first one's payload comes out, as in the flat loops); the divisor is never scaled.
template <ArithOp Op>
inline void combine(double a, double b, double c, double d, double& re, double& im) {
  if constexpr (Op == ArithOp::Add) {
    re = add(a, c);
    im = add(b, d);
  } else if constexpr (Op == ArithOp::Subtract) {
    re = sub(a, c);
    im = sub(b, d);
  } else if constexpr (Op == ArithOp::Multiply) {
    re = sub(mul(a, c), mul(b, d));
    im = add(mul(b, c), mul(a, d));
  } else {
    const double q = add(mul(c, c), mul(d, d));
    re = div(add(mul(a, c), mul(b, d)), q);
    im = div(sub(mul(b, c), mul(a, d)), q);
  }
}

// The strided route, run by run. A run whose parts each step by one element or stay on one
// element (a broadcast value) goes through the level's flat loop, the repeated values laid out
// once per run, in chunks; an imaginary part that stays on +0.0 (an absent part's plane of
// zeros, or a broadcast zero) is left to the loop's form for a real operand, which computes
// with that same +0.0. Other runs take the rule element by element.
template <ArithOp Op>
void strided_into(const View& a, const View& b, const View& c, const View& d, const View& re, const View& im,
                  Order o) {
  constexpr size_t kChunk = 256;
  const cplx::FlatFn* flat = cplx::active().flat[static_cast<int>(Op)];
  for_each_run_range<6>(
      re.shape, {a.ptr, b.ptr, c.ptr, d.ptr, re.ptr, im.ptr},
      {a.strides.span(), b.strides.span(), c.strides.span(), d.strides.span(), re.strides.span(),
       im.strides.span()},
      o, 0, re.size(), [&](std::array<double*, 6> p, size_t len, std::array<ptrdiff_t, 6> st) {
        bool runs = st[4] == 1 && st[5] == 1;
        for (int k = 0; k < 4; ++k) runs = runs && (st[k] == 1 || st[k] == 0);
        if (!runs) {
          for (size_t i = 0; i < len; ++i) {
            const ptrdiff_t k = static_cast<ptrdiff_t>(i);
            combine<Op>(p[0][k * st[0]], p[1][k * st[1]], p[2][k * st[2]], p[3][k * st[3]], p[4][k * st[4]],
                        p[5][k * st[5]]);
          }
          return;
        }
        auto zero_plane = [&](int k) { return st[k] == 0 && std::bit_cast<uint64_t>(*p[k]) == 0; };
        const int parts = zero_plane(1) ? cplx::kLeftReal : zero_plane(3) ? cplx::kRightReal : cplx::kBoth;
        const bool skip[4] = {false, parts == cplx::kLeftReal, false, parts == cplx::kRightReal};
        double buf[4][kChunk];
        const double* q[4];
        for (int k = 0; k < 4; ++k) {
          q[k] = p[k];
          if (st[k] == 0 && !skip[k]) {
            std::fill_n(buf[k], std::min(kChunk, len), *p[k]);
            q[k] = buf[k];
          }
        }
        for (size_t at = 0; at < len; at += kChunk) {
          const size_t m = std::min(kChunk, len - at);
          const double* r[4];
          for (int k = 0; k < 4; ++k) r[k] = st[k] == 1 ? q[k] + at : q[k];
          flat[parts](r[0], r[1], r[2], r[3], p[4] + at, p[5] + at, m);
        }
      });
}

}  // namespace

ComplexParts::ComplexParts(const NdArray& a) : re_(&a.data), im_(a.imag ? &*a.imag : nullptr) {
  if (!a.imag) zeros_ = Array::from_parts(Storage::zeroed(1), a.data.shape(), Strides(a.ndim(), 0), 0);
}

namespace {

// A part seen with the result shape, read in place, beside the view that a row-major copy of
// it would give: the result's memory order is decided on the latter, as if each part had been
// copied into row-major order first.
struct Seen {
  View data;
  View vote;
};

std::optional<Seen> seen(const Array& a, std::span<const size_t> shape) {
  auto data = a.broadcast_view(shape);
  if (!data) return std::nullopt;
  // The row-major strides under the same broadcast: stride 0 on stretched and added axes.
  const Strides rm = c_strides(a.shape());
  const size_t nd = shape.size(), md = a.ndim();
  View vote{a.ptr(), Shape(shape), Strides(nd, 0)};
  for (size_t k = 0; k < md; ++k)
    if (a.dim(md - 1 - k) == shape[nd - 1 - k]) vote.strides[nd - 1 - k] = rm[md - 1 - k];
  return Seen{std::move(*data), std::move(vote)};
}


// Equal shapes with every present part row-major: the row-major copies would vote for a
// row-major result and be read in one straight pass, so the parts are read so in place. An
// absent imaginary part (null) is +0.0 everywhere. nullopt: not this case.
bool flat_case(const Array& a_re, const Array* a_im, const Array& b_re, const Array* b_im) {
  return a_re.shape() == b_re.shape() && a_re.is_c_contiguous() && b_re.is_c_contiguous() &&
         (!a_im || a_im->is_c_contiguous()) && (!b_im || b_im->is_c_contiguous()) && (a_im || b_im);
}

// The flat loop of a flat case into re and im (row-major, of the operands' shape).
void flat_into(const Array& a_re, const Array* a_im, const Array& b_re, const Array* b_im, ArithOp op, Array& re,
               Array& im) {
  const size_t n = a_re.size();
  if (n == 0) return;
  const int parts = !a_im ? cplx::kLeftReal : !b_im ? cplx::kRightReal : cplx::kBoth;
  cplx::active().flat[static_cast<int>(op)][parts](a_re.ptr(), a_im ? a_im->ptr() : nullptr, b_re.ptr(),
                                                    b_im ? b_im->ptr() : nullptr, re.ptr(), im.ptr(), n);
}

std::optional<ComplexPair> flat_same_shape(const Array& a_re, const Array* a_im, const Array& b_re, const Array* b_im,
                                           ArithOp op) {
  if (!flat_case(a_re, a_im, b_re, b_im)) return std::nullopt;
  ComplexPair out{new_in_order(a_re.shape(), Order::C), new_in_order(a_re.shape(), Order::C)};
  flat_into(a_re, a_im, b_re, b_im, op, out.re, out.im);
  return out;
}

}  // namespace

KResult<ComplexPair> complex_broadcast_kernel(const Array& a_re, const Array& a_im, const Array& b_re,
                                              const Array& b_im, ArithOp op) {
  if (a_re.shape() == a_im.shape() && b_re.shape() == b_im.shape())
    if (auto r = flat_same_shape(a_re, &a_im, b_re, &b_im, op)) return std::move(*r);
  KEL_CHECK(a_re.shape() == a_im.shape() && b_re.shape() == b_im.shape(),
            "imaginary part shaped unlike its real part");
  std::optional<Shape> shape = broadcast_shape(a_re.shape(), b_re.shape());
  if (!shape)
    return kernel_error("operands could not be broadcast together with shapes " + shape_text(a_re.shape()) + " " +
                        shape_text(b_re.shape()));
  if (!checked_count(*shape)) return std::unexpected(broadcasting_failed());
  std::optional<Seen> s[4];
  const Array* parts[4] = {&a_re, &a_im, &b_re, &b_im};
  for (int k = 0; k < 4; ++k) {
    s[k] = seen(*parts[k], *shape);
    if (!s[k]) return std::unexpected(broadcasting_failed());
  }
  const View &a = s[0]->data, &b = s[1]->data, &c = s[2]->data, &d = s[3]->data;
  const Order o = collected_order({&s[0]->vote, &s[1]->vote, &s[2]->vote, &s[3]->vote});
  ComplexPair out{new_in_order(*shape, o), new_in_order(*shape, o)};
  const View re = out.re.view(), im = out.im.view();
  const bool flat = contiguous_in(a, o) && contiguous_in(b, o) && contiguous_in(c, o) && contiguous_in(d, o);
  if (flat) {
    // Every view and both outputs run through memory in one order: the level's flat loop.
    if (re.size() != 0)
      cplx::active().flat[static_cast<int>(op)][cplx::kBoth](a.ptr, b.ptr, c.ptr, d.ptr, re.ptr, im.ptr, re.size());
    return out;
  }
  switch (op) {
    case ArithOp::Add: strided_into<ArithOp::Add>(a, b, c, d, re, im, o); break;
    case ArithOp::Subtract: strided_into<ArithOp::Subtract>(a, b, c, d, re, im, o); break;
    case ArithOp::Multiply: strided_into<ArithOp::Multiply>(a, b, c, d, re, im, o); break;
    case ArithOp::Divide: strided_into<ArithOp::Divide>(a, b, c, d, re, im, o); break;
  }
  return out;
}

Result<NdArray> complex_binary_op(const NdArray& x1, const NdArray& x2, ArithOp op) {
  const Array* a_im = x1.imag ? &*x1.imag : nullptr;
  const Array* b_im = x2.imag ? &*x2.imag : nullptr;
  if (flat_case(x1.data, a_im, x2.data, b_im)) {
    // Written in the result itself: a small call spent more on moving the parts into it than
    // on the loop.
    Result<NdArray> r(std::in_place, new_in_order(x1.shape(), Order::C), new_in_order(x1.shape(), Order::C));
    flat_into(x1.data, a_im, x2.data, b_im, op, r->data, *r->imag);
    return r;
  }
  const ComplexParts l = split_complex(x1);
  const ComplexParts r = split_complex(x2);
  auto k = complex_broadcast_kernel(l.re(), l.im(), r.re(), r.im(), op);
  if (!k) return fail(ApiError::from(std::move(k.error())));
  return NdArray::complex(std::move(k->re), std::move(k->im));
}

}  // namespace kel
