"""Data holding ndarray elements: each element converts as its tolist result would."""
import sys

import pytest

import kel_core as kc

from helpers import bits, from_bits, run_python, values as row_major_values

ORIGINAL_TOLIST = kc.ndarray.tolist
QUIET_NAN = 0x7FF8_0000_0000_0001
SIGNALLING_NAN = 0x7FF0_0000_0000_0002


def parts(a):
    """(shape, element bits in row-major order, complex?) of an array."""
    flat = [complex(v) for v in row_major_values(a)]
    return a.shape, [(bits(v.real), bits(v.imag)) for v in flat], a.is_complex


def outcome(f, data):
    """What f(data) gives: ('ok', shape, element bits, complex?, code) or ('error', type, text)."""
    try:
        r = f(data)
    except Exception as e:  # noqa: BLE001 - the refusal itself is compared
        return ("error", type(e), str(e))
    code = None
    if isinstance(r, tuple):
        r, code = r
    return ("ok", *parts(r), code)


@pytest.fixture
def through_tolist(monkeypatch):
    """A context in which ndarray.tolist is a Python function calling the module's own, so that
    every ndarray goes through the call and the walk of its result."""
    class Through:
        def __enter__(self):
            monkeypatch.setattr(kc.ndarray, "tolist", lambda self: ORIGINAL_TOLIST(self))

        def __exit__(self, *exc):
            monkeypatch.setattr(kc.ndarray, "tolist", ORIGINAL_TOLIST)

    return Through()


def z(*shape):
    return kc.zeros(shape) if shape else kc.array(0.0)


def ar(data):
    return kc.array(data)


def column_major():
    return kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]).T


# (label, data as made by a function: fresh arrays for each call)
CASES = [
    ("three 0-d", lambda: [ar(1.5), ar(-0.0), ar(2.5)]),
    ("0-d and floats", lambda: [1.0, ar(2.0), 3]),
    ("float then 0-d then int", lambda: [0.5, ar(7.0), True]),
    ("two 1-d of 3", lambda: [ar([1, 2, 3]), ar([4, 5, 6])]),
    ("2-d elements", lambda: [ar([[1, 2], [3, 4]]), ar([[5, 6], [7, 8]])]),
    ("column-major element", lambda: [column_major(), column_major()]),
    ("nested lists of 0-d", lambda: [[ar(1.0), ar(2.0)], [ar(3.0), ar(4.0)]]),
    ("tuple of 0-d", lambda: (ar(1.0), ar(2.0))),
    ("tuple of 1-d", lambda: (ar([1.0]), ar([2.0]))),
    ("lone 0-d", lambda: ar(4.25)),
    ("lone 2-d", lambda: ar([[1.0], [2.0]])),
    ("complex 0-d", lambda: [ar(1 + 2j), ar(3.0)]),
    ("complex 0-d alone", lambda: ar(-1j)),
    ("complex 0-d zero imaginary", lambda: [ar(1.0).astype("complex"), 2.0]),
    ("complex 1-d", lambda: [ar([1j, 2]), ar([3, 4j])]),
    ("complex and python complex", lambda: [ar(1j), 2j, 3.0]),
    ("real 0-d then python complex", lambda: [ar(1.0), 2j]),
    ("complex in a tuple", lambda: (ar([1j]), (2.0,))),
    ("empty 1-d", lambda: [ar([]), ar([])]),
    ("empty complex", lambda: [ar([]).astype("complex")]),
    ("zero axis first", lambda: [z(0, 3), z(0, 3)]),
    ("zero axis in the middle", lambda: [z(2, 0, 3)]),
    ("zero axis complex", lambda: [z(2, 0).astype("complex"), z(2, 0)]),
    ("nan payloads", lambda: [ar(from_bits(QUIET_NAN)), ar(from_bits(SIGNALLING_NAN))]),
    ("ragged 1-d", lambda: [ar([1, 2]), ar([1, 2, 3])]),
    ("0-d then 1-d", lambda: [ar(1.0), ar([1.0])]),
    ("1-d then float", lambda: [ar([1.0]), 1.0]),
    ("float then 1-d", lambda: [1.0, ar([1.0])]),
    ("list then 1-d", lambda: [[1.0, 2.0], ar([1.0, 2.0])]),
    ("1-d then ragged list", lambda: [ar([1.0, 2.0]), [1.0]]),
    ("ragged complex", lambda: [ar([1j, 2]), ar([1j])]),
    ("0-d then str", lambda: [ar(1.0), "a"]),
    ("complex then str", lambda: [ar(1j), "a"]),
    ("0-d then None", lambda: [ar(1.0), None]),
]


