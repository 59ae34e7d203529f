"""Two-operand math functions: gcd, lcm, fmax, fmin, hypot, arctan2, ldexp, copysign, nextafter."""
import ctypes
import ctypes.util
import math

import pytest

import kel_core as kc
from helpers import (
    INF, NAN, assert_routes_match, bits, from_bits, notes, on_calling_thread, packed, values,
    while_exclusive,
)

NAMES = ["gcd", "lcm", "fmax", "fmin", "hypot", "arctan2", "ldexp", "copysign", "nextafter"]
T63 = 2.0**63
MAX = 1.7976931348623157e308
TINY = 5e-324
NNAN = from_bits(0xFFF8000000000000)  # quiet NaN with the sign bit set
PNAN = from_bits(0x7FF8000000000ABC)  # quiet NaN with a payload
SNAN = from_bits(0x7FF0000000000001)  # signalling NaN
QNAN_BITS = 0x7FF8000000000000

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
for _f in (_libm.hypot, _libm.atan2):
    _f.restype = ctypes.c_double
    _f.argtypes = [ctypes.c_double, ctypes.c_double]


# ---- reference rules --------------------------------------------------------------------------

def int_view(x):
    if x != x:
        return 0
    if x >= T63:
        return 2**63 - 1
    if x <= -T63:
        return -(2**63)
    return int(x)


def ldexp_ref(x, t):
    n = 0 if t != t else int(min(max(t, -2147483648.0), 2147483647.0))
    f = math.inf if n >= 1024 else 0.0 if n <= -1075 else math.ldexp(1.0, n)
    return x * f


def nextafter_ref(x, y):
    if x != x or y != y:
        return from_bits(QNAN_BITS)
    return y if x == y else math.nextafter(x, y)


REF = {
    "gcd": lambda x, y: float(math.gcd(int_view(x), int_view(y))),
    # above 2^63 - 1 the multiple saturates
    "lcm": lambda x, y: float(min(math.lcm(int_view(x), int_view(y)), 2**63 - 1)),
    "fmax": lambda x, y: y if x != x else x if y != y else x if x >= y else y,
    "fmin": lambda x, y: y if x != x else x if y != y else x if x <= y else y,
    "hypot": _libm.hypot,
    "arctan2": _libm.atan2,
    "ldexp": ldexp_ref,
    "copysign": lambda x, y: from_bits((bits(x) & 0x7FFFFFFFFFFFFFFF) | (bits(y) & 0x8000000000000000)),
    "nextafter": nextafter_ref,
}


def assert_bits(got, expected):
    assert len(got) == len(expected)
    assert [hex(bits(v)) for v in got] == [hex(bits(v)) for v in expected], (got, expected)


# ---- element tables ---------------------------------------------------------------------------

