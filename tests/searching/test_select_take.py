import pytest

import kel_core as kc
from helpers import NAN, notes, run_python

A = kc.array


def child(code):
    return run_python(code, 60).splitlines()


# ---- select_qz ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "conds, choices, default, result",
    [
        ([[1, 0, 1], [1, 1, 0]], [[10, 10, 10], [20, 20, 20]], -1, [20, 20, 10]),  # the last true wins
        ([[0, NAN, -0.0]], [[1, 2, 3]], None, [0, 2, 0]),
        ([[[1, 0], [0, 0]], [1, 1, 1]], [[[5, 5], [5, 5]], [7, 8, 9]], 0.5, [[7, 8], [9, 0.5]]),  # a pair of 3 writes 3
        ([[1, 1, 1], [1, 1]], [[1, 2, 3], [9, 9, 9, 9]], 0, [9, 9, 3]),  # per-pair count
        ([5.0], [[4, 3]], 0, 4),
        ([[1 + 0j, 1j]], [[2j, 3]], 0, [0, 0]),  # data only
    ],
)
def test_select_qz(conds, choices, default, result):
    kw = {} if default is None else {"default": default}
    r = kc.select_qz([A(c) for c in conds], [A(c) for c in choices], **kw)
    assert r.tolist() == result and r.shape == A(conds[0]).shape and not r.is_complex


@pytest.mark.parametrize(
    "conds, choices, default, exc, text, note",
    [
        ((A([1.0]),), [A([1.0])], 0, TypeError, "'tuple' object is not an instance of 'list'", "condlist"),
        ([A([1.0])], A([1.0]), 0, TypeError, "'ndarray' object is not an instance of 'list'", "choicelist"),
        ([A([1.0])], [A([1.0])], None, TypeError, "must be real number, not NoneType", "default"),
        ((), [], None, TypeError, "'tuple' object is not an instance of 'list'", "condlist"),  # list tests first
        ([], [], 0, ValueError, "condlist must not be empty", None),
        ([A([1.0])] * 2, [A([1.0])] * 3, 0, ValueError, "condlist and choicelist must have the same length", None),
        ([A([1.0]), [1.0]], [A([1.0])] * 2, 0, TypeError, "'list' object is not an instance of 'ndarray'", None),
        ([A([1.0])], [5], 0, TypeError, "'int' object is not an instance of 'ndarray'", None),
        ([A([[1.0, 0], [1, 1]]).T], [A([1.0])], 0, ValueError, "Non-contiguous condition array", None),
        ([A([1.0]), A([[1.0, 0], [1, 1]]).T], [A([1.0]), A([1.0])], 0, ValueError, "Non-contiguous condition array", None),
        ([A([1.0, 1.0])], [A([[1.0, 0], [1, 1]]).T], 0, ValueError, "Non-contiguous choice array", None),
    ],
)
def test_select_qz_errors(conds, choices, default, exc, text, note):
    with pytest.raises(exc) as e:
        kc.select_qz(conds, choices, default)
    assert str(e.value).replace("'builtins.ndarray'", "'ndarray'") == text
    assert notes(e.value) == ([] if note is None else [f"while processing '{note}'"])


def test_select_qz_layouts_and_borrows(exclusive):
    col = A([[1.0, 2.0, 3.0]]).T  # (3, 1): the only axis longer than 1 has stride 1
    assert kc.select_qz([A([[1.0], [0.0], [1.0]])], [col]).tolist() == [[1], [0], [3]]
    c = A([1.0])
    box = exclusive(c, lambda: kc.select_qz([c], [A([2.0])]))
    assert str(box["error"]) == "Already mutably borrowed"


# ---- ix_qz and _arange_arrays ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, shapes, vals",
    [
        (([0, 1], [2, 3, 4]), [(2, 1), (1, 3)], [[[0], [1]], [[2, 3, 4]]]),
        (([[1, 2], [3, 4]],), [(4,)], [[1, 2, 3, 4]]),
        (([True, False],), [(2,)], [[1.0, 0.0]]),
        ((5, [], [[1], [2]]), [(1, 1, 1), (1, 0, 1), (1, 1, 2)], [[[[5]]], [[]], [[[1, 2]]]]),
        ((), [], []),
    ],
)
def test_ix_qz(args, shapes, vals):
    r = kc.ix_qz(args)
    assert type(r) is tuple and [x.shape for x in r] == shapes and [x.tolist() for x in r] == vals


