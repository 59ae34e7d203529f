import math
import struct

import pytest

import kel_core as kc
from helpers import broadcast_reference, packed

inf = math.inf
nan = math.nan


def flat(x):
    if isinstance(x, list):
        return [v for item in x for v in flat(item)]
    return [x]


def bits(v):
    return struct.pack("<d", v)


def assert_same(got, expected):
    """Element by element: NaN matches NaN, zeros must agree in sign."""
    g, e = flat(got), flat(expected)
    assert len(g) == len(e)
    for a, b in zip(g, e):
        if isinstance(b, complex) or isinstance(a, complex):
            assert_same([a.real, a.imag], [b.real, b.imag])
        elif math.isnan(b):
            assert math.isnan(a), (got, expected)
        else:
            assert bits(a) == bits(b), (got, expected)


def nested(shape, start=0.0, step=1.0):
    """Nested list of the given shape holding start, start + step, ... in row-major order."""
    if not shape:
        return start
    size = math.prod(shape[1:])
    return [nested(shape[1:], start + i * size * step, step) for i in range(shape[0])]


# ---- routes and shapes ---------------------------------------------------------------------

BROADCAST_SHAPES = [
    ((2, 3), (2, 3), (2, 3)),
    ((3,), (2, 3), (2, 3)),
    ((2, 1), (1, 3), (2, 3)),
    ((4, 1, 5), (3, 1), (4, 3, 5)),
    ((1,), (4,), (4,)),
    ((2, 1, 3), (4, 1), (2, 4, 3)),
]

FUNCS = {
    "add": lambda x, y: x + y,
    "subtract": lambda x, y: x - y,
    "multiply": lambda x, y: x * y,
    "divide": lambda x, y: x / y,
    "power": math.pow,
    "mod_": math.fmod,
}


@pytest.mark.parametrize("sx,sy,expected", BROADCAST_SHAPES)
@pytest.mark.parametrize("name", list(FUNCS))
def test_broadcast_shapes_and_values(route, name, sx, sy, expected):
    x = nested(sx, 1.5, 0.75)
    y = nested(sy, 0.5, 0.25)
    for a, b in [(kc.array(x), kc.array(y)), (kc.array(y), kc.array(x))]:
        r = getattr(kc, name)(a, b)
        shape, vals = broadcast_reference(FUNCS[name], a, b)
        assert r.shape == shape == expected
        assert r.dtype == "float64"
        assert_same(r.tolist(), vals)


@pytest.mark.parametrize(
    "name,s,arr,scalar_first,expected",
    [
        ("subtract", 1.0, [1.0, 2.0, 3.0], True, [0.0, -1.0, -2.0]),
        ("subtract", 1.0, [1.0, 2.0, 3.0], False, [0.0, 1.0, 2.0]),
        ("divide", 1.0, [2.0, 4.0], True, [0.5, 0.25]),
        ("divide", 2.0, [2.0, 4.0], False, [1.0, 2.0]),
        ("subtract", 5.0, [1.0, 2.0], True, [4.0, 3.0]),
        ("subtract", 5.0, [1.0, 2.0], False, [-4.0, -3.0]),
        ("power", 2.0, [0.0, 1.0, 10.0, -1.0], True, [1.0, 2.0, 1024.0, 0.5]),
        ("power", 0.5, [2.0, 4.0], False, [math.sqrt(2.0), 2.0]),
        ("mod_", 3.0, [2.0, 4.0], False, [2.0, 1.0]),
        ("mod_", 7.0, [2.0, -3.0], True, [1.0, 1.0]),
        ("mod_", 2.0, [5.5, -5.5], False, [1.5, -1.5]),
        ("add", -0.0, [0.0, -0.0], False, [0.0, -0.0]),
        ("multiply", 0.0, [-2.0, inf], True, [-0.0, nan]),
    ],
)
def test_scalar_route_keeps_sides(route, name, s, arr, scalar_first, expected):
    f = getattr(kc, name)
    a, z = kc.array(arr), kc.array(s)
    r = f(z, a) if scalar_first else f(a, z)
    assert r.shape == (len(arr),)
    assert_same(r.tolist(), expected)


def test_zero_d_and_empty_routes(route):
    r = kc.add(kc.array(2.0), kc.array(3.5))
    assert r.shape == () and r.tolist() == 5.5
    assert kc.multiply(kc.zeros((0, 3)), kc.zeros((0, 3))).shape == (0, 3)
    assert kc.multiply(kc.zeros((0, 3)), kc.array(2.0)).shape == (0, 3)
    assert kc.divide(kc.array(2.0), kc.zeros((3, 0))).shape == (3, 0)


