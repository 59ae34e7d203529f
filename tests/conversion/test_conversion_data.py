"""Python data into arrays: array(), ndarray(data) and build_array()."""
import math
import sys

import pytest

import kel_core as kc

from helpers import Indexy, values as row_major_values


def parts(a):
    """(shape, values, complex?) of an array, values flattened in row-major order."""
    flat = row_major_values(a)
    return a.shape, flat, any(isinstance(v, complex) for v in flat)


class Floaty:
    def __init__(self, v, calls=None):
        self.v = v
        self.calls = calls

    def __float__(self):
        if self.calls is not None:
            self.calls.append(self.v)
        return self.v


class BadFloatIndex:
    """__float__ refuses, __index__ answers."""

    def __init__(self, v):
        self.v = v

    def __float__(self):
        raise ValueError("no float")

    def __index__(self):
        return self.v


class ToList:
    def __init__(self, value):
        self.value = value

    def tolist(self):
        return self.value


class FloatAndToList(ToList):
    def __float__(self):
        return 9.0


class FloatSub(float):
    pass


class ListSub(list):
    def __len__(self):
        raise AssertionError("not called")

    def __getitem__(self, i):
        raise AssertionError("not called")

    def __iter__(self):
        raise AssertionError("not called")


class TupleSub(tuple):
    def __iter__(self):
        raise AssertionError("not called")


@pytest.mark.parametrize("data, shape, values, is_complex", [
    (3.5, (), [3.5], False),
    (7, (), [7.0], False),
    (True, (), [1.0], False),
    (2 + 3j, (), [2 + 3j], True),
    ([], (0,), [], False),
    ((), (0,), [], False),
    ([[]], (1, 0), [], False),
    ([[], []], (2, 0), [], False),
    ([[[]]], (1, 1, 0), [], False),
    (((), ()), (2, 0), [], False),
    ([1, 2.5, True], (3,), [1.0, 2.5, 1.0], False),
    ([[1, 2], [3, 4]], (2, 2), [1.0, 2.0, 3.0, 4.0], False),
    (((1, 2), (3, 4)), (2, 2), [1.0, 2.0, 3.0, 4.0], False),
    ([[1, 2], (3, 4)], (2, 2), [1.0, 2.0, 3.0, 4.0], False),
    ([1, 2j], (2,), [1 + 0j, 2j], True),
    ([[1, 2j], [3, 4]], (2, 2), [1, 2j, 3, 4], True),
    ([(1, 2j)], (1, 2), [1, 2j], True),
    ([[[1], [2]], [[3], [4]]], (2, 2, 1), [1.0, 2.0, 3.0, 4.0], False),
    (10**300, (), [1e300], False),
    (FloatSub(1.25), (), [1.25], False),
    ([FloatSub(1.25), Floaty(2.5)], (2,), [1.25, 2.5], False),
    (Indexy(4), (), [4.0], False),
    (Indexy(2**70), (), [float(2**70)], False),
    (BadFloatIndex(-7), (), [-7.0], False),
    (ListSub([1.0, 2.0]), (2,), [1.0, 2.0], False),
    (ListSub([ListSub([1.0]), ListSub([2.0])]), (2, 1), [1.0, 2.0], False),
    (TupleSub((1.0, 2j)), (2,), [1.0, 2j], True),
    (ToList([[1.0, 2.0]]), (1, 2), [1.0, 2.0], False),
    (ToList(ToList([3])), (1,), [3.0], False),
    ([ToList([1, 2]), ToList([3, 4])], (2, 2), [1.0, 2.0, 3.0, 4.0], False),
    (ToList([1j]), (1,), [1j], True),
    (FloatAndToList([1, 2]), (), [9.0], False),
    (complex(-0.0, math.inf), (), [complex(-0.0, math.inf)], True),
])
def test_array_accepts(data, shape, values, is_complex):
    a = kc.array(data)
    assert type(a) is kc.ndarray
    got_shape, got_values, got_complex = parts(a)
    assert got_shape == shape
    assert got_complex == is_complex
    assert got_values == values
    assert [math.copysign(1, v.real) for v in got_values] == [math.copysign(1, v.real) for v in values]


