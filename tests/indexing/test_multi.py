import pytest

import kel_core as kc
from helpers import NAN, Indexy, notes, run_python, while_shared

A34 = [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9, 10, 11]]


def g(a, key, shape=None):
    return kc.getitem_multi(a, key, a.shape if shape is None else shape)


def child(code):
    return run_python(code, 60).strip()


# ---- index keys: each entry kind, by what it selects on [10, 20, 30] ----------------------


@pytest.mark.parametrize(
    "key, result",
    [
        ((True,), 20.0),
        ((False,), 10.0),
        ((-1,), 30.0),
        ((Indexy(2),), 30.0),
        (([True, False, True],), [10.0, 30.0]),
        (([True, False],), [10.0]),  # not compared with the axis
        (([True, 1],), [20.0, 20.0]),  # an int among bools: plain integers
        (([0, 2.5],), [10.0, 30.0]),  # read as array data, truncated
        (([2, 0, 2],), [30.0, 10.0, 30.0]),
        (([-1],), [30.0]),
        (([],), []),
        (([Indexy(1), -3],), [20.0, 10.0]),
        ((slice(None, None, -1),), [30.0, 20.0, 10.0]),
        ((slice(-10, 10),), [10.0, 20.0, 30.0]),
        ((slice(5, None, -1),), [30.0, 20.0, 10.0]),
        ((slice(5, 10),), []),
        ((slice(Indexy(1), None),), [20.0, 30.0]),
    ],
)
def test_entry_kinds(key, result):
    r = g(kc.array([10, 20, 30]), key)
    assert r.tolist() == result
    assert r.shape == (() if isinstance(result, float) else (len(result),))


@pytest.mark.parametrize(
    "entry, result, shape",
    [
        (kc.array([1.0, 0.0, 1.0]), [10.0, 30.0], (2,)),  # whole-array mask
        (kc.array([1.0, 0.0, 2.0]), [20.0, 10.0, 30.0], (3,)),  # another value: indices
        (kc.array([1.0, 0.0]), [20.0, 10.0], (2,)),  # another shape: indices
        (kc.array([1.0, -0.0, 1.0]), [10.0, 30.0], (2,)),
        (kc.array([1.0, NAN, 1.0]), [20.0, 10.0, 20.0], (3,)),  # NaN is no mask value, index 0
        (kc.array(1.0), [20.0], (1,)),  # 0-d index array keeps an axis
        (kc.array([2.7, -2.7]), [30.0, 20.0], (2,)),
        (kc.array([[0.0, 1.0], [2.0, 0.0]]), [[10.0, 20.0], [30.0, 10.0]], (2, 2)),
    ],
)
def test_index_array_entries(entry, result, shape):
    r = g(kc.array([10, 20, 30]), (entry,))
    assert r.tolist() == result and r.shape == shape


def test_only_the_integer_protocol_decides_rule_one():
    class IndexList(list):
        def __index__(self):
            return 2

    a = kc.array([10, 20, 30])
    assert g(a, (IndexList([0, 1]),)).tolist() == 30.0  # a list subclass that is an integer
    assert g(a, ([0, 1],)).tolist() == [10.0, 20.0]
    assert g(a, (kc.array(2.0),)).tolist() == [30.0]  # an ndarray is never an integer


def test_objects_holding_an_array():
    class Wrapped:
        def __init__(self, a):
            self._array = a

    a = kc.array([10, 20, 30])
    assert g(a, (Wrapped(kc.array([1.0, 0.0, 1.0])),)).tolist() == [10.0, 30.0]
    assert g(a, (Wrapped(kc.array([2.0])),)).tolist() == [30.0]
    # an _array that is no ndarray is no index array
    with pytest.raises(TypeError, match="^Unsupported index type: Wrapped$"):
        g(a, (Wrapped([1]),))


