import pytest

import kel_core as kc
from helpers import NAN, notes, while_exclusive


def grid(rows, cols):
    return kc.reshape(kc.arange(0, rows * cols, 1), (rows, cols))


def transposed(rows, cols):
    """A (rows, cols) array stored column by column."""
    return kc.transpose(kc.zeros((cols, rows)))


# ---- copyto ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src, expect",
    [
        ([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], [[1, 2, 3], [4, 5, 6]]),
        (7.0, [[7] * 3] * 2),
        ([7.0], [[7] * 3] * 2),
        ([[7.0]], [[7] * 3] * 2),
        ([1.0, 2.0, 3.0], [[1, 2, 3], [1, 2, 3]]),
        ([[1.0], [2.0]], [[1, 1, 1], [2, 2, 2]]),
        ([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]], [[1, 2, 3], [4, 5, 6]]),  # same count, no broadcast
        ([1.0, 2.0, 3.0, 4.0, 5.0, 6.0], [[1, 2, 3], [4, 5, 6]]),
        ([[[1.0, 2.0, 3.0]]] * 2, [[1, 2, 3], [1, 2, 3]]),  # same count wins over the rank
    ],
)
def test_copyto_cases(src, expect):
    dst = kc.zeros((2, 3))
    assert kc.copyto(dst, kc.array(src)) is None
    assert dst.tolist() == [[float(v) for v in r] for r in expect]


def test_copyto_broadcast_repeats_leading_axes_and_reads_any_layout():
    dst = kc.zeros((2, 2, 3))
    kc.copyto(dst, kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]))
    assert dst.tolist() == [[[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]] * 2
    dst = kc.zeros((2, 3, 2))
    kc.copyto(dst, kc.transpose(grid(2, 3)))  # (3, 2) stored column-major, broadcast
    assert dst.tolist() == [[[0.0, 3.0], [1.0, 4.0], [2.0, 5.0]]] * 2
    dst = kc.zeros((0, 3))
    kc.copyto(dst, kc.array([1.0, 2.0, 3.0]))
    assert dst.shape == (0, 3)


def test_copyto_writes_real_parts_only():
    dst = kc.array([1 + 5j, 2 + 6j])
    kc.copyto(dst, kc.array([7 + 8j, 9 + 10j]))
    assert dst.real.tolist() == [7.0, 9.0] and dst.imag.tolist() == [5.0, 6.0]


@pytest.mark.parametrize(
    "dst, src, text",
    [
        (lambda: kc.zeros((2, 3)), kc.array([1.0, 2.0]), "copyto: cannot broadcast src to dst shape"),
        (lambda: kc.zeros(3), grid(2, 3), "copyto: cannot broadcast src to dst shape"),
        (lambda: kc.zeros((2, 3)), kc.zeros(0), "copyto: cannot broadcast src to dst shape"),
        # dst is tested first, for every src
        (lambda: transposed(2, 3), kc.array(7.0), "copyto requires contiguous dst"),
        (lambda: transposed(2, 3), kc.array([1.0, 2.0]), "copyto requires contiguous dst"),
        (lambda: transposed(2, 3), transposed(2, 3), "copyto requires contiguous dst"),
        (lambda: kc.zeros((2, 3)), transposed(2, 3), "copyto requires contiguous src"),
        (lambda: kc.zeros((3, 2)), transposed(2, 3), "copyto requires contiguous src"),
    ],
)
def test_copyto_failures_change_nothing(dst, src, text):
    d = dst()
    before = d.tolist()
    with pytest.raises(ValueError) as e:
        kc.copyto(d, src)
    assert str(e.value) == text
    assert d.tolist() == before


def test_copyto_borrows():
    a = kc.array([1.0, 2.0])
    with pytest.raises(RuntimeError, match="^Already mutably borrowed\n") as e:
        kc.copyto(a, a)
    assert notes(e.value) == ["while processing 'src'"]
    assert a.tolist() == [1.0, 2.0]
    kc.copyto(a, kc.array(3.0))  # the borrow was released
    got = while_exclusive(a, lambda: kc.copyto(a, kc.array(1.0)))
    assert str(got["error"]) == "Already borrowed" and notes(got["error"]) == ["while processing 'dst'"]
    with pytest.raises(TypeError) as e:
        kc.copyto([1.0], a)
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert notes(e.value) == ["while processing 'dst'"]


# ---- place and putmask -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "mask, vals, expect",
    [
        ([1, 0, 1, 1, 0], [7, 8], [7, 0, 8, 7, 0]),
        ([1, 1, 1, 1, 1], [7, 8], [7, 8, 7, 8, 7]),
        ([NAN, -0.0, 0, 1, 0], [7, 8, 9], [7, 0, 0, 8, 0]),
        ([0, 0, 0, 0, 0], [7], [0, 0, 0, 0, 0]),
    ],
)
def test_place(mask, vals, expect):
    arr = kc.zeros(5)
    assert kc.place(arr, kc.array([float(m) for m in mask]), kc.array([float(v) for v in vals])) is None
    assert arr.tolist() == [float(v) for v in expect]


