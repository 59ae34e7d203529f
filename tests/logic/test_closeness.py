import pytest

import kel_core as kc
from helpers import INF, NAN, notes, values

D = None  # the default tolerance

# x, y, rtol, atol, isclose element, allclose of the one pair
PAIRS = [
    (1.0, 1.0, D, D, 1.0, True),
    (1.0, 1.00001, D, D, 1.0, True),
    (1.0, 1.0000101, D, D, 0.0, False),
    (1.0, 1.0001, D, D, 0.0, False),
    (1e-08, 0.0, D, D, 1.0, True),  # d equals t
    (2e-08, 0.0, D, D, 0.0, False),
    (0.0, 1e-08, 0.0, 1e-08, 1.0, True),
    (0.0, 1.0, 0.0, 1.0, 1.0, True),
    (5.0, 5.0, 0.0, 0.0, 1.0, True),
    (5.0, 5.0, D, -1.0, 0.0, False),
    (5.0, 5.0, -1.0, D, 0.0, False),
    (0.0, 0.0, -1.0, 0.0, 1.0, True),
    (2.0, 2.0, -1.0, 0.0, 0.0, False),
    (1.0, 1.0, NAN, D, 0.0, True),
    (1.0, 2.0, 0.5, 0.0, 1.0, True),
    (2.0, 1.0, 0.5, 0.0, 0.0, False),
    (-0.0, 0.0, 0.0, 0.0, 1.0, True),
    (0.0, -0.0, 0.0, 0.0, 1.0, True),
    (NAN, NAN, D, D, 0.0, True),
    (NAN, 1.0, D, D, 0.0, True),
    (NAN, 5.0, D, D, 0.0, True),
    (1.0, NAN, D, D, 0.0, True),
    (INF, INF, D, D, 0.0, True),
    (-INF, -INF, D, D, 0.0, True),
    (INF, -INF, D, D, 1.0, True),
    (-INF, INF, D, D, 1.0, True),
    (1.0, INF, D, D, 1.0, True),
    (1.0, -INF, D, D, 1.0, True),
    (INF, 1.0, D, D, 0.0, False),
    (1.0, INF, 0.0, D, 0.0, True),
    (0.0, 0.0, INF, 0.0, 0.0, True),
    (0.0, -0.0, INF, 0.0, 0.0, True),
    (7.0, 9.0, 1.0, INF, 1.0, True),
    (4.0, 3.0, 0.3, 0.1, 0.0, False),  # t rounds to 0.9999999999999999; fused it would be 1.0
    (3.6, 3.0, 0.1, 0.3, 1.0, True),  # d and t both 0.6000000000000001
]


def tolerances(rtol, atol):
    kw = {}
    if rtol is not D:
        kw["rtol"] = rtol
    if atol is not D:
        kw["atol"] = atol
    return kw


@pytest.mark.parametrize("x,y,rtol,atol,close,passes", PAIRS)
def test_pairs(route, x, y, rtol, atol, close, passes):
    kw = tolerances(rtol, atol)
    for a, b in [([x], [y]), (x, y), (x, [y, y]), ([x, x, x], y), ([[x], [x]], [y])]:
        r = kc.isclose(kc.array(a), kc.array(b), **kw)
        assert r.dtype == "float64"
        assert [repr(v) for v in values(r)] == [repr(close)] * r.size  # never -0.0
    full = (1e-05 if rtol is D else rtol, 1e-08 if atol is D else atol)
    assert kc.allclose(kc.array([x]), kc.array([y]), *full) is passes
    assert kc.allclose(kc.array([0.0, x, 0.0]), kc.array([0.0, y, 0.0]), rtol=full[0], atol=full[1]) is passes


def test_arrays():
    assert kc.isclose(kc.array(1.0), kc.array([1.0, 2.0, INF])).tolist() == [1.0, 0.0, 1.0]
    assert kc.isclose(kc.array([1.0, 2.0, INF]), kc.array(1.0)).tolist() == [1.0, 0.0, 0.0]
    x = kc.array([[0.0, NAN, -INF], [1e300, INF, -2.5]])
    assert kc.isclose(x, x).tolist() == [[1.0, 0.0, 0.0], [1.0, 0.0, 1.0]]
    assert kc.isclose(x, x, -1.0, 0.0).tolist() == [[1.0, 0.0, 0.0], [0.0, 0.0, 0.0]]
    assert kc.isclose(kc.zeros((2, 1)), kc.zeros(3)).shape == (2, 3)
    assert kc.isclose(kc.zeros(0), kc.array(1.0)).shape == (0,)
    with pytest.raises(ValueError) as e:
        kc.isclose(kc.zeros(2), kc.zeros(3))
    assert str(e.value) == "Incompatible shapes for broadcasting: [2] and [3]"
    r = kc.isclose(kc.array([1 + 5j, 2 - 1j]), kc.array([1 - 3j, 2 + 0j]))
    assert r.dtype == "float64" and r.tolist() == [1.0, 1.0]