def test_mask_on_zero_d_and_only_for_one_entry():
    z = kc.array(7.0)
    assert g(z, (kc.array(1.0),)).tolist() == [7.0]
    assert g(z, (kc.array(0.0),)).tolist() == []
    a = kc.array(A34)
    # two entries: the 0/1 array is an index list
    r = g(a, (kc.array([1.0, 0.0, 1.0]), slice(None)))
    assert r.tolist() == [A34[1], A34[0], A34[1]]
    m = kc.array([[1.0, 0, 0, 1], [0, 0, 0, 0], [0, 1, 0, 0]])
    assert g(a, (m,)).tolist() == [0.0, 3.0, 9.0]
    assert g(a.T, (m.T,)).tolist() == [0.0, 9.0, 3.0]  # row-major order of the transposed view


@pytest.mark.parametrize(
    "key, exc, text",
    [
        (3, TypeError, "'int' object is not an instance of 'tuple'"),
        (None, TypeError, "'None' is not an instance of 'tuple'"),
        ([0], TypeError, "'list' object is not an instance of 'tuple'"),
        ((None,), TypeError, "Unsupported index type: NoneType"),
        ((Ellipsis,), TypeError, "Unsupported index type: ellipsis"),
        ((1.5,), TypeError, "Unsupported index type: float"),
        (((0,),), TypeError, "Unsupported index type: tuple"),
        (("a",), TypeError, "Unsupported index type: str"),
        ((2**64,), TypeError, "Unsupported index type: int"),
        ((slice(None, None, 0),), ValueError, "slice step cannot be zero"),
        ((slice(1.5, None),), TypeError, "'float' object cannot be interpreted as an integer"),
        ((slice(2**64, None),), OverflowError, "int too big to convert"),
        (([0, "a"],), TypeError, "Unsupported data type"),
        (([[0, 1], [2]],), ValueError, "All sub-arrays must have the same shape"),
        ((0, 0), IndexError, "Index out of bounds"),  # more entries than axes
        ((slice(None), 0), IndexError, "Index out of bounds"),
    ],
)
def test_key_failures(key, exc, text):
    a = kc.array([10, 20, 30])
    with pytest.raises(exc) as e:
        g(a, key)
    assert str(e.value) == text and notes(e.value) == []
    with pytest.raises(exc) as e:
        kc.setitem_multi(a, key, (3,), 0)
    assert str(e.value) == text and notes(e.value) == []
    assert a.tolist() == [10.0, 20.0, 30.0]


def test_first_failing_entry_reports():
    a = kc.array(A34)
    with pytest.raises(TypeError, match="^Unsupported index type: NoneType$"):
        g(a, (None, slice(None, None, 0)))
    with pytest.raises(ValueError, match="^slice step cannot be zero$"):
        g(a, (slice(None, None, 0), None))


# ---- key classes and layouts ----------------------------------------------------------------


@pytest.mark.parametrize(
    "key, shape, result",
    [
        ((1,), (4,), A34[1]),
        ((1, 2), (), 6.0),
        ((-1, -4), (), 8.0),
        ((slice(None, None, 2), slice(1, 3)), (2, 2), [[1, 2], [9, 10]]),
        ((slice(None), 1), (3,), [1, 5, 9]),
        ((0, [1, 2]), (2,), [1, 2]),
        (([0, 2], slice(None)), (2, 4), [A34[0], A34[2]]),
        (([[0], [2]], [1, 3]), (2, 2), [[1, 3], [9, 11]]),
        ((slice(None), [3, 0]), (3, 2), [[3, 0], [7, 4], [11, 8]]),
        (([2, 0], 1), (2,), [9, 1]),
        (([], slice(None)), (0, 4), []),
        ((kc.array([[1.0, 0.0]]), [[3], [2]]), (2, 2), [[7, 3], [6, 2]]),
    ],
)
def test_classes_on_3x4(key, shape, result):
    r = g(kc.array(A34), key)
    assert r.shape == shape and r.tolist() == result


