"""signbit, rint, spacing, sinc, heaviside, frexp, i0 and interp."""
import math
from fractions import Fraction

import pytest

import kel_core as kc
from helpers import INF, NAN, arr, bits, from_bits, same, values, while_exclusive

MAX = 1.7976931348623157e308
TINY = 5e-324
NEG_NAN = from_bits(0xFFF8000000000000)
POS_NAN = from_bits(0x7FF8000000000000)


@pytest.mark.parametrize("name,x,expected", [
    ("signbit", -0.0, 1.0), ("signbit", 0.0, 0.0), ("signbit", NEG_NAN, 1.0), ("signbit", POS_NAN, 0.0),
    ("signbit", -INF, 1.0), ("signbit", 3.0, 0.0),
    ("rint", 0.5, 0.0), ("rint", 1.5, 2.0), ("rint", 2.5, 2.0), ("rint", -0.5, -0.0), ("rint", -2.5, -2.0),
    ("rint", -0.4, -0.0), ("rint", INF, INF), ("rint", NAN, NAN),
    ("spacing", 1.0, 2.220446049250313e-16), ("spacing", -1.0, 1.1102230246251565e-16),
    ("spacing", 0.0, TINY), ("spacing", -0.0, TINY), ("spacing", -TINY, TINY), ("spacing", MAX, INF),
    ("spacing", INF, NAN), ("spacing", -INF, INF), ("spacing", NAN, NAN),
    ("sinc", 0.0, 1.0), ("sinc", -0.0, 1.0), ("sinc", NAN, NAN), ("sinc", INF, NAN), ("sinc", -INF, NAN),
    ("sinc", 1.0, math.sin(3.141592653589793) / 3.141592653589793),
    ("sinc", 0.5, math.sin(0.5 * 3.141592653589793) / (0.5 * 3.141592653589793)),
])
def test_special_values(name, x, expected):
    r = getattr(kc, name)(kc.array([x]))
    assert same(values(r)[0], expected), (name, x, values(r)[0])


def test_sinc_of_one_is_not_zero():
    v = values(kc.sinc(arr([1.0])))[0]
    assert 3.8e-17 < v < 4.0e-17


@pytest.mark.parametrize("x,h0,expected", [
    (0.0, 0.5, 0.5), (-0.0, 0.5, 0.5), (NAN, 0.5, 0.5), (-INF, 0.5, 0.0), (INF, 0.5, 1.0), (-2.0, 7, 0.0),
    (3.0, 7, 1.0), (0.0, 1, 1.0),
])
def test_heaviside(x, h0, expected):
    assert same(values(kc.heaviside(kc.array([x]), h0))[0], expected)


def test_heaviside_errors():
    with pytest.raises(TypeError) as ei:
        kc.heaviside(kc.array([1.0]), "a")
    assert ei.value.__notes__ == ["while processing 'h0'"]
    with pytest.raises(TypeError) as ei:
        kc.heaviside([1.0], 0.5)
    assert ei.value.__notes__ == ["while processing 'x'"]
    assert kc.heaviside.__text_signature__ == "(x, h0)"


@pytest.mark.parametrize("x,m,e", [
    (1.0, 0.5, 1.0), (-3.0, -0.75, 2.0), (0.0, 0.0, 0.0), (-0.0, -0.0, 0.0), (INF, INF, 0.0),
    (-INF, -INF, 0.0), (NAN, NAN, 0.0), (TINY, 0.5, -1073.0), (MAX, 0.9999999999999999, 1024.0),
    (2.2250738585072014e-308, 0.5, -1021.0), (2.225073858507201e-308, 0.9999999999999998, -1022.0),
    (-6e-310, -0.862892704733909, -1027.0),
])
def test_frexp(x, m, e):
    ms, es = kc.frexp(kc.array([x]))
    assert same(values(ms)[0], m) and same(values(es)[0], e), (values(ms), values(es))
    if x == x and abs(x) != INF:
        assert math.ldexp(values(ms)[0], int(values(es)[0])) == x


