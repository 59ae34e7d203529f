"""Bitwise functions, shifts, bit counts, bit packing and binary text."""

import pytest

import kel_core as kc
from helpers import (
    INF, NAN, assert_fails, assert_routes_match, bits, notes, on_calling_thread, packed, values,
    while_exclusive,
)

T63 = 2.0**63
BELOW_T63 = 9223372036854774784.0  # the largest double below 2^63
TWO_OPERAND = ["bitwise_and", "bitwise_or", "bitwise_xor", "left_shift", "right_shift"]
ONE_OPERAND = ["invert", "bitwise_not", "bitwise_count"]
REGISTERED = ["invert", "bitwise_and", "bitwise_or", "bitwise_xor", "bitwise_not", "left_shift", "right_shift",
              "binary_repr", "packbits", "unpackbits", "bitwise_count"]


def int_view(x):
    if x != x:
        return 0
    if x >= T63:
        return 2**63 - 1
    if x <= -T63:
        return -(2**63)
    return int(x)


def wrap64(v):
    v &= (1 << 64) - 1
    return v - (1 << 64) if v >> 63 else v


REF = {
    "bitwise_and": lambda x, y: float(int_view(x) & int_view(y)),
    "bitwise_or": lambda x, y: float(int_view(x) | int_view(y)),
    "bitwise_xor": lambda x, y: float(int_view(x) ^ int_view(y)),
    "left_shift": lambda x, y: float(wrap64(int_view(x) << (int_view(y) & 63))),
    "right_shift": lambda x, y: float(int_view(x) >> (int_view(y) & 63)),
}


# ---- two-operand functions ------------------------------------------------------------------

TABLE = [
    ("bitwise_and", 12.0, 10.0, 8.0), ("bitwise_xor", 12.0, 10.0, 6.0), ("bitwise_or", 1.0, 4.0, 5.0),
    ("bitwise_or", 2.0, 8.0, 10.0),
    # two's complement
    ("bitwise_and", -1.0, 255.0, 255.0), ("bitwise_and", -5.0, -3.0, -7.0), ("bitwise_xor", -1.0, 0.0, -1.0),
    ("bitwise_or", -8.0, 1.0, -7.0),
    # truncation toward zero
    ("bitwise_or", 2.9, 0.0, 2.0), ("bitwise_or", -2.9, 0.0, -2.0), ("bitwise_or", 0.5, 0.0, 0.0),
    ("left_shift", 5.9, 1.7, 10.0), ("right_shift", -2.7, 1.0, -1.0),
    # NaN as 0
    ("bitwise_or", NAN, 5.0, 5.0), ("bitwise_and", NAN, -1.0, 0.0), ("left_shift", NAN, 3.0, 0.0),
    ("right_shift", NAN, 1.0, 0.0),
    # saturation
    ("bitwise_or", INF, 0.0, T63), ("bitwise_or", 1e300, 0.0, T63), ("bitwise_or", -INF, 0.0, -T63),
    ("bitwise_or", T63, 0.0, T63), ("bitwise_or", -T63, 0.0, -T63), ("bitwise_or", -1e300, 0.0, -T63),
    ("bitwise_or", BELOW_T63, 0.0, BELOW_T63), ("bitwise_or", -BELOW_T63, 0.0, -BELOW_T63),
    ("left_shift", 2.0**70, 1.0, -2.0),
    # back conversion, ties to even
    ("bitwise_or", 9007199254740992.0, 1.0, 9007199254740992.0), ("bitwise_and", INF, -513.0, BELOW_T63),
    ("bitwise_and", INF, -512.0, T63),
    # no negative zero
    ("bitwise_and", -0.0, -0.0, 0.0), ("bitwise_or", -0.0, -0.0, 0.0), ("left_shift", -0.0, 1.0, 0.0),
    ("bitwise_xor", 12.0, 10.0, 6.0), ("bitwise_xor", 5.0, 3.0, 6.0), ("bitwise_xor", 7.0, 7.0, 0.0),
    ("bitwise_xor", -1.0, 5.0, -6.0), ("bitwise_xor", 255.0, -1.0, -256.0), ("bitwise_xor", INF, -INF, -1.0),
    ("bitwise_xor", -T63, -1.0, T63), ("bitwise_xor", BELOW_T63, 0.0, BELOW_T63),
    # shift counts: the low six bits
    ("left_shift", 1.0, 3.0, 8.0), ("left_shift", 1.0, 63.0, -T63), ("left_shift", 1.0, -1.0, -T63),
    ("left_shift", 1.0, 64.0, 1.0), ("left_shift", 1.0, 65.0, 2.0), ("left_shift", 1.0, INF, -T63),
    ("left_shift", 1.0, -INF, 1.0), ("left_shift", 3.0, 62.0, -4611686018427387904.0),
    ("left_shift", 2.0**62, 2.0, 0.0), ("left_shift", 5.0, NAN, 5.0), ("left_shift", 1.0, -64.0, 1.0),
    ("right_shift", -8.0, 1.0, -4.0), ("right_shift", -5.0, 1.0, -3.0), ("right_shift", 5.0, 63.0, 0.0),
    ("right_shift", -5.0, 63.0, -1.0), ("right_shift", 5.0, 64.0, 5.0), ("right_shift", -5.0, 64.0, -5.0),
    ("right_shift", 1024.0, 65.0, 512.0), ("right_shift", -1.0, 200.0, -1.0), ("right_shift", 5.0, -1.0, 0.0),
    ("right_shift", -5.0, -1.0, -1.0), ("right_shift", INF, 1.0, 4611686018427387904.0),
    ("right_shift", 5.0, INF, 0.0), ("right_shift", 5.0, -INF, 5.0), ("right_shift", -INF, 63.0, -1.0),
]


