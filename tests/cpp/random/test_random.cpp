#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <stdexcept>
#include <vector>

#include "../lib/support.hpp"
#include "random/random.hpp"

namespace kr = kel::random;

namespace {

// Words from bytes written in the order a byte stream shows them.
std::vector<uint32_t> le_words(const char* hex) {
  std::vector<uint32_t> w;
  for (size_t i = 0; hex[i]; i += 8) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) {
      unsigned byte;
      sscanf(hex + i + 2 * b, "%2x", &byte);
      v |= uint32_t(byte) << (8 * b);
    }
    w.push_back(v);
  }
  return w;
}

}  // namespace

TEST(Chacha, TwentyRoundsMatchTheRfcBlockVector) {
  uint32_t key[8];
  for (int i = 0; i < 8; ++i)
    key[i] = uint32_t(4 * i) | uint32_t(4 * i + 1) << 8 | uint32_t(4 * i + 2) << 16 | uint32_t(4 * i + 3) << 24;
  // Block counter 1 in word 12; the nonce 00:00:00:09:00:00:00:4a:00:00:00:00 in words 13-15.
  const uint64_t counter = 1 | uint64_t(0x09000000) << 32, stream = 0x4a000000;
  uint32_t out[16];
  kr::chacha_block(key, counter, stream, 20, out);
  const uint32_t want[16] = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                             0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                             0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  for (int j = 0; j < 16; ++j) EXPECT_EQ(out[j], want[j]) << j;
}

TEST(Chacha, TwelveRoundsMatchTheZeroKeyKeystream) {
  const auto want = le_words(
      "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
      "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be");
  // A generator with the zero key gives the same words through its buffer.
  kr::BlockGenerator g;
  for (int j = 0; j < 16; ++j) EXPECT_EQ(kr::draw_u32(g), want[j]) << j;
  uint32_t out[16];
  const uint32_t zero[8] = {};
  kr::chacha_block(zero, 0, 0, kr::kChachaRounds, out);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 16), want);
}

TEST(Chacha, VectorRefillMatchesScalarAcrossTheCounterCarry) {
  kr::BlockGenerator a = kr::generator_from_seed(12345), b = a;
  a.counter = b.counter = 0xFFFFFFFEull;  // the four blocks straddle 2^32
  kr::refill(a);
  kr::refill_scalar(b);
  EXPECT_EQ(std::memcmp(a.buf, b.buf, sizeof a.buf), 0);
  EXPECT_EQ(a.counter, 0x100000002ull);
  uint32_t blk[16];
  kr::chacha_block(b.key, 0x100000001ull, 0, kr::kChachaRounds, blk);
  EXPECT_EQ(std::memcmp(blk, a.buf + 48, sizeof blk), 0);
}

// Every kernel table the processor runs, through a generator's refills (the first four blocks
// alone, then batches handed out four at a time), gives the scalar blocks; a counter moved by
// hand drops the blocks computed ahead.
TEST(Chacha, EveryTableRefillsTheScalarWords) {
  kel::test_support::for_each_level([&](int level) {
    EXPECT_EQ(kr::chacha::active().level, level);
    EXPECT_EQ(&kr::chacha::at(level), &kr::chacha::active());
    for (uint64_t start : {uint64_t(0), uint64_t(0xFFFFFFF0)}) {
      kr::BlockGenerator a = kr::generator_from_seed(12345 + start), b = a;
      a.counter = b.counter = start;  // the second start crosses 2^32 inside a batch
      for (int r = 0; r < 9; ++r) {
        kr::refill(a);
        kr::refill_scalar(b);
        ASSERT_EQ(std::memcmp(a.buf, b.buf, sizeof a.buf), 0) << kr::chacha::active().name << " refill " << r;
        ASSERT_EQ(a.counter, b.counter);
      }
      a.counter = b.counter = 40;
      kr::refill(a);
      kr::refill_scalar(b);
      EXPECT_EQ(std::memcmp(a.buf, b.buf, sizeof a.buf), 0) << kr::chacha::active().name;
    }
  });
}

TEST(BlockGenerator, DrawU64StraddlesTheBufferEnd) {
  kr::BlockGenerator g = kr::generator_from_seed(99);
  uint32_t blk3[16], blk4[16];
  kr::chacha_block(g.key, 3, 0, kr::kChachaRounds, blk3);
  kr::chacha_block(g.key, 4, 0, kr::kChachaRounds, blk4);
  for (int i = 0; i < 63; ++i) kr::draw_u32(g);
  EXPECT_EQ(g.index, 63u);
  EXPECT_EQ(kr::draw_u64(g), uint64_t(blk4[0]) << 32 | blk3[15]);
  EXPECT_EQ(g.index, 1u);
  EXPECT_EQ(kr::draw_u32(g), blk4[1]);
  // From an exhausted buffer: words 0 and 1 of the next four blocks.
  kr::BlockGenerator h = kr::generator_from_seed(99);
  uint32_t blk0[16];
  kr::chacha_block(h.key, 0, 0, kr::kChachaRounds, blk0);
  EXPECT_EQ(kr::draw_u64(h), uint64_t(blk0[1]) << 32 | blk0[0]);
  EXPECT_EQ(h.index, 2u);
}

