import math
import struct

import pytest

import kel_core as kc

inf = math.inf
nan = math.nan
NAMES = ["equal", "not_equal", "less", "less_equal", "greater", "greater_equal"]
ONE_UP = math.nextafter(1.0, 2.0)

# x1, x2, then equal, not_equal, less, less_equal, greater, greater_equal
TABLE = [
    (nan, 1.0, 0, 0, 0, 0, 0, 0),
    (1.0, nan, 0, 0, 0, 0, 0, 0),
    (nan, nan, 0, 0, 0, 0, 0, 0),
    (inf, inf, 0, 0, 0, 1, 0, 1),
    (-inf, -inf, 0, 0, 0, 1, 0, 1),
    (inf, -inf, 0, 1, 0, 0, 1, 1),
    (-inf, inf, 0, 1, 1, 1, 0, 0),
    (5.0, inf, 0, 1, 1, 1, 0, 0),
    (-0.0, 0.0, 1, 0, 0, 1, 0, 1),
    (0.0, -0.0, 1, 0, 0, 1, 0, 1),
    (2.5, 2.5, 1, 0, 0, 1, 0, 1),
    (1e-12, 0.0, 0, 1, 0, 0, 1, 1),
    (0.0, 1e-12, 0, 1, 1, 1, 0, 0),
    (1.0, 1.0 + 5e-13, 1, 0, 1, 1, 0, 0),
    (1.0, ONE_UP, 1, 0, 1, 1, 0, 0),
    (1.7e308, -1.7e308, 0, 1, 0, 0, 1, 1),
    (4096.0, 4096.0 + 2**-40, 1, 0, 1, 1, 0, 0),
    (8192.0, 8192.0 + 2**-39, 0, 1, 1, 1, 0, 0),
]


def bits_list(values):
    return [struct.pack("<d", v) for v in values]


def expected(name):
    k = NAMES.index(name)
    return [float(row[2 + k]) for row in TABLE]


@pytest.mark.parametrize("name", NAMES)
def test_element_rules_on_every_path(route, name):
    f = getattr(kc, name)
    xs = [row[0] for row in TABLE]
    ys = [row[1] for row in TABLE]
    want = bits_list(expected(name))
    # same-shape path; results are exactly 1.0 or +0.0
    assert bits_list(f(kc.array(xs), kc.array(ys)).tolist()) == want
    # broadcast path: a column against its own row of one element each
    col = f(kc.array([[x] for x in xs]), kc.array([[y] for y in ys])).tolist()
    assert bits_list([r[0] for r in col]) == want
    got = [f(kc.array([[x]]), kc.array([y])).tolist()[0][0] for x, y in zip(xs, ys)]
    assert bits_list(got) == want
    # scalar paths, the 0-d operand on either side
    got = [f(kc.array(x), kc.array([y])).tolist()[0] for x, y in zip(xs, ys)]
    assert bits_list(got) == want
    got = [f(kc.array([x]), kc.array(y)).tolist()[0] for x, y in zip(xs, ys)]
    assert bits_list(got) == want


@pytest.mark.parametrize(
    "name,x1,x2,result",
    [
        ("less", 2.0, [1.0, 3.0], [0.0, 1.0]),
        ("less", [1.0, 3.0], 2.0, [1.0, 0.0]),
        ("greater_equal", 2.0, [1.0, 2.0, 3.0], [1.0, 1.0, 0.0]),
        ("less_equal", [1.0, 2.0, 3.0], 2.0, [1.0, 1.0, 0.0]),
        ("greater", 2.0, [1.0, 3.0], [1.0, 0.0]),
        ("not_equal", 0.0, [1e-12, 5e-13], [1.0, 0.0]),
        ("equal", [nan, inf], nan, [0.0, 0.0]),
        ("not_equal", [nan, 1.0], nan, [0.0, 0.0]),
    ],
)
def test_scalar_stays_on_its_side(route, name, x1, x2, result):
    assert getattr(kc, name)(kc.array(x1), kc.array(x2)).tolist() == result


@pytest.mark.parametrize(
    "sx,sy,shape",
    [((2, 3), (3,), (2, 3)), ((3, 1), (1, 4), (3, 4)), ((2, 1, 3), (4, 1), (2, 4, 3)), ((), (2, 3), (2, 3)),
     ((2, 3), (), (2, 3)), ((), (), ()), ((0,), (0,), (0,)), ((0,), (), (0,))],
)
def test_shapes(route, sx, sy, shape):
    for name in NAMES:
        r = getattr(kc, name)(kc.zeros(sx), kc.ones(sy))
        assert r.shape == shape and r.dtype == "float64"


@pytest.mark.parametrize(
    "sx,sy,text",
    [
        ((2, 3), (4,), "Incompatible shapes for broadcasting: [2, 3] and [4]"),
        ((4,), (2, 3), "Incompatible shapes for broadcasting: [4] and [2, 3]"),
        ((0,), (2,), "Incompatible shapes for broadcasting: [0] and [2]"),
        ((0,), (1,), "Broadcasting failed"),
        ((1,), (0,), "Broadcasting failed"),
        ((0, 3), (3,), "Broadcasting failed"),
    ],
)
def test_shape_errors(sx, sy, text):
    for name in NAMES:
        with pytest.raises(ValueError) as e:
            getattr(kc, name)(kc.zeros(sx), kc.zeros(sy))
        assert str(e.value) == text


def test_complex_operands_compare_real_parts():
    r = kc.equal(kc.array([1 + 2j]), kc.array([1 + 5j]))
    assert r.dtype == "float64" and r.tolist() == [1.0]
    assert kc.less(kc.array([1 + 9j, 3 - 1j]), kc.array(2.0)).tolist() == [1.0, 0.0]


def test_arguments_and_borrows(exclusive):
    a = kc.array([1.0, nan])
    assert kc.equal(a, a).tolist() == [1.0, 0.0]
    with pytest.raises(TypeError) as e:
        kc.less(a, [1.0])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'x2'"]
    a.fill(0.0)  # x1's borrow was given back
    err = exclusive(a, lambda: kc.greater(a, "x"))["error"]
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    assert err.__notes__ == ["while processing 'x1'"]
    assert kc.greater.__text_signature__ == "(x1, x2)"


def test_result_is_new():
    a = kc.array([1.0, 2.0])
    r = kc.equal(a, kc.array(1.0))
    r.fill(5.0)
    assert a.tolist() == [1.0, 2.0]