@pytest.mark.parametrize("data", [[[1, 2], [3]], [1, [2]], [[1], 2], [[1, 2], (3,)], [(1, 2j), (3,)],
                                  [[[1]], [[1, 2]]], [[], [1]], ToList([[1], [2, 3]])])
def test_array_ragged(data):
    with pytest.raises(ValueError) as e:
        kc.array(data)
    assert str(e.value) == "All sub-arrays must have the same shape"


@pytest.mark.parametrize("data", ["1.5", b"1", None, {1: 2}, {1}, range(3), [1, "a"], 10**400, [10**400],
                                  BadFloatIndex(2**40), (1, None), [(1, 2), "x"], Indexy(2**1100),
                                  ToList("ab"), object(), iter([1.0])])
def test_array_unsupported(data):
    with pytest.raises(TypeError) as e:
        kc.array(data)
    assert str(e.value) == "Unsupported data type"


def test_tolist_that_raises_is_unsupported():
    class Raises:
        def tolist(self):
            raise KeyError("boom")

    with pytest.raises(TypeError, match="^Unsupported data type$"):
        kc.array(Raises())


def test_two_passes_call_float_again():
    # Real pass: the fast pass, then the nesting rule from the first item; then the
    # complex-aware pass: three __float__ calls in all.
    calls = []
    a = kc.array([Floaty(1.5, calls), 2j])
    assert a.tolist() == [1.5 + 0j, 2j]
    assert calls == [1.5, 1.5, 1.5]


@pytest.mark.parametrize("make, values, calls", [
    # A complex number after exact floats ends the real pass without a call.
    (lambda c: [1.0, 2j, Floaty(3.0, c)], [1, 2j, 3], [3.0]),
    (lambda c: [2j, Floaty(1.5, c)], [2j, 1.5], [1.5]),
    # A __float__ before it runs in both walks of the real pass and again in the complex pass.
    (lambda c: [1.0, Floaty(1.5, c), 2j], [1, 1.5, 2j], [1.5, 1.5, 1.5]),
    (lambda c: [Floaty(0.5, c), 1, 2j, Floaty(2.5, c)], [0.5, 1, 2j, 2.5], [0.5, 0.5, 0.5, 2.5]),
    (lambda c: (1j, Floaty(4.0, c), 5), [1j, 4, 5], [4.0]),
])
def test_complex_lists_call_float_as_the_passes_say(make, values, calls):
    got = []
    a = kc.array(make(got))
    assert a.is_complex and row_major_values(a) == values
    assert got == calls


@pytest.mark.parametrize("data, shape, values", [
    ([complex(i, -2 * i) for i in range(5)], (5,), [complex(i, -2 * i) for i in range(5)]),
    ([complex(-0.0, math.inf), -0.0, 3, True, complex(math.nan, 0)], (5,),
     [complex(-0.0, math.inf), complex(-0.0, 0), 3, 1, complex(math.nan, 0)]),
    ([1j] * 3 + [FloatSub(2.0), ToList(4j)], (5,), [1j, 1j, 1j, 2, 4j]),
    ([[1j, 2.0], (3, 4j)], (2, 2), [1j, 2, 3, 4j]),
    ([1j, ToList([2j])], None, "All sub-arrays must have the same shape"),
    ([1.5, 2j, [3j]], None, "All sub-arrays must have the same shape"),
    ([1j, 2, 10**400], None, "Unsupported data type"),
    ([1j, "x"], None, "Unsupported data type"),
])
def test_complex_lists(data, shape, values):
    if shape is None:
        with pytest.raises((TypeError, ValueError), match=f"^{values}$"):
            kc.array(data)
        return
    a = kc.array(data)
    assert a.shape == shape and a.is_complex
    # repr keeps the sign of a zero and shows a NaN
    assert [repr(v) for v in row_major_values(a)] == [repr(complex(v)) for v in values]