GCD = [
    (12.0, 18.0, 6.0), (12.9, 18.2, 6.0), (-7.9, 14.0, 7.0), (0.5, 0.3, 0.0), (-12.0, 18.0, 6.0),
    (0.0, 0.0, 0.0), (0.0, -5.0, 5.0), (-5.0, 0.0, 5.0), (-0.0, 0.0, 0.0), (-0.0, -0.0, 0.0),
    (NAN, 6.0, 6.0), (NAN, NAN, 0.0), (-0.5, 3.0, 3.0), (7.9, 21.5, 7.0),
    (12.0, -8.0, 4.0), (12.0, 7.0, 1.0), (12.0, 0.0, 12.0),
    (INF, 6.0, 1.0), (INF, 0.0, T63), (1e300, 3.0, 1.0), (1e19, 10.0, 1.0),
    (-INF, 0.0, T63), (0.0, -T63, T63), (-INF, -INF, T63), (-INF, 6.0, 2.0), (-1e300, 6.0, 2.0),
    (2.0**53, 2.0**60, 2.0**53), (9007199254740993.0, 3.0, 1.0),
]
LCM = [
    (4.0, 6.0, 12.0), (2.5, 3.9, 6.0), (0.9, 7.0, 0.0), (-4.0, 6.0, 12.0), (4.0, -6.0, 12.0),
    (0.0, 5.0, 0.0), (-0.0, 3.0, 0.0), (3.0, -0.0, 0.0), (NAN, 6.0, 0.0), (6.0, NAN, 0.0), (4.0, 0.5, 0.0),
    (INF, 7.0, T63), (INF, 1.0, T63), (3.0, 9007199254740991.0, 27021597764222972.0),
    (3.0, 2.0**61, 6917529027641081856.0),
    # multiples above 2^63 - 1 saturate, the INT64_MIN view included
    (-INF, 7.0, T63), (3.0, 2.0**62, T63), (INF, 2.0, T63), (-T63, 1.0, T63), (-T63, -T63, T63),
    (-1e300, -3.0, T63), (-INF, 0.0, 0.0),
]
FMAX = [
    (1.0, NAN, 1.0), (NAN, 2.0, 2.0), (NNAN, NAN, NAN), (NAN, NNAN, NNAN), (PNAN, SNAN, SNAN),
    (-0.0, 0.0, -0.0), (0.0, -0.0, 0.0), (-INF, NAN, -INF), (-INF, INF, INF), (3.0, 2.0, 3.0),
    (2.0, 3.0, 3.0), (SNAN, 1.0, 1.0), (1.0, SNAN, 1.0), (NAN, -INF, -INF),
]
FMIN = [
    (1.0, NAN, 1.0), (NAN, 2.0, 2.0), (NNAN, NAN, NAN), (NAN, NNAN, NNAN), (0.0, -0.0, 0.0),
    (-0.0, 0.0, -0.0), (NAN, INF, INF), (INF, -INF, -INF), (INF, 5.0, 5.0), (NAN, 5.0, 5.0),
    (-INF, NAN, -INF), (2.0, 3.0, 2.0), (3.0, 2.0, 2.0), (SNAN, PNAN, PNAN),
]
HYPOT = [(3.0, 4.0, 5.0), (-3.0, 4.0, 5.0), (5.0, 12.0, 13.0), (0.0, 0.0, 0.0), (3.0, 0.0, 3.0),
         (4.0, 3.0, 5.0), (NAN, 1.0, NAN), (1.0, NAN, NAN)]
ARCTAN2 = [  # (y, x)
    (1.0, 0.0, math.pi / 2), (0.0, 1.0, 0.0), (0.0, -1.0, math.pi), (-1.0, -1.0, -3 * math.pi / 4),
    (1.0, 1.0, 0.7853981633974483), (1.0, -1.0, 2.356194490192345), (2.0, 1.0, 1.1071487177940904),
    (NAN, 1.0, NAN), (1.0, NAN, NAN),
]
LDEXP = [
    (3.0, 2.9, 12.0), (3.0, -1.5, 1.5), (-7.0, -0.99, -7.0), (3.0, 2.7, 12.0), (3.0, -2.7, 0.75),
    (-2.0, 0.5, -2.0), (1.0, NAN, 1.0), (-0.0, NAN, -0.0), (NAN, NAN, NAN), (NAN, 3.0, NAN), (5.0, NAN, 5.0),
    (0.0, 1024.0, NAN), (-0.0, 2000.0, NAN), (INF, -2000.0, NAN), (0.0, INF, NAN), (INF, -1075.0, NAN),
    (INF, -INF, NAN), (0.5, 1024.0, INF), (5.0, 1e10, INF), (5.0, INF, INF), (1.0, INF, INF),
    (1e-300, 1100.0, INF), (-1e-300, 1100.0, -INF), (2.0**1000, -1100.0, 0.0), (1e300, -1100.0, 0.0),
    (5.0, -INF, 0.0), (-5.0, -INF, -0.0), (1.0, -INF, 0.0),
    (1.0, -1074.0, TINY), (1.0, -1075.0, 0.0), (3.0, -1074.0, 3 * TINY), (1.0, 1023.999, 2.0**1023),
    (1.0, 1023.0, 8.98846567431158e307), (1.0, 1024.0, INF), (-0.0, 3.0, -0.0), (2.0**-1074, 1023.0, 2.0**-51), (2.0**-1074, 1074.0, INF),
    (1.0, 2147483648.0, INF), (1.0, -2147483649.0, 0.0), (1.0, 1e300, INF), (1.0, -1e300, 0.0),
]
COPYSIGN = [
    (1.0, -1.0, -1.0), (-2.0, 1.0, 2.0), (3.0, -0.0, -3.0), (-3.0, 0.0, 3.0), (-0.0, 1.0, 0.0),
    (0.0, -1.0, -0.0), (NAN, -1.0, NNAN), (1.0, NNAN, -1.0), (1.0, NAN, 1.0), (2.0, NNAN, -2.0),
    (INF, -0.0, -INF), (INF, -1.0, -INF), (PNAN, -1.0, from_bits(0xFFF8000000000ABC)),
    (SNAN, -1.0, from_bits(0xFFF0000000000001)), (SNAN, 1.0, SNAN),
]
NEXTAFTER = [
    (1.0, 2.0, 1.0000000000000002), (1.0, 0.0, 0.9999999999999999), (-1.0, 0.0, -0.9999999999999999),
    (2.0, 0.0, 1.9999999999999998), (-1.0, -2.0, -1.0000000000000002), (1.0, 1.0, 1.0),
    (0.0, 1.0, TINY), (-0.0, 1.0, TINY), (0.0, -1.0, -TINY), (-0.0, -1.0, -TINY),
    (0.0, -0.0, -0.0), (-0.0, 0.0, 0.0), (3.0, 3.0, 3.0), (2.0, 2.0, 2.0),
    (TINY, 0.0, 0.0), (TINY, -1.0, 0.0), (-TINY, 0.0, -0.0), (-TINY, 1.0, -0.0),
    (MAX, INF, INF), (-MAX, -INF, -INF), (INF, 0.0, MAX), (-INF, 0.0, -MAX), (INF, INF, INF),
    (-INF, -INF, -INF), (2.2250738585072014e-308, 0.0, 2.225073858507201e-308),
    (NAN, 1.0, NAN), (1.0, NAN, NAN), (NAN, NAN, NAN), (NNAN, 1.0, NAN), (1.0, PNAN, NAN), (SNAN, 0.0, NAN),
]
TABLE = [(name, x, y, r) for name, rows in (
    ("gcd", GCD), ("lcm", LCM), ("fmax", FMAX), ("fmin", FMIN), ("hypot", HYPOT), ("arctan2", ARCTAN2),
    ("ldexp", LDEXP), ("copysign", COPYSIGN), ("nextafter", NEXTAFTER)) for x, y, r in rows]


