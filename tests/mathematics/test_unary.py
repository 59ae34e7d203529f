"""The thirty one-operand functions on the real and complex unary engines."""
import math

import pytest

import kel_core as kc
from helpers import INF, NAN, arr, bits, from_bits, same, values, while_exclusive

PI = 3.141592653589793

# (function, input, expected): special values, signed zeros and domain edges.
REAL_TABLE = [
    ("sin", 0.0, 0.0), ("sin", -0.0, -0.0), ("sin", INF, NAN), ("sin", NAN, NAN),
    ("cos", 0.0, 1.0), ("cos", -INF, NAN),
    ("tan", -0.0, -0.0), ("tan", INF, NAN),
    ("asin", 1.0, PI / 2), ("asin", -0.0, -0.0), ("asin", 1.5, NAN),
    ("acos", 1.0, 0.0), ("acos", -1.0, PI), ("acos", 2.0, NAN),
    ("atan", INF, PI / 2), ("atan", -INF, -PI / 2), ("atan", -0.0, -0.0),
    ("sinh", -INF, -INF), ("sinh", -0.0, -0.0),
    ("cosh", -INF, INF), ("cosh", 0.0, 1.0),
    ("tanh", INF, 1.0), ("tanh", -INF, -1.0), ("tanh", -0.0, -0.0),
    ("asinh", -INF, -INF), ("asinh", -0.0, -0.0),
    ("acosh", 1.0, 0.0), ("acosh", 0.5, NAN), ("acosh", INF, INF),
    ("atanh", 0.5, 0.5493061443340548), ("atanh", 1.0, INF), ("atanh", -1.0, -INF),
    ("atanh", 2.0, NAN), ("atanh", -0.0, -0.0),
    ("exp", -INF, 0.0), ("exp", INF, INF), ("exp", 1000.0, INF), ("exp", 0.0, 1.0),
    ("expm1", -INF, -1.0), ("expm1", -0.0, -0.0),
    ("log", 0.0, -INF), ("log", -0.0, -INF), ("log", -1.0, NAN), ("log", INF, INF), ("log", 1.0, 0.0),
    ("log10", 1000.0, 3.0), ("log10", 0.0, -INF), ("log10", -2.0, NAN),
    ("log2", 8.0, 3.0), ("log2", -1.0, NAN), ("log2", 0.0, -INF),
    ("log1p", -1.0, -INF), ("log1p", -2.0, NAN), ("log1p", -0.0, -0.0),
    ("cbrt", -8.0, math.cbrt(-8.0)), ("cbrt", -INF, -INF), ("cbrt", -0.0, -0.0),
    ("sqrt", -1.0, NAN), ("sqrt", -0.0, -0.0), ("sqrt", INF, INF), ("sqrt", 2.0, 1.4142135623730951),
    ("floor", -2.5, -3.0), ("floor", -0.5, -1.0), ("floor", -0.0, -0.0), ("floor", INF, INF),
    ("ceil", -2.5, -2.0), ("ceil", -0.5, -0.0), ("ceil", 2.1, 3.0),
    ("trunc", -2.5, -2.0), ("trunc", 2.7, 2.0), ("trunc", -0.3, -0.0),
    ("fix", -2.5, -2.0), ("fix", 2.7, 2.0),
    ("square", -3.0, 9.0), ("square", 1e200, INF), ("square", -0.0, 0.0),
    ("sign", NAN, 0.0), ("sign", -0.0, 0.0), ("sign", 0.0, 0.0), ("sign", -3.5, -1.0), ("sign", INF, 1.0),
    ("reciprocal", 0.0, INF), ("reciprocal", -0.0, -INF), ("reciprocal", 4.0, 0.25), ("reciprocal", INF, 0.0),
    ("deg2rad", 180.0, PI), ("rad2deg", PI, 180.0), ("deg2rad", -0.0, -0.0),
    ("abs", -0.0, 0.0), ("abs", -INF, INF), ("abs", -2.5, 2.5),
]


@pytest.mark.parametrize("name,x,expected", REAL_TABLE)
def test_real_special_values(name, x, expected):
    r = getattr(kc, name)(kc.array([x]))
    assert not r.is_complex
    assert same(values(r)[0], expected), (name, x, values(r)[0])