def test_ragged_real_pass_falls_back_to_complex_pass():
    calls = []
    with pytest.raises(ValueError, match="^All sub-arrays must have the same shape$"):
        kc.array([[Floaty(1.0, calls)], [1.0, 2.0]])
    assert calls == [1.0, 1.0]


def test_ndarray_input_goes_through_its_tolist():
    src = kc.array([[1, 2j], [3, 4]])
    a = kc.array(src)
    assert a is not src
    assert a.tolist() == src.tolist()
    assert kc.ndarray(kc.array([[1.0], [2.0]])).tolist() == [[1.0], [2.0]]


def test_constructor():
    a = kc.ndarray([[1, 2], [3, 4]])
    assert type(a) is kc.ndarray
    assert a.tolist() == [[1.0, 2.0], [3.0, 4.0]]
    assert kc.ndarray(data=2j).tolist() == 2j
    with pytest.raises(TypeError, match="^Unsupported data type$"):
        kc.ndarray("x")
    with pytest.raises(TypeError):
        kc.ndarray()
    with pytest.raises(TypeError):
        kc.ndarray([1], [2])
    with pytest.raises(TypeError):
        kc.ndarray(dat=[1])


def test_array_arguments():
    assert kc.array(data=[1]).tolist() == [1.0]
    with pytest.raises(TypeError, match=r"array\(\) missing 1 required positional argument: 'data'"):
        kc.array()
    with pytest.raises(TypeError, match=r"array\(\) takes 1 positional argument but 2 were given"):
        kc.array(1, 2)
    assert kc.array.__text_signature__ == "(data)"
    assert kc.array.__doc__ is None


def test_result_owns_its_values():
    data = [1.0, 2.0]
    a = kc.array(data)
    data[0] = 5.0
    assert a.tolist() == [1.0, 2.0]


# ---- lists that change, depth ---------------------------------------------------------------

class Clearing:
    """Empties the list it sits in when converted."""

    def __init__(self, target):
        self.target = target

    def __float__(self):
        self.target.clear()
        return 1.0


class Replacing:
    """Replaces the later items of its list with strings when converted."""

    def __init__(self, target):
        self.target = target

    def __float__(self):
        for i in range(1, len(self.target)):
            self.target[i] = "gone"
        return 1.0


def test_list_emptied_while_converted():
    data = [None, 2.0, 3.0]
    data[0] = Clearing(data)
    a = kc.array(data)
    values = a.tolist()
    assert len(values) <= 3 and values[0] == 1.0


def test_list_items_replaced_while_converted():
    data = [None, 2.0, 3.0]
    data[0] = Replacing(data)
    try:
        a = kc.array(data)
    except TypeError as e:
        assert str(e) == "Unsupported data type"
    else:
        assert a.tolist()[0] == 1.0
    data = [None, [2.0], [3.0]]
    data[0] = Replacing(data)
    with pytest.raises((TypeError, ValueError)):
        kc.array(data)


def complex_list_changed(case):
    """Lists with complex numbers whose later items change the list while converted."""
    if case == "cleared after leading numbers":
        d = [1j, 2.0, None, 4.0]
        d[2] = Clearing(d)
    elif case == "replaced after a leading number":
        d = [1j, None, 3.0]
        d[1] = Replacing(d)
    elif case == "outer cleared from an inner row":
        d = [[1j, 2.0], [3.0, None]]
        d[1][1] = Clearing(d)
    elif case == "outer cleared by its own item":
        d = [[1j, 2.0], None]
        d[1] = Clearing(d)
    elif case == "real pass sees the replacement":
        d = [2.0, None, 1j]
        d[1] = Replacing(d)
    elif case == "real pass clears first":
        d = [None, 1j, 5]
        d[0] = Clearing(d)
    else:
        inner = [1j, None, 3]
        inner[1] = Clearing(inner)
        d = [inner, [4, 5, 6]]
    return d


