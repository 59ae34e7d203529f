import bisect
import math
import random

import pytest

import kel_core as kc

from helpers import bits, from_bits

NAN = float("nan")
NEG_NAN = from_bits(0xFFF8000000000000)
NAN2 = from_bits(0x7FF8000000000001)


def same(xs, ys):
    return len(xs) == len(ys) and all(bits(a) == bits(b) for a, b in zip(xs, ys))


def lists(outs):
    return [o.tolist() for o in outs]


# ---- unique: bit patterns --------------------------------------------------------------

@pytest.mark.parametrize(
    "values, expect",
    [
        ([3.0, -1.0, 0.0, -0.0, 2.0, 3.0], [0.0, 2.0, 3.0, -0.0, -1.0]),
        ([-1.0, -2.0], [-1.0, -2.0]),
        ([NAN, NAN, NAN2, 1.0], [1.0, NAN, NAN2]),
        ([NEG_NAN, -math.inf, math.inf, 0.5], [0.5, math.inf, -math.inf, NEG_NAN]),
    ],
)
def test_unique_orders_bit_patterns(values, expect):
    assert same(kc.unique(kc.array(values)).tolist(), expect)


def test_unique_shapes():
    assert kc.unique(kc.zeros(0)).shape == (0,)
    r = kc.unique(kc.array(5.0))
    assert r.shape == (1,) and r.tolist() == [5.0]
    assert kc.unique(kc.array([[2.0, 1.0], [2.0, 1.0]])).tolist() == [1.0, 2.0]


# The longer list is integral: its bit patterns differ on few digits, which the sort passes
# over alone. Negative values order by their bits, after the positive ones.
@pytest.mark.parametrize("n, lo, hi", [(5000, 0, 30), (60000, -20000, 20000)])
def test_unique_long_input(n, lo, hi):
    rng = random.Random(2)
    vals = [float(rng.randint(lo, hi)) for _ in range(n)]
    assert kc.unique(kc.array(vals)).tolist() == sorted(set(vals), key=bits)


# ---- unique_full: within 1e-15 of the group's first value -------------------------------

def test_unique_full_all_flags():
    out = kc.unique_full(kc.array([2.0, 1.0, 2.0]), True, True, True)
    assert isinstance(out, list)
    assert lists(out) == [[1.0, 2.0], [1.0, 0.0], [1.0, 0.0, 1.0], [1.0, 2.0]]
    assert lists(kc.unique_full(kc.array([2.0, 1.0, 2.0]))) == [[1.0, 2.0]]
    assert lists(kc.unique_full(kc.array([2.0, 1.0, 2.0]), return_counts=True)) == [[1.0, 2.0], [1.0, 2.0]]


@pytest.mark.parametrize(
    "values, expect_values, expect_counts",
    [
        ([0.0, 1e-16], [0.0], [2.0]),
        ([-0.0, 0.0], [-0.0], [2.0]),
        ([0.0, -0.0], [0.0], [2.0]),
        ([1e-16, 5e-16], [1e-16], [2.0]),
        ([0.0, 0.6e-15, 1.2e-15], [0.0, 1.2e-15], [2.0, 1.0]),
    ],
)
def test_unique_full_tolerance(values, expect_values, expect_counts):
    v, c = kc.unique_full(kc.array(values), return_counts=True)
    assert same(v.tolist(), expect_values)
    assert c.tolist() == expect_counts


def test_unique_full_nan_short_input():
    out = kc.unique_full(kc.array([1.0, NAN, 1.0]), True, True, True)
    v, i, inv, c = lists(out)
    assert v[0] == 1.0 and math.isnan(v[1]) and v[2] == 1.0
    assert (i, inv, c) == ([0.0, 1.0, 2.0], [0.0, 0.0, 0.0], [1.0, 1.0, 1.0])


def test_unique_full_2d_refers_to_flat_positions():
    v, i, inv = kc.unique_full(kc.array([[3.0, 1.0], [3.0, 0.0]]), True, True)
    assert v.tolist() == [0.0, 1.0, 3.0]
    assert i.tolist() == [3.0, 1.0, 0.0]
    assert inv.shape == (4,) and inv.tolist() == [2.0, 1.0, 2.0, 0.0]