@pytest.mark.parametrize("name, x, y, expected", TABLE)
def test_element_rule_on_every_operand_form(route, name, x, y, expected):
    f = getattr(kc, name)
    forms = [
        f(kc.array([x, x]), kc.array([y, y])),
        f(kc.array(x), kc.array([y, y, y])),
        f(kc.array([x, x, x]), kc.array(y)),
        f(kc.array(x), kc.array(y)),
    ]
    for r in forms:
        assert [bits(v) for v in values(r)] == [bits(expected)] * r.size
    assert forms[3].shape == ()


@pytest.mark.parametrize("name, x1, x2, expected", [
    ("bitwise_or", [1.0, 2.0], [4.0, 8.0], [5.0, 10.0]),
    ("bitwise_xor", [12.0, 5.0], [10.0, 3.0], [6.0, 6.0]),
    ("left_shift", 1.0, [0.0, 1.0, 2.0], [1.0, 2.0, 4.0]),
    ("right_shift", [8.0, 16.0, -16.0], 2.0, [2.0, 4.0, -4.0]),
    ("right_shift", 64.0, [0.0, 1.0, 2.0, 3.0], [64.0, 32.0, 16.0, 8.0]),
    ("left_shift", [0.0, 1.0, 2.0], 1.0, [0.0, 2.0, 4.0]),
])
def test_operand_order_with_a_zero_d_side(route, name, x1, x2, expected):
    assert values(getattr(kc, name)(kc.array(x1), kc.array(x2))) == expected


VALUES = [0.0, -0.0, 1.0, -1.0, 2.9, -2.9, 5.0, -5.0, 12.0, 255.0, NAN, INF, -INF, 1e300, -T63, BELOW_T63,
          2.0**53 + 2, 63.0, 64.0, 65.0, -64.0, 200.0, 2.0**62, -7.5]


@pytest.mark.parametrize("name", TWO_OPERAND)
def test_every_route_and_layout_gives_the_reference_values(route, name):
    assert_routes_match(getattr(kc, name), REF[name], VALUES)


@pytest.mark.parametrize("name", TWO_OPERAND)
def test_large_operands_match_for_any_worker_count(name):
    f = getattr(kc, name)
    n = 300_000
    base = [VALUES[(i * 5) % len(VALUES)] * (1 + (i % 3)) for i in range(n)]
    a, b, s = kc.array(base), kc.array(base[::-1]), kc.array(3.0)

    def run():
        return [packed(f(a, b)), packed(f(s, a)), packed(f(a, s))]

    ref = on_calling_thread(run)
    for workers in (1, 3, 8):
        with kc.parallel_context(workers):
            assert run() == ref


