// Raw-bytes interchange and the layout test of buffer exports. Python-free.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"

namespace kel::buffer {

// C-contiguous as exports use the word: 0-d, any empty axis, or positive strides equal to
// the products of the later lengths (axes of length 1 skipped).
bool export_c_contiguous(const Array& a);

// The first min(count, len / 8) little-endian doubles (all when count is absent or negative).
Array bytes_to_floats(std::span<const unsigned char> bytes, std::optional<int64_t> count);

// Items of a type string laid out in an array of `shape`.
Result<Array> from_buffer_typed(std::span<const unsigned char> bytes, std::string_view typestr,
                                std::span<const uint64_t> shape);

// Sum with wrap-around; the largest value (ValueError for none).
int64_t isum(std::span<const int64_t> values);
Result<int64_t> imax(std::span<const int64_t> values);

struct Range {
  int64_t start, stop, step;
};
// Selection of one (start, stop, step) per axis, read in row-major order through flat
// indices in wrapping unsigned arithmetic.
Result<Array> tuple_getitem(const Array& a, std::span<const Range> ranges);

}  // namespace kel::buffer