@pytest.mark.parametrize(
    "sx,sy,text",
    [
        ((2, 3), (3, 2), "Incompatible shapes for broadcasting: [2, 3] and [3, 2]"),
        ((3, 2), (2, 3), "Incompatible shapes for broadcasting: [3, 2] and [2, 3]"),
        ((2, 3), (4,), "Incompatible shapes for broadcasting: [2, 3] and [4]"),
        ((0,), (2,), "Incompatible shapes for broadcasting: [0] and [2]"),
        ((0,), (1,), "Broadcasting failed"),
        ((1,), (0,), "Broadcasting failed"),
        ((0, 3), (3,), "Broadcasting failed"),
    ],
)
@pytest.mark.parametrize("name", list(FUNCS))
def test_real_shape_errors(name, sx, sy, text):
    with pytest.raises(ValueError) as e:
        getattr(kc, name)(kc.zeros(sx), kc.zeros(sy))
    assert str(e.value) == text


def test_result_beyond_the_signed_word_is_a_broadcast_failure():
    # No element anywhere, but the non-zero lengths of the result multiply to 2^80.
    a = kc.zeros((0, 2**40, 1))
    b = kc.zeros((0, 1, 2**40))
    for f in (kc.add, kc.less, kc.power):
        with pytest.raises(ValueError, match="^Broadcasting failed$"):
            f(a, b)
    complex_a = a.astype("complex128")
    assert complex_a.dtype == "complex128" and complex_a.shape == (0, 2**40, 1)
    with pytest.raises(ValueError, match="^Broadcasting failed$"):
        kc.add(complex_a, b)


def test_result_too_large_for_memory_raises_memory_error():
    col = kc.zeros((10**6, 1))
    row = kc.zeros((1, 10**6))
    for f in (kc.add, kc.equal):
        with pytest.raises(MemoryError):
            f(col, row)
    # Both borrows were given back: an in-place operation on each operand works.
    col.fill(1.0)
    row.fill(2.0)
    assert kc.add(kc.array([1.0]), kc.array([2.0])).tolist() == [3.0]


# ---- element rules -------------------------------------------------------------------------


def test_division_by_signed_zeros(route):
    r = kc.divide(kc.array([1.0, 1.0, -2.0, 0.0, nan, 3.0]), kc.array([0.0, -0.0, 0.0, 0.0, 1.0, inf]))
    assert_same(r.tolist(), [inf, -inf, -inf, nan, nan, 0.0])
    assert_same(kc.divide(kc.array(1.0), kc.array([0.0, -0.0, inf])).tolist(), [inf, -inf, 0.0])
    assert_same(kc.divide(kc.array([1.0, -1.0, 0.0, -0.0]), kc.array(-0.0)).tolist(), [-inf, inf, nan, nan])


def test_ieee_sums_and_products(route):
    assert_same(kc.add(kc.array([inf, -0.0]), kc.array([-inf, 0.0])).tolist(), [nan, 0.0])
    assert_same(kc.subtract(kc.array([-0.0, inf]), kc.array([0.0, inf])).tolist(), [-0.0, nan])
    assert_same(kc.multiply(kc.array([0.0, -2.0]), kc.array([inf, 0.0])).tolist(), [nan, -0.0])


MOD_CASES = [(-7, 3, -1.0), (7, -3, 1.0), (-7, -3, -1.0), (5.5, 2, 1.5), (5.5, -2, 1.5), (4, 0, nan),
             (inf, 2, nan), (3, inf, 3.0), (-0.0, 2, -0.0), (nan, 1, nan), (1, nan, nan), (1e300, 3, math.fmod(1e300, 3))]

POW_CASES = [(2, 0.5, math.sqrt(2)), (-8, 1 / 3, nan), (0, -1, inf), (-0.0, -1, -inf), (-0.0, -2, inf), (nan, 0, 1.0),
             (nan, -0.0, 1.0), (1, nan, 1.0), (-1, inf, 1.0), (-1, -inf, 1.0), (0.5, inf, 0.0), (2, inf, inf),
             (0.5, -inf, inf), (2, -inf, 0.0), (-2, 3, -8.0), (10, 400, inf), (2, 3, 8.0)]


@pytest.mark.parametrize("name,cases", [("mod_", MOD_CASES), ("power", POW_CASES)])
def test_libm_special_values_on_every_route(route, name, cases):
    f = getattr(kc, name)
    xs = [float(c[0]) for c in cases]
    ys = [float(c[1]) for c in cases]
    expected = [c[2] for c in cases]
    assert_same(f(kc.array(xs), kc.array(ys)).tolist(), expected)
    for x, y, e in cases:  # both scalar sides
        assert_same(f(kc.array(float(x)), kc.array([float(y)])).tolist(), [e])
        assert_same(f(kc.array([float(x)]), kc.array(float(y))).tolist(), [e])