@pytest.mark.parametrize("name", TWO_OPERAND)
def test_two_operand_shapes_complex_and_errors(name):
    f = getattr(kc, name)
    assert f.__text_signature__ == "(x1, x2)" and f.__doc__ is None
    assert values(kc.bitwise_or(kc.array([1 + 2j]), kc.array([2.0]))) == [3.0]
    r = f(kc.array([3 + 1j, -6.5 - 2j]), kc.array([1.0, 2.0]))
    assert r.dtype == "float64" and packed(r) == packed(f(kc.array([3.0, -6.5]), kc.array([1.0, 2.0])))
    assert f(kc.zeros((2, 3)), kc.zeros((3,))).shape == (2, 3)
    assert f(kc.array(1.0), kc.zeros((0,))).shape == (0,)
    with pytest.raises(ValueError) as ei:
        f(kc.zeros((2, 3)), kc.zeros((4,)))
    assert str(ei.value) == "Incompatible shapes for broadcasting: [2, 3] and [4]"
    with pytest.raises(ValueError) as ei:
        f(kc.zeros((0,)), kc.zeros((1,)))
    assert str(ei.value) == "Broadcasting failed"
    a = kc.array([1.0])
    for call, text, param in (
        (lambda: f([1.0], a), "'list' object is not an instance of 'ndarray'", "x1"),
        (lambda: f(a, None), "'None' is not an instance of 'ndarray'", "x2"),
        (lambda: f([1.0], None), "'list' object is not an instance of 'ndarray'", "x1"),
        (lambda: f(a, 5), "'int' object is not an instance of 'ndarray'", "x2"),
    ):
        with pytest.raises(TypeError) as ei:
            call()
        assert str(ei.value) == text and notes(ei.value) == [f"while processing '{param}'"]
    for call, text in (
        (lambda: f(a), f"{name}() missing 1 required positional argument: 'x2'"),
        (lambda: f(a, a, a), f"{name}() takes 2 positional arguments but 3 were given"),
        (lambda: f(a, x3=a), f"{name}() got an unexpected keyword argument 'x3'"),
    ):
        with pytest.raises(TypeError) as ei:
            call()
        assert str(ei.value) == text and notes(ei.value) == []
    assert values(f(x2=kc.array([1.0]), x1=kc.array([6.0]))) == values(f(kc.array([6.0]), kc.array([1.0])))


@pytest.mark.parametrize("name", TWO_OPERAND + ONE_OPERAND + ["packbits", "unpackbits"])
def test_exclusively_borrowed_operand_is_refused(name):
    f = getattr(kc, name)
    a, b = kc.array([1.0, 2.0]), kc.array([3.0, 4.0])
    cases = [(a, lambda: f(a, b), "x1"), (b, lambda: f(a, b), "x2")] if name in TWO_OPERAND else \
        [(a, lambda: f(a), "a" if "bits" in name else "x")]
    for held, call, param in cases:
        err = while_exclusive(held, call).get("error")
        assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
        assert notes(err) == [f"while processing '{param}'"]
    a.fill(9.0)  # every borrow was given back
    assert values(a) == [9.0, 9.0]


def test_registration_order():
    names = kc.__all__
    i = names.index("invert")
    assert names[i:i + 11] == REGISTERED
    assert all(names.count(n) == 1 for n in REGISTERED)
    # the statistics routine comes next when it is built, sorting otherwise
    assert names[i + 11] == ("sum" if hasattr(kc, "sum") else "sort")


# ---- one-operand functions ------------------------------------------------------------------

@pytest.mark.parametrize("name, x, expected", [
    ("invert", [0.0, -0.0, 2.5, NAN, -1.0, 1e-300, 5e-324, INF], [1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]),
    ("bitwise_not", [0.0, 5.7, -5.7, NAN, INF, -INF, 0.9, -0.9, -T63],
     [-1.0, -6.0, 4.0, -1.0, -T63, T63, -1.0, -1.0, T63]),
    ("bitwise_count", [0.0, 1.0, 7.0, -7.0, 255.9, 2.0**62, -T63, INF, -INF, NAN, -5.5, -0.0, 0.5, BELOW_T63],
     [0.0, 1.0, 3.0, 3.0, 8.0, 1.0, 63.0, 63.0, 63.0, 0.0, 2.0, 0.0, 0.0, 53.0]),
])
def test_one_operand_tables(name, x, expected):
    f = getattr(kc, name)
    got = values(f(kc.array(x)))
    assert [bits(v) for v in got] == [bits(v) for v in expected]
    for v, e in zip(x, expected):  # 0-d in, 0-d out
        r = f(kc.array(v))
        assert r.shape == () and bits(r.tolist()) == bits(e)


