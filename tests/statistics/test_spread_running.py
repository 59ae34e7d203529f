"""var and std; the running sums and products of cumsum and cumprod."""
import math
import random

import pytest

import kel_core as kc
from helpers import INF, NAN, assert_fails, bits, notes, same_values, values


def a(rows):
    return kc.array(rows)


# ---- variance and standard deviation ----------------------------------------------------

@pytest.mark.parametrize(
    "data, ddof, want",
    [
        ([1.0, 2.0, 3.0, 4.0], 0, 1.25),
        ([1.0, 2.0, 3.0, 4.0], 1, 1.6666666666666667),
        ([1.0, 2.0, 3.0, 4.0], 3, 5.0),
        ([1.0, 2.0, 3.0, 4.0], 4, NAN),
        ([1.0, 2.0, 3.0, 4.0], 2**64 - 1, NAN),
        ([[1.0, 2.0], [3.0, 4.0]], 0, 1.25),
        ([], 0, NAN),
        ([7.0], 0, 0.0),
        ([7.0], 1, NAN),
        ([1.0, NAN], 0, NAN),
        ([1.0, INF], 0, NAN),
        ([1.0 + 8j, 3.0 - 8j], 0, 1.0),
    ],
)
def test_whole_array(data, ddof, want):
    x = a(data)
    v = kc.var(x, ddof=ddof)
    s = kc.std(x, None, ddof)
    assert v.shape == () and not v.is_complex
    assert same_values(v, [want])
    assert same_values(s, [math.sqrt(want) if want == want else NAN])
    assert same_values(x.var(ddof=ddof), [want]) and same_values(x.std(ddof=ddof), values(s))


def test_zero_d_and_kept_shapes():
    z = kc.full((), 3.0)
    assert kc.std(z).item() == 0.0 and kc.std(z).shape == ()
    assert same_values(kc.std(z, ddof=1), [NAN])
    e = kc.var(kc.zeros((0, 3)), keepdims=True)
    assert e.shape == (1, 1) and same_values(e, [NAN])


@pytest.mark.parametrize(
    "axis, keepdims, shape, want",
    [
        (0, False, (2,), [1.0, 1.0]),
        (1, False, (2,), [0.25, 0.25]),
        (0, True, (1, 2), [1.0, 1.0]),
        (-1, True, (2, 1), [0.25, 0.25]),
    ],
)
def test_along_an_axis(axis, keepdims, shape, want):
    x = a([[1.0, 2.0], [3.0, 4.0]])
    for f in (kc.var, lambda *p, **k: x.var(*p[1:], **k)):
        r = f(x, axis, keepdims=keepdims)
        assert r.shape == shape and values(r) == want
    assert values(kc.std(x, axis, keepdims=keepdims)) == [math.sqrt(v) for v in want]


def lane_variance(lane, ddof):
    m = 0.0
    for v in lane:
        m = m + v
    m = m / len(lane)
    s = 0.0
    for v in lane:
        s = s + (v - m) * (v - m)
    return s / (len(lane) - ddof) if ddof < len(lane) else NAN


def test_axis_lanes_against_their_definition_and_worker_count():
    rng = random.Random(8)
    rows = [[rng.uniform(-3.0, 3.0) for _ in range(50)] for _ in range(40)]
    x = a(rows)
    # axis 0 of a row-major array: the means add the rows in order, as lane_variance does
    want = [lane_variance(col, 1) for col in zip(*rows)]
    old = kc.get_num_threads()
    try:
        seen = []
        for n in (1, max(2, kc.get_num_cpus())):
            kc.set_num_threads(n)
            seen.append([values(kc.var(x, 0, 1)), values(kc.std(x, 1)), values(x.T.var(1, 1)),
                         values(kc.var(x.T, 0))])
    finally:
        kc.set_num_threads(old)
    assert [[bits(v) for v in r] for r in seen[0]] == [[bits(v) for v in r] for r in seen[1]]
    assert [bits(v) for v in seen[0][0]] == [bits(v) for v in want]
    assert [bits(v) for v in seen[0][2]] == [bits(v) for v in want]