@pytest.mark.parametrize(
    "key, shape",
    [
        (([0, 1], slice(None), [0, 1]), (2, 3)),  # blocks apart: index axes first
        ((slice(None), [0, 1], [0, 1]), (5, 2)),  # consecutive: in place
        ((0, slice(None), [1, 2]), (2, 3)),  # an integer is a block too
        ((slice(None), 1, [1, 2]), (5, 2)),
        ((slice(1, 3), [[0, 1]], slice(None, 2)), (2, 1, 2, 2)),
    ],
)
def test_advanced_layouts(key, shape):
    vals = list(range(60))
    a = kc.array([[[vals[i * 12 + j * 4 + k] for k in range(4)] for j in range(3)] for i in range(5)])
    r = g(a, key)
    assert r.shape == shape
    # element check against a direct reading of the layout rule
    if key[0] == [0, 1]:
        assert r.tolist() == [[a[0][j][0] for j in range(3)], [a[1][j][1] for j in range(3)]]
    if key[0] == 0:
        assert r.tolist() == [[12 * 0 + 4 * j + 1 for j in range(3)], [4 * j + 2 for j in range(3)]]


def test_index_shape_mismatch_and_bounds_order():
    a = kc.array(A34)
    with pytest.raises(ValueError, match="^shape mismatch in advanced index$"):
        g(a, ([0, 1], [0, 1, 2]))
    # the gather tests bounds first, the scatter index shapes first
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        g(a, ([0, 5], [0, 1, 2]))
    with pytest.raises(ValueError, match="^shape mismatch in advanced index$"):
        kc.setitem_multi(a, ([0, 5], [0, 1, 2]), (3, 4), 0)
    for key in [(1, 4), (-4, 0), (3,), ([3],), ([-5], 0), (0, [4])]:
        with pytest.raises(IndexError, match="^Index out of bounds$"):
            g(a, key)


def test_complex_and_layouts():
    a = kc.array([[1 + 1j, 2, 3], [4, 5 - 5j, 6]])
    for key in [(1, 1), (0,), (kc.array([[1.0, 0, 0], [0, 1, 0]]),), ([1, 0], [1, 0])]:
        r = g(a, key)
        assert r.is_complex
    assert g(a, ([1, 0], [1, 0])).imag.tolist() == [-5.0, 1.0]
    assert g(a, (kc.array([[1.0, 0, 0], [0, 1, 0]]),)).imag.tolist() == [1.0, -5.0]
    t = kc.array(A34).T  # column-major (4, 3)
    assert g(t, ([3, 0], [2, 1])).tolist() == [11.0, 4.0]
    assert g(t, (slice(None, None, -2), 0)).tolist() == [3.0, 1.0]
    assert g(t, (2,)).tolist() == [2.0, 6.0, 10.0]
    z = kc.array(5.0)
    r = g(z, ())
    assert r.shape == () and r.tolist() == 5.0


def test_result_is_a_copy():
    a = kc.array([1, 2, 3])
    r = g(a, (slice(None),))
    r[0] = 9
    assert a.tolist() == [1.0, 2.0, 3.0]


