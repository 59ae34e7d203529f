import math
import operator
import struct

import pytest

import kel_core as kc

inf = math.inf
nan = math.nan
BASE = [1.0, -2.0, 4.0, -0.0]


def bits(v):
    return struct.pack("<d", v)


def flat(x):
    if isinstance(x, list):
        return [v for item in x for v in flat(item)]
    return [x]


def assert_same(got, expected):
    g, e = flat(got), flat(expected)
    assert len(g) == len(e), (got, expected)
    for a, b in zip(g, e):
        if isinstance(a, complex) or isinstance(b, complex):
            a, b = complex(a), complex(b)
            assert_same([a.real, a.imag], [b.real, b.imag])
        elif math.isnan(b):
            assert math.isnan(a), (got, expected)
        else:
            assert bits(a) == bits(b), (got, expected)


def cdiv(x, y):
    """((ac + bd) / q, (bc - ad) / q) with q = c*c + d*d, unscaled."""
    a, b, c, d = x.real, x.imag, y.real, y.imag
    q = c * c + d * d
    return complex((a * c + b * d) / q if q else nan, (b * c - a * d) / q if q else nan)


def cmul(x, y):
    a, b, c, d = x.real, x.imag, y.real, y.imag
    return complex(a * c - b * d, b * c + a * d)


REAL = {"+": lambda x, y: x + y, "-": lambda x, y: x - y, "*": lambda x, y: x * y, "/": lambda x, y: x / y}
COMPLEX = {"+": lambda x, y: complex(x.real + y.real, x.imag + y.imag),
           "-": lambda x, y: complex(x.real - y.real, x.imag - y.imag), "*": cmul, "/": cdiv}
OPS = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv}


def real_div(x, y):
    if y == 0:
        return nan if x == 0 or math.isnan(x) else math.copysign(inf, x) * math.copysign(1.0, y)
    return x / y


REAL["/"] = real_div


class FloatLike:
    def __float__(self):
        return 2.5


class IndexLike:
    def __index__(self):
        return 3


class RaisingFloat:
    def __float__(self):
        raise RuntimeError("boom")


NUMBERS = [("float", 2.0, 2.0), ("int", 3, 3.0), ("bool", True, 1.0), ("false", False, 0.0),
           ("float-like", FloatLike(), 2.5), ("index-like", IndexLike(), 3.0), ("zero", 0.0, 0.0),
           ("neg-zero", -0.0, -0.0)]
REFUSED = [("list", [1.0, 2.0, 3.0, 4.0]), ("tuple", (1.0, 2.0)), ("none", None), ("str", "x"),
           ("huge-int", 10**400), ("dict", {}), ("raising", RaisingFloat())]


# ---- + - * / --------------------------------------------------------------------------------


@pytest.mark.parametrize("sym", list(OPS))
@pytest.mark.parametrize("kind,value,as_float", NUMBERS, ids=[n[0] for n in NUMBERS])
def test_array_with_number(route, sym, kind, value, as_float):
    a = kc.array(BASE)
    op, rule = OPS[sym], REAL[sym]
    fwd = op(a, value)
    rev = op(value, a)
    assert fwd.dtype == rev.dtype == "float64" and fwd.shape == (4,)
    assert_same(fwd.tolist(), [rule(x, as_float) for x in BASE])
    assert_same(rev.tolist(), [rule(as_float, x) for x in BASE])


@pytest.mark.parametrize("sym", list(OPS))
def test_array_with_array(route, sym):
    a = kc.array(BASE)
    b = kc.array([0.5, 4.0, -0.0, 2.0])
    op, rule = OPS[sym], REAL[sym]
    assert_same(op(a, b).tolist(), [rule(x, y) for x, y in zip(BASE, [0.5, 4.0, -0.0, 2.0])])
    assert_same(op(b, a).tolist(), [rule(y, x) for x, y in zip(BASE, [0.5, 4.0, -0.0, 2.0])])
    # the same object on both sides
    assert_same(op(a, a).tolist(), [rule(x, x) for x in BASE])
    # a 0-d array acts as a scalar; broadcasting otherwise
    assert_same(op(a, kc.array(2.0)).tolist(), [rule(x, 2.0) for x in BASE])
    assert_same(op(kc.array(2.0), a).tolist(), [rule(2.0, x) for x in BASE])
    col = kc.array([[1.0], [3.0]])
    assert_same(op(col, a).tolist(), [[rule(c, x) for x in BASE] for c in (1.0, 3.0)])


