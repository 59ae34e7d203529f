import math

import pytest

import kel_core as kc
from helpers import bits, notes, row_major, values, while_exclusive

SHAPES = "ShapeError/IncompatibleShape: incompatible shapes"
BOUNDS = "ShapeError/OutOfBounds: out of bounds indexing"


def grid(rows, cols, start=0.0):
    return kc.array([[start + r * cols + c for c in range(cols)] for r in range(rows)])


# ---- the list argument ---------------------------------------------------------------------

JOINS = [
    lambda arrays: kc.concatenate(arrays, 0),
    lambda arrays: kc.stack(arrays, 0),
    kc.vstack,
    kc.hstack,
    kc.column_stack,
]


@pytest.mark.parametrize("join", JOINS)
def test_list_argument(join):
    with pytest.raises(ValueError, match="^Need at least one array$"):
        join([])
    a = kc.zeros(2)
    with pytest.raises(TypeError) as e:
        join((a, a))
    assert str(e.value) == "'tuple' object is not an instance of 'list'"
    assert notes(e.value) == ["while processing 'arrays'"]
    with pytest.raises(TypeError) as e:
        join([a, 3])
    assert str(e.value) == "'int' object is not an instance of 'ndarray'"
    assert notes(e.value) == []
    box = while_exclusive(a, lambda: join([a]))
    assert type(box["error"]) is RuntimeError and str(box["error"]) == "Already mutably borrowed"


def test_list_subclass_and_repeated_items():
    class L(list):
        pass

    a = kc.array([1.0, 2.0])
    assert kc.concatenate(L([a, a]), 0).tolist() == [1.0, 2.0, 1.0, 2.0]


@pytest.mark.parametrize("axis, exc", [(-1, OverflowError), (None, TypeError), (1.0, TypeError)])
def test_axis_conversion_comes_first(axis, exc):
    for fn in (kc.concatenate, kc.stack):
        with pytest.raises(exc) as e:
            fn((1, 2), axis)
        assert notes(e.value) == ["while processing 'axis'"]


# ---- concatenate ---------------------------------------------------------------------------


def test_concatenate_values_and_layout():
    a, b = grid(2, 3), grid(2, 3, 10.0)
    r0 = kc.concatenate([a, b], 0)
    assert r0.shape == (4, 3) and r0.tolist() == a.tolist() + b.tolist()
    r1 = kc.concatenate([a, b], 1)
    assert r1.tolist() == [[0.0, 1.0, 2.0, 10.0, 11.0, 12.0], [3.0, 4.0, 5.0, 13.0, 14.0, 15.0]]
    assert row_major(r0)
    assert not row_major(r1)
    # column-major: its transpose is row-major again
    assert row_major(kc.transpose(r1))


def test_concatenate_middle_axis_stores_it_outermost():
    a = kc.reshape(kc.arange(0, 24, 1), (2, 3, 4))
    r = kc.concatenate([a, a], 1)
    assert r.shape == (2, 6, 4)
    assert r.tolist() == [x + x for x in a.tolist()]
    assert not row_major(r)
    assert row_major(kc.moveaxis(r, [1], [0]))


@pytest.mark.parametrize(
    "shapes, axis, text",
    [
        ([(2, 3), (2, 3)], 2, BOUNDS),
        ([(), ()], 0, BOUNDS),
        ([(2, 3), (3,)], 0, SHAPES),
        ([(2, 3), ()], 0, SHAPES),
        ([(2, 3), (2, 4)], 0, SHAPES),
        ([(2,), (2, 3)], 0, SHAPES),
    ],
)
def test_concatenate_errors(shapes, axis, text):
    with pytest.raises(ValueError) as e:
        kc.concatenate([kc.zeros(s) for s in shapes], axis)
    assert str(e.value) == text


def test_concatenate_imag():
    r = kc.concatenate([kc.array([1.0, 2.0]), kc.array([3 + 4j])], 0)
    assert r.real.tolist() == [1.0, 2.0, 3.0] and r.imag.tolist() == [0.0, 0.0, 4.0]
    assert not kc.concatenate([kc.array([1.0]), kc.array([2.0])], 0).is_complex


def nested_values(shape, f):
    """Nested list of `shape` holding f(0), f(1), ... in row-major order."""
    def build(s, at):
        if not s:
            return f(at)
        step = math.prod(s[1:])
        return [build(s[1:], at + i * step) for i in range(s[0])]

    return build(shape, 0)


def joined_lists(parts, axis):
    if axis == 0:
        return [x for p in parts for x in p]
    return [joined_lists([p[i] for p in parts], axis - 1) for i in range(len(parts[0]))]


def flat_list(x):
    return [v for y in x for v in flat_list(y)] if isinstance(x, list) else [x]


