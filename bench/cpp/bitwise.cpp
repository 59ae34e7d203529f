// The bitwise kernels against plain loops of the same work.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "bitwise/bitwise.hpp"
#include "lib/core/array.hpp"

#include "registry.hpp"

using namespace kel;

namespace {

// The plain loops: the same conversions written out directly.
int64_t to_int(double x) {
  if (x != x) return 0;
  if (x >= 9223372036854775808.0) return INT64_MAX;
  if (x <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(x);
}

void plain_not(const double* a, double* r, size_t n) {
  for (size_t i = 0; i < n; ++i) r[i] = static_cast<double>(~to_int(a[i]));
}
void plain_count(const double* a, double* r, size_t n) {
  for (size_t i = 0; i < n; ++i) r[i] = static_cast<double>(std::popcount(static_cast<uint64_t>(to_int(std::fabs(a[i])))));
}
void plain_pack(const double* a, double* r, size_t n) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    unsigned b = 0;
    for (unsigned j = 0; j < 8; ++j) b |= (a[k + j] != 0.0 ? 1u : 0u) << (7 - j);
    r[k / 8] = b;
  }
  if (k < n) {
    unsigned b = 0;
    for (unsigned j = 0; k + j < n; ++j) b |= (a[k + j] != 0.0 ? 1u : 0u) << (7 - j);
    r[k / 8] = b;
  }
}
void plain_unpack(const double* a, double* r, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const double c = a[i] != a[i] ? 0.0 : std::clamp(a[i], 0.0, 255.0);
    const unsigned b = static_cast<unsigned>(c);
    for (unsigned j = 0; j < 8; ++j) r[8 * i + j] = (b >> (7 - j)) & 1u;
  }
}

}  // namespace

// bitwise_not, bitwise_count, packbits and unpackbits on the calling thread at 10^7 elements,
// against a plain C loop doing the same work on the same data (goal: ours within 20% of it).
// Both sides write into fresh memory, as a new result is; both must give the same bits.
KEL_BENCH_CASE("bitwise/kernels") {
  const size_t n = 10'000'000;
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  std::uniform_int_distribution<int> bytes(0, 255);
  std::vector<double> wide(n), truth(n), byte(n);
  for (size_t i = 0; i < n; ++i) {
    wide[i] = d(g);
    truth[i] = (g() & 1) ? 1.0 : 0.0;
    byte[i] = bytes(g);
  }
  const Array W = Array::vector(wide), T = Array::vector(truth), B = Array::vector(byte);

  struct Row {
    const char* name;
    std::function<Array()> ours;
    std::function<void(double*)> plain;
    size_t out;
  };
  const std::vector<Row> rows = {
      {"bitwise_not", [&] { return bitwise::bitwise_not_array(W); }, [&](double* r) { plain_not(wide.data(), r, n); }, n},
      {"bitwise_count", [&] { return bitwise::bitwise_count_array(W); },
       [&](double* r) { plain_count(wide.data(), r, n); }, n},
      {"packbits", [&] { return bitwise::packbits_array(T, true); }, [&](double* r) { plain_pack(truth.data(), r, n); },
       (n + 7) / 8},
      {"unpackbits", [&] { return bitwise::unpackbits_array(B, std::nullopt, true); },
       [&](double* r) { plain_unpack(byte.data(), r, n); }, 8 * n},
  };
  for (const Row& row : rows) {
    std::unique_ptr<double[]> keep;
    const double t_plain = best_of(5, [&] {
      std::unique_ptr<double[]> r(new double[row.out]);
      row.plain(r.get());
      sink = r[row.out / 2];
      keep = std::move(r);
    });
    Array res;
    const double t_ours = best_of(5, [&] { res = row.ours(); });
    bench::check(res.size() == row.out && std::memcmp(res.ptr(), keep.get(), row.out * sizeof(double)) == 0,
                 std::format("{}: bits differ from the plain loop's", row.name));
    bench::row(std::format("{} n={} vs plain loop", row.name, n), t_ours, t_plain, "bitwise.plain");
  }
}
