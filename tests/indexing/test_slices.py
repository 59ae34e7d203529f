import itertools
import subprocess
import sys
import textwrap

import pytest

import kel_core as kc
from helpers import Indexy, notes, while_shared

ROWS = [[0, 1], [2, 3], [4, 5], [6, 7], [8, 9]]


@pytest.mark.parametrize(
    "s, rows",
    [
        (slice(1, 4), [1, 2, 3]),
        (slice(None, None, -1), [4, 3, 2, 1, 0]),
        (slice(None, None, -2), [4, 2, 0]),
        (slice(3, 0, -1), [3, 2, 1]),
        (slice(1, 4, -1), []),
        (slice(-2, None), [3, 4]),
        (slice(10, 20), []),
        (slice(3, 1), []),
        (slice(Indexy(1), Indexy(5), Indexy(3)), [1, 4]),
    ],
)
def test_read_rows(s, rows):
    a = kc.array(ROWS)
    r = a.__getitem_slice__(s)
    assert r.shape == (len(rows), 2) and r.tolist() == [ROWS[i] for i in rows]
    if rows:
        r.__setitem_slice__(slice(None), 99)
        assert a.tolist() == ROWS  # a copy


BIG = 2**63 - 1
ENDS = [None, 0, 1, -1, 4, BIG, -BIG, -BIG - 1]


@pytest.mark.parametrize("step", [BIG, -BIG, -BIG - 1, 1, -1], ids=["max", "-max", "min", "1", "-1"])
def test_steps_and_bounds_at_the_64_bit_ends(step):
    """Each entry point selects the rows that a list's own slicing selects."""
    m = [[10 * r + c for c in range(3)] for r in range(5)]
    mt = [list(col) for col in zip(*m)]  # (3, 5): the slice runs along the axis of stride 1
    for start, stop in itertools.product(ENDS, repeat=2):
        s = slice(start, stop, step)
        rows = list(range(5))[s]
        a = kc.array(ROWS)
        assert a.__getitem_slice__(s).tolist() == [ROWS[i] for i in rows], s
        value = [[-1 - k, -10 - k] for k in range(len(rows))]
        a.__setitem_slice__(s, kc.array(value) if rows else kc.zeros((0, 2)))
        assert a.tolist() == [value[rows.index(i)] if i in rows else ROWS[i] for i in range(5)], s
        b = kc.array(m)
        assert kc.getitem_multi(b, (s, slice(None)), (5, 3)).tolist() == [m[i] for i in rows], s
        assert kc.getitem_multi(kc.array(mt), (slice(None), s), (3, 5)).tolist() == [
            [col[i] for i in rows] for col in mt], s
        flat = [-1.0 - k for k in range(3 * len(rows))]
        kc.setitem_multi(b, (s, slice(None)), (5, 3), flat)
        assert b.tolist() == [flat[3 * rows.index(i):3 * rows.index(i) + 3] if i in rows else m[i]
                              for i in range(5)], s


def test_read_empty_axis_complex_and_layout():
    e = kc.zeros((0, 3))
    for s in (slice(None), slice(None, None, -1), slice(2, -5, -2)):
        assert e.__getitem_slice__(s).shape == (0, 3)
    c = kc.array([[1 + 1j, 2], [3, 4 - 2j], [5j, 6]])
    r = c.__getitem_slice__(slice(None, None, -2))
    assert r.real.tolist() == [[0, 6], [1, 2]] and r.imag.tolist() == [[5, 0], [1, 0]]
    t = kc.array([[1, 2, 3], [4, 5, 6]]).T  # column-major rows
    assert t.__getitem_slice__(slice(1, None)).tolist() == [[2, 5], [3, 6]]


@pytest.mark.parametrize(
    "s, exc, text",
    [
        (slice(None, None, 0), ValueError, "slice step cannot be zero"),
        (slice(1.5, None), TypeError, "slice indices must be integers or None or have an __index__ method"),
    ],
)
def test_indices_errors_propagate(s, exc, text):
    a = kc.array([1, 2, 3])
    for call in (lambda: a.__getitem_slice__(s), lambda: a.__setitem_slice__(s, 7)):
        with pytest.raises(exc) as e:
            call()
        assert str(e.value) == text
    assert a.tolist() == [1, 2, 3]