def test_bitwise_count_every_count():
    # every count from 0 to 63, against the integer's own bit count
    x = [float(2**k - 1) for k in range(54)] + [float((2**53 - 1) << s) for s in range(1, 11)]
    x += [float(0x5A5A5A5A5A5A5 << s) * sign for s in (0, 3, 9) for sign in (1.0, -1.0)]
    got = values(kc.bitwise_count(kc.array(x)))
    assert got == [float(abs(int(v)).bit_count()) for v in x]


@pytest.mark.parametrize("name", ONE_OPERAND)
def test_one_operand_shapes_layouts_and_arguments(name):
    f = getattr(kc, name)
    assert f.__text_signature__ == "(x)"
    e = f(kc.zeros((2, 0, 3)))
    assert e.shape == (2, 0, 3) and e.size == 0
    m = [[0.0, 1.5, -3.0], [7.0, NAN, -0.0]]
    t = kc.array(m).T  # column-major storage: the result keeps it, positions match
    r = f(t)
    assert r.shape == (3, 2)
    assert packed(r) == packed(f(kc.array([list(c) for c in zip(*m)])))
    z = f(kc.array([3 + 4j, -0.0 + 1j]))
    assert z.dtype == "float64" and packed(z) == packed(f(kc.array([3.0, -0.0])))
    with pytest.raises(TypeError) as ei:
        f([1.0])
    assert str(ei.value) == "'list' object is not an instance of 'ndarray'"
    assert notes(ei.value) == ["while processing 'x'"]
    with pytest.raises(TypeError) as ei:
        f()
    assert str(ei.value) == f"{name}() missing 1 required positional argument: 'x'"
    assert values(f(x=kc.array([2.0]))) == values(f(kc.array([2.0])))


def test_documentation():
    assert kc.invert.__doc__ is None and kc.bitwise_not.__doc__ is None and kc.binary_repr.__doc__ is None
    assert kc.bitwise_count.__doc__ == "逐元素统计绝对值的二进制表示中置 1 的位数，输出为 uint8 类型。"
    assert kc.packbits.__doc__ == "将布尔/整数数组按比特打包为 uint8"
    assert kc.unpackbits.__doc__ == "将 uint8 数组展开为比特"
    assert kc.packbits.__text_signature__ == '(a, bitorder="big")'
    assert kc.unpackbits.__text_signature__ == '(a, count=None, bitorder="big")'
    assert kc.binary_repr.__text_signature__ == "(num, width)"


# ---- bit packing ----------------------------------------------------------------------------

@pytest.mark.parametrize("a, kwargs, expected", [
    ([1.0, 0.0, 1.0], {}, [160.0]),
    ([1.0, 0.0, 1.0], {"bitorder": "little"}, [5.0]),
    ([1.0] * 9, {}, [255.0, 128.0]),
    ([1.0] * 9, {"bitorder": "little"}, [255.0, 1.0]),
    ([1.0, 0.0, 1.0], {"bitorder": "BIG"}, [5.0]),
    ([1.0, 0.0, 1.0], {"bitorder": "big "}, [5.0]),
    ([1.0, 0.0, 1.0], {"bitorder": ""}, [5.0]),
    ([1.0, 0.0, 1.0], {"bitorder": "big"}, [160.0]),
    ([NAN, -2.5, 1e-300, -0.0, 0.0, INF, 0.0, 5e-324], {}, [229.0]),
    ([0.0] * 7 + [1.0] * 10, {}, [1.0, 255.0, 128.0]),
    ([0.0] * 7 + [1.0] * 10, {"bitorder": "little"}, [128.0, 255.0, 1.0]),
    ([], {}, []),
    (2.0, {}, [128.0]),
    (0.0, {"bitorder": "little"}, [0.0]),
])
def test_packbits(a, kwargs, expected):
    r = kc.packbits(kc.array(a), **kwargs)
    assert r.shape == (len(expected),) and values(r) == expected


