import bisect
import math
import random

import pytest

import kel_core as kc

NAN = float("nan")
A = [1.0, 2.0, 2.0, 3.0]


@pytest.mark.parametrize(
    "a, v, side, expect",
    [
        (A, 2, "left", 1),
        (A, 2, "right", 3),
        (A, 0, "left", 0),
        (A, 4.0, "right", 4),
        ([1.0, 2.0, NAN], 5.0, "left", 2),
        (A, NAN, "left", 0),
        (A, NAN, "right", 0),
        ([[1.0, 2.0], [3.0, 4.0]], 3.5, "left", 3),
        (2.0, 1.0, "left", 0),
        (2.0, 3.0, "left", 1),
        ([-0.0, 0.0, 1.0], 0.0, "right", 2),
    ],
)
def test_searchsorted(a, v, side, expect):
    r = kc.searchsorted(kc.array(a), v, side=side)
    assert type(r) is int and r == expect


def test_searchsorted_empty_and_default_side():
    assert kc.searchsorted(kc.zeros(0), 1.0) == 0
    assert kc.searchsorted(kc.array(A), True) == 0
    assert kc.searchsorted(kc.array(A), True, "right") == 1


def test_searchsorted_check_order():
    with pytest.raises(TypeError) as e:
        kc.searchsorted([1.0], "x", side=1)
    assert e.value.__notes__ == ["while processing 'a'"]
    with pytest.raises(TypeError) as e:
        kc.searchsorted(kc.array(A), "x", side=1)
    assert e.value.__notes__ == ["while processing 'v'"]
    with pytest.raises(TypeError) as e:
        kc.searchsorted(kc.array(A), 1.0, side=1)
    assert e.value.args == ("'int' object is not an instance of 'str'",)
    assert e.value.__notes__ == ["while processing 'side'"]
    with pytest.raises(ValueError, match="^side must be 'left' or 'right'$"):
        kc.searchsorted(kc.array(A), 1.0, side="Left")


def test_searchsorted_axis_1d():
    a = kc.array(A)
    r = kc.searchsorted_axis(a, 2)
    assert r.shape == () and r.tolist() == 1.0
    assert kc.searchsorted_axis(a, 2, side="right").tolist() == 3.0
    assert kc.searchsorted_axis(a, kc.array([0.0, 2.0, 4.0])).tolist() == [0.0, 1.0, 4.0]
    assert kc.searchsorted_axis(a, kc.array(2.0)).tolist() == [1.0]


def test_searchsorted_axis_2d():
    a = kc.array([[1.0, 3.0], [2.0, 4.0]])
    assert kc.searchsorted_axis(a, 3).tolist() == [1.0, 1.0]
    assert kc.searchsorted_axis(a, 3, axis=0).tolist() == [2.0, 0.0]
    assert kc.searchsorted_axis(a, 3, axis=-1).tolist() == [1.0, 1.0]


def test_searchsorted_axis_array_shapes():
    a = kc.array([[float(5 * i + j) for j in range(5)] for i in range(3)])
    v = kc.array([[0.0, 6.0], [11.0, 100.0]])
    assert kc.searchsorted_axis(a, v).shape == (3, 4)
    r = kc.searchsorted_axis(a, v, axis=0)
    assert r.shape == (4, 5)
    # column i of a is i, 5 + i, 10 + i
    assert [row[1] for row in r.tolist()] == [0.0, 1.0, 2.0, 3.0]
    assert kc.searchsorted_axis(a, v).tolist()[1] == [0.0, 1.0, 5.0, 5.0]


def test_searchsorted_axis_nan_and_empty_lanes():
    assert kc.searchsorted_axis(kc.array([[1.0, 2.0, 3.0]]), NAN).tolist() == [3.0]
    assert kc.searchsorted_axis(kc.array([1.0, NAN, 3.0]), 2.0).tolist() == 2.0
    assert kc.searchsorted_axis(kc.zeros((2, 0)), 1.0).tolist() == [0.0, 0.0]
    assert kc.searchsorted_axis(kc.zeros((2, 3)), kc.zeros(0)).shape == (2, 0)


@pytest.mark.parametrize("axis", [2, -3])
def test_searchsorted_axis_out_of_bounds(axis):
    with pytest.raises(ValueError, match="^axis out of bounds$"):
        kc.searchsorted_axis(kc.zeros((2, 2)), 1.0, axis=axis)