def test_not_a_slice_and_zero_d():
    a = kc.array([1, 2, 3])
    for call in (lambda: a.__getitem_slice__(1), lambda: a.__setitem_slice__(py_slice=(1, 2), value=0)):
        with pytest.raises(TypeError) as e:
            call()
        assert "object is not an instance of 'slice'" in str(e.value) and notes(e.value) == ["while processing 'py_slice'"]
    z = kc.array(3.0)
    with pytest.raises(TypeError, match="^len\\(\\) of unsized object$"):
        z.__getitem_slice__(slice(None))
    with pytest.raises(IndexError, match="^Scalar array does not support item assignment$"):
        z.__setitem_slice__(slice(None), 1)
    with pytest.raises(TypeError, match="^Unsupported data type$"):  # the value is converted first
        z.__setitem_slice__(slice(None), object())
    assert z.tolist() == 3.0


@pytest.mark.parametrize(
    "value, result",
    [
        (7, [[7, 7], [7, 7], [4, 5], [6, 7], [8, 9]]),
        ([10, 11], [[10, 11], [10, 11], [4, 5], [6, 7], [8, 9]]),
        ([[10, 11], [12, 13]], [[10, 11], [12, 13], [4, 5], [6, 7], [8, 9]]),
        ([[10], [12]], [[10, 10], [12, 12], [4, 5], [6, 7], [8, 9]]),
        (kc.array([[1, 2]]), [[1, 2], [1, 2], [4, 5], [6, 7], [8, 9]]),
        ((5, 6), [[5, 6], [5, 6], [4, 5], [6, 7], [8, 9]]),
    ],
)
def test_write_broadcasts(value, result):
    a = kc.array(ROWS)
    assert a.__setitem_slice__(slice(0, 2), value) is None
    assert a.tolist() == result and not a.is_complex


def test_write_order_and_strides():
    a = kc.array(ROWS)
    a.__setitem_slice__(slice(None, None, -2), [[1, 1], [2, 2], [3, 3]])
    assert a.tolist() == [[3, 3], [2, 3], [2, 2], [6, 7], [1, 1]]
    t = kc.array([[1, 2, 3], [4, 5, 6]]).T
    t.__setitem_slice__(slice(0, 3, 2), [0, -1])
    assert t.tolist() == [[0, -1], [2, 5], [0, -1]]


@pytest.mark.parametrize("value", [kc.zeros((3, 2)), kc.zeros((1, 2, 2)), kc.zeros((3,)), kc.zeros((0, 2))])
def test_write_cannot_broadcast(value):
    a = kc.array(ROWS)
    with pytest.raises(ValueError, match="^Cannot broadcast value to slice shape$"):
        a.__setitem_slice__(slice(0, 2), value)
    assert a.tolist() == ROWS


@pytest.mark.parametrize("value", [5, [1, 2], kc.zeros((1, 2)), kc.zeros((0, 2))])
def test_write_empty_slice(value):
    a = kc.array(ROWS)
    a.__setitem_slice__(slice(3, 3), value)
    assert a.tolist() == ROWS


def test_write_complex():
    a = kc.array([[1, 2], [3, 4], [5, 6]])
    a.__setitem_slice__(slice(1, 2), 1 + 2j)
    assert a.real.tolist() == [[1, 2], [1, 1], [5, 6]] and a.imag.tolist() == [[0, 0], [2, 2], [0, 0]]
    a.__setitem_slice__(slice(1, None), 5)
    assert a.real.tolist() == [[1, 2], [5, 5], [5, 5]] and a.imag.tolist() == [[0, 0], [0, 0], [0, 0]]
    assert a.is_complex


def test_write_self_and_borrows(exclusive):
    a = kc.array([1, 2, 3])
    with pytest.raises(TypeError, match="^Unsupported data type$"):
        a.__setitem_slice__(slice(None), a)
    assert a.tolist() == [1, 2, 3]
    # the bound's integer conversion runs while the array is held
    class Grab:
        def __index__(self):
            a.__setitem_slice__(slice(None), 9)
            return 1

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        a.__setitem_slice__(slice(Grab(), None), 0)
    assert a.tolist() == [1, 2, 3]
    box = exclusive(a, lambda: a.__getitem_slice__(slice(None)))
    assert str(box["error"]) == "Already mutably borrowed"
    box = exclusive(a, lambda: a.__setitem_slice__(slice(None), 0))
    assert str(box["error"]) == "Already borrowed"