def test_power_and_mod_read_real_parts_only():
    a = kc.array([1 + 2j, 3 + 1j])
    r = kc.power(a, kc.array([2 + 5j, 0 + 7j]))
    assert r.dtype == "float64" and r.tolist() == [1.0, 1.0]
    r = kc.mod_(kc.array([7 + 1j]), kc.array([3.0]))
    assert r.dtype == "float64" and r.tolist() == [1.0]


# ---- complex path --------------------------------------------------------------------------


def test_complex_results_always_carry_imag():
    r = kc.add(kc.array([[1 + 2j, 3 - 1j, 0j], [1j, 2, 3]]), kc.array([1.0, 2.0, 3.0]))
    assert r.dtype == "complex128" and r.shape == (2, 3)
    assert_same(r.tolist(), [[2 + 2j, 5 - 1j, 3 + 0j], [1 + 1j, 4 + 0j, 6 + 0j]])
    r = kc.add(kc.array([1 + 1j]), kc.array([2 - 1j]))
    assert r.dtype == "complex128"
    assert_same(r.imag.tolist(), [0.0])
    assert kc.add(kc.array(1j), kc.array(2.0)).shape == ()
    assert kc.multiply(kc.array(1j), kc.ones((2, 2))).shape == (2, 2)


@pytest.mark.parametrize(
    "x,y,expected",
    [
        # ((ac + bd) / q, (bc - ad) / q) with q = c*c + d*d and no scaling.
        (1 + 1j, 1e200, 0j),
        (1 + 0j, 1e-200, complex(inf, nan)),
        (1 + 2j, 0j, complex(nan, nan)),
        (1 + 2j, complex(-0.0, -0.0), complex(nan, nan)),
        (1.0, 0j, complex(nan, nan)),
        (3 + 4j, 0.0, complex(nan, nan)),
        (1 + 2j, 3 - 4j, complex((3 - 8) / 25, (6 + 4) / 25)),
        (5.0, 1 + 1j, complex(5 / 2, -5 / 2)),
    ],
)
def test_complex_division_formula(x, y, expected):
    r = kc.divide(kc.array([x]), kc.array([y]))
    assert r.dtype == "complex128"
    assert_same(r.tolist(), [expected])


def test_complex_products_and_signed_zeros():
    assert_same(kc.multiply(kc.array([1 + 0j]), kc.array([inf])).tolist(), [complex(inf, nan)])
    # (a + bi)(c + di) = (ac - bd) + (bc + ad)i, each a single rounding.
    a, b, c, d = 1.1, 2.3, -0.7, 4.9
    r = kc.multiply(kc.array([complex(a, b)]), kc.array([complex(c, d)])).tolist()[0]
    assert bits(r.real) == bits(a * c - b * d) and bits(r.imag) == bits(b * c + a * d)
    neg = kc.array([complex(1, -0.0)])
    assert_same(kc.subtract(neg, kc.array([1.0])).imag.tolist(), [-0.0])
    assert_same(kc.add(neg, kc.array([1.0])).imag.tolist(), [0.0])


@pytest.mark.parametrize(
    "sx,sy,result",
    [
        ((2, 3), (4,), "operands could not be broadcast together with shapes [2, 3] [4]"),
        ((4,), (2, 3), "operands could not be broadcast together with shapes [4] [2, 3]"),
        ((), (0,), "Broadcasting failed"),
        ((0, 3), (1, 3), "Broadcasting failed"),
        ((0, 3), (3,), "Broadcasting failed"),
        ((2, 0), (0,), (2, 0)),
        ((0, 3), (0, 1), (0, 3)),
        ((0, 2), (0, 2), (0, 2)),
        ((), (), ()),
    ],
)
@pytest.mark.parametrize("name", ["add", "subtract", "multiply", "divide"])
def test_complex_shape_rules(name, sx, sy, result):
    f = getattr(kc, name)
    x = kc.zeros(sx).astype("complex128")
    y = kc.zeros(sy)
    if isinstance(result, str):
        with pytest.raises(ValueError) as e:
            f(x, y)
        assert str(e.value) == result
    else:
        r = f(x, y)
        assert r.shape == result and r.dtype == "complex128"


def test_complex_broadcast_values():
    x = kc.array([[1 + 1j], [2 - 1j]])
    y = kc.array([1.0, 1j, -2.0])
    r = kc.multiply(x, y)
    assert_same(r.tolist(), [[(1 + 1j) * v for v in (1.0, 1j, -2.0)], [(2 - 1j) * v for v in (1.0, 1j, -2.0)]])
    assert_same(kc.subtract(y, x).tolist(), [[v - (1 + 1j) for v in (1.0, 1j, -2.0)],
                                             [v - (2 - 1j) for v in (1.0, 1j, -2.0)]])