@pytest.mark.parametrize(
    "shape, text",
    [
        ((10,), "shape [10] does not match array shape [3]"),
        ((3, 1), "shape [3, 1] does not match array shape [3]"),
        ((), "shape [] does not match array shape [3]"),
    ],
)
def test_shape_must_match(shape, text):
    a = kc.array([1, 2, 3])
    for call in (lambda: kc.getitem_multi(a, ([5],), shape), lambda: kc.setitem_multi(a, ([5],), shape, 1)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == text and notes(e.value) == []
    assert a.tolist() == [1.0, 2.0, 3.0]


def test_argument_conversion_notes():
    a = kc.array([1, 2, 3])
    with pytest.raises(TypeError) as e:
        kc.getitem_multi([1], (0,), (1,))
    assert str(e.value) == "'list' object is not an instance of 'ndarray'" and notes(e.value) == ["while processing 'a'"]
    with pytest.raises(TypeError) as e:
        kc.getitem_multi(a, (0,), "3")
    assert notes(e.value) == ["while processing 'shape'"]
    with pytest.raises(OverflowError) as e:
        kc.setitem_multi(a, (0,), (-3,), 1)
    assert notes(e.value) == ["while processing 'shape'"]
    with pytest.raises(TypeError, match="^Unsupported data type$") as e:
        kc.setitem_multi(a, (0,), (3,), object())
    assert notes(e.value) == []
    assert kc.getitem_multi(a=a, key=(1,), shape=[3]).tolist() == 2.0


def test_borrow_conflicts(exclusive):
    a = kc.array([1.0, 2.0])
    box = exclusive(a, lambda: kc.getitem_multi(a, (0,), (2,)))
    assert str(box["error"]) == "Already mutably borrowed"
    box = exclusive(a, lambda: kc.setitem_multi(a, (0,), (2,), 1))
    assert str(box["error"]) == "Already borrowed"
    box = exclusive(a, lambda: kc.getitem_scalar(a, [0]))
    assert str(box["error"]) == "Already mutably borrowed"
    # an index array under an exclusive borrow is not an index array
    k = kc.array([0.0])
    box = exclusive(k, lambda: kc.getitem_multi(a, (k,), (2,)))
    assert str(box["error"]) == "Unsupported index type: ndarray"


# ---- scatter ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "key, value, result",
    [
        (([0, 2],), 9, [9, 2, 9]),
        (([0, 2],), [7, 8], [7, 2, 8]),
        (([0, 0],), [5, 6], [6, 2, 3]),  # last write wins
        (([2, 0, 2],), [4, 5, 6], [5, 2, 6]),
        ((kc.array([1.0, 0.0, 1.0]),), 0, [0, 2, 0]),
        (([True, False, True],), 0, [0, 2, 0]),
        ((kc.array([1.0, 0.0, 1.0]),), kc.array([7.0, 8.0]), [7, 2, 8]),
        ((slice(None, None, -1),), (4, 5, 6), [6, 5, 4]),
        ((slice(2, 2),), [], [1, 2, 3]),
        ((slice(2, 2),), 5, [1, 2, 3]),
        (([],), [], [1, 2, 3]),
        (([],), 5, [1, 2, 3]),
        ((-1,), 7, [1, 2, 7]),
    ],
)
def test_scatter(key, value, result):
    a = kc.array([1, 2, 3])
    assert kc.setitem_multi(a, key, (3,), value) is None
    assert a.tolist() == result and not a.is_complex


def test_scatter_2d_order_and_layout():
    a = kc.zeros((2, 3))
    kc.setitem_multi(a, (slice(None), slice(None)), (2, 3), kc.array([[1, 2], [3, 4], [5, 6]]))
    assert a.tolist() == [[1, 2, 3], [4, 5, 6]]
    t = kc.zeros((2, 3)).T  # (3, 2) column-major
    kc.setitem_multi(t, ([2, 0], [1, 0]), (3, 2), [7, 8])
    assert t.tolist() == [[8, 0], [0, 0], [0, 7]]
    kc.setitem_multi(t, (kc.array([[0.0, 1], [0, 0], [1, 0]]),), (3, 2), [1, 2])
    assert t.tolist() == [[8, 1], [0, 0], [2, 7]]
    b = kc.zeros((5, 3, 4))
    kc.setitem_multi(b, ([0, 1], slice(None), [0, 1]), (5, 3, 4), list(range(6)))
    assert kc.getitem_multi(b, ([0, 1], slice(None), [0, 1]), (5, 3, 4)).tolist() == [[0, 1, 2], [3, 4, 5]]


@pytest.mark.parametrize(
    "key, value, v, n",
    [
        (([0, 2],), [7, 8, 9], 3, 2),
        ((slice(2, 2),), [1, 2], 2, 0),
        (([],), [1, 2], 2, 0),
        ((kc.array([1.0, 1.0, 1.0]),), [], 0, 3),
    ],
)
def test_scatter_size_mismatch(key, value, v, n):
    a = kc.array([1, 2, 3])
    with pytest.raises(ValueError) as e:
        kc.setitem_multi(a, key, (3,), value)
    assert str(e.value) == f"could not broadcast input array of size {v} into selection of size {n}"
    assert a.tolist() == [1.0, 2.0, 3.0]