@pytest.mark.parametrize("sym", list(OPS))
@pytest.mark.parametrize("other", [1j, 2 - 0.5j, kc.array([1j, 2.0, -1 + 1j, 0j]), 3.0, 2, True],
                         ids=["1j", "complex", "complex-array", "float", "int", "bool"])
def test_complex_path(sym, other):
    c = kc.array([1 + 2j, -0.5j, 3.0, complex(-0.0, -0.0)])
    cvals = [1 + 2j, -0.5j, 3 + 0j, complex(-0.0, -0.0)]
    op, rule = OPS[sym], COMPLEX[sym]
    if isinstance(other, kc.ndarray):
        ovals = other.tolist()
    else:
        ovals = [complex(other)] * 4
    got = op(c, other)
    assert got.dtype == "complex128"
    assert_same(got.tolist(), [rule(x, y) for x, y in zip(cvals, ovals)])
    got = op(other, c)
    assert got.dtype == "complex128"
    assert_same(got.tolist(), [rule(y, x) for x, y in zip(cvals, ovals)])


def test_real_array_with_complex_operands():
    a = kc.array([1.0, -0.0])
    r = a + 1j
    assert r.dtype == "complex128"
    assert_same(r.tolist(), [1 + 1j, complex(0.0, 1.0)])  # -0.0 + 0.0 is +0.0
    r = kc.array([1.0, inf]) * (2 + 0j)
    assert_same(r.tolist(), [complex(2.0, 0.0), complex(inf, nan)])
    r = a + kc.array([1j, 2j])
    assert r.dtype == "complex128" and (kc.array([1j, 2j]) + a).dtype == "complex128"
    # the complex path converts other data
    c = kc.array([1 + 1j, 2.0])
    assert_same((c + [1, 2]).tolist(), [2 + 1j, 4 + 0j])
    assert_same(([1, 2] - c).tolist(), [complex(0.0, -1.0), 0j])


def test_division_by_zero():
    a = kc.array([1.0, -1.0, 0.0, nan])
    assert_same((a / 0.0).tolist(), [inf, -inf, nan, nan])
    assert_same((a / -0.0).tolist(), [-inf, inf, nan, nan])
    assert_same((1.0 / kc.array([0.0, -0.0, inf])).tolist(), [inf, -inf, 0.0])
    c = kc.array([1 + 1j, 2.0])
    assert_same((c / 0).tolist(), [complex(nan, nan)] * 2)
    assert_same((c / 0j).tolist(), [complex(nan, nan)] * 2)
    assert_same((kc.array([1 + 1j]) / 1e200).tolist(), [0j])


