// Element access and the determinant and cofactor rules of small matrices, shared by the
// closed forms.
#pragma once
#include <cstddef>

#include "lib/core/array.hpp"

namespace kel::linalg {

// Element (i, j) of a matrix, through its strides.
inline double el(const Array& a, size_t i, size_t j) {
  return a.ptr()[static_cast<ptrdiff_t>(i) * a.stride(0) + static_cast<ptrdiff_t>(j) * a.stride(1)];
}

// Entry (i, j) of the cofactor table is a(k[0], k[1]) * a(k[2], k[3]) - a(k[4], k[5]) * a(k[6], k[7]).
inline constexpr unsigned char kCofactor[3][3][8] = {
    {{1, 1, 2, 2, 1, 2, 2, 1}, {0, 2, 2, 1, 0, 1, 2, 2}, {0, 1, 1, 2, 0, 2, 1, 1}},
    {{1, 2, 2, 0, 1, 0, 2, 2}, {0, 0, 2, 2, 0, 2, 2, 0}, {0, 2, 1, 0, 0, 0, 1, 2}},
    {{1, 0, 2, 1, 1, 1, 2, 0}, {0, 1, 2, 0, 0, 0, 2, 1}, {0, 0, 1, 1, 0, 1, 1, 0}}};

inline double cofactor3(const Array& a, size_t i, size_t j) {
  const unsigned char* k = kCofactor[i][j];
  return el(a, k[0], k[1]) * el(a, k[2], k[3]) - el(a, k[4], k[5]) * el(a, k[6], k[7]);
}

inline double det2(const Array& a) { return el(a, 0, 0) * el(a, 1, 1) - el(a, 0, 1) * el(a, 1, 0); }

inline double det3(const Array& a) {
  return (el(a, 0, 0) * (el(a, 1, 1) * el(a, 2, 2) - el(a, 1, 2) * el(a, 2, 1)) -
          el(a, 0, 1) * (el(a, 1, 0) * el(a, 2, 2) - el(a, 1, 2) * el(a, 2, 0))) +
         el(a, 0, 2) * (el(a, 1, 0) * el(a, 2, 1) - el(a, 1, 1) * el(a, 2, 0));
}

}  // namespace kel::linalg
