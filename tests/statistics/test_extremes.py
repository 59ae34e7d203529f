"""min, max, ptp and the positions of extremes."""
import pytest

import kel_core as kc
from helpers import INF, NAN, bits, notes, same_values


def a(rows):
    return kc.array(rows)


# ---- min and max ------------------------------------------------------------------------

@pytest.mark.parametrize(
    "data, lo, hi",
    [
        ([], INF, -INF),
        ([[]], INF, -INF),
        ([NAN, 2.0, NAN, 1.0], 1.0, 2.0),
        ([NAN, NAN], INF, -INF),
        ([INF, NAN], INF, INF),
        ([-INF], -INF, -INF),
        ([[3.0, -7.5], [9.25, 0.5]], -7.5, 9.25),
        ([float(v % 97) - 40.0 for v in range(1000)], -40.0, 56.0),
    ],
)
def test_whole_array(data, lo, hi):
    x = a(data)
    for f, want in ((kc.min, lo), (kc.max, hi)):
        r = f(x)
        assert r.shape == () and r.item() == want
        assert getattr(x, f.__name__)().item() == want


def test_zero_d_nan_gives_the_start_values():
    x = kc.full((), NAN)
    assert kc.min(x).item() == INF and kc.max(x).item() == -INF
    assert kc.min(x, keepdims=True).shape == ()


@pytest.mark.parametrize(
    "data, axis, lo, hi",
    [
        ([-0.0, 0.0], 0, [-0.0], [-0.0]),
        ([0.0, -0.0], 0, [0.0], [0.0]),
        ([[-0.0, 0.0], [0.0, -0.0]], 1, [-0.0, 0.0], [-0.0, 0.0]),
        ([[-0.0, 0.0], [0.0, -0.0]], 0, [-0.0, 0.0], [-0.0, 0.0]),
        # long contiguous lanes: the first zero of the lane decides the sign
        ([[1.0] * 20 + [0.0, -0.0] + [2.0] * 10, [1.0] * 20 + [-0.0, 0.0] + [-0.0] * 10], 1,
         [0.0, -0.0], [2.0, 1.0]),
        ([[0.0] * 9 + [-0.0] * 30, [-0.0] * 30 + [0.0] * 9], -1, [0.0, -0.0], [0.0, -0.0]),
        ([[NAN, 1.0], [NAN, NAN]], 1, [1.0, INF], [1.0, -INF]),
        ([[NAN, 1.0], [NAN, NAN]], 0, [INF, 1.0], [-INF, 1.0]),
        ([[2.0, NAN, -3.0] * 8, [NAN] * 24], 1, [-3.0, INF], [2.0, -INF]),
    ],
)
def test_along_an_axis(data, axis, lo, hi):
    x = a(data)
    assert same_values(kc.min(x, axis), lo)
    assert same_values(kc.max(x, axis), hi)
    t = a([list(c) for c in zip(*data)]).T if isinstance(data[0], list) else x
    assert same_values(kc.min(t, axis), lo) and same_values(kc.max(t, axis), hi)
    assert same_values(x.min(axis), lo) and same_values(x.max(axis), hi)


@pytest.mark.parametrize("rows, cols", [(4, 5), (5, 1), (7, 3), (9, 8), (13, 2), (3, 6)])
def test_along_axis_0_merges_rows_in_order(rows, cols):
    # Every column meets zeros of both signs, NaN and repeated values in a different order:
    # the first of equal values stays, NaN never wins, an all-NaN column keeps the start.
    cycle = [0.0, -0.0, NAN, 1.5, -1.5, 1.5, -0.0, 0.0, NAN, -2.0, 2.0]
    data = [[cycle[(r * 3 + c * 5 + r * c) % len(cycle)] for c in range(cols)] for r in range(rows)]
    if cols > 1:
        for r in range(rows):
            data[r][cols - 1] = NAN
    for name, better, start in (("min", lambda v, m: v < m, INF), ("max", lambda v, m: v > m, -INF)):
        want = []
        for c in range(cols):
            m = start
            for r in range(rows):
                if better(data[r][c], m):
                    m = data[r][c]
            want.append(m)
        got = getattr(kc, name)(a(data), 0)
        assert [bits(v) for v in got.tolist()] == [bits(v) for v in want]


