import pytest

import kel_core as kc
from helpers import NAN, notes

Q = [[0, 1], [2, 0]]


def lists(t):
    return [x.tolist() for x in t]


# ---- where ---------------------------------------------------------------------------------


def test_where_three_arguments_by_flat_position():
    c = kc.array([[1], [0], [NAN]])  # (3, 1)
    r = kc.where(c, kc.array([1, 2, 3]), kc.array([7, 8, 9]))
    assert r.shape == (3, 1) and r.tolist() == [[1], [8], [3]]
    r = kc.where(kc.array([1, -0.0, 0, 5]), kc.array([1, 2, 3, 4, 5, 6]), kc.array([[9, 9], [9, 9]]))
    assert r.tolist() == [1, 9, 9, 4]
    r = kc.where(kc.array([1.0, 0.0]), kc.array([1 + 5j, 2]), kc.array([3, 4 - 1j]))
    assert r.tolist() == [1, 4] and not r.is_complex
    t = kc.array([[1, 0, 1], [0, 0, 1]]).T  # row-major order of the transposed view
    assert kc.where(t, kc.array([1, 2, 3, 4, 5, 6]), kc.zeros((6,))).tolist() == [[1, 0], [0, 0], [5, 6]]
    z = kc.where(kc.array(0.0), kc.array(1.0), kc.array(2.0))
    assert z.shape == () and z.tolist() == 2.0
    e = kc.where(kc.zeros((2, 0)), kc.array(1.0), kc.zeros((0,)))
    assert e.shape == (2, 0)


@pytest.mark.parametrize(
    "cond, x, y",
    [
        ([1, 0, 1, 0], [1, 2, 3], [1, 2, 3, 4]),
        ([1, 0, 1, 0], [1, 2, 3, 4], [1]),
        ([1, 0], 5.0, [1, 2]),
    ],
)
def test_where_too_few_values(cond, x, y):
    with pytest.raises(ValueError, match="^ShapeError/OutOfBounds: out of bounds indexing$"):
        kc.where(kc.array(cond), kc.array(x), kc.array(y))


@pytest.mark.parametrize(
    "kwargs, exc, text, note",
    [
        ({"x": kc.array([1.0])}, TypeError, "Both x and y must be provided together", None),
        ({"x": None, "y": kc.array([1.0])}, TypeError, "Both x and y must be provided together", None),
        ({"x": 5}, TypeError, "'int' object is not an instance of 'ndarray'", "x"),
        ({"x": kc.array([1.0]), "y": [1]}, TypeError, "'list' object is not an instance of 'ndarray'", "y"),
    ],
)
def test_where_argument_checks(kwargs, exc, text, note):
    with pytest.raises(exc) as e:
        kc.where(kc.array([1.0]), **kwargs)
    assert str(e.value) == text
    assert notes(e.value) == ([] if note is None else [f"while processing '{note}'"])
    with pytest.raises(TypeError) as e:
        kc.where([1])
    assert notes(e.value) == ["while processing 'condition'"]


@pytest.mark.parametrize(
    "cond, result",
    [
        (Q, [[0.0, 1.0], [1.0, 0.0]]),
        (5.0, [[0.0]]),
        (0.0, [[]]),
        (NAN, [[0.0]]),
        ([[], []], [[], []]),
        ([0.0, -0.0, NAN, 1e-300], [[2.0, 3.0]]),
    ],
)
def test_where_one_argument(cond, result):
    for r in (kc.where(kc.array(cond)), kc.where(kc.array(cond), None, None)):
        assert type(r) is tuple and lists(r) == result
        assert all(a.shape == (len(v),) for a, v in zip(r, result))


def test_where_pool_and_serial_agree():
    import random

    rng = random.Random(3)
    n = 5000
    c = kc.array([rng.choice([0.0, 1.0, NAN, -0.0]) for _ in range(n)])
    x = kc.array([rng.random() for _ in range(n + 7)])
    y = kc.array([-rng.random() for _ in range(n)])
    saved = kc.get_parallel_thresholds()["cheap"]
    try:
        kc.set_parallel_thresholds(cheap=1 << 40)
        serial = kc.where(c, x, y).tolist()
        kc.set_parallel_thresholds(cheap=1)
        for threads in (1, 4, 8):
            with kc.parallel_context(threads):
                assert kc.where(c, x, y).tolist() == serial
    finally:
        kc.set_parallel_thresholds(cheap=saved)
    xs, ys, cs = x.tolist(), y.tolist(), c.tolist()
    assert serial == [xs[i] if cs[i] != 0 else ys[i] for i in range(n)]


# ---- the non-zero family ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "a, nz, argw, argw_shape, flat, count",
    [
        (Q, [[0, 1], [1, 0]], [[0.0, 1.0], [1.0, 0.0]], (2, 2), [1.0, 2.0], 2),
        (5.0, [[0]], [[]], (1, 0), [0.0], 1),
        (0.0, [[]], [], (0, 0), [], 0),
        ([[], []], [[], []], [], (0, 2), [], 0),
        ([NAN, -0.0, 0.0, 2.0], [[0, 3]], [[0.0], [3.0]], (2, 1), [0.0, 3.0], 2),
        ([[[0, 1]], [[1, 1]]], [[0, 1, 1], [0, 0, 0], [1, 0, 1]], [[0, 0, 1], [1, 0, 0], [1, 0, 1]], (3, 3), [1.0, 2.0, 3.0], 3),
    ],
)
def test_nonzero_family(a, nz, argw, argw_shape, flat, count):
    x = kc.array(a)
    assert kc.nonzero(x) == nz and x.nonzero() == nz
    assert all(type(i) is int for lst in kc.nonzero(x) for i in lst)
    arrs = kc.nonzero_arrs(x)
    assert type(arrs) is list and [v.tolist() for v in arrs] == [[float(i) for i in l] for l in nz]
    r = kc.argwhere(x)
    assert r.shape == argw_shape and r.tolist() == argw
    assert kc.flatnonzero(x).tolist() == flat
    c = kc.count_nonzero(x)
    assert type(c) is int and c == count


