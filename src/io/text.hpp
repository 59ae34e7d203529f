// The three steps of the delimited text reader: lines out of the file, fields out of a line, and
// the shape of the rows. Internal to src/io.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io/io.hpp"
#include "io/utf8.hpp"

namespace kel::io {

// The lines of a file, each without its '\n', read in blocks. The first `skip` lines are passed
// over unexamined, so that a read failing among them ends the file instead of failing the call.
// A last line without '\n' counts when it is not empty.
class LineReader {
 public:
  LineReader(File& f, uint64_t skip) : file_(f), skip_(skip) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next line, valid until the next call; nullopt at the end of the file.
  Result<std::optional<std::string_view>> next();

 private:
  std::string_view take_pending();

  File& file_;
  uint64_t skip_;
  uint64_t lineno_ = 0;  // lines ended so far
  bool eof_ = false;
  size_t have_ = 0, pos_ = 0;
  std::string pending_;  // an unfinished line across blocks
  std::string line_;     // the last line that came across blocks
  char block_[8192];
};

namespace text_detail {

// Calls field(f) for each field of a trimmed line split at runs of White_Space.
template <class F>
void split_white(std::string_view s, F&& field) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && !utf8::white_at(s, j)) ++j;
    field(s.substr(i, j - i));
    while (j < s.size()) {
      const size_t w = utf8::white_at(s, j);
      if (!w) break;
      j += w;
    }
    i = j;
  }
}

}  // namespace text_detail

// Calls field(f) for each field of one line: a trailing '\r' dropped, White_Space trimmed from
// both ends; a blank line has no fields. Without a delimiter the fields are separated by runs
// of White_Space; with one, at each occurrence, every field trimmed (an empty delimiter never
// splits). A line that is no valid UTF-8 fails before any field.
template <class F>
Result<void> split_row(std::string_view line, const std::optional<std::string>& delimiter, F&& field) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!utf8::valid(line)) return value_error("stream did not contain valid UTF-8");
  line = utf8::trim(line);
  if (line.empty()) return {};
  if (!delimiter) {
    text_detail::split_white(line, field);
  } else if (delimiter->empty()) {
    field(line);
  } else {
    size_t start = 0;
    for (;;) {
      const size_t at = line.find(*delimiter, start);
      field(utf8::trim(line.substr(start, at == line.npos ? line.npos : at - start)));
      if (at == line.npos) break;
      start = at + delimiter->size();
    }
  }
  return {};
}

// The shape of `count` values read as rows of these lengths (rows without a value left out):
// one axis of all the values when there is no row or every row has one value, otherwise
// (rows, length) for rows of one length; rows of differing lengths are a shape error.
Result<Shape> text_shape(std::span<const size_t> row_lengths, size_t count);

}  // namespace kel::io
