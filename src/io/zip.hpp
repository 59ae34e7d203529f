// The zip reader of src/io (the writer is declared in io.hpp).
#pragma once
#include <zlib.h>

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
  // Raw bytes of the file (n bytes at off, inside the file).
  Result<void> read_at(void* p, size_t n, uint64_t off) const;
  uint64_t file_size() const { return size_; }

 private:
  File file_;
  uint64_t size_ = 0;
  std::vector<ZipEntry> entries_;
};

// A member's bytes in order, inflated when deflated, handed out piece by piece so that they can
// go straight where they belong. The member's failures come out as they are met, and its sizes
// and CRC-32 are checked by finish().
class MemberReader {
 public:
  MemberReader(const ZipReader& z, size_t i, uint64_t data_at);
  ~MemberReader();
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;
  // Before the first byte: the data lies inside the file; a stored member's sizes agree.
  Result<void> start();
  // Up to n bytes into p; fewer only where the member ends.
  Result<size_t> read(unsigned char* p, size_t n);
  // Reads through what is left, then checks the size and the CRC-32 against the declared ones.
  Result<void> finish();
  uint64_t declared_size() const { return e_.usize; }

 private:
  Result<size_t> inflate_into(unsigned char* p, size_t n);

  const ZipReader& z_;
  const ZipEntry& e_;
  uint64_t in_at_, in_left_;
  uint64_t produced_ = 0;
  uint32_t crc_;
  bool ended_ = false, inflating_ = false;
  z_stream zs_{};
  std::vector<unsigned char> in_;
};

}  // namespace kel::io
