// NPZ archives: NPY members in our zip records.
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

Result<NpzWriter> NpzWriter::create(const std::string& path) {
  auto f = File::create(path);
  if (!f) return std::unexpected(f.error());
  return NpzWriter(std::move(*f));
}

Result<void> NpzWriter::add(std::string_view name, const NdArray& a) {
  const std::string member = npz_member_name(name);
  auto prefix = npy_prefix(a.data.shape());
  if (!prefix) return std::unexpected(prefix.error());
  // Contiguous data is written from the array's storage; other layouts from a row-major copy.
  const RowMajor d(a.data);
  const std::span<const unsigned char> parts[2] = {
      {reinterpret_cast<const unsigned char*>(prefix->data()), prefix->size()},
      {reinterpret_cast<const unsigned char*>(d.data()), a.data.size() * 8}};
  return zip_.add_stored(member, parts);
}

namespace {

// A member's NPY bytes read in order, the values straight into the result's storage (a stored
// member's are read from the file there, a deflated one's inflated there).
// The member's own failures (data, sizes, deflate stream, CRC-32) come first, so a header that
// gives no array still has the rest of the member read through before its error is told.
Result<NdArray> npy_member(const ZipReader& z, size_t i, uint64_t data_at, const std::string& name) {
  MemberReader r(z, i, data_at);
  if (auto s = r.start(); !s) return std::unexpected(s.error());
  std::optional<NpyError> bad;
  const auto format = [&](std::string m) { bad = NpyError{NpyError::Kind::Format, ApiError::value(std::move(m))}; };
  bool refused = false;  // storage for the values refused
  std::optional<Array> arr;
  unsigned char pre[kNpyPrefixSize];
  auto got = r.read(pre, kNpyPrefixSize);
  if (!got) return std::unexpected(got.error());
  if (*got < kNpyPrefixSize || !is_npy_magic(pre)) {
    format("not an NPY file");
  } else {
    const size_t h = npy_header_size(pre);
    std::string header;
    if (pre[6] == 1) {
      header.resize(h);
      auto g = r.read(reinterpret_cast<unsigned char*>(header.data()), h);
      if (!g) return std::unexpected(g.error());
      if (*g < h) format(std::string(kShortRead));
    }
    if (!bad) {
      auto layout = read_npy_header(pre[6], pre[7], header);
      if (!layout) format(std::move(layout.error().message));
      else {
        // The declared size is the member's length once finish() has agreed to it.
        try {
          auto a = npy_result(*layout, r.declared_size() - kNpyPrefixSize - h);
          if (a) arr = std::move(*a);
          else bad = std::move(a.error());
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
  if (bad && bad->kind == NpyError::Kind::Shape) return fail(std::move(bad->error));
  if (bad) return value_error("invalid .npy member '" + name + "': " + bad->error.message);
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
    auto arr = npy_member(*z, i, *data_at, name);
    if (!arr) return std::unexpected(arr.error());
    out.emplace_back(npz_key(name), std::move(*arr));
  }
  return out;
}

}  // namespace kel::io
