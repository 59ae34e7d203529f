"""unique_full and unique on inputs whose shape the functions notice before sorting: NaN between
stretches of numbers, lists already in order or in reverse, a few runs, few distinct values."""
import bisect
import math
import random

import pytest

import kel_core as kc

from helpers import bits, from_bits

NAN = float("nan")
NAN2 = from_bits(0x7FF8000000000001)
NEG_NAN = from_bits(0xFFF8000000000000)
INF = math.inf


def insertion_order(vals):
    """Straight insertion of the positions by plain less-than on their values: each moves left
    past the entries it is less than, stopping at the first it is not less than."""
    order = list(range(len(vals)))
    for i in range(1, len(order)):
        x = order[i]
        j = i
        while j > 0 and vals[x] < vals[order[j - 1]]:
            order[j] = order[j - 1]
            j -= 1
        order[j] = x
    return order


def groups_of(vals, order):
    """values, index, counts of the groups formed along the sorted positions."""
    groups = []
    for p in order:
        v = vals[p]
        if groups and not (v != v) and not (groups[-1][0] != groups[-1][0]) and abs(v - groups[-1][0]) < 1e-15:
            groups[-1][2] += 1.0
        else:
            groups.append([v, float(p), 1.0])
    return [g[0] for g in groups], [g[1] for g in groups], [g[2] for g in groups]


def inverse_of(vals, values):
    """For each element the place of the first value within 1e-15 of it, else 0."""
    near = sorted((u, j) for j, u in enumerate(values) if u == u)
    keys = [u for u, _ in near]
    out = []
    for x in vals:
        hits = []
        if math.isfinite(x):
            k = bisect.bisect_left(keys, x - 2e-15)
            while k < len(near) and keys[k] <= x + 2e-15:
                if abs(x - keys[k]) < 1e-15:
                    hits.append(near[k][1])
                k += 1
        out.append(float(min(hits)) if hits else 0.0)
    return out


def check_unique_full(vals, order=None):
    values, index, counts = groups_of(vals, insertion_order(vals) if order is None else order)
    v, i, inv, c = kc.unique_full(kc.array(vals), True, True, True)
    assert [bits(x) for x in v.tolist()] == [bits(x) for x in values]
    assert i.tolist() == index
    assert c.tolist() == counts
    assert inv.tolist() == inverse_of(vals, values)


def with_nans(n, where, seed):
    rng = random.Random(seed)
    pool = [0.0, -0.0, 1.0, 1.0 + 2e-16, 2.5, -3.0, INF, -INF]
    vals = [rng.choice(pool) if rng.random() < 0.3 else rng.uniform(-4, 4) for _ in range(n)]
    for p in where(n, rng):
        vals[p] = rng.choice((NAN, NAN2, NEG_NAN))
    return vals


