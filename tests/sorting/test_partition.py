import math
import random
import struct

import pytest

import kel_core as kc

NAN = float("nan")


@pytest.mark.parametrize(
    "values, kth, expect",
    [
        ([3.0, 1.0, 2.0], [1], [1.0, 2.0, 0.0]),
        ([2.0, NAN, 1.0], [0], [1.0, 2.0, 0.0]),
        ([4.0, 4.0, 1.0, 4.0], [2], [2.0, 1.0, 0.0, 3.0]),
        ([5.0, 6.0], [], [0.0, 1.0]),
    ],
)
def test_argpartition_single_kth_results(values, kth, expect):
    assert kc.argpartition(kc.array(values), kth).tolist() == expect


# Worked through by hand: a later kth selects only past the one before it.
@pytest.mark.parametrize(
    "values, kth, expect",
    [
        ([3.0, 0.0, 0.0, 1.0], [1, 3], [1.0, 2.0, 3.0, 0.0]),
        ([NAN, 3.0, 1.0, 2.0], [0, 2], [2.0, 3.0, 1.0, 0.0]),
    ],
)
def test_argpartition_several_kth_results(values, kth, expect):
    assert kc.argpartition(kc.array(values), kth).tolist() == expect


def check_partitioned(lane, kth_positions, sorted_lane):
    for k in kth_positions:
        assert lane[k] == sorted_lane[k]
        assert all(x <= lane[k] for x in lane[:k])
        assert all(x >= lane[k] for x in lane[k + 1:])


def test_several_kth_each_position_holds_its_sorted_value():
    lane = [3.0, 0.0, 0.0, 1.0]
    order = [int(t) for t in kc.argpartition(kc.array(lane), [1, 3]).tolist()]
    assert sorted(order) == [0, 1, 2, 3]
    vals = [lane[t] for t in order]
    assert vals[1] == 0.0 and vals[3] == 3.0
    assert kc.partition(kc.array(lane), [1, 3]).tolist()[1] == 0.0


