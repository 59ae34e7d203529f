"""NaN payloads, signalling NaNs, signed zeros and infinities through the formulas, bit for bit.

On x86-64 an operation with two NaN operands returns the first operand's NaN, quieted; with one
NaN operand that one, quieted; an invalid operation on ordinary values the default NaN
0xfff8000000000000. So the operand order a formula is written in decides which payload comes
out, and a signalling NaN never leaves an operation signalling. Every road (calling thread,
pooled pieces, vector blocks and their tails, every layout) must give the same bits.
"""
import itertools
import math

import pytest

import kel_core as kc
from helpers import bits, from_bits, values

QA = 0x7FF8_0000_0000_0AAA  # quiet, positive, payload aaa
QB = 0xFFF8_0000_0000_0BBB  # quiet, negative, payload bbb
SA = 0x7FF0_0000_0000_0001  # signalling, positive
SB = 0xFFF4_0000_0000_0002  # signalling, negative
QSA = 0x7FF8_0000_0000_0001  # SA quieted
QSB = 0xFFFC_0000_0000_0002  # SB quieted
DEFAULT = 0xFFF8_0000_0000_0000  # the default NaN of an invalid operation
PZ, NZ = 0x0, 0x8000_0000_0000_0000
PINF, NINF = 0x7FF0_0000_0000_0000, 0xFFF0_0000_0000_0000
ONE, TWO, THREE, SIX = bits(1.0), bits(2.0), bits(3.0), bits(6.0)
SUB = 0x0000_0000_0000_0001  # the least subnormal
NSUB = 0x8000_0000_0000_0001

SPECIALS = [QA, QB, SA, SB, PZ, NZ, PINF, NINF, SUB, NSUB, ONE, bits(-2.5), bits(0.75), bits(1e300)]


@pytest.fixture(params=["default", "pooled"])
def road(request):
    """Default thresholds, or every threshold at 1 (every pooled loop taken); put back after."""
    saved = kc.get_parallel_thresholds()
    if request.param == "pooled":
        kc.set_parallel_thresholds(1, 1, 1)
    yield request.param
    kc.set_parallel_thresholds(**saved)


def real(bs, shape=None):
    a = kc.array([from_bits(b) for b in bs])
    return a.reshape(shape) if shape else a


def out_bits(a):
    return [bits(v) for v in values(a)]


# ---- the model: one IEEE operation on x86-64 ---------------------------------------------------

def is_nan(b):
    return (b >> 52) & 0x7FF == 0x7FF and b & ((1 << 52) - 1)


def quiet(b):
    return b | (1 << 51)


def op_bits(x, y, op):
    """The bits of x op y as the processor gives them: x the first operand."""
    if is_nan(x):
        return quiet(x)
    if is_nan(y):
        return quiet(y)
    a, b = from_bits(x), from_bits(y)
    if op == "+":
        r = a + b
    elif op == "-":
        r = a - b
    elif op == "*":
        r = a * b
    elif b == 0.0:
        r = math.nan if a == 0.0 or a != a else math.copysign(math.inf, a) * math.copysign(1.0, b)
    else:
        r = a / b
    return DEFAULT if r != r else bits(r)


def model(a, b, c, d, op):
    """(a + bi) op (c + di) by the element rule, one operation at a time in the order written."""
    add = lambda x, y: op_bits(x, y, "+")  # noqa: E731
    sub = lambda x, y: op_bits(x, y, "-")  # noqa: E731
    mul = lambda x, y: op_bits(x, y, "*")  # noqa: E731
    div = lambda x, y: op_bits(x, y, "/")  # noqa: E731
    if op == "add":
        return add(a, c), add(b, d)
    if op == "subtract":
        return sub(a, c), sub(b, d)
    if op == "multiply":
        return sub(mul(a, c), mul(b, d)), add(mul(b, c), mul(a, d))
    q = add(mul(c, c), mul(d, d))
    return div(add(mul(a, c), mul(b, d)), q), div(sub(mul(b, c), mul(a, d)), q)


