import math
import struct
import time

import pytest

import kel_core as kc
from helpers import bits, from_bits, mixed_magnitudes

NAN = float("nan")
INF = float("inf")


def a(xs):
    return kc.array(list(xs)) if xs else kc.zeros(0)


def test_registration_and_docs():
    names = ["polyval_qz", "polyder_qz", "polyint_qz", "polyroots_qz", "polyfit_qz", "polyadd", "polysub",
             "polymul", "polydiv", "poly_from_roots"]
    positions = [i for i, n in enumerate(kc.__all__) if n in names]
    assert [kc.__all__[i] for i in positions][-10:] == names
    assert kc.__all__.count("polymul") == 2
    assert kc.polymul.__text_signature__ == "(a, b)"  # the later registration
    assert kc.polydiv.__doc__ == "多项式除法，返回 (商, 余数)"
    assert kc.poly_from_roots.__doc__ == "由根序列返回多项式系数"
    assert kc.polyint_qz.__text_signature__ == "(coef, m=1, k=0.0)"
    assert kc.polyfit_qz.__doc__ in (None, "")


def test_array_parameters_are_checked_in_order():
    with pytest.raises(TypeError) as e:
        kc.polyfit_qz(a([1.0]), [1.0], -1)
    assert e.value.__notes__ == ["while processing 'y'"]
    with pytest.raises(OverflowError):
        kc.polyfit_qz(a([1.0]), a([1.0]), -1)
    with pytest.raises(OverflowError):
        kc.polyder_qz(a([1.0]), -1)
    with pytest.raises(TypeError) as e:
        kc.polyint_qz(a([1.0]), 1, "k")
    assert e.value.__notes__ == ["while processing 'k'"]


# ---- evaluation ---------------------------------------------------------------------------------

def polyval_ref(c, t):
    s = 0.0
    n = len(c)
    for i in range(n):
        s = math.pow(t, float(n - 1 - i)) * c[i] + s
    return s


def test_polyval_values_and_shapes():
    c = [1.5, -2.0, 0.25, 3.0]
    xs = [[0.1, -1.7, 2.0], [3.3, 0.0, -0.5]]
    r = kc.polyval_qz(a(c), kc.array(xs))
    assert r.shape == (2, 3)
    assert [[bits(v) for v in row] for row in r.tolist()] == [[bits(polyval_ref(c, t)) for t in row] for row in xs]
    assert kc.polyval_qz(kc.array([[1.0, 2.0], [3.0, 4.0]]), kc.array(2.0)).tolist() == 8 + 8 + 6 + 4
    assert kc.polyval_qz(kc.zeros(0), kc.ones((2, 2))).tolist() == [[0.0, 0.0], [0.0, 0.0]]
    assert kc.polyval_qz(a([1.0]), kc.zeros((0, 3))).shape == (0, 3)
    assert kc.polyval_qz(a([7.0]), a([NAN, INF, -INF])).tolist() == [7.0, 7.0, 7.0]
    assert math.isnan(kc.polyval_qz(a([0.0, 0.0, 1.0]), a([1e200])).tolist()[0])
    assert kc.polyval_qz(a([1 + 5j, 1.0]), a([2 + 1j])).tolist() == [3.0]


# ---- derivative and integral ---------------------------------------------------------------------

@pytest.mark.parametrize(
    "c, m, want",
    [([3.0, 2.0, 1.0], 1, [6.0, 2.0]), ([3.0, 2.0, 1.0], 2, [6.0]), ([3.0, 2.0, 1.0], 5, [0.0]),
     ([3.0, 2.0, 1.0], 0, [3.0, 2.0, 1.0]), ([], 0, []), ([], 1, [0.0]), ([], 7, [0.0]),
     ([0.0, 5.0], 1, [0.0]), ([2.0, 0.0, 0.0, 0.0], 3, [12.0]), ([1.0, 2.0, 3.0], (1 << 64) - 1, [0.0])],
)
def test_polyder(c, m, want):
    r = kc.polyder_qz(a(c), m)
    assert r.shape == (len(want),) and r.tolist() == want