def big(shape, transposed):
    n = shape[0] * shape[1]
    if n == 0:
        return kc.zeros(shape)
    if transposed:
        return kc.transpose(kc.reshape(kc.arange(0.5, n + 0.5, 1.0), shape[::-1]))
    return kc.reshape(kc.arange(0.5, n + 0.5, 1.0), shape)


@pytest.mark.parametrize("transposed", [False, True])
@pytest.mark.parametrize("s", [slice(None), slice(3, 37, 2), slice(None, None, -3), slice(39, 38)])
@pytest.mark.parametrize("kind", ["number", "row", "column", "block", "transposed block", "complex row"])
def test_write_against_the_broadcast_walked_element_by_element(s, kind, transposed):
    a = big((40, 33), transposed)
    rows = list(range(*s.indices(40)))
    k = len(rows)
    if kind == "number":
        value, at = -2.5, lambda i, j: -2.5
    elif kind in ("row", "complex row"):
        value, at = kc.arange(-33.0, 0.0, 1.0), lambda i, j: j - 33.0
        if kind == "complex row":
            value = kc.add(value, kc.array(1j))
    elif kind == "column":
        value, at = big((k, 1), False), lambda i, j: i + 0.5
    else:
        value = big((k, 33), kind == "transposed block")
        vals = value.tolist()
        at = lambda i, j: vals[i][j]  # noqa: E731
    want = a.tolist()
    for i, r in enumerate(rows):
        for j in range(33):
            want[r][j] = at(i, j)
    a.__setitem_slice__(s, value)
    assert a.real.tolist() == want if kind == "complex row" else a.tolist() == want
    if kind == "complex row":
        assert a.imag.tolist() == [[1.0 if r in rows else 0.0] * 33 for r in range(40)]


def test_write_reads_a_value_array_under_a_shared_borrow(exclusive):
    a = kc.zeros((2, 3))
    v = kc.array([1.0, 2.0, 3.0])
    box = exclusive(v, lambda: a.__setitem_slice__(slice(None), v))
    assert type(box["error"]) is TypeError and str(box["error"]) == "Unsupported data type"
    assert a.tolist() == [[0.0] * 3] * 2
    v = kc.array([1.0, 2.0, 3.0])
    box = while_shared(v, lambda: a.__setitem_slice__(slice(None), v))
    assert box == {"value": None} and a.tolist() == [[1.0, 2.0, 3.0]] * 2
    v.fill(4.0)  # the borrow ended with the call
    assert v.tolist() == [4.0] * 3


def test_failed_complex_write_keeps_the_zero_imag_in_a_child():
    code = """
        import kel_core as kc
        a = kc.array([[1.0, 2.0], [3.0, 4.0]])
        try:
            a.__setitem_slice__(slice(0, 1), [1j, 2j, 3j])
        except ValueError as e:
            print(e)
        print(a.is_complex, a.real.tolist(), a.imag.tolist())
    """
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["Cannot broadcast value to slice shape",
                                       "True [[1.0, 2.0], [3.0, 4.0]] [[0.0, 0.0], [0.0, 0.0]]"]


HUGE = 2**70


@pytest.mark.parametrize(
    "s, rows",
    [
        (slice(HUGE, -HUGE, -1), [4, 3, 2, 1, 0]),
        (slice(-HUGE, HUGE, 2), [0, 2, 4]),
        (slice(True, None), [1, 2, 3, 4]),
        (slice(1, None, True), [1, 2, 3, 4]),
        (slice(None, -HUGE), []),
    ],
)
def test_bounds_past_64_bits_and_bools(s, rows):
    a = kc.array(ROWS)
    assert a.__getitem_slice__(s).tolist() == [ROWS[i] for i in rows]


@pytest.mark.parametrize("step", [HUGE, -HUGE, 2**63, -2**63 - 1])
def test_step_past_64_bits_is_refused(step):
    with pytest.raises(OverflowError):
        kc.array(ROWS).__getitem_slice__(slice(None, None, step))
