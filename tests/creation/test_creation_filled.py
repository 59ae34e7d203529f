"""zeros, ones, empty, full, the _like forms and eye; shape arguments."""
import math
import time

import pytest

import kel_core as kc

from helpers import Indexy, notes, values

OVERFLOW = "ShapeError/Overflow: arithmetic overflow"


# ---- shapes ----------------------------------------------------------------------------------

@pytest.mark.parametrize("shape, expected", [
    ((), ()), (3, (3,)), ((2, 3), (2, 3)), ([4], (4,)), ([2, 3], (2, 3)), ((2, True), (2, 1)), (True, (1,)),
    (False, (0,)), (Indexy(2), (2,)), ((Indexy(2), 3), (2, 3)), ((2, 0, 3), (2, 0, 3)), ([], ()),
])
def test_shape_forms(shape, expected):
    for fn in (kc.zeros, kc.ones, kc.empty):
        a = fn(shape)
        assert a.shape == expected and not a.is_complex


@pytest.mark.parametrize("shape", [-1, 2.5, "3", None, 2**64, {2: 3}, Indexy(-1), 1j, b"\x02"])
def test_shape_refused(shape):
    for fn in (kc.zeros, kc.ones, kc.empty, lambda s: kc.full(s, 1.0)):
        with pytest.raises(TypeError) as e:
            fn(shape)
        assert str(e.value) == "Shape must be a tuple or integer"
        assert notes(e.value) == []


@pytest.mark.parametrize("shape, exc", [((2, -1), OverflowError), ([2, -1], OverflowError), ((2, 2**64), OverflowError),
                                        ((2, 2.5), TypeError), ([2.5], TypeError), (("3",), TypeError),
                                        ((None,), TypeError), ((Indexy(-3),), OverflowError)])
def test_shape_item_errors_are_the_interpreters(shape, exc):
    with pytest.raises(exc) as e:
        kc.zeros(shape)
    assert type(e.value) is exc
    assert str(e.value) != "Shape must be a tuple or integer"
    assert notes(e.value) == []


def test_shape_list_changed_by_index():
    shape = [2, None, 3]

    class Shrinks:
        def __index__(self):
            del shape[1:]
            return 4

    shape[1] = Shrinks()
    shape[0] = Shrinks()
    a = kc.zeros(shape)
    assert a.shape == (4,)


def test_list_subclass_with_index_is_one_axis():
    class IndexList(list):
        def __index__(self):
            return 5

    assert kc.zeros(IndexList([1, 2])).shape == (5,)


@pytest.mark.parametrize("shape", [(2**32, 2**32), (0, 2**32, 2**32), (2**63,), (2**62, 2, 0)])
def test_shape_product_overflow(shape):
    with pytest.raises(ValueError) as e:
        kc.zeros(shape)
    assert str(e.value) == OVERFLOW


@pytest.mark.parametrize("shape", [2**60, (2**31, 2**30), (2**62, 1), 2**63 - 1])
def test_shape_beyond_storage_limit(shape):
    for fn in (kc.zeros, kc.ones, kc.empty, lambda s: kc.full(s, 2.0)):
        with pytest.raises(MemoryError):
            fn(shape)
    assert kc.zeros(2).tolist() == [0.0, 0.0]


def test_zero_length_axis_with_large_others():
    assert kc.zeros((2**40, 0, 2**20)).shape == (2**40, 0, 2**20)
    a = kc.zeros((0, 2**40, 2**20))
    assert a.shape == (0, 2**40, 2**20) and a.tolist() == []


# ---- values --------------------------------------------------------------------------------

def test_values():
    assert kc.zeros(()).tolist() == 0.0
    assert kc.ones(3).tolist() == [1.0, 1.0, 1.0]
    assert kc.zeros([2, 3]).tolist() == [[0.0] * 3] * 2
    assert kc.zeros((2, 0, 3)).tolist() == [[], []]
    for _ in range(3):
        assert kc.empty((2, 2)).tolist() == [[0.0, 0.0], [0.0, 0.0]]
        assert values(kc.empty(1000)) == [0.0] * 1000