@pytest.mark.parametrize("with_nan", [False, True])
def test_unique_full_inverse_is_first_close_value(with_nan):
    rng = random.Random(7)
    vals = [rng.choice([0.0, 1.0, 1.0 + 2e-16, 2.0, 2.0 + 1.5e-15, -3.0, math.inf, -math.inf]) for _ in range(400)]
    if with_nan:
        vals[::37] = [NAN] * len(vals[::37])
    v, inv = kc.unique_full(kc.array(vals), return_inverse=True)
    values = v.tolist()
    want = []
    for x in vals:
        hit = [j for j, u in enumerate(values) if abs(x - u) < 1e-15]
        want.append(float(hit[0]) if hit else 0.0)
    assert inv.tolist() == want


def unique_full_reference(vals):
    """The groups of the stable sort by value, each within 1e-15 of its first value; the
    inverse by a scan of the values from the first (no NaN in vals)."""
    order = sorted(range(len(vals)), key=lambda p: vals[p])
    groups = []
    for p in order:
        if groups and abs(vals[p] - groups[-1][0]) < 1e-15:
            groups[-1][2] += 1
        else:
            groups.append([vals[p], p, 1])
    values = [g[0] for g in groups]
    inverse = []
    for x in vals:
        hit = next((j for j, u in enumerate(values) if abs(x - u) < 1e-15), 0)
        inverse.append(float(hit))
    return values, [float(g[1]) for g in groups], inverse, [float(g[2]) for g in groups]


@pytest.mark.parametrize("layout", ["flat", "strided"])
@pytest.mark.parametrize("flags", [(True, True, True), (False, True, False), (True, False, True), (False, False, True)])
def test_unique_full_long_input_every_output(layout, flags):
    # long enough for the sorts of long lists; repeats, near neighbours on both sides of the
    # tolerance, zeros of both signs and infinities
    rng = random.Random(11)
    pool = [0.0, -0.0, 1e-16, 1.0, 1.0 + 2.2e-16, 1.0 + 1.2e-15, -7.5, 3.0, 3.0 - 4.4e-16, math.inf, -math.inf]
    vals = [rng.choice(pool) if rng.random() < 0.5 else float(rng.randrange(-300, 300)) for _ in range(6000)]
    if layout == "flat":
        a = kc.array(vals)
    else:
        # a transposed view: the flat positions are those of its row-major order
        a = kc.transpose(kc.reshape(kc.array(vals), (60, 100)))
        vals = [vals[r * 100 + c] for c in range(100) for r in range(60)]
    values, index, inverse, counts = unique_full_reference(vals)
    out = kc.unique_full(a, *flags)
    want = [values] + [w for f, w in zip(flags, [index, inverse, counts]) if f]
    assert len(out) == len(want)
    assert same(out[0].tolist(), values)
    assert [o.tolist() for o in out[1:]] == want[1:]
    assert all(o.shape == (len(w),) for o, w in zip(out, want))


@pytest.mark.parametrize("zeros", [(-0.0, 0.0), (0.0, -0.0), (-0.0, -0.0)])
def test_unique_full_integers_with_both_zeros(zeros):
    # Integers within a short span: the zero group's value is the zero that comes first.
    rng = random.Random(8)
    vals = [float(rng.randrange(-200, 200)) or 7.0 for _ in range(2000)]
    vals[100], vals[1500] = zeros
    values, index, inverse, counts = unique_full_reference(vals)
    out = kc.unique_full(kc.array(vals), True, True, True)
    assert same(out[0].tolist(), values)
    assert [o.tolist() for o in out[1:]] == [index, inverse, counts]


@pytest.mark.parametrize("kind, n", [("repeated integers", 30000), ("repeated integers", 2**17 + 3),
                                     ("near neighbours in [1, 2)", 6000)])
