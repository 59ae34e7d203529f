import math
import random
import threading

import pytest

import kel_core as kc

from helpers import bits

NAN = float("nan")


def same(xs, ys):
    """Element-wise identity of float lists, NaN and the sign of zero included."""
    return len(xs) == len(ys) and all(bits(a) == bits(b) or (math.isnan(a) and math.isnan(b)) for a, b in zip(xs, ys))


def lanes(nested, axis):
    """Python lists of the lanes of a 2-D nested list along axis 0 or 1."""
    if axis == 1:
        return [list(r) for r in nested]
    return [list(c) for c in zip(*nested)]


def insertion(xs):
    """Straight insertion: each element moves left past the elements it is less than."""
    out = []
    for x in xs:
        j = len(out)
        while j > 0 and x < out[j - 1]:
            j -= 1
        out.insert(j, x)
    return out


@pytest.mark.parametrize(
    "values, sorted_, order",
    [
        ([3.0, 1.0, 2.0], [1.0, 2.0, 3.0], [1.0, 2.0, 0.0]),
        ([3.0, 1.0, 3.0, 1.0], [1.0, 1.0, 3.0, 3.0], [1.0, 3.0, 0.0, 2.0]),
        ([0.0, -0.0], [0.0, -0.0], [0.0, 1.0]),
        ([-0.0, 0.0, -1.0], [-1.0, -0.0, 0.0], [2.0, 0.0, 1.0]),
        ([], [], []),
        ([7.5], [7.5], [0.0]),
        ([math.inf, -math.inf, 0.0], [-math.inf, 0.0, math.inf], [1.0, 2.0, 0.0]),
    ],
)
def test_sort_and_argsort_1d(values, sorted_, order):
    a = kc.array(values) if values else kc.zeros(0)
    assert same(kc.sort(a).tolist(), sorted_)
    assert kc.argsort(a).tolist() == order
    assert same(a.sort().tolist(), sorted_)
    assert a.argsort().tolist() == order


def test_2d_axes():
    a = kc.array([[3.0, 1.0, 2.0], [9.0, 8.0, 7.0]])
    assert kc.sort(a).tolist() == [[1.0, 2.0, 3.0], [7.0, 8.0, 9.0]]
    assert kc.sort(a, axis=0).tolist() == [[3.0, 1.0, 2.0], [9.0, 8.0, 7.0]]
    assert kc.sort(a, -2).tolist() == [[3.0, 1.0, 2.0], [9.0, 8.0, 7.0]]
    assert kc.argsort(kc.array([[3.0, 1.0], [1.0, 2.0]]), axis=0).tolist() == [[1.0, 0.0], [0.0, 1.0]]
    assert a.sort(axis=1).tolist() == [[1.0, 2.0, 3.0], [7.0, 8.0, 9.0]]


@pytest.mark.parametrize("axis", [2, -3, 100, -(2**63)])
def test_axis_out_of_bounds(axis):
    a = kc.array([[1.0, 2.0], [3.0, 4.0]])
    for f in (kc.sort, kc.argsort, a.sort, a.argsort):
        with pytest.raises(ValueError, match="^Axis out of bounds$"):
            f(a, axis) if f in (kc.sort, kc.argsort) else f(axis)


def test_zero_d_fails_for_every_axis():
    z = kc.array(5.0)
    for call in (lambda: kc.sort(z), lambda: kc.argsort(z, 0), lambda: z.sort(), lambda: z.argsort(-1)):
        with pytest.raises(ValueError, match="^Axis out of bounds$"):
            call()


def test_argument_errors():
    with pytest.raises(TypeError) as e:
        kc.sort([3.0, 1.0])
    assert e.value.args == ("'list' object is not an instance of 'ndarray'",)
    assert e.value.__notes__ == ["while processing 'a'"]
    a = kc.array([1.0])
    with pytest.raises(TypeError) as e:
        kc.argsort(a, axis=None)
    assert e.value.__notes__ == ["while processing 'axis'"]
    with pytest.raises(TypeError) as e:
        a.sort(1.5)
    assert e.value.__notes__ == ["while processing 'axis'"]


