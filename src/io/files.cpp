// File descriptors and the texts of file errors.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/io.hpp"

namespace kel::io {
namespace {

// One call moves at most 1 GiB, under what the kernel transfers in one call.
constexpr size_t kCallBytes = size_t(1) << 30;
size_t chunk(size_t n) { return n > kCallBytes ? kCallBytes : n; }

constexpr uint64_t kReserveFrom = uint64_t(1) << 20;

// A transfer call repeated while a signal interrupts it before any byte moved.
template <class Call>
ssize_t retrying(Call&& call) {
  for (;;) {
    const ssize_t r = call();
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

IoError os_error(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not live in buf.
  const char* d = strerror_r(err, buf, sizeof buf);
  return IoError{std::string(d) + " (os error " + std::to_string(err) + ")"};
}

ApiError io_error_to_value_error(const IoError& e) { return ApiError::value(e.text); }

void File::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<File> File::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return value_error("Failed to create file: " + os_error(errno).text);
  return File(fd);
}

Result<File> File::open_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return value_error("Failed to open file: " + os_error(errno).text);
  return File(fd);
}

void File::reserve(uint64_t at, uint64_t len) const {
  // fallocate itself, never an emulation that writes zeros over the range.
  // A short file takes a few blocks: the call would cost more than it saves.
  if (len >= kReserveFrom) (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(len));
}

std::expected<void, IoError> File::write_all(const void* p, size_t n) { return write_all(p, n, nullptr, 0); }

std::expected<void, IoError> File::write_all(const void* p, size_t n, const void* q, size_t m) {
  iovec v[2] = {{const_cast<void*>(p), n}, {const_cast<void*>(q), m}};
  size_t i = 0;
  while (i < 2) {
    if (v[i].iov_len == 0) {
      ++i;
      continue;
    }
    // Each call offers at most kCallBytes (see chunk).
    iovec w[2];
    int count = 0;
    size_t room = kCallBytes;
    for (size_t k = i; k < 2 && room > 0; ++k) {
      const size_t len = std::min(v[k].iov_len, room);
      if (len > 0) w[count++] = {v[k].iov_base, len};
      room -= len;
    }
    const ssize_t r = retrying([&] { return ::writev(fd_, w, count); });
    if (r < 0) return std::unexpected(os_error(errno));
    if (r == 0) return std::unexpected(IoError{std::string(kShortWrite)});
    for (size_t moved = static_cast<size_t>(r); moved > 0;) {
      const size_t k = std::min(moved, v[i].iov_len);
      v[i].iov_base = static_cast<char*>(v[i].iov_base) + k;
      v[i].iov_len -= k;
      moved -= k;
      if (v[i].iov_len == 0) ++i;
    }
  }
  return {};
}

std::expected<size_t, IoError> File::read_some(void* p, size_t n) {
  const ssize_t r = retrying([&] { return ::read(fd_, p, chunk(n)); });
  if (r < 0) return std::unexpected(os_error(errno));
  return static_cast<size_t>(r);
}

std::expected<void, IoError> File::read_exact(void* p, size_t n) {
  auto* c = static_cast<char*>(p);
  while (n > 0) {
    auto r = read_some(c, n);
    if (!r) return std::unexpected(r.error());
    if (*r == 0) return std::unexpected(IoError{std::string(kShortRead)});
    c += *r;
    n -= *r;
  }
  return {};
}

std::expected<void, IoError> File::pread_exact(void* p, size_t n, uint64_t offset) const {
  auto* c = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t r = retrying([&] { return ::pread(fd_, c, chunk(n), static_cast<off_t>(offset)); });
    if (r < 0) return std::unexpected(os_error(errno));
    if (r == 0) return std::unexpected(IoError{std::string(kShortRead)});
    c += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return {};
}

std::optional<uint64_t> File::regular_size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::expected<uint64_t, IoError> File::position() const {
  const off_t p = ::lseek(fd_, 0, SEEK_CUR);
  if (p < 0) return std::unexpected(os_error(errno));
  return static_cast<uint64_t>(p);
}

}  // namespace kel::io
