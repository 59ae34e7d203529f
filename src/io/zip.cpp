// Our own zip records: a writer of stored members and a reader of stored and deflated ones,
// ZIP64 end records and extra fields included. Deflate and CRC-32 come from zlib.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/io.hpp"
#include "io/zip.hpp"

namespace kel::io {
namespace {

// Writes ZIP archives of stored members front to back, and reads archives whose members are stored
// or deflated. On the writing side, add_stored puts out a local header and the data and notes an
// entry; finish turns the entries into the central directory and end records, so no member can
// follow it. On the reading side, ZipReader::open loads the directory from the end of the file,
// open_member finds where a member's data begins, and a MemberReader started there hands out the
// bytes. Its finish must come last, since the length and CRC-32 are settled there.
constexpr uint32_t kLocalSig = 0x04034b50, kCentralSig = 0x02014b50, kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50, kLocator64Sig = 0x07064b50;
constexpr uint16_t kDosTime = 0x0000, kDosDate = 0x0021;  // 1980-01-01 00:00:00
constexpr uint32_t kExternalAttrs = 0x81A40000;           // regular file, mode 644

// Gathers record fields in little-endian order whatever the host's: u32(0x04034b50) appends the
// bytes 50 4b 03 04.
struct Out {
  std::string b;
  void u16(uint16_t v) { b += char(v & 0xFF), b += char(v >> 8); }
  void u32(uint32_t v) { u16(uint16_t(v & 0xFFFF)), u16(uint16_t(v >> 16)); }
  void u64(uint64_t v) { u32(uint32_t(v & 0xFFFFFFFF)), u32(uint32_t(v >> 32)); }
};

// Bytes are combined one by one, so p needs no alignment; the caller has made sure that they lie
// inside its buffer.
uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) { return uint32_t(get16(p)) | (uint32_t(get16(p + 2)) << 16); }
uint64_t get64(const unsigned char* p) { return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32); }

std::unexpected<ApiError> invalid(std::string_view what) {
  return value_error("invalid Zip archive: " + std::string(what));
}

// Carries a running CRC-32 over the next piece, so the sum over several pieces equals that over
// their joined bytes.
uint32_t crc_of(uint32_t crc, const unsigned char* p, size_t n) {
  return static_cast<uint32_t>(crc32_z(crc, p, n));
}

}  // namespace

// ---- writer -----------------------------------------------------------------------------

std::expected<void, IoError> ZipWriter::put(const void* p, size_t n) {
  auto r = file_.write_all(p, n);
  // A failed write may have put out some bytes, but offset_ does not count them; add_stored deals
  // with what is left behind.
  if (r) offset_ += n;
  return r;
}

Result<void> ZipWriter::add_stored(std::string_view name, std::span<const std::span<const unsigned char>> parts) {
  KEL_CHECK(!finished_, "zip member after finish");
  // names_ is kept sorted for this search, while entries_ keeps the order of writing that the
  // directory follows.
  auto it = std::lower_bound(names_.begin(), names_.end(), name);
  if (it != names_.end() && *it == name) return invalid("Duplicate filename: " + std::string(name));
  uint64_t total = 0;
  uint32_t crc = crc_of(0, nullptr, 0);
  for (auto p : parts) total += p.size();
  if (total > 0xFFFFFFFFu) return value_error("Large file option has not been set");
  // The CRC stands in the local header ahead of the data, so the parts are gone through once here
  // and again when written.
  for (auto p : parts) crc = crc_of(crc, p.data(), p.size());
  const bool utf8 = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  const uint16_t flags = utf8 ? 0x0800 : 0;
  const uint64_t start = offset_;
  // offset_ counts the archive's own bytes, whereas this is the position in the file. It is
  // negative where the file cannot seek, and then a partial member cannot be taken back.
  const off_t real_start = ::lseek(file_.fd(), 0, SEEK_CUR);
  Out h;
  h.u32(kLocalSig);
  h.u16(10);
  h.u16(flags);
  h.u16(0);
  h.u16(kDosTime);
  h.u16(kDosDate);
  h.u32(crc);
  // Compressed and uncompressed size are the same for a stored member.
  h.u32(uint32_t(total));
  h.u32(uint32_t(total));
  h.u16(uint16_t(name.size()));
  h.u16(0);
  h.b.append(name);
  if (real_start >= 0) file_.reserve(static_cast<uint64_t>(real_start), h.b.size() + total);
  std::expected<void, IoError> w = put(h.b.data(), h.b.size());
  for (auto p : parts)
    if (w) w = put(p.data(), p.size());
  if (!w) {
    // Drop the partial member: the central directory will start where it began.
    if (real_start >= 0 && ::lseek(file_.fd(), real_start, SEEK_SET) >= 0) offset_ = start, dropped_ = true;
    return fail(io_error_to_value_error(w.error()));
  }
  // Noted only after the whole member is written, so a failed one is not listed and its name may
  // be added again.
  entries_.push_back(Entry{std::string(name), crc, uint32_t(total), start, flags});
  names_.insert(std::lower_bound(names_.begin(), names_.end(), name), std::string(name));
  return {};
}