def test_searchsorted_axis_zero_d_fails_even_by_default():
    with pytest.raises(ValueError, match="^axis out of bounds$"):
        kc.searchsorted_axis(kc.array(1.0), 1.0)


def test_searchsorted_axis_check_order():
    a = kc.array(A)
    with pytest.raises(TypeError) as e:
        kc.searchsorted_axis(a, [1.0], side=1, axis="x")
    assert e.value.__notes__ == ["while processing 'side'"]
    with pytest.raises(TypeError) as e:
        kc.searchsorted_axis(a, [1.0], side="bad", axis="x")
    assert e.value.__notes__ == ["while processing 'axis'"]
    with pytest.raises(ValueError, match="^axis out of bounds$"):
        kc.searchsorted_axis(a, [1.0], side="bad", axis=3)
    with pytest.raises(ValueError, match="^side must be 'left' or 'right'$"):
        kc.searchsorted_axis(a, [1.0], side="bad")
    with pytest.raises(TypeError) as e:
        kc.searchsorted_axis(a, [1.0])
    assert e.value.args == ("'list' object is not an instance of 'ndarray'",)
    assert not getattr(e.value, "__notes__", None)


# searchsorted_axis answers through a binary search over each lane's running maximum; these
# tables hold it to the forward scan, written out here, on unsorted lanes with NaN.
INF = float("inf")


def scan(lane, v, side):
    for t, e in enumerate(lane):
        if (e >= v) if side == "left" else (e > v):
            return t
    return len(lane)


def reference(rows, shape, axis, values, side):
    """The scan's result for a in row-major `rows` of `shape`, flat values, the given axis."""
    outer = 1
    for d in shape[:axis]:
        outer *= d
    inner = inner_of(shape, axis)
    length = shape[axis]
    m = len(values)
    out = [0.0] * (outer * m * inner)
    for o in range(outer):
        for r in range(inner):
            lane = [rows[o * length * inner + t * inner + r] for t in range(length)]
            for j, v in enumerate(values):
                out[o * m * inner + j * inner + r] = float(scan(lane, v, side))
    return out


def flat(x):
    if not isinstance(x, list):
        return [x]
    return [y for item in x for y in flat(item)]


def nested(rows, shape):
    if len(shape) == 1:
        return list(rows)
    step = len(rows) // shape[0] if shape[0] else 0
    return [nested(rows[i * step : (i + 1) * step], shape[1:]) for i in range(shape[0])]


def draw(rng, pool):
    # Few distinct values, so ties, runs and repeated maxima are common.
    return pool[rng.randrange(len(pool))] if rng.random() < 0.6 else rng.uniform(-3, 3)


POOL = [NAN, NAN, -INF, INF, -0.0, 0.0, 1.0, -1.0, 2.5, -2.5]


def inner_of(shape, axis):
    inner = 1
    for d in shape[axis + 1 :]:
        inner *= d
    return inner


