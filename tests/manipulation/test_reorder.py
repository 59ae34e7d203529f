import itertools
import math

import pytest

import kel_core as kc
from helpers import notes, row_major, while_exclusive


def cube():
    """(2, 3, 4) holding 0 .. 23 in row-major order."""
    return kc.reshape(kc.arange(0, 24, 1), (2, 3, 4))


def at(a, idx):
    x = a.tolist()
    for i in idx:
        x = x[i]
    return x


# ---- transpose, transpose_axes, moveaxis, swapaxes -------------------------------------------


def test_transpose_values_and_storage():
    a = kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    t = kc.transpose(a)
    assert t.tolist() == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]
    assert not row_major(t)
    assert row_major(kc.transpose(t))
    assert kc.transpose_axes(a).tolist() == t.tolist()
    assert not row_major(kc.transpose_axes(a, None))
    assert kc.transpose(kc.array([1.0, 2.0])).tolist() == [1.0, 2.0]
    assert kc.transpose(kc.array(3.0)).tolist() == 3.0


def test_transpose_axes_permutes_and_keeps_dense_storage():
    r = kc.transpose_axes(cube(), (1, -1, 0))
    assert r.shape == (3, 4, 2)
    for i, j, k in [(0, 0, 1), (2, 3, 0), (1, 2, 1)]:
        assert at(r, (i, j, k)) == at(cube(), (k, i, j))
    assert not row_major(r)
    # The storage order went along: permuting back gives a row-major array.
    assert row_major(kc.transpose_axes(r, [2, 0, 1]))


@pytest.mark.parametrize("axes", [(0, 1), (0, 1, 2, 3), (0, 0, 1), (0, 1, 3), (0, 1, -4)])
def test_transpose_axes_refusals(axes):
    with pytest.raises(ValueError, match="^axes don't match array dimensions$"):
        kc.transpose_axes(cube(), axes)


@pytest.mark.parametrize("fn, args, name", [
    (kc.transpose_axes, (1,), "axes"),
    (kc.transpose_axes, ("01",), "axes"),
    (kc.moveaxis, (0, 2), "source"),
    (kc.moveaxis, ([0], 2), "destination"),
    (kc.moveaxis, ([0.5], [1]), "source"),
])
def test_axis_lists_must_be_integer_sequences(fn, args, name):
    with pytest.raises(TypeError) as e:
        fn(cube(), *args)
    assert notes(e.value) == [f"while processing '{name}'"]


@pytest.mark.parametrize(
    "source, destination, shape",
    [
        ((0,), (-1,), (3, 4, 2)),
        ((0,), (2,), (3, 4, 2)),
        ((2,), (0,), (4, 2, 3)),
        ((0, 1), (1, 2), (4, 2, 3)),
        ((1, 0), (0, 1), (3, 2, 4)),  # non-ascending: only the named axes move
        ((2, 0), (0, 1), (4, 2, 3)),
        ((0, 1), (2, 0), (3, 4, 2)),
        ((), (), (2, 3, 4)),
    ],
)
def test_moveaxis(source, destination, shape):
    r = kc.moveaxis(cube(), source, destination)
    assert r.shape == shape
    # Every moved axis lands where it was sent.
    sizes = (2, 3, 4)
    for s, d in zip(source, destination):
        assert r.shape[d] == sizes[s]
    assert sorted(kc.flatten(r).tolist()) == [float(i) for i in range(24)]


def test_moveaxis_values():
    r = kc.moveaxis(cube(), (1, 0), (0, 1))
    for i, j, k in [(0, 1, 0), (2, 0, 3), (1, 1, 2)]:
        assert at(r, (i, j, k)) == at(cube(), (j, i, k))


@pytest.mark.parametrize(
    "source, destination, text",
    [
        ((0, 1), (0,), "source and destination arguments must have the same number of elements"),
        ((3,), (0,), "axis out of bounds"),
        ((0,), (-4,), "axis out of bounds"),
        ((0, 0), (1, 2), "repeated axis in moveaxis argument"),
        ((0, 1), (2, -1), "repeated axis in moveaxis argument"),
    ],
)
def test_moveaxis_errors(source, destination, text):
    with pytest.raises(ValueError) as e:
        kc.moveaxis(cube(), source, destination)
    assert str(e.value) == text


def test_swapaxes_values_storage_and_errors():
    a = kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    s = kc.swapaxes(a, 0, 1)
    assert s.tolist() == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]
    assert not row_major(s)
    assert kc.swapaxes(a, 1, 1).tolist() == a.tolist()
    with pytest.raises(ValueError) as e:
        kc.swapaxes(a, 0, 2)
    assert str(e.value) == "axis out of bounds: arr.ndim=2, axis1=0, axis2=2"
    with pytest.raises(OverflowError) as e:
        kc.swapaxes(a, -1, 0)
    assert notes(e.value) == ["while processing 'axis1'"]


