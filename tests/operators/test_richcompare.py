import math
import operator
import struct

import pytest

import kel_core as kc

inf = math.inf
nan = math.nan
CMP = {"<": operator.lt, "<=": operator.le, "==": operator.eq, "!=": operator.ne, ">": operator.gt,
       ">=": operator.ge}
RULES = {
    "<": lambda x, s: x < s,
    "<=": lambda x, s: x <= s,
    "==": lambda x, s: abs(x - s) < 1e-12,
    "!=": lambda x, s: abs(x - s) >= 1e-12,
    ">": lambda x, s: x > s,
    ">=": lambda x, s: x >= s,
}
VALUES = [1.0, 2.0, 3.0, 1e-13, 1e-12, -5e-13, -0.0, nan, inf, -inf, 1e308]


def bits(values):
    return [struct.pack("<d", v) for v in values]


def rule_values(sym, xs, s):
    # NaN fails every ordered comparison, != included
    return [1.0 if not (math.isnan(x) or math.isnan(s)) and RULES[sym](x, s) else 0.0 for x in xs]


class IndexLike:
    def __index__(self):
        return 2


@pytest.mark.parametrize("sym", list(CMP))
@pytest.mark.parametrize("number,as_float", [(2.0, 2.0), (2, 2.0), (True, 1.0), (0.0, 0.0), (inf, inf),
                                             (nan, nan), (IndexLike(), 2.0), (1e308, 1e308)])
def test_array_with_number(route, sym, number, as_float):
    a = kc.array(VALUES)
    r = CMP[sym](a, number)
    assert r.dtype == "float64" and r.shape == (len(VALUES),)
    assert bits(r.tolist()) == bits(rule_values(sym, VALUES, as_float))


MIRROR = {"<": ">", "<=": ">=", "==": "==", "!=": "!=", ">": "<", ">=": "<="}


@pytest.mark.parametrize("sym", list(CMP))
def test_number_on_the_left_is_mirrored(route, sym):
    a = kc.array(VALUES)
    assert CMP[sym](2.0, a).tolist() == CMP[MIRROR[sym]](a, 2.0).tolist()


@pytest.mark.parametrize("sym", list(CMP))
def test_array_with_array(route, sym):
    xs = [1.0, 2.0, nan, inf, -0.0, 1.0]
    ys = [2.0, 2.0, nan, inf, 0.0, math.nextafter(1.0, 2.0)]
    want = [1.0 if not (math.isnan(x) or math.isnan(y)) and RULES[sym](x, y) else 0.0 for x, y in zip(xs, ys)]
    assert bits(CMP[sym](kc.array(xs), kc.array(ys)).tolist()) == bits(want)
    a = kc.array([[1.0], [3.0]])
    b = kc.array([0.0, 1.0, 2.0])
    assert CMP[sym](a, b).tolist() == [[float(RULES[sym](x, y)) for y in (0.0, 1.0, 2.0)] for x in (1.0, 3.0)]


def test_spec_examples():
    a = kc.array([1.0, 2.0, 3.0])
    assert (a < 2.0).tolist() == [1.0, 0.0, 0.0]
    assert (2.0 > a).tolist() == [1.0, 0.0, 0.0]
    assert (a >= 2).tolist() == [0.0, 1.0, 1.0]
    z = kc.array([1e-13, 1e-12, -5e-13])
    assert (z == 0.0).tolist() == [1.0, 0.0, 1.0]
    assert (z != 0.0).tolist() == [0.0, 1.0, 0.0]
    w = kc.array([1.0, nan, inf, -inf])
    assert (w == w).tolist() == [1.0, 0.0, 0.0, 0.0]
    assert (w != w).tolist() == [0.0, 0.0, 0.0, 0.0]
    assert (kc.array([inf]) > 1e308).tolist() == [1.0]
    c = kc.array([1 + 2j, 3 + 0j])
    r = c == 1.0
    assert r.dtype == "float64" and r.tolist() == [1.0, 0.0]
    assert (c == kc.array([1 + 9j, 3 + 1j])).tolist() == [1.0, 1.0]
    assert (kc.array(2.0) < 3).shape == () and (kc.zeros((0, 4)) == 0).shape == (0, 4)
    with pytest.raises(TypeError):
        hash(a)


@pytest.mark.parametrize("sym", list(CMP))
@pytest.mark.parametrize("other", [None, "x", [1.0, 2.0, 3.0], (1.0,), 1j, 10**400, {}],
                         ids=["none", "str", "list", "tuple", "complex", "huge-int", "dict"])
def test_refused_operands(sym, other):
    a = kc.array([1.0, 2.0, 3.0])
    for call in (lambda: CMP[sym](a, other), lambda: CMP[sym](other, a)):
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == "Unsupported operand type"


def test_shape_errors():
    with pytest.raises(ValueError) as e:
        kc.zeros((2, 3)) < kc.zeros((4,))
    assert str(e.value) == "Incompatible shapes for broadcasting: [2, 3] and [4]"
    assert (kc.zeros((2, 3)) < kc.zeros((3,))).shape == (2, 3)
    with pytest.raises(ValueError, match="^Broadcasting failed$"):
        kc.zeros((0,)) == kc.zeros((1,))


def test_exclusive_borrows(exclusive):
    a = kc.array([1.0, 2.0])
    b = kc.array([1.0, 2.0])
    for op in CMP.values():
        for call in (lambda: op(a, b), lambda: op(b, a), lambda: op(b, 1.0)):
            err = exclusive(b, call)["error"]
            assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    # both borrows were given back (the probe's fill wrote zeros into b)
    assert (a > b).tolist() == [1.0, 1.0]