@pytest.mark.parametrize("sym", list(OPS))
@pytest.mark.parametrize("kind,value", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused_operands(sym, kind, value):
    a = kc.array(BASE)
    op = OPS[sym]
    for call in (lambda: op(a, value), lambda: op(value, a)):
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == "Unsupported operand type"


@pytest.mark.parametrize("value,exc,text", [
    (None, TypeError, "Unsupported data type"),
    ("x", TypeError, "Unsupported data type"),
    ([1, [2]], ValueError, "All sub-arrays must have the same shape"),
])
def test_complex_path_reports_conversion_errors(value, exc, text):
    c = kc.array([1j])
    for call in (lambda: c * value, lambda: value - c):
        with pytest.raises(exc) as e:
            call()
        assert str(e.value) == text


@pytest.mark.parametrize("sym", list(OPS))
def test_shape_errors(sym):
    op = OPS[sym]
    with pytest.raises(ValueError) as e:
        op(kc.zeros((2, 3)), kc.zeros((4,)))
    assert str(e.value) == "Incompatible shapes for broadcasting: [2, 3] and [4]"
    with pytest.raises(ValueError) as e:
        op(kc.zeros((4,)), kc.zeros((2, 3)))
    assert str(e.value) == "Incompatible shapes for broadcasting: [4] and [2, 3]"
    with pytest.raises(ValueError) as e:
        op(kc.zeros((2, 3)).astype("complex128"), kc.zeros((4,)))
    assert str(e.value) == "operands could not be broadcast together with shapes [2, 3] [4]"
    with pytest.raises(ValueError) as e:
        op(kc.zeros((4,)), kc.zeros((2, 3)).astype("complex128"))
    assert str(e.value) == "operands could not be broadcast together with shapes [4] [2, 3]"
    with pytest.raises(ValueError, match="^Broadcasting failed$"):
        op(kc.zeros((0,)), kc.zeros((1,)))


def test_reflected_methods_and_zero_d_and_empty():
    a = kc.array([2.0, 4.0])
    assert a.__rsub__(10.0).tolist() == [8.0, 6.0]
    assert a.__rtruediv__(8.0).tolist() == [4.0, 2.0]
    assert a.__radd__(1).tolist() == [3.0, 5.0]
    assert (kc.array(1.5) + 1).shape == ()
    assert (kc.zeros((0, 3)) * 2.0).shape == (0, 3)
    b = a
    a += 1
    assert b.tolist() == [2.0, 4.0] and a.tolist() == [3.0, 5.0] and a is not b


def test_exclusive_borrows(exclusive):
    a = kc.array([1.0, 2.0])
    b = kc.array([3.0, 4.0])
    for op in OPS.values():
        # the other operand held exclusively: RuntimeError from either side
        for call in (lambda: op(a, b), lambda: op(b, a)):
            err = exclusive(b, call)["error"]
            assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
        # a left operand held exclusively is passed over: with a number on the right nothing
        # serves the operator
        err = exclusive(b, lambda: op(b, 2.0))["error"]
        assert type(err) is TypeError and "unsupported operand type" in str(err)
        c = kc.array([1j, 2.0])
        err = exclusive(b, lambda: op(c, b))["error"]
        assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"


# ---- ** ----------------------------------------------------------------------------------------


@pytest.mark.parametrize("base,exp,expected", [
    ([1.0, -2.0, 3.0], 2, [1.0, 4.0, 9.0]),
    ([4.0, -1.0], 0.5, [2.0, nan]),
    ([0.0, -0.0, 2.0], -1, [inf, -inf, 0.5]),
    ([-8.0], 1 / 3, [nan]),
    ([nan], 0, [1.0]),
    ([1.0], nan, [1.0]),
    ([-2.0, 3.0], True, [-2.0, 3.0]),
    ([2.0], IndexLike(), [8.0]),
])
def test_power_with_number(route, base, exp, expected):
    assert_same((kc.array(base) ** exp).tolist(), expected)


def test_power_with_arrays_and_modulo(route):
    a = kc.array([2.0, 3.0, 4.0])
    assert_same((a ** kc.array([3.0, 2.0, 0.5])).tolist(), [8.0, 9.0, 2.0])
    col = kc.array([[1.0], [2.0], [3.0]])
    row = kc.array([0.0, 1.0, 2.0])
    assert (col ** row).tolist() == [[1.0, 1.0, 1.0], [1.0, 2.0, 4.0], [1.0, 3.0, 9.0]]
    assert (row ** col).tolist() == [[0.0, 1.0, 2.0], [0.0, 1.0, 4.0], [0.0, 1.0, 8.0]]
    assert pow(a, 2, 5).tolist() == (a ** 2).tolist()
    c = kc.array([1 + 2j, 3 + 1j])
    r = c ** 2
    assert r.dtype == "float64" and r.tolist() == [1.0, 9.0]
    assert (c ** kc.array([2 + 5j, 0 + 7j])).tolist() == [1.0, 1.0]
    assert (kc.array(2.0) ** 3).shape == ()
    assert (kc.zeros((0, 2)) ** 2).shape == (0, 2)
    b = a
    a **= 2
    assert b.tolist() == [2.0, 3.0, 4.0] and a.tolist() == [4.0, 9.0, 16.0]


def test_power_refusals(exclusive):
    a = kc.array([1.0, 2.0])
    for value in ([1, 2], (1, 2), None, 1j, 10**400, "x"):
        with pytest.raises(TypeError) as e:
            a ** value
        assert str(e.value) == "Unsupported operand type"
    for value in (2, 2.0, [1, 2]):
        with pytest.raises(TypeError) as e:
            value ** a
        assert "unsupported operand type(s) for ** or pow()" in str(e.value)
    with pytest.raises(ValueError) as e:
        kc.zeros((2, 3)) ** kc.zeros((4,))
    assert str(e.value) == "Incompatible shapes for broadcasting: [2, 3] and [4]"
    assert (kc.zeros((2, 3)) ** kc.zeros((3,))).shape == (2, 3)
    b = kc.array([3.0])
    err = exclusive(b, lambda: a ** b)["error"]
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    err = exclusive(b, lambda: b ** 2)["error"]
    assert type(err) is TypeError and "unsupported operand type(s) for ** or pow()" in str(err)


# ---- unary minus and abs() -------------------------------------------------------------------


def test_negation_flips_the_sign_bit_only():
    nan_bits = struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000123))[0]
    a = kc.array([0.0, -0.0, inf, -inf, 1.5, nan_bits])
    r = (-a).tolist()
    assert [bits(v) for v in r[:5]] == [bits(-0.0), bits(0.0), bits(-inf), bits(inf), bits(-1.5)]
    assert struct.pack("<d", r[5]) == struct.pack("<Q", 0xFFF8000000000123)
    assert [bits(v) for v in (-(-a)).tolist()] == [bits(v) for v in a.tolist()]
    assert (-a).dtype == "float64"
    c = -kc.array([1 - 2j, complex(0.0, -0.0)])
    assert c.dtype == "complex128"
    assert_same(c.tolist(), [-1 + 2j, complex(-0.0, 0.0)])
    assert (-kc.array(2.0)).tolist() == -2.0 and (-kc.zeros((0, 2))).shape == (0, 2)
    assert (-kc.ones((3, 2)).T).tolist() == [[-1.0] * 3] * 2


