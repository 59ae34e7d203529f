import pytest

import kel_core as kc
from helpers import INF, NAN, bits, from_bits, notes, values

NEG_NAN = from_bits(0xFFF8000000000000)
PAY_NAN = from_bits(0x7FF8000000000042)
SIG_NAN = from_bits(0x7FF0000000000001)

# x1, x2, maximum, minimum: each result is the bit pattern of one operand
TABLE = [
    (1.0, 2.0, 2.0, 1.0),
    (2.0, 1.0, 2.0, 1.0),
    (3.0, 3.0, 3.0, 3.0),
    (NAN, 2.0, 2.0, 2.0),
    (2.0, NAN, 2.0, 2.0),
    (0.0, -0.0, -0.0, -0.0),
    (-0.0, 0.0, 0.0, 0.0),
    (INF, -INF, INF, -INF),
    (-INF, INF, INF, -INF),
    (-INF, NAN, -INF, -INF),
    (NAN, -INF, -INF, -INF),
    (NAN, INF, INF, INF),
    (-INF, 1.0, 1.0, -INF),
    (NEG_NAN, PAY_NAN, NEG_NAN, NEG_NAN),  # two NaNs: x1's
    (PAY_NAN, NEG_NAN, PAY_NAN, PAY_NAN),
    (SIG_NAN, 1.5, 1.5, 1.5),
    (-2.0, SIG_NAN, -2.0, -2.0),
    (SIG_NAN, NAN, SIG_NAN, SIG_NAN),
    (5e-324, -5e-324, 5e-324, -5e-324),
]


@pytest.mark.parametrize("name,k", [("maximum", 2), ("minimum", 3)])
@pytest.mark.parametrize("row", TABLE)
def test_rule_bits_in_every_form(route, name, k, row):
    f = getattr(kc, name)
    x, y, want = row[0], row[1], bits(row[k])
    forms = [
        f(kc.array([x]), kc.array([y])),
        f(kc.array(x), kc.array(y)),
        f(kc.array(x), kc.array([y, y, y])),
        f(kc.array([x, x]), kc.array(y)),
        f(kc.array([[x], [x]]), kc.array([y, y, y])),
    ]
    for r in forms:
        assert r.dtype == "float64"
        assert [bits(v) for v in values(r)] == [want] * r.size


@pytest.mark.parametrize(
    "name,x1,x2,result",
    [
        ("maximum", NAN, [1.0, NAN, -INF], [1.0, NAN, -INF]),
        ("maximum", NEG_NAN, [1.0, PAY_NAN], [1.0, NEG_NAN]),
        ("minimum", [1.0, PAY_NAN], NEG_NAN, [1.0, PAY_NAN]),
        ("minimum", -0.0, [0.0, -0.0], [0.0, -0.0]),
        ("maximum", [0.0, -0.0], -0.0, [-0.0, -0.0]),
        ("maximum", [1.0, NAN, NAN], [NAN, 2.0, NAN], [1.0, 2.0, NAN]),
        ("minimum", [1.0, 5.0], [3.0, 2.0], [1.0, 2.0]),
        ("maximum", [1.0, 5.0], [3.0, 2.0], [3.0, 5.0]),
    ],
)
def test_arrays(route, name, x1, x2, result):
    r = getattr(kc, name)(kc.array(x1), kc.array(x2))
    assert [bits(v) for v in values(r)] == [bits(v) for v in result]


def test_same_array_twice_is_a_bit_copy():
    xs = [NEG_NAN, PAY_NAN, -0.0, 0.0, INF, -1.0]
    a = kc.array(xs)
    for f in (kc.maximum, kc.minimum):
        r = f(a, a)
        assert [bits(v) for v in values(r)] == [bits(v) for v in xs]
        r.fill(1.0)
        assert [bits(v) for v in values(a)] == [bits(v) for v in xs]


def test_complex_operands_and_arguments(exclusive):
    r = kc.maximum(kc.array([1 + 9j, -1j]), kc.array([2.0, -1.0]))
    assert r.dtype == "float64" and r.tolist() == [2.0, 0.0]
    b = kc.array([1.0])
    with pytest.raises(TypeError) as e:
        kc.maximum(1.5, b)
    assert str(e.value) == "'float' object is not an instance of 'ndarray'"
    assert notes(e.value) == ["while processing 'x1'"]
    err = exclusive(b, lambda: kc.minimum(b, b))["error"]
    assert type(err) is RuntimeError and str(err) == "Already mutably borrowed"
    assert notes(err) == ["while processing 'x1'"]
    b.fill(2.0)  # nothing stayed borrowed
    assert kc.minimum(x2=b, x1=kc.array(3.0)).tolist() == [2.0]
    assert kc.maximum.__text_signature__ == "(x1, x2)" and kc.minimum.__text_signature__ == "(x1, x2)"