def test_empty_lanes_and_shapes():
    z = kc.zeros((0, 3))
    assert kc.min(z, 0).tolist() == [INF, INF, INF]
    assert kc.max(z, 0).tolist() == [-INF, -INF, -INF]
    assert kc.min(z, 1).shape == (0,)
    assert kc.min(z, 1, keepdims=True).shape == (0, 1)
    assert kc.max(z, keepdims=True).shape == (1, 1) and kc.max(z, keepdims=True).item() == -INF


def test_complex_reads_the_real_part():
    r = kc.min(a([1.0 + 5j, -2.0 - 9j]))
    assert not r.is_complex and r.item() == -2.0
    assert kc.max(a([1.0 + 5j, -2.0 - 9j]), 0).item() == 1.0


@pytest.mark.parametrize(
    "name, shape, axis",
    [("min", (2, 3), 2), ("max", (2, 3), -3), ("min", (), 0), ("ptp", (2, 3), 2), ("ptp", (2, 3), -3),
     ("ptp", (), 0), ("ptp", (), -1)],
)
def test_axis_out_of_range(name, shape, axis):
    with pytest.raises(ValueError) as e:
        getattr(kc, name)(kc.ones(shape), axis)
    assert str(e.value) == f"axis {axis} is out of range for an array of {len(shape)} dimensions"


# ---- peak to peak -----------------------------------------------------------------------

@pytest.mark.parametrize(
    "data, want",
    [
        ([], -INF),
        ([[], []], -INF),
        ([NAN, NAN], -INF),
        ([NAN, 1.0, 4.0], 3.0),
        ([5.0], 0.0),
        ([INF], NAN),
        ([-INF, -INF], NAN),
        ([1.0, INF], INF),
        ([-INF, INF], INF),
        ([1.0 + 3j, -2.0 - 1j], 3.0),
    ],
)
def test_ptp_whole(data, want):
    r = kc.ptp(a(data))
    assert r.shape == () and not r.is_complex
    assert same_values(r, [want])


