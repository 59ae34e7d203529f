// The single loops outside the families, each version against its scalar loop on every level:
// what they write (bit for bit, with guard slots past the end that no version may touch) and
// what they return.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "../support.hpp"
#include "indexing/indexing_internal.hpp"
#include "lib/core/array.hpp"
#include "lib/core/targets.hpp"
#include "manipulation/manipulation.hpp"
#include "searching/searching.hpp"
#include "sorting/radix.hpp"
#include "sorting/sort.hpp"

using kel::test_support::expect_as_scalar;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kGuard = 0x7ff4dead0000beefull;  // a signalling NaN no loop produces

const double kGuardValue = std::bit_cast<double>(kGuard);

using kel::test_support::bits;

// Lengths around every vector width and block of the loops.
const std::vector<size_t> kLengths = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 129, 1000};

// Values with their own bits: NaN payloads of both signs, a signalling NaN, zeros of both signs.
const std::vector<double> kSpecials = {std::bit_cast<double>(0x7ff8000000000123ull),
                                       std::bit_cast<double>(0xfff8000000000456ull),
                                       std::bit_cast<double>(0x7ff0000000000001ull),
                                       -0.0,
                                       0.0,
                                       kInf,
                                       -kInf,
                                       4.9e-324,
                                       -1.5,
                                       2.25};

}  // namespace

TEST(SingleLoops, IndexConversion) {
  const std::vector<double> edges{kNan, kInf, -kInf, 0x1p63, -0x1p63, 0x1p63 - 1024, -0x1p63 - 2048, 1e300, -1e300,
                                  2.7, -2.7, -0.0, -10.0, -11.0, 9.0, 10.0, 0.5, -0.5, 0x1p31 - 0.5, 0x1p31};
  // An axis of 2^31 is the longest whose indices the AVX2 loop converts in 32 bits.
  for (const uint64_t dim : {uint64_t(1), uint64_t(10), uint64_t(1) << 31, (uint64_t(1) << 31) + 1, uint64_t(1) << 40})
    for (size_t n : kLengths)
      for (int mode : {0, 1, 2}) {
        // 0: every index inside the axis, negatives among them; 1: the edge values cycled;
        // 2: every index inside and not negative but one, the axis' length itself.
        std::vector<double> v(n);
        for (size_t i = 0; i < n; ++i)
          v[i] = mode == 0 ? static_cast<double>(static_cast<int64_t>((i * 7) % (2 * std::min<uint64_t>(dim, 16))) -
                                                 static_cast<int64_t>(std::min<uint64_t>(dim, 16)))
                 : mode == 1 ? edges[(i * 5) % edges.size()]
                             : static_cast<double>(dim - 1 - i % std::min<uint64_t>(dim, 16));
        if (mode == 2 && n > 0) v[(n * 3) / 4] = static_cast<double>(dim);
        SCOPED_TRACE(::testing::Message() << "dim " << dim << " n " << n << " mode " << mode);
        expect_as_scalar(kel::indexing::detail::kConvertIndices, [&](auto* fn) {
          std::vector<int64_t> out(n + 8, -7);
          const bool inside = fn(v.data(), out.data(), n, dim);
          return std::make_pair(inside, out);
        });
      }
}

TEST(SingleLoops, IndexedGather) {
  // Values that convert inside an axis of three or more by truncation or as NaN, mixed in.
  const std::vector<double> odd{kNan, -0.0, 0.5, -0.5, 2.7, -2.7, -1.0};
  for (const uint64_t dim : {uint64_t(1), uint64_t(10), uint64_t(1000)})
    for (const ptrdiff_t stride : {ptrdiff_t(1), ptrdiff_t(3)}) {
      std::vector<double> src(dim * static_cast<size_t>(stride));
      for (size_t i = 0; i < src.size(); ++i) src[i] = i % 7 == 3 ? kSpecials[i % kSpecials.size()] : 0.25 * double(i);
      for (size_t n : kLengths)
        for (int mode : {0, 1, 2, 3}) {
          // 0: inside, negatives among them; 1: inside but one, the axis' length; 2: the odd
          // values every fifth place; 3: inside but one NaN-free value far outside.
          std::vector<double> v(n);
          for (size_t i = 0; i < n; ++i) {
            const int64_t k = static_cast<int64_t>((i * 37) % dim);
            const int64_t at = mode == 0 && i % 3 == 1 ? k - static_cast<int64_t>(dim) : k;
            v[i] = static_cast<double>(at);
            if (mode == 2 && dim >= 3 && i % 5 == 2) v[i] = odd[i % odd.size()];
          }
          if (mode == 1 && n > 0) v[(n * 3) / 4] = static_cast<double>(dim);
          if (mode == 3 && n > 0) v[n / 2] = -1e300;
          SCOPED_TRACE(::testing::Message() << "dim " << dim << " stride " << stride << " n " << n << " mode " << mode);
          expect_as_scalar(kel::indexing::detail::kGatherIndexed, [&](auto* fn) {
            std::vector<double> out(n + 8, kGuardValue);
            const bool inside = fn(src.data(), stride, v.data(), n, dim, out.data());
            // Past a failure the output is unspecified: only the verdict is compared.
            return std::make_pair(inside, inside ? bits(out.data(), out.size()) : std::vector<uint64_t>{});
          });
        }
    }
}