Result<void> ZipWriter::finish() {
  if (finished_) return {};
  // Set before the write, so that the destructor does not run a failed finish a second time.
  finished_ = true;
  const uint64_t cd_start = offset_;
  Out c;
  for (const Entry& e : entries_) {
    // 0xFFFFFFFF itself marks a value held in the ZIP64 extra field, so an offset equal to it must
    // go there as well.
    const bool far = e.offset >= 0xFFFFFFFFu;
    c.u32(kCentralSig);
    c.u16(10);             // made by: version 1.0, host 0
    c.u16(far ? 45 : 10);  // needed
    c.u16(e.flags);
    c.u16(0);
    c.u16(kDosTime);
    c.u16(kDosDate);
    c.u32(e.crc);
    c.u32(e.size);
    c.u32(e.size);
    c.u16(uint16_t(e.name.size()));
    // Two bytes of id, two of length and eight of offset; the block is appended after the name
    // below.
    c.u16(far ? 12 : 0);
    c.u16(0);  // comment
    c.u16(0);  // disk
    c.u16(0);  // internal attributes
    c.u32(kExternalAttrs);
    c.u32(far ? 0xFFFFFFFFu : uint32_t(e.offset));
    c.b.append(e.name);
    if (far) {
      c.u16(0x0001);
      c.u16(8);
      c.u64(e.offset);
    }
  }
  // Taken before the end records join the same buffer, which would otherwise be counted as
  // directory.
  const uint64_t cd_size = c.b.size();
  const uint64_t end64_at = cd_start + cd_size;
  const uint64_t n = entries_.size();
  const bool zip64 = n >= 0xFFFF || cd_start >= 0xFFFFFFFFu || cd_size >= 0xFFFFFFFFu;
  if (zip64) {
    c.u32(kEnd64Sig);
    // The record's length without its signature and this field: 56 - 12 = 44.
    c.u64(44);
    c.u16(45);
    c.u16(45);
    c.u32(0);
    c.u32(0);
    c.u64(n);
    c.u64(n);
    c.u64(cd_size);
    c.u64(cd_start);
    c.u32(kLocator64Sig);
    c.u32(0);
    c.u64(end64_at);
    c.u32(1);
  }
  c.u32(kEndSig);
  c.u16(0);
  c.u16(0);
  // Values too large for these fields are saturated: 70000 members are told here as 65535, and the
  // ZIP64 record holds the true count.
  c.u16(uint16_t(std::min<uint64_t>(n, 0xFFFF)));
  c.u16(uint16_t(std::min<uint64_t>(n, 0xFFFF)));
  c.u32(uint32_t(std::min<uint64_t>(cd_size, 0xFFFFFFFFu)));
  c.u32(uint32_t(std::min<uint64_t>(cd_start, 0xFFFFFFFFu)));
  c.u16(0);
  if (auto w = put(c.b.data(), c.b.size()); !w) return fail(io_error_to_value_error(w.error()));
  // A dropped partial member may have left bytes beyond the end record.
  if (dropped_) {
    const off_t end = ::lseek(file_.fd(), 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(file_.fd(), end) != 0) return fail(io_error_to_value_error(os_error(errno)));
  }
  return {};
}

