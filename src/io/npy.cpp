// NPY files: the version 1.0 writer and the reader of little-endian float64 files.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "io/io.hpp"
#include "io/utf8.hpp"

namespace kel::io {
namespace {

constexpr unsigned char kMagic[kNpyMagicSize] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
// Strided arrays are staged in blocks of the second-level cache's size: a transposed array's
// block takes a strip of every source row, and strips under a few cache lines read slowly.
constexpr size_t kStageValues = size_t(1) << 17;

void append_u64(std::string& s, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

std::string u128_text(unsigned __int128 v) {
  char buf[48];
  size_t n = 0;
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v);
  return std::string(std::make_reverse_iterator(buf + n), std::make_reverse_iterator(buf));
}

// Finds the quoted key (single or double quotes) and returns the position after its ':'.
std::optional<size_t> find_key(std::string_view h, std::string_view key) {
  for (char q : {'\'', '"'}) {
    std::string k;
    k += q;
    k += key;
    k += q;
    const size_t p = h.find(k);
    if (p == std::string_view::npos) continue;
    size_t i = p + k.size();
    while (i < h.size() && (h[i] == ' ' || h[i] == '\t')) ++i;
    if (i >= h.size() || h[i] != ':') return h.size();  // present but malformed
    ++i;
    while (i < h.size() && (h[i] == ' ' || h[i] == '\t')) ++i;
    return i;
  }
  return std::nullopt;
}

// Calls f(piece) for consecutive pieces of v's row-major order, each of at most `limit`
// elements (limit >= 1) and each a run of whole sub-arrays of one axis of v.
template <class F>
void row_major_pieces(const View& v, size_t limit, F&& f) {
  if (v.size() <= limit) return f(v);
  const size_t len = v.shape[0], inner = v.size() / len;
  if (inner <= limit) {
    size_t k = limit / inner;
    // Whole groups of eight sub-arrays: a transposing copy then has no tail of single rows.
    if (k > 8) k -= k % 8;
    for (size_t i = 0; i < len; i += k) {
      View p = v;
      p.ptr += static_cast<ptrdiff_t>(i) * v.strides[0];
      p.shape[0] = std::min(k, len - i);
      f(p);
    }
    return;
  }
  View sub = v;
  sub.shape.erase(0);
  sub.strides.erase(0);
  for (size_t i = 0; i < len; ++i) {
    sub.ptr = v.ptr + static_cast<ptrdiff_t>(i) * v.strides[0];
    row_major_pieces(sub, limit, f);
  }
}

}  // namespace

bool is_npy_magic(const unsigned char* p) { return std::memcmp(p, kMagic, kNpyMagicSize) == 0; }

size_t npy_header_size(const unsigned char* prefix) { return size_t(prefix[8]) | (size_t(prefix[9]) << 8); }

Result<std::string> npy_prefix(std::span<const size_t> shape) {
  std::string text = "{'descr': '<f8', 'fortran_order': False, 'shape': (";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ", ";
    append_u64(text, shape[i]);
  }
  if (shape.size() == 1) text += ',';
  text += "), }";
  const size_t unpadded = 10 + text.size() + 1;
  const size_t pad = (64 - unpadded % 64) % 64;
  const size_t h = text.size() + pad + 1;
  if (h > 65535) return value_error("array has too many axes for the .npy header");
  std::string out;
  out.reserve(10 + h);
  out.append(reinterpret_cast<const char*>(kMagic), 6);
  out += '\x01';
  out += '\x00';
  out += static_cast<char>(h & 0xFF);
  out += static_cast<char>(h >> 8);
  out += text;
  out.append(pad, ' ');
  out += '\n';
  return out;
}