def test_abs():
    r = abs(kc.array([-1.5, -0.0, nan, -inf]))
    assert_same(r.tolist(), [1.5, 0.0, nan, inf])
    assert math.copysign(1.0, r.tolist()[2]) == 1.0  # the NaN's sign is cleared
    c = abs(kc.array([3 + 4j, -2j]))
    assert c.dtype == "float64" and c.tolist() == [5.0, 2.0]
    assert abs(kc.array(-2.0)).shape == () and abs(kc.zeros((2, 0))).shape == (2, 0)
    assert_same(abs(kc.array([complex(inf, nan)])).tolist(), [nan])


def test_abs_takes_the_modulus_literally_unlike_module_abs():
    big = kc.array([1e200 + 1e200j, 1e-200 + 0j, 3e-160 + 4e-160j])
    literal = math.sqrt(3e-160 * 3e-160 + 4e-160 * 4e-160)  # subnormal squares: precision lost
    assert literal != 5e-160
    assert_same(abs(big).tolist(), [inf, 0.0, literal])
    if not hasattr(kc, "abs"):
        pytest.skip("module abs not built")
    mod = kc.abs(big).tolist()
    assert mod[0] == pytest.approx(math.hypot(1e200, 1e200)) and mod[1] == 1e-200
    assert mod[2] == pytest.approx(5e-160, rel=1e-12)


def test_unary_and_abs_exclusive(exclusive):
    a = kc.array([1.0])
    for call in (lambda: -a, lambda: abs(a)):
        err = exclusive(a, call)["error"]
        assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"


def test_slots_that_do_not_exist():
    a = kc.array([1.0, 2.0])
    for call in (lambda: +a, lambda: a // 2, lambda: a % 2, lambda: a @ a):
        with pytest.raises(TypeError):
            call()


# ---- pooled against calling thread ---------------------------------------------------------


def test_pool_and_calling_thread_agree():
    m, n = 263, 311
    a = kc.array([[(i * n + j) * 0.0137 - 3.0 for j in range(n)] for i in range(m)])
    t = kc.array([[(i * m + j) * -0.0071 + 2.25 for j in range(m)] for i in range(n)]).T  # column-major
    col = kc.array([[i * 0.5 - 3.0] for i in range(m)])
    cases = [
        lambda: a + 1.0, lambda: 1.0 - t, lambda: t * t, lambda: a / t, lambda: t / col, lambda: 7.0 / t,
        lambda: t ** 0.5, lambda: t ** col, lambda: t < 0.5, lambda: t == 1.5, lambda: a >= t,
        lambda: col != t, lambda: -t, lambda: abs(t),
    ]
    saved = kc.get_parallel_thresholds()["cheap"]
    try:
        for case in cases:
            kc.set_parallel_thresholds(cheap=1 << 40)
            seq = case().tolist()
            kc.set_parallel_thresholds(cheap=1)
            par = case().tolist()
            assert [bits(v) for v in flat(par)] == [bits(v) for v in flat(seq)]
    finally:
        kc.set_parallel_thresholds(cheap=saved)