def test_sign_gives_positive_zero_bits():
    r = values(kc.sign(arr([NAN, -0.0, 0.0])))
    assert [bits(v) for v in r] == [0, 0, 0]


def test_abs_clears_the_sign_of_nan():
    neg_nan = -NAN if bits(-NAN) >> 63 else NAN
    r = values(kc.abs(kc.array([neg_nan])))[0]
    assert r != r and bits(r) >> 63 == 0


FUNCTIONS = ["sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "asinh", "acosh", "atanh",
             "exp", "expm1", "log", "log10", "log2", "log1p", "cbrt", "sqrt", "floor", "ceil", "trunc", "fix",
             "square", "sign", "reciprocal", "deg2rad", "rad2deg", "abs"]


def test_real_rules_follow_the_c_runtime():
    xs = [0.3, 0.7, 2.5, 11.0, 123.456, 1e-300]
    lib = {"sin": math.sin, "cos": math.cos, "tan": math.tan, "asin": math.asin, "acos": math.acos,
           "atan": math.atan, "sinh": math.sinh, "cosh": math.cosh, "tanh": math.tanh, "asinh": math.asinh,
           "exp": math.exp, "expm1": math.expm1, "log": math.log, "log10": math.log10, "log2": math.log2,
           "log1p": math.log1p, "cbrt": math.cbrt, "sqrt": math.sqrt, "floor": math.floor, "ceil": math.ceil,
           "trunc": math.trunc}
    for name, f in lib.items():
        dom = [x for x in xs if name not in ("asin", "acos") or x <= 1]
        got = values(getattr(kc, name)(arr(dom)))
        assert got == [float(f(x)) for x in dom], name
    got = values(kc.atanh(arr([0.3, -0.7, 0.999])))
    assert got == [0.5 * math.log1p((x + x) / (1.0 - x)) for x in [0.3, -0.7, 0.999]]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_shapes_zero_d_and_empty(name):
    f = getattr(kc, name)
    r = f(kc.array(0.5))
    assert r.shape == () and r.ndim == 0
    e = f(kc.zeros((2, 0, 3)))
    assert e.shape == (2, 0, 3) and e.size == 0


@pytest.mark.parametrize("name", FUNCTIONS)
def test_transposed_input_keeps_index_mapping(name):
    a = kc.array([[0.25, 0.5, 0.75], [1.5, 2.5, 3.5]])
    f = getattr(kc, name)
    t = f(a.T).tolist()
    direct = f(a).tolist()
    assert repr(t) == repr([list(col) for col in zip(*direct)])


@pytest.mark.parametrize("name", FUNCTIONS)
def test_signature_and_errors(name):
    f = getattr(kc, name)
    assert f.__text_signature__ == "(x)" and f.__doc__ is None
    with pytest.raises(TypeError) as ei:
        f([1.0, 2.0])
    assert str(ei.value) == "'list' object is not an instance of 'ndarray'"
    assert ei.value.__notes__ == ["while processing 'x'"]
    with pytest.raises(TypeError):
        f()
    assert repr(values(f(x=kc.array([0.5])))) == repr(values(f(kc.array([0.5]))))


def test_exclusively_borrowed_argument_is_refused():
    a = kc.array([1.0, 2.0])
    err = while_exclusive(a, lambda: kc.sin(a)).get("error")
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"


# ---- thresholds: both sides give identical values -------------------------------------------

COST = {"cheap": ["floor", "ceil", "trunc", "fix", "square", "sign", "reciprocal", "deg2rad", "rad2deg", "abs"],
        "medium": ["sqrt"],
        "expensive": ["sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "asinh", "acosh",
                      "atanh", "exp", "expm1", "log", "log10", "log2", "log1p", "cbrt"]}


def test_threshold_classes_cover_the_thirty():
    assert sorted(sum(COST.values(), [])) == sorted(FUNCTIONS)