def test_model_gives_the_platform_rules():
    assert op_bits(QA, QB, "+") == QA and op_bits(QB, QA, "*") == QB
    assert op_bits(ONE, SA, "-") == QSA and op_bits(SB, QA, "/") == QSB
    assert op_bits(PINF, NINF, "+") == DEFAULT and op_bits(PZ, PINF, "*") == DEFAULT
    assert op_bits(ONE, NZ, "/") == NINF and op_bits(PZ, PZ, "/") == DEFAULT
    assert op_bits(NZ, PZ, "+") == PZ and op_bits(NZ, PZ, "-") == NZ


# ---- running sums and products -----------------------------------------------------------------

# (kind, lane, running values): t + x and t * x with the running value t first.
LANES = [
    ("cumsum", [QA, QB], [QA, QA]),
    ("cumsum", [QB, QA], [QB, QB]),
    ("cumsum", [ONE, QA, QB, ONE], [ONE, QA, QA, QA]),
    ("cumsum", [SA, QB], [QSA, QSA]),
    ("cumsum", [QB, SA], [QB, QB]),
    ("cumsum", [TWO, SB, QA], [TWO, QSB, QSB]),
    ("cumsum", [PINF, NINF, QA], [PINF, DEFAULT, DEFAULT]),
    ("cumsum", [PINF, QB], [PINF, QB]),
    ("cumsum", [NZ, NZ], [PZ, PZ]),
    ("cumsum", [SUB, NSUB, QB], [SUB, PZ, QB]),
    ("cumprod", [QA, QB], [QA, QA]),
    ("cumprod", [QB, SA, QA], [QB, QB, QB]),
    ("cumprod", [SA, QA], [QSA, QSA]),
    ("cumprod", [NZ, TWO], [NZ, NZ]),
    ("cumprod", [PZ, PINF, QB], [PZ, DEFAULT, DEFAULT]),
    ("cumprod", [bits(-1.0), QB, QA], [bits(-1.0), QB, QB]),
    ("cumprod", [NINF, NZ, SB], [NINF, DEFAULT, DEFAULT]),
]


def running_ones(kind, n):
    """The running values of n ones."""
    return [bits(float(k + 1)) if kind == "cumsum" else ONE for k in range(n)]


def fold(kind, seq):
    """The running values of seq by the model, from the start value."""
    t, out = bits(0.0 if kind == "cumsum" else 1.0), []
    for x in seq:
        t = op_bits(t, x, "+" if kind == "cumsum" else "*")
        out.append(t)
    return out


@pytest.mark.parametrize("kind,lane,want", LANES)
def test_lane_table_agrees_with_the_model(kind, lane, want):
    assert fold(kind, lane) == want


@pytest.mark.parametrize("kind,lane,want", LANES)
@pytest.mark.parametrize("before", [0, 1, 7, 64])
def test_running_flat(road, kind, lane, want, before):
    seq = [ONE] * before + lane + [ONE, bits(-4.0)]
    got = out_bits(getattr(real(seq), kind)())
    assert [hex(v) for v in got] == [hex(v) for v in fold(kind, seq)]
    if before == 0:
        assert [hex(v) for v in got[:len(lane)]] == [hex(v) for v in want]