@pytest.mark.parametrize("axis, lengths", [(0, [1, 2, 0, 1, 2]), (1, [2, 1, 0, 3, 1]), (2, [1, 3, 0, 2, 2])])
def test_concatenate_complex_with_real_inputs(axis, lengths):
    """Complex inputs (one stored transposed, one holding -0.0 imaginary parts) among real ones
    (one empty): the real parts join, and a real input's imaginary parts are +0.0."""
    shapes = [tuple(n if i == axis else (2, 2, 3)[i] for i in range(3)) for n in lengths]
    kinds = ["complex", "real", "real", "transposed", "negative zero"]
    arrays, re_parts, im_parts = [], [], []
    for k, (kind, s) in enumerate(zip(kinds, shapes)):
        re = nested_values(s, lambda i: 10.0 * k + i)
        im = nested_values(s, {"complex": lambda i: i + 0.5, "real": lambda i: 0.0,
                               "transposed": lambda i: -1.0 - i, "negative zero": lambda i: -0.0}[kind])
        if kind == "real":
            arrays.append(kc.array(re) if 0 not in s else kc.zeros(s))
        elif kind == "transposed":
            # the transpose of a row-major array of the reversed shape: stored column-major
            order = [(i, j, m) for m in range(s[2]) for j in range(s[1]) for i in range(s[0])]
            c = kc.array([complex(re[i][j][m], im[i][j][m]) for i, j, m in order])
            arrays.append(kc.transpose(kc.reshape(c, s[::-1])))
        else:
            c = kc.array([complex(x, y) for x, y in zip(flat_list(re), flat_list(im))])
            arrays.append(kc.reshape(c, s))
        re_parts.append(re)
        im_parts.append(im)
    assert not row_major(arrays[3])
    r = kc.concatenate(arrays, axis)
    assert r.is_complex and r.shape == shapes[0][:axis] + (sum(lengths),) + shapes[0][axis + 1:]
    assert r.real.tolist() == joined_lists(re_parts, axis)
    assert [bits(v) for v in values(r.imag)] == [bits(v) for v in flat_list(joined_lists(im_parts, axis))]


# ---- stack ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "axis, expect",
    [
        (0, [[[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]], [[10.0, 11.0, 12.0], [13.0, 14.0, 15.0]]]),
        (1, [[[0.0, 1.0, 2.0], [10.0, 11.0, 12.0]], [[3.0, 4.0, 5.0], [13.0, 14.0, 15.0]]]),
        (2, [[[0.0, 10.0], [1.0, 11.0], [2.0, 12.0]], [[3.0, 13.0], [4.0, 14.0], [5.0, 15.0]]]),
    ],
)
def test_stack(axis, expect):
    assert kc.stack([grid(2, 3), grid(2, 3, 10.0)], axis).tolist() == expect


def test_stack_of_transposed_inputs_reads_logical_order():
    t = kc.transpose(grid(3, 2))  # (2, 3) stored column-major: [[0, 2, 4], [1, 3, 5]]
    r = kc.stack([t, grid(2, 3)], 0)
    assert r.tolist() == [[[0.0, 2.0, 4.0], [1.0, 3.0, 5.0]], [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]]


def test_stack_one_and_imag_and_errors():
    assert kc.stack([grid(2, 3)], 1).shape == (2, 1, 3)
    assert kc.stack([kc.array(1.0), kc.array(2.0)], 0).tolist() == [1.0, 2.0]
    z = kc.stack([kc.array([1.0]), kc.array([2j])], 1)
    assert z.real.tolist() == [[1.0, 0.0]] and z.imag.tolist() == [[0.0, 2.0]]
    with pytest.raises(ValueError, match="^All arrays must have the same shape$"):
        kc.stack([kc.zeros(2), kc.zeros(3)], 5)
    with pytest.raises(ValueError, match="^axis out of bounds$"):
        kc.stack([kc.zeros(2), kc.zeros(2)], 2)


# ---- vstack, hstack, column_stack ------------------------------------------------------------


@pytest.mark.parametrize(
    "fn, shapes, expect_shape",
    [
        (kc.vstack, [(3,), (3,)], (2, 3)),
        (kc.vstack, [(2, 3), (1, 3)], (3, 3)),
        (kc.hstack, [(2,), (3,)], (5,)),
        (kc.hstack, [(2, 1), (2, 2)], (2, 3)),
        (kc.column_stack, [(3,), (3,)], (3, 2)),
        (kc.column_stack, [(3,), (3, 2)], (3, 3)),
    ],
)
def test_fixed_axis_joins(fn, shapes, expect_shape):
    assert fn([kc.zeros(s) for s in shapes]).shape == expect_shape


def test_fixed_axis_join_values_are_real():
    a, b = kc.array([1 + 1j, 2, 3]), kc.array([4.0, 5, 6])
    assert kc.vstack([a, b]).tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    assert kc.hstack([a, b]).tolist() == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    assert kc.column_stack([a, b]).tolist() == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]
    for fn in (kc.vstack, kc.hstack, kc.column_stack):
        assert not fn([a, b]).is_complex
    assert row_major(kc.vstack([a, b]))
    assert kc.hstack([grid(2, 1), grid(2, 2, 10.0)]).tolist() == [[0.0, 10.0, 11.0], [1.0, 12.0, 13.0]]
    assert kc.vstack([grid(1, 2), grid(2, 2, 10.0)]).tolist() == [[0.0, 1.0], [10.0, 11.0], [12.0, 13.0]]
    assert kc.column_stack([kc.array([7.0, 8.0]), grid(2, 2)]).tolist() == [[7.0, 0.0, 1.0], [8.0, 2.0, 3.0]]


@pytest.mark.parametrize(
    "fn, shapes, text",
    [
        (kc.vstack, [(3,), (2, 3)], SHAPES),
        (kc.vstack, [(2, 3), (2, 4)], "All arrays must have the same number of columns"),
        (kc.vstack, [(2,), (3,)], "All arrays must have the same length"),
        (kc.vstack, [(), (1, 1)], BOUNDS),
        (kc.hstack, [(2,), (2, 2)], SHAPES),
        (kc.hstack, [(), ()], BOUNDS),
        (kc.column_stack, [(2,), (3,)], SHAPES),
        (kc.column_stack, [(), ()], BOUNDS),
    ],
)
def test_fixed_axis_join_errors(fn, shapes, text):
    with pytest.raises(ValueError) as e:
        fn([kc.zeros(s) for s in shapes])
    assert str(e.value) == text