@pytest.mark.parametrize("cls,name", [(c, n) for c, ns in COST.items() for n in ns])
def test_both_sides_of_the_threshold_agree(thresholds, cls, name):
    base = kc.linspace(-3.0, 7.0, 1200)
    shaped = [base.tolist()[i * 40:(i + 1) * 40] for i in range(30)]
    for a in (kc.array(shaped), kc.array(shaped).T, kc.array([shaped[0]]).T):
        n = a.size
        f = getattr(kc, name)
        thresholds(**{cls: n + 1})
        below = f(a).tolist()
        thresholds(**{cls: n})
        at = f(a).tolist()
        # a threshold of another class does not move this function
        others = {c: 1 for c in COST if c != cls}
        thresholds(**{cls: n + 1}, **others)
        other = f(a).tolist()
        assert repr(below) == repr(at) == repr(other)


def test_default_expensive_threshold_crossing():
    xs = values(kc.linspace(-20.0, 20.0, 32768))
    at = values(kc.sin(kc.array(xs)))
    below = values(kc.sin(kc.array(xs[:32767])))
    assert at[:32767] == below
    assert at == [math.sin(v) for v in xs]


def test_pool_result_is_correct_for_large_strided_input(thresholds):
    thresholds(expensive=1)
    rows = [[r * 0.01 + c for c in range(7)] for r in range(500)]
    t = kc.array(rows).T
    got = kc.exp(t).tolist()
    assert got == [[math.exp(rows[r][c]) for r in range(500)] for c in range(7)]


def test_zero_d_goes_to_the_pool_only_at_threshold_one(thresholds):
    thresholds(cheap=1)
    assert kc.reciprocal(kc.array(4.0)).tolist() == 0.25
    assert values(kc.reciprocal(arr([2.0, -0.0]))) == [0.5, -INF]


# ---- complex arguments -------------------------------------------------------------------

def cx(a):
    return [complex(v) for v in values(a)]


def parts(z):
    return z.real, z.imag


@pytest.mark.parametrize("name,z,re,im", [
    ("sqrt", complex(-4, 0.0), 0.0, 2.0),
    ("sqrt", complex(-4, -0.0), 0.0, 2.0),
    ("sqrt", 3 + 4j, 2.0, 1.0),
    ("sqrt", -3 - 4j, 1.0, -2.0),
    ("log", 0j, -INF, 0.0),
    ("log", complex(-1, 0.0), 0.0, PI),
    ("log", complex(-1, -0.0), 0.0, -PI),
    ("log", complex(1e200, 0.0), INF, 0.0),
    ("log10", complex(100, 0.0), 2.0, 0.0),
    ("tan", complex(0, 800), NAN, NAN),
    ("tanh", complex(800, 0), NAN, NAN),
    ("exp", complex(0, PI), -1.0, 1.2246467991473532e-16),
    ("exp", complex(1000, 0), INF, NAN),
    ("cos", complex(0.0, 0.0), 1.0, -0.0),
])
def test_complex_edge_points(name, z, re, im):
    r = getattr(kc, name)(kc.array([z, z]))
    assert r.is_complex
    for v in cx(r):
        assert same(v.real, re) and same(v.imag, im), (name, z, v)


def order_formulas():
    s, c, sh, ch, e, lg, at2, sq = (math.sin, math.cos, math.sinh, math.cosh, math.exp, math.log, math.atan2,
                                    math.sqrt)

    def tan(a, b):
        A, B, C, D = s(a) * ch(b), c(a) * sh(b), (-sh(b)) * s(a), ch(b) * c(a)
        q = C * C + D * D
        return (A * D + B * C) / q, (B * D - A * C) / q

    def tanh(a, b):
        A, B, C, D = sh(a) * c(b), s(b) * ch(a), sh(a) * s(b), ch(a) * c(b)
        q = C * C + D * D
        return (A * D + B * C) / q, (B * D - A * C) / q

    def sqrt(a, b):
        m = sq(b * b + a * a)
        im = sq((m - a) * 0.5)
        return sq((a + m) * 0.5), -im if b < 0 else im

    return {
        "exp": lambda a, b: (e(a) * c(b), e(a) * s(b)),
        "log": lambda a, b: (0.5 * lg(b * b + a * a), at2(b, a)),
        "log10": lambda a, b: ((0.5 * lg(b * b + a * a)) / 2.302585092994046, at2(b, a) / 2.302585092994046),
        "sqrt": sqrt,
        "sin": lambda a, b: (s(a) * ch(b), c(a) * sh(b)),
        "cos": lambda a, b: (c(a) * ch(b), s(a) * (-sh(b))),
        "sinh": lambda a, b: (sh(a) * c(b), ch(a) * s(b)),
        "cosh": lambda a, b: (ch(a) * c(b), sh(a) * s(b)),
        "tan": tan,
        "tanh": tanh,
    }