def test_frexp_shapes_and_doc():
    ms, es = kc.frexp(kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]).T)
    assert ms.shape == es.shape == (3, 2)
    assert es.tolist() == [[1.0, 3.0], [2.0, 3.0], [2.0, 3.0]]
    z = kc.frexp(kc.array(8.0))
    assert isinstance(z, tuple) and z[0].shape == () and z[1].tolist() == 4.0
    e0, e1 = kc.frexp(kc.zeros((0, 2)))
    assert e0.shape == e1.shape == (0, 2)
    assert kc.frexp.__text_signature__ == "(x)" and kc.frexp.__doc__


@pytest.mark.parametrize("name", ["signbit", "rint", "spacing", "sinc"])
def test_complex_reads_the_real_part(name):
    f = getattr(kc, name)
    r = f(kc.array([1.25 - 3j, -0.5 + 1j]))
    assert not r.is_complex
    assert repr(values(r)) == repr(values(f(arr([1.25, -0.5]))))


def test_layouts_of_the_single_result_functions():
    a = kc.array([[0.5, -1.5, 2.5], [-0.0, 3.0, NAN]])
    for name in ["signbit", "rint", "spacing", "sinc"]:
        f = getattr(kc, name)
        assert repr(f(a.T).tolist()) == repr([list(c) for c in zip(*f(a).tolist())])
        assert f(kc.array(2.5)).shape == ()
        assert f(kc.zeros((3, 0))).shape == (3, 0)


# ---- i0 ------------------------------------------------------------------------------------

def i0_exact(x):
    """The series in exact rationals, to well past double precision."""
    h = Fraction(x) / 2
    term = Fraction(1)
    total = Fraction(1)
    k = 0
    while True:
        k += 1
        term = term * h * h / (k * k)
        total += term
        if term * 10 ** 40 < total:
            return float(total)


@pytest.mark.parametrize("x", [0.5, 1.0, 2.0, 7.5, 30.0, 50.0, 100.0, 200.0, 500.0, 700.0])
def test_i0_against_the_exact_series(x):
    got = values(kc.i0(arr([x, -x])))
    want = i0_exact(x)
    for v in got:
        assert abs(v - want) <= 2e-14 * want, (x, v, want)


def test_i0_values():
    got = values(kc.i0(arr([0.0, -0.0, 1.0, -1.0, NAN, INF, -INF, 1e300, 714.0, 713.0])))
    assert got[:4] == [1.0, 1.0, 1.2660658777520082, 1.2660658777520082]
    assert got[4] != got[4]
    assert got[5:9] == [INF, INF, INF, INF]
    assert 6.7e307 < got[9] < 6.8e307  # the largest results are still finite


def test_i0_large_arguments_are_not_truncated():
    # 50 and 100 are where a 40-term cut-off gives visibly wrong sums
    assert values(kc.i0(arr([50.0])))[0] > 2.93e20
    assert values(kc.i0(arr([100.0])))[0] > 1.07e42


def test_i0_threshold_crossing_at_defaults():
    xs = [((i * 37) % 1000) * 0.05 - 25.0 for i in range(32768)]
    at = values(kc.i0(kc.array(xs)))
    below = values(kc.i0(kc.array(xs[:32767])))
    assert at[:32767] == below


def test_i0_shapes_and_complex():
    assert kc.i0(kc.array(0.0)).tolist() == 1.0
    assert kc.i0(kc.zeros((0,))).shape == (0,)
    r = kc.i0(kc.array([1.0 + 5j]))
    assert not r.is_complex and values(r) == [1.2660658777520082]


# ---- interp ----------------------------------------------------------------------------------

XP = arr([1.0, 2.0, 3.0])
FP = arr([10.0, 20.0, 30.0])


@pytest.mark.parametrize("x,expected", [
    (1.5, 15.0), (2.0, 20.0), (0.0, 10.0), (1.0, 10.0), (3.0, 30.0), (4.0, 30.0), (-INF, 10.0), (INF, 30.0),
    (2.25, 22.5),
])
def test_interp_defaults(x, expected):
    assert values(kc.interp(arr([x]), XP, FP)) == [expected]