@pytest.mark.parametrize(
    "fn",
    [kc.transpose, lambda a: kc.transpose_axes(a, (1, 0)), lambda a: kc.moveaxis(a, (0,), (1,)),
     lambda a: kc.swapaxes(a, 0, 1)],
)
def test_permutations_carry_imag(fn):
    z = kc.array([[1 + 1j, 2], [3, 4 - 2j]])
    r = fn(z)
    assert r.real.tolist() == [[1.0, 3.0], [2.0, 4.0]]
    assert r.imag.tolist() == [[1.0, 0.0], [0.0, -2.0]]


def test_permutation_borrow():
    a = cube()
    box = while_exclusive(a, lambda: kc.transpose(a))
    assert str(box["error"]) == "Already mutably borrowed"


# ---- flip, roll, rot90 -----------------------------------------------------------------------

SQ = [[1.0, 2.0], [3.0, 4.0]]


@pytest.mark.parametrize(
    "data, axis, expect",
    [
        ([1.0, 2.0, 3.0, 4.0], None, [4.0, 3.0, 2.0, 1.0]),
        (SQ, 0, [[3.0, 4.0], [1.0, 2.0]]),
        (SQ, 1, [[2.0, 1.0], [4.0, 3.0]]),
        (SQ, -1, [[2.0, 1.0], [4.0, 3.0]]),
        (SQ, None, [[4.0, 3.0], [2.0, 1.0]]),
        (SQ, 5, SQ),
        (SQ, -3, SQ),
        (7.0, 0, 7.0),
    ],
)
def test_flip(data, axis, expect):
    r = kc.flip(kc.array(data), axis)
    assert r.tolist() == expect
    assert row_major(r)


def test_flip_reads_logical_order_and_carries_imag():
    t = kc.transpose(kc.array(SQ))  # [[1, 3], [2, 4]] stored column-major
    assert kc.flip(t, 0).tolist() == [[2.0, 4.0], [1.0, 3.0]]
    z = kc.flip(kc.array([1 + 1j, 2, 3j]))
    assert z.real.tolist() == [0.0, 2.0, 1.0] and z.imag.tolist() == [3.0, 0.0, 1.0]


@pytest.mark.parametrize(
    "data, shift, axis, expect",
    [
        ([1.0, 2.0, 3.0, 4.0, 5.0], 2, 0, [4.0, 5.0, 1.0, 2.0, 3.0]),
        ([1.0, 2.0, 3.0, 4.0, 5.0], -1, 0, [2.0, 3.0, 4.0, 5.0, 1.0]),
        ([1.0, 2.0, 3.0, 4.0, 5.0], 7, -1, [4.0, 5.0, 1.0, 2.0, 3.0]),
        ([1.0, 2.0, 3.0, 4.0, 5.0], -(2**63), 0, [4.0, 5.0, 1.0, 2.0, 3.0]),  # -2^63 mod 5 = 2
        (SQ, 1, None, [[3.0, 4.0], [1.0, 2.0]]),
        (SQ, 1, 1, [[2.0, 1.0], [4.0, 3.0]]),
        (5.0, 3, 9, 5.0),
    ],
)
def test_roll(data, shift, axis, expect):
    assert kc.roll(kc.array(data), shift, axis).tolist() == expect


def test_roll_imag_empty_and_errors():
    z = kc.roll(kc.array([1 + 1j, 2, 3]), 1, 0)
    assert z.real.tolist() == [3.0, 1.0, 2.0] and z.imag.tolist() == [0.0, 1.0, 0.0]
    assert kc.roll(kc.zeros((2, 0)), 3, 1).shape == (2, 0)
    assert kc.roll(kc.transpose(kc.array(SQ)), 1, 1).tolist() == [[3.0, 1.0], [4.0, 2.0]]
    for axis in (2, -3):
        with pytest.raises(ValueError, match="^axis out of bounds$"):
            kc.roll(kc.zeros((2, 2)), 1, axis)
    with pytest.raises(TypeError) as e:
        kc.roll(kc.zeros(2), 1.5, 0)
    assert notes(e.value) == ["while processing 'shift'"]


@pytest.mark.parametrize(
    "k, expect",
    [
        (1, [[3.0, 1.0], [4.0, 2.0]]),
        (5, [[3.0, 1.0], [4.0, 2.0]]),
        (2, [[4.0, 3.0], [2.0, 1.0]]),
        (3, [[2.0, 4.0], [1.0, 3.0]]),
        (-1, [[2.0, 4.0], [1.0, 3.0]]),
        (0, SQ),
        (-(2**63), SQ),
    ],
)
def test_rot90(k, expect):
    assert kc.rot90(kc.array(SQ), k).tolist() == expect


