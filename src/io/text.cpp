// Delimited text files: the plain float writer and the line reader.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "io/io.hpp"
#include "io/text.hpp"
#include "lib/core/int64.hpp"
#include "lib/core/number_text.hpp"

namespace kel::io {
namespace {

// Writes an array of doubles as delimited text and reads such text back. save_text formats values
// into one buffer, which goes to the file at a line end once it holds 64 KiB, and keeps the first
// write error to return it. On the way in, load_text draws lines from LineReader, cuts them with
// split_row and turns fields into numbers with parse_text_field. The values gather in one flat
// vector beside the count found on each row, and text_shape derives the array's shape from those
// counts.
constexpr size_t kFlushAt = size_t(1) << 16;

// b must be lower-case letters: setting bit 0x20 folds 'I' (0x49) to 'i' (0x69), and only the two
// cases of a letter land on that letter.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != b[i]) return false;
  return true;
}

}  // namespace

std::optional<double> parse_text_field(std::string_view s) {
  bool neg = false;
  // from_chars takes no leading '+', so the sign comes off here and is put back on the result. A
  // second sign, as in "+-5", then fails the digit test below.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  const char c = s[0];
  if (!((c >= '0' && c <= '9') || c == '.')) {
    // Only the words; from_chars would also take "nan(...)".
    if (ieq(s, "inf") || ieq(s, "infinity")) return neg ? -INFINITY : INFINITY;
    if (ieq(s, "nan")) return neg ? -NAN : NAN;
    return std::nullopt;
  }
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // The whole field must be consumed: "0x10" stops after the 0, so it gives nullopt, as does a
  // lone '.'.
  if (r.ptr != s.data() + s.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow to infinity, underflow to the nearest value: strtod rounds both.
    std::string z(s);
    v = std::strtod(z.c_str(), nullptr);
  } else if (r.ec != std::errc{}) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

Result<void> save_text(const std::string& path, const NdArray& a, std::string_view fmt, std::string_view delimiter) {
  const Array& d = a.data;
  const bool ints = fmt.find("%d") != fmt.npos || fmt.find("%i") != fmt.npos;
  auto f = File::create(path);
  if (!f) return std::unexpected(f.error());
  const size_t n = d.size();
  const size_t nd = d.ndim();
  // Values per line: one row for 1-D and 2-D, one value otherwise.
  size_t per_line = 1, lines = n;
  // Shape (2, 3) gives two lines of three values, shape (5) one line of five, and shape (2, 2, 2)
  // eight lines of one.
  if (nd == 1) per_line = n, lines = 1;
  if (nd == 2) per_line = d.dim(1), lines = d.dim(0);
  std::string buf;
  buf.reserve(kFlushAt + kPlainFloatChars + delimiter.size() + 1);
  char num[kPlainFloatChars];
  std::optional<IoError> err;
  size_t line = 0, col = 0;
  const auto end_line = [&] {
    buf += '\n';
    // The size is looked at only when a line ends, so a long row is held whole before it is
    // written.
    if (buf.size() >= kFlushAt) {
      if (auto w = f->write_all(buf.data(), buf.size()); !w) err = w.error();
      buf.clear();
    }
  };
  const auto put = [&](double x) {
    if (col) buf.append(delimiter);
    if (ints) {
      auto r = std::to_chars(num, num + sizeof num, float_to_int64(x));
      buf.append(num, r.ptr);
    } else {
      buf.append(num, plain_float_chars(x, num));
    }
    if (++col == per_line) {
      col = 0;
      ++line;
      end_line();
    }
  };
  // Without values put() would never end a line, so the empty ones are written here: shape (3, 0)
  // gives three, while (0, 3) leaves the file empty.
  if (per_line == 0) {
    for (size_t i = 0; i < lines && !err; ++i) end_line();
  } else if (n) {
    const View v = d.view();
    // Lines are broken by the count in col, not by the runs, so a run may cover part of a row or
    // several rows.
    for_each_run<1>(v.shape, {v.ptr}, {v.strides.span()}, [&](std::array<double*, 1> p, size_t len, std::array<ptrdiff_t, 1> s) {
      const double* q = p[0];
      for (size_t i = 0; i < len && !err; ++i, q += s[0]) put(*q);
    });
  }
  if (!err && !buf.empty())
    if (auto w = f->write_all(buf.data(), buf.size()); !w) err = w.error();
  if (err) return fail(io_error_to_value_error(*err));
  return {};
}

Result<std::optional<std::string_view>> LineReader::next() {
  for (;;) {
    if (pos_ == have_) {
      if (eof_) break;
      auto r = file_.read_some(block_, sizeof block_);
      if (!r) {
        eof_ = true;
        if (lineno_ < skip_) break;  // skipped lines are never examined
        return fail(io_error_to_value_error(r.error()));
      }
      have_ = *r, pos_ = 0;
      if (have_ == 0) {
        eof_ = true;
        continue;
      }
    }
    const char* at = block_ + pos_;
    const char* nl = static_cast<const char*>(std::memchr(at, '\n', have_ - pos_));
    if (!nl) {
      // Text of a skipped line is not gathered, so pending_ stays empty until the first line that
      // counts.
      if (lineno_ >= skip_) pending_.append(at, have_ - pos_);
      pos_ = have_;
      continue;
    }
    const size_t len = static_cast<size_t>(nl - at);
    pos_ += len + 1;
    if (lineno_++ < skip_) continue;
    // The line lies whole in the block and is returned without a copy; the next read overwrites
    // it.
    if (pending_.empty()) return std::string_view(at, len);
    pending_.append(at, len);
    return take_pending();
  }
  if (!pending_.empty()) return take_pending();
  return std::nullopt;
}

// The line gathered across blocks moves to line_, leaving pending_ empty for the next one (both
// keep their room).
std::string_view LineReader::take_pending() {
  line_.swap(pending_);
  pending_.clear();
  return line_;
}

Result<Shape> text_shape(std::span<const size_t> row_lengths, size_t count) {
  // An empty list passes this test too and gives one axis of length 0. Lengths {1, 1, 1} give (3),
  // {2, 2} give (2, 2), and a single row {5} gives (1, 5).
  if (std::all_of(row_lengths.begin(), row_lengths.end(), [](size_t k) { return k == 1; })) return Shape{count};
  for (size_t k : row_lengths)
    if (k != row_lengths[0]) return fail(shape_error_to_value_error(ShapeError{ShapeErrorKind::IncompatibleShape}));
  return Shape{row_lengths.size(), row_lengths[0]};
}

Result<NdArray> load_text(const std::string& path, const std::optional<std::string>& delimiter, uint64_t skiprows) {
  auto f = File::open_read(path);
  if (!f) return std::unexpected(f.error());
  std::vector<double> values;
  std::vector<size_t> row_lengths;
  values.reserve(1000 * 4);
  row_lengths.reserve(1000);
  // A field that is no number adds nothing, so "1 x 3" counts as a row of two values.
  const auto field = [&](std::string_view t) {
    if (auto v = parse_text_field(t)) values.push_back(*v);
  };
  LineReader lines(*f, skiprows);
  for (;;) {
    auto line = lines.next();
    if (!line) return std::unexpected(line.error());
    if (!*line) break;
    const size_t before = values.size();
    if (auto r = split_row(**line, delimiter, field); !r) return std::unexpected(r.error());
    if (values.size() > before) row_lengths.push_back(values.size() - before);
  }
  auto shape = text_shape(row_lengths, values.size());
  if (!shape) return std::unexpected(shape.error());
  auto arr = Array::from_vector(std::move(values), *shape);
  if (!arr) return fail(shape_error_to_value_error(arr.error()));
  return NdArray::real(std::move(*arr));
}

}  // namespace kel::io
