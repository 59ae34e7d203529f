"""Where NaN lands in a sort, at every length: the arrangement straight insertion gives.

Under the plain order a NaN is neither less than anything nor is anything less than it, so
straight insertion leaves each NaN in its place and sorts every stretch between NaNs by
itself. The complex and keys orders have their own arrangements; each is taken here from a
literal transcription of straight insertion, and compared bit for bit (NaN payloads and the
signs of zeros included).
"""
import random
import struct

import pytest

import kel_core as kc

NAN = float("nan")
INF = float("inf")
# NaNs told apart by sign and payload, so that each one's place shows.
NANS = [struct.unpack("<d", struct.pack("<Q", b))[0] for b in (0x7FF8000000000000, 0xFFF8000000000001, 0x7FF8000000000ABC)]


def bits(xs):
    return [struct.pack("<d", x) for x in xs]


def insertion(items, less):
    a = list(items)
    for i in range(1, len(a)):
        x = a[i]
        j = i
        while j > 0 and less(x, a[j - 1]):
            a[j] = a[j - 1]
            j -= 1
        a[j] = x
    return a


def by_stretches(values):
    """The same arrangement for the plain order, fast enough for long lists."""
    out, run = [], []
    for x in values:
        if x != x:
            out += sorted(run)
            out.append(x)
            run = []
        else:
            run.append(x)
    return out + sorted(run)


def positions_by_stretches(values):
    out, run = [], []
    for i, x in enumerate(values):
        if x != x:
            out += sorted(run, key=lambda t: values[t])
            out.append(i)
            run = []
        else:
            run.append(i)
    return out + sorted(run, key=lambda t: values[t])


def numbers(rng, n):
    # Ties and both zeros, so the stability of each stretch shows too.
    pool = [-INF, -1.5, -0.0, 0.0, 0.25, 2.0, INF]
    return [pool[rng.randrange(len(pool))] if rng.random() < 0.5 else rng.uniform(-3, 3) for _ in range(n)]