def test_rot90_shapes_axes_and_imag():
    r = kc.rot90(kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]))
    assert r.tolist() == [[4.0, 1.0], [5.0, 2.0], [6.0, 3.0]]
    assert row_major(r)
    r = kc.rot90(cube(), 1, 1, 2)  # out[a, i, j] = in[a, 3 - 1 - j, i]
    assert r.shape == (2, 4, 3) and at(r, (1, 0, 0)) == at(cube(), (1, 2, 0))
    z = kc.rot90(kc.array([[1j, 2], [3, 4]]), 1)
    assert z.real.tolist() == [[3.0, 0.0], [4.0, 2.0]] and z.imag.tolist() == [[0.0, 1.0], [0.0, 0.0]]
    # k = 0 is an exact copy, storage order included
    assert not row_major(kc.rot90(kc.transpose(kc.array(SQ)), 0))


@pytest.mark.parametrize(
    "a, args, exc, text",
    [
        ([1.0, 2.0], (), ValueError, "rot90 requires at least 2D array"),
        (SQ, (1, 1, 1), ValueError, "axes must be different"),
        (SQ, (1, 0, 2), ValueError, "axis out of bounds"),
        (SQ, (0, 0, 0), ValueError, "axes must be different"),
        (SQ, (1, -1, 0), OverflowError, None),
    ],
)
def test_rot90_errors(a, args, exc, text):
    with pytest.raises(exc) as e:
        kc.rot90(kc.array(a), *args)
    if text:
        assert str(e.value) == text


# ---- tile ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "data, reps, expect",
    [
        ([1.0, 2.0], (3,), [1.0, 2.0, 1.0, 2.0, 1.0, 2.0]),
        ([1.0, 2.0], (2, 2), [[1.0, 2.0, 1.0, 2.0], [1.0, 2.0, 1.0, 2.0]]),
        ([1.0, 2.0], (0,), [1.0, 2.0]),
        ([1.0, 2.0], (), [1.0, 2.0]),
        ([[1.0, 2.0], [3.0, 4.0]], [2], [[1.0, 2.0], [3.0, 4.0], [1.0, 2.0], [3.0, 4.0]]),
        ([[1.0, 2.0], [3.0, 4.0]], range(1, 3), [[1.0, 2.0, 1.0, 2.0], [3.0, 4.0, 3.0, 4.0]]),
        (5.0, (2, 1), [[5.0], [5.0]]),
        ([1 + 1j, 2], (2,), [1.0, 2.0, 1.0, 2.0]),
    ],
)
def test_tile(data, reps, expect):
    r = kc.tile(kc.array(data), reps)
    assert r.tolist() == expect and not r.is_complex


def test_tile_storage_order():
    a = kc.array([[1.0, 2.0], [3.0, 4.0]])
    assert row_major(kc.tile(a, (2,)))
    assert not row_major(kc.tile(a, (1, 2)))  # the last join runs along the last axis
    assert row_major(kc.tile(a, (1, 1, 1)))
    t = kc.transpose(a)
    assert not row_major(kc.tile(t, (1, 1)))  # nothing repeated: the input's own storage
    assert kc.tile(t, (2,)).tolist() == [[1.0, 3.0], [2.0, 4.0], [1.0, 3.0], [2.0, 4.0]]


def join_strides(shape, axis):
    """Element strides of the container's join along `axis`: column-major for the last axis of
    two or more, otherwise that axis outermost and the others row-major beneath it."""
    if len(shape) >= 2 and axis == len(shape) - 1:
        return tuple(math.prod(d or 1 for d in shape[:i]) for i in range(len(shape)))
    rest = [d for i, d in enumerate(shape) if i != axis]
    below, acc = [], 1
    for d in reversed(rest):
        below.insert(0, acc)
        acc *= d or 1
    below.insert(axis, acc)
    return tuple(below)