def test_packbits_walks_row_major_order_of_any_layout():
    m = [[1.0, 1.0, 0.0], [0.0, 0.0, 1.0]]  # row-major bits 110001
    assert values(kc.packbits(kc.array(m))) == [0b11000100]
    assert values(kc.packbits(kc.array(m).T)) == [0b10100100]  # bits 101001: the column order
    big = [[float((r * 7 + c) % 3 == 0) for c in range(37)] for r in range(5)]
    flat_t = [big[r][c] for c in range(37) for r in range(5)]
    assert values(kc.packbits(kc.array(big).T)) == values(kc.packbits(kc.array(flat_t)))
    assert values(kc.packbits(kc.array([1 + 0j, 0 + 1j]))) == [128.0]  # the real parts


@pytest.mark.parametrize("a, kwargs, expected", [
    ([5.0], {}, [0, 0, 0, 0, 0, 1, 0, 1]),
    ([5.0], {"bitorder": "little"}, [1, 0, 1, 0, 0, 0, 0, 0]),
    ([5.0], {"count": 3}, [0, 0, 0]),
    ([5.0], {"count": 8}, [0, 0, 0, 0, 0, 1, 0, 1]),
    ([5.0], {"count": 20}, [0, 0, 0, 0, 0, 1, 0, 1]),
    ([5.0], {"count": 0}, []),
    ([5.0], {"count": None}, [0, 0, 0, 0, 0, 1, 0, 1]),
    ([5.0, 3.0], {"count": 11, "bitorder": "little"}, [1, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0]),
    ([-1.0, 256.0, NAN, 3.9], {}, [0] * 8 + [1] * 8 + [0] * 8 + [0, 0, 0, 0, 0, 0, 1, 1]),
    ([-0.5, 255.9, 300.0, 128.0], {"bitorder": "Big"}, [0] * 8 + [1] * 16 + [0] * 7 + [1]),
    ([INF, -INF], {}, [1] * 8 + [0] * 8),
    ([], {}, []),
    ([], {"count": 5}, []),
    (129.0, {}, [1, 0, 0, 0, 0, 0, 0, 1]),
])
def test_unpackbits(a, kwargs, expected):
    r = kc.unpackbits(kc.array(a), **kwargs)
    assert r.shape == (len(expected),) and values(r) == [float(v) for v in expected]


def test_unpackbits_of_packbits_and_layouts():
    xs = [0.0, 3.0, NAN, -0.0, 1.0, 0.0, 0.0, 2.0, 9.0, 0.0, -1.0]
    r = kc.unpackbits(kc.packbits(kc.array(xs)), count=len(xs))
    assert values(r) == [1.0 if x != 0.0 else 0.0 for x in xs]
    m = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    assert values(kc.unpackbits(kc.array(m).T)) == values(kc.unpackbits(kc.array([1.0, 4.0, 2.0, 5.0, 3.0, 6.0])))
    assert values(kc.unpackbits(kc.array([7 + 9j]), count=8)) == values(kc.unpackbits(kc.array([7.0])))


def test_packing_argument_errors_in_order():
    a = kc.array([5.0])
    cases = [
        (lambda: kc.unpackbits(a, count=-1), OverflowError, "count"),
        (lambda: kc.unpackbits(a, count=2**64), OverflowError, "count"),
        (lambda: kc.unpackbits(a, count=2.0), TypeError, "count"),
        (lambda: kc.unpackbits(a, bitorder=None), TypeError, "bitorder"),
        (lambda: kc.packbits(a, None), TypeError, "bitorder"),
        (lambda: kc.packbits(a, 1), TypeError, "bitorder"),
        (lambda: kc.packbits(a, "\udc80"), UnicodeEncodeError, "bitorder"),
        # a before count before bitorder
        (lambda: kc.unpackbits([5.0], count=-1, bitorder=None), TypeError, "a"),
        (lambda: kc.unpackbits(a, count=-1, bitorder=None), OverflowError, "count"),
        (lambda: kc.unpackbits(a, count=2.0, bitorder=None), TypeError, "count"),
        (lambda: kc.packbits(None), TypeError, "a"),
    ]
    for call, kind, param in cases:
        with pytest.raises(kind) as ei:
            call()
        assert type(ei.value) is kind
        assert notes(ei.value) == [f"while processing '{param}'"]
    with pytest.raises(TypeError) as ei:
        kc.packbits(a, None)
    assert str(ei.value) == "'None' is not an instance of 'str'"
    with pytest.raises(TypeError) as ei:
        kc.packbits(a, 1)
    assert str(ei.value) == "'int' object is not an instance of 'str'"
    with pytest.raises(TypeError) as ei:
        kc.unpackbits([5.0])
    assert str(ei.value) == "'list' object is not an instance of 'ndarray'"
    for call, text in (
        (lambda: kc.packbits(), "packbits() missing 1 required positional argument: 'a'"),
        (lambda: kc.unpackbits(a, 1, "big", 4), "unpackbits() takes from 1 to 3 positional arguments but 4 were given"),
        (lambda: kc.packbits(a, order="big"), "packbits() got an unexpected keyword argument 'order'"),
    ):
        with pytest.raises(TypeError) as ei:
            call()
        assert str(ei.value) == text and notes(ei.value) == []
    # a failed call gives its borrow of a back
    a.fill(1.0)
    assert values(a) == [1.0]