@pytest.mark.parametrize("seed", range(12))
def test_random_lanes_with_several_kth(seed):
    rng = random.Random(seed)
    L = rng.choice([2, 5, 6, 7, 20, 21, 100, 513])
    lane = [float(rng.randint(0, max(1, L // 3))) for _ in range(L)]
    kth = [rng.randrange(-L, L) for _ in range(rng.randint(1, 5))]
    ks = sorted({k + L if k < 0 else k for k in kth})
    want = sorted(lane)
    p = kc.partition(kc.array(lane), kth).tolist()
    assert sorted(p) == want
    check_partitioned(p, ks, want)
    order = [int(t) for t in kc.argpartition(kc.array(lane), kth).tolist()]
    assert sorted(order) == list(range(L))
    check_partitioned([lane[t] for t in order], ks, want)


@pytest.mark.parametrize("lane", [[5.0, 1.0, 4.0, 2.0, 3.0], [2.0, 1.0], [0.5, -1.0, 0.5, -2.0]])
@pytest.mark.parametrize("kth", [[0], [-1], [1, 0]])
def test_partition_of_five_or_fewer_is_sorted(lane, kth):
    assert kc.partition(kc.array(lane), kth).tolist() == sorted(lane)


def test_partition_example():
    p = kc.partition(kc.array([5.0, 1.0, 9.0, 7.0, 3.0, 8.0]), [1]).tolist()
    assert p[:2] == [1.0, 3.0] and sorted(p[2:]) == [5.0, 7.0, 8.0, 9.0]


def test_partition_with_nan_puts_nan_after_numbers():
    lane = [NAN, 3.0, 1.0, 2.0, NAN, 0.0, 7.0, 5.0]
    p = kc.partition(kc.array(lane), [2]).tolist()
    assert p[2] == 2.0 and sorted(p[:2]) == [0.0, 1.0]
    assert sum(math.isnan(x) for x in p) == 2
    # a requested position past every number holds a NaN
    p = kc.partition(kc.array(lane), [7]).tolist()
    assert math.isnan(p[7]) and sorted(x for x in p if x == x) == [0.0, 1.0, 2.0, 3.0, 5.0, 7.0]


def test_kth_normalisation_and_bounds():
    a = kc.array([4.0, 3.0, 2.0, 1.0])
    assert kc.partition(a, [-1]).tolist()[3] == 4.0
    assert kc.argpartition(a, [1, 1, -3]).tolist() == kc.argpartition(a, [1]).tolist()
    for kth in ([4], [-5], [0, 9]):
        for f in (kc.partition, kc.argpartition):
            with pytest.raises(ValueError, match="^kth out of bounds$"):
                f(a, kth)
    with pytest.raises(ValueError, match="^kth out of bounds$"):
        kc.partition(kc.zeros(0), [0])
    assert kc.partition(kc.zeros(0), []).tolist() == []


def test_kth_conversion_errors():
    a = kc.array([1.0, 2.0])
    with pytest.raises(TypeError) as e:
        kc.partition(a, 1)
    assert e.value.args == ("'int' object is not an instance of 'Sequence'",)
    assert e.value.__notes__ == ["while processing 'kth'"]
    with pytest.raises(TypeError) as e:
        kc.argpartition(a, "1")
    assert e.value.__notes__ == ["while processing 'kth'"]
    with pytest.raises(TypeError) as e:
        kc.partition(a, [1.5])
    assert e.value.__notes__ == ["while processing 'kth'"]
    assert kc.partition(a, (1,)).tolist() == [1.0, 2.0]
    assert kc.partition(a, range(1)).tolist() == [1.0, 2.0]


def test_check_order_a_before_kth_before_axis():
    with pytest.raises(TypeError) as e:
        kc.partition([1.0], "x", axis="y")
    assert e.value.__notes__ == ["while processing 'a'"]
    with pytest.raises(TypeError) as e:
        kc.partition(kc.array([1.0]), "x", axis="y")
    assert e.value.__notes__ == ["while processing 'kth'"]
    with pytest.raises(TypeError) as e:
        kc.argpartition(kc.array([1.0]), [0], axis=None)
    assert e.value.__notes__ == ["while processing 'axis'"]


@pytest.mark.parametrize("f", [kc.partition, kc.argpartition])
@pytest.mark.parametrize("axis", [2, -3])
def test_axis_out_of_bounds_before_kth(f, axis):
    with pytest.raises(ValueError, match="^axis out of bounds$"):
        f(kc.array([[1.0, 2.0], [3.0, 4.0]]), [99], axis=axis)


def test_zero_d_ignores_kth_and_axis():
    z = kc.array(4.5)
    p = kc.partition(z, [7], axis=3)
    assert p.shape == () and p.tolist() == 4.5
    q = kc.argpartition(z, [-9], axis=-4)
    assert q.shape == () and q.tolist() == 0.0


def test_2d_rows_and_columns():
    a = kc.array([[3.0, 1.0, 2.0], [0.0, 9.0, 5.0]])
    assert kc.partition(a, [0]).tolist() == [[1.0, 2.0, 3.0], [0.0, 5.0, 9.0]]
    assert kc.partition(a, [0], axis=0).tolist() == [[0.0, 1.0, 2.0], [3.0, 9.0, 5.0]]
    assert kc.argpartition(a, [0], axis=0).tolist() == [[1.0, 0.0, 0.0], [0.0, 1.0, 1.0]]


def test_complex_gives_real():
    r = kc.partition(kc.array([2 + 1j, 1 - 1j]), [0])
    assert not r.is_complex and r.tolist() == [1.0, 2.0]
    assert not kc.argpartition(kc.array([2 + 1j, 1 - 1j]), [0]).is_complex


def organ_pipe(n):
    return [float(min(i, n - 1 - i)) for i in range(n)]


@pytest.mark.parametrize(
    "lane",
    [
        [float(i) for i in range(3000)],
        [float(-i) for i in range(3000)],
        [7.0] * 3000,
        organ_pipe(3001),
        [float(i % 17) for i in range(3000)],
        [float((i * 7919) % 3000) for i in range(3000)],
    ],
    ids=["sorted", "reversed", "equal", "organ-pipe", "sawtooth", "scrambled"],
)
def test_partition_patterns(lane):
    want = sorted(lane)
    n = len(lane)
    kth = [0, n // 3, n // 2, n - 1]
    p = kc.partition(kc.array(lane), kth).tolist()
    assert sorted(p) == want
    check_partitioned(p, kth, want)


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def nan_last(x):
    return (1, 0.0) if math.isnan(x) else (0, x)


def check_partition_lane(before, after, ks):
    """What partition fixes for one lane, whatever order it picks inside the groups: a permutation
    of the input bits, each requested position holding its sorted value (NaN last), the groups
    below, equal to and after the value at the last position in place, and a lane of five or
    fewer numbers sorted."""
    assert sorted(map(bits, after)) == sorted(map(bits, before))
    want = sorted(before, key=nan_last)
    for k in ks:
        assert after[k] == want[k] or (math.isnan(after[k]) and math.isnan(want[k]))
    y = want[ks[-1]]
    if not math.isnan(y):
        group = [0 if z < y else 1 if z == y else 2 for z in after]
        assert group == sorted(group)
    if len(before) <= 5 and not any(math.isnan(z) for z in before):
        assert after == sorted(before)


def lane_values(rng, n, kind):
    if kind == "random":
        return [rng.uniform(-1, 1) for _ in range(n)]
    if kind == "ties":
        return [rng.choice([-math.inf, -1.0, -0.0, 0.0, 2.0, math.inf]) for _ in range(n)]
    if kind == "zeros":
        return [rng.choice([-0.0, 0.0]) if rng.random() < 0.3 else rng.uniform(-1, 1) for _ in range(n)]
    if kind == "nan":
        return [NAN if rng.random() < 0.2 else float(rng.randint(-5, 5)) for _ in range(n)]
    if kind == "mostly nan":
        return [NAN if rng.random() < 0.9 else rng.random() for _ in range(n)]
    if kind == "equal":
        return [2.5] * n
    if kind == "sorted":
        return [float(i // 3) for i in range(n)]
    if kind == "reversed":
        return [float(n - i) for i in range(n)]
    raise AssertionError(kind)


KINDS = ["random", "ties", "zeros", "nan", "mostly nan", "equal", "sorted", "reversed"]


def kth_lists(rng, n):
    yield [n // 2]
    yield [0, -1]
    yield [rng.randrange(-n, n) for _ in range(4)]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("n", [1, 4, 5, 6, 7, 64, 255, 256, 257, 600, 1000, 5003])
def test_partition_of_random_lanes_keeps_what_is_fixed(kind, n):
    rng = random.Random(n * 31 + KINDS.index(kind))
    lane = lane_values(rng, n, kind)
    for kth in kth_lists(rng, n):
        ks = sorted({k + n if k < 0 else k for k in kth})
        check_partition_lane(lane, kc.partition(kc.array(lane), kth).tolist(), ks)


@pytest.mark.parametrize("kind", ["random", "ties", "nan", "equal"])
@pytest.mark.parametrize("shape", [(5, 3), (6, 9), (300, 4), (3, 700)])
def test_partition_along_either_axis_and_of_transposed_input(kind, shape):
    rng = random.Random(shape[0] * 1009 + shape[1])
    flat = lane_values(rng, shape[0] * shape[1], kind)
    rows = [flat[i * shape[1] : (i + 1) * shape[1]] for i in range(shape[0])]
    cols = [list(c) for c in zip(*rows)]
    a = kc.array(rows)
    for axis, lanes in ((-1, rows), (0, cols)):
        L = len(lanes[0])
        kth = [L // 3, -1]
        ks = sorted({k + L if k < 0 else k for k in kth})
        p = kc.partition(a, kth, axis=axis).tolist()
        got = p if axis == -1 else [list(c) for c in zip(*p)]
        for x, y in zip(lanes, got):
            check_partition_lane(x, y, ks)
        # The transpose, read in place with its strides, arranges as its row-major copy does.
        t = kc.partition(a.T, kth, axis=-1 - axis).tolist()
        assert [list(map(bits, r)) for r in t] == [
            list(map(bits, r)) for r in kc.partition(kc.array(a.T.tolist()), kth, axis=-1 - axis).tolist()
        ]


def plain_argpartition(lane, ks, steps=None):
    """argpartition by its Lomuto walk with every pass run: middle element as pivot, each later
    kth from just past the one before. steps, a list, gets the elements each kth's passes read."""
    v, t, n = list(lane), list(range(len(lane))), len(lane)
    start = 0
    for k in ks if n > 1 else []:
        lo, hi = start, n - 1
        if steps is not None:
            steps.append(0)
        while lo < hi:
            mid = (lo + hi) // 2
            v[mid], v[hi], t[mid], t[hi] = v[hi], v[mid], t[hi], t[mid]
            p, j = v[hi], lo
            for s in range(lo, hi):
                if p > v[s]:
                    v[j], v[s], t[j], t[s] = v[s], v[j], t[s], t[j]
                    j += 1
            v[j], v[hi], t[j], t[hi] = v[hi], v[j], t[hi], t[j]
            if steps is not None:
                steps[-1] += hi - lo
            if j == k:
                break
            if j < k:
                lo = j + 1
            else:
                hi = j - 1
        start = k + 1
    return [float(x) for x in t]


def few_values(rng, n, kind):
    if kind == "equal":
        return [3.5] * n
    if kind == "two values":
        return [float(rng.randrange(2)) for _ in range(n)]
    if kind == "five values":
        return [float(rng.randrange(5)) - 2.0 for _ in range(n)]
    if kind == "zeros":
        return [rng.choice([-0.0, 0.0]) for _ in range(n)]
    if kind == "half nan":
        return [NAN if rng.random() < 0.5 else float(rng.randrange(4)) for _ in range(n)]
    if kind == "tenth nan":
        return [NAN if rng.random() < 0.1 else rng.random() for _ in range(n)]
    if kind == "nan and one greatest":
        return [9.0 if i == n // 3 else NAN if rng.random() < 0.3 else 1.0 for i in range(n)]
    raise AssertionError(kind)


FEW = ["equal", "two values", "five values", "zeros", "half nan", "tenth nan", "nan and one greatest"]


# Lanes where most passes move nothing, which argpartition does not run: the result must be
# that of running them all.
@pytest.mark.parametrize("kind", FEW)
@pytest.mark.parametrize("n", [2, 3, 9, 64, 700, 2500])
def test_argpartition_of_few_values_and_nan_is_the_plain_walk(kind, n):
    rng = random.Random(n * 7 + FEW.index(kind))
    lane = few_values(rng, n, kind)
    for kth in ([n // 2], [0], [-1], [n // 5, n // 2, -2]):
        ks = sorted({k + n if k < 0 else k for k in kth})
        assert kc.argpartition(kc.array(lane), kth).tolist() == plain_argpartition(lane, ks), kth


@pytest.mark.parametrize("kind", ["two values", "half nan", "nan and one greatest"])
def test_argpartition_of_few_values_along_axis_0(kind):
    rng = random.Random(FEW.index(kind))
    rows, cols = 600, 3
    columns = [few_values(rng, rows, kind) for _ in range(cols)]
    a = kc.array([[columns[c][r] for c in range(cols)] for r in range(rows)])
    kth = [100, 350]
    got = kc.argpartition(a, kth, axis=0).tolist()
    for c in range(cols):
        assert [row[c] for row in got] == plain_argpartition(columns[c], kth)


def runs_lane(rng, n, run, levels, nan_every):
    """n values in runs of `run` sorted ascending, drawn from `levels` integers (ties within and
    across runs), with a NaN every nan_every positions when given; first below last."""
    v = [float(rng.randrange(levels)) for _ in range(n)]
    for i in range(0, n, run):
        v[i : i + run] = sorted(v[i : i + run])
    if nan_every:
        for i in range(nan_every // 2, n, nan_every):
            v[i] = NAN
    v[0], v[-1] = -1.0, float(levels)
    return v


# Lanes of sorted runs, most long enough for argpartition to make its passes run by run: the
# plain walk's result, on every lane here within the work bound (2 m log2 m element steps for a
# range of m).
@pytest.mark.parametrize(
    "n, run, levels, nan_every",
    [
        (2048, 1000, 10**6, 0),
        (5000, 1000, 10**6, 0),
        (5000, 1000, 30, 0),
        (5000, 1000, 10**6, 900),
        (4000, 100, 10**6, 0),
        (3000, 700, 12, 0),
        (6000, 1500, 10**6, 0),
        (3000, 3000, 50, 1499),
    ],
)
def test_argpartition_of_runs_is_the_plain_walk(n, run, levels, nan_every):
    rng = random.Random(n + run + levels + nan_every)
    lane = runs_lane(rng, n, run, levels, nan_every)
    for kth in ([n // 2], [n // 7], [1, n // 3], [n // 5, n // 2, -2]):
        ks = sorted({k + n if k < 0 else k for k in kth})
        steps = []
        want = plain_argpartition(lane, ks, steps)
        starts = [0] + [k + 1 for k in ks[:-1]]
        assert all(s <= 2 * (n - a) * (n - a).bit_length() for s, a in zip(steps, starts)), kth
        assert kc.argpartition(kc.array(lane), kth).tolist() == want, kth
        columns = kc.array([[x, -x] for x in lane])
        assert [r[0] for r in kc.argpartition(columns, kth, axis=0).tolist()] == want, kth


def test_argpartition_of_long_equal_and_two_valued_lanes_finishes():
    n = 10**5
    for lane in ([1.25] * n, [float(i * 7919 % 3 == 0) for i in range(n)]):
        order = [int(t) for t in kc.argpartition(kc.array(lane), [n // 2, n - 3]).tolist()]
        assert sorted(order) == list(range(n))
        check_partitioned([lane[t] for t in order], [n // 2, n - 3], sorted(lane))


def rising_then_falling(n):
    return [float(i) for i in range(n // 2)] + [float(n - i) for i in range(n // 2, n)]


def median_of_three_killer(n):
    """The classic arrangement against median-of-first-middle-last quickselect (n even)."""
    k = n // 2
    a = [0.0] * n
    for i in range(1, k + 1):
        a[i - 1] = float(i if i % 2 else k + i - 1)
        a[k + i - 1] = float(2 * i)
    return a


HOSTILE = {
    "rising then falling": rising_then_falling,
    "organ pipe": organ_pipe,
    "median-of-three killer": median_of_three_killer,
    "runs of 500 ascending": lambda n: [float((i % 500) * 7 + i // 500) for i in range(n)],
}


# Lanes whose middle elements sit near an end of their range at every pass, where the exact walk
# runs past its bound and the rest is selected otherwise: the requested positions still hold
# their sorted values, nothing greater before, nothing smaller after.
@pytest.mark.parametrize("shape", list(HOSTILE))
@pytest.mark.parametrize("n", [2000, 30000])
def test_hostile_lanes_are_partitioned(shape, n):
    lane = HOSTILE[shape](n)
    want = sorted(lane)
    for kth in ([n // 2], [n // 10, n // 2, n - 7]):
        order = [int(t) for t in kc.argpartition(kc.array(lane), kth).tolist()]
        assert sorted(order) == list(range(n))
        check_partitioned([lane[t] for t in order], kth, want)
        p = kc.partition(kc.array(lane), kth).tolist()
        assert sorted(p) == want
        check_partitioned(p, kth, want)
