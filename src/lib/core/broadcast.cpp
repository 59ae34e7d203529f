/*
 * Finds the common shape of two operands, then views one operand in that shape, copying it first
 * unless it is row-major.
 */
#include "lib/core/broadcast.hpp"

namespace kel {

std::optional<Shape> broadcast_shape(std::span<const size_t> a, std::span<const size_t> b) {
  const size_t n = std::max(a.size(), b.size());
  Shape out(n, 1);
  for (size_t i = 0; i < n; ++i) {
    // Missing leading axes count as 1: a = (3) against n = 2 gives p = 1, then 3.
    const size_t p = i + a.size() >= n ? a[i + a.size() - n] : 1;
    const size_t q = i + b.size() >= n ? b[i + b.size() - n] : 1;
    if (p != 1 && q != 1 && p != q) return std::nullopt;
    out[i] = std::max(p, q);
  }
  return out;
}

std::optional<Stretched> stretch(const Array& a, std::span<const size_t> shape) {
  Stretched s;
  const Array* src = &a;
  if (!a.is_c_contiguous()) {
    s.copy = a.to_c();
    src = &*s.copy;
  }
  auto v = src->broadcast_view(shape);
  if (!v) return std::nullopt;
  // The view points into a or into s.copy, so whichever it uses must outlive it.
  s.view = std::move(*v);
  return s;
}

}  // namespace kel