ZipWriter::~ZipWriter() {
  // The directory is still written for a writer let go without finish, but an error is lost here;
  // a caller who wants to know of it calls finish itself.
  if (!finished_) (void)finish();
}

// ---- reader -------------------------------------------------------------------------------

Result<ZipReader> ZipReader::open(File f) {
  ZipReader z;
  auto size = f.regular_size();
  if (!size) return invalid("not a regular file");
  z.size_ = *size;
  z.file_ = std::move(f);
  if (z.size_ < 22) return invalid("no end of central directory record");
  // The end record has 22 fixed bytes and a comment of at most 65535, so it starts within the last
  // 65557 bytes.
  const uint64_t tail_len = std::min<uint64_t>(z.size_, 22 + 0xFFFF);
  const uint64_t tail_at = z.size_ - tail_len;
  std::vector<unsigned char> tail(tail_len);
  if (auto r = z.file_.pread_exact(tail.data(), tail_len, tail_at); !r) return fail(io_error_to_value_error(r.error()));
  std::optional<size_t> end;
  // Searched backwards, so the match nearest the end wins. A candidate counts only if its comment
  // fits in the file, which passes over most chance signatures inside a comment.
  for (size_t i = tail_len - 22 + 1; i-- > 0;) {
    if (get32(&tail[i]) == kEndSig && i + 22 + get16(&tail[i + 20]) <= tail_len) {
      end = i;
      break;
    }
  }
  if (!end) return invalid("no end of central directory record");
  const unsigned char* e = &tail[*end];
  uint64_t count = get16(e + 10), cd_size = get32(e + 12), cd_at = get32(e + 16);
  const uint64_t end_at = tail_at + *end;
  // The ZIP64 locator stands directly before the end record. Without its signature there, the
  // 16-bit and 32-bit values read above hold.
  if (end_at >= 20) {
    unsigned char loc[20];
    if (auto r = z.file_.pread_exact(loc, 20, end_at - 20); r && get32(loc) == kLocator64Sig) {
      const uint64_t e64_at = get64(loc + 8);
      unsigned char e64[56];
      // The first test keeps the subtraction in the second from wrapping; together they place the
      // 56 bytes wholly before the locator.
      if (e64_at > end_at - 20 || end_at - 20 - e64_at < 56) return invalid("bad ZIP64 end record");
      if (auto r2 = z.file_.pread_exact(e64, 56, e64_at); !r2) return fail(io_error_to_value_error(r2.error()));
      if (get32(e64) != kEnd64Sig) return invalid("bad ZIP64 end record");
      count = get64(e64 + 32);
      cd_size = get64(e64 + 40);
      cd_at = get64(e64 + 48);
    }
  }
  // Compared by subtraction because cd_at + cd_size could wrap with 64-bit values. It also bounds
  // the allocation below by the file's size.
  if (cd_at > end_at || cd_size > end_at - cd_at) return invalid("central directory outside the file");
  std::vector<unsigned char> cd(cd_size);
  if (auto r = z.file_.pread_exact(cd.data(), cd_size, cd_at); !r) return fail(io_error_to_value_error(r.error()));
  // The declared count sizes nothing beyond what the directory can hold.
  z.entries_.reserve(std::min<uint64_t>(count, cd_size / 46));
  size_t p = 0;
  for (uint64_t k = 0; k < count; ++k) {
    // p never passes cd_size, so the subtraction cannot wrap, and a count larger than the
    // directory holds ends here as an error.
    if (cd_size - p < 46 || get32(&cd[p]) != kCentralSig) return invalid("bad central directory entry");
    const unsigned char* c = &cd[p];
    const size_t n = get16(c + 28), m = get16(c + 30), kcom = get16(c + 32);
    if (cd_size - p - 46 < n + m + kcom) return invalid("bad central directory entry");
    ZipEntry en;
    en.flags = get16(c + 8);
    en.method = get16(c + 10);
    en.crc = get32(c + 16);
    en.csize = get32(c + 20);
    en.usize = get32(c + 24);
    en.local_offset = get32(c + 42);
    en.name.assign(reinterpret_cast<const char*>(c + 46), n);
    // ZIP64 extra field: the 64-bit values of the fields saturated above, in order.
    const unsigned char* x = c + 46 + n;
    size_t xi = 0;
    bool need_u = en.usize == 0xFFFFFFFFu, need_c = en.csize == 0xFFFFFFFFu, need_o = en.local_offset == 0xFFFFFFFFu;
    while (xi + 4 <= m) {
      const uint16_t id = get16(x + xi), len = get16(x + xi + 2);
      // A block running past the extra field ends the walk; a value still needed then is reported
      // below.
      if (xi + 4 + len > m) break;
      if (id == 0x0001) {
        size_t q = xi + 4;
        const size_t qe = q + len;
        // Takes the next eight bytes only for a field that was saturated. With just the offset
        // saturated, as finish writes it, the offset is the block's first value.
        auto take = [&](uint64_t& v, bool& need) {
          if (!need || q + 8 > qe) return;
          v = get64(x + q);
          q += 8;
          need = false;
        };
        take(en.usize, need_u);
        take(en.csize, need_c);
        take(en.local_offset, need_o);
      }
      xi += 4 + len;
    }
    if (need_u || need_c || need_o) return invalid("bad central directory entry");
    z.entries_.push_back(std::move(en));
    p += 46 + n + m + kcom;
  }
  return z;
}

