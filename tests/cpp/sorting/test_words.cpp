// The sort of 32-bit words, and sort_complex's road through it: contiguous lanes sorted into a
// separate destination, whose words hold each real part's key squeezed above the entry number.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include "lib/core/targets.hpp"
#include "sorting/sort.hpp"
#include "sorting/vsort.hpp"
#include "support.hpp"

using namespace kel;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kSub = std::numeric_limits<double>::denorm_min();

using test_support::bits;

}  // namespace

// Every length to 300 (each network, the two-network sort, the first partitions and their
// scalar tails) and longer ones, in shapes that take each road of the sort: distinct words at
// random, in order either way, distinct words of a small range with an entry number in the low
// bits, words with many equal (the comparison sort's fallback) and the edge words of unsigned
// order. Against std::sort, with guards around the list and its room.
TEST(VectorSort, WordsAgainstTheLibrarySort) {
  if (targets::best_level() < 1) GTEST_SKIP() << "no AVX2 here";
  using Shape = uint32_t (*)(size_t i, size_t n, std::mt19937_64& rng);
  const std::pair<const char*, Shape> shapes[] = {
      {"random", [](size_t, size_t, std::mt19937_64& r) { return uint32_t(r()); }},
      {"ascending", [](size_t i, size_t, std::mt19937_64&) { return uint32_t(i * 3 + 1); }},
      {"descending", [](size_t i, size_t n, std::mt19937_64&) { return uint32_t((n - i) * 5); }},
      {"ascending, the last word least", [](size_t i, size_t n, std::mt19937_64&) { return i + 1 == n ? 0u : uint32_t(i + 5); }},
      {"small range, numbered",
       [](size_t i, size_t n, std::mt19937_64& r) {
         const unsigned b = unsigned(std::bit_width(n - 1));
         return uint32_t((r() % 7) << b) | uint32_t(i);
       }},
      {"16 values", [](size_t, size_t, std::mt19937_64& r) { return uint32_t(r() % 16) << 28; }},
      {"one value", [](size_t, size_t, std::mt19937_64&) { return 0x80000000u; }},
      {"edge words",
       [](size_t, size_t, std::mt19937_64& r) {
         const uint32_t edge[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
         return edge[r() % 7];
       }},
  };
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {511, 512, 1000, 2047, 4096, 4097, 70001}) lengths.push_back(n);
  const uint32_t guard = 0x5A5A5A5A;
  for (const auto& [name, shape] : shapes)
    for (size_t n : lengths) {
      SCOPED_TRACE(std::string(name) + " n=" + std::to_string(n));
      std::mt19937_64 rng(n);
      std::vector<uint32_t> buf(n + 16, guard), room(n + 16, guard);
      for (size_t i = 0; i < n; ++i) buf[8 + i] = shape(i, n, rng);
      std::vector<uint32_t> expect(buf.begin() + 8, buf.end() - 8);
      std::sort(expect.begin(), expect.end());
      vsort::sort_words(buf.data() + 8, n, room.data() + 8);
      ASSERT_TRUE(std::equal(expect.begin(), expect.end(), buf.begin() + 8));
      for (size_t i = 0; i < 8; ++i) {
        ASSERT_EQ(buf[i], guard);
        ASSERT_EQ(buf[n + 8 + i], guard);
        ASSERT_EQ(room[i], guard);
        ASSERT_EQ(room[n + 8 + i], guard);
      }
    }
}

