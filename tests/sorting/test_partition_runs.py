"""partition of lanes made of a few long monotone runs (rising then falling, blocks of ascending
values, runs going both ways, runs full of ties), which are rebuilt from their runs: every
requested position holds its sorted value, nothing greater before it, nothing smaller after,
the values are those of the input bit for bit, and the first split is the one around the median
of the first, middle and last value."""
import math
import random

import pytest

import kel_core as kc
from test_partition import bits, check_partition_lane, check_partitioned

NAN = float("nan")


def rising_falling(rng, n):
    h = n // 2
    up = sorted(rng.random() for _ in range(h))
    return up + sorted((rng.random() for _ in range(n - h)), reverse=True)


def runs_up(rng, n, run=1000):
    out = []
    while len(out) < n:
        out += sorted(rng.random() for _ in range(min(run, n - len(out))))
    return out


def both_ways(rng, n):
    out = []
    while len(out) < n:
        m = min(rng.randint(300, 3000), n - len(out))
        out += sorted((rng.uniform(-1, 1) for _ in range(m)), reverse=len(out) % 2 == 1)
    return out


def pipe_of_ties(rng, n):
    return [float(min(i, n - 1 - i) // 7) for i in range(n)]


def runs_of_odd_values(rng, n):
    pool = [-math.inf, -1.0, -0.0, 0.0, 0.5, math.inf]
    out = []
    while len(out) < n:
        m = min(rng.randint(400, 2500), n - len(out))
        # -0.0 and 0.0 are equal: a run keeps them in the order drawn
        out += sorted((rng.choice(pool) if rng.random() < 0.5 else rng.uniform(-2, 2) for _ in range(m)),
                      reverse=len(out) % 3 == 2)
    return out


SHAPES = {
    "rising-falling": rising_falling,
    "runs of 1000": runs_up,
    "runs of 300": lambda rng, n: runs_up(rng, n, 300),
    "both ways": both_ways,
    "pipe of ties": pipe_of_ties,
    "zeros and infinities": runs_of_odd_values,
}


def kth_lists(rng, n):
    yield [n // 2]
    yield [0]
    yield [n - 1]
    yield [n // 10, n // 2, n - 7]
    yield [rng.randrange(-n, n) for _ in range(4)]


def check_lane(before, after, ks):
    check_partition_lane(before, after, ks)
    check_partitioned(after, ks, sorted(before))
    if len(ks) == 1:
        # the first split is around p, and the selection stays on one side of it
        p = sorted([before[0], before[len(before) // 2], before[-1]])[1]
        side = [z >= p for z in after]
        assert side == sorted(side)


@pytest.mark.parametrize("shape", list(SHAPES))
@pytest.mark.parametrize("n", [1024, 5001, 40000])
def test_lanes_of_runs_are_partitioned(shape, n):
    rng = random.Random(n * 7 + list(SHAPES).index(shape))
    lane = SHAPES[shape](rng, n)
    for kth in kth_lists(rng, n):
        ks = sorted({k + n if k < 0 else k for k in kth})
        check_lane(lane, kc.partition(kc.array(lane), kth).tolist(), ks)


@pytest.mark.parametrize("shape", ["rising-falling", "both ways", "zeros and infinities"])
def test_lanes_of_runs_along_each_axis_and_transposed(shape):
    rng = random.Random(len(shape))
    L = 3000
    rows = [SHAPES[shape](rng, L) for _ in range(3)]
    a = kc.array(rows)
    c = kc.array([list(col) for col in zip(*rows)])  # the same lanes as columns
    for kth in ([L // 2], [5, L // 3, -2]):
        ks = sorted({k + L if k < 0 else k for k in kth})
        by_rows = kc.partition(a, kth, axis=-1).tolist()
        by_cols = kc.partition(c, kth, axis=0).tolist()
        for x, y in zip(rows, by_rows):
            check_lane(x, y, ks)
        # columns read at a stride arrange as rows read in place
        assert [list(map(bits, col)) for col in zip(*by_cols)] == [list(map(bits, r)) for r in by_rows]
        t = kc.partition(c.T, kth, axis=-1).tolist()
        assert [list(map(bits, r)) for r in t] == [list(map(bits, r)) for r in by_rows]


@pytest.mark.parametrize("where", [0, 1500, 2999])
def test_a_nan_among_runs_goes_last(where):
    rng = random.Random(where)
    lane = rising_falling(rng, 3000)
    lane[where] = NAN
    for kth in ([1500], [0, 2998], [-1]):
        ks = sorted({k + 3000 if k < 0 else k for k in kth})
        check_partition_lane(lane, kc.partition(kc.array(lane), kth).tolist(), ks)


# Read as runs from the start, this lane is not taken for one and is split as any other.
def test_runs_behind_a_short_unordered_start():
    rng = random.Random(5)
    lane = [rng.random() for _ in range(40)] + runs_up(rng, 20000, 2000)
    for kth in ([10000], [3, 19000]):
        check_lane(lane, kc.partition(kc.array(lane), kth).tolist(), kth)