TEST(SingleLoops, WholeMaskPositions) {
  for (size_t n : kLengths)
    for (int mode : {0, 1, 2, 3}) {
      // 0: ones and zeros (-0.0 among them); 1-3: one other value (2.0, NaN, 0.5) at a place.
      std::vector<double> v(n);
      for (size_t i = 0; i < n; ++i) v[i] = (i * 5) % 3 == 0 ? 1.0 : i % 4 == 1 ? -0.0 : 0.0;
      if (mode > 0 && n > 0) v[(n * 3) / 4] = mode == 1 ? 2.0 : mode == 2 ? kNan : 0.5;
      SCOPED_TRACE(::testing::Message() << "n " << n << " mode " << mode);
      expect_as_scalar(kel::indexing::detail::kCompactMask, [&](auto* fn) {
        std::vector<uint64_t> out(n + 8, 0);
        uint64_t* end = out.data();
        const bool ok = fn(v.data(), n, 1000, end);
        return std::make_pair(ok, std::vector<uint64_t>(out.data(), end));
      });
    }
}

TEST(SingleLoops, ExtractCompaction) {
  const std::vector<double> truths = {0.0, 1.0, -0.0, kNan, -3.5, 0.0, kInf, 0.0, 0.0, 1e-300, -0.0};
  for (size_t n : kLengths) {
    std::vector<double> c(n), a(n);
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
      c[i] = truths[(i * 7) % truths.size()];
      a[i] = kSpecials[i % kSpecials.size()] + (i % kSpecials.size() > 7 ? static_cast<double>(i) : 0.0);
      count += c[i] != 0.0;
    }
    SCOPED_TRACE(::testing::Message() << "n " << n << " count " << count);
    expect_as_scalar(kel::searching::detail::kCompactTrue, [&](auto* fn) {
      std::vector<double> o(count + 8, kGuardValue);
      fn(c.data(), a.data(), o.data(), count);
      return bits(o.data(), o.size());
    });
  }
}

TEST(SingleLoops, MaskedPut) {
  const std::vector<double> masks = {0.0, 1.0, -0.0, kNan, 0.0, -2.0, 0.0, 0.0, kInf};
  for (size_t n : kLengths)
    for (size_t step : {size_t(0), size_t(1)}) {
      std::vector<double> m(n), x(n + 1);
      for (size_t i = 0; i < n; ++i) m[i] = masks[(i * 5) % masks.size()];
      for (size_t i = 0; i <= n; ++i) x[i] = kSpecials[(i * 3) % kSpecials.size()];
      SCOPED_TRACE(::testing::Message() << "n " << n << " step " << step);
      expect_as_scalar(kel::manip::detail::kMaskedPut, [&](auto* fn) {
        std::vector<double> out(n + 8, kGuardValue);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<double>(i) + 0.5;
        fn(out.data(), m.data(), x.data(), step, n);
        return bits(out.data(), out.size());
      });
    }
}

TEST(SingleLoops, MaskedPlace) {
  const std::vector<double> masks = {0.0, 1.0, -0.0, kNan, 1.0, -2.0, 0.0, 1.0, kInf, 1.0, 1.0};
  // Value counts below, at and past a vector, and one the selected positions use up mid-group.
  for (size_t N : kLengths)
    for (size_t n : {size_t(1), size_t(3), size_t(4), size_t(5), size_t(7), size_t(100)})
      for (int mode : {0, 1, 2}) {
        // 0: the pattern cycled; 1: every position selected; 2: none but the last.
        std::vector<double> m(N), x(n);
        for (size_t i = 0; i < N; ++i)
          m[i] = mode == 0 ? masks[(i * 5) % masks.size()] : mode == 1 ? 1.0 : (i + 1 == N ? -0.5 : -0.0);
        for (size_t i = 0; i < n; ++i) x[i] = kSpecials[(i * 3) % kSpecials.size()] * static_cast<double>(i + 1);
        SCOPED_TRACE(::testing::Message() << "N " << N << " n " << n << " mode " << mode);
        expect_as_scalar(kel::manip::detail::kMaskedPlace, [&](auto* fn) {
          std::vector<double> out(N + 8, kGuardValue);
          for (size_t i = 0; i < N; ++i) out[i] = static_cast<double>(i) + 0.5;
          fn(out.data(), m.data(), N, x.data(), n);
          return bits(out.data(), out.size());
        });
      }
}