// sort_complex_values from a contiguous source into a separate lane, against std::stable_sort of
// the entries by (real part, imaginary part), bit for bit, at every level: lanes whose words
// tell nearly every neighbour apart, lanes where a huge outlier stretches the shift, real parts
// a few units in the last place apart or close enough to share words in long runs, real parts
// of a few values, pairs of real parts a unit apart (short runs the road settles), and lanes in
// order either way; at lengths around the road's limit and its sample.
TEST(ComplexValues, WordsRoadAsAStableSort) {
  std::mt19937_64 rng(31);
  const size_t lengths[] = {21, 22, 100, 128, 129, 130, 1000, 2048, 4096, 4097, 8191, 8192, 8193};
  auto uniform = [&] { return std::ldexp(static_cast<double>(rng() >> 11), -53); };
  using Lane = std::vector<double>;
  const std::pair<const char*, std::function<void(Lane&, Lane&)>> kinds[] = {
      {"random", [&](Lane& re, Lane& im) {
         for (size_t t = 0; t < re.size(); ++t) re[t] = uniform() * 8.0 - 4.0, im[t] = uniform();
       }},
      // One sign: made by value or by key, whichever the sample says meets less (uniform parts
      // by value, parts over many binades by key), positive and negative alike.
      {"positive", [&](Lane& re, Lane& im) {
         for (size_t t = 0; t < re.size(); ++t) re[t] = uniform(), im[t] = uniform();
       }},
      {"negative", [&](Lane& re, Lane& im) {
         for (size_t t = 0; t < re.size(); ++t) re[t] = -1e5 - uniform() * 3e4, im[t] = uniform();
       }},
      {"over many binades", [&](Lane& re, Lane& im) {
         for (size_t t = 0; t < re.size(); ++t)
           re[t] = std::ldexp(1.0 + uniform(), int(rng() % 80) - 40) * ((t % 3 == 0) ? 1.0 : -1.0), im[t] = uniform();
       }},
      {"over many binades, one sign", [&](Lane& re, Lane& im) {
         for (size_t t = 0; t < re.size(); ++t) re[t] = -std::ldexp(1.0 + uniform(), int(rng() % 80) - 40), im[t] = uniform();
       }},
      {"outlier", [&](Lane& re, Lane& im) {
         for (size_t t = 0; t < re.size(); ++t) re[t] = uniform(), im[t] = uniform();
         re[re.size() / 3] = 1e300;
         re[re.size() / 2] = -kInf;
       }},
      // A few far parts stretch the range of the words; more than a run's worth of them beyond
      // the bulk's range share the words at its ends.
      {"few far parts", [&](Lane& re, Lane& im) {
         for (size_t t = 0; t < re.size(); ++t) re[t] = uniform() * 3.0 + 2.0, im[t] = uniform();
         const double far[] = {1e300, kInf, -1e300, 1e200, 5e299};
         for (size_t j = 0; j < 5; ++j) re[(j * 7919 + 13) % re.size()] = far[j];
       }},
      {"many far parts", [&](Lane& re, Lane& im) {
         for (size_t t = 0; t < re.size(); ++t) re[t] = uniform() * 3.0 + 2.0, im[t] = uniform();
         for (size_t j = 0; j < 40; ++j) re[(j * 7919 + 13) % re.size()] = j % 2 ? 1e300 + double(j) * 1e285 : -1e300;
       }},
      {"units apart", [&](Lane& re, Lane& im) {
         for (size_t t = 0; t < re.size(); ++t)
           re[t] = std::bit_cast<double>(bits(1.0) + rng() % (4 * re.size())), im[t] = uniform();
       }},
      {"few values", [&](Lane& re, Lane& im) {
         const double few[] = {-2.5, 0.0, 1.0, kSub, kInf};
         for (size_t t = 0; t < re.size(); ++t) re[t] = few[rng() % 5], im[t] = few[rng() % 5];
       }},
      {"pairs a unit apart", [&](Lane& re, Lane& im) {
         // Every 32nd entry below the one before it: in the entry numbers' order, each pair is
         // the wrong way round.
         for (size_t t = 0; t < re.size(); ++t) {
           re[t] = uniform() + 1.0, im[t] = uniform();
           if (t % 32 == 1 || t % 64 == 3) {
             re[t] = t % 64 == 3 ? re[t - 1] : std::nextafter(re[t - 1], -kInf);
             im[t] = im[t - 1] * 0.5;
           }
         }
       }},
      {"in order", [&](Lane& re, Lane& im) {
         for (size_t t = 0; t < re.size(); ++t) re[t] = static_cast<double>(t) * 0.75 - 9.0, im[t] = uniform();
       }},
      {"in strict reverse order", [&](Lane& re, Lane& im) {
         for (size_t t = 0; t < re.size(); ++t) re[t] = 5.0 - static_cast<double>(t) * 0.5, im[t] = uniform();
       }},
      // Descending, every 32nd entry's real part that of the one before and its imaginary
      // part greater: turned around, each such pair is the wrong way round.
      {"in reverse order", [&](Lane& re, Lane& im) {
         const size_t n = re.size();
         for (size_t t = 0; t < n; ++t) {
           re[t] = static_cast<double>(n - t) * 0.75 + uniform() * 0.5;
           im[t] = uniform();
           if (t % 32 == 1) re[t] = re[t - 1], im[t] = im[t - 1] + 1.0;
         }
       }},
  };
  test_support::for_each_level([&](int) {
    for (const auto& [name, fill] : kinds)
      for (size_t n : lengths) {
        SCOPED_TRACE(std::string(name) + " n=" + std::to_string(n));
        Lane re(n), im(n);
        fill(re, im);
        std::vector<size_t> order(n);
        for (size_t t = 0; t < n; ++t) order[t] = t;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
          return re[a] < re[b] || (re[a] == re[b] && im[a] < im[b]);
        });
        Lane dr(n, 9.0), di(n, 9.0);
        std::vector<uint64_t> keys(3 * n);
        const bool taken = sort_complex_values(re.data(), im.data(), dr.data(), di.data(), n, 1, keys.data());
        ASSERT_EQ(taken, vsort::keys_available());
        if (!taken) continue;
        for (size_t t = 0; t < n; ++t) {
          ASSERT_EQ(bits(dr[t]), bits(re[order[t]])) << t;
          ASSERT_EQ(bits(di[t]), bits(im[order[t]])) << t;
        }
      }
  });
}