@pytest.mark.parametrize("name, x, y, expected", TABLE)
def test_element_rule_on_every_operand_form(route, name, x, y, expected):
    """Equal shapes, a 0-d operand on either side and two 0-d operands give the same bits,
    below `cheap` and on the pool. A NaN result of nextafter is the one quiet pattern."""
    f = getattr(kc, name)
    if name == "nextafter" and expected != expected:
        expected = from_bits(QNAN_BITS)
    if name in ("hypot", "arctan2", "ldexp") and expected != expected:
        expected = REF[name](x, y)  # whatever NaN the operation itself leaves
    assert_bits(values(f(kc.array([x, x]), kc.array([y, y]))), [expected] * 2)
    assert_bits(values(f(kc.array(x), kc.array([y, y, y]))), [expected] * 3)
    assert_bits(values(f(kc.array([x, x, x]), kc.array(y))), [expected] * 3)
    r = f(kc.array(x), kc.array(y))
    assert r.shape == ()
    assert_bits([r.tolist()], [expected])


def test_hypot_without_undue_overflow_or_underflow():
    big, small = values(kc.hypot(kc.array([1e300, 1e-200]), kc.array([1e300, 1e-200])))
    assert math.isfinite(big) and math.isclose(big, 1e300 * math.sqrt(2), rel_tol=1e-15)
    assert small != 0.0 and math.isclose(small, 1e-200 * math.sqrt(2), rel_tol=1e-15)