def test_axis_shapes_and_nan_lanes():
    t = a([[[float(i * 12 + j * 4 + k) ** 2 for k in range(4)] for j in range(3)] for i in range(2)])
    r = kc.var(t, 1)
    assert r.shape == (2, 4) and r.tolist() == kc.var(t, -2).tolist()
    assert r.tolist()[0][0] == lane_variance([0.0, 16.0, 64.0], 0)
    assert kc.var(kc.zeros((0, 3)), 1).shape == (0,)
    assert kc.var(kc.zeros((0, 3)), 1, keepdims=True).shape == (0, 1)
    assert kc.var(a([5.0, 1.0]), 0).shape == ()
    assert kc.var(a([5.0, 1.0]), -1, keepdims=True).tolist() == [4.0]
    assert same_values(kc.var(a([[1.0, NAN], [1.0, 3.0]]), 1), [NAN, 1.0])
    assert same_values(kc.var(a([[1.0, 2.0], [3.0, 4.0]]), 0, ddof=2), [NAN, NAN])


@pytest.mark.parametrize("shape, axis", [((0, 3), 0), ((2, 3), 2), ((2, 3), -3), ((), 0), ((), -1)])
def test_invalid_axis(shape, axis):
    for call in (lambda: kc.var(kc.ones(shape), axis), lambda: kc.ones(shape).std(axis)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == "Invalid axis"


def test_argument_errors_in_order():
    x = a([1.0, 2.0])
    cases = [
        (lambda: kc.var(x, ddof=-1), OverflowError, "can't convert negative int to unsigned", "ddof"),
        (lambda: kc.std(x, ddof=1.0), TypeError, "'float' object cannot be interpreted as an integer", "ddof"),
        (lambda: kc.var(x, 0.0, ddof=-1), TypeError, None, "axis"),
        (lambda: kc.var(x, 9, -1, None), OverflowError, None, "ddof"),
        (lambda: x.std(9, 0, None), TypeError, "'None' is not an instance of 'bool'", "keepdims"),
        (lambda: kc.std(None), TypeError, "'None' is not an instance of 'ndarray'", "x"),
    ]
    for call, kind, text, param in cases:
        assert_fails(call, kind, text, param)


# ---- running totals ---------------------------------------------------------------------

M = [[1.0, 2.0], [3.0, 4.0]]


@pytest.mark.parametrize(
    "name, axis, want",
    [
        ("cumsum", None, [1.0, 3.0, 6.0, 10.0]),
        ("cumsum", 0, [[1.0, 2.0], [4.0, 6.0]]),
        ("cumsum", 1, [[1.0, 3.0], [3.0, 7.0]]),
        ("cumsum", -1, [[1.0, 3.0], [3.0, 7.0]]),
        ("cumprod", None, [1.0, 2.0, 6.0, 24.0]),
        ("cumprod", 0, [[1.0, 2.0], [3.0, 8.0]]),
        ("cumprod", 1, [[1.0, 2.0], [3.0, 12.0]]),
        ("cumprod", -2, [[1.0, 2.0], [3.0, 8.0]]),
    ],
)
def test_running_values(name, axis, want):
    for x in (a(M), a([[1.0, 3.0], [2.0, 4.0]]).T):
        r = getattr(x, name)(axis)
        assert r.tolist() == want and not r.is_complex
        assert getattr(x, name)(axis=axis).tolist() == want


def test_running_shapes():
    z = kc.full((), 5.0)
    assert z.cumsum().shape == (1,) and z.cumsum().tolist() == [5.0]
    assert z.cumprod().tolist() == [5.0]
    assert kc.zeros((0, 3)).cumsum().shape == (0,)
    assert kc.zeros((0, 3)).cumprod(1).shape == (0, 3)
    for axis in (0, 1):
        assert kc.zeros((2, 0)).cumsum(axis).shape == (2, 0)
    t = a([[[float(i * 12 + j * 4 + k) for k in range(4)] for j in range(3)] for i in range(2)])
    assert t.cumsum(1).tolist()[1][2] == [12.0 + 16 + 20, 13.0 + 17 + 21, 14.0 + 18 + 22, 15.0 + 19 + 23]


def test_running_signs_and_nan():
    assert bits(a([-0.0]).cumsum().item()) == bits(0.0)
    assert bits(a([-0.0]).cumprod().item()) == bits(-0.0)
    assert bits(a([[-0.0, 1.0]]).cumsum(0).tolist()[0][0]) == bits(0.0)
    r = a([[1.0, 2.0, 3.0], [4.0, NAN, 6.0]]).cumsum(1)
    assert same_values(r, [1.0, 3.0, 6.0, 4.0, NAN, NAN])
    assert same_values(a([2.0, NAN, 3.0]).cumprod(), [2.0, NAN, NAN])


@pytest.mark.parametrize("name", ["cumsum", "cumprod"])
@pytest.mark.parametrize("shape, axis", [((), 0), ((), -1), ((2, 2), 2), ((2, 2), -3)])
def test_running_axis_out_of_bounds(name, shape, axis):
    for x in (kc.ones(shape), kc.array(1 + 1j if shape == () else [[1 + 1j, 2.0], [3.0, 4j]])):
        with pytest.raises(ValueError) as e:
            getattr(x, name)(axis)
        assert str(e.value) == "Axis out of bounds"


def test_running_argument_errors(exclusive):
    x = a(M)
    with pytest.raises(TypeError) as e:
        x.cumsum("0")
    assert notes(e.value) == ["while processing 'axis'"]
    box = exclusive(x, lambda: x.cumprod(0))
    assert str(box["error"]) == "Already mutably borrowed"


def test_complex_running_sums_and_products():
    z = a([1 + 1j, 2 + 2j])
    r = z.cumsum()
    assert r.is_complex and r.tolist() == [1 + 1j, 3 + 3j]
    w = a([[1 + 1j, 2.0], [1j, 1 - 1j]])
    assert w.cumsum(0).tolist() == [[1 + 1j, 2 + 0j], [1 + 2j, 3 - 1j]]
    # products from (1, 0): (1+1j)*(2) = 2+2j; (1+1j)*1j = -1+1j
    p = w.cumprod()
    assert p.is_complex and p.shape == (4,)
    assert p.tolist() == [1 + 1j, 2 + 2j, -2 + 2j, 0 + 4j]
    assert w.cumprod(0).tolist() == [[1 + 1j, 2 + 0j], [-1 + 1j, 2 - 2j]]
    assert w.cumprod(1).tolist() == [[1 + 1j, 2 + 2j], [1j, 1 + 1j]]


def test_running_totals_on_the_default_pool_match_the_lane_folds():
    rng = random.Random(2)
    rows = [[[rng.uniform(0.9, 1.1) for _ in range(7)] for _ in range(30)] for _ in range(33)]
    x = a(rows)
    want = []
    for block in rows:
        run = [1.0] * 7
        out = []
        for r in block:
            run = [p * v for p, v in zip(run, r)]
            out.append(run)
        want.append(out)
    assert [bits(v) for v in values(x.cumprod(1))] == [bits(v) for b in want for r in b for v in r]
    flat = [v for b in rows for r in b for v in r]
    total, sums = 0.0, []
    for v in flat:
        total = total + v
        sums.append(total)
    assert [bits(v) for v in values(x.cumsum())] == [bits(v) for v in sums]


@pytest.mark.parametrize("rows", [1, 2, 3, 5, 6, 9, 33])
@pytest.mark.parametrize("transposed", [False, True])
def test_running_totals_along_the_last_axis_match_each_rows_fold(rows, transposed):
    # Rows are folded four, then two, at a time within a piece; a transposed input is read
    # through its row-major copy instead of piece by piece.
    rng = random.Random(rows)
    grid = [[rng.uniform(0.5, 1.5) for _ in range(11)] for _ in range(rows)]
    x = kc.transpose(a([list(c) for c in zip(*grid)])) if transposed else a(grid)
    for name, start, fold in (("cumsum", 0.0, lambda t, v: t + v), ("cumprod", 1.0, lambda t, v: t * v)):
        want = []
        for r in grid:
            t = start
            for v in r:
                t = fold(t, v)
                want.append(t)
        got = getattr(x, name)(1)
        assert got.shape == (rows, 11)
        assert [bits(v) for v in values(got)] == [bits(v) for v in want], name