@pytest.mark.parametrize(
    "shape, transposed, reps",
    [
        ((9, 17), False, (2, 2)),
        ((9, 17), False, (3,)),
        ((9, 17), False, (1, 3)),
        ((9, 17), False, (2, 1, 2)),
        ((9, 17), True, (2, 2)),
        ((9, 17), True, (3,)),
        ((9, 17), True, (1, 3)),
        ((9, 10, 11), False, (1, 3, 1)),
        ((9, 10, 11), False, (2, 2, 2)),
        ((9, 10, 11), False, (1, 1, 2)),
        ((9, 10, 11), True, (1, 2, 1)),
        ((9, 10, 11), True, (5, 1, 3)),
        ((40,), False, (3, 1, 2)),
    ],
)
def test_tile_values_and_storage_of_the_last_join(shape, transposed, reps):
    n = math.prod(shape)
    a = kc.reshape(kc.arange(0.5, n + 0.5, 1.0), shape[::-1] if transposed else shape)
    if transposed:
        a = kc.transpose(a)
    r = kc.tile(a, reps)
    lead = len(reps) - len(shape)
    padded = (1,) * lead + shape
    final = tuple(d * (k if k >= 2 else 1) for d, k in zip(padded, reps)) + padded[len(reps):]
    x = a.tolist()

    def element(idx):
        v = x
        for i, d in list(zip(idx, padded))[max(lead, 0):]:
            v = v[i % d]
        return v

    want = [element(idx) for idx in itertools.product(*[range(d) for d in final])]
    assert r.shape == final and kc.flatten(r).tolist() == want
    last = max(i for i, k in enumerate(reps) if k >= 2)
    with memoryview(r) as m:
        assert tuple(st // 8 for st in m.strides) == join_strides(final, last)


@pytest.mark.parametrize(
    "reps, exc",
    [(4, TypeError), ("ab", TypeError), ([-1], OverflowError), ([1.5], TypeError)],
)
def test_tile_reps_errors(reps, exc):
    with pytest.raises(exc) as e:
        kc.tile(kc.zeros(2), reps)
    assert notes(e.value) == ["while processing 'reps'"]


@pytest.mark.parametrize(
    "shape, reps, exc",
    [((2,), [2**63], ValueError), ((2, 2), [2**31, 2**31, 2**3], ValueError), ((4,), [2**59], MemoryError)],
)
def test_tile_huge_is_refused_before_copying(shape, reps, exc):
    with pytest.raises(exc):
        kc.tile(kc.zeros(shape), reps)


def test_tile_huge_reps_of_empty():
    assert kc.tile(kc.zeros(0), [2**62]).shape == (0,)


# ---- diagonal_ext ----------------------------------------------------------------------------


def arange(shape):
    n = math.prod(shape)
    return kc.reshape(kc.arange(0, n, 1), shape) if n else kc.zeros(shape)


@pytest.mark.parametrize(
    "shape, args, expect_shape, expect",
    [
        ((2, 5), (1,), (2,), [1.0, 7.0]),
        ((2, 5), (4,), (1,), [4.0]),
        ((2, 5), (5,), (0,), []),
        ((2, 5), (-1,), (1,), [5.0]),
        ((3, 3), (0,), (3,), [0.0, 4.0, 8.0]),
        ((3, 3), (2**63 - 1,), (0,), []),
        ((3, 3), (-(2**63),), (0,), []),
        ((2, 3, 3), (0, 1, 2), (2, 3), [[0.0, 4.0, 8.0], [9.0, 13.0, 17.0]]),
        ((2, 3, 3), (1, -1, -2), (2, 2), [[3.0, 7.0], [12.0, 16.0]]),
        ((0, 3, 3), (0, 1, 2), (0, 3), []),
    ],
)
def test_diagonal_ext(shape, args, expect_shape, expect):
    r = kc.diagonal_ext(arange(shape), *args)
    assert r.shape == expect_shape and r.tolist() == expect


@pytest.mark.parametrize(
    "a, kwargs, text",
    [
        (kc.zeros(3), {}, "diagonal_ext: requires at least 2D array"),
        (kc.zeros((2, 2)), {"axis1": 0, "axis2": -2}, "diagonal_ext: axis1 and axis2 cannot be equal"),
        (kc.zeros((2, 2)), {"axis1": 0, "axis2": 5}, "diagonal_ext: axis out of bounds"),
        (kc.zeros((2, 2)), {"axis1": -3, "axis2": 0}, "diagonal_ext: axis out of bounds"),
        (kc.transpose(kc.zeros((2, 3))), {}, "diagonal_ext requires contiguous array"),
    ],
)
def test_diagonal_ext_errors(a, kwargs, text):
    with pytest.raises(ValueError) as e:
        kc.diagonal_ext(a, **kwargs)
    assert str(e.value) == text


def test_diagonal_ext_real_and_empty_without_layout_test():
    r = kc.diagonal_ext(kc.array([[1 + 1j, 2], [3, 4j]]))
    assert r.tolist() == [1.0, 0.0] and not r.is_complex
    assert kc.diagonal_ext(kc.transpose(kc.zeros((2, 3))), 5).shape == (0,)
