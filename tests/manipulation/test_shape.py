import itertools
import math

import pytest

import kel_core as kc
from helpers import Indexy, notes, while_exclusive

LAYOUT = "ShapeError/IncompatibleLayout: incompatible memory layout"
SHAPES = "ShapeError/IncompatibleShape: incompatible shapes"


def six():
    return kc.array([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])


def column_major_3x2():
    """A (3, 2) array [[1, 2], [3, 4], [5, 6]] whose storage runs column by column."""
    return kc.transpose(kc.array([[1.0, 3.0, 5.0], [2.0, 4.0, 6.0]]))


# ---- reshape -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "shape, expect",
    [
        (6, (6,)),
        ((6,), (6,)),
        ([6], (6,)),
        ((2, 3), (2, 3)),
        ([2, 3], (2, 3)),
        ((3, -1), (3, 2)),
        ((-1, 2), (3, 2)),
        ((1, -1), (1, 6)),
        ((-1,), (6,)),
        ((-1, 6, 1), (1, 6, 1)),
        ((Indexy(2), 3), (2, 3)),
        (Indexy(6), (6,)),
    ],
)
def test_reshape_shapes(shape, expect):
    for r in (kc.reshape(six(), shape), six().reshape(shape), six().reshape(shape=shape)):
        assert r.shape == expect
        assert kc.flatten(r).tolist() == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    assert kc.reshape(six(), (2, 3)).tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    assert kc.reshape(six(), (3, -1)).tolist() == [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]


@pytest.mark.parametrize(
    "shape, exc, text",
    [
        ((), ValueError, "cannot reshape array of size 6 into shape []"),
        ((4, -1), ValueError, "cannot reshape array of size 6 into shape [4, -1]"),
        ((4, 2), ValueError, "cannot reshape array of size 6 into shape [4, 2]"),
        ((-1, -1), ValueError, "can only specify one unknown dimension"),
        ((-1, -1, 0), ValueError, "can only specify one unknown dimension"),
        ((2, -3), ValueError, "-3 is not a valid dimension size"),
        ((0, 3), ValueError, "0 is not a valid dimension size"),
        ((0, -1), ValueError, "0 is not a valid dimension size"),
        ((-2, -1), ValueError, "-2 is not a valid dimension size"),
        # the product overflows 64 bits: never equal to 6
        ((2**62, 4), ValueError, "cannot reshape array of size 6 into shape [4611686018427387904, 4]"),
        ((2**62, 4, -1), ValueError, "cannot reshape array of size 6 into shape [4611686018427387904, 4, -1]"),
        ("23", TypeError, "Shape must be a tuple, list, or integer"),
        (None, TypeError, "Shape must be a tuple, list, or integer"),
        (2**64, TypeError, "Shape must be a tuple, list, or integer"),
    ],
)
def test_reshape_errors_in_check_order(shape, exc, text):
    for call in (lambda: kc.reshape(six(), shape), lambda: six().reshape(shape)):
        with pytest.raises(exc) as e:
            call()
        assert str(e.value) == text


@pytest.mark.parametrize(
    "shape, exc",
    [((2.0, 3), TypeError), ([2, 3.0], TypeError), ((2**64, 1), OverflowError), (["2"], TypeError)],
)
def test_reshape_item_errors_are_the_interpreters(shape, exc):
    with pytest.raises(exc) as e:
        kc.reshape(six(), shape)
    assert "Shape must be" not in str(e.value)


def test_reshape_small_and_empty():
    assert kc.reshape(kc.array([7.0]), ()).shape == ()
    assert kc.reshape(kc.array(5.0), (1, 1)).tolist() == [[5.0]]
    assert kc.reshape(kc.zeros(0), (-1,)).shape == (0,)
    with pytest.raises(ValueError, match="^0 is not a valid dimension size$"):
        kc.reshape(kc.zeros(0), (0,))