# The complex pass converts the items as they stood when it reached the first item that runs
# code; captured from the conversion that copied every list before reading it.
@pytest.mark.parametrize("case, expected", [
    ("cleared after leading numbers", [1j, 2 + 0j, 1 + 0j, 4 + 0j]),
    ("replaced after a leading number", [1j, 1 + 0j, 3 + 0j]),
    ("outer cleared from an inner row", [[1j, 2 + 0j], [3 + 0j, 1 + 0j]]),
    ("outer cleared by its own item", (ValueError, "All sub-arrays must have the same shape")),
    ("real pass sees the replacement", (TypeError, "Unsupported data type")),
    ("real pass clears first", [1.0]),
    ("inner row cleared by its own item", [[1j, 1 + 0j, 3 + 0j], [4 + 0j, 5 + 0j, 6 + 0j]]),
])
def test_complex_list_changed_while_converted(case, expected):
    data = complex_list_changed(case)
    if isinstance(expected, tuple):
        with pytest.raises(expected[0]) as e:
            kc.array(data)
        assert str(e.value) == expected[1]
    else:
        assert kc.array(data).tolist() == expected


@pytest.mark.parametrize("n", [2, 5, 1000])
def test_complex_list_read_in_place_keeps_values_and_references(n):
    zs = [complex(i * 0.5, -i) if i % 3 else float(i) if i % 2 else i for i in range(n)]
    before = [sys.getrefcount(z) for z in zs[:5]]
    a = kc.array(zs)
    assert a.tolist() == [complex(z) for z in zs]
    assert [sys.getrefcount(z) for z in zs[:5]] == before
    assert kc.array(tuple(zs)).tolist() == a.tolist()


def test_nested_list_shrinking_in_each_pass():
    inner = [1.0, 2.0]
    data = [[Floaty(0.5)], inner]
    data[0][0] = Clearing(data)
    try:
        kc.array(data)
    except (TypeError, ValueError):
        pass


def test_item_kept_alive_while_its_float_runs():
    class Dropping:
        def __float__(self):
            del holder[:]
            return 4.0

    holder = [Dropping(), Dropping()]
    assert kc.array(holder).tolist()[0] == 4.0
    holder = [Dropping(), 1j]
    kc.array(holder)


def test_self_containing_list_is_a_recursion_error():
    a = []
    a.append(a)
    with pytest.raises(RecursionError):
        kc.array(a)
    with pytest.raises(RecursionError):
        kc.build_array(a)
    t = [1j]
    t.append(t)
    with pytest.raises(RecursionError):
        kc.array(t)


def test_endless_tolist_is_a_recursion_error():
    class Endless:
        def tolist(self):
            return Endless()

    with pytest.raises(RecursionError):
        kc.array(Endless())
    with pytest.raises(RecursionError):
        kc.build_array(Endless())


def test_deep_but_finite_nesting():
    data = 1.0
    for _ in range(200):
        data = [data]
    a = kc.array(data)
    assert a.shape == (1,) * 200
    b, code = kc.build_array(data)
    assert b.shape == (1,) * 200 and code == 0


# ---- build_array ----------------------------------------------------------------------------