@pytest.mark.parametrize("n", [1, 7, 8, 9, 2047, 2048, 2049, 6000])
@pytest.mark.parametrize("where", ["first", "middle", "last"])
def test_ptp_whole_long(n, where):
    # The extremes anywhere in lists that span whole and partial blocks; zeros of both signs
    # and NaN around them change nothing.
    vals = [((i * 37) % 101) / 10.0 - 5.0 for i in range(n)]
    for i in range(0, n, 5):
        vals[i] = NAN
    for i in range(3, n, 11):
        vals[i] = -0.0
    at = {"first": 0, "middle": n // 2, "last": n - 1}[where]
    vals[at] = 1e300 if n % 2 else -1e300
    finite = [v for v in vals if v == v]
    want = max(finite) - min(finite)
    assert bits(kc.ptp(a(vals)).item()) == bits(want)
    # The same values in a transposed layout.
    pairs = kc.transpose_axes(a([[v, v] for v in vals]), (1, 0))
    assert bits(kc.ptp(pairs).item()) == bits(want)


@pytest.mark.parametrize("n", [2, 9, 2049, 5000])
def test_ptp_of_zeros_is_positive_zero(n):
    # Zeros of both signs in any order: the range is 0.0, never -0.0.
    for first in (0.0, -0.0):
        vals = [first] + [(-0.0 if i % 3 else 0.0) for i in range(1, n)]
        vals[n // 2] = NAN
        assert bits(kc.ptp(a(vals)).item()) == bits(0.0)


def test_ptp_axis():
    assert kc.ptp(kc.full((), 3.0)).item() == 0.0
    assert kc.ptp(kc.zeros((2, 0)), 1).tolist() == [-INF, -INF]
    assert kc.ptp(kc.zeros((2, 0)), 0).shape == (0,)
    x = a([[1.0, NAN], [NAN, NAN]])
    assert kc.ptp(x, 1).tolist() == [0.0, -INF]
    assert kc.ptp(x, 0).tolist() == [0.0, -INF]
    r = kc.ptp(a([3.0, 1.0]), 0)
    assert r.shape == () and r.item() == 2.0
    assert kc.ptp(kc.ones((2, 3)), -1).shape == (2,)
    assert same_values(kc.ptp(a([[0.0, -0.0], [-0.0, -0.0]]), 1), [0.0, 0.0])
    assert kc.ptp(a([[1.0, 9.0, -INF], [INF, 2.0, 3.0]]).T, 0).tolist() == [INF, INF]


def test_ptp_arguments():
    with pytest.raises(TypeError) as e:
        kc.ptp(a([1.0]), keepdims=False)
    assert str(e.value) == "ptp() got an unexpected keyword argument 'keepdims'"
    with pytest.raises(TypeError) as e:
        kc.ptp(a([1.0]), 0.5)
    assert notes(e.value) == ["while processing 'axis'"]


# ---- positions --------------------------------------------------------------------------

@pytest.mark.parametrize(
    "data, lo, hi",
    [
        ([3.0, 1.0, 1.0], 1, 0),
        ([1.0, 5.0, 5.0], 0, 2),
        ([NAN, 3.0, 1.0], 0, 1),
        ([3.0, NAN, 1.0], 2, 2),
        ([1.0, NAN, 0.0], 2, 2),
        ([1.0, 3.0, NAN], 0, 2),
        ([[1.0, 9.0], [9.0, 2.0]], 0, 2),
        ([[4.0, 4.0], [4.0, 4.0]], 0, 3),
        ([-0.0, 0.0], 0, 1),
        ([2.0 + 0j, 1.0 + 9j], 1, 0),
    ],
)
def test_flat_positions(data, lo, hi):
    x = a(data)
    for name, want in (("argmin", lo), ("argmax", hi)):
        got = getattr(kc, name)(x)
        assert type(got) is int and got == want
        assert getattr(x, name)() == want
        r = getattr(kc, name + "_axis")(x)
        assert r.shape == () and r.item() == float(want)


def test_zero_d_position():
    x = kc.full((), NAN)
    assert kc.argmin(x) == 0 and kc.argmax(x) == 0 and x.argmax() == 0
    assert kc.argmin_axis(x).shape == () and kc.argmin_axis(x).item() == 0.0


def test_flat_positions_follow_row_major_order():
    x = a([[5.0, 1.0, 7.0], [1.0, 9.0, 7.0]])
    assert (kc.argmin(x.T), kc.argmax(x.T)) == (1, 3)  # x.T row-major: 5 1 1 9 7 7
    assert (x.T.argmin(), x.T.argmax()) == (1, 3)


@pytest.mark.parametrize("call", [kc.argmin, kc.argmax, kc.argmin_axis, kc.argmax_axis,
                                  lambda x: x.argmin(), lambda x: x.argmax()])
@pytest.mark.parametrize("shape", [(0,), (2, 0)])
def test_empty_array(call, shape):
    x = kc.zeros(shape)
    with pytest.raises(ValueError) as e:
        call(x)
    assert str(e.value) == "Empty array"


@pytest.mark.parametrize(
    "data, axis, lo, hi",
    [
        ([1.0, 5.0, 5.0], 0, [0.0], [1.0]),
        ([NAN, 3.0], 0, [1.0], [1.0]),
        ([[NAN, NAN], [1.0, NAN]], 0, [1.0, 0.0], [1.0, 0.0]),
        ([[NAN, NAN], [1.0, NAN]], 1, [0.0, 0.0], [0.0, 0.0]),
        ([[INF, 2.0], [INF, INF]], 1, [1.0, 0.0], [0.0, 0.0]),
        ([[INF, 2.0], [INF, -INF]], 1, [1.0, 1.0], [0.0, 0.0]),
        ([[-INF, -INF], [3.0, 1.0]], 0, [0.0, 0.0], [1.0, 1.0]),
        ([[3.0, 1.0, 1.0], [0.0, 4.0, 4.0]], 1, [1.0, 0.0], [0.0, 1.0]),
    ],
)
def test_positions_along_an_axis(data, axis, lo, hi):
    x = a(data)
    assert kc.argmin_axis(x, axis).tolist() == lo
    assert kc.argmax_axis(x, axis=axis).tolist() == hi


def test_axis_positions_shapes():
    assert kc.argmin_axis(kc.zeros((0,)), 0).tolist() == [0.0]
    assert kc.argmin_axis(kc.zeros((0, 3)), 0).tolist() == [0.0, 0.0, 0.0]
    assert kc.argmin_axis(kc.zeros((0, 3)), 1).shape == (0,)
    assert kc.argmax_axis(kc.ones((2, 3, 4)), 1).shape == (2, 4)
    assert kc.argmax_axis(a([2.0, 7.0]).T, 0).tolist() == [1.0]


@pytest.mark.parametrize("shape, axis", [((3,), -1), ((2, 3), 2), ((), 0), ((), -1)])
def test_axis_positions_refuse(shape, axis):
    for f in (kc.argmin_axis, kc.argmax_axis):
        with pytest.raises(ValueError) as e:
            f(kc.ones(shape), axis)
        assert str(e.value) == "axis out of bounds"


def test_axis_positions_argument_errors():
    with pytest.raises(OverflowError) as e:
        kc.argmin_axis(a([1.0]), 2**31)
    assert notes(e.value) == ["while processing 'axis'"]
    with pytest.raises(TypeError) as e:
        kc.argmax_axis([1.0])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert notes(e.value) == ["while processing 'a'"]


def _argmin_rule(v):
    at = 0
    for i in range(1, len(v)):
        if v[at] > v[i]:
            at = i
    return at


def _argmax_rule(v):
    at = 0
    for i in range(1, len(v)):
        if not v[at] > v[i]:
            at = i
    return at


def _axis_rule(lane, largest):
    best, at = (-INF if largest else INF), 0
    for k, v in enumerate(lane):
        if (v > best) if largest else (v < best):
            best, at = v, k
    return float(at)


def _long(nan_at, ties):
    v = [float((i * 37) % (7 if ties else 100003)) for i in range(6000)]
    for i in nan_at:
        v[i] = NAN
    return v


@pytest.mark.parametrize("nan_at", [(), (0,), (2047,), (2048, 5999), (3000, 4095), (5998,)])
@pytest.mark.parametrize("ties", [False, True])
def test_positions_of_long_inputs_follow_the_rules(nan_at, ties):
    # Long enough to cross the blocks and vector lanes the searches work in.
    v = _long(nan_at, ties)
    x = a(v)
    assert kc.argmin(x) == x.argmin() == _argmin_rule(v)
    assert kc.argmax(x) == x.argmax() == _argmax_rule(v)
    rows = [v[r * 1000:(r + 1) * 1000] for r in range(6)]
    m = a(rows)
    assert kc.argmin_axis(m, 1).tolist() == [_axis_rule(r, False) for r in rows]
    assert kc.argmax_axis(m, 1).tolist() == [_axis_rule(r, True) for r in rows]
    cols = [[r[j] for r in rows] for j in range(1000)]
    assert kc.argmin_axis(m, 0).tolist() == [_axis_rule(c, False) for c in cols]
    assert kc.argmax_axis(m, 0).tolist() == [_axis_rule(c, True) for c in cols]
