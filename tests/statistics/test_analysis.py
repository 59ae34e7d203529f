"""cov, corrcoef_qz, average, median, percentile, histograms, bin counts, digitize,
differences, trapz, nan_to_num and trim_zeros: values, shapes, check order and the mended
size cases."""
import math
import random

import pytest

import kel_core as kc
from helpers import INF, NAN, bits, notes, same

BIG = 1.7976931348623157e308


def a(rows):
    return kc.array(rows)


def all_same(got, expect):
    return len(got) == len(expect) and all(same(g, e) for g, e in zip(got, expect))


# ---- covariance and correlation ----------------------------------------------------------

def test_cov_values():
    assert kc.cov(a([1.0, 2.0, 3.0, 4.0])).tolist() == [[1.6666666666666665]]
    m = a([[1.0, 2.0, 3.0], [2.0, 4.0, 6.0]])
    assert kc.cov(m).tolist() == [[1.0, 2.0], [2.0, 4.0]]
    assert kc.cov(m.T, rowvar=False).tolist() == [[1.0, 2.0], [2.0, 4.0]]
    assert kc.cov(a(m.T.tolist()), False).tolist() == [[1.0, 2.0], [2.0, 4.0]]
    assert kc.corrcoef_qz(m).tolist() == [[1.0, 1.0], [1.0, 1.0]]
    assert kc.cov(kc.array([1 + 1j, 3 - 2j])).tolist() == [[2.0]]


def test_cov_of_many_variables_is_symmetric_and_in_order():
    rows = [[((i * 13 + j * 7) % 17) * 0.37 - 2.0 for j in range(11)] for i in range(9)]
    got = kc.cov(a(rows)).tolist()
    means = []
    for r in rows:
        s = -0.0
        for v in r:
            s += v
        means.append(s / 11)
    f = 1.0 / (11 - 1.0)
    for j in range(9):
        for k in range(9):
            s = 0.0
            for i in range(11):
                s += (rows[j][i] - means[j]) * (rows[k][i] - means[k])
            assert bits(got[j][k]) == bits(s * f)


def test_cov_degenerate_shapes():
    z = kc.corrcoef_qz(a([[1.0, 2.0, 3.0], [5.0, 5.0, 5.0]])).tolist()
    assert z[1] == [0.0, 0.0] and z[0][1] == 0.0
    assert all(math.isnan(v) for r in kc.cov(a([[1.0], [2.0]])).tolist() for v in r)
    assert all(math.isnan(v) for r in kc.corrcoef_qz(a([[1.0], [2.0]])).tolist() for v in r)
    empty_obs = kc.cov(kc.zeros((2, 0))).tolist()
    assert all(bits(v) == bits(-0.0) for r in empty_obs for v in r)
    assert kc.corrcoef_qz(kc.zeros((2, 0))).tolist() == [[0.0, 0.0], [0.0, 0.0]]
    assert kc.cov(kc.zeros((0, 4))).shape == (0, 0)
    assert kc.corrcoef_qz(kc.zeros((0, 4))).shape == (0, 0)


@pytest.mark.parametrize("name", ["cov", "corrcoef_qz"])
@pytest.mark.parametrize("shape", [(), (2, 2, 2)])
def test_cov_rank_errors(name, shape):
    with pytest.raises(ValueError, match=f"^{name} requires a 1-D or 2-D array$"):
        getattr(kc, name)(kc.ones(shape))


def test_cov_argument_checks():
    with pytest.raises(TypeError) as e:
        kc.cov(a([1.0, 2.0]), rowvar=1)
    assert "while processing 'rowvar'" in notes(e.value)
    with pytest.raises(TypeError) as e:
        kc.corrcoef_qz([1.0])
    assert "while processing 'a'" in notes(e.value)


# ---- average -----------------------------------------------------------------------------

