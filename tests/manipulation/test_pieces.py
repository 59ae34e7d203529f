import math

import pytest

import kel_core as kc
from helpers import NAN, Indexy, assert_fails, notes

AXIS = "axis out of bounds"


def ar(n):
    return kc.arange(0, n, 1)


def grid(rows, cols):
    return kc.reshape(ar(rows * cols), (rows, cols))


def transposed_3x2():
    """[[0, 3], [1, 4], [2, 5]] stored column by column (not row-major)."""
    return kc.transpose(grid(2, 3))


# ---- split_qz --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "n, sections, pieces",
    [
        (6, 3, [[0, 1], [2, 3], [4, 5]]),
        (5, 3, [[0], [1, 2], [3, 4]]),  # longer pieces last
        (2, 4, [[0], [1]]),  # M > n: n pieces
        (3, 2**64 - 1, [[0], [1], [2]]),  # a huge M ends at once
        (3, 0, [[0, 1, 2]]),
        (3, 1, [[0, 1, 2]]),
        (3, True, [[0, 1, 2]]),
        (4, Indexy(2), [[0, 1], [2, 3]]),
        (6, [2, 4], [[0, 1], [2, 3], [4, 5]]),
        (6, (4, 2), [[0, 1, 2, 3], [], [2, 3, 4, 5]]),  # decreasing pairs overlap
        (6, [2, 2], [[0, 1], [2, 3, 4, 5]]),  # equal boundaries merge
        (6, [0], [[0, 1, 2, 3, 4, 5]]),
        (6, [6], [[0, 1, 2, 3, 4, 5]]),
        (6, [-2], [[0, 1, 2, 3], [4, 5]]),
        (6, [10], [[0, 1, 2, 3, 4, 5]]),
        (6, [-10], [[0, 1, 2, 3, 4, 5]]),
        (6, [], [[0, 1, 2, 3, 4, 5]]),
        # nothing usable: one piece
        (4, -1, [[0, 1, 2, 3]]),
        (4, 2.5, [[0, 1, 2, 3]]),
        (4, None, [[0, 1, 2, 3]]),
        (4, "2", [[0, 1, 2, 3]]),
        (4, [1, 2.5], [[0, 1, 2, 3]]),
        (4, [1, 2**70], [[0, 1, 2, 3]]),
        (0, 3, []),
        (0, [1], []),
    ],
)
def test_split_boundaries(n, sections, pieces):
    out = kc.split_qz(ar(n), sections)
    assert isinstance(out, list)
    assert [p.tolist() for p in out] == [[float(v) for v in p] for p in pieces]


def test_split_along_an_axis_reads_any_layout_and_drops_imag():
    parts = kc.split_qz(grid(2, 4), [1], axis=1)
    assert [p.shape for p in parts] == [(2, 1), (2, 3)]
    assert [p.tolist() for p in parts] == [[[0.0], [4.0]], [[1.0, 2.0, 3.0], [5.0, 6.0, 7.0]]]
    assert [p.tolist() for p in kc.split_qz(transposed_3x2(), 3, 0)] == [[[0.0, 3.0]], [[1.0, 4.0]], [[2.0, 5.0]]]
    c = kc.split_qz(kc.array([1 + 2j, 3 + 4j]), 2)
    assert [p.tolist() for p in c] == [[1.0], [3.0]] and not any(p.is_complex for p in c)


@pytest.mark.parametrize(
    "a, axis, text",
    [
        (grid(2, 4), 2, "axis 2 out of bounds"),
        (grid(2, 4), -3, "axis -3 out of bounds"),
        (kc.array(1.0), 0, "axis 0 out of bounds"),
    ],
)
def test_split_axis_errors(a, axis, text):
    with pytest.raises(ValueError, match=f"^{text}$"):
        kc.split_qz(a, 2, axis)
    if axis == 0:
        with pytest.raises(ValueError, match=f"^{text}$"):
            kc.split_qz(a, 2)


def test_split_axis_none_is_a_type_error():
    with pytest.raises(TypeError) as e:
        kc.split_qz(ar(4), 2, None)
    assert notes(e.value) == ["while processing 'axis'"]


# ---- delete_qz -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "indices, expect",
    [
        ([1], [10, 30, 40]),
        ([1, 1], [10, 30, 40]),
        ([-1], [10, 20, 30]),
        ([7], [10, 20, 30]),  # out of range: the last position
        ([-9], [10, 20, 30]),
        ([3, 0, 7], [20, 30]),
        ([], [10, 20, 30, 40]),
        ((2,), [10, 20, 40]),
    ],
)
def test_delete_flattened(indices, expect):
    assert kc.delete_qz(kc.array([10.0, 20.0, 30.0, 40.0]), indices).tolist() == [float(v) for v in expect]


