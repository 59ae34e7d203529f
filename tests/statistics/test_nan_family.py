"""The NaN-ignoring reductions, spread, arg-extremes and running totals: lane rules, shapes,
axis texts, docstrings and the pooled nansum."""
import math

import pytest

import kel_core as kc
from helpers import INF, NAN, bits, notes, same, values

DOCS = {
    "nansum": "沿轴求和（NaN 视为 0）。",
    "nanprod": "沿轴求积（NaN 视为 1）。",
    "nanmax": "沿轴求最大值（忽略 NaN；若全为 NaN 则返回 NaN）。",
    "nanmin": "沿轴求最小值（忽略 NaN；若全为 NaN 则返回 NaN）。",
    "nanmean": "沿轴求均值（忽略 NaN；若全为 NaN 则返回 NaN）。",
    "nanvar": "沿轴求方差（忽略 NaN；若有效元素数 <= ddof 则返回 NaN）。",
    "nanstd": "沿轴求标准差（忽略 NaN）。",
    "nanargmax_axis": "沿轴求最大值索引（忽略 NaN；若全为 NaN 则返回 0）。",
    "nanargmin_axis": "沿轴求最小值索引（忽略 NaN；若全为 NaN 则返回 0）。",
    "nancumsum": "累积和（NaN 视为 0）。axis=None 时按扁平展开。",
    "nancumprod": "累积积（NaN 视为 1）。axis=None 时按扁平展开。",
}
REDUCERS = ["nansum", "nanprod", "nanmax", "nanmin", "nanmean"]


def a(rows):
    return kc.array(rows)


def one(r):
    assert r.shape == ()
    return r.item()


@pytest.mark.parametrize("name", sorted(DOCS))
def test_docstrings(name):
    assert getattr(kc, name).__doc__ == DOCS[name]


@pytest.mark.parametrize("name, mixed, only_nan", [
    ("nansum", 4.0, 0.0), ("nanprod", 3.0, 1.0), ("nanmax", 3.0, NAN), ("nanmin", 1.0, NAN),
    ("nanmean", 2.0, NAN),
])
def test_lane_rules_and_empty_values(name, mixed, only_nan):
    f = getattr(kc, name)
    assert one(f(a([1.0, NAN, 3.0]))) == mixed
    for x in (a([NAN, NAN]), kc.zeros((0,)), kc.zeros((2, 0, 3))):
        assert same(one(f(x)), only_nan)
    assert same(one(f(a(NAN))), only_nan)  # 0-d
    assert f(kc.zeros((2, 0)), 1).shape == (2,)
    assert all(same(v, only_nan) for v in f(kc.zeros((2, 0)), 1).tolist())
    assert f(kc.zeros((2, 0)), 0).shape == (0,)
    assert f(kc.zeros((2, 0)), 0, True).shape == (1, 0)


def _nan_rules(lane):
    valid = [v for v in lane if v == v]
    lo = hi = NAN
    for v in valid:  # the first valid element, then only strictly beyond
        lo = v if lo != lo or v < lo else lo
        hi = v if hi != hi or v > hi else hi
    s = 0.0
    for v in valid:
        s += v
    q, m = 0.0, s / len(valid) if valid else 0.0
    for v in valid:
        q += (v - m) * (v - m)
    return lo, hi, q / len(valid) if valid else NAN


@pytest.mark.parametrize("head, tail", [
    ([], []), ([-0.0, 0.0], [0.0]), ([0.0, -0.0], [-0.0, -INF]), ([NAN], [-INF]), ([INF], [NAN]),
    ([], [-0.0, 0.0, -0.0]), ([2.5, -7.0], [9.0, -7.0, 9.0]),
])
def test_long_lanes_follow_the_rules(head, tail):
    # Long lanes take the vector routes; NaN in the middle, the decisive values at either end.
    lane = head + [NAN if i % 3 else float(i % 11) - 5.0 for i in range(3000)] + tail
    lo, hi, var = _nan_rules(lane)
    assert bits(one(kc.nanmin(a(lane)))) == bits(lo)
    assert bits(one(kc.nanmax(a(lane)))) == bits(hi)
    assert bits(one(kc.nanvar(a(lane)))) == bits(var)
    assert bits(one(kc.nanstd(a(lane)))) == bits(math.sqrt(var))
    m = a([lane, list(reversed(lane))])
    rev = _nan_rules(list(reversed(lane)))
    assert [bits(v) for v in values(kc.nanmin(m, 1))] == [bits(lo), bits(rev[0])]
    assert [bits(v) for v in values(kc.nanmax(m, 1))] == [bits(hi), bits(rev[1])]