@pytest.mark.parametrize("value, expected", [(3, 3.0), (True, 1.0), (2.5, 2.5), (-0.0, -0.0), (math.inf, math.inf),
                                             (Indexy(7), 7.0), (10**300, 1e300)])
def test_full(value, expected):
    got = kc.full(2, value).tolist()
    assert got == [expected, expected]
    assert all(math.copysign(1, g) == math.copysign(1, expected) for g in got)
    assert kc.full(shape=(1, 2), fill_value=value).tolist() == [[expected, expected]]


def test_full_nan():
    assert all(math.isnan(x) for x in kc.full((2, 2), math.nan).tolist()[1])


@pytest.mark.parametrize("value, exc", [(1j, TypeError), ("1", TypeError), (None, TypeError), (10**400, OverflowError)])
def test_full_bad_value(value, exc):
    with pytest.raises(exc) as e:
        kc.full(2, value)
    assert notes(e.value) == ["while processing 'fill_value'"]
    with pytest.raises(exc) as e:
        kc.full("bad shape", value)  # fill_value is converted first
    assert notes(e.value) == ["while processing 'fill_value'"]


# ---- _like ---------------------------------------------------------------------------------

@pytest.mark.parametrize("fn, value", [(kc.zeros_like, 0.0), (kc.ones_like, 1.0), (kc.empty_like, 0.0),
                                       (lambda a: kc.full_like(a, -2.5), -2.5)])
def test_like(fn, value):
    src = kc.array([[1 + 2j, 3], [4, 5j], [6, 7]])
    r = fn(src)
    assert r.shape == (3, 2) and not r.is_complex and r.dtype == "float64"
    assert r.tolist() == [[value] * 2] * 3
    t = fn(kc.array([[1, 2, 3], [4, 5, 6]]).T)
    assert t.shape == (3, 2) and t.tolist() == [[value] * 2] * 3
    z = fn(kc.array(9.0))
    assert z.shape == () and z.tolist() == value
    e = fn(kc.zeros((0, 4)))
    assert e.shape == (0, 4)


@pytest.mark.parametrize("fn", [kc.zeros_like, kc.ones_like, kc.empty_like, lambda a: kc.full_like(a, 1.0)])
def test_like_needs_an_array(fn):
    with pytest.raises(TypeError) as e:
        fn([1.0, 2.0])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert notes(e.value) == ["while processing 'a'"]


def test_full_like_order_of_checks():
    with pytest.raises(TypeError) as e:
        kc.full_like([1.0], 1j)
    assert notes(e.value) == ["while processing 'a'"]
    with pytest.raises(TypeError) as e:
        kc.full_like(kc.zeros(2), 1j)
    assert notes(e.value) == ["while processing 'fill_value'"]
    assert kc.full_like(a=kc.zeros(2), fill_value=True).tolist() == [1.0, 1.0]


@pytest.mark.parametrize("fn", [kc.zeros_like, kc.ones_like, kc.empty_like, lambda a: kc.full_like(a, 1.0)])
def test_like_refuses_an_exclusively_borrowed_array(fn, exclusive):
    a = kc.array([1.0, 2.0])
    e = exclusive(a, lambda: fn(a))["error"]
    assert isinstance(e, RuntimeError)
    assert (str(e), notes(e)) == ("Already mutably borrowed", ["while processing 'a'"])


# ---- eye -----------------------------------------------------------------------------------

def ones_at(a):
    rows = a.tolist()
    assert all(v in (0.0, 1.0) for row in rows for v in row)
    return [(i, j) for i, row in enumerate(rows) for j, v in enumerate(row) if v == 1.0]