# ---- binary text ----------------------------------------------------------------------------

@pytest.mark.parametrize("num, width, expected", [
    (0, None, "0"), (0, 4, "0000"), (0, 0, "0"), (0, 1, "0"),
    (5, None, "101"), (5, 8, "00000101"), (5, 2, "101"), (5, 0, "101"),
    (-1, None, "1"), (-2, None, "10"), (-3, None, "01"), (-4, None, "100"), (-5, None, "011"), (-8, None, "1000"),
    (-5, 8, "11111011"), (-1, 8, "11111111"), (-1, 0, "0"), (-1, 1, "1"), (-2, 1, "0"), (-4, 2, "00"),
    (-1, 64, "1" * 64), (-1, 65, "1" * 65), (-1, 70, "1" * 70), (-2, 66, "1" * 65 + "0"),
    (2**63 - 1, None, "1" * 63), (2**63 - 1, 64, "0" + "1" * 63),
    (-(2**63), None, "1" + "0" * 63), (-(2**63), 64, "1" + "0" * 63), (-(2**63), 63, "0" * 63),
    (-(2**63), 65, "11" + "0" * 63),
    (3, 65535, "0" * 65533 + "11"), (-1, 65535, "1" * 65535), (-(2**63), 65535, "1" * 65472 + "0" * 63),
])
def test_binary_repr(num, width, expected):
    assert kc.binary_repr(num, width) == expected
    assert kc.binary_repr(width=width, num=num) == expected


def test_binary_repr_arguments():
    class Index:
        def __index__(self):
            return 6

    assert kc.binary_repr(Index(), Index()) == "000110"
    assert kc.binary_repr(True, None) == "1"
    cases = [
        (lambda: kc.binary_repr(2.0, None), TypeError, None, "num"),
        (lambda: kc.binary_repr(2**63, None), OverflowError, None, "num"),
        (lambda: kc.binary_repr(5, -1), OverflowError, None, "width"),
        (lambda: kc.binary_repr(5, 2**64), OverflowError, None, "width"),
        (lambda: kc.binary_repr(5, "8"), TypeError, None, "width"),
        (lambda: kc.binary_repr(5, 65536), ValueError, "width must be at most 65535", "width"),
        (lambda: kc.binary_repr(-5, 65536), ValueError, "width must be at most 65535", "width"),
        (lambda: kc.binary_repr(-5, 2), ValueError, "num does not fit in width bits", "num"),
        (lambda: kc.binary_repr(-2, 0), ValueError, "num does not fit in width bits", "num"),
        (lambda: kc.binary_repr(-(2**63), 62), ValueError, "num does not fit in width bits", "num"),
        (lambda: kc.binary_repr(2.0, -1), TypeError, None, "num"),  # num first
    ]
    for call, kind, text, param in cases:
        assert type(assert_fails(call, kind, text, param)) is kind
    for call, text in (
        (lambda: kc.binary_repr(5), "binary_repr() missing 1 required positional argument: 'width'"),
        (lambda: kc.binary_repr(5, None, 1), "binary_repr() takes 2 positional arguments but 3 were given"),
    ):
        with pytest.raises(TypeError) as ei:
            call()
        assert str(ei.value) == text and notes(ei.value) == []