def test_reshape_keeps_imag():
    z = kc.array([1 + 1j, 2, 3 - 2j, 4])
    r = kc.reshape(z, (2, 2))
    assert r.real.tolist() == [[1.0, 2.0], [3.0, 4.0]]
    assert r.imag.tolist() == [[1.0, 0.0], [-2.0, 0.0]]


def test_reshape_method_borrow():
    a = six()
    box = while_exclusive(a, lambda: a.reshape((2, 3)))
    assert type(box["error"]) is RuntimeError and str(box["error"]) == "Already mutably borrowed"


# ---- functions that need row-major storage ---------------------------------------------------


@pytest.mark.parametrize(
    "call",
    [
        lambda a: kc.reshape(a, (6,)),
        lambda a: a.reshape(6),
        kc.squeeze,
        lambda a: a.squeeze(),
        lambda a: kc.expand_dims(a, 0),
        lambda a: kc.atleast_3d(a),
        lambda a: kc.tile(a, [1, 2, 2]),
    ],
)
def test_reinterpreting_functions_refuse_other_layouts(call):
    with pytest.raises(ValueError) as e:
        call(column_major_3x2())
    assert str(e.value) == LAYOUT


@pytest.mark.parametrize(
    "call, expect",
    [
        (kc.flatten, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
        (lambda a: a.flatten(), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
        (lambda a: a.ravel(), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
        (lambda a: kc.flatten_full(a, "C"), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
        (lambda a: kc.flatten_full(a, order="F"), [1.0, 3.0, 5.0, 2.0, 4.0, 6.0]),
        (lambda a: kc.broadcast_to(a, (2, 3, 2)).tolist()[1], [[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]),
        (lambda a: kc.resize_qz(a, [4]), [1.0, 2.0, 3.0, 4.0]),
    ],
)
def test_reading_functions_accept_any_layout(call, expect):
    r = call(column_major_3x2())
    assert (r if isinstance(r, list) else r.tolist()) == expect


# ---- flatten, squeeze ---------------------------------------------------------------------


def test_flatten_shapes_and_imag():
    assert kc.flatten(kc.array(3.0)).tolist() == [3.0]
    assert kc.flatten(kc.zeros((0, 3))).shape == (0,)
    z = kc.array([[1 + 2j, 3], [4, 5 - 1j]])
    for r in (kc.flatten(z), z.flatten(), z.ravel(), kc.flatten_full(z, "f")):
        assert r.real.tolist() == [1.0, 3.0, 4.0, 5.0]
        assert r.imag.tolist() == [2.0, 0.0, 0.0, -1.0]
    f = kc.flatten_full(z, "F")
    assert not f.is_complex and f.tolist() == [1.0, 4.0, 3.0, 5.0]
    v = kc.flatten_full(kc.array([1 + 1j, 2]), "F")
    assert v.is_complex and v.imag.tolist() == [1.0, 0.0]


@pytest.mark.parametrize("order", ["C", "f", "A", "K", "", "FF"])
def test_flatten_full_other_orders_are_row_major(order):
    assert kc.flatten_full(kc.array([[1.0, 2.0], [3.0, 4.0]]), order).tolist() == [1.0, 2.0, 3.0, 4.0]


def storage_orders(shape):
    """Arrays of `shape` with distinct values: row-major, axes reversed (column-major), and for
    three axes one stored in a mixed order."""
    n = math.prod(shape)
    vals = lambda: kc.arange(0.5, n + 0.5, 1.0)  # noqa: E731
    out = [kc.reshape(vals(), shape), kc.transpose(kc.reshape(vals(), shape[::-1]))]
    if len(shape) == 3:
        out.append(kc.transpose_axes(kc.reshape(vals(), (shape[1], shape[2], shape[0])), [2, 0, 1]))
    return out


def element(x, idx):
    for i in idx:
        x = x[i]
    return x


@pytest.mark.parametrize("shape", [(9, 17), (40, 33), (8, 8), (9, 10, 11), (3, 16, 24), (2, 1, 30)])
def test_flatten_full_f_is_column_major_for_every_storage_order(shape):
    for a in storage_orders(shape):
        x = a.tolist()
        want = [element(x, idx[::-1]) for idx in itertools.product(*[range(d) for d in shape[::-1]])]
        assert kc.flatten_full(a, "F").tolist() == want


@pytest.mark.parametrize("new_shape", [[0], [1], [7, 50], [5, 66], [1319], [1321], [3, 1000]])
def test_resize_qz_cuts_or_cycles_the_row_major_list_of_every_storage_order(new_shape):
    for a in storage_orders((40, 33)):
        flat = kc.flatten(a).tolist()
        want = [flat[i % len(flat)] for i in range(math.prod(new_shape))]
        assert kc.flatten(kc.resize_qz(a, new_shape)).tolist() == want


def test_flatten_full_order_must_be_str():
    with pytest.raises(TypeError) as e:
        kc.flatten_full(six(), None)
    assert notes(e.value) == ["while processing 'order'"]


@pytest.mark.parametrize(
    "shape, expect", [((1, 3, 1), (3,)), ((1, 1), ()), ((2, 3), (2, 3)), ((), ()), ((3, 1, 2), (3, 2))]
)
def test_squeeze_shapes(shape, expect):
    a = kc.zeros(shape)
    assert kc.squeeze(a).shape == expect
    assert a.squeeze().shape == expect


@pytest.mark.parametrize("shape", [(0,), (2, 0, 1), (2, 0)])
def test_squeeze_of_empty_axis_fails(shape):
    with pytest.raises(ValueError) as e:
        kc.squeeze(kc.zeros(shape))
    assert str(e.value) == SHAPES


def test_squeeze_keeps_imag():
    r = kc.squeeze(kc.array([[1 + 2j], [3]]))
    assert r.shape == (2,) and r.imag.tolist() == [2.0, 0.0]


# ---- expand_dims, atleast -------------------------------------------------------------------


@pytest.mark.parametrize("axis, expect", [(0, (1, 2, 3)), (1, (2, 1, 3)), (2, (2, 3, 1)), (-1, (2, 3, 1)), (-3, (1, 2, 3))])
def test_expand_dims(axis, expect):
    r = kc.expand_dims(kc.array([[1 + 1j, 2, 3], [4, 5, 6]]), axis)
    assert r.shape == expect and not r.is_complex
    assert kc.flatten(r).tolist() == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]


@pytest.mark.parametrize("axis", [3, -4, 2**62])
def test_expand_dims_bad_axis(axis):
    with pytest.raises(ValueError, match="^axis out of bounds$"):
        kc.expand_dims(kc.zeros((2, 3)), axis)


@pytest.mark.parametrize(
    "shape, e1, e2, e3",
    [
        ((), (1,), (1, 1), (1, 1, 1)),
        ((3,), (3,), (1, 3), (1, 3, 1)),
        ((2, 3), (2, 3), (2, 3), (2, 3, 1)),
        ((2, 1, 3, 1), (2, 1, 3, 1), (2, 1, 3, 1), (2, 1, 3, 1)),
    ],
)
def test_atleast(shape, e1, e2, e3):
    n = math.prod(shape)
    a = kc.reshape(kc.arange(0, n, 1), shape) if shape else kc.array(5.0)
    for fn, expect in ((kc.atleast_1d, e1), (kc.atleast_2d, e2), (kc.atleast_3d, e3)):
        r = fn(a)
        assert r.shape == expect
        assert kc.flatten(r).tolist() == kc.flatten(a).tolist()


def test_atleast_complex_scalar():
    z = kc.reshape(kc.array([2 - 3j]), ())
    for fn, shape in ((kc.atleast_1d, (1,)), (kc.atleast_2d, (1, 1)), (kc.atleast_3d, (1, 1, 1))):
        r = fn(z)
        assert r.shape == shape and kc.flatten(r.real).tolist() == [2.0] and kc.flatten(r.imag).tolist() == [-3.0]


# ---- broadcast_to ---------------------------------------------------------------------------


def test_broadcast_to():
    r = kc.broadcast_to(kc.array([1 + 1j, 2, 3]), (2, 3))
    assert r.tolist() == [[1.0, 2.0, 3.0], [1.0, 2.0, 3.0]] and not r.is_complex
    assert kc.broadcast_to(kc.array([1.0]), (0,)).shape == (0,)
    assert kc.broadcast_to(kc.array(4.0), 2).tolist() == [4.0, 4.0]


@pytest.mark.parametrize(
    "src, shape, text",
    [
        ((3,), (3, 2), "Cannot broadcast shape [3] to [3, 2]"),
        ((3,), (2, 2), "Cannot broadcast shape [3] to [2, 2]"),
        ((2, 3), (3,), "Cannot broadcast shape [2, 3] to [3]"),
        ((2, 1), (2**62, 2, 4), "Cannot broadcast shape [2, 1] to [4611686018427387904, 2, 4]"),
    ],
)
def test_broadcast_to_errors(src, shape, text):
    with pytest.raises(ValueError) as e:
        kc.broadcast_to(kc.zeros(src), shape)
    assert str(e.value) == text


def test_broadcast_to_shape_errors_carry_no_note():
    with pytest.raises(TypeError) as e:
        kc.broadcast_to(kc.zeros(3), -1)
    assert str(e.value) == "Shape must be a tuple or integer" and notes(e.value) == []


# ---- resize_qz and ndarray.resize --------------------------------------------------------------


@pytest.mark.parametrize(
    "shape, expect",
    [
        ([2, 4], [[1.0, 2.0, 3.0, 1.0], [2.0, 3.0, 1.0, 2.0]]),
        ([2], [1.0, 2.0]),
        ([], 1.0),
        ((0,), []),
        (range(1, 3), [[1.0, 2.0]]),
    ],
)
def test_resize_qz_and_method(shape, expect):
    z = kc.array([1 + 1j, 2, 3])
    r = kc.resize_qz(z, shape)
    assert r.tolist() == expect and not r.is_complex
    m = kc.array([1 + 1j, 2, 3])
    assert m.resize(tuple(shape)) is None
    assert m.tolist() == expect and not m.is_complex


def test_resize_of_empty():
    assert kc.resize_qz(kc.zeros(0), [0, 3]).shape == (0, 3)
    e = kc.zeros(0)
    e.resize((0, 3))
    assert e.shape == (0, 3)
    with pytest.raises(ValueError) as exc:
        kc.resize_qz(kc.zeros(0), [2])
    assert str(exc.value) == SHAPES
    e = kc.zeros(0)
    with pytest.raises(ValueError) as exc:
        e.resize(2)
    assert str(exc.value) == SHAPES and e.shape == (0,)


@pytest.mark.parametrize(
    "new_shape, exc, text",
    [(4, TypeError, "'int' object is not an instance of 'Sequence'"), ("ab", TypeError, None), ([-1], OverflowError, None)],
)
def test_resize_qz_new_shape_errors(new_shape, exc, text):
    with pytest.raises(exc) as e:
        kc.resize_qz(six(), new_shape)
    if text:
        assert str(e.value) == text
    assert notes(e.value) == ["while processing 'new_shape'"]


def test_resize_method_borrows_before_reading_the_shape():
    a = six()
    seen = {}

    class Size:
        def __index__(self):
            try:
                a.tolist()
            except RuntimeError as e:
                seen["error"] = str(e)
            return 2

    a.resize((Size(),))
    assert seen["error"] == "Already mutably borrowed"
    assert a.tolist() == [1.0, 2.0]
    # A failed shape leaves the receiver as it was and releases the borrow.
    with pytest.raises(TypeError, match="^Shape must be a tuple or integer$"):
        a.resize(None)
    assert a.tolist() == [1.0, 2.0]
    box = while_exclusive(a, lambda: a.resize(3))
    assert str(box["error"]) == "Already borrowed"


# ---- repeat --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "data, args, expect",
    [
        ([1.0, 2.0, 3.0], (2,), [1.0, 1.0, 2.0, 2.0, 3.0, 3.0]),
        ([1.0, 2.0, 3.0], (0,), []),
        ([[1.0, 2.0], [3.0, 4.0]], (2,), [1.0, 1.0, 2.0, 2.0, 3.0, 3.0, 4.0, 4.0]),
        ([[1.0, 2.0], [3.0, 4.0]], (2, 0), [[1.0, 2.0], [3.0, 4.0], [1.0, 2.0], [3.0, 4.0]]),
        ([[1.0, 2.0], [3.0, 4.0]], (2, 1), [[1.0, 2.0, 1.0, 2.0], [3.0, 4.0, 3.0, 4.0]]),
        ([[1.0, 2.0], [3.0, 4.0]], (2, -1), [[1.0, 2.0, 1.0, 2.0], [3.0, 4.0, 3.0, 4.0]]),
        ([1.0, 2.0, 3.0], (2, 0), [1.0, 2.0, 3.0, 1.0, 2.0, 3.0]),
        ([1.0, 2.0, 3.0], (2, None), [1.0, 1.0, 2.0, 2.0, 3.0, 3.0]),
        ([1 + 1j, 2], (2,), [1.0, 1.0, 2.0, 2.0]),
    ],
)
def test_repeat(data, args, expect):
    r = kc.array(data).repeat(*args)
    assert r.tolist() == expect and not r.is_complex


@pytest.mark.parametrize("repeats", [0, 1, 2, 3, 4, 5, 9])
def test_repeat_counts_on_every_storage_order(repeats):
    for a in storage_orders((9, 17)) + storage_orders((4, 5, 6)):
        flat = kc.flatten(a).tolist()
        assert a.repeat(repeats).tolist() == [v for v in flat for _ in range(repeats)]
    col = kc.reshape(kc.arange(0.0, 12.0, 1.0), (12, 1))  # blocks of one element along axis 1
    for axis in (1, -1):
        assert col.repeat(repeats, axis).tolist() == [[float(i)] * repeats for i in range(12)]


def test_repeat_reads_logical_order():
    assert column_major_3x2().repeat(2, axis=1).tolist() == [[1.0, 2.0, 1.0, 2.0], [3.0, 4.0, 3.0, 4.0], [5.0, 6.0, 5.0, 6.0]]


@pytest.mark.parametrize(
    "data, args, exc, text",
    [
        ([1.0], (-1,), OverflowError, None),
        ([1.0], (1.5,), TypeError, None),
        ([1.0], ([2],), TypeError, None),
        (5.0, (2, 0), ValueError, "axis out of bounds"),
        ([1.0, 2.0], (2, 1), ValueError, "axis out of bounds"),
        ([1.0, 2.0], (2, -2), ValueError, "axis out of bounds"),
    ],
)
def test_repeat_errors(data, args, exc, text):
    with pytest.raises(exc) as e:
        kc.array(data).repeat(*args)
    if text:
        assert str(e.value) == text
    else:
        assert notes(e.value) == ["while processing 'repeats'"]


# ---- sizes from input ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, exc",
    [
        (lambda: kc.zeros(4).repeat(2**62), ValueError),
        (lambda: kc.zeros(4).repeat(2**59), MemoryError),
        (lambda: kc.zeros((2, 2)).repeat(2**62, axis=0), ValueError),
        (lambda: kc.zeros(2).repeat(2**60, axis=0), MemoryError),
        (lambda: kc.resize_qz(kc.zeros(2), [2**32, 2**32]), ValueError),
        (lambda: kc.resize_qz(kc.zeros(2), [2**60]), MemoryError),
        (lambda: kc.zeros(2).resize((2**32, 2**32)), ValueError),
        (lambda: kc.zeros(2).resize(2**61), MemoryError),
        (lambda: kc.broadcast_to(kc.zeros(1), (2**61,)), MemoryError),
    ],
)
def test_huge_sizes_are_refused(call, exc):
    with pytest.raises(exc):
        call()


def test_huge_repeat_of_empty_is_empty():
    assert kc.zeros(0).repeat(2**62).shape == (0,)
    assert kc.zeros((0, 2)).repeat(2**40, axis=0).shape == (0, 2)