TEST(SingleLoops, CompactRow) {
  for (size_t E : kLengths)
    for (int mode : {0, 1, 2, 3, 4}) {
      // 0: every third position kept; 1: all kept; 2: runs of one to three; 3: every third
      // deleted (runs of two); 4: the first third kept, the rest deleted.
      std::vector<uint8_t> keep((E + 7) / 8, 0);
      size_t kept = 0;
      for (size_t j = 0; j < E; ++j) {
        const bool k = mode == 0   ? j % 3 == 0
                       : mode == 1 ? true
                       : mode == 2 ? (j * j + j / 3) % 5 < 2
                       : mode == 3 ? j % 3 != 0
                                   : 3 * j < E;
        if (k) keep[j / 8] |= uint8_t(1u << (j % 8)), ++kept;
      }
      std::vector<double> src(E);
      for (size_t j = 0; j < E; ++j) src[j] = kSpecials[j % kSpecials.size()] * static_cast<double>(j + 1);
      SCOPED_TRACE(::testing::Message() << "E " << E << " mode " << mode);
      expect_as_scalar(kel::manip::detail::kCompactRow, [&](auto* fn) {
        std::vector<double> dst(kept + 8, kGuardValue);
        fn(src.data(), keep.data(), E, dst.data());
        return bits(dst.data(), dst.size());
      });
    }
}

TEST(SingleLoops, RavelRaise) {
  const std::vector<std::vector<uint64_t>> shapes = {{5, 9}, {(uint64_t(1) << 31) + 11, (uint64_t(1) << 31) - 1}, {3, 4, 5},
                                                     {(uint64_t(1) << 21) + 3, 1 << 20, 1 << 21}};
  for (const auto& dims : shapes)
    for (size_t n : kLengths)
      for (int mode : {0, 1}) {
        // 0: every entry inside its axis (NaN and -0.99 name index 0); 1: one entry past its axis.
        const size_t D = dims.size(), lo = 3;
        std::vector<int64_t> w(D);
        for (size_t d = D, acc = 1; d-- > 0;) w[d] = static_cast<int64_t>(acc), acc *= dims[d];
        std::vector<std::vector<double>> cols(D, std::vector<double>(lo + n));
        for (size_t d = 0; d < D; ++d)
          for (size_t t = 0; t < lo + n; ++t) {
            const double len = static_cast<double>(dims[d]);
            const size_t kind = (t * 5 + d) % 5;
            cols[d][t] = kind == 0 ? kNan : kind == 1 ? -0.99 : kind == 2 ? len - 0.5 : std::floor(len * 0.37 * static_cast<double>(t % 3));
          }
        if (mode == 1 && n > 0) cols[D - 1][lo + n / 2] = static_cast<double>(dims[D - 1]);
        std::vector<const double*> ptrs;
        for (const auto& c : cols) ptrs.push_back(c.data());
        SCOPED_TRACE(::testing::Message() << "dims " << D << " n " << n << " mode " << mode);
        expect_as_scalar(kel::manip::detail::kRavelRaise, [&](auto* fn) {
          std::vector<double> out(lo + n + 8, kGuardValue);
          const bool ok = fn(ptrs, dims, w, lo, lo + n, out.data());
          // A refused block's values are unspecified: the verdict alone then.
          return std::make_pair(ok, ok ? bits(out.data(), out.size()) : std::vector<uint64_t>{});
        });
        // The scalar loop itself: the verdict, and every index as the weighted sum of the entries.
        std::vector<double> out(lo + n);
        const bool ok = kel::manip::detail::kRavelRaise.by_level[0](ptrs, dims, w, lo, lo + n, out.data());
        EXPECT_EQ(ok, mode == 0 || n == 0);
        for (size_t t = lo; ok && t < lo + n; ++t) {
          int64_t index = 0;
          for (size_t d = 0; d < D; ++d) index += (std::isnan(cols[d][t]) ? 0 : static_cast<int64_t>(cols[d][t])) * w[d];
          EXPECT_EQ(out[t], static_cast<double>(index)) << t;
        }
      }
}