def _deleted(n, indices):
    gone = {(i + n if i < 0 else i) if -n <= i < n else n - 1 for i in indices}
    return [j for j in range(n) if j not in gone]


@pytest.mark.parametrize(
    "indices",
    [
        list(range(0, 997, 10)),  # runs of nine, one block
        list(range(1, 997, 10)) + [996],  # a leading run, none at the end
        list(range(0, 997, 2)),  # single elements: gathered
        [500, -1, 3, 3, 2000, 0, 250],  # unsorted, repeated, negative, past the end
        list(range(996, -1, -7)),  # descending
        list(range(0, 997, 3)),  # runs of two
        list(range(5, 997, 8)) + [990, 991],  # runs of seven across groups of eight, one of five
    ],
)
def test_delete_matches_the_definition(indices):
    v = [float(i) * 0.5 - 3.0 for i in range(997)]
    assert kc.delete_qz(kc.array(v), indices).tolist() == [v[j] for j in _deleted(997, indices)]
    # along axis 1 of a (3, 997) grid and axis 0 of its transpose: one set of runs per block
    g = [[float(r * 1000 + j) for j in range(997)] for r in range(3)]
    keep = _deleted(997, indices)
    want = [[row[j] for j in keep] for row in g]
    assert kc.delete_qz(kc.array(g), indices, 1).tolist() == want
    t = kc.delete_qz(kc.transpose(kc.array(g)), indices, 0)
    assert t.tolist() == [list(col) for col in zip(*want)]


def test_delete_along_an_axis_and_flattened_2d():
    g = grid(2, 3)
    r = kc.delete_qz(g, [0], axis=1)
    assert r.shape == (2, 2) and r.tolist() == [[1.0, 2.0], [4.0, 5.0]]
    assert kc.delete_qz(g, [-1, 5], axis=0).tolist() == [[0.0, 1.0, 2.0]]
    assert kc.delete_qz(g, [0]).tolist() == [1.0, 2.0, 3.0, 4.0, 5.0]
    assert kc.delete_qz(transposed_3x2(), [1], 0).tolist() == [[0.0, 3.0], [2.0, 5.0]]
    c = kc.delete_qz(kc.array([1 + 1j, 2 + 2j]), [0])
    assert c.tolist() == [2.0] and not c.is_complex


def test_delete_along_an_empty_axis_and_of_an_empty_array():
    z = kc.zeros((2, 0))
    r = kc.delete_qz(z, [0, 5], axis=1)
    assert r.shape == (2, 0)
    assert kc.delete_qz(kc.zeros((0,)), [0]).shape == (0,)


@pytest.mark.parametrize(
    "call, exc, text, note",
    [
        (lambda: kc.delete_qz(grid(2, 3), [0], 2), ValueError, AXIS, None),
        (lambda: kc.delete_qz(grid(2, 3), [0], -3), ValueError, AXIS, None),
        (lambda: kc.delete_qz(kc.array(1.0), [0], 0), ValueError, AXIS, None),
        (lambda: kc.delete_qz(ar(3), "1"), TypeError, None, "indices"),
        (lambda: kc.delete_qz(ar(3), [1.5]), TypeError, None, "indices"),
        (lambda: kc.delete_qz(ar(3), [2**64]), OverflowError, None, "indices"),
        (lambda: kc.delete_qz(ar(3), [1], 1.0), TypeError, None, "axis"),
        (lambda: kc.delete_qz([1.0], [1]), TypeError, "'list' object is not an instance of 'ndarray'", "a"),
    ],
)
def test_delete_errors(call, exc, text, note):
    assert_fails(call, exc, text, note)


# ---- insert_qz -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "indices, values, expect",
    [
        ([1], [9], [1, 9, 2, 3]),
        ([1], [8, 9], [1, 8, 9, 2, 3]),
        ([0, 2], [9], [9, 1, 2, 9, 3]),
        ([2, 0], [9], [9, 1, 2, 9, 3]),
        ([10], [9], [1, 2, 3, 9]),
        ([-1], [9], [1, 2, 9, 3]),
        ([-10], [9], [1, 2, 3, 9]),
        ([1, 1], [9], [1, 9, 9, 2, 3]),
        ([1], [], [1, 2, 3]),
        ([1], (True, 2.5), [1, 1, 2.5, 2, 3]),
    ],
)
def test_insert_flattened(indices, values, expect):
    assert kc.insert_qz(kc.array([1.0, 2.0, 3.0]), indices, values).tolist() == [float(v) for v in expect]