@pytest.mark.parametrize("name, x1, x2, expected", [
    ("gcd", 12.0, [18.0, -8.0, 0.0, 7.0], [6.0, 4.0, 12.0, 1.0]),
    ("lcm", 4.0, [6.0, -6.0, 0.0, 0.5, NAN], [12.0, 12.0, 0.0, 0.0, 0.0]),
    ("gcd", 0.5, [-9.7, 4.0, -T63], [9.0, 4.0, T63]),
    ("fmax", NAN, [1.0, NAN, -INF], [1.0, NAN, -INF]),
    ("fmax", [NAN, 2.0], 3.0, [3.0, 3.0]),
    ("fmin", [INF, NAN], 5.0, [5.0, 5.0]),
    ("fmin", -INF, [NAN], [-INF]),
    ("fmax", -0.0, [0.0], [-0.0]),
    ("fmax", [0.0], -0.0, [0.0]),
    ("fmin", 0.0, [-0.0], [0.0]),
    ("fmin", [-0.0], 0.0, [-0.0]),
    ("ldexp", 3.0, [1.0, 2.0], [6.0, 12.0]),
    ("ldexp", [1.0, 2.0], 3.0, [8.0, 16.0]),
    ("ldexp", [1.0, -0.0, NAN, INF], NAN, [1.0, -0.0, NAN, INF]),
    ("arctan2", 1.0, [1.0, -1.0], [0.7853981633974483, 2.356194490192345]),
    ("arctan2", [1.0, 2.0], 1.0, [0.7853981633974483, 1.1071487177940904]),
    ("arctan2", 1.0, [0.0, 1.0], [math.pi / 2, math.pi / 4]),
    ("arctan2", [0.0, 1.0], 1.0, [0.0, math.pi / 4]),
    ("hypot", 3.0, [4.0, 0.0], [5.0, 3.0]),
    ("hypot", [3.0], 4.0, [5.0]),
    ("nextafter", 1.0, [2.0, 0.0, 1.0], [1.0000000000000002, 0.9999999999999999, 1.0]),
    ("nextafter", 0.0, [1.0, -1.0, 0.0, -0.0, NAN], [TINY, -TINY, 0.0, -0.0, from_bits(QNAN_BITS)]),
    ("nextafter", INF, [INF, 1.0], [INF, MAX]),
    ("nextafter", [1.0, -1.0], 0.0, [0.9999999999999999, -0.9999999999999999]),
    ("copysign", [1.0, -2.0, 3.0], [-1.0, 1.0, -0.0], [-1.0, 2.0, -3.0]),
    ("copysign", 2.5, [-0.0, NNAN, 1.0], [-2.5, -2.5, 2.5]),
    ("copysign", [SNAN, -7.0], -0.0, [from_bits(0xFFF0000000000001), -7.0]),
])
def test_scalar_stays_in_its_own_position(route, name, x1, x2, expected):
    assert_bits(values(getattr(kc, name)(kc.array(x1), kc.array(x2))), expected)


# ---- every route against the reference rule ----------------------------------------------------

VALUES = [0.0, -0.0, 1.0, -1.0, 2.5, -7.9, 12.0, 18.0, NAN, NNAN, INF, -INF, 1e300, -T63, 2.0**53, 3.0,
          0.5, TINY, 1023.5, -1075.0, 6.0, 1e19, 2.0**62, -4.0]


@pytest.mark.parametrize("name", NAMES)
def test_every_route_and_layout_gives_the_reference_bits(route, name):
    assert_routes_match(getattr(kc, name), REF[name], VALUES)


@pytest.mark.parametrize("name", NAMES)
def test_large_operands_match_across_thresholds_and_worker_counts(name):
    """Above the default `cheap`, for 1 and several workers, against the calling thread."""
    f = getattr(kc, name)
    n = 300_000
    base = [VALUES[(i * 7) % len(VALUES)] * (1 + (i % 5)) for i in range(n)]
    a = kc.array(base)
    b = kc.array(base[::-1])
    s = kc.array(-2.5)

    def run():
        return [packed(f(a, b)), packed(f(s, a)), packed(f(a, s))]

    ref = on_calling_thread(run)
    for workers in (1, 3, 8):
        with kc.parallel_context(workers):
            assert run() == ref


# ---- shapes -------------------------------------------------------------------------------------

@pytest.mark.parametrize("name", NAMES)
def test_shapes_and_shape_errors(name):
    f = getattr(kc, name)
    assert f(kc.zeros((2, 3)), kc.ones((3,))).shape == (2, 3)
    assert f(kc.zeros((0, 3)), kc.zeros((0, 3))).shape == (0, 3)
    assert f(kc.array(1.0), kc.zeros((0,))).shape == (0,)
    assert f(kc.zeros((0,)), kc.array(1.0)).shape == (0,)
    with pytest.raises(ValueError) as ei:
        f(kc.zeros((2, 3)), kc.zeros((4,)))
    assert str(ei.value) == "Incompatible shapes for broadcasting: [2, 3] and [4]"
    with pytest.raises(ValueError) as ei:
        f(kc.zeros((2, 3)), kc.zeros((2,)))
    assert str(ei.value) == "Incompatible shapes for broadcasting: [2, 3] and [2]"
    for a, b in (((0,), (1,)), ((1,), (0,)), ((0, 3), (3,)), ((3,), (0, 3))):
        with pytest.raises(ValueError) as ei:
            f(kc.zeros(a), kc.zeros(b))
        assert str(ei.value) == "Broadcasting failed"