@pytest.mark.parametrize("n", [19, 20])
def test_short_lists_with_nan_are_sorted_by_straight_insertion(n):
    rng = random.Random(n)
    values = [rng.choice([NAN, rng.uniform(-5, 5), 1.0, -0.0, 0.0]) for _ in range(n)]
    values[n // 2] = NAN
    out = kc.sort(kc.array(values)).tolist()
    assert same(out, insertion(values))
    # argsort of a short lane follows the same arrangement
    order = [int(i) for i in kc.argsort(kc.array(values)).tolist()]
    assert same([values[i] for i in order], insertion(values))


def test_insertion_arrangement_example():
    assert same(kc.sort(kc.array([3.0, NAN, 2.0, 1.0])).tolist(), [3.0, NAN, 1.0, 2.0])


@pytest.mark.parametrize("n", [21, 22, 37, 1000, 4099])
def test_long_lists_with_nan_end_with_a_permutation(n):
    rng = random.Random(n)
    values = [NAN if rng.random() < 0.3 else float(rng.randint(-9, 9)) for _ in range(n)]
    out = kc.sort(kc.array(values)).tolist()
    assert sorted(x for x in out if not math.isnan(x)) == sorted(x for x in values if not math.isnan(x))
    assert sum(math.isnan(x) for x in out) == sum(math.isnan(x) for x in values)
    order = kc.argsort(kc.array(values)).tolist()
    assert sorted(order) == [float(i) for i in range(n)]


@pytest.mark.parametrize("n", [21, 33, 64, 1000, 5003])
def test_long_lists_without_nan_are_stable(n):
    rng = random.Random(n)
    values = [rng.choice([-0.0, 0.0]) if rng.random() < 0.2 else float(rng.randint(-20, 20)) for _ in range(n)]
    a = kc.array(values)
    expect_order = sorted(range(n), key=lambda i: values[i])  # Python's sort is stable
    assert kc.argsort(a).tolist() == [float(i) for i in expect_order]
    # the stable arrangement keeps the input order of -0.0 and 0.0
    assert same(kc.sort(a).tolist(), [values[i] for i in expect_order])


@pytest.mark.parametrize("shape", [(3, 25), (25, 3), (4, 9, 17), (2, 30, 8), (5, 1, 40), (1, 23)])
def test_lanes_match_per_lane_sort(shape):
    rng = random.Random(sum(shape))
    size = math.prod(shape)
    flat = [float(rng.randint(0, 6)) for _ in range(size)]

    def nest(xs, sh):
        if len(sh) == 1:
            return xs
        step = len(xs) // sh[0]
        return [nest(xs[i * step:(i + 1) * step], sh[1:]) for i in range(sh[0])]

    a = kc.array(nest(flat, list(shape)))
    strides = [math.prod(shape[i + 1:]) for i in range(len(shape))]
    for axis in range(len(shape)):
        s = kc.sort(a, axis).tolist()
        o = kc.argsort(a, axis).tolist()
        s_flat, o_flat = [], []

        def flatten(x, out):
            if isinstance(x, list):
                for y in x:
                    flatten(y, out)
            else:
                out.append(x)

        flatten(s, s_flat)
        flatten(o, o_flat)
        L, st = shape[axis], strides[axis]
        starts = [p for p in range(size) if (p // st) % L == 0]
        for p0 in starts:
            pos = [p0 + t * st for t in range(L)]
            lane = [flat[p] for p in pos]
            order = sorted(range(L), key=lambda t: lane[t])
            assert [s_flat[p] for p in pos] == [lane[t] for t in order]
            assert [o_flat[p] for p in pos] == [float(t) for t in order]


@pytest.mark.parametrize("axis", [0, 1, 2, -1])
def test_empty_axis_keeps_shape(axis):
    a = kc.zeros((2, 0, 3))
    assert kc.sort(a, axis).shape == (2, 0, 3)
    assert kc.argsort(a, axis).shape == (2, 0, 3)


def test_transposed_input_matches_its_copy():
    a = kc.array([[5.0, 1.0, 4.0], [2.0, 8.0, 0.5], [7.0, 3.0, 6.0], [1.0, 1.0, 0.0]])
    t = a.T
    c = kc.array(t.tolist())
    for axis in (0, 1):
        assert kc.sort(t, axis).tolist() == kc.sort(c, axis).tolist()
        assert kc.argsort(t, axis).tolist() == kc.argsort(c, axis).tolist()


def test_complex_sorts_by_real_part_and_returns_real():
    a = kc.array([3 + 0j, 1 + 5j, 2 - 1j])
    s = kc.sort(a)
    assert not s.is_complex and s.tolist() == [1.0, 2.0, 3.0]
    assert kc.argsort(a).tolist() == [1.0, 2.0, 0.0]


def test_method_leaves_object_unchanged():
    a = kc.array([[2.0, 1.0], [0.0, -1.0]])
    r = a.sort()
    assert r is not a and r.tolist() == [[1.0, 2.0], [-1.0, 0.0]]
    assert a.tolist() == [[2.0, 1.0], [0.0, -1.0]]


def test_nan_lanes_on_the_pool_are_permutations():
    rng = random.Random(5)
    rows = [[NAN if rng.random() < 0.25 else rng.random() for _ in range(60)] for _ in range(40)]
    s = kc.sort(kc.array(rows)).tolist()
    o = kc.argsort(kc.array(rows)).tolist()
    for r, sr, orow in zip(rows, s, o):
        assert sorted(orow) == [float(i) for i in range(60)]
        assert sorted(x for x in sr if x == x) == sorted(x for x in r if x == x)


def test_results_do_not_depend_on_worker_count():
    rng = random.Random(9)
    rows = [[float(rng.randint(0, 50)) for _ in range(300)] for _ in range(64)]
    a = kc.array(rows)
    old = kc.get_num_threads()
    try:
        kc.set_num_threads(1)
        one = (kc.sort(a).tolist(), kc.argsort(a, 0).tolist())
        kc.set_num_threads(4)
        four = (kc.sort(a).tolist(), kc.argsort(a, 0).tolist())
    finally:
        kc.set_num_threads(old)
    assert one == four
    assert one[0] == [sorted(r) for r in rows]


def test_concurrent_callers():
    rng = random.Random(3)
    rows = [[rng.random() for _ in range(200)] for _ in range(50)]
    a = kc.array(rows)
    want = [sorted(r) for r in rows]
    errors = []

    def work():
        try:
            for _ in range(20):
                if kc.sort(a).tolist() != want:
                    errors.append("mismatch")
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(repr(e))

    ts = [threading.Thread(target=work) for _ in range(4)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    assert errors == []


@pytest.mark.parametrize("workers", ["one", "all"])
def test_long_1d_lists_on_one_and_all_workers(workers):
    # Past the length from which a 1-D sort splits over the workers; the stable arrangement
    # is the same for any worker count.
    rng = random.Random(11)
    pool = [-0.0, 0.0, math.inf, -math.inf, 5e-324, -5e-324, 2.5, -2.5]
    n = (1 << 18) + 7
    values = [rng.choice(pool) if rng.random() < 0.3 else rng.uniform(-1e3, 1e3) for _ in range(n)]
    a = kc.array(values)
    old = kc.get_num_threads()
    try:
        kc.set_num_threads(1 if workers == "one" else kc.get_num_cpus())
        order = sorted(range(n), key=lambda i: values[i])
        assert kc.argsort(a).tolist() == [float(i) for i in order]
        assert same(kc.sort(a).tolist(), [values[i] for i in order])
        assert [bits(x) for x in kc.unique(a).tolist()] == sorted({bits(x) for x in values})
    finally:
        kc.set_num_threads(old)


def column_values(kind, rng, count):
    if kind == "random":
        return [rng.uniform(-1.0, 1.0) for _ in range(count)]
    if kind == "ties and zeros":
        return [rng.choice([-0.0, 0.0, 1.0, -2.0, math.inf, -math.inf]) for _ in range(count)]
    if kind == "a few units in the last place apart":
        # Values that share all but their lowest bits, and repeats among them.
        base = [1.0, -1.0, 0.0]
        out = []
        for _ in range(count):
            b = rng.choice(base)
            x = b
            for _ in range(rng.randrange(40)):
                x = math.nextafter(x, math.copysign(math.inf, b) if b else math.inf)
            out.append(x)
        return out
    if kind == "descending":
        return [float(count - i) for i in range(count)]
    raise AssertionError(kind)


# Short lanes along the first axis are sorted many neighbouring lanes at once; every length
# and lane count around the vector widths against each lane's stable sort.
@pytest.mark.parametrize("kind", ["random", "ties and zeros", "a few units in the last place apart", "descending"])
@pytest.mark.parametrize("rows", [2, 3, 4, 5, 8, 9, 16, 17, 31, 32, 33, 64])
@pytest.mark.parametrize("cols", [1, 3, 4, 5, 32, 37])
def test_short_lanes_along_the_first_axis(kind, rows, cols):
    rng = random.Random(rows * 100 + cols)
    flat = column_values(kind, rng, rows * cols)
    nested = [flat[r * cols:(r + 1) * cols] for r in range(rows)]
    a = kc.array(nested)
    s, o = kc.sort(a, 0).tolist(), kc.argsort(a, 0).tolist()
    for c, lane in enumerate(lanes(nested, 0)):
        order = sorted(range(rows), key=lambda t: lane[t])  # stable
        assert [o[t][c] for t in range(rows)] == [float(t) for t in order]
        assert same([s[t][c] for t in range(rows)], [lane[t] for t in order])


def test_short_lanes_with_nan_beside_ordinary_ones():
    # A NaN in one lane of a block of neighbouring lanes: that lane still ends a permutation,
    # the others sorted.
    rng = random.Random(3)
    rows, cols = 32, 32
    nested = [[rng.random() for _ in range(cols)] for _ in range(rows)]
    nested[7][5] = NAN
    a = kc.array(nested)
    s, o = kc.sort(a, 0).tolist(), kc.argsort(a, 0).tolist()
    for c, lane in enumerate(lanes(nested, 0)):
        got = [s[t][c] for t in range(rows)]
        pos = [int(o[t][c]) for t in range(rows)]
        assert sorted(pos) == list(range(rows))
        if c == 5:
            assert sorted(x for x in got if x == x) == sorted(x for x in lane if x == x)
            assert sum(1 for x in got if x != x) == 1
        else:
            assert got == sorted(lane)
            assert [lane[p] for p in pos] == sorted(lane)