@pytest.mark.parametrize(
    "indices, values, axis, expect",
    [
        ([1], [9], 0, [[1, 2], [9, 9], [3, 4]]),
        ([1], [9], 1, [[1, 9, 2], [3, 9, 4]]),
        ([1], [9], -1, [[1, 9, 2], [3, 9, 4]]),
        ([0, 2], [9], 0, [[9, 9], [1, 2], [9, 9], [3, 4]]),
        ([1], [8, 9], 1, [[1, 8, 2], [3, 9, 4]]),
    ],
)
def test_insert_along_an_axis(indices, values, axis, expect):
    a = kc.array([[1.0, 2.0], [3.0, 4.0]])
    assert kc.insert_qz(a, indices, values, axis).tolist() == [[float(v) for v in r] for r in expect]


@pytest.mark.parametrize(
    "values, axis, expect",
    [
        ([5, 6], None, [1 + 1j, 5 + 6j, 2 + 2j]),
        ([5], None, [1 + 1j, 5 + 0j, 2 + 2j]),
        ([5, 6, 7], None, [1 + 1j, 5 + 6j, 7 + 0j, 2 + 2j]),
        ([5, 6], 0, [1 + 1j, 5 + 6j, 2 + 2j]),
    ],
)
def test_insert_into_a_complex_array_reads_interleaved_pairs(values, axis, expect):
    r = kc.insert_qz(kc.array([1 + 1j, 2 + 2j]), [1], values, axis)
    assert r.is_complex
    assert r.real.tolist() == [v.real for v in expect]
    assert r.imag.tolist() == [v.imag for v in expect]


@pytest.mark.parametrize(
    "call, exc, text, note",
    [
        (lambda: kc.insert_qz(grid(2, 2), [0], [1], 2), ValueError, AXIS, None),
        (lambda: kc.insert_qz(kc.array(1.0), [0], [1], 0), ValueError, AXIS, None),
        (lambda: kc.insert_qz(grid(2, 2), [0], [], 0), ValueError, "cannot insert an empty list of values", None),
        (lambda: kc.insert_qz(ar(3), [0], "12"), TypeError, None, "values"),
        (lambda: kc.insert_qz(ar(3), [0], ["x"]), TypeError, None, "values"),
        (lambda: kc.insert_qz(ar(3), None, [1]), TypeError, "'None' is not an instance of 'Sequence'",
         "indices"),
    ],
)
def test_insert_errors(call, exc, text, note):
    assert_fails(call, exc, text, note)


# ---- delete and insert on larger slabs, against the steps of their rules ----------------------


def slabs(x, shape, axis):
    """The row-major list of a nested list as (outer, E, inner) slabs: blocks[o][e] is a list."""
    flat = []

    def walk(v):
        if isinstance(v, list):
            for w in v:
                walk(w)
        else:
            flat.append(v)

    walk(x)
    E, inner = shape[axis], math.prod(shape[axis + 1:])
    outer = math.prod(shape[:axis])
    return [[flat[(o * E + e) * inner:(o * E + e + 1) * inner] for e in range(E)] for o in range(outer)], flat


def nested(flat, shape):
    if not shape:
        return flat[0]
    step = math.prod(shape[1:])
    return [nested(flat[i * step:(i + 1) * step], shape[1:]) for i in range(shape[0])]


def delete_reference(a, indices, axis):
    shape = list(a.shape)
    blocks, _ = slabs(a.tolist(), shape, axis)
    E = shape[axis]
    gone = {(i + E if i < 0 else i) if 0 <= (i + E if i < 0 else i) < E else E - 1 for i in indices}
    out = [v for b in blocks for e, slab in enumerate(b) if e not in gone for v in slab]
    shape[axis] = E - len(gone)
    return nested(out, shape)


def insert_reference(a, indices, values, axis):
    shape = list(a.shape)
    blocks, _ = slabs(a.tolist(), shape, axis)
    E, inner = shape[axis], math.prod(shape[axis + 1:])
    pos = sorted({(i + E if i < 0 else i) if 0 <= (i + E if i < 0 else i) <= E else E for i in indices})
    out = []
    for o, b in enumerate(blocks):
        fill = [values[(o * inner + t) % len(values)] for t in range(inner)]
        src = iter(b)
        for p in range(E + len(pos)):
            out += fill if p in pos else next(src)
    shape[axis] = E + len(pos)
    return nested(out, shape)