@pytest.mark.parametrize(
    "args, exc, text, note",
    [
        ([1, 2], TypeError, "'list' object is not an instance of 'tuple'", "args"),
        (([1], "ab"), TypeError, "Unsupported data type", None),
        (([[1], [1, 2]],), ValueError, "All sub-arrays must have the same shape", None),
    ],
)
def test_ix_qz_errors(args, exc, text, note):
    with pytest.raises(exc) as e:
        kc.ix_qz(args)
    assert str(e.value) == text and notes(e.value) == ([] if note is None else [f"while processing '{note}'"])


@pytest.mark.parametrize(
    "shape, result",
    [((2, 3), [[0, 1], [0, 1, 2]]), (4, [[0, 1, 2, 3]]), ((), []), ((0,), [[]]), ([1, 0], [[0], []])],
)
def test_arange_arrays(shape, result):
    r = kc._arange_arrays(shape)
    assert type(r) is tuple and [x.tolist() for x in r] == result


@pytest.mark.parametrize(
    "shape, exc, text",
    [("ab", TypeError, "Shape must be a tuple or integer"), ((1.5,), TypeError, "'float' object cannot be interpreted as an integer"), (-1, TypeError, "Shape must be a tuple or integer")],
)
def test_arange_arrays_errors(shape, exc, text):
    with pytest.raises(exc) as e:
        kc._arange_arrays(shape)
    assert str(e.value) == text and notes(e.value) == []


def test_arange_arrays_total_is_checked_in_a_child():
    out = child("""
        import kel_core as kc
        for shape in [(2**62,), (2**59, 2**59), (2**63, 2**63, 4)]:
            try:
                kc._arange_arrays(shape)
            except MemoryError:
                print("MemoryError")
    """)
    assert out == ["MemoryError"] * 3


# ---- take -----------------------------------------------------------------------------------------

T = [[10, 11, 12], [13, 14, 15]]


@pytest.mark.parametrize(
    "indices, result",
    [
        ([4, 0, 9], [14, 10, 0.0]),
        ([-1], [10]),
        ([2.7], [12]),
        ([NAN, -1e300, 1e300], [10, 10, 0.0]),
        ([[5, 1]], [15, 11]),
        (3.0, [13]),
        ([], []),
    ],
)
def test_take_flat(indices, result):
    r = A(T).take(A(indices), None)
    assert r.tolist() == result and r.shape == (len(result),)


@pytest.mark.parametrize(
    "indices, axis, shape, result",
    [
        ([2, 0], 1, (2, 2), [[12, 10], [15, 13]]),
        ([-1], 1, (2, 1), [[12], [15]]),
        ([7], 1, (2, 1), [[12], [15]]),
        ([-7], -1, (2, 1), [[12], [15]]),
        ([0, 0, 1], 0, (3, 3), [[10, 11, 12], [10, 11, 12], [13, 14, 15]]),
        ([1.9, NAN], 0, (2, 3), [[13, 14, 15], [10, 11, 12]]),
        ([], 1, (2, 0), [[], []]),
        ([], 0, (0, 3), []),
    ],
)
def test_take_axis(indices, axis, shape, result):
    r = A(T).take(A(indices), axis)
    assert r.shape == shape and r.tolist() == result


# Positions as the method reads them: negative ones count from the end, any still outside
# the axis takes its last entry.
def clamp(p, n):
    p = int(p)
    p = p + n if p < 0 else p
    return p if 0 <= p < n else n - 1


@pytest.mark.parametrize("indices", [
    [3, 1, 4, 1, 5, 9, 2, 6],  # scattered, one repeated
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9],  # one run: the whole axis
    [2, 3, 4, 8, 9, 0, 1, 1, 2, 3],  # runs of several, a run restarting at a repeat
    [9, 8, 7, -1, -2, 12, -20, 0],  # descending, negative, past either end
    [5],
], ids=["scattered", "whole axis", "runs", "descending and clamped", "one"])
@pytest.mark.parametrize("shape, axis", [((3, 10), 1), ((3, 10), -1), ((10, 4), 0), ((2, 10, 3), 1), ((2, 3, 10), 2)])
def test_take_axis_against_the_positions(indices, shape, axis):
    n = 1
    for d in shape:
        n *= d
    a = kc.reshape(kc.arange(0.0, float(n), 1.0), shape)
    values = a.tolist()
    k = axis % len(shape)

    def pick(v, level):
        if level == k:
            return [v[clamp(p, shape[k])] if level + 1 == len(shape) else pick(v[clamp(p, shape[k])], level + 1)
                    for p in indices]
        return [pick(x, level + 1) if level + 1 < len(shape) else x for x in v]

    r = a.take(A([float(p) for p in indices]), axis)
    assert r.shape == tuple(len(indices) if i == k else d for i, d in enumerate(shape))
    assert r.tolist() == pick(values, 0)