def test_long_lanes_without_valid_elements():
    for lane in ([NAN] * 3000, [NAN] * 1500 + [-INF] + [NAN] * 1500, [INF] * 40 + [NAN]):
        lo, hi, _ = _nan_rules(lane)
        assert bits(one(kc.nanmin(a(lane)))) == bits(lo)
        assert bits(one(kc.nanmax(a(lane)))) == bits(hi)


@pytest.mark.parametrize("name, lane, expect", [
    ("nansum", [-0.0], 0.0),
    ("nansum", [INF, -INF, NAN], NAN),
    ("nanprod", [0.0, INF], NAN),
    ("nanmax", [-0.0, 0.0], -0.0),
    ("nanmax", [0.0, -0.0], 0.0),
    ("nanmin", [-0.0, 0.0], -0.0),
    ("nanmin", [0.0, -0.0], 0.0),
    ("nanmean", [INF, -INF], NAN),
    ("nanmax", [NAN, 2.0, 7.0, NAN], 7.0),
])
def test_signed_zeros_and_infinities(name, lane, expect):
    r = one(getattr(kc, name)(a(lane)))
    assert same(r, expect)


@pytest.mark.parametrize("name", REDUCERS + ["nanvar", "nanstd"])
def test_shapes_and_axis_text(name):
    f = getattr(kc, name)
    x = kc.ones((2, 3, 4))
    assert f(x, 1).shape == (2, 4)
    assert f(x, 1, keepdims=True).shape == (2, 1, 4)
    assert f(x, keepdims=True).shape == (1, 1, 1)
    assert f(x, -1).tolist() == f(x, 2).tolist()
    for bad in (3, -4):
        with pytest.raises(ValueError, match="^axis out of bounds$"):
            f(x, bad)
    with pytest.raises(ValueError, match="^axis out of bounds$"):
        f(a(1.0), 0)
    with pytest.raises(TypeError) as e:
        f(x, keepdims=1)
    assert "while processing 'keepdims'" in notes(e.value)
    with pytest.raises(TypeError) as e:
        f([1.0])
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    with pytest.raises(TypeError):
        f(x, 1.5)


def test_lanes_along_each_axis():
    x = a([[1.0, NAN, 3.0], [NAN, 5.0, 6.0]])
    assert kc.nansum(x, 0).tolist() == [1.0, 5.0, 9.0]
    assert kc.nansum(x, 1).tolist() == [4.0, 11.0]
    assert kc.nanmax(x, 0).tolist() == [1.0, 5.0, 6.0]
    assert kc.nanmin(x.T, 0).tolist() == [1.0, 5.0]  # a transposed input walks its own order
    assert kc.nanprod(x, 1, True).tolist() == [[3.0], [30.0]]
    assert kc.nanmean(x, 1).tolist() == [2.0, 5.5]
    c = kc.array([1 + 5j, NAN, 3 - 1j])
    r = kc.nansum(c)
    assert r.item() == 4.0 and r.dtype == "float64"


def test_nanvar_and_nanstd():
    x = a([1.0, NAN, 3.0])
    assert [one(kc.nanvar(x, ddof=d)) for d in (0, 1)] == [1.0, 2.0]
    assert [one(kc.nanstd(x, None, d)) for d in (0, 1)] == [1.0, math.sqrt(2.0)]
    assert math.isnan(one(kc.nanvar(x, ddof=2))) and math.isnan(one(kc.nanstd(x, ddof=2)))
    for lane in ([NAN, NAN], []):
        for d in (0, 1, 5):
            assert math.isnan(one(kc.nanvar(a(lane), ddof=d)))
    assert one(kc.nanvar(a([4.0, NAN]))) == 0.0
    assert math.isnan(one(kc.nanvar(a([4.0, NAN]), ddof=1)))
    assert kc.nanvar(a([[1.0, 3.0, NAN], [2.0, 2.0, 8.0]]), 1).tolist() == [1.0, 8.0]
    assert kc.nanvar(a([[1.0, 3.0, NAN], [2.0, 2.0, 8.0]]), 0).tolist() == [0.25, 0.25, 0.0]
    with pytest.raises(OverflowError) as e:
        kc.nanvar(x, ddof=-1)
    assert "while processing 'ddof'" in notes(e.value)


def test_nanvar_of_many_side_by_side_lanes():
    rows = [[float((i * 7 + j * 3) % 11) if (i + j) % 5 else NAN for j in range(70)] for i in range(9)]
    got = kc.nanvar(a(rows), 0).tolist()
    for j in range(70):
        col = [rows[i][j] for i in range(9) if rows[i][j] == rows[i][j]]
        m = 0.0
        for v in col:
            m += v
        m /= len(col)
        q = 0.0
        for v in col:
            q += (v - m) * (v - m)
        assert bits(got[j]) == bits(q / len(col))