NAN_PLACES = {
    "first": lambda n, rng: [0],
    "last": lambda n, rng: [n - 1],
    "first and last": lambda n, rng: [0, n - 1],
    "adjacent": lambda n, rng: [n // 3, n // 3 + 1, n // 3 + 2],
    "alone in the middle": lambda n, rng: [n // 2],
    "every 7th": lambda n, rng: range(3, n, 7),
    "scattered 1%": lambda n, rng: rng.sample(range(n), max(1, n // 100)),
    "all": lambda n, rng: range(n),
}


# With NaN the entries sort as straight insertion sorts them at every length: every NaN keeps
# its place and each stretch between NaNs is sorted by itself, stably.
@pytest.mark.parametrize("n", [21, 100, 10**4])
@pytest.mark.parametrize("place", list(NAN_PLACES))
def test_unique_full_with_nan_is_straight_insertion(n, place):
    vals = with_nans(n, NAN_PLACES[place], n)
    if n == 10**4 and place in ("first", "last", "first and last", "adjacent", "alone in the middle"):
        # long stretches: their insertion in Python would take minutes; each stretch sorted
        # stably by itself is the same arrangement (checked against insertion at the shorter
        # lengths)
        order, start = [], 0
        for p in [q for q in range(n) if vals[q] != vals[q]] + [n]:
            order += sorted(range(start, p), key=lambda q: vals[q]) + ([p] if p < n else [])
            start = p + 1
        check_unique_full(vals, order)
    else:
        check_unique_full(vals)


def test_unique_full_one_nan_more_keeps_the_first_twenty():
    # 20 entries are sorted by insertion; 21, the last a NaN, by the longer road: the same
    # arrangement of the first 20, then the NaN
    vals = [3.0, NAN, 1.0, 2.0, 2.0, -0.0, 0.0, NAN, NAN, 5.0, -1.0, 4.0, 4.0 + 1e-16, NAN, 9.0, 8.0, 7.0,
            -0.0, 6.0, NAN]
    short = [o.tolist() for o in kc.unique_full(kc.array(vals), True, False, True)]
    longer = [o.tolist() for o in kc.unique_full(kc.array(vals + [NAN]), True, False, True)]
    assert [bits(x) for x in longer[0][:-1]] == [bits(x) for x in short[0]]
    assert longer[1][:-1] == short[1] and longer[2][:-1] == short[2]
    assert math.isnan(longer[0][-1]) and longer[1][-1] == 20.0 and longer[2][-1] == 1.0


def test_unique_full_repeated_pattern_with_nan():
    # [3, NaN, 1, 2] * 6: each stretch between two NaNs is 1, 2, 3
    v, i, c = kc.unique_full(kc.array([3.0, NAN, 1.0, 2.0] * 6), True, False, True)
    values = v.tolist()
    assert [x if x == x else "nan" for x in values] == [3.0] + ["nan", 1.0, 2.0, 3.0] * 5 + ["nan", 1.0, 2.0]
    assert i.tolist() == [0.0] + sum(([1.0 + 4 * k, 2.0 + 4 * k, 3.0 + 4 * k, 4.0 + 4 * k] for k in range(5)), []) + [
        21.0, 22.0, 23.0]
    assert c.tolist() == [1.0] * 24


def shaped(kind, n, seed=3):
    rng = random.Random(seed)
    r = [rng.choice([rng.uniform(-5, 5), 1.0, 1.0 + 2e-16, -0.0, 0.0, 2.0]) for _ in range(n)]
    if kind == "sorted":
        return sorted(r)
    if kind == "reversed":
        return sorted(r, reverse=True)
    if kind == "rise-fall":
        return sorted(r[: n // 3]) + sorted(r[n // 3:], reverse=True)
    if kind == "runs":
        return sum((sorted(r[i:i + n // 10], reverse=(i // (n // 10)) % 2 == 1) for i in range(0, n, n // 10)), [])
    if kind == "nearly":
        s = sorted(r)
        for _ in range(n // 100):
            i = rng.randrange(n - 1)
            s[i], s[i + 1] = s[i + 1], s[i]
        return s
    raise ValueError(kind)


# Ordered input and a few runs are merged from their runs; equal values, -0.0 against 0.0 and
# values within 1e-15 of one another keep the stable arrangement.
@pytest.mark.parametrize("kind", ["sorted", "reversed", "rise-fall", "runs", "nearly"])
@pytest.mark.parametrize("n", [300, 5000])
def test_unique_full_of_ordered_input(kind, n):
    vals = shaped(kind, n)
    check_unique_full(vals, sorted(range(n), key=lambda p: vals[p]))


FEW_POOLS = {
    "one value": [0.37],
    "two values": [0.37, -2.5],
    "zeros of both signs": [-0.0, 0.0, 1.5],
    "within 1e-15": [1.0, 1.0 + 2.2e-16, 1.0 + 8.8e-16, 1.0 + 1.2e-15, 3.0],
    "infinities": [INF, -INF, 0.25, 7.0],
    "32 values": [i * 0.3 - 4.0 for i in range(32)],
    "33 values": [i * 0.3 - 4.0 for i in range(33)],
}


@pytest.mark.parametrize("pool", list(FEW_POOLS))
@pytest.mark.parametrize("n", [256, 3000])
def test_unique_full_of_few_distinct_values(pool, n):
    rng = random.Random(len(pool) + n)
    vals = [rng.choice(FEW_POOLS[pool]) for _ in range(n)]
    check_unique_full(vals, sorted(range(n), key=lambda p: vals[p]))


@pytest.mark.parametrize("pool", [[0.5], [-0.0, 0.0, 2.0], [NAN, NAN2, NEG_NAN, 1.0, -INF],
                                  [from_bits(0x8000000000000001), from_bits(1), 3.0]])
def test_unique_of_few_bit_patterns(pool):
    rng = random.Random(9)
    vals = [rng.choice(pool) for _ in range(1000)]
    got = [bits(x) for x in kc.unique(kc.array(vals)).tolist()]
    assert got == sorted({bits(x) for x in vals})


def values_road_input(kind, n, seed=11):
    rng = random.Random(seed + n)
    pool = [1.0, 1.0 + 2e-16, 1.0 + 8e-16, -0.0, 0.0, 2.5, INF, -INF]
    r = [rng.choice(pool) if rng.random() < 0.4 else rng.uniform(-3, 3) for _ in range(n)]
    if kind == "random":
        return r
    if kind == "sorted":
        return sorted(r)
    if kind == "reversed":
        return sorted(r, reverse=True)
    if kind == "runs":
        return sum((sorted(r[i:i + 97]) for i in range(0, n, 97)), [])
    if kind == "nearly":
        s = sorted(x for x in r if x != 0.0)  # no zero: the nearly ordered road takes it
        for _ in range(len(s) // 100):
            i = rng.randrange(len(s) - 1)
            s[i], s[i + 1] = s[i + 1], s[i]
        return s
    if kind in ("neighbours swapped", "neighbours swapped, NaN"):  # zeros of both signs among them
        s = sorted(r)
        for _ in range(n // 200):
            i = rng.randrange(n - 1)
            s[i], s[i + 1] = s[i + 1], s[i]
        if kind.endswith("NaN"):
            s[n // 2] = NAN
        return s
    if kind.startswith("far swaps"):  # in order but for pairs swapped across the list
        s = sorted(0.0 if x == 0.0 else x for x in r)
        for _ in range(n // (1000 if kind.endswith("sparse") else 100)):
            i, j = rng.randrange(n), rng.randrange(n)
            s[i], s[j] = s[j], s[i]
        if kind.endswith("edges"):  # a peak first, two peaks in a row, a dip last
            s[0], s[n // 2], s[n // 2 + 1], s[-1] = s[-3], s[-2], s[-1], s[2]
        if kind.endswith("-0.0"):
            s[n // 3] = -0.0
        if kind.endswith("NaN"):
            s[n // 3] = NAN
        return s
    if kind.startswith("rise then fall"):  # merged from both ends: odd lengths, ties across the peak
        plus = [0.0 if x == 0.0 else x for x in r]
        cut = n // 3 if kind.endswith("odd") else n if kind.endswith("no fall") else n // 2
        v = sorted(plus[:cut]) + sorted(plus[cut:], reverse=True)
        if kind.endswith("odd"):
            v.pop(n // 2)
        if kind.endswith("-0.0"):  # among the zeros of the rise
            v[v.index(0.0)] = -0.0
        if kind.endswith("NaN"):
            v[-3] = NAN
        return v
    if kind == "rising stretches, NaN between":  # each stretch in order: the list is its own arrangement
        v = []
        for i in range(0, n, 1000):
            v += sorted(r[i:i + 999]) + [NAN2]
        return v[:n]
    if kind == "ordered start":  # in order at first, then at random: insertion gives up
        k = min(n, 2000)
        return sorted(r[:k]) + r[k:]
    if kind == "two values":
        return [rng.choice((0.75, -1.5)) for _ in range(n)]
    if kind == "two values and a zero":  # 0.0 beside -0.0 among them: not two bit patterns
        v = [rng.choice((0.0, 1.0)) for _ in range(n)]
        v[n - 5] = -0.0
        return v
    if kind == "one NaN":
        r[n // 2] = NAN2
        return r
    if kind == "NaN of both signs":
        for p in rng.sample(range(n), n // 50):
            r[p] = rng.choice((NAN, NAN2, NEG_NAN))
        return r
    raise ValueError(kind)


VALUES_ROAD = ["random", "sorted", "reversed", "runs", "nearly", "neighbours swapped", "neighbours swapped, NaN",
               "ordered start", "two values", "two values and a zero", "one NaN", "NaN of both signs",
               "far swaps", "far swaps, sparse", "far swaps, edges", "far swaps, -0.0", "far swaps, NaN",
               "rise then fall", "rise then fall, odd", "rise then fall, -0.0", "rise then fall, NaN",
               "rise then fall, no fall", "rising stretches, NaN between"]


# Without index and inverse the values alone are sorted; the groups (their values bit for bit,
# the zero that comes first, each NaN alone) and counts are those of the entries' sort.
@pytest.mark.parametrize("n", [300, 20_000])
@pytest.mark.parametrize("kind", VALUES_ROAD)
def test_unique_full_without_positions_matches_the_entries(kind, n):
    vals = values_road_input(kind, n)
    a = kc.array(vals)
    full_v, _, full_c = kc.unique_full(a, True, False, True)
    want_v, want_c = [bits(x) for x in full_v.tolist()], full_c.tolist()
    v, c = kc.unique_full(a, False, False, True)
    assert [bits(x) for x in v.tolist()] == want_v
    assert c.tolist() == want_c
    (alone,) = kc.unique_full(a, False, False, False)
    assert [bits(x) for x in alone.tolist()] == want_v
    if kind in ("random", "sorted", "two values", "neighbours swapped", "ordered start"):
        # the same elements in row-major order of a transposed view, and in two dimensions
        view = kc.array([vals[0::2], vals[1::2]]).T
        v, c = kc.unique_full(view, False, False, True)
        assert [bits(x) for x in v.tolist()] == want_v and c.tolist() == want_c
        v, c = kc.unique_full(kc.reshape(a, (n // 4, 4)), False, False, True)
        assert [bits(x) for x in v.tolist()] == want_v and c.tolist() == want_c


@pytest.mark.parametrize("kind", ["random", "runs", "NaN of both signs"])
def test_unique_full_without_positions_is_the_insertion_groups(kind):
    vals = values_road_input(kind, 400)
    values, _, counts = groups_of(vals, insertion_order(vals))
    v, c = kc.unique_full(kc.array(vals), False, False, True)
    assert [bits(x) for x in v.tolist()] == [bits(x) for x in values]
    assert c.tolist() == counts


@pytest.mark.parametrize("zeros, tiny, first, count", [
    ([-0.0, 0.0, 0.0], [], -0.0, 3.0),
    ([0.0, -0.0, -0.0], [], 0.0, 3.0),
    ([-0.0, 0.0], [-1e-16], -1e-16, 3.0),  # opened by a number just below zero
])
def test_unique_full_without_positions_zero_group(zeros, tiny, first, count):
    vals = [3.0] * 200 + zeros + [i + 0.5 for i in range(1, 300)] + tiny
    v, c = kc.unique_full(kc.array(vals), False, False, True)
    assert bits(v.tolist()[0]) == bits(first)
    assert c.tolist()[:4] == [count, 1.0, 1.0, 200.0]
    v, c = kc.unique_full(kc.array([NAN] + vals), False, False, True)
    assert math.isnan(v.tolist()[0]) and bits(v.tolist()[1]) == bits(first) and c.tolist()[1] == count


def one_value_input(kind, n):
    if kind == "one number":
        return [0.37] * n
    if kind == "negative zero":
        return [-0.0] * n
    if kind == "one integer":
        return [7.0] * n
    if kind == "infinity":  # each element a group of its own
        return [INF] * n
    if kind == "one NaN payload":
        return [NAN2] * n
    if kind == "other at the end":
        return [0.37] * (n - 1) + [0.37 + 2e-16]
    if kind == "zeros of both signs":
        return [0.0] * (n // 2) + [-0.0] * (n - n // 2)
    raise ValueError(kind)


# Integers of a short span, and one value repeated: the counts are taken straight from the
# values; every form of the result equals the one the entries' sort gives.
@pytest.mark.parametrize("n", [256, 1002, 70_000])
@pytest.mark.parametrize("kind", ["one number", "negative zero", "one integer", "infinity", "one NaN payload",
                                  "other at the end", "zeros of both signs", "labels", "labels and -0.0",
                                  "span of 256", "span of 257", "span of 1024", "span of 1025", "negative labels"])
def test_unique_full_of_one_value_and_short_spans(kind, n):
    rng = random.Random(n)
    if kind == "labels":
        vals = [float(rng.randrange(5)) for _ in range(n)]
    elif kind == "labels and -0.0":
        vals = [float(rng.randrange(-3, 4)) for _ in range(n)]
        vals[n // 3] = -0.0
        vals[0] = 1.0
    elif kind.startswith("span of"):
        w = int(kind.split()[-1])
        vals = [float(rng.randrange(w)) + 100.0 for _ in range(n)]
        vals[0], vals[1] = 100.0, 99.0 + w
    elif kind == "negative labels":
        vals = [float(-rng.randrange(1000)) for _ in range(n)]
    else:
        vals = one_value_input(kind, n)
    a = kc.array(vals)
    view = kc.array([vals[0::2], vals[1::2]]).T  # the same elements in row-major order, not contiguous
    want = [[bits(x) for x in o.tolist()] for o in kc.unique_full(view, True, True, True)]
    for flags in [(False, False, False), (False, False, True), (True, False, False), (True, True, True),
                  (False, True, False)]:
        got = kc.unique_full(a, *flags)
        picked = [want[0]] + [want[1 + t] for t in range(3) if flags[t]]
        assert [[bits(x) for x in o.tolist()] for o in got] == picked
    if kind in ("one number", "labels", "labels and -0.0"):
        values, index, counts = groups_of(vals, sorted(range(n), key=lambda p: vals[p]))
        assert want[0] == [bits(x) for x in values] and want[3] == [bits(c) for c in counts]