TEST(SipHash, TwoFourMatchesThePaperVectors) {
  uint8_t msg[15];
  for (int i = 0; i < 15; ++i) msg[i] = uint8_t(i);
  const uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  EXPECT_EQ(kr::siphash(msg, 0, k0, k1, 2, 4), 0x726fdb47dd0e0e31ull);
  EXPECT_EQ(kr::siphash(msg, 8, k0, k1, 2, 4), 0x93f5f5799a932462ull);
  EXPECT_EQ(kr::siphash(msg, 15, k0, k1, 2, 4), 0xa129ca6149be45e5ull);
}

TEST(SipHash, OneThreeOfANumberHashesItsLittleEndianBytes) {
  const uint64_t v = 0x0102030405060708ull;
  const uint8_t bytes[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(kr::siphash13_u64(v), kr::siphash(bytes, 8, 0, 0, 1, 3));
  EXPECT_NE(kr::siphash13_u64(v), kr::siphash(bytes, 8, 0, 0, 2, 4));
}

TEST(OnceValue, AFailedInitialiserLeavesItUnsetAndTheNextOneWins) {
  kr::OnceValue v;
  EXPECT_THROW(v.get_or_init([]() -> uint64_t { throw std::runtime_error("source failed"); }), std::runtime_error);
  EXPECT_FALSE(v.peek().has_value());
  EXPECT_EQ(v.get_or_init([] { return uint64_t(5); }), 5u);
  EXPECT_EQ(v.get_or_init([] { return uint64_t(6); }), 5u);
  EXPECT_EQ(v.peek(), 5u);
}

TEST(Fill, SameValuesOnEveryPoolSize) {
  const size_t shape[2] = {3, 70000};  // four chunks, the last one short
  const kr::Distribution kinds[] = {kr::Distribution::uniform(-1.0, 2.0), kr::Distribution::normal(1.0, 3.0),
                                    kr::Distribution::of_gamma(kr::prepare_gamma(0.3, 2.0)),
                                    kr::Distribution::of_beta(kr::prepare_beta(0.5, 4.0)),
                                    kr::Distribution::of_beta(kr::prepare_beta(2.5, 4.0)),
                                    kr::Distribution::exponential(0.5), kr::Distribution::cauchy(1.0, 2.0),
                                    kr::Distribution::weibull(1.5, 2.0)};
  for (const auto& d : kinds) {
    // The reference: each chunk drawn in order from its own generator on this thread.
    std::vector<double> want(3 * 70000);
    for (size_t c = 0; c * kr::kChunk < want.size(); ++c) {
      kr::BlockGenerator g = kr::generator_from_seed(kr::chunk_seed(42, c));
      for (size_t i = c * kr::kChunk; i < std::min(want.size(), (c + 1) * kr::kChunk); ++i) want[i] = kr::sample(g, d);
    }
    for (size_t n : {size_t(1), size_t(2), size_t(4), kel::pool::processor_count()}) {
      auto pool = kel::pool::build_pool(n);
      auto a = kr::fill_random(shape, 42, d, pool);
      ASSERT_TRUE(a.has_value());
      ASSERT_EQ(a->size(), want.size());
      EXPECT_EQ(std::memcmp(a->ptr(), want.data(), want.size() * sizeof(double)), 0) << "workers " << n;
    }
  }
}

TEST(Fill, EmptyAndOverflowingShapes) {
  auto pool = kel::pool::build_pool(2);
  const size_t empty[2] = {3, 0};
  auto e = kr::fill_random(empty, 1, kr::Distribution::uniform(0, 1), pool);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->size(), 0u);
  EXPECT_EQ(e->shape()[0], 3u);
  const size_t big[3] = {0, size_t(1) << 40, size_t(1) << 40};
  auto b = kr::fill_random(big, 1, kr::Distribution::uniform(0, 1), pool);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().kind, kel::ShapeErrorKind::Overflow);
}

TEST(OsSeeded, AForkedChildDrawsFromANewKey) {
  (void)kr::os_random_u64();  // keyed here, before the fork
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const uint64_t v = kr::os_random_u64();
    _exit(write(fds[1], &v, sizeof v) == sizeof v ? 0 : 1);
  }
  close(fds[1]);
  uint64_t child = 0;
  ASSERT_EQ(read(fds[0], &child, sizeof child), ssize_t(sizeof child));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(kr::os_random_u64(), child);  // the parent's next word is not the child's
}