Result<uint64_t> ZipReader::open_member(size_t i) const {
  const ZipEntry& e = entries_[i];
  if (e.flags & 1) return value_error("unsupported Zip archive: Password required to decrypt file");
  if (e.method != 0 && e.method != 8) return value_error("compression method not supported: " + std::to_string(e.method));
  unsigned char h[30];
  if (e.local_offset > size_ || size_ - e.local_offset < 30) return invalid("bad local file header");
  if (auto r = file_.pread_exact(h, 30, e.local_offset); !r) return fail(io_error_to_value_error(r.error()));
  if (get32(h) != kLocalSig) return invalid("bad local file header");
  // The name and extra lengths come from the local header, as its extra field may differ from the
  // directory's. The sizes and CRC are still those of the directory.
  const uint64_t data_at = e.local_offset + 30 + get16(h + 26) + get16(h + 28);
  if (data_at > size_) return invalid("bad local file header");
  return data_at;
}

Result<void> ZipReader::read_at(void* p, size_t n, uint64_t off) const {
  if (off > size_ || n > size_ - off) return invalid("member data runs past the end of the file");
  if (auto r = file_.pread_exact(p, n, off); !r) return fail(io_error_to_value_error(r.error()));
  return {};
}

MemberReader::MemberReader(const ZipReader& z, size_t i, uint64_t data_at)
    : z_(z), e_(z.entry(i)), in_at_(data_at), in_left_(e_.csize), crc_(crc_of(0, nullptr, 0)) {}

MemberReader::~MemberReader() {
  if (inflating_) inflateEnd(&zs_);
}

Result<void> MemberReader::start() {
  // in_at_ must come from open_member, which keeps it within the file, so the subtraction cannot
  // wrap.
  if (e_.csize > z_.file_size() - in_at_) return invalid("member data runs past the end of the file");
  if (e_.method == 0) {
    // read() limits a stored member by usize alone, so the two sizes have to agree first.
    if (e_.csize != e_.usize) return invalid("member larger than declared");
    return {};
  }
  // Negative window bits select raw deflate, since ZIP members carry no zlib header or trailer.
  if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) return invalid("cannot start inflate");
  inflating_ = true;
  in_.resize(size_t(1) << 16);
  return {};
}