def test_average_values_and_shapes():
    x = a([1.0, 2.0, 3.0, 4.0])
    r = kc.average(x)
    assert r.shape == () and r.item() == 2.5
    assert kc.average(x, returned=True).tolist() == [2.5, 4.0]
    w = a([1.0, 1.0, 1.0, 2.0])
    assert kc.average(x, weights=w).item() == 2.8
    assert kc.average(x, None, w, True).tolist() == [2.8, 5.0]
    m = a([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    assert kc.average(m, weights=kc.ones((3, 2))).item() == 3.5
    w3 = a([1.0, 2.0, 3.0])
    assert kc.average(m, 1, w3).tolist() == [14.0 / 6.0, 32.0 / 6.0]
    assert kc.average(m, 1, w3, True).tolist() == [[14.0 / 6.0, 6.0], [32.0 / 6.0, 6.0]]
    assert kc.average(m, -2).tolist() == [2.5, 3.5, 4.5]
    assert kc.average(m.T, 0).tolist() == [2.0, 5.0]
    assert kc.average(a(7.0), weights=a([2.0])).item() == 7.0
    assert kc.average(kc.array([1 + 1j, 3 + 5j])).item() == 2.0


def test_average_empty_inputs():
    assert math.isnan(kc.average(kc.zeros((0,))).item())
    r = kc.average(kc.zeros((0,)), returned=True).tolist()
    assert math.isnan(r[0]) and r[1] == 0.0
    lanes = kc.average(kc.zeros((3, 0)), 1, returned=True)
    assert lanes.shape == (3, 2) and all(math.isnan(p) and q == 0.0 for p, q in lanes.tolist())
    assert kc.average(kc.zeros((0, 3)), 1, a([1.0])).shape == (0,)
    assert kc.average(kc.zeros((0, 3)), 1, a([1.0]), True).shape == (0, 2)
    assert math.isnan(kc.average(a([1.0, 2.0]), weights=a([1.0, NAN])).item())


@pytest.mark.parametrize("x, axis, w, text", [
    ([1.0, 2.0], None, [1.0], "weights must have the same length as data"),
    ([1.0, 2.0], None, [1.0, -1.0], "sum of weights must not be zero"),
    ([1.0, 2.0], None, [0.0, -0.0], "sum of weights must not be zero"),
    ([], None, [], "sum of weights must not be zero"),
    ([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]], 1, [[1.0] * 3] * 2,
     "weights must have the same length as the axis dimension"),
    ([[1.0, 2.0], [4.0, 5.0]], 0, [2.0, -2.0], "sum of weights must not be zero"),
])
def test_average_weight_errors(x, axis, w, text):
    with pytest.raises(ValueError, match=f"^{text}$"):
        kc.average(a(x), axis, a(w))


def test_average_weights_on_an_empty_axis():
    with pytest.raises(ValueError, match="^sum of weights must not be zero$"):
        kc.average(kc.zeros((3, 0)), 1, kc.zeros((0,)))


def test_average_axis_and_argument_checks():
    with pytest.raises(ValueError, match="^axis 2 is out of range for an array of 2 dimensions$"):
        kc.average(kc.ones((2, 2)), 2)
    with pytest.raises(ValueError, match="^axis 0 is out of range for an array of 0 dimensions$"):
        kc.average(a(1.0), 0)
    with pytest.raises(TypeError) as e:
        kc.average(a([1.0]), weights=[1.0])
    assert "while processing 'weights'" in notes(e.value)
    with pytest.raises(TypeError) as e:
        kc.average(a([1.0]), returned=0)
    assert "while processing 'returned'" in notes(e.value)


# ---- median and percentile ---------------------------------------------------------------

@pytest.mark.parametrize("xs, expect", [
    ([3.0, 1.0, 2.0], 2.0), ([4.0, 1.0, 3.0, 2.0], 2.5), ([7.5], 7.5), ([1e308, 1e308], INF),
    ([-INF, INF], NAN), ([float(v) for v in range(40, 0, -1)], 20.5),
])
def test_median_values(xs, expect):
    r = kc.median(a(xs))
    assert r.shape == () and same(r.item(), expect)


@pytest.mark.parametrize("xs, q, expect", [
    ([1.0, 2.0, 3.0, 4.0], 50, 2.5), ([1.0, 2.0, 3.0, 4.0], 0.0, 1.0), ([4.0, 2.0, 1.0, 3.0], 100, 4.0),
    ([1.0, 2.0, 3.0, 4.0], 25.0, 1.75), ([1e308, 1e308], 50.0, 1e308), ([3.0, 1.0], -0.0, 1.0),
    ([-INF, INF], 50.0, NAN), ([5.0], 37.0, 5.0), ([1.0, 2.0, 3.0], True, 1.02),
])
def test_percentile_values(xs, q, expect):
    r = kc.percentile(a(xs), q)
    assert r.shape == () and same(r.item(), expect)


def test_order_statistics_of_scalars_and_nan_data():
    assert kc.median(a(4.0)).item() == 4.0
    assert kc.percentile(a([1.0, 2.0]), 50, keepdims=True).shape == ()
    data = [NAN if i % 3 == 0 else float(i % 17) for i in range(1000)]
    assert kc.median(a(data)).shape == ()  # NaN stays in the list and the sort ends
    assert kc.percentile(a(data), 30.0).shape == ()
    assert kc.median(a([[NAN, 1.0, 2.0]] * 40), 1).shape == (40,)


def test_order_statistics_along_an_axis():
    x = a([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    assert kc.median(x, 0).tolist() == [2.5, 3.5, 4.5]
    assert kc.median(x, 1).tolist() == [2.0, 5.0]
    assert kc.median(x, -1).tolist() == [2.0, 5.0]
    r = kc.percentile(x, 50, 0, True)
    assert r.shape == (1, 3) and r.tolist() == [[2.5, 3.5, 4.5]]
    assert kc.percentile(x, 100, axis=1, keepdims=True).tolist() == [[3.0], [6.0]]
    assert kc.median(x.T, 1).tolist() == [2.5, 3.5, 4.5]  # the lanes of a strided input
    assert kc.percentile(x.T, 0, -2).tolist() == [1.0, 4.0]
    assert kc.median(kc.zeros((0, 3)), 1).shape == (0,)
    assert kc.percentile(kc.zeros((3, 0)), 5.0, 0, True).shape == (1, 0)
    assert kc.median(kc.array([[1 + 9j, 3 - 1j]]), 1).tolist() == [2.0]


@pytest.mark.parametrize("call, text", [
    (lambda: kc.percentile(kc.zeros((0,)), 150), "Percentile must be between 0 and 100"),
    (lambda: kc.percentile(kc.zeros((0,)), NAN), "Percentile must be between 0 and 100"),
    (lambda: kc.percentile(kc.ones((3,)), -1e-300, 0), "Percentile must be between 0 and 100"),
    (lambda: kc.percentile(kc.zeros((0,)), 50), "Cannot compute percentile of empty array"),
    (lambda: kc.median(kc.zeros((0, 2))), "Cannot compute median of empty array"),
    (lambda: kc.median(kc.zeros((3, 0)), 1), "Cannot compute median of empty array"),
    (lambda: kc.percentile(kc.zeros((3, 0)), 5, 1), "Cannot compute percentile of empty array"),
    (lambda: kc.median(kc.zeros((0,)), 0), "axis requires a 2-D array"),
    (lambda: kc.percentile(kc.ones((2, 2, 2)), 5, 0), "axis requires a 2-D array"),
    (lambda: kc.median(kc.zeros((3, 0)), 2), "axis out of bounds"),
    (lambda: kc.percentile(kc.zeros((3, 0)), 5, -3), "axis out of bounds"),
])
def test_order_statistic_errors(call, text):
    with pytest.raises(ValueError, match=f"^{text}$"):
        call()


@pytest.mark.parametrize("q", [kc.ones((1,)), [50.0], "50"])
def test_percentile_q_must_be_one_number(q):
    with pytest.raises(TypeError) as e:
        kc.percentile(a([1.0, 2.0]), q)
    assert "while processing 'q'" in notes(e.value)


# ---- histograms --------------------------------------------------------------------------

def hist(*args, **kw):
    c, e = kc.histogram(*args, **kw)
    return c.tolist(), e.tolist()


def test_histogram_bins_and_edges():
    assert hist(a([1.0, 2.0, 3.0, 4.0]), 3) == ([1.0, 1.0, 2.0], [1.0, 2.0, 3.0, 4.0])
    c, e = hist(a([1.2]), 10, (1.0, 2.0))
    assert e[2] == 1.2 and c.index(1.0) == 1  # membership by the division, not the edge
    assert hist(a([1.0, NAN, 3.0]), 2) == ([2.0, 1.0], [1.0, 2.0, 3.0])
    c, e = hist(a([-1.0, 2.0, 1.0, NAN, 0.5]), 2, range=(0.0, 1.0))
    assert c == [1.0, 2.0] and e == [0.0, 0.5, 1.0]
    c, e = hist(a([0.2, 0.7, NAN]), 2, (1.0, 0.0))
    assert c == [1.0, 0.0] and e == [1.0, 0.5, 0.0]
    c, e = hist(a([NAN, NAN]), 3)
    assert c == [2.0, 0.0, 0.0] and all(math.isnan(v) for v in e)
    c, e = kc.histogram(kc.array([[1 + 2j, 3 + 0j]]), bins=2)
    assert c.tolist() == [1.0, 1.0] and c.shape == (2,) and e.shape == (3,)
    assert len(hist(a([float(i) for i in range(100)]))[0]) == 10


@pytest.mark.parametrize("bins", [1, 7, 2**64 - 1])
def test_histogram_zero_width(bins):
    assert hist(a([5.0, 5.0, 5.0]), bins) == ([3.0], [5.0, 5.0])
    assert hist(a([1.0, 9.0, NAN]), bins, (5.0, 5.0)) == ([3.0], [5.0, 5.0])


@pytest.mark.parametrize("args, kw, exc, text", [
    ((kc.zeros((0,)),), {"range": [1, 2]}, ValueError, "Empty array"),
    ((a([1.0]),), {"range": [0.0, 1.0]}, TypeError, "Range must be a tuple"),
    ((a([1.0]),), {"range": (0.0, 1.0, 2.0)}, ValueError, "Range must have exactly 2 elements"),
    ((a([1.0, 2.0]), 0), {}, ValueError, "bins must be positive"),
    ((a([1.0]), 0), {"range": (0.0, 2.0)}, ValueError, "bins must be positive"),
])
def test_histogram_errors(args, kw, exc, text):
    with pytest.raises(exc, match=f"^{text}$"):
        kc.histogram(*args, **kw)


def test_histogram_argument_and_size_checks():
    with pytest.raises(TypeError):
        kc.histogram(a([1.0]), range=(0.0, "1"))
    with pytest.raises(TypeError) as e:
        kc.histogram(a([1.0]), [1.0, 2.0])
    assert "while processing 'bins'" in notes(e.value)
    with pytest.raises(OverflowError):
        kc.histogram(a([1.0]), -1)
    # Nothing passes the range test: no bin is needed.
    c, e = hist(a([5.0]), 0, (0.0, 1.0))
    assert c == [] and len(e) == 1
    for bins in (2**60, 2**64 - 1):
        with pytest.raises(MemoryError):
            kc.histogram(a([1.0, 2.0]), bins)


def test_histogram2d():
    c, (xe, ye) = kc.histogram2d_qz(a([0.0, 1.0, 2.0]), a([0.0, 0.0, 4.0]), 2)
    assert c.tolist() == [[1.0, 0.0], [1.0, 1.0]] and xe == [0.0, 1.0, 2.0] and ye == [0.0, 2.0, 4.0]
    assert type(xe) is list
    c, (xe, ye) = kc.histogram2d_qz(a([0.0, 1.0, 9.0]), a([0.0, 1.0]), bins=3)
    assert sum(sum(r) for r in c.tolist()) == 2.0 and xe == [0.0, 3.0, 6.0, 9.0]
    c, (xe, _) = kc.histogram2d_qz(a([2.0, 2.0]), a([0.0, 1.0]), 2)
    assert c.tolist() == [[1.0, 1.0], [0.0, 0.0]] and xe == [2.0, 2.0, 2.0]
    c, (xe, ye) = kc.histogram2d_qz(kc.zeros((0,)), kc.zeros((0,)))
    assert c.shape == (10, 10) and not any(any(r) for r in c.tolist())
    assert all(math.isnan(v) for v in xe + ye)
    # The value after the NaN replaces it, so 0.5 ends below the minimum 1.0: bin 0.
    c, (xe, _) = kc.histogram2d_qz(a([0.5, NAN, 1.0, 2.0]), a([1.0, 2.0, 3.0, 4.0]), 2)
    assert c.tolist() == [[2.0, 1.0], [0.0, 1.0]] and xe == [1.0, 1.5, 2.0]
    _, (xe, _) = kc.histogram2d_qz(a([0.5, NAN]), a([1.0, 2.0]), 2)
    assert all(math.isnan(v) for v in xe)


def test_histogram2d_sizes():
    c, (xe, _) = kc.histogram2d_qz(kc.zeros((0,)), a([1.0]), 0)
    assert c.shape == (0, 0) and len(xe) == 1
    with pytest.raises(ValueError, match="^bins must be positive$"):
        kc.histogram2d_qz(a([1.0]), a([1.0]), 0)
    for bins in (2**32, 2**31, 2**64 - 1):
        with pytest.raises(MemoryError):
            kc.histogram2d_qz(a([1.0]), a([1.0]), bins)


# ---- bin counts and digitize -------------------------------------------------------------

@pytest.mark.parametrize("xs, minlength, expect", [
    ([0.0, 1.0, 1.0, 3.0], 0, [1.0, 2.0, 0.0, 1.0]),
    ([0.0, 1.0, 1.0, 3.0], 6, [1.0, 2.0, 0.0, 1.0, 0.0, 0.0]),
    ([0.0, 1.0, 1.0, 3.0], 2, [1.0, 2.0, 0.0, 1.0]),
    ([2.7], 0, [0.0, 0.0, 1.0]), ([-1.0, 0.0], 0, [1.0]), ([-0.5], 0, [1.0]), ([-1.5], 0, []),
    ([NAN], 0, [1.0]), ([], 0, []), ([], 3, [0.0, 0.0, 0.0]), ([-1e300, 1.0], 0, [0.0, 1.0]),
    ([-INF, NAN, -0.0, -0.999, 2.0, -2.0**63, 2.999], 4, [3.0, 0.0, 2.0, 0.0]),
])
def test_bincount(xs, minlength, expect):
    r = kc.bincount(a(xs), minlength)
    assert r.shape == (len(expect),) and r.tolist() == expect


@pytest.mark.parametrize("tail", [[], [NAN, -0.5, -7.0, -1e300, -INF, NAN], [NAN] * 40, [-3.0] * 40])
def test_bincount_of_many_bins_counts_every_value(tail):
    # Far more bins than the private caches hold, with values that are not counted (or go to
    # bin 0) at the end, inside the last stretch of values and before it.
    n = 300_000
    xs = tail + [float((i * 7919) % n) + 0.25 * (i % 4) for i in range(2 * n)] + tail
    r = kc.bincount(a(xs), 0)
    assert r.shape == (n,) and r.tolist() == bincount_model(xs, n)


def bincount_model(xs, length):
    expect = [0.0] * length
    for x in xs:
        if x != x:
            expect[0] += 1.0
        elif -1.0 < x < length:
            expect[int(x)] += 1.0
    return expect


# Sorted and repeated labels: neighbours land in one bin, eight equal ones counted at once;
# values not counted, NaN and fractions among them, at places of the groups of eight and in
# the tail.
@pytest.mark.parametrize("shape", ["sorted", "reversed", "all equal", "random"])
@pytest.mark.parametrize("bins, n", [(1, 300), (7, 1000), (1000, 32003), (4096, 4096 * 32 + 5), (4097, 140000)])
def test_bincount_of_sorted_and_repeated_labels(shape, bins, n):
    rng = random.Random(bins)
    xs = [float(rng.randrange(bins)) for _ in range(n)]
    if shape == "sorted":
        xs.sort()
    elif shape == "reversed":
        xs.sort(reverse=True)
    elif shape == "all equal":
        xs = [float(bins - 1)] * n
    for k, odd in enumerate([NAN, -0.5, -3.0, 0.75, bins - 0.5, -INF, NAN, -1e300, min(2.5, bins - 1.0)]):
        xs[(k * 131) % n] = odd
    xs[-1] = NAN
    r = kc.bincount(a(xs), 0)
    assert r.tolist() == bincount_model(xs, bins)
    assert kc.bincount(a(xs), bins + 3).tolist() == bincount_model(xs, bins) + [0.0] * 3


@pytest.mark.parametrize("special, expect", [(NAN, [1.0]), (4.5, [0.0, 0.0, 0.0, 0.0, 1.0])])
def test_bincount_length_sees_every_position(special, expect):
    # The first pass runs in vector blocks and a tail: the one value that sets the length
    # (a NaN or the largest) is tried at every position of a list longer than a few blocks.
    n = 37
    for at in range(n):
        xs = [-3.0] * n
        xs[at] = special
        r = kc.bincount(a(xs), 0)
        assert r.tolist() == expect, at


@pytest.mark.parametrize("xs, ws, minlength, expect", [
    ([0.0, 1.0, 1.0], [0.5, 1.0, 2.0], 0, [0.5, 3.0]),
    ([-3.0, 1.0], [0.5, 2.0], 0, [0.5, 2.0]),
    ([2.9], [1.0], 0, [0.0, 0.0, 1.0]),
    ([NAN, 1.0], [4.0, 2.0], 0, [4.0, 2.0]),
    ([], [], 0, [0.0]), ([], [], 3, [0.0, 0.0, 0.0]),
    ([1.0], [2.0, 100.0, 100.0], 0, [0.0, 2.0]),
])
def test_bincount_weighted(xs, ws, minlength, expect):
    assert kc.bincount_weighted(a(xs), a(ws), minlength).tolist() == expect


@pytest.mark.parametrize("call, exc", [
    (lambda: kc.bincount(a([1e300])), MemoryError),
    (lambda: kc.bincount(a([9.3e18])), MemoryError),
    (lambda: kc.bincount(a([1.0]), 2**64 - 1), MemoryError),
    (lambda: kc.bincount(a([1.0]), 2**60), MemoryError),
    (lambda: kc.bincount_weighted(a([1e300]), a([1.0])), MemoryError),
    (lambda: kc.bincount_weighted(a([2.0**62]), a([1.0])), MemoryError),
    (lambda: kc.bincount_weighted(a([0.0]), a([1.0]), 2**64 - 1), MemoryError),
    (lambda: kc.bincount(a([1.0]), -1), OverflowError),
])
def test_bincount_impossible_lengths(call, exc):
    with pytest.raises(exc):
        call()


def test_bincount_weighted_refuses_short_weights_first():
    with pytest.raises(ValueError, match="^weights must not be shorter than x$"):
        kc.bincount_weighted(a([1e300, 1.0]), a([1.0]))
    with pytest.raises(TypeError) as e:
        kc.bincount_weighted(a([1.0]), [1.0])
    assert "while processing 'weights'" in notes(e.value)


@pytest.mark.parametrize("xs, bins, expect", [
    ([0.5, 1.0, 1.5, 3.0], [1.0, 2.0], [0.0, 1.0, 1.0, 2.0]),
    ([0.5, 1.0, 1.5, 3.0], [2.0, 1.0], [0.0, 1.0, 1.0, 2.0]),
    ([1.0], [1.0, 1.0, 2.0], [2.0]),
    ([1.0, -5.0], [], [0.0, 0.0]),
    ([NAN, INF, -INF], [0.0, 1.0], [0.0, 2.0, 0.0]),
    ([-0.0], [0.0], [1.0]),
])
def test_digitize(xs, bins, expect):
    assert kc.digitize(a(xs), a(bins)).tolist() == expect


def test_digitize_shapes():
    assert kc.digitize(kc.ones((2, 2)), a([1.0])).tolist() == [1.0] * 4
    assert kc.digitize(kc.zeros((0,)), a([1.0])).shape == (0,)
    assert kc.digitize(a(3.0), a([1.0])).shape == (1,)
    b = a([3.0, 1.0, 2.0])
    kc.digitize(a([1.0]), b)
    assert b.tolist() == [3.0, 1.0, 2.0]
    assert kc.digitize(a([2.5]), a([NAN, 1.0, 2.0, 3.0])).shape == (1,)
    with pytest.raises(TypeError) as e:
        kc.digitize(a([1.0]), [1.0])
    assert "while processing 'bins'" in notes(e.value)


@pytest.fixture
def thresholds():
    saved = kc.get_parallel_thresholds()
    yield
    kc.set_parallel_thresholds(**saved)


def test_digitize_on_the_pool_matches_the_calling_thread(thresholds):
    n = 32768
    xs = kc.array([((i * 7919) % 10007) / 10.0 - 3.0 for i in range(n)])
    edges = kc.array([float(v) * 0.5 for v in range(999, -1, -1)])
    pooled = kc.digitize(xs, edges).tolist()  # n = expensive with the initial thresholds
    xl = xs.tolist()
    assert pooled[:300] == [float(sum(1 for e in range(1000) if e * 0.5 <= v)) for v in xl[:300]]
    kc.set_parallel_thresholds(expensive=n + 1)
    assert kc.digitize(xs, edges).tolist() == pooled
    kc.set_parallel_thresholds(expensive=1)
    for threads in (1, 3, 8):
        with kc.parallel_context(threads):
            assert kc.digitize(xs, edges).tolist() == pooled
    assert kc.digitize(kc.zeros((0,)), edges).shape == (0,)


# ---- differences, gradient, integration --------------------------------------------------

@pytest.mark.parametrize("xs, expect", [
    ([1.0, 2.0, 4.0, 7.0, 11.0], [1.0, 1.5, 2.5, 3.5, 4.0]),
    ([3.0, 5.0], [2.0, 2.0]),
    ([[1.0, 2.0], [4.0, 8.0]], [1.0, 1.5, 3.0, 4.0]),
])
def test_gradient(xs, expect):
    r = kc.gradient(a(xs))
    assert r.shape == (len(expect),) and r.tolist() == expect


def test_gradient_edges():
    for x in (a([5.0]), a(5.0), kc.array([2 + 3j])):
        r = kc.gradient(x)
        assert r.shape == () and r.item() == 0.0 and r.dtype == "float64"
    c = kc.gradient(kc.array([1 + 0j, 3 + 2j]))
    assert c.dtype == "complex128" and c.tolist() == [2 + 2j, 2 + 2j]
    for shape in ((0,), (2, 0)):
        with pytest.raises(ValueError, match="^Empty array$"):
            kc.gradient(kc.zeros(shape))


@pytest.mark.parametrize("n, expect", [
    (1, [1.0, 2.0, 3.0]), (2, [1.0, 1.0]), (3, [0.0]), (0, [1.0, 2.0, 4.0, 7.0]), (-1, [1.0, 2.0, 4.0, 7.0]),
])
def test_diff_orders(n, expect):
    assert kc.diff(a([1.0, 2.0, 4.0, 7.0]), n).tolist() == expect


def test_diff_axes_and_errors():
    m = a([[1.0, 2.0], [4.0, 8.0], [16.0, 32.0]])
    assert kc.diff(m, axis=0).tolist() == [[3.0, 6.0], [12.0, 24.0]]
    assert kc.diff(m).tolist() == [[1.0], [4.0], [16.0]]
    assert kc.diff(m, axis=-2).tolist() == [[3.0, 6.0], [12.0, 24.0]]
    assert kc.diff(m.T, 1, 1).tolist() == [[3.0, 12.0], [6.0, 24.0]]
    assert kc.diff(kc.zeros((3, 0)), axis=0).shape == (2, 0)
    r = kc.diff(kc.array([1 + 1j, 4 + 9j]))
    assert r.dtype == "float64" and r.tolist() == [3.0]
    for call in (lambda: kc.diff(a(1.0)), lambda: kc.diff(a(1.0), 0), lambda: kc.diff(m, axis=2)):
        with pytest.raises(ValueError, match="^Axis out of bounds$"):
            call()
    for call in (lambda: kc.diff(a([1.0, 2.0, 4.0, 7.0]), 4), lambda: kc.diff(kc.zeros((0,))),
                 lambda: kc.diff(a([1.0, 2.0]), 2**62)):
        with pytest.raises(ValueError, match="^Cannot compute diff: axis has less than 2 elements$"):
            call()
    with pytest.raises(TypeError) as e:
        kc.diff(m, axis=None)
    assert "while processing 'axis'" in notes(e.value)


def test_ediff1d():
    assert kc.ediff1d(a([1.0, 4.0, 9.0])).tolist() == [3.0, 5.0]
    assert kc.ediff1d(a([1.0, 4.0, 9.0]), to_end=[100.0, 200], to_begin=(0.0,)).tolist() == [
        0.0, 3.0, 5.0, 100.0, 200.0]
    for x in (a([7.0]), kc.zeros((0,))):
        r = kc.ediff1d(x)
        assert r.shape == (0,)
    assert kc.ediff1d(a([[1.0, 2.0], [4.0, 8.0]])).tolist() == [1.0, 2.0, 4.0]
    assert kc.ediff1d(a([1.0]), range(2)).tolist() == [0.0, 1.0]
    for bad, param in (("ab", "to_end"), (5.0, "to_end"), (["x"], "to_end")):
        with pytest.raises(TypeError) as e:
            kc.ediff1d(a([1.0]), bad)
        assert f"while processing '{param}'" in notes(e.value)
    with pytest.raises(TypeError) as e:
        kc.ediff1d(a([1.0]), None, 3)
    assert str(e.value) == "'int' object is not an instance of 'Sequence'"
    assert "while processing 'to_begin'" in notes(e.value)


@pytest.mark.parametrize("ys, dx, expect", [
    ([1.0, 2.0, 3.0], 1.0, 4.0), ([1.0, 2.0, 3.0], 0.5, 2.0), ([1.0], 1.0, 0.0), ([], 1.0, 0.0),
    ([[1.0, 2.0], [3.0, 4.0]], 1.0, 7.5), ([1.0, NAN], 1.0, NAN), ([1.0, 2.0, 3.0], 2, 8.0),
    ([1e308, 1e308], 0.5, INF),
])
def test_trapz(ys, dx, expect):
    r = kc.trapz(a(ys), dx)
    assert r.shape == () and same(r.item(), expect)


# ---- cleaning ----------------------------------------------------------------------------

@pytest.mark.parametrize("kw, expect", [
    ({}, [0.0, BIG, -BIG, 1.5, -0.0]),
    ({"nan": 9.0, "posinf": 1.0, "neginf": -1.0}, [9.0, 1.0, -1.0, 1.5, -0.0]),
    ({"posinf": None, "neginf": 2}, [0.0, BIG, 2.0, 1.5, -0.0]),
    ({"nan": NAN, "posinf": INF}, [NAN, INF, -BIG, 1.5, -0.0]),
])
def test_nan_to_num(kw, expect):
    assert all_same(kc.nan_to_num(a([NAN, INF, -INF, 1.5, -0.0]), **kw).tolist(), expect)


def test_nan_to_num_shapes_and_errors():
    assert kc.nan_to_num(a([[NAN, 1.0], [2.0, INF]])).tolist() == [[0.0, 1.0], [2.0, BIG]]
    assert kc.nan_to_num(a([[NAN, 1.0], [2.0, INF]]).T).tolist() == [[0.0, 2.0], [1.0, BIG]]
    r = kc.nan_to_num(a(NAN))
    assert r.shape == () and r.item() == 0.0
    assert kc.nan_to_num(kc.zeros((2, 0))).shape == (2, 0)
    c = kc.nan_to_num(kc.array([complex(NAN, 1.0), 2 + 3j]))
    assert c.dtype == "float64" and c.tolist() == [0.0, 2.0]
    with pytest.raises(TypeError) as e:
        kc.nan_to_num(a([1.0]), None)
    assert "while processing 'nan'" in notes(e.value)


Z = [0.0, 0.0, 1.0, 2.0, 0.0, 3.0, 0.0, 0.0]


class Text(str):
    pass


@pytest.mark.parametrize("xs, trim, expect", [
    (Z, "fb", [1.0, 2.0, 0.0, 3.0]), (Z, "bf", [1.0, 2.0, 0.0, 3.0]), (Z, "f", [1.0, 2.0, 0.0, 3.0, 0.0, 0.0]),
    (Z, "b", [0.0, 0.0, 1.0, 2.0, 0.0, 3.0]), (Z, "", Z), (Z, "F", Z), (Z, "B", Z), (Z, Text("xbx"), Z[:6]),
    ([0.0, 0.0], "fb", []), ([0.0, 0.0], "f", []), ([0.0, 0.0], "b", []), ([], "fb", []),
    ([NAN, 0.0], "fb", [NAN]), ([-0.0, 1.0], "f", [1.0]), ([[0.0, 1.0], [2.0, 0.0]], "fb", [1.0, 2.0]),
])
def test_trim_zeros(xs, trim, expect):
    r = kc.trim_zeros(a(xs), trim)
    assert r.shape == (len(expect),) and all_same(r.tolist(), expect)


def test_trim_zeros_default_and_type():
    assert kc.trim_zeros(a(Z)).tolist() == [1.0, 2.0, 0.0, 3.0]
    with pytest.raises(TypeError) as e:
        kc.trim_zeros(a(Z), 1)
    assert str(e.value) == "'int' object is not an instance of 'str'"
    assert "while processing 'trim'" in notes(e.value)