@pytest.mark.parametrize("f", [kc.array, kc.ndarray, kc.build_array], ids=["array", "ndarray", "build_array"])
@pytest.mark.parametrize("label, make", CASES, ids=[c[0] for c in CASES])
def test_elements_convert_as_their_tolist(f, label, make, through_tolist):
    got = outcome(f, make())
    with through_tolist:
        expected = outcome(f, make())
    assert got == expected


@pytest.mark.parametrize("data, shape, values, is_complex", [
    (lambda: [ar(1.5), ar(-0.0), ar(2.5)], (3,), [1.5, -0.0, 2.5], False),
    (lambda: [1.0, ar(2.0), 3], (3,), [1.0, 2.0, 3.0], False),
    (lambda: [ar([1, 2, 3]), ar([4, 5, 6])], (2, 3), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0], False),
    (lambda: [column_major()], (1, 3, 2), [1.0, 4.0, 2.0, 5.0, 3.0, 6.0], False),
    (lambda: [[ar(1.0)], [ar(2.0)]], (2, 1), [1.0, 2.0], False),
    (lambda: [ar(1 + 2j), ar(3.0)], (2,), [1 + 2j, 3 + 0j], True),
    (lambda: [ar(1.0).astype("complex"), 2.0], (2,), [1 + 0j, 2 + 0j], True),
    (lambda: [ar([1j, 2]), ar([3, 4j])], (2, 2), [1j, 2 + 0j, 3 + 0j, 4j], True),
    (lambda: [ar([]).astype("complex")], (1, 0), [], False),
    (lambda: [z(0, 3), z(0, 3)], (2, 0), [], False),
    (lambda: [z(2, 0, 3)], (1, 2, 0), [], False),
])
def test_elements_values_and_shapes(data, shape, values, is_complex):
    a = kc.array(data())
    assert a.shape == shape
    assert [repr(v) for v in row_major_values(a)] == [repr(v) for v in values]
    assert a.is_complex is is_complex


@pytest.mark.parametrize("data", [
    [ar([1, 2]), ar([1, 2, 3])],
    [ar(1.0), ar([1.0])],
    [ar([1.0]), 1.0],
    [1.0, ar([1.0])],
    [[1.0, 2.0], ar([1.0])],
])
def test_ragged_elements(data):
    with pytest.raises(ValueError, match="^All sub-arrays must have the same shape$"):
        kc.array(data)
    with pytest.raises(ValueError, match="^All sub-arrays must have the same shape$"):
        kc.build_array(data)


def test_ragged_complex_elements():
    with pytest.raises(ValueError, match="^All sub-arrays must have the same shape$"):
        kc.array([ar([1j, 2]), ar([1j])])
    with pytest.raises(ValueError, match="^All sub-arrays must have the same shape$"):
        kc.array([ar([1j, 2]), ar(1.0)])


@pytest.mark.parametrize("data, code", [
    ([ar(1.0), ar(2.0)], 0),
    ([True, ar(1.0)], 0),
    ([ar([]), []], 1),
    ([ar([[1.0]]), [[True]]], 0),
])
def test_build_array_kinds_of_elements(data, code):
    assert kc.build_array(data)[1] == code


@pytest.mark.parametrize("data", [[ar(1j)], [ar([1.0, 2j])], ar(1j), [1, ar(2j)]])
def test_build_array_refuses_complex_elements(data):
    with pytest.raises(TypeError, match="^non-numeric element$"):
        kc.build_array(data)


def test_element_changed_by_an_earlier_float(through_tolist):
    class Fills:
        def __init__(self, target, calls):
            self.target, self.calls = target, calls

        def __float__(self):
            self.calls.append(1)
            self.target.fill(9.0)
            return 1.0

    def run():
        x, y, calls = ar(0.0), ar([0.0]), []
        a = kc.array([Fills(x, calls), x])  # the fast pass, then the walk, read the first item
        b = kc.array([[Fills(y, calls)], y])
        return a.tolist(), b.tolist(), len(calls)

    got = run()
    with through_tolist:
        expected = run()
    assert got == expected == ([1.0, 9.0], [[1.0], [9.0]], 3)


