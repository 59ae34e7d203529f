"""take and select_qz over inputs large enough to reach every path of theirs (one row gathered
while converting, scattered columns, runs copied as blocks, selection in blocks), held against
digests of their results: every element bit for bit, the shape and the kind."""
import hashlib

import pytest

import kel_core as kc

NAN = float("nan")
INF = float("inf")
A = kc.array


def lcg(n, seed):
    out, x = [], seed
    for _ in range(n):
        x = (x * 6364136223846793005 + 1442695040888963407) % 2**64
        out.append(x >> 11)
    return out


def values(n, seed):
    """Values in [-1000, 1000) with NaN, -0.0, +-inf and 0.0 sprinkled in."""
    out = []
    for i, r in enumerate(lcg(n, seed)):
        v = (r % 2000000) / 1000.0 - 1000.0
        out.append(NAN if i % 97 == 5 else -0.0 if i % 89 == 3 else INF if i % 101 == 7 else
                   -INF if i % 103 == 9 else 0.0 if i % 13 == 0 else v)
    return out


# Positions outside every axis and the conversion's edges: NaN, fractions, the 64-bit limits.
EDGES = [NAN, 2.7, -0.5, -2.7, 1e300, -1e300, 2.0**63, -(2.0**63), 2.0**64, INF, -INF, 0.0, -0.0]


def positions(k, lo, hi, seed):
    """k positions drawn from [lo, hi), the edges among them."""
    out = [float(lo + r % (hi - lo)) for r in lcg(k, seed)]
    for j, e in enumerate(EDGES):
        if k:
            out[(j * 7919) % k] = e
    return out