@pytest.mark.parametrize("name, lane, expect", [
    ("nanargmax_axis", [NAN, 2.0, 5.0, 5.0], 2.0),
    ("nanargmin_axis", [NAN, 2.0, 1.0, 1.0], 2.0),
    ("nanargmax_axis", [NAN, NAN], 0.0),
    ("nanargmin_axis", [NAN], 0.0),
    ("nanargmax_axis", [-0.0, 0.0], 0.0),
])
def test_arg_extremes(name, lane, expect):
    assert one(getattr(kc, name)(a(lane))) == expect


def test_arg_extremes_along_axes():
    x = a([[1.0, 9.0], [7.0, NAN]])
    assert one(kc.nanargmax_axis(x)) == 1.0
    assert kc.nanargmax_axis(x, 0).tolist() == [1.0, 0.0]
    assert kc.nanargmax_axis(x, 1).tolist() == [1.0, 0.0]
    assert kc.nanargmin_axis(x, axis=-1).tolist() == [0.0, 0.0]
    assert kc.nanargmax_axis(kc.zeros((2, 0)), 1).tolist() == [0.0, 0.0]
    assert kc.nanargmax_axis(kc.zeros((2, 0)), 0).shape == (0,)
    with pytest.raises(ValueError, match="^axis out of bounds$"):
        kc.nanargmin_axis(x, 2)
    with pytest.raises(TypeError) as e:
        kc.nanargmin_axis(None)
    assert str(e.value).startswith("'None' is not an instance of '")


def test_running_totals():
    assert kc.nancumsum(a([1.0, NAN, 2.0])).tolist() == [1.0, 1.0, 3.0]
    assert kc.nancumsum(a([NAN, 1.0])).tolist() == [0.0, 1.0]
    assert kc.nancumprod(a([NAN, 2.0, 3.0])).tolist() == [1.0, 2.0, 6.0]
    x = a([[1.0, NAN], [3.0, 4.0]])
    assert kc.nancumsum(x).tolist() == [1.0, 1.0, 4.0, 8.0]
    assert kc.nancumsum(x, 0).tolist() == [[1.0, 0.0], [4.0, 4.0]]
    assert kc.nancumsum(x, 1).tolist() == [[1.0, 1.0], [3.0, 7.0]]
    assert kc.nancumprod(x.T, -1).tolist() == [[1.0, 3.0], [1.0, 4.0]]
    assert kc.nancumsum(a(5.0)).shape == (1,)
    for name in ("nancumsum", "nancumprod"):
        with pytest.raises(ValueError, match="^axis out of bounds$"):
            getattr(kc, name)(a(5.0), 0)
        with pytest.raises(ValueError, match="^axis out of bounds$"):
            getattr(kc, name)(x, -3)
    assert kc.nancumsum(kc.zeros((0, 3)), 0).shape == (0, 3)
    assert kc.nancumsum(kc.zeros((0, 3))).shape == (0,)


@pytest.fixture
def thresholds():
    saved = kc.get_parallel_thresholds()
    yield
    kc.set_parallel_thresholds(**saved)


def _sum_inputs():
    rows = [[(i * 31 + j * 17) % 97 * 0.1 + (1e15 if (i + j) % 13 == 0 else 0.0) if (i * j) % 7 else NAN
             for j in range(3)] for i in range(70000)]
    return a(rows)


def test_nansum_on_the_pool_matches_the_calling_thread(thresholds):
    x = _sum_inputs()
    pooled = kc.nansum(x, 1).tolist()  # 70000 results >= cheap / 4 with the initial thresholds
    tall = kc.nansum(x.T, 0).tolist()
    whole = kc.nansum(x).item()
    for row, got in zip(x.tolist()[:500], pooled):
        s = 0.0
        for v in row:
            s = s + v if v == v else s
        assert bits(got) == bits(s)
    kc.set_parallel_thresholds(cheap=1 << 40)
    assert [bits(v) for v in kc.nansum(x, 1).tolist()] == [bits(v) for v in pooled]
    assert [bits(v) for v in kc.nansum(x.T, 0).tolist()] == [bits(v) for v in pooled]
    assert tall == pooled
    kc.set_parallel_thresholds(cheap=4)  # one result value reaches the pool
    assert bits(kc.nansum(x).item()) == bits(whole)
    for n in (1, 3, 8):
        with kc.parallel_context(n):
            assert [bits(v) for v in kc.nansum(x, 1).tolist()] == [bits(v) for v in pooled]
    kc.set_parallel_thresholds(cheap=3)  # every call, even one without result values
    assert kc.nansum(kc.zeros((0, 4)), 1).shape == (0,)
    assert kc.nansum(kc.zeros((3, 0)), 1).tolist() == [0.0, 0.0, 0.0]