def with_nans(rng, n, layout):
    v = numbers(rng, n)
    at = {
        "first": [0],
        "last": [n - 1],
        "adjacent": [n // 3, n // 3 + 1],
        "alone": [n // 2],
        "ends": [0, n - 1],
        "many": [i for i in range(n) if rng.random() < 0.1],
    }[layout]
    for k, i in enumerate(at):
        v[i] = NANS[k % len(NANS)]
    return v


LAYOUTS = ["first", "last", "adjacent", "alone", "ends", "many"]


@pytest.mark.parametrize("n", [21, 100, 300])
@pytest.mark.parametrize("layout", LAYOUTS)
def test_one_list_is_straight_insertion(n, layout):
    rng = random.Random(n * 31 + LAYOUTS.index(layout))
    v = with_nans(rng, n, layout)
    a = kc.array(v)
    want = insertion(v, lambda x, y: x < y)
    assert bits(kc.sort(a).tolist()) == bits(want)
    assert bits(a.sort().tolist()) == bits(want)
    order = insertion(range(n), lambda i, j: v[i] < v[j])
    assert kc.argsort(a).tolist() == [float(i) for i in order]
    assert a.argsort().tolist() == [float(i) for i in order]


@pytest.mark.parametrize("layout", LAYOUTS)
def test_long_list_sorts_each_stretch(layout):
    n = 10_000
    rng = random.Random(LAYOUTS.index(layout))
    v = with_nans(rng, n, layout)
    a = kc.array(v)
    assert bits(kc.sort(a).tolist()) == bits(by_stretches(v))
    assert kc.argsort(a).tolist() == [float(i) for i in positions_by_stretches(v)]


@pytest.mark.parametrize("L", [21, 100, 10_000])
@pytest.mark.parametrize("layout", ["first", "last", "adjacent", "alone", "many"])
def test_lanes_along_either_axis(L, layout):
    rng = random.Random(L + LAYOUTS.index(layout))
    lanes = [with_nans(rng, L, layout) for _ in range(3)]
    rows = kc.array(lanes)
    cols = kc.array([list(r) for r in zip(*lanes)])
    want = [bits(by_stretches(x)) for x in lanes]
    want_pos = [[float(i) for i in positions_by_stretches(x)] for x in lanes]
    assert [bits(r) for r in kc.sort(rows).tolist()] == want
    assert kc.argsort(rows).tolist() == want_pos
    assert [bits(c) for c in zip(*kc.sort(cols, 0).tolist())] == want
    assert [list(c) for c in zip(*kc.argsort(cols, 0).tolist())] == want_pos


def test_twenty_and_one_more_nan_agree():
    # 20 elements take straight insertion itself; one NaN more sends the list down the long
    # road, which must leave the first 20 as they were.
    rng = random.Random(7)
    for _ in range(20):
        v = with_nans(rng, 20, "many")
        short = kc.array(v)
        longer = kc.array(v + [NAN])
        assert bits(kc.sort(longer).tolist()[:20]) == bits(kc.sort(short).tolist())
        assert kc.argsort(longer).tolist()[:20] == kc.argsort(short).tolist()


def complex_less(x, y):
    return x.real < y.real or (x.real == y.real and x.imag < y.imag)


@pytest.mark.parametrize("n", [21, 100, 300])
@pytest.mark.parametrize("where", ["real", "imag", "both"])
def test_sort_complex_is_straight_insertion(n, where):
    rng = random.Random(n + len(where))
    pool = [-1.0, -0.0, 0.0, 2.0]
    z = [complex(pool[rng.randrange(4)], pool[rng.randrange(4)]) if rng.random() < 0.6
         else complex(rng.uniform(-2, 2), rng.uniform(-2, 2)) for _ in range(n)]
    for i in range(n):
        if rng.random() < 0.1:
            re = NANS[i % 3] if where in ("real", "both") else z[i].real
            im = NANS[(i + 1) % 3] if where in ("imag", "both") and rng.random() < 0.7 else z[i].imag
            z[i] = complex(re, im)
    got = kc.sort_complex(kc.array(z)).tolist()
    want = insertion(z, complex_less)
    assert [bits([c.real, c.imag]) for c in got] == [bits([c.real, c.imag]) for c in want]


def keys_less(keys):
    def less(i, j):
        for k in reversed(keys):
            a, b = k[i], k[j]
            if a < b:
                return True
            if not a == b:
                return False
        return False
    return less


@pytest.mark.parametrize("n", [21, 100, 300])
@pytest.mark.parametrize("nkeys", [1, 2, 3])
def test_lexsort_is_straight_insertion(n, nkeys):
    rng = random.Random(n * nkeys)
    keys = [[float(rng.randrange(3)) if rng.random() > 0.08 else NAN for _ in range(n)] for _ in range(nkeys)]
    got = kc.lexsort([kc.array(k) for k in keys]).tolist()
    assert got == [float(i) for i in insertion(range(n), keys_less(keys))]


@pytest.mark.parametrize("n", [21, 101, 10_000])
def test_median_and_percentile_read_the_arranged_list(n):
    # The NaNs are kept off the middle and the quarter, so the figures are numbers.
    rng = random.Random(n)
    v = numbers(rng, n)
    for i in range(n):
        if rng.random() < 0.1 and i not in (n // 2, n // 4):
            v[i] = NANS[i % 3]
    s = by_stretches(v)

    def mid(s):
        return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) * 0.5

    assert bits([kc.median(kc.array(v)).tolist()]) == bits([mid(s)])
    pos = 0.25 * (n - 1)
    lo = int(pos)
    f = pos - lo
    want = s[lo] if f == 0 else (1.0 - f) * s[lo] + f * s[lo + 1]
    assert bits([kc.percentile(kc.array(v), 25.0).tolist()]) == bits([want])
    rows = kc.array([v, v[::-1]])
    assert bits(kc.median(rows, 1).tolist()) == bits([mid(s), mid(by_stretches(v[::-1]))])


def no_negative_zero(rng, n, layout):
    """Lists with NaN and no -0.0 (their stretches are sorted as keys); long stretches (past a
    few thousand) in order, reversed, or at random."""
    pool = [-INF, -1.5, 0.0, 0.25, 2.0, INF]
    v = [pool[rng.randrange(len(pool))] if rng.random() < 0.5 else rng.uniform(-3, 3) for _ in range(n)]
    if layout == "sorted_half":
        v[: n // 2] = sorted(v[: n // 2])
    if layout == "reversed":
        v.sort(reverse=True)
    share = {"sparse": 0.01, "dense": 0.3, "sorted_half": 0.0, "reversed": 0.0, "lone": 0.0}[layout]
    for i in range(n):
        if rng.random() < share or i == n // 2:
            v[i] = NANS[i % len(NANS)]
    return v


KEY_LAYOUTS = ["sparse", "dense", "sorted_half", "reversed", "lone"]


@pytest.mark.parametrize("n", [100, 1000, 20_000])
@pytest.mark.parametrize("layout", KEY_LAYOUTS)
def test_lists_without_negative_zero_sort_each_stretch(n, layout):
    rng = random.Random(n + KEY_LAYOUTS.index(layout))
    v = no_negative_zero(rng, n, layout)
    want = bits(by_stretches(v))
    a = kc.array(v)
    assert bits(kc.sort(a).tolist()) == want
    assert bits(a.sort().tolist()) == want
    # Lanes: rows in place, columns through a lane copy; one row with a -0.0 among them.
    w = list(v)
    w[n // 3] = -0.0
    lanes = [v, v[::-1], w]
    want_lanes = [bits(by_stretches(x)) for x in lanes]
    assert [bits(r) for r in kc.sort(kc.array(lanes)).tolist()] == want_lanes
    cols = kc.array([list(c) for c in zip(*lanes)])
    assert [bits(c) for c in zip(*kc.sort(cols, 0).tolist())] == want_lanes


def complex_by_stretches(z):
    """Straight insertion's arrangement under the complex order, fast enough for long lists: an
    entry whose real part is NaN keeps its place, each stretch between them is sorted stably by
    the real part, and each run of equal real parts is arranged the same way by the imaginary
    part (stretches between imaginary NaNs, sorted stably)."""
    def arrange(items, part, then):
        out, run = [], []
        for c in items + [None]:
            if c is not None and part(c) == part(c):
                run.append(c)
                continue
            run.sort(key=part)
            i = 0
            while i < len(run):
                e = i + 1
                while e < len(run) and part(run[e]) == part(run[i]):
                    e += 1
                out += then(run[i:e]) if then and e - i > 1 else run[i:e]
                i = e
            if c is not None:
                out.append(c)
            run = []
        return out
    return arrange(list(z), lambda c: c.real, lambda r: arrange(r, lambda c: c.imag, None))


def complex_lane(rng, n, where):
    pool = [-1.0, -0.0, 0.0, 2.0, INF]
    z = [complex(pool[rng.randrange(5)], pool[rng.randrange(5)]) if rng.random() < 0.6
         else complex(rng.uniform(-2, 2), rng.uniform(-2, 2)) for _ in range(n)]
    for i in range(n):
        if rng.random() < 0.05:
            re = NANS[i % 3] if where in ("real", "both") else z[i].real
            im = NANS[(i + 1) % 3] if where in ("imag", "both") else z[i].imag
            z[i] = complex(re, im)
    return z


def cbits(zs):
    return [bits([c.real, c.imag]) for c in zs]


@pytest.mark.parametrize("where", ["real", "imag", "both"])
def test_long_complex_lanes_with_nan(where):
    rng = random.Random(len(where))
    short = complex_lane(rng, 300, where)
    assert cbits(complex_by_stretches(short)) == cbits(insertion(short, complex_less))
    for n in (1000, 20_000):
        z = complex_lane(rng, n, where)
        want = cbits(complex_by_stretches(z))
        assert cbits(kc.sort_complex(kc.array(z)).tolist()) == want
        # Rows of a 2-D array, and the same lanes as columns (strided).
        lanes = [z[: n // 2], z[n // 2:]]
        want_lanes = [cbits(complex_by_stretches(x)) for x in lanes]
        assert [cbits(r) for r in kc.sort_complex(kc.array(lanes)).tolist()] == want_lanes
        cols = kc.array([list(c) for c in zip(*lanes)])
        assert [cbits(c) for c in zip(*kc.sort_complex(cols, 0).tolist())] == want_lanes


@pytest.mark.parametrize("n", [21, 1000])
def test_real_lanes_with_nan_sort_as_complex(n):
    rng = random.Random(n)
    v = with_nans(rng, n, "many")
    got = kc.sort_complex(kc.array(v)).tolist()
    assert cbits(got) == cbits([complex(x, 0.0) for x in by_stretches(v)])
    rows = kc.sort_complex(kc.array([v, v[::-1]])).tolist()
    assert [cbits(r) for r in rows] == [cbits([complex(x, 0.0) for x in by_stretches(u)]) for u in (v, v[::-1])]