// Fewer than n bytes come back only at the member's end, and 0 once it is used up. The bytes are
// summed in the order handed out, so the CRC needs no second pass.
Result<size_t> MemberReader::read(unsigned char* p, size_t n) {
  size_t got = 0;
  if (e_.method == 0) {
    got = static_cast<size_t>(std::min<uint64_t>(n, e_.usize - produced_));
    if (got) {
      if (auto r = z_.read_at(p, got, in_at_); !r) return std::unexpected(r.error());
      in_at_ += got;
    }
  } else {
    auto r = inflate_into(p, n);
    if (!r) return r;
    got = *r;
  }
  crc_ = crc_of(crc_, p, got);
  produced_ += got;
  return got;
}

// Alternates between refilling the input block and inflating into p, until n bytes are there or
// the stream ends. produced_ covers earlier calls and got this one, so their sum is checked
// against the declared size.
Result<size_t> MemberReader::inflate_into(unsigned char* p, size_t n) {
  size_t got = 0;
  while (got < n && !ended_) {
    if (zs_.avail_in == 0 && in_left_ > 0) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(in_left_, in_.size()));
      if (auto r = z_.read_at(in_.data(), k, in_at_); !r) return std::unexpected(r.error());
      in_at_ += k, in_left_ -= k;
      zs_.next_in = in_.data();
      zs_.avail_in = static_cast<uInt>(k);
    }
    // The stream's end may still be unread at this point. With 5 bytes declared, a sixth would
    // land in the probe and fail the member instead of reaching the caller's buffer.
    if (produced_ + got == e_.usize) {
      // Full as declared: anything more is an overrun.
      unsigned char probe;
      zs_.next_out = &probe;
      zs_.avail_out = 1;
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      if (zs_.avail_out == 0) return invalid("member larger than declared");
      if (rc == Z_STREAM_END) ended_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) return invalid("corrupt deflate stream");
      else if (zs_.avail_in == 0 && in_left_ == 0) return invalid("corrupt deflate stream");
      continue;
    }
    // avail_out is narrower than size_t, so one step is held to 1 GiB. Both differences are above
    // zero here, so inflate has room to work in.
    const size_t room = static_cast<size_t>(std::min<uint64_t>({n - got, e_.usize - produced_ - got, uint64_t(1) << 30}));
    zs_.next_out = p + got;
    zs_.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    got += room - zs_.avail_out;
    // Z_BUF_ERROR means no progress was made: with input left in the file the next round refills,
    // and with none the stream is cut short.
    if (rc == Z_STREAM_END) ended_ = true;
    else if (rc == Z_BUF_ERROR && zs_.avail_in == 0 && in_left_ == 0) return invalid("corrupt deflate stream");
    else if (rc != Z_OK && rc != Z_BUF_ERROR) return invalid("corrupt deflate stream");
  }
  return got;
}

Result<void> MemberReader::finish() {
  // A member read to its end has nothing for a sink: no call pays for one.
  if (e_.method == 0 ? produced_ < e_.usize : !ended_) {
    // Reading the rest brings the unread bytes into the CRC and lets a deflated member reach its
    // stream end, even when the caller stopped early or took exactly the declared size.
    std::vector<unsigned char> sink(size_t(1) << 16);
    for (;;) {
      auto r = read(sink.data(), sink.size());
      if (!r) return std::unexpected(r.error());
      if (*r == 0) break;
    }
  }
  // A deflate stream can end early without an error of its own; the length is judged before the
  // checksum.
  if (produced_ != e_.usize) return invalid("member smaller than declared");
  if (crc_ != e_.crc) return value_error("Invalid checksum");
  return {};
}

}  // namespace kel::io