def test_scatter_complex():
    a = kc.array([1, 2, 3])
    kc.setitem_multi(a, (1,), (3,), 1 + 2j)
    assert a.real.tolist() == [1, 1, 3] and a.imag.tolist() == [0, 2, 0]
    kc.setitem_multi(a, (1,), (3,), 5)
    assert a.real.tolist() == [1, 5, 3] and a.imag.tolist() == [0, 0, 0] and a.is_complex
    kc.setitem_multi(a, ([0, 2],), (3,), [1j, 2 - 1j])
    assert a.real.tolist() == [0, 5, 2] and a.imag.tolist() == [1, 0, -1]
    b = kc.array([1, 2, 3])
    with pytest.raises(ValueError):
        kc.setitem_multi(b, ([0, 2],), (3,), [1j, 2j, 3j])
    assert not b.is_complex


# ---- larger keys in both storage orders, against the selection walked element by element ------


def grid(rows, cols, transposed):
    """(rows, cols) holding distinct values, row-major or stored column by column."""
    n = rows * cols
    if transposed:
        return kc.transpose(kc.reshape(kc.arange(0.5, n + 0.5, 1.0), (cols, rows)))
    return kc.reshape(kc.arange(0.5, n + 0.5, 1.0), (rows, cols))


def selected(shape, key):
    """Row-major positions that a key of slices and integers, or of one whole mask, selects."""
    if len(key) == 1 and isinstance(key[0], list):
        return [p for p, m in enumerate(key[0]) if m == 1.0]
    axes = [range(*k.indices(d)) if isinstance(k, slice) else [k] for k, d in zip(key, shape)]
    return [i * shape[1] + j for i in axes[0] for j in axes[1]]


def mask_of(shape, seed, bad_at=None):
    import random

    rng = random.Random(seed)
    m = [float(rng.random() < 0.4) for _ in range(shape[0] * shape[1])]
    if bad_at is not None:
        m[bad_at] = 2.0
    return m


KEYS = [
    (slice(None), slice(None)),
    (slice(None, None, 2), slice(1, None, 3)),
    (slice(None, None, -1), slice(30, 2, -2)),
    (7, slice(None)),
    (slice(None), 5),
]


# Selections of a few hundred elements and of more than 2^14 (walked another way).
@pytest.mark.parametrize("shape", [(40, 33), (131, 140)])
@pytest.mark.parametrize("transposed", [False, True])
@pytest.mark.parametrize("key", KEYS + [None])
def test_gather_and_scatter_follow_the_selection(key, transposed, shape):
    if key is None:
        m = mask_of(shape, 3)
        key = (m,)
        as_key = (kc.reshape(kc.array(m), shape),)
    else:
        as_key = key
    pos = selected(shape, key)
    a = grid(*shape, transposed)
    flat = kc.flatten(a).tolist()
    assert kc.flatten(kc.getitem_multi(a, as_key, shape)).tolist() == [flat[p] for p in pos]
    values = [-1.0 - k for k in range(len(pos))]
    for value, written in ((values, values), (kc.array(values), values), (-0.5, [-0.5] * len(pos))):
        t = grid(*shape, transposed)
        kc.setitem_multi(t, as_key, shape, value)
        want = list(flat)
        for p, v in zip(pos, written):
            want[p] = v
        assert kc.flatten(t).tolist() == want


@pytest.mark.parametrize("key", [(1, slice(None), slice(None, None, -2)), (slice(None, None, -1), 2, slice(1, 4)),
                                 (slice(None), slice(None), slice(None)), (1, 2, 3)])
def test_basic_keys_on_three_axes(key):
    """Gather and scatter over a 2 x 3 x 5 array against the same picks made on nested lists."""
    shape = (2, 3, 5)
    nested = [[[100.0 * i + 10.0 * j + k for k in range(5)] for j in range(3)] for i in range(2)]
    a = kc.array(nested)

    def pick(x, key):
        if not key:
            return x
        k, rest = key[0], key[1:]
        return pick(x[k], rest) if isinstance(k, int) else [pick(y, rest) for y in x[k]]

    want = pick(nested, key)
    got = kc.getitem_multi(a, key, shape)
    assert (got.tolist() if isinstance(want, list) else got.item()) == want
    n = len(kc.flatten(got).tolist())
    values = [-1.0 - v for v in range(n)]
    kc.setitem_multi(a, key, shape, kc.reshape(kc.array(values), got.shape) if got.shape else values[0])
    assert kc.flatten(kc.getitem_multi(a, key, shape)).tolist() == values
    untouched = sum(1 for v in kc.flatten(a).tolist() if v >= 0.0)
    assert untouched == 30 - n