def polyint_ref(c, m, k):
    c = list(c)
    for _ in range(m):
        n = len(c)
        c = [c[j] / float(n - j) for j in range(n)] + [k]
    return c


@pytest.mark.parametrize(
    "c, m, k, want",
    [([3.0, 2.0, 1.0], 1, 5.0, [1.0, 1.0, 1.0, 5.0]), ([3.0, 2.0, 1.0], 2, 0.0, [0.25, 1 / 3, 0.5, 0.0, 0.0]),
     ([3.0, 2.0, 1.0], 0, 9.0, [3.0, 2.0, 1.0]), ([], 1, 2.5, [2.5]), ([], 0, 2.5, []), ([], 3, 6.0, [3.0, 6.0, 6.0])],
)
def test_polyint(c, m, k, want):
    assert kc.polyint_qz(a(c), m, k).tolist() == want


@pytest.mark.parametrize("m", [1, 3, 17, 400])
def test_polyint_matches_the_stepwise_definition(m):
    c = [1e300, -7.25, 3.0e-310, INF, NAN, 0.1, -0.0, 5e-324]
    got = kc.polyint_qz(a(c), m, 1.75).tolist()
    want = polyint_ref(c, m, 1.75)
    assert [bits(v) if v == v else "nan" for v in got] == [bits(v) if v == v else "nan" for v in want]


NAN_PATTERNS = [0x7FF0000000000001, 0xFFF8000000000ABC, 0x7FF8000000000123, 0x8000000000000000, 0xFFF0000000000000]


@pytest.mark.parametrize("n", [1, 2, 7, 1003])
@pytest.mark.parametrize("layout", ["row-major", "strided", "transposed"])
def test_polyint_once_keeps_every_bit(n, layout):
    # one integration, element by element against the definition: NaN payloads (a signalling
    # one too), signed zeros and infinities keep their own bits
    c = mixed_magnitudes(n, 11)
    for i, b in enumerate(NAN_PATTERNS):
        if 3 * i < n:
            c[3 * i] = from_bits(b)
    flat = kc.bytes_to_floats(struct.pack(f"<{n}Q", *[bits(v) for v in c]))
    if layout == "strided":
        doubled = kc.bytes_to_floats(struct.pack(f"<{2 * n}Q", *[bits(v) for v in c for _ in (0, 1)]))
        x = doubled.__getitem_slice__(slice(None, None, 2))
    elif layout == "transposed":
        x = kc.transpose(kc.reshape(flat, (1, n)))
    else:
        x = flat
    # an entry at 0, an infinity or NaN is kept as it is (no division quiets a NaN)
    want = [bits(v if v == 0.0 or v != v or abs(v) == INF else v / float(n - j)) for j, v in enumerate(c)]
    want.append(bits(-0.0))
    got = kc.polyint_qz(x, 1, -0.0)
    assert struct.unpack(f"<{n + 1}Q", bytes(memoryview(got))) == tuple(want)


def test_polyint_large_m_is_fast_and_huge_m_fails_before_any_work():
    t0 = time.perf_counter()
    r = kc.polyint_qz(a([3.0, 2.0, 1.0]), 10**7, 1.0)
    # Linear work takes well under a second even sanitized on a loaded machine; one pass per
    # integration would take hours.
    assert time.perf_counter() - t0 < 10.0
    assert r.shape == (10**7 + 3,)
    tail = kc.polyint_qz(a([3.0, 2.0, 1.0]), 200, 1.0).tolist()
    assert tail[-1] == 1.0 and tail[-3] == 0.5 and tail[-4] == 1 / 6
    t0 = time.perf_counter()
    with pytest.raises(MemoryError):
        kc.polyint_qz(a([1.0]), 1 << 62)
    with pytest.raises(ValueError, match="arithmetic overflow"):
        kc.polyint_qz(a([1.0]), (1 << 64) - 1)
    assert time.perf_counter() - t0 < 5.0