@pytest.mark.parametrize("kind,lane,want", LANES)
@pytest.mark.parametrize("inner", [1, 2, 3, 4, 5, 8, 9, 16, 17])
@pytest.mark.parametrize("outer", [1, 6])
def test_running_along_axis(road, kind, lane, want, inner, outer):
    """The lane down one column of each block (axis 1 of shape (outer, len, inner)), at the
    start, the middle and the end of the vector blocks; the other columns hold ones."""
    n = len(lane)
    for col in sorted({0, inner // 2, inner - 1}):
        data = []
        for o in range(outer):
            for k in range(n):
                data += [lane[k] if c == col and o % 2 == 0 else ONE for c in range(inner)]
        got = out_bits(getattr(real(data, (outer, n, inner)), kind)(1))
        ones = running_ones(kind, n)
        for o in range(outer):
            for c in range(inner):
                column = [got[(o * n + k) * inner + c] for k in range(n)]
                expect = want if c == col and o % 2 == 0 else ones
                assert [hex(v) for v in column] == [hex(v) for v in expect], (o, c, col)


@pytest.mark.parametrize("kind,lane,want", LANES)
@pytest.mark.parametrize("rows", [1, 2, 3, 4, 5, 9])
def test_running_along_last_axis(road, kind, lane, want, rows):
    """Rows folded side by side (axis -1 of a 2-D array): the lane in each even row."""
    n = len(lane)
    data = list(itertools.chain.from_iterable([ONE] * n if r % 2 else lane for r in range(rows)))
    got = out_bits(getattr(real(data, (rows, n)), kind)(-1))
    for r in range(rows):
        expect = running_ones(kind, n) if r % 2 else want
        assert [hex(v) for v in got[r * n:(r + 1) * n]] == [hex(v) for v in expect]


@pytest.mark.parametrize("axis", [None, 0, 1])
def test_running_axis_zero_of_2d_payloads(road, axis):
    # Axis 0 of a 2-D array: the running value's payload (first row), not the element's.
    a = real([QA] * 9 + [QB] * 9, (2, 9))
    got = out_bits(a.cumsum(axis))
    want = {None: [QA] * 18, 0: [QA] * 18, 1: [QA] * 9 + [QB] * 9}[axis]
    assert [hex(v) for v in got] == [hex(v) for v in want]


def test_running_large_pooled_blocks():
    """Many blocks on the default pool, every seventh element NaN of alternating payload."""
    outer, n, inner = 64, 5, 33
    data = [(QA if (i // 7) % 2 else QB) if i % 7 == 0 else ONE for i in range(outer * n * inner)]
    got = out_bits(real(data, (outer, n, inner)).cumsum(1))
    for o in range(outer):
        for c in range(inner):
            t = bits(0.0)
            for k in range(n):
                i = (o * n + k) * inner + c
                t = op_bits(t, data[i], "+")
                assert got[i] == t, (o, k, c)


def test_complex_running_product_keeps_the_running_payload():
    # p = (pr*xr - pi*xi, pi*xr + pr*xi) with the running product first in every product.
    a = kc.array([complex(from_bits(QA), from_bits(QB)), complex(from_bits(QB), from_bits(QA))])
    got = a.cumprod()
    pr, pi = ONE, PZ
    want = []
    for xr, xi in [(QA, QB), (QB, QA)]:
        nr = op_bits(op_bits(pr, xr, "*"), op_bits(pi, xi, "*"), "-")
        ni = op_bits(op_bits(pi, xr, "*"), op_bits(pr, xi, "*"), "+")
        pr, pi = nr, ni
        want.append((pr, pi))
    assert list(zip(out_bits(got.real), out_bits(got.imag))) == want
    # Every product meets the running NaN first: its payload carries on in both parts.
    assert want == [(QA, QA), (QA, QA)]


# ---- complex arithmetic ----------------------------------------------------------------------

# (op, left (a, b) or a real, right (c, d) or c real, result (re, im)), written out.
COMPLEX_TABLE = [
    ("subtract", (TWO, SA), ONE, (ONE, QSA)),
    ("subtract", (TWO, SB), ONE, (ONE, QSB)),
    ("subtract", (TWO, NZ), ONE, (ONE, NZ)),
    ("add", (TWO, SA), ONE, (THREE, QSA)),
    ("add", (TWO, NZ), ONE, (THREE, PZ)),
    ("multiply", (TWO, SA), THREE, (QSA, QSA)),
    ("multiply", (ONE, PZ), PINF, (PINF, DEFAULT)),
    ("divide", (TWO, SA), TWO, (QSA, QSA)),
    ("divide", (QA, QB), TWO, (QA, QB)),
    ("divide", (QA, ONE), QB, (QA, QB)),
    ("divide", (ONE, QA), QB, (QB, QA)),
    ("divide", ONE, (QA, QB), (QA, QA)),
    ("subtract", ONE, (TWO, SA), (bits(-1.0), QSA)),
    ("subtract", ONE, (TWO, NZ), (bits(-1.0), PZ)),
    ("add", ONE, (TWO, SB), (THREE, QSB)),
    ("multiply", SA, (TWO, ONE), (QSA, QSA)),
    ("add", (QA, QB), (QB, QA), (QA, QB)),
    ("multiply", (QA, QB), (QB, QA), (QA, QB)),
    ("divide", (QA, QB), (QB, QA), (QA, QB)),
]


def operand(v, n):
    if isinstance(v, tuple):
        return kc.array([complex(from_bits(v[0]), from_bits(v[1]))] * n)
    return kc.array([from_bits(v)] * n)


@pytest.mark.parametrize("op,left,right,want", COMPLEX_TABLE)
@pytest.mark.parametrize("n", [1, 2, 3, 4, 7, 8, 9, 17])
def test_complex_table(road, op, left, right, want, n):
    x, y = operand(left, n), operand(right, n)
    r = getattr(kc, op)(x, y)
    assert {(hex(p), hex(q)) for p, q in zip(out_bits(r.real), out_bits(r.imag))} == {(hex(want[0]), hex(want[1]))}
    s = {"add": x + y, "subtract": x - y, "multiply": x * y, "divide": x / y}[op]
    assert (out_bits(s.real), out_bits(s.imag)) == (out_bits(r.real), out_bits(r.imag))


def test_complex_table_agrees_with_the_model():
    for op, left, right, want in COMPLEX_TABLE:
        a, b = left if isinstance(left, tuple) else (left, PZ)
        c, d = right if isinstance(right, tuple) else (right, PZ)
        assert model(a, b, c, d, op) == want, (op, left, right)


def complex_cases():
    """Every pair of special parts, in one row each: (a, b, c, d) lists."""
    quads = list(itertools.product([QA, QB, SA, PZ, NZ, PINF, ONE], repeat=4))
    return [list(col) for col in zip(*quads)]


def layouts(a, b, c, d, left_real, right_real):
    """(label, x, y, x index, y index) over the roads of the complex kernel: equal row-major
    shapes, a column-major pair, a column-major operand with a row-major one, and broadcasting
    against a row; the indices give, for each
    result element in row-major order, the position of its operands in a, b and c, d."""
    n = len(a)
    m = 49  # n = 7^4 = 49 * 49

    def make(re, im, is_real):
        return real(re) if is_real else kc.array([complex(from_bits(p), from_bits(q)) for p, q in zip(re, im)])

    x, y = make(a, b, left_real), make(c, d, right_real)
    every = list(range(n))
    yield "flat", x, y, every, every
    # A square seen transposed is column-major.
    perm = [j * m + i for i in range(m) for j in range(m)]
    yield "column-major", x.reshape((m, m)).T, y.reshape((m, m)).T, perm, perm
    yield "mixed", x.reshape((m, m)).T, y.reshape((m, m)), perm, every
    row = make(c[:m], d[:m], right_real).reshape((1, m))
    yield "broadcast", x.reshape((m, m)), row, every, [k % m for k in range(n)]


@pytest.mark.parametrize("op", ["add", "subtract", "multiply", "divide"])
@pytest.mark.parametrize("parts", ["both", "left real", "right real"])
def test_complex_sweep_matches_the_rule(op, parts):
    a, b, c, d = complex_cases()
    left_real, right_real = parts == "left real", parts == "right real"
    if left_real:
        b = [PZ] * len(a)
    if right_real:
        d = [PZ] * len(a)
    for label, x, y, xi, yi in layouts(a, b, c, d, left_real, right_real):
        r = getattr(kc, op)(x, y)
        s = {"add": x + y, "subtract": x - y, "multiply": x * y, "divide": x / y}[op]
        got = list(zip(out_bits(r.real), out_bits(r.imag)))
        for k, (p, q) in enumerate(got):
            i, j = xi[k], yi[k]
            want = model(a[i], b[i], c[j], d[j], op)
            assert (hex(p), hex(q)) == tuple(map(hex, want)), (label, op, parts, a[i], b[i], c[j], d[j])
        assert list(zip(out_bits(s.real), out_bits(s.imag))) == got, label


@pytest.mark.parametrize("op", ["add", "subtract", "multiply", "divide"])
def test_complex_with_numbers(op):
    """The operators with a Python number or complex on either side: 0-d operands."""
    x = kc.array([complex(from_bits(p), from_bits(q)) for p, q in itertools.product([QA, SA, NZ, ONE], repeat=2)])
    xs = [(bits(z.real), bits(z.imag)) for z in values(x)]
    f = {"add": lambda u, v: u + v, "subtract": lambda u, v: u - v,
         "multiply": lambda u, v: u * v, "divide": lambda u, v: u / v}[op]
    for s, sb in [(from_bits(QB), (QB, PZ)), (2.0, (TWO, PZ)), (complex(0.5, from_bits(SB)), (bits(0.5), SB))]:
        fwd, back = f(x, s), f(s, x)
        assert list(zip(out_bits(fwd.real), out_bits(fwd.imag))) == [model(a, b, *sb, op) for a, b in xs]
        assert list(zip(out_bits(back.real), out_bits(back.imag))) == [model(*sb, a, b, op) for a, b in xs]


# ---- rounding --------------------------------------------------------------------------------

ROUNDED = {
    # value: (floor, ceil, trunc, rint, round)
    QA: (QA, QA, QA, QA, QA),
    QB: (QB, QB, QB, QB, QB),
    SA: (QSA,) * 5,
    SB: (QSB,) * 5,
    PZ: (PZ,) * 5,
    NZ: (NZ,) * 5,
    PINF: (PINF,) * 5,
    NINF: (NINF,) * 5,
    SUB: (PZ, ONE, PZ, PZ, PZ),
    NSUB: (bits(-1.0), NZ, NZ, NZ, NZ),
    bits(-2.5): (bits(-3.0), bits(-2.0), bits(-2.0), bits(-2.0), bits(-3.0)),
    bits(2.5): (TWO, THREE, TWO, TWO, THREE),
    bits(0.75): (PZ, ONE, PZ, ONE, ONE),
    bits(-0.25): (bits(-1.0), NZ, NZ, NZ, NZ),
    bits(1.5): (ONE, TWO, ONE, TWO, TWO),
    bits(2.0 ** 60): (bits(2.0 ** 60),) * 5,
}
ROUNDING = [("floor", 0), ("ceil", 1), ("trunc", 2), ("fix", 2), ("rint", 3), ("round", 4)]


def rounded(name, a):
    return kc.round(a, None) if name == "round" else getattr(kc, name)(a)


@pytest.mark.parametrize("name,col", ROUNDING)
@pytest.mark.parametrize("n", [1, 3, 7, 8, 9, 15, 16, 17, 33, 5000])
def test_rounding_contiguous(road, name, col, n):
    keys = list(ROUNDED)
    src = [keys[i % len(keys)] for i in range(n)]
    got = out_bits(rounded(name, real(src)))
    assert [hex(v) for v in got] == [hex(ROUNDED[b][col]) for b in src]


@pytest.mark.parametrize("name,col", ROUNDING)
def test_rounding_reproduction_transposed(road, name, col):
    # Row-major (5, 13, 1, 5), every seventh element signalling, seen as (13, 1, 5, 5).
    n = 5 * 13 * 5
    b = real([SA if i % 7 == 0 else bits(1.5) for i in range(n)], (5, 13, 1, 5))
    x = kc.transpose_axes(b, (1, 2, 3, 0))
    got = out_bits(rounded(name, x))
    nans = [v for v in got if is_nan(v)]
    assert len(nans) == 47 and set(nans) == {QSA}
    assert {v for v in got if not is_nan(v)} == {ROUNDED[bits(1.5)][col]}


@pytest.mark.parametrize("name,col", ROUNDING)
@pytest.mark.parametrize("shape,perm", [((3, 7, 5), (2, 0, 1)), ((4, 9), (1, 0)), ((2, 3, 4, 5), (3, 1, 2, 0))])
def test_rounding_strided(road, name, col, shape, perm):
    keys = list(ROUNDED)
    n = math.prod(shape)
    src = [keys[(i * 5) % len(keys)] for i in range(n)]
    x = kc.transpose_axes(real(src, shape), perm)
    got = out_bits(rounded(name, x))
    want = [ROUNDED[b][col] for b in out_bits(x)]
    assert [hex(v) for v in got] == [hex(v) for v in want]