POINTS = [(0.5, 1.25), (-2.0, 0.75), (3.0, -4.0), (1e-3, -1e-3), (-7.5, 2.0), (0.0, -3.0), (20.0, 0.1)]


@pytest.mark.parametrize("name", sorted(order_formulas()))
def test_complex_formulas_in_their_operation_order(name):
    f = order_formulas()[name]
    r = cx(getattr(kc, name)(kc.array([complex(a, b) for a, b in POINTS])))
    for (a, b), v in zip(POINTS, r):
        re, im = f(a, b)
        assert same(v.real, re) and same(v.imag, im), (name, a, b, v, re, im)


def test_complex_path_layout_and_size(thresholds):
    thresholds(expensive=1, medium=1)
    rows = [[complex(r * 0.1, c * 0.2) for c in range(5)] for r in range(40)]
    z = kc.array(rows)
    r = kc.sin(z.T)
    assert r.shape == (5, 40) and r.is_complex
    f = order_formulas()["sin"]
    assert r.tolist() == [[complex(*f(rows[i][j].real, rows[i][j].imag)) for i in range(40)] for j in range(5)]


def test_zero_imaginary_parts_stay_complex():
    r = kc.exp(kc.array([1 + 0j, 2 + 0j]))
    assert r.is_complex and r.dtype == "complex128"


@pytest.mark.parametrize("name", [n for n in FUNCTIONS if n not in (
    "sin", "cos", "tan", "sinh", "cosh", "tanh", "exp", "log", "log10", "sqrt", "abs")])
def test_nineteen_functions_read_the_real_part(name):
    z = kc.array([0.5 + 2j, 0.25 - 1j])
    r = getattr(kc, name)(z)
    assert not r.is_complex
    assert repr(values(r)) == repr(values(getattr(kc, name)(arr([0.5, 0.25]))))


def test_square_of_complex_is_real():
    assert values(kc.square(kc.array([1 + 2j]))) == [1.0]


def test_abs_of_complex_is_the_modulus(thresholds):
    thresholds(cheap=1)
    r = kc.abs(kc.array([3 + 4j, 1e200 + 1e200j, complex(-0.0, -0.0), complex(INF, NAN)]))
    assert not r.is_complex
    assert values(r) == [5.0, 1.414213562373095e200, 0.0, INF]
    t = kc.abs(kc.array([[3 + 4j, 6 + 8j, 1j]]).T)
    assert t.tolist() == [[5.0], [10.0], [1.0]]


def _c_hypot():
    import ctypes
    import ctypes.util
    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    libm.hypot.restype = ctypes.c_double
    libm.hypot.argtypes = [ctypes.c_double, ctypes.c_double]
    return libm.hypot


def test_abs_of_complex_is_the_c_runtime_hypot_bit_for_bit():
    # Special values of every kind in both places, over runs long enough for the vector loop
    # and its tail, in row-major and transposed layout; the expected bits come from the
    # runtime's hypot.
    hypot = _c_hypot()
    neg_nan = from_bits(0xFFF8000000000001)
    specials = [0.0, -0.0, 5e-324, -1.5e-323, 2.2250738585072014e-308, 2 ** -511, 2 ** -459 * (1 - 2 ** -53),
                2 ** 511, 2 ** 511 * (1 + 2 ** -52), 2 ** 54, 1.0, -3.0, 4.0, 1e-300, 1e300, 1.7976931348623157e308,
                INF, -INF, NAN, neg_nan]
    zs = [complex(x, y) for x in specials for y in specials]
    zs += [complex(1.0 + i / 997.0, 1.0 - i / 1009.0) * 10.0 ** (i % 600 - 300) for i in range(3000)]
    h = len(zs) // 2
    for z, order in ((kc.array(zs), zs), (kc.array([[zs[i], zs[i + h]] for i in range(h)]).T, zs[:2 * h])):
        want = [hypot(c.real, c.imag) for c in order]
        assert [bits(g) for g in values(kc.abs(z))] == [bits(w) for w in want]