# ---- arithmetic -----------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "fn, x, y, want",
    [
        (kc.polyadd, [1.0, 2.0, 3.0], [10.0], [1.0, 2.0, 13.0]),
        (kc.polyadd, [1.0], [-1.0, 4.0], [-1.0, 5.0]),
        (kc.polyadd, [1.0, 2.0], [-1.0, 4.0], [0.0, 6.0]),
        (kc.polyadd, [], [], []),
        (kc.polysub, [1.0], [1.0, 2.0], [-1.0, -1.0]),
        (kc.polysub, [1.0, 2.0, 3.0], [1.0, 2.0, 3.0], [0.0, 0.0, 0.0]),
        (kc.polysub, [], [2.0], [-2.0]),
        (kc.polymul, [1.0, 2.0], [1.0, 3.0], [1.0, 5.0, 6.0]),
        (kc.polymul, [2.0], [1.0, -1.0, 0.5], [2.0, -2.0, 1.0]),
        (kc.polymul, [], [1.0, 2.0, 3.0], [0.0, 0.0]),
        (kc.polymul, [], [1.0], []),
        (kc.polymul, [], [], []),
    ],
)
def test_add_sub_mul(fn, x, y, want):
    r = fn(a(x), a(y))
    assert r.shape == (len(want),) and r.tolist() == want


def test_arithmetic_reads_row_major_real_parts():
    assert kc.polyadd(kc.array([[1.0, 2.0], [3.0, 4.0]]), kc.array(1.0)).tolist() == [1.0, 2.0, 3.0, 5.0]
    assert kc.polymul(kc.array([[1.0, 0.0]]).T, a([1 + 4j, 1.0])).tolist() == [1.0, 1.0, 0.0]


@pytest.mark.parametrize(
    "u, v, q, r",
    [
        ([1.0, -3.0, 2.0], [1.0, -1.0], [1.0, -2.0], [0.0]),
        ([1.0, 2.0, 3.0], [2.0], [0.5, 1.0, 1.5], []),
        ([1.0, 2.0], [1.0, 2.0, 3.0], [0.0], [1.0, 2.0]),
        ([0.0, 0.0, 5.0], [1.0, 2.0, 3.0], [0.0], [5.0]),
        ([0.0, 1.0], [1.0, 2.0, 3.0], [0.0], [1.0]),  # the copied remainder is trimmed too
        ([0.0, 0.0], [1.0, 2.0, 3.0], [0.0], [0.0]),
        ([], [1.0], [0.0], []),
        ([1.0, 2.0], [1e-300, 0.0], [1.0 * (1.0 / 1e-300)], [2.0]),
    ],
)
def test_polydiv(u, v, q, r):
    res = kc.polydiv(a(u), a(v))
    assert isinstance(res, tuple) and len(res) == 2
    assert res[0].tolist() == q and res[1].tolist() == r


@pytest.mark.parametrize("v", [[0.0, 1.0], [], [1e-301], [-1e-301, 2.0]])
def test_polydiv_refuses_a_vanishing_divisor(v):
    with pytest.raises(ValueError) as e:
        kc.polydiv(a([1.0, 2.0]), a(v))
    assert str(e.value) == "除数多项式不能为零或首项系数为零"


def test_polydiv_nan_leading_coefficient_passes():
    q, r = kc.polydiv(a([1.0, 2.0]), a([NAN, 1.0]))
    assert math.isnan(q.tolist()[0])


@pytest.mark.parametrize(
    "roots, want",
    [([1.0, 2.0], [1.0, -3.0, 2.0]), ([], [1.0]), ([[1.0, -1.0], [2.0, 0.0]], [1.0, -2.0, -1.0, 2.0, 0.0])],
)
def test_poly_from_roots(roots, want):
    assert kc.poly_from_roots(kc.array(roots) if roots else kc.zeros(0)).tolist() == want


# ---- roots ------------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "c, want",
    [([1.0, -3.0, 2.0], [2.0, 1.0]), ([1.0, 0.0, 1.0], [-0.0, 1.0]), ([2.0, 4.0], [-2.0]), ([5.0], []), ([], []),
     ([1.0, 0.0, 0.0, 1.0], [0.0, 0.0, 0.0])],
)
def test_polyroots_exact(c, want):
    r = kc.polyroots_qz(a(c))
    assert r.shape == (len(want),) and r.tolist() == want
    assert [math.copysign(1, v) for v in r.tolist()] == [math.copysign(1, v) for v in want]