TEST(Fill, CauchyAndWeibullValuesFollowTheirFormulas) {
  const size_t shape[1] = {3};
  auto pool = kel::pool::build_pool(1);
  auto c = kr::fill_random(shape, 8, kr::Distribution::cauchy(1.0, 2.0), pool);
  auto w = kr::fill_random(shape, 8, kr::Distribution::weibull(1.5, 2.0), pool);
  kr::BlockGenerator g = kr::generator_from_seed(kr::chunk_seed(8, 0)), h = g;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c->ptr()[i], 1.0 + 2.0 * std::tan(double(kr::draw_u64(g) >> 11) * 0x1p-53 * 3.141592653589793));
    EXPECT_EQ(w->ptr()[i], 2.0 * std::pow(-std::log(double((kr::draw_u64(h) >> 11) + 1) * 0x1p-53), 1.5));
  }
}

// Every kernel table's bulk uniform conversion gives, bit for bit, what a new generator of the
// same key gives through draw_u64 and unit52, for lengths around the four-block tail and the
// batch, and for ranges with special values.
TEST(Chacha, EveryTableConvertsTheDrawsOfANewGenerator) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> ranges[] = {{0.0, 1.0}, {-1.0, 3.0}, {-0.0, 0x1p-1074}, {1e300, 1e308},
                                              {-inf, 1.0}, {0.5, std::nan("")}, {-2.0, -0.0}};
  kel::test_support::for_each_level([&](int) {
    for (size_t n : {0, 1, 31, 32, 33, 64, 127, 128, 129, 255, 1000, 65536}) {
      for (auto [low, scale] : ranges) {
        const kr::BlockGenerator fresh = kr::generator_from_seed(n * 7 + 1);
        kr::BlockGenerator g = fresh;
        std::vector<double> got(n + 1, 42.0), want(n + 1, 42.0);
        kr::chacha::active().uniform(fresh.key, low, scale, got.data(), n);
        for (size_t i = 0; i < n; ++i) want[i] = low + scale * kr::unit52(kr::draw_u64(g));
        ASSERT_EQ(std::memcmp(got.data(), want.data(), (n + 1) * sizeof(double)), 0)
            << kr::chacha::active().name << " n " << n << " low " << low << " scale " << scale;
      }
    }
  });
}

// On every kernel table, the fills (the uniform one through the table's bulk loop, the
// ziggurats' through their first tests on the buffer, Weibull's in passes) give each chunk's
// values as the sampler gives them one by one, for lengths around the buffer and the batch, and for parameters with
// special values.
TEST(Fill, EveryTableFollowsTheSamplers) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const kr::Distribution kinds[] = {
      kr::Distribution::uniform(-1.0, 2.0),   kr::Distribution::uniform(0.0, 1.0),
      kr::Distribution::exponential(0.5),     kr::Distribution::exponential(0.0),
      kr::Distribution::exponential(inf),     kr::Distribution::exponential(nan),
      kr::Distribution::normal(1.0, 3.0),     kr::Distribution::normal(-0.0, -1.0),
      kr::Distribution::normal(nan, 1.0),     kr::Distribution::normal(1e308, inf),
      kr::Distribution::normal(0.0, 0x1p-1074), kr::Distribution::weibull(1.0 / 1.5, 2.0),
      kr::Distribution::weibull(inf, 1.0),    kr::Distribution::weibull(0.0, 3.0),
      kr::Distribution::weibull(1e-300, 1e300)};
  auto pool = kel::pool::build_pool(2);
  kel::test_support::for_each_level([&](int) {
    for (const auto& d : kinds) {
      for (size_t n : {1, 7, 8, 9, 31, 33, 129, 1000, 65536 + 77}) {
        const size_t shape[1] = {n};
        std::vector<double> want(n);
        for (size_t c = 0; c * kr::kChunk < n; ++c) {
          kr::BlockGenerator g = kr::generator_from_seed(kr::chunk_seed(n, c));
          for (size_t i = c * kr::kChunk; i < std::min(n, (c + 1) * kr::kChunk); ++i) want[i] = kr::sample(g, d);
        }
        auto a = kr::fill_random(shape, n, d, pool);
        ASSERT_TRUE(a.has_value());
        ASSERT_EQ(std::memcmp(a->ptr(), want.data(), n * sizeof(double)), 0)
            << kr::chacha::active().name << " kind " << int(d.kind) << " p0 " << d.p0 << " p1 " << d.p1 << " n " << n;
      }
    }
  });
}
