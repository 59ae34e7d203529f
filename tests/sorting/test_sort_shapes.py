"""Sorts of lists that already stand in order, in reverse order, or hold one value many times.

These take short roads (a list in order is left as it is, a reversed one reversed); the results
must be those of the stable sort all the same, ties and the two signs of zero included.
"""
import struct

import pytest

import kel_core as kc


def bits(xs):
    return [struct.pack("<d", x) for x in xs]


def stable_positions(v):
    return [float(i) for i in sorted(range(len(v)), key=lambda i: v[i])]


def shape(name, n):
    if name == "ascending":
        return [float(i // 3) for i in range(n)]
    if name == "descending":
        return [float(n - i) for i in range(n)]
    if name == "descending_repeats":  # equal neighbours with the same bits
        return [float((n - i) // 4) for i in range(n)]
    if name == "descending_zeros":  # 0.0 before -0.0: a reversal would swap them
        return [float(n - i) for i in range(n // 2)] + [0.0, -0.0] + [-float(i + 1) for i in range(n - n // 2 - 2)]
    if name == "ascending_zeros":
        return [-float(n - i) for i in range(n // 2)] + [0.0, -0.0, 0.0] + [float(i + 1) for i in range(n - n // 2 - 3)]
    if name == "equal":
        return [2.5] * n
    if name == "equal_zeros":
        return [(-0.0 if i % 3 else 0.0) for i in range(n)]
    if name == "almost_descending":  # descending but for its last pair
        return [float(n - i) for i in range(n - 2)] + [0.5, 1.5]
    if name.startswith("nearly"):  # in order with ties, but for a few elements swapped or moved
        v = [float(i // 2) for i in range(n)]
        for t in range(max(1, n // 200)):
            i, j = (t * 7919) % n, (t * 104729 + n // 3) % n
            if name == "nearly_adjacent":
                j = min(i + 1, n - 1)
            v[i], v[j] = v[j], v[i]
        if name == "nearly_moved":  # one large value to the front, a small one to the back
            v = [v[-1]] + v[1:-1] + [-1.0]
        if name == "nearly_zeros":  # a -0.0 among them: the zeros' order must stay
            v[0], v[1], v[2] = -0.0, 0.0, -0.0
        return v
    raise AssertionError(name)


SHAPES = ["ascending", "descending", "descending_repeats", "descending_zeros", "ascending_zeros", "equal",
          "equal_zeros", "almost_descending", "nearly", "nearly_adjacent", "nearly_moved", "nearly_zeros"]


@pytest.mark.parametrize("n", [21, 1000, 100_000])
@pytest.mark.parametrize("name", SHAPES)
def test_one_list(name, n):
    v = shape(name, n)
    a = kc.array(v)
    want = sorted(v)
    assert bits(kc.sort(a).tolist()) == bits(want)
    assert bits(a.sort().tolist()) == bits(want)
    assert kc.argsort(a).tolist() == stable_positions(v)
    m = want[n // 2] if n % 2 else (want[n // 2 - 1] + want[n // 2]) * 0.5
    assert bits([kc.median(a).tolist()]) == bits([m])


@pytest.mark.parametrize("L", [21, 100, 1000])
@pytest.mark.parametrize("name", SHAPES)
def test_lanes(name, L):
    rows = [shape(name, L), shape(name, L)[::-1], shape("equal_zeros", L)]
    a = kc.array(rows)
    assert [bits(r) for r in kc.sort(a).tolist()] == [bits(sorted(r)) for r in rows]
    assert kc.argsort(a).tolist() == [stable_positions(r) for r in rows]
    cols = kc.array([list(c) for c in zip(*rows)])
    assert [bits(c) for c in zip(*kc.sort(cols, 0).tolist())] == [bits(sorted(r)) for r in rows]
    assert [list(c) for c in zip(*kc.argsort(cols, 0).tolist())] == [stable_positions(r) for r in rows]


def few(n, pool, late=None):
    # A fixed scatter of the pool's values; `late` appears only near the end, after the first
    # few hundred elements have shown no more than the pool.
    v = [pool[(i * 7919 + i // 5) % len(pool)] for i in range(n)]
    if late is not None:
        v[n - 3] = late
    return v


FEW = [
    ("two", [0.0, 1.0], None),
    ("two_greater_first", [5.0, -1.0], None),
    ("two_then_third", [0.0, 1.0], 7.0),
    ("one_then_second", [4.0], -4.0),
    ("both_zeros", [-0.0, 0.0, 3.0], None),
    ("eight", [-2.0, -1.0, -0.0, 0.0, 0.5, 1.0, float("inf"), -float("inf")], None),
    ("nine", [float(i) for i in range(9)], None),
    ("eight_then_ninth", [float(i) for i in range(8)], 100.0),
    ("eight_then_zero", [float(i + 1) for i in range(8)], -0.0),
    ("two_then_negative_zero", [0.0, 1.0], -0.0),  # one value to argsort, two bit patterns to sort
    ("two_infinities", [float("inf"), -float("inf")], None),
    ("negative_zero_and_one", [-0.0, 1.0], None),
]


@pytest.mark.parametrize("n", [300, 100_000])
@pytest.mark.parametrize("name, pool, late", FEW, ids=[f[0] for f in FEW])
def test_few_distinct_values(name, pool, late, n):
    v = few(n, pool, late)
    a = kc.array(v)
    assert bits(kc.sort(a).tolist()) == bits(sorted(v))
    assert bits(a.sort().tolist()) == bits(sorted(v))
    assert kc.argsort(a).tolist() == stable_positions(v)
    rows = kc.array([v[:300], v[-300:]])
    assert kc.argsort(rows).tolist() == [stable_positions(v[:300]), stable_positions(v[-300:])]
    assert [bits(r) for r in kc.sort(rows).tolist()] == [bits(sorted(v[:300])), bits(sorted(v[-300:]))]


def stretch_sorted(v):
    """Straight insertion's arrangement of a list with NaN: every NaN in its place, each stretch
    between them sorted stably by itself; as positions and as values."""
    order, start = [], 0
    for p in [q for q in range(len(v)) if v[q] != v[q]] + [len(v)]:
        order += sorted(range(start, p), key=lambda q: v[q]) + ([p] if p < len(v) else [])
        start = p + 1
    return order


# Two values but for one NaN (first, within the first few hundred, or late): the two-value road
# gives the list up, the NaN keeps its place.
@pytest.mark.parametrize("at", [0, 1, 100, 299, 99_990])
def test_two_values_with_a_nan(at):
    n = 100_000 if at >= 300 else 300
    v = few(n, [0.0, 1.0])
    v[at] = float("nan")
    order = stretch_sorted(v)
    a = kc.array(v)
    assert kc.argsort(a).tolist() == [float(p) for p in order]
    assert bits(kc.sort(a).tolist()) == bits([v[p] for p in order])
    assert bits(a.sort().tolist()) == bits([v[p] for p in order])


def two_values(n, layout):
    if layout == "scattered":
        return few(n, [0.0, 1.0])
    if layout == "in_order":
        return [0.0] * (n // 2) + [1.0] * (n - n // 2)
    if layout == "greater_first":
        return [1.0] * (n // 2) + [0.0] * (n - n // 2)
    if layout == "three_lesser":  # the lesser side's last slots are met early
        return [-3.0 if i in (5, n - 2, n - 1) else 4.0 for i in range(n)]
    if layout == "two_greater":
        return [9.0 if i in (7, n - 3) else 2.0 for i in range(n)]
    if layout == "zeros_and_one":  # zeros of both signs are one value to argsort
        return [(-0.0 if i % 3 == 1 else 0.0) if (i * 7919) % 5 else 1.0 for i in range(n)]
    raise AssertionError(layout)


TWO_LAYOUTS = ["scattered", "in_order", "greater_first", "three_lesser", "two_greater", "zeros_and_one"]


@pytest.mark.parametrize("n", [256, 257, 259, 4099, 100_001])
@pytest.mark.parametrize("layout", TWO_LAYOUTS)
def test_positions_of_two_values(layout, n):
    v = two_values(n, layout)
    assert kc.argsort(kc.array(v)).tolist() == stable_positions(v)