def _coords(shape):
    if not shape:
        return [()]
    return [(i,) + rest for i in range(shape[0]) for rest in _coords(shape[1:])]


@pytest.mark.parametrize("shape", [(1,), (7,), (3, 5), (4, 1, 6), (2, 3, 2, 5), (3, 0, 4), (0,), (1, 9)])
@pytest.mark.parametrize("fill", ["pattern", "all", "none", "last"])
def test_nonzero_matches_the_row_major_definition(shape, fill):
    coords = _coords(shape)
    n = len(coords)
    vals = {"pattern": [[0.0, 1.5, -0.0, NAN, 0.0, -2.0, 0.0][i * 5 % 7] for i in range(n)],
            "all": [1.0] * n, "none": [0.0] * n, "last": [0.0] * (n - 1) + [3.0] if n else []}[fill]
    x = kc.reshape(kc.array(vals), shape) if n else kc.zeros(shape)
    want = [[c[ax] for c, v in zip(coords, vals) if v != 0.0] for ax in range(len(shape))]
    assert kc.nonzero(x) == want and x.nonzero() == want
    assert [v.tolist() for v in kc.nonzero_arrs(x)] == [[float(i) for i in l] for l in want]
    assert lists(kc.where(x)) == [[float(i) for i in l] for l in want]
    if len(shape) >= 2 and n:
        # the transposed view, in its own row-major order
        t = kc.transpose(x)
        tshape = shape[::-1]
        tvals = t.tolist()
        for _ in range(len(shape) - 1):
            tvals = [v for row in tvals for v in row]
        twant = [[c[ax] for c, v in zip(_coords(tshape), tvals) if v != 0.0] for ax in range(len(shape))]
        assert kc.nonzero(t) == twant


def test_nonzero_transposed_and_complex():
    t = kc.array([[1, 0, 0], [0, 0, 1]]).T  # [[1, 0], [0, 0], [0, 1]]
    assert kc.nonzero(t) == [[0, 2], [0, 1]]
    assert kc.flatnonzero(t).tolist() == [0.0, 5.0]
    c = kc.array([1j, 0, 2 + 1j])
    assert kc.nonzero(c) == [[2]] and kc.count_nonzero(c) == 1 and kc.argwhere(c).tolist() == [[2.0]]


@pytest.mark.parametrize(
    "cond, a, result",
    [
        ([1, 0, 1], [1, 2, 3, 4, 5], [1, 3]),
        ([1, 0, 1, 1, 1], [1, 2, 3], [1, 3]),
        ([[NAN, -0.0]], [[7], [8]], [7]),
        (1.0, [4, 5], [4]),
        ([], [1, 2], []),
    ],
)
def test_extract(cond, a, result):
    assert kc.extract(kc.array(cond), kc.array(a)).tolist() == result
    assert kc.extract(condition=kc.array(cond), a=kc.array(a)).shape == (len(result),)


@pytest.mark.parametrize("n_cond, n_a", [(1003, 1003), (1003, 517), (517, 1003), (64, 64)])
def test_extract_long_inputs(n_cond, n_a):
    # truths eight at a time: NaN counts as true, -0.0 as false, runs of every length, and
    # the last true element anywhere relative to a group of eight or the end of either input
    import random
    rng = random.Random(n_cond * 7 + n_a)
    cond = [rng.choice([0.0, -0.0, 1.0, NAN, 2.5]) if rng.random() < 0.6 else 0.0 for _ in range(n_cond)]
    cond[-3:] = [0.0, 0.0, 0.0]
    a = [float(i) + 0.25 for i in range(n_a)]
    want = [a[i] for i in range(min(n_cond, n_a)) if cond[i] != 0.0 or cond[i] != cond[i]]
    assert kc.extract(kc.array(cond), kc.array(a)).tolist() == want


def test_borrows(exclusive):
    a = kc.array([1.0, 0.0])
    for fn in (kc.nonzero, kc.argwhere, kc.count_nonzero, lambda x: x.nonzero(), lambda x: kc.where(x)):
        box = exclusive(a, lambda: fn(a))
        assert type(box["error"]) is RuntimeError and str(box["error"]) == "Already mutably borrowed"


@pytest.mark.parametrize("n", [1, 2, 3, 1001])
def test_where_picks_by_truth_at_every_length(n):
    marks = [1.0, -0.0, float("nan"), 0.0, -2.5, float("inf")]
    c = [marks[i % 6] for i in range(n)]
    x = [float(i) for i in range(n)]
    y = [-float(i) - 0.5 for i in range(n)]
    got = kc.where(kc.array(c), kc.array(x), kc.array(y)).tolist()
    assert got == [x[i] if c[i] != 0.0 else y[i] for i in range(n)]
