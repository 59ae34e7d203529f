// The zip reader of src/io (the writer is declared in io.hpp).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/io.hpp"

namespace kel::io {

struct ZipEntry {
  std::string name;  // bytes as stored
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0;
  uint64_t csize = 0, usize = 0, local_offset = 0;
};

class ZipReader {
 public:
  static Result<ZipReader> open(File f);
  size_t size() const { return entries_.size(); }
  const ZipEntry& entry(size_t i) const { return entries_[i]; }
  // Checks encryption, method and local header; gives the offset of the member's data.
  Result<uint64_t> open_member(size_t i) const;
  // The member's bytes, inflated when deflated, CRC-32 checked.
  Result<std::vector<unsigned char>> read_member(size_t i, uint64_t data_at) const;
  // Raw bytes of the file (n bytes at off, inside the file).
  Result<void> read_at(void* p, size_t n, uint64_t off) const;
  uint64_t file_size() const { return size_; }

 private:
  File file_;
  uint64_t size_ = 0;
  std::vector<ZipEntry> entries_;
};

}  // namespace kel::io