# ---- module functions ---------------------------------------------------------------------


@pytest.mark.parametrize("name", list(FUNCS))
def test_signature_and_documentation(name):
    f = getattr(kc, name)
    assert f.__doc__ is None  # the docstring is the signature block alone
    assert f.__text_signature__ == "(x1, x2)"


def test_registration_order():
    names = ["add", "subtract", "multiply", "divide", "power", "mod_", "greater", "less", "equal", "not_equal",
             "greater_equal", "less_equal"]
    pos = [kc.__all__.index(n) for n in names]
    assert pos == list(range(pos[0], pos[0] + len(names)))


@pytest.mark.parametrize("name", list(FUNCS))
def test_arguments_must_be_arrays(name):
    f = getattr(kc, name)
    a = kc.array([1.0, 2.0])
    with pytest.raises(TypeError) as e:
        f([1.0, 2.0], a)
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'x1'"]
    with pytest.raises(TypeError) as e:
        f(a, 2.0)
    assert str(e.value) == "'float' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'x2'"]
    with pytest.raises(TypeError) as e:
        f(None, None)
    assert str(e.value) == "'None' is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'x1'"]
    with pytest.raises(TypeError, match=r"takes 2 positional arguments but 3 were given"):
        f(a, a, a)


def test_keywords_same_array_twice_and_operands_untouched():
    a = kc.array([1.0, 2.0])
    b = kc.array([10.0, 20.0])
    assert kc.subtract(x2=b, x1=a).tolist() == [-9.0, -18.0]
    assert kc.add(a, a).tolist() == [2.0, 4.0]
    r = kc.multiply(a, b)
    r.fill(0.0)
    assert a.tolist() == [1.0, 2.0] and b.tolist() == [10.0, 20.0]


def test_exclusively_borrowed_operand(exclusive):
    a = kc.array([1.0, 2.0])
    b = kc.array([3.0, 4.0])
    err = exclusive(a, lambda: kc.add(a, b))["error"]
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"
    assert err.__notes__ == ["while processing 'x1'"]
    err = exclusive(b, lambda: kc.divide(a, b))["error"]
    assert str(err) == "Already mutably borrowed" and err.__notes__ == ["while processing 'x2'"]
    # x1 is checked first, even when x2 is no array; and its borrow is given back on x2's failure.
    err = exclusive(a, lambda: kc.power(a, 5))["error"]
    assert isinstance(err, RuntimeError) and err.__notes__ == ["while processing 'x1'"]
    with pytest.raises(TypeError):
        kc.mod_(a, 5)
    a.fill(1.0)


# ---- pooled against sequential -----------------------------------------------------------


def _operands():
    m, n = 301, 257
    base = kc.array(nested((m, n), -3.0, 0.0137))
    other = kc.array(nested((m, n), 5.0, -0.0091))
    t = kc.array(nested((n, m), 1.0, 0.011)).T  # column-major storage
    col = kc.array(nested((m, 1), 2.0, 0.5))
    row = kc.array(nested((n,), -1.0, 0.25))
    return [(base, other), (base, t), (t, base), (t, t), (col, row), (row, col), (t, row), (col, t),
            (kc.array(0.3), t), (t, kc.array(-0.7))]


@pytest.mark.parametrize("name", ["add", "subtract", "multiply", "divide", "power", "mod_",
                                  "greater", "less", "equal", "not_equal", "greater_equal", "less_equal"])
def test_pool_and_calling_thread_agree(name):
    f = getattr(kc, name)
    saved, threads = kc.get_parallel_thresholds()["cheap"], kc.get_num_threads()
    try:
        for x, y in _operands():
            kc.set_parallel_thresholds(cheap=1 << 40)
            seq = packed(f(x, y))
            kc.set_parallel_thresholds(cheap=1)
            for workers in (threads, 1, 3):
                kc.set_num_threads(workers)
                assert packed(f(x, y)) == seq
            kc.set_num_threads(threads)
    finally:
        kc.set_parallel_thresholds(cheap=saved)
        kc.set_num_threads(threads)


def test_threshold_boundary_values_agree():
    saved = kc.get_parallel_thresholds()["cheap"]
    try:
        x = kc.array(nested((1000,), 0.5, 0.125))
        y = kc.array(nested((1000,), -2.0, 0.0625))
        outs = []
        for cheap in (999, 1000, 1001):
            kc.set_parallel_thresholds(cheap=cheap)
            outs.append(kc.divide(x, y).tolist())
        assert outs[0] == outs[1] == outs[2]
    finally:
        kc.set_parallel_thresholds(cheap=saved)
