import pytest

import kel_core as kc
from helpers import INF, NAN, bits, from_bits, notes, values

NAMES = ["logical_and", "logical_or", "logical_xor"]
NEG_NAN = from_bits(0xFFF8000000000000)
PAYLOAD_NAN = from_bits(0x7FF0000000000001)  # signalling, smallest payload
TINY = 5e-324

# x1, x2, then logical_and, logical_or, logical_xor
TABLE = [
    (0.0, 0.0, 0, 0, 0),
    (0.0, 2.5, 0, 1, 1),
    (-0.0, 0.0, 0, 0, 0),
    (-0.0, -0.0, 0, 0, 0),
    (-3.0, 0.5, 1, 1, 0),
    (0.5, 0.25, 1, 1, 0),
    (NAN, 0.0, 0, 1, 1),
    (NAN, 1.0, 1, 1, 0),
    (NAN, NAN, 1, 1, 0),
    (NEG_NAN, -0.0, 0, 1, 1),
    (PAYLOAD_NAN, 7.0, 1, 1, 0),
    (-INF, -0.0, 0, 1, 1),
    (INF, -INF, 1, 1, 0),
    (TINY, 0.0, 0, 1, 1),
    (-TINY, TINY, 1, 1, 0),
    (-0.0, 5.0, 0, 1, 1),
]


# the rules are symmetric: every row holds with its operands swapped
CASES = TABLE + [(y, x, *r) for x, y, *r in TABLE]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("x,y,r_and,r_or,r_xor", CASES)
def test_truth_table_in_every_form(route, name, x, y, r_and, r_or, r_xor):
    f = getattr(kc, name)
    want = bits(float({"logical_and": r_and, "logical_or": r_or, "logical_xor": r_xor}[name]))
    forms = [
        f(kc.array([x]), kc.array([y])),
        f(kc.array(x), kc.array(y)),
        f(kc.array(x), kc.array([y, y])),
        f(kc.array([x, x]), kc.array(y)),
        f(kc.array([[x]]), kc.array([y, y, y])),
    ]
    for r in forms:
        assert r.dtype == "float64"
        assert [bits(v) for v in values(r)] == [want] * r.size


@pytest.mark.parametrize(
    "name,x1,x2,result",
    [
        ("logical_or", [0.0, 1.0, NAN, -0.0], 0.0, [0.0, 1.0, 1.0, 0.0]),
        ("logical_or", [0.0, 1.0, NAN, -0.0], NAN, [1.0, 1.0, 1.0, 1.0]),
        ("logical_or", 1.0, [0.0, -0.0], [1.0, 1.0]),
        ("logical_and", [NAN, 0.0, -0.0, 5.0], 1.0, [1.0, 0.0, 0.0, 1.0]),
        ("logical_and", [NAN, 0.0, -0.0, 5.0], -0.0, [0.0, 0.0, 0.0, 0.0]),
        ("logical_and", NAN, [INF, 0.0], [1.0, 0.0]),
        ("logical_xor", [NAN, 0.0, INF], NAN, [0.0, 1.0, 0.0]),
        ("logical_xor", 0.0, [NAN, 0.0, -INF], [1.0, 0.0, 1.0]),
    ],
)
def test_with_a_scalar_operand(route, name, x1, x2, result):
    r = getattr(kc, name)(kc.array(x1), kc.array(x2))
    assert [bits(v) for v in values(r)] == [bits(v) for v in result]


def test_same_array_as_both_operands():
    a = kc.array([[NAN, 0.0, -0.0], [2.0, -INF, TINY]])
    assert kc.logical_xor(a, a).tolist() == [[0.0, 0.0, 0.0], [0.0, 0.0, 0.0]]
    assert kc.logical_and(a, a).tolist() == [[1.0, 0.0, 0.0], [1.0, 1.0, 1.0]]


def test_complex_operands_count_by_real_part():
    r = kc.logical_or(kc.array([2j, 1 + 1j]), kc.array([0.0, 0.0]))
    assert r.dtype == "float64" and r.tolist() == [0.0, 1.0]
    assert kc.logical_and(kc.array([1j, 3 + 0j]), kc.array(1.0)).tolist() == [0.0, 1.0]


def test_arguments(exclusive):
    a = kc.array([1.0, 0.0])
    with pytest.raises(TypeError) as e:
        kc.logical_and([1.0], 2.0)
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert notes(e.value) == ["while processing 'x1'"]
    with pytest.raises(TypeError) as e:
        kc.logical_or(a, x2=1.5)
    assert str(e.value) == "'float' object is not an instance of 'ndarray'"
    assert notes(e.value) == ["while processing 'x2'"]
    a.fill(1.0)  # no borrow of x1 stayed behind
    err = exclusive(a, lambda: kc.logical_xor(kc.array(1.0), a))["error"]
    assert type(err) is RuntimeError and str(err) == "Already mutably borrowed"
    assert notes(err) == ["while processing 'x2'"]
    assert kc.logical_xor(x2=a, x1=kc.array(1.0)).tolist() == [1.0, 1.0]  # the probe left zeros
    with pytest.raises(TypeError) as e:
        kc.logical_and(a)
    assert str(e.value) == "logical_and() missing 1 required positional argument: 'x2'"
    for name in NAMES:
        assert getattr(kc, name).__text_signature__ == "(x1, x2)"