@pytest.mark.parametrize("name", NAMES)
def test_complex_operands_take_part_through_their_real_parts(name):
    f = getattr(kc, name)
    z = kc.array([3 + 2j, -1.5 - 4j])
    w = kc.array([4 - 1j, 0.5 + 0j])
    r = f(z, w)
    assert r.dtype == "float64"
    assert_bits(values(r), values(f(kc.array([3.0, -1.5]), kc.array([4.0, 0.5]))))


def test_same_object_on_both_sides():
    a = kc.array([-7.9, 0.0, NNAN, SNAN, -0.0, 12.0])
    assert values(kc.gcd(a, a)) == [7.0, 0.0, 0.0, 0.0, 0.0, 12.0]
    assert_bits(values(kc.copysign(a, a)), values(a))
    assert_bits(values(kc.fmax(a, a)), values(a))
    assert_bits(values(kc.fmin(a, a)), values(a))


# ---- arguments -----------------------------------------------------------------------------------

PARAMS = {name: ("y", "x") if name == "arctan2" else ("x1", "x2") for name in NAMES}


@pytest.mark.parametrize("name", NAMES)
def test_signature_lines_and_keywords(name):
    f = getattr(kc, name)
    p, q = PARAMS[name]
    assert f.__text_signature__ == f"({p}, {q})"
    a, b = kc.array([3.0, -1.0]), kc.array([4.0, 2.0])
    assert_bits(values(f(**{q: b, p: a})), values(f(a, b)))
    assert_bits(values(f(a, **{q: b})), values(f(a, b)))


@pytest.mark.parametrize("name, doc", [
    ("fmax", "fmax: 逐元素取较大值，NaN 视作缺失（仅当两个元素都是 NaN 时结果才是 NaN）。"),
    ("fmin", "fmin: 逐元素取较小值，NaN 视作缺失（仅当两个元素都是 NaN 时结果才是 NaN）。"),
] + [(name, None) for name in NAMES if name not in ("fmax", "fmin")])
def test_documentation(name, doc):
    assert getattr(kc, name).__doc__ == doc


@pytest.mark.parametrize("name", NAMES)
def test_argument_errors_report_the_first_bad_parameter(name):
    f = getattr(kc, name)
    p, q = PARAMS[name]
    a = kc.array([1.0])
    cases = [
        (lambda: f([1.0], a), "'list' object is not an instance of 'ndarray'", p),
        (lambda: f(3, a), "'int' object is not an instance of 'ndarray'", p),
        (lambda: f(a, None), "'None' is not an instance of 'ndarray'", q),
        (lambda: f([1.0], None), "'list' object is not an instance of 'ndarray'", p),
    ]
    for call, text, param in cases:
        with pytest.raises(TypeError) as ei:
            call()
        assert str(ei.value) == text
        assert notes(ei.value) == [f"while processing '{param}'"]
    parse_errors = [
        (lambda: f(a), f"{name}() missing 1 required positional argument: '{q}'"),
        (lambda: f(), f"{name}() missing 2 required positional arguments: '{p}' and '{q}'"),
        (lambda: f(a, a, a), f"{name}() takes 2 positional arguments but 3 were given"),
        (lambda: f(a, a, z=a), f"{name}() got an unexpected keyword argument 'z'"),
        (lambda: f(a, **{p: a}), f"{name}() got multiple values for argument '{p}'"),
    ]
    for call, text in parse_errors:
        with pytest.raises(TypeError) as ei:
            call()
        assert str(ei.value) == text
        assert notes(ei.value) == []


@pytest.mark.parametrize("name", NAMES)
def test_exclusive_borrow_conflicts_and_release(name):
    f = getattr(kc, name)
    p, q = PARAMS[name]
    a, b = kc.array([1.0, 2.0]), kc.array([3.0, 4.0])
    for held, call, param in ((a, lambda: f(a, b), p), (b, lambda: f(a, b), q), (a, lambda: f(a, a), p)):
        err = while_exclusive(held, call).get("error")
        assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
        assert notes(err) == [f"while processing '{param}'"]
    # the borrow of the first operand is given back when the second fails
    with pytest.raises(TypeError):
        f(a, "text")
    a.fill(5.0)
    assert values(a) == [5.0, 5.0]