def test_place_edge_cases():
    arr = kc.array(0.0)
    kc.place(arr, kc.array(1.0), kc.array([4.0, 5.0]))
    assert arr.tolist() == 4.0
    t = transposed(2, 3)
    kc.place(t, kc.zeros(7), kc.zeros(0))  # no values: no check at all
    c = kc.array([1 + 2j, 3 + 4j])
    kc.place(c, kc.array([0.0, 1.0]), kc.array([[9.0]]))
    assert c.real.tolist() == [1.0, 9.0] and c.imag.tolist() == [2.0, 4.0]


@pytest.mark.parametrize(
    "fn, arr, mask, vals, text",
    [
        (kc.place, lambda: kc.zeros(4), kc.zeros((2, 2)), kc.ones(1), "place: mask and arr must have the same shape"),
        (kc.place, lambda: transposed(2, 3), transposed(2, 3), kc.ones(1), "place requires contiguous array"),
        (kc.place, lambda: kc.zeros((2, 3)), transposed(2, 3), kc.ones(1), "place requires contiguous mask"),
        (kc.putmask, lambda: kc.zeros(4), kc.ones(4), kc.array([1.0, 2.0]),
         "putmask: cannot broadcast 2 values to 4 positions"),
        (kc.putmask, lambda: kc.zeros(4), kc.ones(3), kc.ones(4), "putmask: mask and arr must have the same shape"),
        (kc.putmask, lambda: kc.zeros(4), kc.ones(3), kc.zeros(0), "putmask: mask and arr must have the same shape"),
        (kc.putmask, lambda: transposed(2, 3), kc.ones(6), kc.zeros(0), "putmask requires contiguous array"),
        (kc.putmask, lambda: kc.zeros((2, 3)), transposed(2, 3), kc.ones(1), "putmask requires contiguous mask"),
        (kc.putmask, lambda: kc.zeros(0), kc.zeros(0), kc.ones(2), "putmask: cannot broadcast 2 values to 0 positions"),
    ],
)
def test_masked_writer_failures_change_nothing(fn, arr, mask, vals, text):
    a = arr()
    before = a.tolist()
    with pytest.raises(ValueError) as e:
        fn(a, mask, vals)
    assert str(e.value) == text
    assert a.tolist() == before


@pytest.mark.parametrize(
    "vals, expect",
    [([5, 6, 7, 8], [5, 0, 7, 0]), ([9], [9, 0, 9, 0]), ([], [0, 0, 0, 0])],
)
def test_putmask(vals, expect):
    arr = kc.zeros(4)
    assert kc.putmask(arr, kc.array([1.0, 0.0, NAN, -0.0]), kc.array([float(v) for v in vals])) is None
    assert arr.tolist() == [float(v) for v in expect]