@pytest.mark.parametrize("data, shape, values, code", [
    ([1.5, True], (2,), [1.5, 1.0], 0),
    ([[True], [False]], (2, 1), [1.0, 0.0], 2),
    ([True, 1], (2,), [1.0, 1.0], 1),
    ([], (0,), [], 1),
    ([[]], (1, 0), [], 1),
    (True, (), [1.0], 2),
    (False, (), [0.0], 2),
    (5, (), [5.0], 1),
    (2.5, (), [2.5], 0),
    (((1, 2), (3, 4)), (2, 2), [1.0, 2.0, 3.0, 4.0], 1),
    ([[1, 2], [3, 4.5]], (2, 2), [1.0, 2.0, 3.0, 4.5], 0),
    ([[True, 2]], (1, 2), [1.0, 2.0], 1),
    ([FloatSub(0.5)], (1,), [0.5], 0),
    (ToList([True]), (1,), [1.0], 2),
    (FloatAndToList([1, 2]), (2,), [1.0, 2.0], 1),
    ([ToList([1.5]), [2]], (2, 1), [1.5, 2.0], 0),
    (2**80, (), [float(2**80)], 1),
])
def test_build_array(data, shape, values, code):
    a, c = kc.build_array(data)
    assert type(a) is kc.ndarray and type(c) is int
    got_shape, got_values, is_complex = parts(a)
    assert (got_shape, got_values, c) == (shape, values, code)
    assert not is_complex


@pytest.mark.parametrize("data", [[1j], ["a"], [1, "a"], None, "1", Floaty(1.0), [Indexy(3)], 1j, [[1], [None]]])
def test_build_array_non_numeric(data):
    with pytest.raises(TypeError) as e:
        kc.build_array(data)
    assert str(e.value) == "non-numeric element"


@pytest.mark.parametrize("data", [[10**400], 10**400, [[1.0], [10**400]], (10**400, "a"), [1.5, -10**400]])
def test_build_array_reports_int_overflow(data):
    with pytest.raises(OverflowError):
        kc.build_array(data)


@pytest.mark.parametrize("data", [[[1, 2], [3]], [1, [2]], [[True], [1, 2]]])
def test_build_array_ragged(data):
    with pytest.raises(ValueError, match="^All sub-arrays must have the same shape$"):
        kc.build_array(data)


def test_build_array_doc():
    assert kc.build_array.__text_signature__ == "(data)"
    lines = kc.build_array.__doc__.splitlines()
    assert len(lines) == 2 and lines[1] == "非数值/不规则数据返回错误，由 Python 侧回退。"


# ---- assigned values --------------------------------------------------------------------------

@pytest.mark.parametrize("value, row", [
    ((5, 6), [5.0, 6.0]),
    ([True, 7], [1.0, 7.0]),
    (ToList([8, 9]), [8.0, 9.0]),
    (kc.array([3.0, 4.0]), [3.0, 4.0]),
    (kc.array([[1, 2, 3], [4, 5, 6]]).T[1], [2.0, 5.0]),
])
def test_assigned_values(value, row):
    a = kc.array([[0.0, 0.0], [1.0, 1.0]])
    a[0] = value
    assert a.tolist() == [row, [1.0, 1.0]]


@pytest.mark.parametrize("value, expected", [(Floaty(2.5), 2.5), (Indexy(3), 3.0), (True, 1.0), (kc.array(6.0), 6.0)])
def test_assigned_scalars(value, expected):
    a = kc.array([0.0, 0.0])
    a[1] = value
    assert a.tolist() == [0.0, expected]


def test_assigning_an_array_into_itself():
    a = kc.array([[1.0, 2.0], [3.0, 4.0]])
    with pytest.raises(TypeError) as e:
        a[0] = a
    assert str(e.value) == "Unsupported data type"
    assert a.tolist() == [[1.0, 2.0], [3.0, 4.0]]


@pytest.mark.parametrize("value, exc, text", [("x", TypeError, "Unsupported data type"),
                                              ([[1], [2, 3]], ValueError, "All sub-arrays must have the same shape")])
def test_assigned_value_errors(value, exc, text):
    a = kc.array([1.0, 2.0])
    with pytest.raises(exc) as e:
        a[0] = value
    assert str(e.value) == text


def test_assigned_self_containing_list():
    a = kc.array([1.0, 2.0])
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        a[0] = loop