@pytest.mark.parametrize("width", range(1, 20))
def test_basic_rows_of_every_run_length(width):
    rows = [[100 * r + c for c in range(21)] for r in range(3)]
    a = kc.array(rows)
    for start in (0, 1):
        want = [row[start:start + width] for row in rows[::2]]
        assert g(a, (slice(None, None, 2), slice(start, start + width))).tolist() == want


@pytest.mark.parametrize("bound", [True, Indexy(1), 1, -2**63, 2**63 - 1])
def test_slice_bounds_of_every_integer_form(bound):
    a = kc.array([10, 20, 30])
    want = [10.0, 20.0, 30.0][slice(int(bound), None)]
    assert g(a, (slice(bound, None),)).tolist() == want
    assert g(a, (slice(None, bound, -1),)).tolist() == [10.0, 20.0, 30.0][slice(None, int(bound), -1)]


@pytest.mark.parametrize("shape", [(1000,), (200000,), (400, 400)])
@pytest.mark.parametrize("one_value", [False, True])
def test_index_scatter_keeps_the_last_write(shape, one_value):
    """Repeated indices, close together and far apart, in targets below and past a core's cache:
    each element keeps the value of the last selection element naming it."""
    import random

    rng = random.Random(11)
    rows = shape[0]
    idx = [rng.randrange(rows) for _ in range(3 * rows)]
    for k in range(0, len(idx) - 40, 97):
        idx[k + 1 + k % 37] = idx[k]  # a repeat from 1 to 37 writes later
    cols = shape[1] if len(shape) > 1 else 1
    values = [float(k) for k in range(len(idx) * cols)]
    t = kc.zeros(shape)
    kc.setitem_multi(t, (kc.array(idx),), shape, 7.5 if one_value else kc.array(values))
    want = [[0.0] * cols for _ in range(rows)]
    for k, r in enumerate(idx):
        want[r] = [7.5] * cols if one_value else values[k * cols:(k + 1) * cols]
    assert t.tolist() == (want if cols > 1 else [w[0] for w in want])


@pytest.mark.parametrize("bad_at", [0, 31, 32, 1319])
def test_a_value_other_than_0_or_1_anywhere_makes_an_index_array(bad_at):
    shape = (40, 33)
    m = mask_of(shape, 4, bad_at)
    a = grid(*shape, False)
    flat = kc.flatten(a).tolist()
    r = kc.getitem_multi(a, (kc.reshape(kc.array(m), shape),), shape)
    assert r.shape == (40, 33, 33)  # rows picked by index along the first axis
    assert kc.flatten(r).tolist() == [flat[int(v) * 33 + j] for v in m for j in range(33)]