Result<std::vector<unsigned char>> encode_npy(const NdArray& a) {
  auto prefix = npy_prefix(a.data.shape());
  if (!prefix) return std::unexpected(prefix.error());
  const size_t n = a.data.size();
  std::vector<unsigned char> out(prefix->size() + n * 8);
  std::memcpy(out.data(), prefix->data(), prefix->size());
  a.data.copy_into(reinterpret_cast<double*>(out.data() + prefix->size()));
  static_assert(std::endian::native == std::endian::little, "values are written in host order");
  return out;
}

std::optional<std::vector<uint64_t>> parse_npy_shape(std::string_view h) {
  const size_t at = h.find("shape");
  if (at == std::string_view::npos) return std::nullopt;
  // The five letters and the character after them (normally the closing quote) are skipped;
  // a header too short for that, or cut inside a character there, has no sizes.
  if (at + 6 > h.size()) return std::nullopt;
  if (at + 6 < h.size() && (static_cast<unsigned char>(h[at + 6]) & 0xC0) == 0x80) return std::nullopt;
  const std::string_view rest = h.substr(at + 6);
  const size_t open = rest.find('('), close = rest.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  const std::string_view inner = rest.substr(open + 1, close - open - 1);
  std::vector<uint64_t> sizes;
  size_t start = 0;
  for (;;) {
    const size_t comma = inner.find(',', start);
    std::string_view piece = utf8::trim(inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start));
    if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
    if (!piece.empty() && piece[0] >= '0' && piece[0] <= '9') {
      uint64_t v = 0;
      auto r = std::from_chars(piece.data(), piece.data() + piece.size(), v);
      if (r.ec == std::errc{} && r.ptr == piece.data() + piece.size()) sizes.push_back(v);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (sizes.empty()) return std::nullopt;
  return sizes;
}

Result<NpyLayout> read_npy_header(unsigned char major, unsigned char minor, std::string_view header_bytes) {
  if (major != 1) {
    std::string m = "unsupported .npy version: ";
    append_u64(m, major);
    m += '.';
    append_u64(m, minor);
    return value_error(std::move(m));
  }
  const std::string h = utf8::lossy(header_bytes);
  NpyLayout out;
  if (auto p = find_key(h, "descr")) {
    const std::string_view v = std::string_view(h).substr(*p);
    const bool ok = v.size() >= 5 && (v[0] == '\'' || v[0] == '"') && v.substr(1, 3) == "<f8" && v[4] == v[0];
    if (!ok) return value_error("unsupported .npy descr: only '<f8' is read");
  }
  if (auto p = find_key(h, "fortran_order")) out.fortran = std::string_view(h).substr(*p).starts_with("True");
  if (auto sizes = parse_npy_shape(h))
    for (uint64_t s : *sizes) out.shape.push_back(static_cast<size_t>(s));
  return out;
}

std::string truncation_text(size_t count, uint64_t present) {
  const unsigned __int128 need = static_cast<unsigned __int128>(count) * 8;
  return std::string(kShortRead) + " (data needs " + u128_text(need) + " bytes, " + u128_text(present) + " present)";
}

std::expected<Array, NpyError> npy_result(const NpyLayout& l, uint64_t present) {
  const auto shape_error = [](const ShapeError& e) {
    return std::unexpected(NpyError{NpyError::Kind::Shape, shape_error_to_value_error(e)});
  };
  auto count = checked_count(l.shape);
  if (!count) return shape_error(count.error());
  if (*count > present / 8)
    return std::unexpected(NpyError{NpyError::Kind::Format, ApiError::value(truncation_text(*count, present))});
  if (!l.fortran) {
    auto a = Array::uninit(l.shape);
    if (!a) return shape_error(a.error());
    return std::move(*a);
  }
  auto n = checked_new_count(l.shape);
  if (!n) return shape_error(n.error());
  return Array::from_parts(Storage::uninit(*n), Shape(l.shape), f_strides(l.shape), 0);
}

Result<void> save_npy(const std::string& path, const NdArray& a) {
  const Array& d = a.data;
  auto prefix = npy_prefix(d.shape());
  if (!prefix) return std::unexpected(prefix.error());
  auto f = File::create(path);
  if (!f) return std::unexpected(f.error());
  const size_t n = d.size();
  f->reserve(0, prefix->size() + n * 8);
  // The prefix goes out in one call with the first values.
  if (n == 0 || d.is_c_contiguous()) {
    if (auto w = f->write_all(prefix->data(), prefix->size(), d.ptr(), n * 8); !w)
      return fail(io_error_to_value_error(w.error()));
    return {};
  }
  // Strided: pieces of the row-major order, each made of whole sub-arrays of one axis, go
  // through one strided copy into a staging block and are written from there. The block's
  // values are all overwritten before they are read: it is taken uninitialised.
  const Storage stage = Storage::uninit(std::min(n, kStageValues));
  std::optional<IoError> err;
  const std::string* head = &*prefix;
  row_major_pieces(d.view(), stage.size(), [&](const View& piece) {
    if (err) return;
    copy_view_into(piece, stage.data());
    const size_t nh = head ? head->size() : 0;
    if (auto w = f->write_all(head ? head->data() : nullptr, nh, stage.data(), piece.size() * 8); !w) err = w.error();
    head = nullptr;
  });
  if (err) return fail(io_error_to_value_error(*err));
  return {};
}

Result<NdArray> load_npy(const std::string& path) {
  auto f = File::open_read(path);
  if (!f) return std::unexpected(f.error());
  // The prefix and header come through one buffer, normally a single read.
  std::string buf(4096, '\0');
  size_t have = 0;
  const auto need = [&](size_t n) -> std::expected<void, IoError> {
    if (buf.size() < n) buf.resize(n);
    while (have < n) {
      auto r = f->read_some(buf.data() + have, buf.size() - have);
      if (!r) return std::unexpected(r.error());
      if (*r == 0) return std::unexpected(IoError{std::string(kShortRead)});
      have += *r;
    }
    return {};
  };
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(buf[i]); };
  // Each part of the prefix is looked at as soon as it is in: a short file fails at the first
  // part it lacks.
  const auto pre = [&] { return reinterpret_cast<const unsigned char*>(buf.data()); };
  if (auto r = need(kNpyMagicSize); !r) return fail(io_error_to_value_error(r.error()));
  if (!is_npy_magic(pre())) return value_error("Not a valid .npy file");
  if (auto r = need(kNpyMagicSize + 2); !r) return fail(io_error_to_value_error(r.error()));
  if (byte(6) != 1) return std::unexpected(read_npy_header(byte(6), byte(7), {}).error());
  if (auto r = need(kNpyPrefixSize); !r) return fail(io_error_to_value_error(r.error()));
  const size_t h = npy_header_size(pre());
  const size_t at = kNpyPrefixSize + h;  // where the values start
  if (auto r = need(at); !r) return fail(io_error_to_value_error(r.error()));
  auto layout = read_npy_header(byte(6), byte(7), std::string_view(buf).substr(kNpyPrefixSize, h));
  if (!layout) return std::unexpected(layout.error());
  // What the file holds after the header bounds the allocation.
  uint64_t present = UINT64_MAX;
  if (auto size = f->regular_size()) present = *size > at ? *size - at : 0;
  auto arr = npy_result(*layout, present);
  if (!arr) return fail(std::move(arr.error().error));
  const size_t want = arr->size() * 8;
  auto* dst = reinterpret_cast<unsigned char*>(arr->storage().data());
  size_t got = std::min(want, have - at);
  std::memcpy(dst, buf.data() + at, got);
  while (got < want) {
    auto r = f->read_some(dst + got, want - got);
    if (!r) return fail(io_error_to_value_error(r.error()));
    if (*r == 0) return value_error(truncation_text(arr->size(), got));
    got += *r;
  }
  static_assert(std::endian::native == std::endian::little, "values are read in host order");
  return NdArray::real(std::move(*arr));
}

}  // namespace kel::io