def test_unique_full_long_input_without_negative_zero(kind, n):
    # long inputs free of NaN and -0.0: few key digits differ for the integers, nearly all for
    # the doubles, some of which lie one or a few ulps (2.2e-16) from another; the longest
    # inverse no longer fits the cache
    rng = random.Random(5)
    if kind == "repeated integers":
        vals = [float(rng.randrange(-2000, 2000)) for _ in range(n)]
    else:
        base = [1.0 + rng.random() for _ in range(n)]
        vals = [x + rng.choice([0.0, 2.2e-16, 4.4e-16, 1.1e-15]) if rng.random() < 0.3 else x for x in base]
    order = sorted(range(len(vals)), key=lambda p: vals[p])
    values, index, counts = [], [], []
    for p in order:
        if values and abs(vals[p] - values[-1]) < 1e-15:
            counts[-1] += 1.0
        else:
            values.append(vals[p]), index.append(float(p)), counts.append(1.0)
    # differences here are exact, so the first value within 1e-15 is found from the one
    # 1e-15 below
    inverse = []
    for x in vals:
        j = bisect.bisect_left(values, x - 1e-15)
        while not abs(x - values[j]) < 1e-15:
            j += 1
        inverse.append(float(j))
    out = kc.unique_full(kc.array(vals), True, True, True)
    assert same(out[0].tolist(), values)
    assert [o.tolist() for o in out[1:]] == [index, inverse, counts]


def test_unique_full_flag_types():
    with pytest.raises(TypeError) as e:
        kc.unique_full(kc.array([1.0]), 1)
    assert e.value.args == ("'int' object is not an instance of 'bool'",)
    assert e.value.__notes__ == ["while processing 'return_index'"]


# ---- unique_axis: rows equal element by element, no NaN --------------------------------

ROWS = [[1.0, 2.0], [1.0, 2.0], [0.0, 5.0]]


def test_unique_axis_rows_sorted_and_unsorted():
    out = kc.unique_axis(kc.array(ROWS), 0, True, True, True)
    assert lists(out) == [[[0.0, 5.0], [1.0, 2.0]], [2.0, 0.0], [1.0, 1.0, 0.0], [1.0, 2.0]]
    out = kc.unique_axis(kc.array(ROWS), 0, True, True, True, sorted=False)
    assert lists(out) == [[[1.0, 2.0], [0.0, 5.0]], [0.0, 2.0], [0.0, 0.0, 1.0], [2.0, 1.0]]


def test_unique_axis_columns():
    a = kc.array([[1.0, 0.0, 1.0], [2.0, 9.0, 2.0]])
    u, c = kc.unique_axis(a, 1, return_counts=True)
    assert u.tolist() == [[0.0, 1.0], [9.0, 2.0]] and c.tolist() == [1.0, 2.0]


def test_unique_axis_3d_middle_axis():
    a = kc.array([[[1.0], [0.0], [1.0]], [[2.0], [3.0], [2.0]]])  # shape (2, 3, 1)
    u, inv = kc.unique_axis(a, 1, return_inverse=True)
    assert u.shape == (2, 2, 1)
    assert u.tolist() == [[[0.0], [1.0]], [[3.0], [2.0]]]
    assert inv.tolist() == [1.0, 0.0, 1.0]


def test_unique_axis_zero_equals_negative_zero_and_nan_rows_stay():
    u, c = kc.unique_axis(kc.array([[0.0, 1.0], [-0.0, 1.0]]), 0, return_counts=True)
    assert len(u.tolist()) == 1 and c.tolist() == [2.0]
    u = kc.unique_axis(kc.array([[NAN, 1.0], [NAN, 1.0], [0.0, 0.0]]), 0)[0]
    rows = u.tolist()
    assert rows[0] == [0.0, 0.0] and len(rows) == 3 and all(math.isnan(r[0]) for r in rows[1:])


def test_unique_axis_1d_negative_axis():
    assert lists(kc.unique_axis(kc.array([3.0, 1.0, 3.0]), -1, return_counts=True)) == [[1.0, 3.0], [1.0, 2.0]]


def test_unique_axis_errors():
    with pytest.raises(ValueError, match="^axis -3 is out of bounds for array of dimension 2$"):
        kc.unique_axis(kc.zeros((2, 2)), -3)
    with pytest.raises(ValueError, match="^axis 2 is out of bounds for array of dimension 2$"):
        kc.unique_axis(kc.zeros((2, 2)), 2)
    with pytest.raises(ValueError, match="^axis argument to unique is not supported for 0-d arrays$"):
        kc.unique_axis(kc.array(1.0), 0)
    # every argument is converted before the checks
    with pytest.raises(TypeError) as e:
        kc.unique_axis(kc.array(1.0), 0, sorted=1)
    assert e.value.__notes__ == ["while processing 'sorted'"]
    with pytest.raises(TypeError):
        kc.unique_axis(kc.zeros(2))
    with pytest.raises(TypeError) as e:
        kc.unique_axis(kc.zeros(2), None)
    assert e.value.__notes__ == ["while processing 'axis'"]


