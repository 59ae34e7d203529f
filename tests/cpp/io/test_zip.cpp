// ZIP64 records of the writer, reached through a faked start offset instead of gigabytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "io/io.hpp"

namespace {

// Writes a two-member archive with the ZIP writer, reads the bytes back and checks header fields
// at fixed offsets. write_archive produces the bytes for a chosen start offset, and the
// little-endian readers pick fields out of them. One test starts at 0 and expects no ZIP64 record;
// the other starts at 4 GiB, so the recorded offsets overflow 32 bits while the file itself stays
// tiny.
uint32_t u32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t u16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
uint64_t u64(const std::string& b, size_t at) { return uint64_t(u32(b, at)) | uint64_t(u32(b, at + 4)) << 32; }

std::string write_archive(uint64_t start) {
  char path[] = "/tmp/kel_zip_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  {
    kel::io::ZipWriter w{kel::io::File(fd)};
    // Must come before the first member, so that both recorded offsets count from `start`.
    w.skip_to_offset_for_test(start);
    const unsigned char data[3] = {1, 2, 3};
    const std::span<const unsigned char> parts[1] = {data};
    EXPECT_TRUE(w.add_stored("a.npy", parts).has_value());
    EXPECT_TRUE(w.add_stored("b.npy", parts).has_value());
    EXPECT_TRUE(w.finish().has_value());
  }
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  return b;
}

TEST(ZipWriter, SmallArchiveHasClassicRecordsOnly) {
  const std::string b = write_archive(0);
  const size_t cd = b.find("PK\x01\x02");
  ASSERT_NE(cd, std::string::npos);
  EXPECT_EQ(u16(b, cd + 6), 10);   // version needed
  EXPECT_EQ(u16(b, cd + 30), 0);   // no extra field
  EXPECT_EQ(b.find("PK\x06\x06"), std::string::npos);
  // Two local entries of 38 bytes, two directory entries of 51 and the 22-byte end record: 76 +
  // 102 + 22 = 200.
  EXPECT_EQ(b.size(), 2 * (30 + 5 + 3) + 2 * (46 + 5) + 22);
}

TEST(ZipWriter, FarMembersGetZip64Offsets) {
  // 2^32 needs 33 bits, so even the first member's offset cannot fit the classic field.
  const uint64_t start = uint64_t(1) << 32;
  const std::string b = write_archive(start);
  // local headers are written from the real file start; the records count from `start`
  const size_t cd = b.find("PK\x01\x02");
  ASSERT_EQ(cd, 2u * (30 + 5 + 3));
  for (int k = 0; k < 2; ++k) {
    const size_t e = cd + size_t(k) * (46 + 5 + 12);
    ASSERT_EQ(u32(b, e), 0x02014b50u);
    EXPECT_EQ(u16(b, e + 4), 10);  // made by
    EXPECT_EQ(u16(b, e + 6), 45);  // needed
    EXPECT_EQ(u32(b, e + 42), 0xFFFFFFFFu);
    EXPECT_EQ(u16(b, e + 30), 12);
    EXPECT_EQ(u16(b, e + 46 + 5), 1);
    EXPECT_EQ(u16(b, e + 46 + 5 + 2), 8);
    EXPECT_EQ(u64(b, e + 46 + 5 + 4), start + uint64_t(k) * 38);
  }
  const size_t e64 = b.find("PK\x06\x06");
  ASSERT_EQ(e64, cd + 2 * 63);
  // The size field leaves out the record's first 12 bytes: 56 - 12 = 44.
  EXPECT_EQ(u64(b, e64 + 4), 44u);
  EXPECT_EQ(u64(b, e64 + 24), 2u);
  EXPECT_EQ(u64(b, e64 + 32), 2u);
  EXPECT_EQ(u64(b, e64 + 40), 126u);      // directory size
  EXPECT_EQ(u64(b, e64 + 48), start + 76);  // directory offset
  const size_t loc = e64 + 56;
  EXPECT_EQ(u32(b, loc), 0x07064b50u);
  // The locator also counts from `start`: the ZIP64 end record sits at byte 202 of the real file
  // but is recorded as start + 202.
  EXPECT_EQ(u64(b, loc + 8), start + 76 + 126);
  const size_t end = loc + 20;
  EXPECT_EQ(u32(b, end), 0x06054b50u);
  // The member count still fits its 16-bit field, so it stays 2 while the directory offset is
  // saturated.
  EXPECT_EQ(u16(b, end + 10), 2);
  EXPECT_EQ(u32(b, end + 16), 0xFFFFFFFFu);
  EXPECT_EQ(b.size(), end + 22);
}

}  // namespace
