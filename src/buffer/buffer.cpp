/*
 * Builds arrays from raw bytes, tests whether an array's layout can be exported as is, and copies
 * multi-axis selections. The typed read and the selection check their element counts before
 * allocating and report failure through Result. A selection goes one of two ways: ranges inside
 * every axis become a strided view, while the rest walk flat row-major indices that may run across
 * axis ends. Strides here count elements, not bytes.
 */
#include "buffer/buffer.hpp"

#include <algorithm>
#include <cstring>

#include "lib/ndarray/typestr.hpp"

namespace kel::buffer {

bool export_c_contiguous(const Array& a) {
  const size_t nd = a.ndim();
  // Empty axes are looked for first, so one anywhere decides the answer before any stride is
  // compared.
  for (size_t k = 0; k < nd; ++k)
    if (a.dim(k) == 0) return true;
  int64_t expected = 1;
  for (size_t k = nd; k-- > 0;) {
    // A length-1 axis is never stepped along, so its stride may hold anything: shape (2, 1, 3)
    // with strides (3, 7, 1) passes.
    if (a.dim(k) == 1) continue;
    if (a.stride(k) != expected) return false;
    expected *= static_cast<int64_t>(a.dim(k));
  }
  return true;
}

Array bytes_to_floats(std::span<const unsigned char> bytes, std::optional<int64_t> count) {
  // Trailing bytes short of a whole double are dropped: 20 bytes give 2 values.
  size_t m = bytes.size() / 8;
  if (count && *count >= 0) m = std::min<uint64_t>(m, static_cast<uint64_t>(*count));
  Array out = Array::vector(m);
  static_assert(std::endian::native == std::endian::little, "doubles are copied in host order");
  if (m) std::memcpy(out.ptr(), bytes.data(), m * 8);
  return out;
}

Result<Array> from_buffer_typed(std::span<const unsigned char> bytes, std::string_view typestr,
                                std::span<const uint64_t> shape) {
  auto t = parse_typestr(typestr);
  if (!t) return std::unexpected(t.error());
  if (t->itemsize == 0) return value_error(std::string(kInvalidTypestr));
  uint64_t count = 1;
  bool too_big = false, any_zero = false;
  for (uint64_t s : shape) {
    any_zero |= s == 0;
    too_big |= __builtin_mul_overflow(count, s, &count);
  }
  uint64_t need = 0;
  // A zero length makes the true count 0 even if the product overflowed earlier, as in (2^40,
  // 2^40, 0).
  if (any_zero) count = 0, too_big = false;
  // Surplus bytes are accepted; only too few are an error.
  if (too_big || __builtin_mul_overflow(count, t->itemsize, &need) || need > bytes.size())
    return value_error("buffer smaller than shape requires");
  // With no items nothing is decoded, so an unsupported but parsable type still gives an empty
  // array.
  if (count > 0 && !typestr_supported(*t)) return value_error(std::string(kUnsupportedTypestr));
  Shape sh;
  for (uint64_t s : shape) sh.push_back(static_cast<size_t>(s));
  auto out = Array::uninit(sh);
  if (!out) return fail(shape_error_to_value_error(out.error()));
  if (count) decode_items(*t, bytes.data(), count, out->ptr());
  return std::move(*out);
}

int64_t isum(std::span<const int64_t> values) {
  // Summed unsigned because signed overflow is undefined, while unsigned wraps.
  uint64_t s = 0;
  for (int64_t v : values) s += static_cast<uint64_t>(v);
  return static_cast<int64_t>(s);
}

Result<int64_t> imax(std::span<const int64_t> values) {
  if (values.empty()) return value_error("max() arg is an empty sequence");
  return *std::max_element(values.begin(), values.end());
}

Result<Array> tuple_getitem(const Array& a, std::span<const Range> ranges) {
  const size_t nd = a.ndim();
  if (ranges.size() != nd) return value_error("tuple length must match ndim");
  using i128 = __int128;
  using u128 = unsigned __int128;
  Shape lens(nd, 0);
  SmallVec<uint64_t> steps(nd, 0), starts(nd, 0);
  u128 count = 1;
  bool any_zero = false, over = false;
  for (size_t k = 0; k < nd; ++k) {
    const Range& r = ranges[k];
    // Steps below 1 count as 1, which also keeps the division below from dividing by zero.
    const int64_t step = std::max<int64_t>(r.step, 1);
    u128 len = 0;
    if (r.start < r.stop) {
      // stop - start needs 65 bits for start = -2^63.
      const u128 span = static_cast<u128>(static_cast<i128>(r.stop) - static_cast<i128>(r.start));
      // Rounds up: 0 to 10 by 3 gives (10 + 2) / 3 = 4 indices.
      len = (span + static_cast<u128>(step) - 1) / static_cast<u128>(step);
    }
    if (len == 0) any_zero = true;
    else if (!over) {
      count *= len;
      if (count > u128(INT64_MAX)) over = true;
    }
    lens[k] = static_cast<size_t>(len);  // len < 2^64
    steps[k] = static_cast<uint64_t>(step);
    starts[k] = static_cast<uint64_t>(r.start);
  }
  // Tested before any_zero, so overflow among the non-empty axes is an error even when another
  // axis is empty.
  if (over) return fail(shape_error_to_value_error(ShapeError{ShapeErrorKind::Overflow}));
  if (any_zero) count = 0;
  if (count >= kMaxElements) return fail(ApiError::memory());
  const size_t n = static_cast<size_t>(count);
  const size_t total = a.size();
  // Every axis within the array: the flat indices never wrap or leave it, and the selection is
  // a strided view of `a` copied straight into the result.
  bool inside = true;
  for (size_t k = 0; k < nd && inside && n; ++k) {
    // The last index actually read, not stop: 1 to 10 by 4 reads 1, 5, 9.
    const i128 last = static_cast<i128>(ranges[k].start) + static_cast<i128>(lens[k] - 1) * static_cast<i128>(steps[k]);
    inside = ranges[k].start >= 0 && last < static_cast<i128>(a.dim(k));
  }
  if (inside) {
    auto out = Array::uninit(lens);
    if (!out) return fail(shape_error_to_value_error(out.error()));
    if (n == 0) return std::move(*out);
    View v{a.ptr(), lens, Strides(nd, 0)};
    for (size_t k = 0; k < nd; ++k) {
      v.ptr += ranges[k].start * a.stride(k);
      v.strides[k] = static_cast<ptrdiff_t>(steps[k]) * a.stride(k);
    }
    copy_view_into(v, out->ptr());
    return std::move(*out);
  }
  const RowMajor src_c(a);
  const double* src = src_c.data();
  // Row-major strides of `a`, in wrapping arithmetic like the flat indices.
  SmallVec<uint64_t> cstride(nd, 1);
  for (size_t k = nd; k-- > 1;) cstride[k - 1] = cstride[k] * static_cast<uint64_t>(a.dim(k));
  std::vector<double> vals;
  // Only a first capacity: n may be huge for a walk that soon fails the bounds test.
  vals.reserve(std::min(n, total));
  if (n) {
    SmallVec<size_t> j(nd, 0);
    uint64_t flat = 0;
    // A negative start wraps but can still land inside: shape (2, 3) with starts (1, -1) begins at
    // flat index 2.
    for (size_t k = 0; k < nd; ++k) flat += starts[k] * cstride[k];
    SmallVec<uint64_t> adv(nd, 0);
    for (size_t k = 0; k < nd; ++k) adv[k] = steps[k] * cstride[k];
    for (size_t done = 0; done < n; ++done) {
      if (flat >= total) return fail(shape_error_to_value_error(ShapeError{ShapeErrorKind::IncompatibleShape}));
      vals.push_back(src[flat]);
      // Advances like an odometer, last axis fastest; a finished axis rewinds to its start and
      // carries to the one before.
      for (size_t k = nd; k-- > 0;) {
        if (++j[k] < lens[k]) {
          flat += adv[k];
          break;
        }
        flat -= adv[k] * static_cast<uint64_t>(lens[k] - 1);
        j[k] = 0;
      }
    }
  }
  auto out = Array::from_vector(std::move(vals), lens);
  if (!out) return fail(shape_error_to_value_error(out.error()));
  return std::move(*out);
}

}  // namespace kel::buffer