def test_polyroots_leading_zero_and_iteration():
    r = kc.polyroots_qz(a([0.0, 2.0, 4.0])).tolist()
    assert math.isnan(r[0]) and r[1] == -INF
    for c, want in (([1.0, -6.0, 11.0, -6.0], [3.0, 2.0, 1.0]), ([1.0, -10.0, 35.0, -50.0, 24.0], [4.0, 3.0, 2.0, 1.0])):
        got = kc.polyroots_qz(a(c)).tolist()
        assert all(abs(x - y) < 1e-6 for x, y in zip(got, want)) and len(got) == len(want)
    assert kc.polyroots_qz(kc.array([[1.0, -6.0], [11.0, -6.0]])).shape == (3,)


# ---- fitting --------------------------------------------------------------------------------------------

def test_polyfit():
    r = kc.polyfit_qz(a([0.0, 1.0, 2.0]), a([1.0, 3.0, 5.0]), 1).tolist()
    assert all(abs(x - y) < 1e-14 for x, y in zip(r, [2.0, 1.0]))
    r = kc.polyfit_qz(a([0.0, 1.0, 2.0, 3.0]), a([0.0, 1.0, 4.0, 9.0]), 2).tolist()
    assert all(abs(x - y) < 1e-13 for x, y in zip(r, [1.0, 0.0, 0.0]))
    assert kc.polyfit_qz(a([1.0, 2.0, 3.0]), a([4.0, 5.0, 9.0]), 0).tolist() == [6.0]
    assert kc.polyfit_qz(a([1.0, 2.0, 3.0]), a([4.0, 5.0]), 0).tolist() == [3.0]
    assert kc.polyfit_qz(kc.zeros(0), kc.zeros(0), 3).tolist() == [0.0, 0.0, 0.0, 0.0]
    assert kc.polyfit_qz(a([1 + 2j, 2.0, 3.0]), a([4.0, 5.0, 9.0]), deg=0).tolist() == [6.0]


@pytest.mark.parametrize("deg, exc", [(1 << 30, MemoryError), (1 << 40, ValueError), ((1 << 64) - 1, ValueError)])
def test_polyfit_sizes_are_checked_before_anything_is_built(deg, exc):
    t0 = time.perf_counter()
    with pytest.raises(exc):
        kc.polyfit_qz(a([1.0, 2.0, 3.0]), a([1.0, 2.0, 3.0]), deg)
    assert time.perf_counter() - t0 < 0.5


def _aligned(x, y, sub):
    L = max(len(x), len(y))
    r = [0.0] * L
    for i, v in enumerate(x):
        r[L - len(x) + i] = v + r[L - len(x) + i]
    for j, v in enumerate(y):
        k = L - len(y) + j
        r[k] = r[k] - v if sub else v + r[k]
    return r


def _product(x, y):
    r = [0.0] * (len(x) + len(y) - 1)
    for i in range(len(x)):
        for j in range(len(y)):
            r[i + j] = x[i] * y[j] + r[i + j]
    return r


@pytest.mark.parametrize("p, q", [(300, 40), (40, 300), (129, 129), (1, 70), (70, 1), (5, 0), (0, 5)])
def test_arithmetic_follows_the_definitions_bit_for_bit(p, q):
    # Zeros of both signs in the parts that only one operand covers show the 0.0 start.
    x, y = mixed_magnitudes(p, p + 1), mixed_magnitudes(q, 3 * q + 2)
    for c in (x, y):
        if c:
            c[0] = -0.0
    X, Y = a(x), a(y)
    h = p // 2
    strided = kc.array([[x[i], x[i + h]] for i in range(h)]).T if p and p % 2 == 0 else X
    for fn, want in ((kc.polyadd, _aligned(x, y, False)), (kc.polysub, _aligned(x, y, True))):
        for first in (X, strided):
            assert [bits(v) for v in fn(first, Y).tolist()] == [bits(v) for v in want]
    if p and q:
        assert [bits(v) for v in kc.polymul(strided, Y).tolist()] == [bits(v) for v in _product(x, y)]