def test_unique_axis_empty():
    out = kc.unique_axis(kc.zeros((0, 3)), 0, True, True, True)
    assert [o.shape for o in out] == [(0, 3), (0,), (0,), (0,)]
    out = kc.unique_axis(kc.zeros((3, 0)), 0, True, True, True)  # rows without elements
    assert out[0].shape == (1, 0)
    assert lists(out[1:]) == [[0.0], [0.0, 0.0, 0.0], [3.0]]
    assert kc.unique_axis(kc.zeros((2, 0, 4)), 2)[0].shape == (2, 0, 1)


def test_unique_axis_many_rows_match_python():
    rng = random.Random(11)
    rows = [[float(rng.randint(0, 2)), float(rng.randint(0, 2))] for _ in range(300)]
    u, i, c = kc.unique_axis(kc.array(rows), 0, return_index=True, return_counts=True)
    distinct = sorted({tuple(r) for r in rows})
    assert u.tolist() == [list(r) for r in distinct]
    assert i.tolist() == [float(rows.index(list(r))) for r in distinct]
    assert c.tolist() == [float(rows.count(list(r))) for r in distinct]


# ---- unique_all_qz: total-order key after folding --------------------------------------

def test_unique_all_example():
    out = kc.unique_all_qz(kc.array([2.0, -0.0, 0.0, 2.0]))
    assert lists(out) == [[0.0, 2.0], [1.0, 0.0], [1.0, 0.0, 0.0, 1.0], [2.0, 2.0]]
    assert bits(out[0].tolist()[0]) == 0


def test_unique_all_nans_by_sign():
    v, i, inv, c = lists(kc.unique_all_qz(kc.array([NAN, 1.0, NEG_NAN, NAN2, NEG_NAN])))
    assert len(v) == 3 and math.isnan(v[0]) and math.copysign(1, v[0]) < 0 and v[1] == 1.0 and math.isnan(v[2])
    assert i == [2.0, 1.0, 0.0]
    assert inv == [2.0, 1.0, 0.0, 2.0, 0.0]
    assert c == [2.0, 1.0, 2.0]


def test_unique_all_only_nans_of_both_signs():
    v, i, inv, c = lists(kc.unique_all_qz(kc.array([NAN, NEG_NAN])))
    assert len(v) == 2 and math.copysign(1, v[0]) < 0 and math.copysign(1, v[1]) > 0
    assert (i, inv, c) == ([1.0, 0.0], [1.0, 0.0], [1.0, 1.0])


def test_unique_all_empty_and_long():
    assert [o.shape for o in kc.unique_all_qz(kc.zeros(0))] == [(0,)] * 4
    rng = random.Random(3)
    vals = [float(rng.randint(-5, 5)) for _ in range(1000)]
    v, i, inv, c = lists(kc.unique_all_qz(kc.array(vals)))
    assert v == sorted(set(vals))
    assert i == [float(vals.index(x)) for x in v]
    assert inv == [float(v.index(x)) for x in vals]
    assert c == [float(vals.count(x)) for x in v]


def test_unique_all_long_integers_with_both_zeros():
    # -0.0 and 0.0 are one value, 0.0, first seen where either is.
    rng = random.Random(4)
    vals = [float(rng.randint(-300, 300)) or 5.0 for _ in range(3000)]
    vals[10], vals[2000] = -0.0, 0.0
    v, i, inv, c = lists(kc.unique_all_qz(kc.array(vals)))
    assert same(v, sorted({x for x in vals if x} | {0.0}))
    assert i == [float(vals.index(x)) for x in v] and i[v.index(0.0)] == 10.0
    assert inv == [float(v.index(x)) for x in vals]
    assert c == [float(vals.count(x)) for x in v]


def test_complex_argument_uses_real_part():
    a = kc.array([1 + 5j, 1 - 5j, 2 + 0j])
    assert kc.unique(a).tolist() == [1.0, 2.0]
    assert not kc.unique(a).is_complex
    assert lists(kc.unique_all_qz(a))[3] == [2.0, 1.0]


def test_argument_errors():
    for f, name in ((kc.unique, "a"), (kc.unique_full, "a"), (kc.unique_all_qz, "x")):
        with pytest.raises(TypeError) as e:
            f([1.0])
        assert e.value.__notes__ == [f"while processing '{name}'"]
