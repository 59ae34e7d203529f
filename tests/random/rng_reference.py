"""A plain Python model of the generator: ChaCha12 blocks, PCG32 key expansion, chunk seeds,
the conversions to doubles, Lemire's bounded integers and SipHash-1-3."""
import math

M32 = 0xFFFFFFFF
M64 = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15
CHUNK = 65536


def _rotl32(v, c):
    return ((v << c) | (v >> (32 - c))) & M32


def chacha_block(key, counter, rounds=12):
    s = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574] + list(key) + [counter & M32, counter >> 32, 0, 0]
    x = s[:]

    def qr(a, b, c, d):
        x[a] = (x[a] + x[b]) & M32; x[d] = _rotl32(x[d] ^ x[a], 16)
        x[c] = (x[c] + x[d]) & M32; x[b] = _rotl32(x[b] ^ x[c], 12)
        x[a] = (x[a] + x[b]) & M32; x[d] = _rotl32(x[d] ^ x[a], 8)
        x[c] = (x[c] + x[d]) & M32; x[b] = _rotl32(x[b] ^ x[c], 7)

    for _ in range(rounds // 2):
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15)
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14)
    return [(x[i] + s[i]) & M32 for i in range(16)]


class Gen:
    def __init__(self, key):
        self.key = key
        self.counter = 0
        self.buf = []
        self.index = 64

    def _refill(self):
        self.buf = [w for b in range(4) for w in chacha_block(self.key, self.counter + b)]
        self.counter += 4

    def u32(self):
        if self.index == 64:
            self._refill()
            self.index = 0
        w = self.buf[self.index]
        self.index += 1
        return w

    def u64(self):
        lo = self.u32()
        return (self.u32() << 32) | lo


def from_seed(s):
    st = s & M64
    key = []
    for _ in range(8):
        st = (st * 6364136223846793005 + 11634580027462260723) & M64
        xs = ((((st >> 18) ^ st) >> 27)) & M32
        rot = st >> 59
        key.append(((xs >> rot) | (xs << ((32 - rot) & 31))) & M32)
    return Gen(key)


def chunk_seed(seed, c):
    z = (((c * GOLDEN) & M64) ^ seed) + GOLDEN & M64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


def chunk_gen(seed, c):
    return from_seed(chunk_seed(seed, c))


def unit52(x):
    return (x >> 12) * 2.0 ** -52


def uniform_scale(low, high):
    scale = high - low
    while low + scale * (1 - 2.0 ** -52) > high:
        scale = math.nextafter(scale, 0.0)
    return scale


def lemire(g, low, high):
    r = (high - low) & M64
    t = (-r & M64) % r
    while True:
        m = g.u64() * r
        if m & M64 >= t:
            v = (low + (m >> 64)) & M64
            return v - (1 << 64) if v >= 1 << 63 else v


def _rotl64(v, c):
    return ((v << c) | (v >> (64 - c))) & M64


def siphash13_u64(v):
    v0, v1, v2, v3 = 0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573

    def rnd():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & M64; v1 = _rotl64(v1, 13) ^ v0; v0 = _rotl64(v0, 32)
        v2 = (v2 + v3) & M64; v3 = _rotl64(v3, 16) ^ v2
        v0 = (v0 + v3) & M64; v3 = _rotl64(v3, 21) ^ v0
        v2 = (v2 + v1) & M64; v1 = _rotl64(v1, 17) ^ v2; v2 = _rotl64(v2, 32)

    for m in (v, 8 << 56):  # the eight bytes, then the length block
        v3 ^= m
        rnd()
        v0 ^= m
    v2 ^= 0xFF
    for _ in range(3):
        rnd()
    return v0 ^ v1 ^ v2 ^ v3


def thread_seed(base, number):
    return (base + siphash13_u64(number) * GOLDEN) & M64


def uniform_below(g, n):
    """An index in [0, n): 32-bit multiply-and-reject up to 2^32, 64-bit beyond."""
    if n <= 1 << 32:
        r = n & M32
        if r == 0:
            return g.u32()
        t = ((1 << 32) - r) % r
        while True:
            m = g.u32() * r
            if m & M32 >= t:
                return m >> 32
    t = ((1 << 64) - n) % n
    while True:
        m = g.u64() * n
        if m & M64 >= t:
            return m >> 64


def fisher_yates(g, seq):
    """Permutes the list in place: for i = n .. 2 swap positions i - 1 and uniform_below(i)."""
    for i in range(len(seq), 1, -1):
        j = uniform_below(g, i)
        seq[i - 1], seq[j] = seq[j], seq[i - 1]
    return seq