@pytest.mark.parametrize("medium", [None, 1])
def test_index_bounds_found_while_converting(medium):
    n = 70000
    a = kc.arange(0.0, float(n), 1.0)
    idx = [float((i * 7919) % n - n // 2) for i in range(n)]  # negatives count from the end
    saved = kc.get_parallel_thresholds()["medium"]
    try:
        if medium:
            kc.set_parallel_thresholds(medium=medium)
        want = [v + n if v < 0 else v for v in idx]
        assert kc.getitem_multi(a, (kc.array(idx),), (n,)).tolist() == want
        for bad in (float(n), -float(n) - 1.0, 1e300):
            with pytest.raises(IndexError, match="^Index out of bounds$"):
                kc.getitem_multi(a, (kc.array(idx[:-1] + [bad]),), (n,))
            with pytest.raises(IndexError, match="^Index out of bounds$"):
                kc.setitem_multi(a, (kc.array([bad] + idx[1:]),), (n,), 0.0)
        assert kc.flatten(a).tolist() == [float(i) for i in range(n)]
    finally:
        kc.set_parallel_thresholds(medium=saved)


def test_scatter_value_array_borrow(exclusive):
    a = kc.array([1.0, 2.0, 3.0])
    v = kc.array([7.0, 8.0])
    # a value array under an exclusive borrow cannot be read: the general conversion refuses it
    box = exclusive(v, lambda: kc.setitem_multi(a, ([0, 2],), (3,), v))
    assert type(box["error"]) is TypeError and str(box["error"]) == "Unsupported data type"
    assert a.tolist() == [1.0, 2.0, 3.0]
    # read under a shared borrow that ends with the call (the fill above wrote 0.0 into v)
    v = kc.array([7.0, 8.0])
    box = while_shared(v, lambda: kc.setitem_multi(a, ([0, 2],), (3,), v))
    assert box == {"value": None} and a.tolist() == [7.0, 2.0, 8.0]
    v.fill(5.0)
    kc.setitem_multi(a, (slice(None, None, 2),), (3,), kc.transpose(kc.array([[1.5], [2.5]])))
    assert a.tolist() == [1.5, 2.0, 2.5] and v.tolist() == [5.0, 5.0]


def test_scatter_self_reads_through_the_hold():
    a = kc.array([1, 2, 3])
    kc.setitem_multi(a, ([2, 1, 0],), (3,), a)
    assert a.tolist() == [3, 2, 1]
    b = kc.array([0.0, 1.0, 2.0])
    kc.setitem_multi(b, (b,), (3,), 9)  # 0/1/2 values: indices, read through the hold
    assert b.tolist() == [9, 9, 9]

    class Wrapped:
        def __init__(self, x):
            self._array = x

    c = kc.array([0.0, 1.0, 0.0])
    kc.setitem_multi(c, (Wrapped(c),), (3,), 4)  # a mask of itself
    assert c.tolist() == [0.0, 4.0, 0.0]
    d = kc.array([5.0, 7.0])
    kc.setitem_multi(d, ([1, 0],), (2,), Wrapped(d))
    assert d.tolist() == [7.0, 5.0]


# ---- scalar read -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "indices, value",
    [([1, -1], 5.0), ([1], 3.0), ([], 0.0), ([0, 2], 2.0), ((Indexy(1), 1), 4.0), ([-2, -3], 0.0)],
)
def test_getitem_scalar(indices, value):
    r = kc.getitem_scalar(kc.array([[0, 1, 2], [3, 4, 5]]), indices)
    assert type(r) is float and r == value


@pytest.mark.parametrize("shape, indices", [((2, 3), [2, 0]), ((2, 3), [0, 3]), ((2, 3), [0, 0, 0]), ((0,), []), ((2, 0), [1]), ((), [0])])
def test_getitem_scalar_out_of_bounds(shape, indices):
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        kc.getitem_scalar(kc.zeros(shape), indices)


def test_getitem_scalar_kinds():
    assert kc.getitem_scalar(kc.array([1 + 2j]), [0]) == 1.0
    assert kc.getitem_scalar(kc.array(4.0), []) == 4.0
    with pytest.raises(TypeError) as e:
        kc.getitem_scalar(kc.array([1.0]), "0")
    assert notes(e.value) == ["while processing 'indices'"]


class ListOfInts(list):
    pass


class BigInt(int):
    pass


# Exact lists and tuples of exact ints are read in place; every other form of the same indices
# (subclasses, bools, a range, nine entries) must give the same element and the same errors.
@pytest.mark.parametrize("form", [list, tuple, ListOfInts, lambda v: [BigInt(x) for x in v],
                                  lambda v: range(v[0], v[0] + 1) if len(v) == 1 else v],
                         ids=["list", "tuple", "list subclass", "int subclass items", "range or list"])
@pytest.mark.parametrize("indices, value", [([1, 2], 5.0), ([-1, -3], 3.0), ([1], 3.0), ([0], 0.0)])
def test_getitem_scalar_forms_agree(form, indices, value):
    assert kc.getitem_scalar(kc.array([[0, 1, 2], [3, 4, 5]]), form(indices)) == value


@pytest.mark.parametrize("indices, error, expect", [
    ([True, 2], None, 5.0),
    ([0] * 9, IndexError, "Index out of bounds"),
    ((0, 2**63), OverflowError, "int too big to convert"),
    ([2**64, 0], OverflowError, "int too big to convert"),
    ([0, 1.0], TypeError, "'float' object cannot be interpreted as an integer"),
])
def test_getitem_scalar_items_beyond_exact_ints(indices, error, expect):
    a = kc.array([[0, 1, 2], [3, 4, 5]])
    if error is None:
        assert kc.getitem_scalar(a, indices) == expect
        return
    with pytest.raises(error) as e:
        kc.getitem_scalar(a, indices)
    assert str(e.value) == expect and notes(e.value) == ([] if error is IndexError else ["while processing 'indices'"])


@pytest.mark.parametrize("args, value", [((1, 2), 5.0), ((-1, 0), 3.0), ((True, False), 3.0), ((BigInt(1), 1), 4.0)])
def test_item_with_indices(args, value):
    assert kc.array([[0, 1, 2], [3, 4, 5]]).item(*args) == value


# ---- the pool -------------------------------------------------------------------------------


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_pool_and_serial_agree(threads):
    import random

    rng = random.Random(5)
    a = kc.array([[rng.random() for _ in range(100)] for _ in range(30)])
    rows = [[rng.randrange(-30, 30) for _ in range(7)] for _ in range(9)]
    cols = [rng.randrange(100) for _ in range(7)]
    keys = [(rows, cols), (slice(None, None, -1), [5, 1, 7]), ([[3], [4]], slice(2, 90, 3))]
    saved = kc.get_parallel_thresholds()["medium"]
    try:
        serial = [g(a, k).tolist() for k in keys]
        kc.set_parallel_thresholds(medium=1)
        with kc.parallel_context(threads):
            pooled = [g(a, k).tolist() for k in keys]
    finally:
        kc.set_parallel_thresholds(medium=saved)
    assert pooled == serial
    flat = a.tolist()
    assert serial[0][2][3] == flat[rows[2][3]][cols[3]]


# ---- mended faults, each in its own process -----------------------------------------------------


def test_wrong_shape_is_refused_in_a_child():
    out = child("""
        import kel_core as kc
        a = kc.array([1.0, 2.0, 3.0])
        for call in (lambda: kc.getitem_multi(a, ([9],), (10,)), lambda: kc.setitem_multi(a, ([9],), (10,), 1.0)):
            try:
                call()
            except ValueError as e:
                print(e)
        print(a.tolist())
    """)
    assert out.splitlines() == ["shape [10] does not match array shape [3]"] * 2 + ["[1.0, 2.0, 3.0]"]


def test_value_that_resizes_the_target_in_a_child():
    out = child("""
        import kel_core as kc
        a = kc.zeros((1000,))
        class Shrink:
            def tolist(self):
                a.resize((1,))
                return [1.0]
        class Key:
            def __index__(self):
                a.resize((1,))
                return 999
        for key, value in (((999,), Shrink()), ((Key(),), 1.0)):
            try:
                kc.setitem_multi(a, key, (1000,), value)
            except Exception as e:
                print(type(e).__name__, e)
            print(a.shape)
    """)
    assert out.splitlines() == ["TypeError Unsupported data type", "(1000,)", "TypeError Unsupported index type: Key", "(1000,)"]


def test_empty_list_selects_nothing_in_a_child():
    out = child("""
        import kel_core as kc
        a = kc.array([[1.0, 2.0], [3.0, 4.0]])
        r = kc.getitem_multi(a, ([],), (2, 2))
        print(r.shape, r.tolist())
        r = kc.getitem_multi(kc.zeros((0,)), ([],), (0,))
        print(r.shape)
        print(kc.getitem_multi(a, ([], 1), (2, 2)).shape)
        kc.setitem_multi(a, ([],), (2, 2), 5.0)
        kc.setitem_multi(a, ([], 0), (2, 2), [])
        print(a.tolist())
    """)
    assert out.splitlines() == ["(0, 2) []", "(0,)", "(0,)", "[[1.0, 2.0], [3.0, 4.0]]"]