def test_isclose_arguments(exclusive):
    a, b = kc.array([1.0]), kc.array([1.5])
    assert kc.isclose(b=b, a=a, atol=0.5, rtol=0.0).tolist() == [1.0]
    assert kc.isclose(a, b, 0, True).tolist() == [1.0]  # ints and bools convert
    cases = [
        (lambda: kc.isclose([1.0], "b", rtol=None), TypeError, "'list' object is not an instance of 'ndarray'", "a"),
        (lambda: kc.isclose(a, 2.0, rtol=None), TypeError, "'float' object is not an instance of 'ndarray'", "b"),
        (lambda: kc.isclose(a, b, rtol=None), TypeError, "must be real number, not NoneType", "rtol"),
        (lambda: kc.isclose(a, b, "x", None), TypeError, "must be real number, not str", "rtol"),
        (lambda: kc.isclose(a, b, atol=None), TypeError, "must be real number, not NoneType", "atol"),
        (lambda: kc.allclose(a, b, 1e-5, None), TypeError, "must be real number, not NoneType", "atol"),
        (lambda: kc.allclose(a, [1.0], None, None), TypeError, "'list' object is not an instance of 'ndarray'", "b"),
    ]
    for fn, kind, text, param in cases:
        with pytest.raises(kind) as e:
            fn()
        assert str(e.value) == text and notes(e.value) == [f"while processing '{param}'"]
    err = exclusive(b, lambda: kc.isclose(a, b, rtol=None))["error"]
    assert type(err) is RuntimeError and str(err) == "Already mutably borrowed"
    assert notes(err) == ["while processing 'b'"]
    b.fill(3.0)  # every borrow was given back


@pytest.mark.parametrize(
    "call,text",
    [
        (lambda a: kc.allclose(a, a), "allclose() missing 2 required positional arguments: 'rtol' and 'atol'"),
        (lambda a: kc.allclose(a, a, 0.1), "allclose() missing 1 required positional argument: 'atol'"),
        (lambda a: kc.isclose(a), "isclose() missing 1 required positional argument: 'b'"),
        (lambda a: kc.isclose(a, a, 1, 2, 3), "isclose() takes from 2 to 4 positional arguments but 5 were given"),
        (lambda a: kc.isclose(a, a, tol=1), "isclose() got an unexpected keyword argument 'tol'"),
        (lambda a: kc.isclose(a, a, a=a), "isclose() got multiple values for argument 'a'"),
        (lambda a: kc.array_equal(a, a, a), "array_equal() takes 2 positional arguments but 3 were given"),
        (lambda a: kc.array_equal(a), "array_equal() missing 1 required positional argument: 'b'"),
    ],
)
def test_argument_lists(call, text):
    with pytest.raises(TypeError) as e:
        call(["not even an array"])
    assert str(e.value) == text and notes(e.value) == []


def test_signatures():
    assert kc.isclose.__text_signature__ == "(a, b, rtol=1e-05, atol=1e-08)"
    assert kc.allclose.__text_signature__ == "(a, b, rtol, atol)"
    assert kc.array_equal.__text_signature__ == "(a, b)"


def test_allclose_matches_element_counts_only():
    six = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    assert kc.allclose(kc.array(six), kc.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]), 0.0, 0.0) is True
    assert kc.allclose(kc.zeros(2), kc.zeros(3), 1.0, 1.0) is False
    assert kc.allclose(kc.array(4.0), kc.array([4.0]), 0.0, 0.0) is True
    assert kc.allclose(kc.zeros(0), kc.zeros((2, 0)), 0.0, 0.0) is True
    # each array is walked in its own row-major order
    t = kc.array(six).T
    assert kc.allclose(t, kc.array([[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]), 0.0, 0.0) is True
    assert kc.allclose(t, kc.array(six), 0.0, 0.0) is False
    assert kc.allclose(t, kc.array([1.0, 4.0, 2.0, 5.0, 3.0, 6.0]), 0.0, 0.0) is True
    # real parts only
    assert kc.allclose(kc.array([1 + 1j, 2j]), kc.array([1 - 1j, 0.0]), 0.0, 0.0) is True


def test_allclose_stops_at_a_failing_pair_anywhere():
    n = 1000
    for k in (0, 63, 64, 500, n - 1):
        ys = [1.0] * n
        ys[k] = 2.0
        assert kc.allclose(kc.ones(n), kc.array(ys), 0.0, 0.5) is False
        assert kc.array_equal(kc.ones(n), kc.array(ys)) is False
    assert kc.allclose(kc.ones(n), kc.ones(n), 0.0, 0.0) is True


@pytest.mark.parametrize(
    "a,b,equal",
    [
        ([0.0], [-0.0], True),
        ([NAN], [NAN], False),
        ([1.0, NAN], [1.0, NAN], False),
        ([INF, -INF], [INF, -INF], True),
        ([0.1 + 0.2], [0.3], False),
        ([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]], False),
        ([[1.0, 2.0]], [1.0, 2.0], False),
        (7.0, [7.0], False),
        (7.0, 7.0, True),
        ([], [], True),
        ([1 + 2j], [1 - 2j], True),
    ],
)
def test_array_equal(a, b, equal):
    assert kc.array_equal(kc.array(a), kc.array(b)) is equal
    assert kc.array_equal(kc.array(b), kc.array(a)) is equal


def test_array_equal_layouts_and_same_object():
    rows = [[1.0, -0.0, 3.0], [4.0, 5.0, 6.0]]
    t = kc.array(rows).T
    assert kc.array_equal(t, kc.array([list(c) for c in zip(*rows)])) is True
    assert kc.array_equal(t, t) is True
    nan = kc.array([[1.0, NAN]]).T
    assert kc.array_equal(nan, nan) is False
    assert kc.array_equal(kc.zeros((2, 0)), kc.zeros((2, 0))) is True
    assert kc.array_equal(kc.zeros((2, 0)), kc.zeros((0, 2))) is False
