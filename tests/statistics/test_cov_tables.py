"""cov and corrcoef_qz against digests taken from the build before their blocked product loop.

Each table is a fixed, seeded set of calls; its digest is SHA-256 over the shape and the bit
patterns of every result (NaN payloads and zero signs included), in call order. The shapes
cover one variable, a few, every remainder of the blocks on both sides and the large sizes;
the values mix scales, overflow, infinities and NaNs with two payloads, in one variable (the
blocked loop takes them) and in several (the entry-by-entry loop takes them).
"""
import hashlib
import os
import random
import struct

import pytest

import kel_core as kc

NAN = float("nan")
INF = float("inf")
# A NaN with the sign bit and a payload: which NaN an entry keeps shows in the digest.
ODD_NAN = struct.unpack("<d", struct.pack("<Q", 0xFFF8_0000_0000_1234))[0]
BIG = 1.7976931348623157e308

SHAPES = [(1, 37), (2, 3), (7, 13), (33, 1000)] + [(n, 9) for n in range(1, 42)] + [(3, 0), (5, 1), (4, 2)]
LARGE = [(100, 10000), (300, 301)]


def fill(rng, n, N, kind):
    """n variables of N values, variable-major."""
    v = [[rng.uniform(-1.0, 1.0) * 2.0 ** rng.randrange(-8, 8) for _ in range(N)] for _ in range(n)]
    if kind == "plain" or N == 0:
        return v
    if kind == "wide":  # products and sums that overflow, underflow or cancel
        pool = [BIG, -BIG, 1e200, -1e-200, 5e-324, -0.0, 0.0, 1e154, 3.0]
        for row in v:
            for i in range(N):
                if rng.random() < 0.2:
                    row[i] = rng.choice(pool)
        return v
    picks = {"inf_one": 1, "nan_one": 1, "inf_many": max(2, n // 3), "nan_many": max(2, n // 3)}[kind]
    special = [INF, -INF] if kind.startswith("inf") else [NAN, ODD_NAN, INF]
    for j in rng.sample(range(n), min(picks, n)):
        for i in rng.sample(range(N), max(1, N // 7)):
            v[j][i] = rng.choice(special)
    return v


def make(rows, N):
    n = len(rows)
    if n == 0 or N == 0:
        return kc.zeros((n, N))
    return kc.array([x for r in rows for x in r]).reshape((n, N))


def digest_of(results):
    h = hashlib.sha256()
    for r in results:
        h.update(repr(r.shape).encode())
        for row in r.tolist():
            h.update(struct.pack(f"<{len(row)}d", *row))
    return h.hexdigest()


KINDS = ["plain", "wide", "inf_one", "nan_one", "inf_many", "nan_many"]


def calls(shapes, kind, seed):
    rng = random.Random(seed)
    for n, N in shapes:
        a = make(fill(rng, n, N, kind), N)
        yield kc.cov(a)
        yield kc.cov(a.T, rowvar=False)
        yield kc.corrcoef_qz(a)
        if n == 1:
            yield kc.cov(kc.reshape(a, (-1,)))


def table(kind, large):
    return list(calls(LARGE if large else SHAPES, kind, 1000 + KINDS.index(kind) + (50 if large else 0)))


def columns_and_complex():
    """Columns as variables, also through a transposed view, and a complex array's real part."""
    rng = random.Random(7)
    out = []
    for N, n in [(9, 4), (40, 17), (1000, 33)]:
        a = make(fill(rng, N, n, "wide"), n)
        out.append(kc.cov(a, rowvar=False))
        out.append(kc.cov(kc.flip(a, 1), False))
        out.append(kc.cov(a.T))
    z = kc.array([complex(rng.uniform(-1, 1), rng.uniform(-1, 1)) for _ in range(60)]).reshape((6, 10))
    out += [kc.cov(z), kc.corrcoef_qz(z)]
    return out


# Taken from the build before the blocked product loop.
DIGESTS = {
    "plain": "0da16ac2e1222e9386a3e67ce96c8105e8a294dfdc871125596ab3ae61094d08",
    "wide": "b4caa76dddcca15c67c7c0ba3d52ca537c994d42a434900db0ce26775d0451ed",
    "inf_one": "0c68c81bf45400d5a02a91dab965c1e87b7a006ecacef4cd2288a4c7bbd55070",
    "nan_one": "7b05fbbfde098217000d56cd0a6d1c7bbd8e1518a500fca9a03313953c1dc0bf",
    "inf_many": "1261291397ecfa82aa9103c1481a61f5a2ef3f15b0223237064328c3f7e373ed",
    "nan_many": "c05d2278c99a46276f3ae0cb512ede93a67405d10f4ff5b0123fcf945933b70a",
    "columns_and_complex": "bf21a20a9af2aa3e7c6db30ab13213ba836b4bf677a5528392054111f9c07dde",
}
LARGE_DIGESTS = {
    "plain": "d3e96186a0b407d02fe7fda319edb013a27ef08842d07a87ca5a591e1f29438b",
    "wide": "e42dac3e1d4b8c4517ce9c90991531ca86b86e44f7ab450ea2d4c235e014c0c9",
    "nan_one": "fa73075f1feaf61efa4fb664a8498938d7f53058d4372078021d7463e0415fb4",
    "nan_many": "cfdf13dbf3fbfc70e540ec52e5c06af78909791990608d8e89d3f301ca7fb03a",
}


# With NaNs of two payloads in several variables, which one a product keeps follows the order
# in which the compiler put its factors; the checked build at -O1 may put them otherwise.
ORDER_BOUND = pytest.mark.skipif(bool(os.environ.get("KEL_SANITIZED")), reason="operand order of an -O1 build")


@pytest.mark.parametrize("kind", [k if k != "nan_many" else pytest.param(k, marks=ORDER_BOUND) for k in KINDS])
def test_matches_the_earlier_code_bit_for_bit(kind):
    assert digest_of(table(kind, False)) == DIGESTS[kind]


@pytest.mark.parametrize("kind", ["plain", "wide", "nan_one", pytest.param("nan_many", marks=ORDER_BOUND)])
def test_large_matrices_match_the_earlier_code_bit_for_bit(kind):
    assert digest_of(table(kind, True)) == LARGE_DIGESTS[kind]


def test_columns_and_complex_match_the_earlier_code_bit_for_bit():
    assert digest_of(columns_and_complex()) == DIGESTS["columns_and_complex"]