def test_take_conversions_layouts_and_errors():
    t = A(T).T  # (3, 2): [[10, 13], [11, 14], [12, 15]]
    assert t.take(A([1, 4]), None).tolist() == [13, 12]
    assert t.take(A([1]), 0).tolist() == [[11, 14]]
    c = A([1 + 1j, 2 - 2j])
    assert not c.take(A([1]), None).is_complex and c.take(A([1]), 0).tolist() == [2]
    s = A([1.0, 0.0, 2.0])
    assert s.take(s, None).tolist() == [0.0, 1.0, 2.0]  # its own indices
    for arr, axis in [(A(T), 2), (A(T), -3), (A(5.0), 0), (A(5.0), -1)]:
        with pytest.raises(ValueError, match="^Axis out of bounds$"):
            arr.take(A([0]), axis)
    with pytest.raises(TypeError) as e:
        A(T).take(A([0]), 1.0)
    assert notes(e.value) == ["while processing 'axis'"]
    with pytest.raises(OverflowError):
        A(T).take(A([0]), 2**64)
    with pytest.raises(TypeError) as e:
        A(T).take([0], None)
    assert notes(e.value) == ["while processing 'indices'"]


def test_take_empty_axis_in_a_child():
    out = child("""
        import kel_core as kc
        a = kc.zeros((2, 0, 3))
        try:
            a.take(kc.array([0.0]), 1)
        except IndexError as e:
            print(e)
        print(a.take(kc.array([]), 1).shape, kc.zeros((0, 0)).take(kc.array([5.0]), 1).shape)
        print(kc.zeros((0,)).take(kc.array([3.0, -1.0]), None).tolist())
    """)
    assert out == ["Index out of bounds", "(2, 0, 3) (0, 1)", "[0.0, 0.0]"]


# ---- put ---------------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "indices, values, result",
    [
        ([0, 2], [9], [9, 2, 9]),
        ([0, 1, 2, 0], [7, 8], [8, 8, 7]),
        ([-1], [5], [1, 2, 5]),
        ([3, -4], [5], [1, 2, 3]),
        ([5, 1], [7, 8], [1, 8, 3]),  # pairing by position, skipped or not
        ([1.9, NAN], [4, 6], [6, 4, 3]),
        ([[0], [1]], [[4, 5, 6]], [4, 5, 3]),
        ([0], [], [1, 2, 3]),
    ],
)
def test_put(indices, values, result):
    a = A([1, 2, 3])
    assert a.put(A(indices), A(values)) is None
    assert a.tolist() == result and not a.is_complex


def test_put_complex_zero_d_and_layout():
    a = A([1, 2, 3])
    a.put(A([1]), A([2 + 3j]))
    assert a.real.tolist() == [1, 2, 3] and a.imag.tolist() == [0, 3, 0]
    a.put(A([1, 2]), A([5]))
    assert a.real.tolist() == [1, 5, 5] and a.imag.tolist() == [0, 0, 0] and a.is_complex
    z = A(4.0)
    z.put(A([0]), A([1]))
    z.put(A([-1, 1]), A([2, 3]))
    assert z.tolist() == 2.0
    f = A([[1, 2, 3], [4, 5, 6]]).T.T  # row-major again
    f.put(A([5]), A([0]))
    assert f.tolist() == [[1, 2, 3], [4, 5, 0]]
    e = kc.zeros((2, 0)).T
    e.put(A([0]), A([1]))
    assert e.shape == (0, 2)


def test_put_errors(exclusive):
    t = A([[1, 2], [3, 4], [5, 6]]).T  # column-major (2, 3)
    with pytest.raises(ValueError, match="^put requires contiguous array$"):
        t.put(A([0]), A([9 + 1j]))
    assert t.tolist() == [[1, 3, 5], [2, 4, 6]] and not t.is_complex
    a = A([1.0, 2.0])
    for indices, values, note in [(a, A([1.0]), "indices"), (A([0.0]), a, "values")]:
        with pytest.raises(RuntimeError) as e:
            a.put(indices, values)
        assert str(e.value) == "Already mutably borrowed" and notes(e.value) == [f"while processing '{note}'"]
    with pytest.raises(TypeError) as e:
        a.put(A([0.0]), [1])
    assert notes(e.value) == ["while processing 'values'"]
    box = exclusive(a, lambda: a.put(A([0.0]), A([1.0])))
    assert str(box["error"]) == "Already borrowed"