def test_interp_fill_values_take_the_end_points():
    r = kc.interp(arr([1.0, 3.0, 0.0, 5.0, 2.5]), XP, FP, left=-1, right=99)
    assert values(r) == [-1.0, 99.0, -1.0, 99.0, 25.0]
    r = kc.interp(arr([0.0, 4.0]), XP, FP, None, None)
    assert values(r) == [10.0, 30.0]


def test_interp_single_point_and_repeats():
    assert values(kc.interp(arr([4.0, 5.0, 6.0]), arr([5.0]), arr([7.0]))) == [7.0, 7.0, 7.0]
    assert values(kc.interp(arr([4.0, 6.0]), arr([5.0]), arr([7.0]), left=1.0, right=2.0)) == [1.0, 2.0]
    r = kc.interp(arr([1.0, 0.5, 1.5]), arr([0.0, 1.0, 1.0, 2.0]), arr([0.0, 10.0, 20.0, 30.0]))
    assert values(r) == [20.0, 5.0, 25.0]


def test_interp_longer_fp_and_shapes():
    r = kc.interp(arr([2.5, 9.0]), XP, arr([10.0, 20.0, 30.0, 40.0, 50.0]))
    assert values(r) == [25.0, 50.0]  # the default right is the last fp value
    r = kc.interp(kc.array([[1.5, 2.5], [0.0, 5.0]]), kc.array([[1.0, 2.0], [3.0, 4.0]]),
                  kc.array([[0.0, 1.0], [4.0, 9.0]]))
    assert r.shape == (2, 2) and r.tolist() == [[0.5, 2.5], [0.0, 9.0]]
    r = kc.interp(kc.array([1.5 + 9j]), kc.array([1.0 + 1j, 2.0 - 1j]), kc.array([0.0 + 3j, 4.0]))
    assert not r.is_complex and values(r) == [2.0]


def test_interp_nan_points_give_nan():
    r = values(kc.interp(arr([NAN, 1.5, NAN]), XP, FP))
    assert r[0] != r[0] and r[1] == 15.0 and r[2] != r[2]
    r = values(kc.interp(arr([NAN]), arr([5.0]), arr([7.0])))
    assert r[0] != r[0]
    # an xp list that starts with NaN places no point
    r = values(kc.interp(arr([0.5, 1.5]), arr([NAN, 1.0, 2.0]), arr([0.0, 1.0, 2.0])))
    assert r[0] != r[0]


def test_interp_errors():
    with pytest.raises(ValueError, match="^array of sample points is empty$"):
        kc.interp(arr([1.0]), kc.zeros((0,)), FP)
    with pytest.raises(ValueError, match="^array of sample points is empty$"):
        kc.interp(kc.zeros((0,)), XP, kc.zeros((0,)))
    with pytest.raises(TypeError) as ei:
        kc.interp(arr([1.0]), kc.zeros((0,)), FP, left="x")
    assert ei.value.__notes__ == ["while processing 'left'"]
    with pytest.raises(ValueError, match="^fp and xp are not of the same length$"):
        kc.interp(arr([1.5]), XP, arr([1.0, 2.0]))
    with pytest.raises(ValueError, match="^fp and xp are not of the same length$"):
        kc.interp(arr([0.0]), XP, arr([1.0]))
    with pytest.raises(TypeError) as ei:
        kc.interp(arr([1.0]), [1.0], FP)
    assert ei.value.__notes__ == ["while processing 'xp'"]
    assert kc.interp.__text_signature__ == "(x, xp, fp, left=None, right=None)"
    a = arr([1.0])
    err = while_exclusive(a, lambda: kc.interp(arr([1.5]), XP, a)).get("error")
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"


def test_interp_threshold_crossing(thresholds):
    xp = kc.linspace(0.0, 10.0, 101)
    fp = kc.array([math.sin(v) for v in values(xp)])
    x = kc.array([[((i * 7919) % 12000) * 0.001 - 1.0 for i in range(60)] for _ in range(50)])
    thresholds(expensive=x.size + 1)
    below = kc.interp(x, xp, fp).tolist()
    x_t_below = kc.interp(x.T, xp, fp).tolist()
    thresholds(expensive=x.size)
    assert kc.interp(x, xp, fp).tolist() == below
    assert kc.interp(x.T, xp, fp).tolist() == x_t_below == [list(c) for c in zip(*below)]