def big(shape, transposed=False):
    """Distinct values k + 0.5, row-major, or the same shape stored with its axes reversed."""
    n = math.prod(shape)
    if not transposed:
        return kc.reshape(kc.arange(0.5, n + 0.5, 1.0), shape)
    return kc.transpose(kc.reshape(kc.arange(0.5, n + 0.5, 1.0), shape[::-1]))


@pytest.mark.parametrize("transposed", [False, True])
@pytest.mark.parametrize(
    "shape, axis, indices",
    [
        ((40, 33), 1, [16]),
        ((40, 33), 1, list(range(0, 33, 2))),  # single-element runs
        ((40, 33), 1, [0, 1, 2, 30, -1, 7, 7]),  # runs at both ends of every row
        ((40, 33), 0, [3, 4, 39, -40]),
        ((5, 6, 7), 1, [0, 2, 3, 5]),
        ((5, 6, 7), 2, list(range(1, 7, 2))),
        ((5, 6, 7), 0, [4]),
        ((300,), 0, list(range(0, 300, 3))),
    ],
)
def test_delete_along_an_axis_matches_its_rule(shape, axis, indices, transposed):
    a = big(shape, transposed)
    assert kc.delete_qz(a, indices, axis).tolist() == delete_reference(a, indices, axis)
    flat = kc.delete_qz(a, indices).tolist()
    assert flat == delete_reference(kc.reshape(kc.flatten(a), (-1,)), indices, 0)


@pytest.mark.parametrize("transposed", [False, True])
@pytest.mark.parametrize(
    "shape, axis, indices, values",
    [
        ((40, 33), 1, [16], [7.0]),
        ((40, 33), 1, [0, 33, 5, 5, -1], [7.0, 8.0, 9.0]),  # values cycle across the blocks
        ((40, 33), 0, [0, 40, 12], [1.5, -2.5]),
        ((5, 6, 7), 1, [6, 0, 3], [1.0, 2.0, 3.0, 4.0, 5.0]),
        ((5, 6, 7), 2, list(range(8)), [-1.0, -0.0]),
        ((5, 6, 7), 0, [2], [9.0] * 50),
    ],
)
def test_insert_along_an_axis_matches_its_rule(shape, axis, indices, values, transposed):
    a = big(shape, transposed)
    assert kc.insert_qz(a, indices, values, axis).tolist() == insert_reference(a, indices, values, axis)


# ---- compress --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "condition, expect",
    [
        ([0, 1, 1], [20, 30]),
        ([1, 1, 1, 1, 1], [10, 20, 30, 40]),
        ([NAN], [10]),
        ([-0.0, 2], [20]),
        ([0, 0], []),
        ([[1, 0], [0, 1]], [10, 40]),  # the condition is read flat, whatever its shape
    ],
)
def test_compress_flattened(condition, expect):
    r = kc.compress(kc.array(condition), kc.array([10.0, 20.0, 30.0, 40.0]))
    assert r.shape == (len(expect),) and r.tolist() == [float(v) for v in expect]


@pytest.mark.parametrize(
    "condition, axis, expect",
    [
        ([1, 0], 0, [[0, 1]]),
        ([0, 0], 0, []),
        ([0, 1], 1, [[1], [3], [5]]),
        ([0, 1], -1, [[1], [3], [5]]),
        ([1, 0, 1, 1, 1], 0, [[0, 1], [4, 5]]),  # entries beyond the axis are ignored
    ],
)
def test_compress_along_an_axis(condition, axis, expect):
    r = kc.compress(kc.array([float(c) for c in condition]), grid(3, 2), axis)
    assert r.tolist() == [[float(v) for v in row] for row in expect]
    assert r.shape[1 - (axis % 2)] == (3 if axis % 2 else 2)


def test_compress_layouts_and_errors():
    t = transposed_3x2()
    with pytest.raises(ValueError, match="^compress requires contiguous array$"):
        kc.compress(kc.array([1.0]), t, 0)
    assert kc.compress(kc.array([0.0, 0.0]), t, 0).shape == (0, 2)
    assert kc.compress(kc.array([0.0, 1.0, 1.0]), t).tolist() == [3.0, 1.0]
    assert kc.compress(kc.array([1.0]), kc.zeros((0, 3)), 1).shape == (0, 1)
    for axis in (2, -3):
        with pytest.raises(ValueError, match=f"^{AXIS}$"):
            kc.compress(kc.array([1.0]), t, axis)
    with pytest.raises(ValueError, match=f"^{AXIS}$"):
        kc.compress(kc.array([1.0]), kc.array(1.0), 0)
    c = kc.array([1 + 1j, 2 + 2j])
    r = kc.compress(c, c)  # one array as both arguments
    assert r.tolist() == [1.0, 2.0] and not r.is_complex