// Each level's road of a contiguous lane apart gives what the baseline's (the 64-bit packed road)
// gives on the same lane, and refuses what it refuses, bit for bit; NaN and -0.0 lanes among them.
TEST(ComplexValues, EachLevelsRoadApartAsTheBaselines) {
  if (!vsort::keys_available()) GTEST_SKIP() << "no key sort here";
  std::mt19937_64 rng(37);
  const auto& road = detail::kSortComplexApart;
  for (size_t n : {size_t(21), size_t(300), size_t(4097), size_t(8192), size_t(8193)})
    for (int kind = 0; kind < 9; ++kind) {
      SCOPED_TRACE("n=" + std::to_string(n) + " kind=" + std::to_string(kind));
      // random; real parts of three values; zeros of both signs; a NaN in the middle real part;
      // real parts a unit in the last place apart in long runs; real parts ascending with a NaN
      // in the last imaginary part; real parts descending through -0.0, zeros of both signs in
      // the imaginary parts; random, with -0.0 in a few imaginary parts; random, with a NaN in
      // the middle imaginary part
      std::vector<double> re(n), im(n);
      for (size_t t = 0; t < n; ++t) {
        re[t] = kind == 1   ? static_cast<double>(rng() % 3)
                : kind == 2 ? ((rng() & 1) ? -0.0 : 0.0)
                : kind == 4 ? std::bit_cast<double>(bits(3.0) + rng() % 64)
                            : std::ldexp(static_cast<double>(rng() >> 11), -50) - 2000.0;
        im[t] = kind == 2 ? ((rng() & 1) ? -0.0 : 0.0) : std::ldexp(static_cast<double>(rng() >> 11), -53);
      }
      if (kind == 3) re[n / 2] = std::numeric_limits<double>::quiet_NaN();
      if (kind == 5 || kind == 6)
        for (size_t t = 0; t < n; ++t) {
          re[t] = kind == 5 ? static_cast<double>(t) : static_cast<double>(n / 2) - static_cast<double>(t);
          if (re[t] == 0.0) re[t] = -0.0;
          if (kind == 6) im[t] = (t & 1) ? -0.0 : 0.0;
        }
      if (kind == 5) im[n - 1] = std::numeric_limits<double>::quiet_NaN();
      if (kind == 7)
        for (size_t t = 3; t < n; t += n / 5) im[t] = -0.0;
      if (kind == 8) im[n / 2] = std::numeric_limits<double>::quiet_NaN();
      auto run = [&](detail::SortComplexApartFn* fn) {
        std::vector<double> dr(n, 9.0), di(n, 9.0);
        std::vector<uint64_t> keys(3 * n);
        const bool done = fn(re.data(), im.data(), dr.data(), di.data(), n, keys.data());
        std::vector<uint64_t> out;
        for (size_t t = 0; t < n; ++t) out.push_back(bits(dr[t])), out.push_back(bits(di[t]));
        return std::make_pair(done, out);
      };
      const auto want = run(road.by_level[0]);
      EXPECT_EQ(want.first, kind != 3 && kind != 5 && kind != 8);
      test_support::for_each_level([&](int level) {
        if (level == 0) return;
        EXPECT_EQ(road(), road.by_level[level]);
        EXPECT_EQ(run(road()), want);
      });
    }
}

// Lanes of denormals of both signs among normal numbers, and of denormals alone, sorted while
// the thread flushes denormal results to zero, and while it also reads denormals as zero (its
// compares, and the vector minimum and maximum, then take them for zeros): the same bits as the
// stable sort by both parts taken with the thread's usual modes.
TEST(ComplexValues, WordsRoadWhileTheThreadFlushesDenormals) {
  if (!vsort::keys_available()) GTEST_SKIP() << "no key sort here";
  std::mt19937_64 rng(41);
  const unsigned csr = _mm_getcsr();
  for (unsigned modes : {0x8000u, 0x8040u})
    for (size_t n : {size_t(40), size_t(1000)})
      for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE("modes=" + std::to_string(modes) + " n=" + std::to_string(n) + " kind=" + std::to_string(kind));
        std::vector<double> re(n), im(n);
        for (size_t t = 0; t < n; ++t) {
          const double d = static_cast<double>(rng() % 1000 + 1) * kSub * ((rng() & 1) ? 1.0 : -1.0);
          re[t] = kind == 1 || t % 3 ? d : std::ldexp(static_cast<double>(rng() >> 11), -60) - 1e-6;
          im[t] = static_cast<double>(rng() % 1000 + 1) * kSub;
        }
        std::vector<double> wr(n), wi(n);
        std::vector<uint64_t> keys(3 * n);
        std::vector<size_t> order(n);
        for (size_t t = 0; t < n; ++t) order[t] = t;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
          return re[a] < re[b] || (re[a] == re[b] && im[a] < im[b]);
        });
        for (size_t t = 0; t < n; ++t) wr[t] = re[order[t]], wi[t] = im[order[t]];
        std::vector<double> dr(n, 9.0), di(n, 9.0);
        _mm_setcsr(csr | modes);
        const bool taken = sort_complex_values(re.data(), im.data(), dr.data(), di.data(), n, 1, keys.data());
        _mm_setcsr(csr);
        ASSERT_TRUE(taken);
        for (size_t t = 0; t < n; ++t) {
          ASSERT_EQ(bits(dr[t]), bits(wr[t])) << t;
          ASSERT_EQ(bits(di[t]), bits(wi[t])) << t;
        }
      }
}