@pytest.mark.parametrize("args, kwargs, shape, ones", [
    ((3,), {}, (3, 3), [(0, 0), (1, 1), (2, 2)]),
    ((3, 2), {}, (3, 2), [(0, 0), (1, 1)]),
    ((3,), {"k": 1}, (3, 3), [(0, 1), (1, 2)]),
    ((3,), {"k": -1}, (3, 3), [(1, 0), (2, 1)]),
    ((2, 3, -1), {}, (2, 3), [(1, 0)]),
    ((2, 3, 2), {}, (2, 3), [(0, 2)]),
    ((3,), {"k": 3}, (3, 3), []),
    ((3,), {"k": -3}, (3, 3), []),
    ((3, None, 1), {}, (3, 3), [(0, 1), (1, 2)]),
    ((3,), {"m": None}, (3, 3), [(0, 0), (1, 1), (2, 2)]),
    ((1, 4), {"k": 2**31 - 1}, (1, 4), []),
    ((4, 1), {"k": -2**31}, (4, 1), []),
    ((True,), {}, (1, 1), [(0, 0)]),
    ((Indexy(2),), {"k": Indexy(1)}, (2, 2), [(0, 1)]),
])
def test_eye(args, kwargs, shape, ones):
    a = kc.eye(*args, **kwargs)
    assert a.shape == shape and not a.is_complex
    assert ones_at(a) == ones


def test_eye_empty_shapes():
    assert kc.eye(0).shape == (0, 0)
    assert kc.eye(2, 0).shape == (2, 0)
    assert kc.eye(0, 5, k=-2).shape == (0, 5)


def test_eye_huge_with_zero_columns_returns_at_once():
    t0 = time.perf_counter()
    a = kc.eye(2**62, 0)
    b = kc.eye(0, 2**62, k=-5)
    assert time.perf_counter() - t0 < 0.5
    assert a.shape == (2**62, 0) and b.shape == (0, 2**62)


def test_eye_limits():
    with pytest.raises(ValueError) as e:
        kc.eye(2**63, 0)
    assert str(e.value) == OVERFLOW
    with pytest.raises(ValueError) as e:
        kc.eye(2**32, 2**32)
    assert str(e.value) == OVERFLOW
    with pytest.raises(MemoryError):
        kc.eye(2**31, 2**31)


@pytest.mark.parametrize("args, kwargs, exc, param", [
    ((-1,), {}, OverflowError, "n"), ((2.0,), {}, TypeError, "n"), ((None,), {}, TypeError, "n"),
    ((2**64,), {}, OverflowError, "n"), ((2, -1), {}, OverflowError, "m"), ((2, 1.5), {}, TypeError, "m"),
    ((3,), {"k": None}, TypeError, "k"), ((3,), {"k": 1.0}, TypeError, "k"), ((3,), {"k": 2**31}, OverflowError, "k"),
    ((3,), {"k": -2**31 - 1}, OverflowError, "k"), ((-1, 1.5), {"k": None}, OverflowError, "n"),
])
def test_eye_argument_errors(args, kwargs, exc, param):
    with pytest.raises(exc) as e:
        kc.eye(*args, **kwargs)
    assert type(e.value) is exc
    assert notes(e.value) == [f"while processing '{param}'"]


def test_signatures():
    sigs = {"zeros": "(shape)", "ones": "(shape)", "empty": "(shape)", "full": "(shape, fill_value)",
            "zeros_like": "(a)", "ones_like": "(a)", "empty_like": "(a)", "full_like": "(a, fill_value)",
            "eye": "(n, m=None, k=0)"}
    for name, sig in sigs.items():
        fn = getattr(kc, name)
        assert fn.__text_signature__ == sig and fn.__doc__ is None
    assert kc.__all__[2:18] == ["array", "build_array", "zeros", "ones", "eye", "arange", "linspace", "full", "empty",
                                "zeros_like", "ones_like", "empty_like", "full_like", "logspace", "geomspace",
                                "meshgrid"]


def test_full_like_keeps_its_borrow_of_a_while_fill_value_converts():
    a = kc.array([1.0, 2.0])

    class WritesA:
        def __float__(self):
            a.fill(9.0)
            return 3.0

    with pytest.raises(RuntimeError) as e:
        kc.full_like(a, WritesA())
    assert str(e.value) == "Already borrowed"
    assert a.tolist() == [1.0, 2.0]
