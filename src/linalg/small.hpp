// Element access, the determinant and cofactor rules of small matrices and the arithmetic of
// the closed forms, shared by them.
#pragma once
#include <cstddef>

#include "lib/core/array.hpp"

namespace kel::linalg {

// The closed forms' arithmetic: fp::add(a, b) and the rest keep a as the first operand, so
// where both operands are NaN the payload that comes out is the one the formula names first,
// whatever the compiler would have swapped. Every closed form is built at the baseline level.
namespace fp {
#include "lib/core/ordered_ops.inc"
}  // namespace fp

// Element (i, j) of a matrix, through its strides.
inline double el(const Array& a, size_t i, size_t j) {
  return a.ptr()[static_cast<ptrdiff_t>(i) * a.stride(0) + static_cast<ptrdiff_t>(j) * a.stride(1)];
}

// Entry (i, j) of the cofactor table is a(k[0], k[1]) * a(k[2], k[3]) - a(k[4], k[5]) * a(k[6], k[7]):
// each product takes the factor of the later row first.
inline constexpr unsigned char kCofactor[3][3][8] = {
    {{2, 2, 1, 1, 2, 1, 1, 2}, {2, 1, 0, 2, 2, 2, 0, 1}, {1, 2, 0, 1, 1, 1, 0, 2}},
    {{2, 0, 1, 2, 2, 2, 1, 0}, {2, 2, 0, 0, 2, 0, 0, 2}, {1, 0, 0, 2, 1, 2, 0, 0}},
    {{2, 1, 1, 0, 2, 0, 1, 1}, {2, 0, 0, 1, 2, 1, 0, 0}, {1, 1, 0, 0, 1, 0, 0, 1}}};

inline double cofactor3(const Array& a, size_t i, size_t j) {
  const unsigned char* k = kCofactor[i][j];
  return fp::sub(fp::mul(el(a, k[0], k[1]), el(a, k[2], k[3])), fp::mul(el(a, k[4], k[5]), el(a, k[6], k[7])));
}

inline double det2(const Array& a) {
  return fp::sub(fp::mul(el(a, 0, 0), el(a, 1, 1)), fp::mul(el(a, 0, 1), el(a, 1, 0)));
}

// Along the first row, each minor before its element.
inline double det3(const Array& a) {
  using fp::mul, fp::sub, fp::add;
  const double t0 = mul(sub(mul(el(a, 1, 1), el(a, 2, 2)), mul(el(a, 1, 2), el(a, 2, 1))), el(a, 0, 0));
  const double t1 = mul(sub(mul(el(a, 1, 0), el(a, 2, 2)), mul(el(a, 1, 2), el(a, 2, 0))), el(a, 0, 1));
  const double t2 = mul(sub(mul(el(a, 1, 0), el(a, 2, 1)), mul(el(a, 1, 1), el(a, 2, 0))), el(a, 0, 2));
  return add(sub(t0, t1), t2);
}

}  // namespace kel::linalg
