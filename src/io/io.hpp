// Interchange files: NPY files, NPZ archives on our own zip records, and delimited text.
// Python-free; the entries file takes the arguments and raises the returned errors.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/array.hpp"
#include "lib/core/errors.hpp"

namespace kel::io {

// ---- file errors ----------------------------------------------------------------------

inline constexpr std::string_view kShortRead = "failed to fill whole buffer";
inline constexpr std::string_view kShortWrite = "failed to write whole buffer";

// A file error's own text: "<description> (os error N)", or one of the two texts above.
struct IoError {
  std::string text;
};
IoError os_error(int err);
ApiError io_error_to_value_error(const IoError& e);

// An open file descriptor, closed on destruction.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }
  void close();
  int fd() const { return fd_; }

  // Create/truncate for writing, or open for reading; errors carry the prefixes
  // "Failed to create file: " and "Failed to open file: ".
  static Result<File> create(const std::string& path);
  static Result<File> open_read(const std::string& path);

  // Reserves the blocks of [at, at + len), from 1 MiB on, without changing the file's size:
  // writing into freshly truncated space then skips the allocation done block by block on
  // every write. A refusal (no support, no space, not a regular file) is ignored: the writes
  // decide.
  void reserve(uint64_t at, uint64_t len) const;

  std::expected<void, IoError> write_all(const void* p, size_t n);
  // The n bytes at p, then the m bytes at q, gathered into as few calls as the system takes.
  std::expected<void, IoError> write_all(const void* p, size_t n, const void* q, size_t m);
  // Reads exactly n bytes; the end of the file first gives "failed to fill whole buffer".
  std::expected<void, IoError> read_exact(void* p, size_t n);
  // Reads up to n bytes (0 at the end of the file).
  std::expected<size_t, IoError> read_some(void* p, size_t n);
  std::expected<void, IoError> pread_exact(void* p, size_t n, uint64_t offset) const;
  // Size of a regular file, nullopt for other kinds.
  std::optional<uint64_t> regular_size() const;
  std::expected<uint64_t, IoError> position() const;

 private:
  int fd_ = -1;
};

// ---- NPY --------------------------------------------------------------------------------

// NPY bytes start with a prefix: the magic, the version (major, minor) and the header's size
// (little-endian), the header text following it.
inline constexpr size_t kNpyMagicSize = 6, kNpyPrefixSize = 10;
// Whether the first kNpyMagicSize bytes at p are the magic.
bool is_npy_magic(const unsigned char* p);
// The header size a whole prefix gives.
size_t npy_header_size(const unsigned char* prefix);

// The NPY prefix of an array of this shape: magic, version 1.0, H and the padded header.
// A header over 65535 bytes: ValueError "array has too many axes for the .npy header".
Result<std::string> npy_prefix(std::span<const size_t> shape);
// The NPY bytes of a's data (prefix and little-endian values in row-major order).
Result<std::vector<unsigned char>> encode_npy(const NdArray& a);
// The sizes in a header text, or nullopt for a 0-d array.
std::optional<std::vector<uint64_t>> parse_npy_shape(std::string_view header);

// What a reader needs of an NPY header: the version, 'descr' and 'fortran_order' checked.
struct NpyLayout {
  Shape shape;
  bool fortran = false;
};
Result<NpyLayout> read_npy_header(unsigned char major, unsigned char minor, std::string_view header_bytes);
// "failed to fill whole buffer (data needs N bytes, M present)".
std::string truncation_text(size_t count, uint64_t present);

// Why NPY bytes give no array. Sizes no array of this process can have are a shape error, told
// as it is; anything else is a fault of the bytes (an archive tells it with the member's name).
struct NpyError {
  enum class Kind { Shape, Format } kind;
  ApiError error;
};

// The result array for a header's layout, storage uninitialised, its count checked against the
// `present` bytes after the header (too few are a Format error).
std::expected<Array, NpyError> npy_result(const NpyLayout& l, uint64_t present);

Result<void> save_npy(const std::string& path, const NdArray& a);
Result<NdArray> load_npy(const std::string& path);

// ---- NPZ --------------------------------------------------------------------------------

// Writer of stored zip members. A writer dropped before finish() completes the archive with
// the members already finished.
class ZipWriter {
 public:
  explicit ZipWriter(File f) : file_(std::move(f)) {}
  ~ZipWriter();
  // The moved-from writer owns nothing and completes nothing.
  ZipWriter(ZipWriter&& o) noexcept
      : file_(std::move(o.file_)), entries_(std::move(o.entries_)), names_(std::move(o.names_)), offset_(o.offset_),
        finished_(std::exchange(o.finished_, true)), dropped_(o.dropped_) {}
  ZipWriter& operator=(ZipWriter&&) = delete;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  // One member from the concatenation of `parts`.
  Result<void> add_stored(std::string_view name, std::span<const std::span<const unsigned char>> parts);
  Result<void> finish();
  // Test hook: the offset the next member starts at (so ZIP64 paths can be reached
  // without writing gigabytes).
  void skip_to_offset_for_test(uint64_t off) { offset_ = off; }

 private:
  struct Entry {
    std::string name;
    uint32_t crc;
    uint32_t size;
    uint64_t offset;
    uint16_t flags;
  };
  std::expected<void, IoError> put(const void* p, size_t n);
  File file_;
  std::vector<Entry> entries_;
  std::vector<std::string> names_;  // sorted, for the duplicate check
  uint64_t offset_ = 0;
  bool finished_ = false;
  bool dropped_ = false;  // a partial member was cut off: the file is truncated at the end
};

// Member name of an array name: ".npy" appended unless already there.
std::string npz_member_name(std::string_view name);
// Key of a member name: every trailing ".npy" removed.
std::string npz_key(std::string_view member);

// Writer of an NPZ archive, each array a stored member of its NPY bytes. A writer dropped before
// finish() completes the archive with the members already added.
class NpzWriter {
 public:
  // Errors carry the prefix "Failed to create file: ".
  static Result<NpzWriter> create(const std::string& path);
  // The member npz_member_name(name): the array's storage when it is C-contiguous, otherwise a
  // row-major copy.
  Result<void> add(std::string_view name, const NdArray& a);
  Result<void> finish() { return zip_.finish(); }

 private:
  explicit NpzWriter(File f) : zip_(std::move(f)) {}
  ZipWriter zip_;
};

// The members whose names (decoded with each invalid sequence replaced by U+FFFD) end in ".npy",
// in the archive's order, each under its key.
Result<std::vector<std::pair<std::string, NdArray>>> load_npz(const std::string& path);

// ---- text ---------------------------------------------------------------------------------

Result<void> save_text(const std::string& path, const NdArray& a, std::string_view fmt, std::string_view delimiter);
Result<NdArray> load_text(const std::string& path, const std::optional<std::string>& delimiter, uint64_t skiprows);

// One text field as a number: the decimal grammar (optional sign, a leading "+" included),
// inf, infinity and nan in any case; nullopt for anything else.
std::optional<double> parse_text_field(std::string_view field);

}  // namespace kel::io