@pytest.mark.parametrize("length", [0, 1, 2, 5, 31, 32, 33, 63, 64, 65, 97, 300])
def test_searchsorted_axis_matches_the_scan_on_unsorted_lanes(length):
    rng = random.Random(length)
    for shape, axis in (((length,), 0), ((3, length), 1), ((length, 4), 0), ((2, length, 3), 1)):
        size = math.prod(shape)
        for kind in range(5):
            if kind == 0:
                rows = [draw(rng, POOL) for _ in range(size)]
            elif kind == 1:  # mostly NaN: the running maximum stays NaN for long stretches
                rows = [NAN if rng.random() < 0.8 else draw(rng, POOL) for _ in range(size)]
            elif kind == 2:  # ascending lanes with NaN holes
                rows = [float(i % max(length, 1)) if rng.random() < 0.9 else NAN for i in range(size)]
            elif kind == 3:  # descending: the first element decides
                rows = [float(-(i % max(length, 1))) for i in range(size)]
            else:  # whole blocks of NaN, then -inf and other values
                cut = rng.randrange(length + 1)
                rows = [NAN if (i // inner_of(shape, axis)) % max(length, 1) < cut else draw(rng, POOL) for i in range(size)]
            values = sorted(set(x for x in rows if x == x))[:6] + [NAN, INF, -INF, 0.0, -0.0]
            values += [draw(rng, POOL) for _ in range(9)]
            a = kc.array(nested(rows, list(shape))) if size else kc.zeros(shape)
            for side in ("left", "right"):
                got = kc.searchsorted_axis(a, kc.array(values), side=side, axis=axis)
                out_shape = list(shape)
                out_shape[axis] = len(values)
                assert list(got.shape) == out_shape
                assert flat(got.tolist()) == reference(rows, list(shape), axis, values, side), (shape, kind, side)
                for v in (values[0], NAN, -INF):
                    one = kc.searchsorted_axis(a, v, side=side, axis=axis)
                    assert flat(one.tolist()) == reference(rows, list(shape), axis, [v], side)


def test_searchsorted_axis_long_unsorted_lanes_and_a_transposed_view():
    rng = random.Random(2024)
    length = 5000
    rows = [draw(rng, POOL) if rng.random() < 0.3 else rng.uniform(-1e3, 1e3) for _ in range(2 * length)]
    values = [draw(rng, POOL) for _ in range(40)] + [rng.uniform(-1e3, 1e3) for _ in range(40)]
    a = kc.array(nested(rows, [2, length]))
    for side in ("left", "right"):
        want = reference(rows, [2, length], 1, values, side)
        assert flat(kc.searchsorted_axis(a, kc.array(values), side=side).tolist()) == want
        # The transpose is a strided view; along axis 0 its lanes are the rows of a.
        got = kc.searchsorted_axis(a.T, kc.array(values), side=side, axis=0).tolist()
        assert [got[j][r] for r in range(2) for j in range(len(values))] == want


# Values that mostly ascend are searched one after another, each from where the one before
# ended; values that fall, NaN among them, start over. The lanes stay unsorted, with NaN.
@pytest.mark.parametrize("order", ["ascending", "runs of 7", "ascending with NaN and falls", "descending"])
@pytest.mark.parametrize("length", [1, 33, 300])
def test_searchsorted_axis_of_ascending_values_matches_the_scan(order, length):
    rng = random.Random(length + len(order))
    base = sorted(draw(rng, POOL[2:]) for _ in range(200))
    if order == "ascending":
        values = base
    elif order == "runs of 7":
        values = sum((sorted(base[i::29][:7]) for i in range(29)), [])
    elif order == "ascending with NaN and falls":
        values = list(base)
        for p in range(5, 200, 41):
            values[p] = NAN
        values[100], values[150] = -INF, base[3]
    else:
        values = base[::-1]
    for shape, axis in (((length,), 0), ((3, length), 1), ((length, 4), 0)):
        size = math.prod(shape)
        for kind in range(3):
            if kind == 0:
                rows = [draw(rng, POOL) for _ in range(size)]
            elif kind == 1:  # ascending lanes with NaN holes
                rows = [float(i % length) - length / 2 if rng.random() < 0.9 else NAN for i in range(size)]
            else:  # sorted lanes
                rows = sorted(draw(rng, POOL[2:]) for _ in range(size))
            a = kc.array(nested(rows, list(shape)))
            for side in ("left", "right"):
                got = kc.searchsorted_axis(a, kc.array(values), side=side, axis=axis)
                assert flat(got.tolist()) == reference(rows, list(shape), axis, values, side), (shape, kind, side)


def bisected(hay, v, side):
    """searchsorted_axis on an ascending lane whose NaN come last: a bisect of the part before
    them, except that a value past every number (and NaN) passes the NaN too."""
    nums = [e for e in hay if e == e]
    if v != v:
        return len(hay)
    p = (bisect.bisect_left if side == "left" else bisect.bisect_right)(nums, v)
    return len(hay) if p == len(nums) else p


def needles(order, m, rng, pool):
    """m values drawn from pool (and uniform ones) in the given order."""
    vals = [rng.choice(pool) if rng.random() < 0.5 else rng.uniform(-2.0, 2.0) for _ in range(m)]
    if order == "sorted":
        return sorted(vals)
    if order == "runs of 1000":  # each run ascending over the whole range, so each run restarts low
        return sum((sorted(vals[i : i + 1000]) for i in range(0, m, 1000)), [])
    if order == "descending":
        return sorted(vals, reverse=True)
    if order == "sorted, few falls":  # a few values out of place: each one falls, then the next rises far
        vals = sorted(vals)
        for p in range(37, m, m // 5 + 1):
            vals[p] = vals[p // 7]
        return vals
    if order == "nearly sorted":  # one value in a hundred swapped with another anywhere
        vals = sorted(vals)
        for _ in range(m // 100):
            i, k = rng.randrange(m), rng.randrange(m)
            vals[i], vals[k] = vals[k], vals[i]
        return vals
    if order == "sorted with infinities":  # infinities at both ends and a few rising to them
        vals = [-INF] * 3 + sorted(vals) + [INF] * 3
        for p in range(500, m, 700):
            vals[p] = INF if p % 1400 == 500 else -INF
        return vals
    return vals  # random


ORDERS = ["sorted", "runs of 1000", "descending", "sorted, few falls", "nearly sorted", "sorted with infinities",
          "random"]


# The needles' order picks the road (one after another from the last answer, a full search
# after a fall, or groups searched over all blocks); every road answers as a bisect does.
@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("hay_kind", ["distinct", "ties", "zeros both signs", "NaN at the end"])
@pytest.mark.parametrize("length", [1, 7, 40, 2003])
def test_searchsorted_axis_on_sorted_data_matches_bisect(order, hay_kind, length):
    rng = random.Random(f"{order}/{hay_kind}/{length}")
    if hay_kind == "distinct":
        hay = sorted(rng.uniform(-1.5, 1.5) for _ in range(length))
    elif hay_kind == "ties":
        hay = sorted(rng.choice([-1.0, 0.25, 0.5, 1.0]) for _ in range(length))
    elif hay_kind == "zeros both signs":
        hay = sorted(rng.choice([-0.0, 0.0, -1.0, 1.0]) if rng.random() < 0.7 else rng.uniform(-1, 1)
                     for _ in range(length))
    else:
        hay = sorted(rng.uniform(-1.5, 1.5) for _ in range(length - length // 5)) + [NAN] * (length // 5)
    pool = [e for e in hay if e == e][:50] + [-0.0, 0.0, -INF, INF]
    values = needles(order, 4000, rng, pool)
    if hay_kind == "NaN at the end":
        values[1234] = NAN
        values[3000:3003] = [NAN, NAN, values[2999]]
    a = kc.array(hay)
    for side in ("left", "right"):
        got = kc.searchsorted_axis(a, kc.array(values), side=side).tolist()
        assert got == [float(bisected(hay, v, side)) for v in values], side


# Sorted needles with few falls and the lane's blocks: runs that cross each other and the
# block boundaries, each starting below where the last one ended.
@pytest.mark.parametrize("run", [1, 31, 32, 33, 500])
def test_searchsorted_axis_rising_runs_cross_block_boundaries(run):
    rng = random.Random(run)
    hay = sorted(float(rng.randrange(300)) for _ in range(1000))
    base = [rng.uniform(-5.0, 305.0) for _ in range(64 * 100)]
    values = [x for i in range(0, len(base), run * 64) for x in sorted(base[i : i + run * 64])]
    values += [float(k) for k in range(300)] + [299.5, 300.0, -1.0, 0.0, -0.0]
    a = kc.array(hay)
    for side in ("left", "right"):
        got = kc.searchsorted_axis(a, kc.array(values), side=side).tolist()
        assert got == [float(bisected(hay, v, side)) for v in values], side


# v is read in its row-major order whatever its layout, and may be a itself.
def test_searchsorted_axis_values_of_a_view_and_of_a_itself():
    rng = random.Random(77)
    hay = sorted(rng.uniform(0.0, 10.0) for _ in range(300))
    grid = [[rng.choice(hay) if rng.random() < 0.3 else rng.uniform(-1.0, 11.0) for _ in range(40)] for _ in range(25)]
    a = kc.array(hay)
    view = kc.array(grid).T  # strided: row-major order is down the columns of grid
    values = [grid[i][j] for j in range(40) for i in range(25)]
    for side in ("left", "right"):
        got = kc.searchsorted_axis(a, view, side=side)
        assert got.shape == (1000,)
        assert got.tolist() == [float(bisected(hay, v, side)) for v in values]
        assert kc.searchsorted_axis(a, a, side=side).tolist() == [float(bisected(hay, v, side)) for v in hay]