TEST(SingleLoops, TransposeBlocks) {
  // Source rows of 8 and 11, destination rows of 8 (aligned lines, as the streamed block needs)
  // and 16.
  for (const auto* loop : {&kel::detail::kTransposeBlock, &kel::detail::kStreamedBlock})
    for (ptrdiff_t ss : {8, 11})
      for (ptrdiff_t ds : {8, 16}) {
        std::vector<double> s(static_cast<size_t>(8 * ss));
        for (size_t i = 0; i < s.size(); ++i) s[i] = kSpecials[i % kSpecials.size()] + static_cast<double>(i % 7);
        const size_t dn = static_cast<size_t>(8 * ds);
        SCOPED_TRACE(::testing::Message() << "ss " << ss << " ds " << ds);
        expect_as_scalar(*loop, [&](auto* fn) {
          std::unique_ptr<double, decltype(&std::free)> d(static_cast<double*>(std::aligned_alloc(64, dn * sizeof(double))),
                                                          &std::free);
          for (size_t i = 0; i < dn; ++i) d.get()[i] = kGuardValue;
          fn(s.data(), ss, d.get(), ds);
          return bits(d.get(), dn);
        });
      }
}

TEST(SingleLoops, ComplexPackedWords) {
  // Finite parts of both signs, then each special alone in either part at the front, the middle
  // or the last place (the vector tail).
  for (size_t n : kLengths)
    for (unsigned b : {0u, 5u, 10u, 40u}) {
      const uint64_t low = (uint64_t(1) << b) - 1;
      for (size_t mode = 0; mode <= 6 * kSpecials.size(); ++mode) {
        std::vector<double> re(n), im(n);
        for (size_t t = 0; t < n; ++t) {
          re[t] = std::ldexp(static_cast<double>((t * 7919) % 1013) - 506.0, int(t % 9) - 4);
          im[t] = static_cast<double>((t * 31) % 17) - 8.5;
        }
        if (mode > 0 && n > 0) {
          const double special = kSpecials[(mode - 1) / 6];
          const size_t at[] = {0, n / 2, n - 1};
          (((mode - 1) % 2) ? im : re)[at[((mode - 1) / 2) % 3]] = special;
        }
        SCOPED_TRACE(::testing::Message() << "n " << n << " b " << b << " mode " << mode);
        auto run = [&](auto* fn) {
          std::vector<uint64_t> w(n + 4, kGuard);
          const unsigned found = fn(re.data(), im.data(), n, b, w.data());
          return std::make_pair(found, w);
        };
        expect_as_scalar(kel::detail::kPackComplex, run);
        const auto [found, w] = run(kel::detail::kPackComplex.by_level[0]);
        bool nan = false, negative_zero = false;
        for (size_t t = 0; t < n; ++t) {
          ASSERT_EQ(w[t], (kel::radix::total_key(re[t]) & ~low) | t) << t;
          nan |= std::isnan(re[t]) || std::isnan(im[t]);
          negative_zero |= bits(re[t]) == bits(-0.0) || bits(im[t]) == bits(-0.0);
        }
        for (size_t t = n; t < n + 4; ++t) ASSERT_EQ(w[t], kGuard);
        EXPECT_EQ(found, (nan ? kel::detail::kPackedNan : 0u) | (negative_zero ? kel::detail::kPackedNegativeZero : 0u));
      }
    }
}

TEST(SingleLoops, SharedHighBits) {
  // Words whose high parts all differ, then one pair of neighbours sharing them at the front, the
  // middle or the last pair (past the last whole vector), or two words sharing them with one
  // between (not neighbours).
  for (size_t n : kLengths)
    for (unsigned b : {0u, 3u, 10u, 33u})
      for (int mode = 0; mode < 5; ++mode) {
        const uint64_t low = (uint64_t(1) << b) - 1;
        std::vector<uint64_t> w(n);
        for (size_t t = 0; t < n; ++t) w[t] = ((uint64_t(t) * 3 + 1) << b) | (t & low);
        const size_t at[] = {0, n / 2, n - 2};
        bool want = false;
        if (mode < 3 && n >= 2 && at[mode] + 1 < n) {
          const size_t i = at[mode];
          w[i + 1] = (w[i] & ~low) | (w[i + 1] & low);
          want = true;
        } else if (mode == 3 && n >= 3) {
          w[2] = (w[0] & ~low) | (w[2] & low);
        }
        SCOPED_TRACE(::testing::Message() << "n " << n << " b " << b << " mode " << mode);
        auto run = [&](auto* fn) { return fn(w.data(), n, b); };
        expect_as_scalar(kel::detail::kSharedHigh, run);
        EXPECT_EQ(run(kel::detail::kSharedHigh.by_level[0]), want);
      }
}