def test_failed_and_empty_puts_change_nothing_in_a_child():
    out = child("""
        import kel_core as kc
        a = kc.array([[1 + 1j, 2], [3, 4]]).T             # transposed: data and imag column-major
        try:
            a.put(kc.array([1.0]), kc.array([7.0]))
        except ValueError as e:
            print(e)
        print(a.real.tolist(), a.imag.tolist())
        b = kc.array([1.0, 2.0])
        b.put(kc.array([0.0, 1.0]), kc.array([]))
        print(b.tolist(), b.is_complex)
    """)
    assert out == ["put requires contiguous array", "[[1.0, 3.0], [2.0, 4.0]] [[1.0, 0.0], [0.0, 0.0]]", "[1.0, 2.0] False"]


# ---- masked_select and iscomplex_cpx ------------------------------------------------------------------


@pytest.mark.parametrize(
    "a, mask, block, result",
    [
        ([[1, 2], [3, 4], [5, 6]], [1, 0, 1], 2, [1, 2, 5, 6]),
        ([[1, 2], [3, 4], [5, 6]], [0, 0, 0], 2, []),
        ([1, 2, 3], [1, NAN, 0], 1, [1, 2]),
        ([1, 2, 3], [-0.0, 1, 1, 1], 1, [2, 3]),
        ([1, 2, 3, 4], [1, 1], 1, [1, 2]),
        ([1, 2, 3], [1, 1, 1], 0, []),
        ([1, 2, 3], [], 5, []),
        ([[1, 2, 3], [4, 5, 6]], [0, 1], 3, [4, 5, 6]),
        ([1, 2, 3, 4, 5], [1, 0, 0, 0, 0, 0], 4, [1, 2, 3, 4]),  # false masks past the end are fine
    ],
)
def test_masked_select(a, mask, block, result):
    r = kc.masked_select(A(a), A(mask), block)
    assert r.tolist() == result and r.shape == (len(result),)


@pytest.mark.parametrize("block", range(2, 11))
def test_masked_select_keeps_only_true_blocks_at_every_short_length(block):
    # True, false, NaN (true) and -0.0 (false) blocks in no repeating order, false ones after the
    # last true block, and false ones that a copy without a branch would first write then drop.
    mask = [1, 0, 0, NAN, -0.0, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0]
    values = [float(i) + 0.25 for i in range(len(mask) * block)]
    picked = [j for j, m in enumerate(mask) if m != 0]
    want = [values[j * block + i] for j in picked for i in range(block)]
    r = kc.masked_select(A(values), A(mask), block)
    assert r.tolist() == want and r.shape == (len(want),)


def test_masked_select_layout_and_errors():
    t = A([[1, 2], [3, 4]]).T  # row-major sequence [1, 3, 2, 4]
    assert kc.masked_select(t, A([0, 1]), 2).tolist() == [2, 4]
    assert kc.masked_select(A([1 + 1j, 2]), A([1, 1]), 1).tolist() == [1, 2]
    with pytest.raises(ValueError, match="^masked_select: mask block beyond the end of a$"):
        kc.masked_select(A([1, 2, 3]), A([0, 1]), 2)
    with pytest.raises(TypeError) as e:
        kc.masked_select(A([1.0]), A([1.0]), 1.0)
    assert notes(e.value) == ["while processing 'block'"]
    with pytest.raises(OverflowError):
        kc.masked_select(A([1.0]), A([1.0]), -1)


def test_masked_select_huge_block_in_a_child():
    out = child("""
        import kel_core as kc
        for block in (2**62, 2**63 + 1, 2**64 - 1):
            try:
                kc.masked_select(kc.array([1.0, 2.0]), kc.array([1.0]), block)
            except ValueError as e:
                print(e)
        print(kc.masked_select(kc.array([1.0, 2.0]), kc.array([0.0]), 2**62).tolist())
    """)
    assert out == ["masked_select: mask block beyond the end of a"] * 3 + ["[]"]


@pytest.mark.parametrize(
    "data, result",
    [
        ([1, 2.5, 3j, 1 + 1e-13j, True], [0, 0, 1, 0, 0]),
        ((1e-12j, -1.0000001e-12j, complex(0, NAN)), [0, 1, 0]),
        ([], []),
        (range(2), [0, 0]),
    ],
)
def test_iscomplex_cpx(data, result):
    assert kc.iscomplex_cpx(data).tolist() == result


def test_iscomplex_cpx_errors():
    with pytest.raises(TypeError) as e:
        kc.iscomplex_cpx("abc")
    assert notes(e.value) == ["while processing 'data'"]
    with pytest.raises(TypeError) as e:
        kc.iscomplex_cpx({1: 2})
    assert str(e.value) == "'dict' object is not an instance of 'Sequence'"
    with pytest.raises(AttributeError) as e:
        kc.iscomplex_cpx([1, "a"])
    assert notes(e.value) == []

    class Odd:
        imag = "x"

    with pytest.raises(TypeError, match="^must be real number, not str$"):
        kc.iscomplex_cpx([Odd()])