def runs(n, seed):
    """Positions in runs of consecutive ones of lengths 1 to 40, restarting anywhere in [-n, n]."""
    out = []
    for r in lcg(max(1, n // 8), seed):
        start, length = r % (2 * n + 1) - n, 1 + (r >> 20) % 40
        out.extend(float(start + j) for j in range(length))
    return out


def matrix(rows, cols, seed):
    return kc.reshape(A(values(rows * cols, seed)), (rows, cols))


def digest(r):
    h = hashlib.sha256(repr((r.shape, r.is_complex)).encode())
    h.update(bytes(memoryview(r)))
    return h.hexdigest()[:24]


V1 = A(values(10007, 1))
BIG = A(values(300007, 2))  # past the size from which gathers prefetch
M = matrix(37, 301, 3)
M3 = kc.reshape(A(values(5 * 7 * 11, 4)), (5, 7, 11))
C1 = A([complex(x, -x) for x in values(3001, 5)])
P1 = A(positions(5003, -12000, 12000, 6))
PREP = A(positions(4001, 0, 17, 7))  # many repeats
PRUN = A(runs(10007, 8))
PBIG = A(positions(100003, -350000, 350000, 9))
PCOL = A(positions(2003, -400, 400, 10))
PCOLRUN = A(runs(301, 11))
P2D = kc.reshape(A(positions(24 * 25, -350, 350, 12)), (24, 25))

TAKE = {
    "1-d axis 0, scattered": lambda: V1.take(P1, 0),
    "1-d axis -1, scattered": lambda: V1.take(P1, -1),
    "1-d axis None, scattered": lambda: V1.take(P1, None),
    "1-d axis 0, repeated": lambda: V1.take(PREP, 0),
    "1-d axis None, repeated": lambda: V1.take(PREP, None),
    "1-d axis 0, runs": lambda: V1.take(PRUN, 0),
    "1-d axis None, runs": lambda: V1.take(PRUN, None),
    "1-d axis 0, large": lambda: BIG.take(PBIG, 0),
    "1-d axis None, large": lambda: BIG.take(PBIG, None),
    "1-d axis 0, empty": lambda: V1.take(A([]), 0),
    "1-d axis 0, 2-d positions": lambda: V1.take(P2D, 0),
    "1-d axis 0, transposed positions": lambda: V1.take(P2D.T, 0),
    "1-d axis None, transposed positions": lambda: V1.take(P2D.T, None),
    "1-d axis 0, flipped source": lambda: kc.flip(V1, 0).take(P1, 0),
    "complex axis 0": lambda: C1.take(P1, 0),
    "complex axis None": lambda: C1.take(P1, None),
    "2-d axis 1, scattered": lambda: M.take(PCOL, 1),
    "2-d axis 1, runs": lambda: M.take(PCOLRUN, 1),
    "2-d axis 1, repeated": lambda: M.take(PREP, 1),
    "2-d axis 0": lambda: M.take(PCOL, 0),
    "2-d axis 0, runs": lambda: M.take(A(runs(37, 13)), 0),
    "2-d axis None": lambda: M.take(PCOL, None),
    "2-d axis 1, empty": lambda: M.take(A([]), 1),
    "2-d axis 1, 2-d positions": lambda: M.take(P2D, 1),
    "transposed axis 0": lambda: M.T.take(PCOL, 0),
    "transposed axis 1, scattered": lambda: M.T.take(PCOL, 1),
    "transposed axis 1, runs": lambda: M.T.take(A(runs(37, 14)), 1),
    "transposed axis None": lambda: M.T.take(PCOL, None),
    "flipped axis 1": lambda: kc.flip(M, 1).take(PCOL, 1),
    "strided axis 1": lambda: M.__getitem_slice__(slice(None, None, 3)).take(PCOL, 1),
    "3-d axis 1": lambda: M3.take(PCOL, 1),
    "3-d axis 2, scattered": lambda: M3.take(PCOL, 2),
    "3-d axis 2, runs": lambda: M3.take(A(runs(11, 15)), 2),
    "3-d axis 0": lambda: M3.take(PCOL, 0),
    "3-d moved axes, axis 2": lambda: kc.swapaxes(M3, 0, 2).take(PCOL, 2),
    "one column, axis 1": lambda: kc.reshape(V1, (1, 10007)).take(P1, 1),
    "one row, axis 0": lambda: kc.reshape(V1, (10007, 1)).take(P1, 0),
}


def conditions(n, seed, zeros=0.5):
    """Values of which about `zeros` are 0.0 or -0.0, the rest true ones: NaN among them."""
    out = []
    for i, r in enumerate(lcg(n, seed)):
        u = (r % 1000) / 1000.0
        out.append((0.0 if i % 2 else -0.0) if u < zeros else NAN if i % 11 == 0 else u - 0.3)
    return out


C_N = [A(conditions(10007, s, z)) for s, z in ((21, 0.7), (22, 0.5), (23, 0.2))]
CH_N = [A(values(10007, s)) for s in (31, 32, 33)]
C_SHORT, CH_SHORT = A(conditions(5003, 24)), A(values(5003, 34))
C_LONG, CH_LONG = A(conditions(12007, 25, 0.1)), A(values(12007, 35))
C_2D = kc.reshape(A(conditions(101 * 99, 26)), (101, 99))
CH_2D = kc.reshape(A(values(101 * 99, 36)), (101, 99))
C_BIG = [A(conditions(300007, s, 0.6)) for s in (27, 28)]
CH_BIG = [A(values(300007, s)) for s in (37, 38)]
COLUMN = kc.reshape(A(conditions(4099, 29)), (1, 4099)).T  # (4099, 1): stride 1 along its long axis

SELECT = {
    "one pair": lambda: kc.select_qz(C_N[:1], CH_N[:1]),
    "two pairs": lambda: kc.select_qz(C_N[:2], CH_N[:2], -1.5),
    "three pairs": lambda: kc.select_qz(C_N, CH_N, NAN),
    "default -0.0": lambda: kc.select_qz(C_N[1:], CH_N[1:], -0.0),
    "default inf": lambda: kc.select_qz(C_N[:2], CH_N[1:], INF),
    "short and long pairs": lambda: kc.select_qz([C_N[0], C_SHORT, C_LONG], [CH_LONG, CH_N[1], CH_SHORT], 2.0),
    "short first pair": lambda: kc.select_qz([C_SHORT, C_N[1]], [CH_SHORT, CH_N[2]], 7.0),
    "2-d first pair": lambda: kc.select_qz([C_2D, C_N[0]], [CH_2D, CH_N[0]], 0.25),
    "1-d condition, 2-d choice": lambda: kc.select_qz([C_N[2], C_2D], [CH_2D, CH_N[1]]),
    "large": lambda: kc.select_qz(C_BIG, CH_BIG, -3.0),
    "large, choice of the other length": lambda: kc.select_qz([C_BIG[0], C_N[1]], [CH_N[0], CH_BIG[1]], 1.0),
    "column layout": lambda: kc.select_qz([COLUMN, C_N[0]], [CH_N[1], COLUMN]),
    "0-d first condition": lambda: kc.select_qz([A(NAN), C_N[0]], [A(4.5), CH_N[0]], 9.0),
    "0-d false": lambda: kc.select_qz([A(-0.0)], [A(4.5)], -0.0),
    "empty first condition": lambda: kc.select_qz([A([]), C_N[0]], [A([]), CH_N[0]]),
    "empty 2-d first condition": lambda: kc.select_qz([kc.zeros((3, 0))], [CH_N[0]], 5.0),
    "complex choices": lambda: kc.select_qz([C_N[0]], [A([complex(x, 1.0) for x in values(10007, 39)])]),
}

# Results of the code before its paths were reworked (the same bits as in earlier builds).
EXPECTED = {
    "1-d axis 0, scattered": "d8efbb5344dbce769bde9413",  # (5003,)
    "1-d axis -1, scattered": "d8efbb5344dbce769bde9413",  # (5003,)
    "1-d axis None, scattered": "9aac4547f498a0787996cc23",  # (5003,)
    "1-d axis 0, repeated": "58c4321ab44a6516b7fbf69d",  # (4001,)
    "1-d axis None, repeated": "6757b76c22404da9d2da56c2",  # (4001,)
    "1-d axis 0, runs": "6c5fcca204c7ca6f56504a04",  # (25369,)
    "1-d axis None, runs": "31ed4e8208e569cf710108d0",  # (25369,)
    "1-d axis 0, large": "425a2232dd78a6bd17e104d5",  # (100003,)
    "1-d axis None, large": "bcbda4eb4d76e2e2422afb09",  # (100003,)
    "1-d axis 0, empty": "88b670d0be3f5313de05e7ee",  # (0,)
    "1-d axis 0, 2-d positions": "619ba43ad3b1afed2ed73f80",  # (600,)
    "1-d axis 0, transposed positions": "a6980f5027a94ffa2b0cd7df",  # (600,)
    "1-d axis None, transposed positions": "eca7370aa8ee88d886efaade",  # (600,)
    "1-d axis 0, flipped source": "5b363451402513183fac8865",  # (5003,)
    "complex axis 0": "738e943d5220405cb24ddaf3",  # (5003,)
    "complex axis None": "26fae76aee1df3d1787e315a",  # (5003,)
    "2-d axis 1, scattered": "7a63758f75f5745144e282bf",  # (37, 2003)
    "2-d axis 1, runs": "367684d20ec7dae90be4616c",  # (37, 853)
    "2-d axis 1, repeated": "46733f56b8597fa80a1f8b9f",  # (37, 4001)
    "2-d axis 0": "5bc2557a719fdd702c6b9db4",  # (2003, 301)
    "2-d axis 0, runs": "583e90acd90231a256022842",  # (49, 301)
    "2-d axis None": "2d630932eda0ed52cf95ab33",  # (2003,)
    "2-d axis 1, empty": "40846141f2ccd3f8ae88a3f9",  # (37, 0)
    "2-d axis 1, 2-d positions": "711d06ca6ed2fd4f66efa295",  # (37, 600)
    "transposed axis 0": "aada716b4484d5ac0c81e5ff",  # (2003, 37)
    "transposed axis 1, scattered": "dcc3f88d97a82da3b7ef76b4",  # (301, 2003)
    "transposed axis 1, runs": "a1319042ed8dcae997c52165",  # (301, 86)
    "transposed axis None": "1b6cea34f7d1255a3a8d8e1c",  # (2003,)
    "flipped axis 1": "f232ee14d07395375ccee616",  # (37, 2003)
    "strided axis 1": "5d36ee4207e097653fbba2a4",  # (13, 2003)
    "3-d axis 1": "a3dabbe9f54054def3ac57cb",  # (5, 2003, 11)
    "3-d axis 2, scattered": "ee24140d4ecea1fa72fcbbed",  # (5, 7, 2003)
    "3-d axis 2, runs": "bcea1b4450ae01707404988d",  # (5, 7, 29)
    "3-d axis 0": "e17c0fa3cd240db2ae194c37",  # (2003, 7, 11)
    "3-d moved axes, axis 2": "b58e66ec1651214537d62de5",  # (11, 7, 2003)
    "one column, axis 1": "00fac8373f9e20a5a5a8d2fa",  # (1, 5003)
    "one row, axis 0": "e978600d20c4a97da25c5897",  # (5003, 1)
    "one pair": "8e0d9b0da9d0e05f49a6bc87",  # (10007,)
    "two pairs": "f2fbe2634fd5b5af3b2e896b",  # (10007,)
    "three pairs": "4050783ad51ae7f0253365f0",  # (10007,)
    "default -0.0": "7966191154451b15e3ab0d45",  # (10007,)
    "default inf": "da66def31afe3dc7431b8276",  # (10007,)
    "short and long pairs": "65ae73e812520931d47d55bd",  # (10007,)
    "short first pair": "a98e79be808ebff5a48dad9e",  # (5003,)
    "2-d first pair": "147d08944f230f921a8dbf0f",  # (101, 99)
    "1-d condition, 2-d choice": "256508b9f56abee53c02a229",  # (10007,)
    "large": "1ec3b6f30fbccca538ca5cba",  # (300007,)
    "large, choice of the other length": "14bba44a6eea70ba69ab9c38",  # (300007,)
    "column layout": "82867d902421ea52603697b5",  # (4099, 1)
    "0-d first condition": "4c5885ef2efff941143fae7a",  # ()
    "0-d false": "194130b48e756016fc5ffeb9",  # ()
    "empty first condition": "88b670d0be3f5313de05e7ee",  # (0,)
    "empty 2-d first condition": "66dc60915fb54d6fd3e639f8",  # (3, 0)
    "complex choices": "e132203346c83f986955c567",  # (10007,)
}


@pytest.mark.parametrize("name", list(TAKE) + list(SELECT))
def test_results_match_their_digests(name):
    r = (TAKE.get(name) or SELECT[name])()
    assert digest(r) == EXPECTED[name]


def test_digests_see_one_bit():
    r = V1.take(P1, 0)
    flipped = list(r.tolist())
    flipped[1234] = -flipped[1234] if flipped[1234] == flipped[1234] else 0.0
    assert digest(A(flipped)) != digest(r) == EXPECTED["1-d axis 0, scattered"]
