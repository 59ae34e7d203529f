// The ChaCha block function, the four-block refill, seeding, chunk seeds and SipHash.
#include <algorithm>
#include <cstring>
#include <utility>

#include "random/random.hpp"

// Expands a key and a block counter into the 64-word buffer that a BlockGenerator draws from, and
// derives seeds and hashes. refill takes four blocks per call, either computed ahead or from the
// kernel table of the active level; chacha_block is the plain one-block form behind refill_scalar.
// Both refills read and advance g.counter, which counts blocks, so calls on one generator must not
// overlap.
#define KEL_TARGET_FILE "random/chacha_kernel.inc"
#define KEL_TARGET_WIDE KEL_TARGET_AVX512F_VL
#include "lib/core/for_each_target.hpp"

namespace kel::random {

namespace {

constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"

// c must be 1 to 31, since a shift by 32 is undefined.
inline uint32_t rotl32(uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }

inline void quarter(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b, d ^= a, d = rotl32(d, 16);
  c += d, b ^= c, b = rotl32(b, 12);
  a += b, d ^= a, d = rotl32(d, 8);
  c += d, b ^= c, b = rotl32(b, 7);
}

void init_state(uint32_t s[16], const uint32_t key[8], uint64_t counter, uint64_t stream) {
  std::memcpy(s, kSigma, sizeof kSigma);
  std::memcpy(s + 4, key, 8 * sizeof(uint32_t));
  s[12] = uint32_t(counter), s[13] = uint32_t(counter >> 32);
  s[14] = uint32_t(stream), s[15] = uint32_t(stream >> 32);
}

uint64_t rotl64(uint64_t v, int c) { return (v << c) | (v >> (64 - c)); }

constexpr ChachaKernels kTables[targets::kLevels] = KEL_PER_LEVEL(make_table);

}  // namespace

const ChachaKernels& chacha::active() { return kTables[targets::level()]; }
const ChachaKernels& chacha::at(int level) { return kTables[level]; }

void chacha_block(const uint32_t key[8], uint64_t counter, uint64_t stream, int rounds, uint32_t out[16]) {
  uint32_t s[16], x[16];
  init_state(s, key, counter, stream);
  std::memcpy(x, s, sizeof s);
  // One pass is a column round and a diagonal round, so an odd count is rounded up: 7 runs 8.
  for (int r = 0; r < rounds; r += 2) {
    quarter(x[0], x[4], x[8], x[12]);
    quarter(x[1], x[5], x[9], x[13]);
    quarter(x[2], x[6], x[10], x[14]);
    quarter(x[3], x[7], x[11], x[15]);
    quarter(x[0], x[5], x[10], x[15]);
    quarter(x[1], x[6], x[11], x[12]);
    quarter(x[2], x[7], x[8], x[13]);
    quarter(x[3], x[4], x[9], x[14]);
  }
  // Without adding the input state, the rounds could be run backwards from the output to the key.
  for (int j = 0; j < 16; ++j) out[j] = x[j] + s[j];
}

void refill_scalar(BlockGenerator& g) {
  for (int b = 0; b < 4; ++b) chacha_block(g.key, g.counter + uint64_t(b), 0, kChachaRounds, g.buf + 16 * b);
  g.counter += 4;
}

void refill(BlockGenerator& g) {
  // The blocks in later serve only while their next group starts at g.counter; a refill_scalar in
  // between moves the counter and forces a fresh computation.
  if (g.ahead != 0 && g.ahead_at == g.counter) {
    std::memcpy(g.buf, g.later + 64 * g.next, sizeof g.buf);
    --g.ahead, ++g.next, g.ahead_at += 4;
  } else {
    // A new generator often serves a single value: its first refill computes four blocks.
    const ChachaKernels& k = chacha::active();
    if (g.counter == 0) {
      k.four(g.key, g.counter, g.buf);
      g.ahead = 0;
    } else {
      k.wide(g.key, g.counter, g.buf, g.later);
      // The batch's first four blocks go to buf, so a batch of 16 leaves 3 groups in later and one
      // of 8 leaves 1.
      g.ahead = uint16_t(k.batch / 4 - 1), g.next = 0, g.ahead_at = g.counter + 4;
    }
  }
  g.counter += 4;
}

BlockGenerator generator_from_seed(uint64_t s) {
  BlockGenerator g;
  uint64_t st = s;
  for (int i = 0; i < 8; ++i) {
    st = st * 6364136223846793005ull + 11634580027462260723ull;
    const uint32_t xorshifted = uint32_t(((st >> 18) ^ st) >> 27);
    const int rot = int(st >> 59);
    // rot is 0 to 31; at 0 the mask makes the left shift 0 instead of an undefined 32.
    g.key[i] = (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
  }
  return g;
}

// Each step is invertible modulo 2^64 (G and both multipliers are odd), so under one seed distinct
// c give distinct results.
uint64_t chunk_seed(uint64_t seed, uint64_t c) {
  constexpr uint64_t G = 0x9E3779B97F4A7C15ull;
  uint64_t z = ((c * G) ^ seed) + G;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t siphash(const uint8_t* data, size_t n, uint64_t k0, uint64_t k1, int c_rounds, int d_rounds) {
  uint64_t v0 = 0x736f6d6570736575ull ^ k0, v1 = 0x646f72616e646f6dull ^ k1;
  uint64_t v2 = 0x6c7967656e657261ull ^ k0, v3 = 0x7465646279746573ull ^ k1;
  auto round = [&] {
    v0 += v1, v1 = rotl64(v1, 13), v1 ^= v0, v0 = rotl64(v0, 32);
    v2 += v3, v3 = rotl64(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl64(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl64(v1, 17), v1 ^= v2, v2 = rotl64(v2, 32);
  };
  auto compress = [&](uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < c_rounds; ++i) round();
    v0 ^= m;
  };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= uint64_t(data[i + k]) << (8 * k);
    compress(m);
  }
  // The final word holds n mod 256 in its top byte above the 0 to 7 leftover bytes. It is
  // compressed even without leftovers: at n = 8 it is 8 << 56.
  uint64_t last = uint64_t(n & 0xff) << 56;
  for (size_t k = 0; i + k < n; ++k) last |= uint64_t(data[i + k]) << (8 * k);
  compress(last);
  v2 ^= 0xff;
  for (int k = 0; k < d_rounds; ++k) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13_u64(uint64_t v) {
  uint8_t b[8];
  for (int k = 0; k < 8; ++k) b[k] = uint8_t(v >> (8 * k));
  return siphash(b, 8, 0, 0, 1, 3);
}

}  // namespace kel::random
