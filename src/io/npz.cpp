// NPZ archives: NPY members in our zip records.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "io/io.hpp"
#include "io/utf8.hpp"
#include "io/zip.hpp"

namespace kel::io {

std::string npz_member_name(std::string_view name) {
  std::string m(name);
  if (!m.ends_with(".npy")) m += ".npy";
  return m;
}

std::string npz_key(std::string_view member) {
  while (member.ends_with(".npy")) member.remove_suffix(4);
  return std::string(member);
}

namespace {

// A stored member read straight into the result's storage, its CRC-32 taken on the way.
// nullopt whenever anything is unusual: the caller then takes the general path, which checks
// the CRC before looking at the bytes and gives every error in its order.
std::optional<NdArray> stored_npy_fast(const ZipReader& z, size_t i, uint64_t data_at) {
  const ZipEntry& e = z.entry(i);
  if (e.method != 0 || e.csize != e.usize || e.csize < 10 || e.csize > z.file_size() - data_at) return std::nullopt;
  unsigned char pre[10];
  if (!z.read_at(pre, 10, data_at)) return std::nullopt;
  const size_t h = size_t(pre[8]) | (size_t(pre[9]) << 8);
  if (std::memcmp(pre, "\x93NUMPY", 6) != 0 || pre[6] != 1 || e.csize < 10 + h) return std::nullopt;
  std::string header(h, '\0');
  if (!z.read_at(header.data(), h, data_at + 10)) return std::nullopt;
  auto layout = read_npy_header(pre[6], pre[7], header);
  if (!layout || layout->fortran) return std::nullopt;
  auto count = checked_count(layout->shape);  // no allocation limit before the size test
  if (!count || *count > (e.csize - 10 - h) / 8) return std::nullopt;
  auto arr = Array::uninit(layout->shape);
  if (!arr) return std::nullopt;
  auto* dst = reinterpret_cast<unsigned char*>(arr->storage().data());
  const size_t n = *count * 8;
  if (!z.read_at(dst, n, data_at + 10 + h)) return std::nullopt;
  uint32_t crc = static_cast<uint32_t>(crc32_z(0, pre, 10));
  crc = static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const unsigned char*>(header.data()), h));
  crc = static_cast<uint32_t>(crc32_z(crc, dst, n));
  uint64_t at = data_at + 10 + h + n, left = e.csize - 10 - h - n;
  unsigned char buf[1 << 14];
  while (left) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(left, sizeof buf));
    if (!z.read_at(buf, k, at)) return std::nullopt;
    crc = static_cast<uint32_t>(crc32_z(crc, buf, k));
    at += k, left -= k;
  }
  if (crc != e.crc) return std::nullopt;
  return NdArray::real(std::move(*arr));
}

// Any other member: its NPY bytes read in order, the values straight into the result's storage.
// The member's own failures (data, sizes, deflate stream, CRC-32) come first, so a header that
// gives no array still has the rest of the member read through before its error is told.
Result<NdArray> npy_member(const ZipReader& z, size_t i, uint64_t data_at, const std::string& name) {
  MemberReader r(z, i, data_at);
  if (auto s = r.start(); !s) return std::unexpected(s.error());
  std::optional<ApiError> bad;
  bool refused = false;  // storage for the values refused
  std::optional<Array> arr;
  unsigned char pre[10];
  auto got = r.read(pre, 10);
  if (!got) return std::unexpected(got.error());
  if (*got < 10 || std::memcmp(pre, "\x93NUMPY", 6) != 0) {
    bad = ApiError::value("not an NPY file");
  } else {
    const size_t h = size_t(pre[8]) | (size_t(pre[9]) << 8);
    std::string header;
    if (pre[6] == 1) {
      header.resize(h);
      auto g = r.read(reinterpret_cast<unsigned char*>(header.data()), h);
      if (!g) return std::unexpected(g.error());
      if (*g < h) bad = ApiError::value(std::string(kShortRead));
    }
    if (!bad) {
      auto layout = read_npy_header(pre[6], pre[7], header);
      if (!layout) bad = layout.error();
      else {
        // The declared size is the member's length once finish() has agreed to it.
        try {
          auto a = npy_result(*layout, r.declared_size() - 10 - h);
          if (a) arr = std::move(*a);
          else bad = a.error();
        } catch (const std::bad_alloc&) {
          refused = true;
        }
      }
    }
    if (arr) {
      auto v = r.read(reinterpret_cast<unsigned char*>(arr->storage().data()), arr->size() * 8);
      if (!v) return std::unexpected(v.error());
    }
  }
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  if (refused) throw std::bad_alloc();
  if (bad && bad->message.starts_with("ShapeError/")) return std::unexpected(*bad);
  if (bad) return value_error("invalid .npy member '" + name + "': " + bad->message);
  return NdArray::real(std::move(*arr));
}

}  // namespace

Result<std::vector<std::pair<std::string, NdArray>>> load_npz(const std::string& path) {
  auto f = File::open_read(path);
  if (!f) return std::unexpected(f.error());
  auto z = ZipReader::open(std::move(*f));
  if (!z) return std::unexpected(z.error());
  std::vector<std::pair<std::string, NdArray>> out;
  out.reserve(z->size());
  for (size_t i = 0; i < z->size(); ++i) {
    // A member the archive cannot open fails the call whatever its name.
    auto data_at = z->open_member(i);
    if (!data_at) return std::unexpected(data_at.error());
    const std::string name = utf8::lossy(z->entry(i).name);
    if (!name.ends_with(".npy")) continue;
    if (auto fast = stored_npy_fast(*z, i, *data_at)) {
      out.emplace_back(npz_key(name), std::move(*fast));
      continue;
    }
    auto arr = npy_member(*z, i, *data_at, name);
    if (!arr) return std::unexpected(arr.error());
    out.emplace_back(npz_key(name), std::move(*arr));
  }
  return out;
}

}  // namespace kel::io