def test_element_exclusively_borrowed_is_unsupported():
    a = kc.array([1.0, 2.0])
    with pytest.raises(TypeError, match="^Unsupported data type$"):
        a[0] = [a]
    with pytest.raises(TypeError, match="^Unsupported data type$"):
        a[0] = [kc.array(1.0), a]
    assert a.tolist() == [1.0, 2.0]


def nest(x, n):
    for _ in range(n):
        x = [x]
    return x


@pytest.mark.parametrize("f", [kc.array, kc.build_array], ids=["array", "build_array"])
@pytest.mark.parametrize("make", [lambda: ar(1.0), lambda: ar(1j), lambda: ar([[1.0, 2.0]]),
                                  lambda: ar([[1j]])], ids=["0-d", "complex 0-d", "2-d", "complex 2-d"])
def test_nesting_limit_is_the_same(f, make, through_tolist):
    saved = sys.getrecursionlimit()
    frames = 0
    frame = sys._getframe()
    while frame:
        frames, frame = frames + 1, frame.f_back
    limit = frames + 60
    depths = range(limit - 8, limit + 2)
    try:
        sys.setrecursionlimit(limit)
        got = [outcome(f, nest(make(), n))[:2] for n in depths]
        with through_tolist:
            expected = [outcome(f, nest(make(), n))[:2] for n in depths]
    finally:
        sys.setrecursionlimit(saved)
    assert got == expected
    assert got[0] != got[-1] == ("error", RecursionError)


def test_elements_at_the_end_of_the_stack_are_a_recursion_error():
    # Without a recursion limit in the way, the nesting runs into the end of the thread's stack:
    # elements met at each depth about the deepest one reached end in RecursionError or convert.
    out = run_python("""
        import sys, threading
        import kel_core as kc
        sys.setrecursionlimit(10**8)
        seen = set()

        def nest(x, n):
            for _ in range(n):
                x = [x]
            return x

        def converts(f, x, n):
            try:
                f(nest(x, n))
                return True
            except RecursionError:
                return False

        def run():
            for f in (kc.array, kc.build_array):
                for x in (kc.array(1.0), kc.array(1j), kc.array([[1.0] * 8] * 2), kc.zeros((1,) * 8)):
                    lo, hi = 1, 10**6
                    while lo < hi:
                        mid = (lo + hi + 1) // 2
                        lo, hi = (mid, hi) if converts(f, x, mid) else (lo, mid - 1)
                    seen.update(converts(f, x, n) for n in range(lo - 30, lo + 3))

        threading.stack_size(1 << 21)
        t = threading.Thread(target=run)
        t.start()
        t.join()
        print(sorted(seen))
    """, timeout=300)
    assert out.split() == ["[False,", "True]"]


def test_deep_nesting_of_elements():
    a = kc.array(nest(ar([1.0, 2.0]), 150))
    assert a.shape == (1,) * 150 + (2,)
    assert row_major_values(a) == [1.0, 2.0]


def test_replaced_tolist_is_called(monkeypatch):
    calls = []

    def tolist(self):
        calls.append(1)
        return [7.0, 8.0]

    monkeypatch.setattr(kc.ndarray, "tolist", tolist)
    x = ar(1.0)
    assert kc.array([x, x]).shape == (2, 2)
    assert kc.build_array(x)[1] == 0
    monkeypatch.setattr(kc.ndarray, "tolist", ORIGINAL_TOLIST)
    assert kc.array([x, x]).tolist() == [1.0, 1.0]
    assert len(calls) == 3


def test_deleted_tolist_is_unsupported(monkeypatch):
    monkeypatch.delattr(kc.ndarray, "tolist")
    x = ar(1.0)
    with pytest.raises(TypeError, match="^Unsupported data type$"):
        kc.array([x])
    with pytest.raises(TypeError, match="^non-numeric element$"):
        kc.build_array([x])


def test_float_given_to_the_class_is_used(monkeypatch):
    monkeypatch.setattr(kc.ndarray, "__float__", lambda self: 5.0, raising=False)
    assert kc.array([ar([1.0, 2.0]), ar([3.0])]).tolist() == [5.0, 5.0]


def test_attribute_lookup_given_to_the_class_is_used(monkeypatch):
    def lookup(self, name):
        if name == "tolist":
            return lambda: [3.0]
        return object.__getattribute__(self, name)

    monkeypatch.setattr(kc.ndarray, "__getattribute__", lookup)
    x = ar(1.0)
    a = kc.array([x, x])
    monkeypatch.undo()
    assert a.tolist() == [[3.0], [3.0]]