@pytest.mark.parametrize("n", [1, 3, 4, 7, 8, 9, 15, 16, 17, 63, 64, 65, 129, 1000])
@pytest.mark.parametrize("one", [False, True])
def test_putmask_writes_only_the_selected_positions(n, one):
    """Every length around the vector widths; NaN and inf select, -0.0 does not."""
    kinds = [1.0, 0.0, NAN, -0.0, float("inf"), 0.0, 0.0, -2.5, 0.0]
    mask = [kinds[(p * 5 + p // 3) % len(kinds)] for p in range(n)]
    old = [100.0 + p for p in range(n)]
    vals = [5.0] if one else [-1.0 - p for p in range(n)]
    arr = kc.array(old)
    kc.putmask(arr, kc.array(mask), kc.array(vals))
    assert arr.tolist() == [(vals[0] if one else vals[p]) if m != 0.0 else old[p] for p, m in enumerate(mask)]


@pytest.mark.parametrize("one", [lambda: kc.array(7.0), lambda: kc.array([[[7.0]]]),
                                 lambda: kc.transpose(kc.array([[7.0, 8.0]])).__getitem_slice__(slice(0, 1))])
def test_putmask_one_value_of_any_shape(one):
    arr = kc.zeros((4, 5))
    mask = kc.reshape(kc.array([float(p % 3 == 0) for p in range(20)]), (4, 5))
    kc.putmask(arr, mask, one())
    assert kc.flatten(arr).tolist() == [7.0 if p % 3 == 0 else 0.0 for p in range(20)]


def test_putmask_matches_by_flat_position():
    arr = kc.zeros((2, 3))
    kc.putmask(arr, kc.array([[1.0, 0.0], [0.0, 1.0], [1.0, 0.0]]), kc.reshape(kc.arange(1, 7, 1), (3, 2)))
    assert arr.tolist() == [[1.0, 0.0, 0.0], [4.0, 5.0, 0.0]]


@pytest.mark.parametrize("fn", [kc.place, kc.putmask])
def test_masked_writer_borrows(fn):
    a = kc.array([0.0, 1.0])
    for args, param in (((a, a, kc.ones(1)), "mask"), ((a, kc.ones(2), a), "vals")):
        with pytest.raises(RuntimeError, match="^Already mutably borrowed\n") as e:
            fn(*args)
        assert notes(e.value) == [f"while processing '{param}'"]
    assert a.tolist() == [0.0, 1.0]
    m = kc.ones(2)
    fn(a, m, m)  # one array as mask and values
    assert a.tolist() == [1.0, 1.0]


# ---- fill_diagonal -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "shape, vals, wrap, ones",
    [
        ((3, 3), [1, 2], False, {(0, 0): 1, (1, 1): 2, (2, 2): 1}),
        ((5, 3), [1], False, {(0, 0): 1, (1, 1): 1, (2, 2): 1}),
        ((5, 3), [1], True, {(0, 0): 1, (1, 1): 1, (2, 2): 1, (4, 0): 1}),
        ((2, 4), [1], False, {(0, 0): 1, (1, 1): 1}),
        ((2, 4), [1], True, {(0, 0): 1, (1, 1): 1}),
        ((2, 2, 2), [1, 2], False, {(0, 0, 0): 1, (1, 1, 1): 2}),
        ((3, 3, 3), [4], True, {(0, 0, 0): 4, (1, 1, 1): 4, (2, 2, 2): 4}),
    ],
)
def test_fill_diagonal(shape, vals, wrap, ones):
    arr = kc.zeros(shape)
    assert kc.fill_diagonal(arr, kc.array([float(v) for v in vals]), wrap) is None
    flat = kc.flatten(arr).tolist()
    expect = [0.0] * len(flat)
    for idx, v in ones.items():
        p = 0
        for i, n in zip(idx, shape):
            p = p * n + i
        expect[p] = float(v)
    assert flat == expect


@pytest.mark.parametrize(
    "arr, vals, text",
    [
        (lambda: kc.zeros(3), kc.ones(1), "fill_diagonal requires at least 2D array"),
        (lambda: kc.array(0.0), kc.zeros(0), "fill_diagonal requires at least 2D array"),
        (lambda: kc.zeros((2, 3, 2)), kc.ones(1), "All dimensions of input must be of equal length"),
        (lambda: transposed(3, 3), kc.ones(1), "fill_diagonal requires contiguous array"),
    ],
)
def test_fill_diagonal_failures(arr, vals, text):
    a = arr()
    before = a.tolist()
    with pytest.raises(ValueError) as e:
        kc.fill_diagonal(a, vals)
    assert str(e.value) == text
    assert a.tolist() == before


def test_fill_diagonal_without_values_and_wrap_type():
    t = transposed(3, 3)
    kc.fill_diagonal(t, kc.zeros(0))  # no values: no further check
    kc.fill_diagonal(kc.zeros((2, 3, 2)), kc.zeros((0, 2)))
    c = kc.array([[1 + 1j, 0j], [0j, 1 + 1j]])
    kc.fill_diagonal(c, kc.array([5.0]))
    assert c.real.tolist() == [[5.0, 0.0], [0.0, 5.0]] and c.imag.tolist() == [[1.0, 0.0], [0.0, 1.0]]
    with pytest.raises(TypeError) as e:
        kc.fill_diagonal(kc.zeros((2, 2)), kc.ones(1), 1)
    assert notes(e.value) == ["while processing 'wrap'"]


# ---- take_along_axis and put_along_axis --------------------------------------------------------


@pytest.mark.parametrize(
    "indices, axis, expect",
    [
        ([[0, 2, 1], [1, 2, 0]], 1, [[10, 20, 30], [40, 50, 60]]),
        ([[0, 2, 1], [1, 2, 0]], -1, [[10, 20, 30], [40, 50, 60]]),
        ([[-1], [2.7]], 1, [[10], [50]]),  # -1 reads position 0; 2.7 reads 2
        ([[NAN], [-float("inf")]], 1, [[10], [60]]),  # NaN and every negative read position 0
        ([[1, 0, 1]], 0, [[60, 30, 50]]),
        ([[1, 0, 1], [0, 0, 0], [9, 9, 9]], 0, [[60, 30, 50], [10, 30, 20], None]),
    ],
)
def test_take_along_axis(indices, axis, expect):
    arr = kc.array([[10.0, 30.0, 20.0], [60.0, 40.0, 50.0]])
    idx = kc.array([[float(v) for v in r] for r in indices])
    if expect[-1] is None:
        with pytest.raises(ValueError, match="^take_along_index: index out of bounds$"):
            kc.take_along_axis(arr, idx, axis)
        return
    assert kc.take_along_axis(arr, idx, axis).tolist() == [[float(v) for v in r] for r in expect]


def test_take_along_axis_shapes():
    arr = grid(2, 3)
    assert kc.take_along_axis(arr, kc.zeros((2, 1)), 1).shape == (2, 1)
    assert kc.take_along_axis(arr, kc.zeros((2, 0)), 1).shape == (2, 0)
    assert kc.take_along_axis(kc.zeros((0, 3)), kc.zeros((0, 2)), 1).shape == (0, 2)
    # only the leading part of a longer indices array is read
    assert kc.take_along_axis(arr, kc.ones((3, 2)), 1).tolist() == [[1.0, 1.0], [4.0, 4.0]]
    c = kc.take_along_axis(kc.array([1 + 2j, 3 + 4j]), kc.array([1.0]), 0)
    assert c.tolist() == [3.0] and not c.is_complex


@pytest.mark.parametrize(
    "arr, idx, axis, text",
    [
        (kc.array(1.0), kc.zeros(1), 0, "take_along_axis: 0-d array not supported"),
        (grid(2, 3), kc.zeros((2, 3)), 2, "take_along_axis: axis out of bounds"),
        (grid(2, 3), kc.zeros((2, 3)), -3, "take_along_axis: axis out of bounds"),
        (grid(2, 3), kc.zeros(3), 1, "take_along_axis: indices shape not aligned with arr"),
        (grid(2, 3), kc.array(0.0), 1, "take_along_axis: indices shape not aligned with arr"),
        (grid(2, 3), kc.zeros((1, 3)), 1, "take_along_axis: indices shape not aligned with arr"),
        (transposed(2, 3), kc.zeros((2, 3)), 1, "take_along_axis requires contiguous arr"),
        (grid(2, 3), transposed(2, 3), 1, "take_along_axis requires contiguous indices"),
        (grid(2, 3), kc.full((2, 1), 3.0), 1, "take_along_index: index out of bounds"),
        (grid(2, 3), kc.full((2, 1), 2.0**63), 1, "take_along_index: index out of bounds"),
        (grid(2, 3), kc.full((2, 1), 1e300), 1, "take_along_index: index out of bounds"),
        (grid(2, 3), kc.full((2, 1), float("inf")), 1, "take_along_index: index out of bounds"),
    ],
)
def test_take_along_axis_errors(arr, idx, axis, text):
    with pytest.raises(ValueError) as e:
        kc.take_along_axis(arr, idx, axis)
    assert str(e.value) == text


def test_put_along_axis_writes():
    a = kc.zeros(3)
    assert kc.put_along_axis(a, kc.array([1.0, 1.0]), kc.array([5.0, 7.0]), 0) is None
    assert a.tolist() == [0.0, 7.0, 0.0]  # the later write wins
    for values in (kc.array(4.0), kc.array([[4.0]])):
        b = kc.zeros((2, 2))
        kc.put_along_axis(b, kc.array([[1.0], [0.0]]), values, 1)
        assert b.tolist() == [[0.0, 4.0], [4.0, 0.0]]
    c = kc.array([[1 + 1j, 2 + 2j]])
    kc.put_along_axis(c, kc.array([[1.0, 0.0]]), kc.array([[8.0, 9.0]]), -1)
    assert c.real.tolist() == [[9.0, 8.0]] and c.imag.tolist() == [[1.0, 2.0]]
    kc.put_along_axis(kc.zeros((0, 3)), kc.zeros((0, 2)), kc.zeros((0, 2)), 1)
    d = kc.zeros((2, 2))
    kc.put_along_axis(d, kc.array([[1.0], [1.0], [0.0]]), kc.array([[5.0, 0.0], [6.0, 0.0], [7.0, 0.0]]), 1)
    assert d.tolist() == [[0.0, 5.0], [0.0, 6.0]]


@pytest.mark.parametrize(
    "arr, idx, values, axis, text",
    [
        (lambda: kc.array(1.0), kc.zeros(1), kc.zeros(1), 0, "put_along_axis: 0-d array not supported"),
        (lambda: kc.zeros((2, 2)), kc.zeros((2, 2)), kc.zeros((2, 2)), 2, "put_along_axis: axis out of bounds"),
        (lambda: kc.zeros((2, 2)), kc.zeros((2, 2)), kc.zeros(2), 1, "put_along_axis: values ndim 1 not aligned with arr ndim 2"),
        (lambda: kc.zeros((2, 2)), kc.zeros(2), kc.zeros(2), 1, "put_along_axis: values ndim 1 not aligned with arr ndim 2"),
        (lambda: kc.zeros((2, 2)), kc.zeros(2), kc.zeros((2, 2)), 1, "put_along_axis: indices shape not aligned with arr"),
        (lambda: kc.zeros((2, 2)), kc.zeros((1, 2)), kc.zeros((2, 2)), 1, "put_along_axis: indices shape not aligned with arr"),
        (lambda: kc.zeros((2, 2)), kc.zeros((2, 3)), kc.zeros((2, 2)), 1, "put_along_axis: values shape not aligned with indices"),
        (lambda: kc.zeros((2, 2)), kc.zeros((2, 1)), kc.zeros((1, 1, 1)), 1, "put_along_axis: values ndim 3 not aligned with arr ndim 2"),
        (lambda: kc.zeros((2, 2)), kc.zeros((2, 1)), kc.zeros((1, 2)), 1, "put_along_axis: values shape not aligned with indices"),
        (lambda: transposed(2, 2), kc.zeros((2, 2)), kc.zeros((2, 2)), 1, "put_along_axis requires contiguous arr"),
        (lambda: kc.zeros((2, 2)), transposed(2, 2), kc.zeros((2, 2)), 1, "put_along_axis requires contiguous indices"),
        (lambda: kc.zeros((2, 2)), kc.zeros((2, 2)), transposed(2, 2), 1, "put_along_axis requires contiguous values"),
        # an index out of bounds in the second row: nothing is written, not even the first row
        (lambda: kc.zeros((2, 2)), kc.array([[1.0, 0.0], [5.0, 0.0]]), kc.array([[1.0, 2.0], [3.0, 4.0]]), 1,
         "put_along_axis: index out of bounds"),
    ],
)
def test_put_along_axis_failures_change_nothing(arr, idx, values, axis, text):
    a = arr()
    before = a.tolist()
    with pytest.raises(ValueError) as e:
        kc.put_along_axis(a, idx, values, axis)
    assert str(e.value) == text
    assert a.tolist() == before


def test_put_along_axis_borrows():
    a = kc.zeros(2)
    with pytest.raises(RuntimeError, match="^Already mutably borrowed\n") as e:
        kc.put_along_axis(a, kc.zeros(1), a, 0)
    assert notes(e.value) == ["while processing 'values'"]
    got = while_exclusive(a, lambda: kc.put_along_axis(a, kc.zeros(1), kc.zeros(1), 0))
    assert str(got["error"]) == "Already borrowed"
    with pytest.raises(TypeError) as e:
        kc.put_along_axis(a, kc.zeros(1), kc.zeros(1), 0.0)
    assert notes(e.value) == ["while processing 'axis'"]
