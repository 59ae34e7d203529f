"""ndarray.take over long position lists: the positions are converted a chunk at a time, and a
chunk holding a position outside the array (or one of -1 and below, without an axis) is
converted again by the method's own rule. Every result is checked against that rule, element
by element and bit for bit, on tables below and past the size from which gathers prefetch."""
import math

import pytest

import kel_core as kc
from helpers import NAN, from_bits, packed, values

FAR = (1 << 18) + 5  # past the prefetch threshold
NEAR = 3001
K = 2500  # positions: chunks of 64 ending in a part chunk, past the distance of the index prefetch
EDGES = [0, 63, 64, 127, 128, 1023, 1024, 1087, 1088, 2047, 2048, K - 5, K - 1]  # chunk ends
PAYLOAD = from_bits(0x7FF0_0000_0000_1234)  # a signalling NaN with a payload


def source(n):
    # Distinct values, with NaNs of both signs and payloads at a few places.
    v = [0.5 * i - 7.0 for i in range(n)]
    for at, x in ((3, PAYLOAD), (n // 2, -NAN), (n - 1, from_bits(0xFFF8_0000_0000_0077))):
        v[at] = x
    return v


def signed(x):
    if x != x:
        return 0
    if x >= 2.0**63:
        return 2**63 - 1
    if x <= -(2.0**63):
        return -(2**63)
    return math.trunc(x)


def unsigned(x):
    if not x > 0.0:
        return 0
    return 2**64 - 1 if x >= 2.0**64 else math.trunc(x)


def want_flat(vals, positions):
    n = len(vals)
    return [vals[p] if p < n else 0.0 for p in map(unsigned, positions)]


def want_lane(vals, positions):
    n = len(vals)

    def clip(p):
        p = p + n if p < 0 else p
        return p if 0 <= p < n else n - 1

    return [vals[clip(signed(x))] for x in positions]


def positions(n, odd):
    """K positions scattered over [0, n), with `odd` written at each of EDGES (or none)."""
    p = [float((i * 7919 + 13) % n) for i in range(K)]
    if odd is not None:
        for e in EDGES:
            p[e] = odd
    return p


# Values outside every chunk's fast conversion, and values that stay inside it: a number, or a
# rule of the table's length.
ODD = {"none": None, "-1": -1.0, "-0.5": -0.5, "-2.5": -2.5, "2.7": 2.7, "nan": NAN, "1e300": 1e300,
       "-1e300": -1e300, "inf": float("inf"), "n": lambda n: n, "-n": lambda n: -n, "n-1": lambda n: n - 1,
       "-n-1": lambda n: -n - 1}


def resolve(odd, n):
    return float(odd(n)) if callable(odd) else odd


def as_bits(xs):
    return packed(kc.array(xs)) if xs else b""


@pytest.mark.parametrize("n", [NEAR, FAR], ids=["near", "far"])
@pytest.mark.parametrize("odd", list(ODD.values()), ids=list(ODD))
def test_lane_and_flat_follow_the_rule(n, odd):
    vals = source(n)
    a = kc.array(vals)
    p = positions(n, resolve(odd, n))
    idx = kc.array(p)
    assert packed(a.take(idx, 0)) == as_bits(want_lane(vals, p))
    assert packed(a.take(idx, -1)) == as_bits(want_lane(vals, p))
    assert packed(a.take(idx, None)) == as_bits(want_flat(vals, p))


@pytest.mark.parametrize("n", [NEAR, FAR], ids=["near", "far"])
def test_one_odd_chunk_among_plain_ones(n):
    # Only the chunks holding the positions past the end take the rule's own conversion.
    vals = source(n)
    a = kc.array(vals)
    p = positions(n, None)
    p[1500] = float(n + 3)
    p[1501] = -3.0
    idx = kc.array(p)
    assert packed(a.take(idx, 0)) == as_bits(want_lane(vals, p))
    assert packed(a.take(idx, None)) == as_bits(want_flat(vals, p))


@pytest.mark.parametrize("count", [0, 1, 63, 64, 65, 128, 129, 1088, 1153])
def test_short_lists(count):
    vals = source(FAR)
    a = kc.array(vals)
    p = [float((i * 104729) % FAR) for i in range(count)]
    idx = kc.array(p) if count else kc.zeros((0,))
    assert packed(a.take(idx, 0)) == as_bits(want_lane(vals, p))
    assert packed(a.take(idx, None)) == as_bits(want_flat(vals, p))


def columns(vals, rows):
    """A column-major view of vals laid out as rows x (len / rows), and its row-major values."""
    cols = len(vals) // rows
    m = kc.reshape(kc.array(vals[: rows * cols]), (cols, rows)).T
    return m, values(m)


@pytest.mark.parametrize("odd", [None, -1.0, 1e300], ids=["inside", "-1", "past"])
def test_layouts(odd):
    # A column-major table and a column-major position array both read in row-major order;
    # the lane of a (1, n) and of an (n, 1) array is the one-lane road too.
    vals = source(FAR)
    m, mvals = columns(vals, 512)
    n = len(mvals)
    p = positions(n, odd)
    pm, pvals = columns(p, 50)
    assert packed(m.take(pm, None)) == as_bits(want_flat(mvals, pvals))
    row = kc.reshape(kc.array(mvals), (1, n))
    col = kc.reshape(kc.array(mvals), (n, 1))
    r1, r0 = row.take(pm, 1), col.take(pm, 0)
    assert r1.shape == (1, len(pvals)) and r0.shape == (len(pvals), 1)
    assert packed(r1) == packed(r0) == as_bits(want_lane(mvals, pvals))


def test_complex_source_gives_its_real_parts():
    vals = source(FAR)
    c = kc.array([complex(v, 1.0) for v in vals[:NEAR]] + vals[NEAR:])
    p = positions(FAR, -1.0)
    idx = kc.array(p)
    re = [z.real if isinstance(z, complex) else z for z in c.tolist()]
    for axis, want in ((0, want_lane(re, p)), (None, want_flat(re, p))):
        r = c.take(idx, axis)
        assert not r.is_complex and packed(r) == as_bits(want)
