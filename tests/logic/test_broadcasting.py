"""The six broadcasting instances of logic, closeness and extrema: shapes, shape errors and
values that do not depend on the route or the operands' layout."""
import itertools

import pytest

import kel_core as kc
from helpers import INF, NAN, bits, from_bits, values

SPECIALS = [0.0, -0.0, 1.0, -1.0, 1.0 + 1e-5, 2.5, NAN, from_bits(0xFFF8000000000000),
            from_bits(0x7FF8000000000123), INF, -INF, 5e-324, 1e-8, 3.0]


def ref_max(x, y):
    c = x if x > y else y
    return x if c != c else c


def ref_min(x, y):
    c = x if x < y else y
    return x if c != c else c


RULES = {
    "logical_and": lambda x, y: float(x != 0.0 and y != 0.0),
    "logical_or": lambda x, y: float(x != 0.0 or y != 0.0),
    "logical_xor": lambda x, y: float((x != 0.0) != (y != 0.0)),
    "isclose": lambda x, y: float(abs(x - y) <= 1e-8 + 1e-5 * abs(y)),
    "maximum": ref_max,
    "minimum": ref_min,
}
NAMES = list(RULES)


def grid(rows, cols, shift):
    return [[SPECIALS[(r * cols + c) * shift % 13 + (r + c) % 2] for c in range(cols)] for r in range(rows)]


def reference(name, xs, ys):
    """Flat row-major bits of the rule over two nested lists (2-D, 1-D or scalars) under
    right-aligned broadcasting."""
    def shape(v):
        return (len(v),) + shape(v[0]) if isinstance(v, list) else ()

    def at(v, idx):
        sh = shape(v)
        for k, i in zip(idx[len(idx) - len(sh):], range(len(sh))):
            v = v[k if sh[i] != 1 else 0]
        return v

    sx, sy = shape(xs), shape(ys)
    n = max(len(sx), len(sy))
    px, py = (1,) * (n - len(sx)) + sx, (1,) * (n - len(sy)) + sy
    out = tuple(max(p, q) for p, q in zip(px, py))
    return [bits(RULES[name](at(xs, idx), at(ys, idx))) for idx in itertools.product(*map(range, out))], out


def call(name, a, b):
    return getattr(kc, name)(a, b)


X = grid(61, 97, 5)  # 5917 elements: several pool pieces
Y = grid(61, 97, 3)
XT = [list(c) for c in zip(*X)]
YT = [list(c) for c in zip(*Y)]

FORMS = {
    "equal shapes": (lambda: (kc.array(X), kc.array(Y)), X, Y),
    "transposed x1": (lambda: (kc.array(XT).T, kc.array(Y)), X, Y),
    "transposed both": (lambda: (kc.array(XT).T, kc.array(YT).T), X, Y),
    "row against grid": (lambda: (kc.array(Y[3]), kc.array(X)), Y[3], X),
    "column against transposed": (lambda: (kc.array([[r[0]] for r in X]), kc.array(YT).T), [[r[0]] for r in X], Y),
    "grid against transposed row": (lambda: (kc.array(XT).T, kc.array([Y[0]])), X, [Y[0]]),
}


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("form", FORMS)
def test_values_follow_the_rule_on_every_route_and_layout(route, name, form):
    make, xs, ys = FORMS[form]
    a, b = make()
    want, shape = reference(name, xs, ys)
    r = call(name, a, b)
    assert r.shape == shape and r.dtype == "float64"
    assert [bits(v) for v in values(r)] == want


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("s", SPECIALS)
def test_zero_d_operand_on_either_side(route, name, s):
    want1, _ = reference(name, s, X)
    want2, _ = reference(name, X, s)
    assert [bits(v) for v in values(call(name, kc.array(s), kc.array(XT).T))] == want1
    assert [bits(v) for v in values(call(name, kc.array(X), kc.array(s)))] == want2
    assert [bits(v) for v in values(call(name, kc.array(s), kc.array(s)))] == [bits(RULES[name](s, s))]


@pytest.mark.parametrize(
    "sx,sy,shape",
    [((2, 1), (3,), (2, 3)), ((1,), (3, 1), (3, 1)), ((2, 3), (3,), (2, 3)), ((0,), (0,), (0,)), ((0,), (), (0,)),
     ((), (0, 3), (0, 3)), ((0, 3), (0, 3), (0, 3)), ((), (), ())],
)
def test_result_shapes(route, sx, sy, shape):
    for name in NAMES:
        r = call(name, kc.ones(sx), kc.ones(sy))
        assert r.shape == shape and r.dtype == "float64"


@pytest.mark.parametrize(
    "sx,sy,text",
    [
        ((3,), (4,), "Incompatible shapes for broadcasting: [3] and [4]"),
        ((2, 3), (4,), "Incompatible shapes for broadcasting: [2, 3] and [4]"),
        ((4,), (2, 3), "Incompatible shapes for broadcasting: [4] and [2, 3]"),
        ((0,), (2,), "Incompatible shapes for broadcasting: [0] and [2]"),
        ((0,), (1,), "Broadcasting failed"),
        ((0, 3), (1, 3), "Broadcasting failed"),
        ((2**40, 1, 0), (1, 2**40, 0), "Broadcasting failed"),
    ],
)
def test_shape_errors(sx, sy, text):
    a, b = kc.zeros(sx), kc.zeros(sy)
    for name in NAMES:
        with pytest.raises(ValueError) as e:
            call(name, a, b)
        assert str(e.value) == text
