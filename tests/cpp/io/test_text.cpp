// The steps of the text reader: lines out of a file, fields out of a line, the shape of the rows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "io/text.hpp"

namespace {

using kel::io::File;
using kel::io::LineReader;

// A temporary file holding `content`, removed with the object.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& content) {
    // mkstemp writes the chosen name over the X characters, so this must be a writable array and
    // the path is taken from it afterwards.
    char p[] = "/tmp/kel_text_XXXXXX";
    const int fd = mkstemp(p);
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    path = p;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

std::vector<std::string> lines_of(const std::string& content, uint64_t skip) {
  // Declared before the file and the reader, so it is destroyed last and the path is removed after
  // both are gone.
  TempFile t(content);
  File f = *File::open_read(t.path);
  LineReader r(f, skip);
  std::vector<std::string> out;
  for (;;) {
    auto line = r.next();
    EXPECT_TRUE(line.has_value());
    // The outer value is missing on a read error and the inner one at the end of input. Stopping
    // on either keeps a failing read from looping forever.
    if (!line || !*line) break;
    out.emplace_back(**line);
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(TextLineReader, GivesEachLineWithoutItsNewline) {
  EXPECT_EQ(lines_of("", 0), Lines{});
  // A newline ends a line and does not start another, so a lone one gives a single empty line. A
  // carriage return stays in the text.
  EXPECT_EQ(lines_of("\n", 0), Lines{""});
  EXPECT_EQ(lines_of("a\n\nb c\r\n", 0), (Lines{"a", "", "b c\r"}));
  EXPECT_EQ(lines_of("a\nlast", 0), (Lines{"a", "last"}));
}

TEST(TextLineReader, SkipsTheFirstLines) {
  EXPECT_EQ(lines_of("a\nb\nc\nd", 2), (Lines{"c", "d"}));
  EXPECT_EQ(lines_of("a\nb\n", 2), Lines{});
  // Skipping more lines than there are gives an empty result, not an error.
  EXPECT_EQ(lines_of("a\nb", 5), Lines{});
  // the skipped part is a line as long as several blocks
  EXPECT_EQ(lines_of(std::string(20000, 'x') + "\ny\n", 1), Lines{"y"});
}

TEST(TextLineReader, JoinsLinesAcrossBlocks) {
  // 3000 lines of 5 to 9 bytes: many end in a later block than they start
  std::string text;
  Lines want;
  for (int i = 0; i < 3000; ++i) {
    want.push_back("row " + std::to_string(i));
    text += want.back() + "\n";
  }
  const std::string longest(20000, 'z');
  want.push_back(longest);
  text += longest + "\n";
  want.push_back(longest + "!");  // the last line, without a newline, also longer than a block
  text += want.back();
  EXPECT_EQ(lines_of(text, 0), want);
}

TEST(TextLineReader, AReadFailureFailsUnlessItFallsAmongSkippedLines) {
  // A folder opens for reading, and every read of it fails.
  char dir[] = "/tmp/kel_text_dir_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  {
    File f = *File::open_read(dir);
    LineReader r(f, 0);
    auto line = r.next();
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().message, kel::io::os_error(EISDIR).text);
  }
  {
    File f = *File::open_read(dir);
    // The only read falls within the skipped line, so its failure shows up as the end of input,
    // not as an error.
    LineReader r(f, 1);
    auto line = r.next();
    ASSERT_TRUE(line.has_value());
    EXPECT_FALSE(line->has_value());
  }
  ::rmdir(dir);
}

// Without a delimiter the line is split at runs of white space. An empty delimiter is a different
// case, which gives the whole trimmed line as one field.
struct RowCase {
  std::string line;
  std::optional<std::string> delimiter;
  Lines fields;
};

// White-space splitting yields no empty fields. With a delimiter each field is trimmed and empty
// ones are kept, so "1 ; 2;;3" gives 1, 2, an empty field and 3, yet an empty line gives no field
// at all.
TEST(TextSplitRow, FieldsOfALine) {
  const RowCase cases[] = {
      {"1 2", std::nullopt, {"1", "2"}},
      {"  1 \t 2\r", std::nullopt, {"1", "2"}},
      {" \t\r", std::nullopt, {}},
      {"", ",", {}},
      // White_Space beyond ASCII: ideographic space, em space, no-break space, line separator
      {"\u30001\u20032\u00a0\u2028", std::nullopt, {"1", "2"}},
      {"a, b ,c", ",", {"a", "b", "c"}},
      {",a,", ",", {"", "a", ""}},
      {"1 ; 2;;3", ";", {"1", "2", "", "3"}},
      {"1 :: 2:3", "::", {"1", "2:3"}},
      {"\u00a01\u3000;\u20032", ";", {"1", "2"}},
      {" x y ", "", {"x y"}},
      {"x y\r", ",", {"x y"}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.line);
    Lines got;
    auto r = kel::io::split_row(c.line, c.delimiter, [&](std::string_view f) { got.emplace_back(f); });
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(got, c.fields);
  }
}

TEST(TextSplitRow, InvalidTextFailsBeforeAnyField) {
  // A lead byte without its continuation, a byte UTF-8 does not use, and an encoded surrogate. In
  // the last, a good field comes before the bad bytes, so zero calls shows that the whole line is
  // checked first.
  for (const std::string line : {"1 2 \xc3\x28", "\xff", "1,\xed\xa0\x80"}) {
    int calls = 0;
    auto r = kel::io::split_row(line, std::string(","), [&](std::string_view) { ++calls; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "stream did not contain valid UTF-8");
    EXPECT_EQ(calls, 0);
  }
}

TEST(TextShape, OneAxisOrRowsOfOneLength) {
  using Sizes = std::vector<size_t>;
  const auto shape = [](Sizes rows, size_t count) {
    auto s = kel::io::text_shape(rows, count);
    EXPECT_TRUE(s.has_value());
    // A failure returns an empty list, which matches none of the expected shapes, since even no
    // rows gives {0}.
    return s ? Sizes(s->begin(), s->end()) : Sizes{};
  };
  EXPECT_EQ(shape({}, 0), Sizes{0});
  EXPECT_EQ(shape({1, 1, 1}, 3), Sizes{3});
  EXPECT_EQ(shape({1}, 1), Sizes{1});
  // Only rows of a single field collapse to one axis, so one row of three fields keeps both axes.
  EXPECT_EQ(shape({3}, 3), (Sizes{1, 3}));
  EXPECT_EQ(shape({2, 2, 2}, 6), (Sizes{3, 2}));
  // The odd row comes last or first, and {1, 2} makes sure a first row of one field does not
  // settle on a single axis.
  for (const Sizes& rows : {Sizes{2, 1}, Sizes{1, 2}, Sizes{3, 3, 2}}) {
    size_t count = 0;
    for (size_t k : rows) count += k;
    auto s = kel::io::text_shape(rows, count);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, "ShapeError/IncompatibleShape: incompatible shapes");
  }
}

}  // namespace
