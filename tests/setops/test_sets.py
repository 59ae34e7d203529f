import math
import random

import pytest

import kel_core as kc

from helpers import bits, from_bits

NAN = float("nan")
NEG_NAN = from_bits(0xFFF8000000000000)


def same(xs, ys):
    return len(xs) == len(ys) and all(bits(a) == bits(b) for a, b in zip(xs, ys))


def arr(v):
    return kc.array(v) if v != [] else kc.zeros(0)


A = [3.0, 1.0, 2.0, 1.0]
B = [2.0, 3.0, 5.0]


@pytest.mark.parametrize(
    "f, a, b, expect",
    [
        (kc.intersect1d, A, B, [2.0, 3.0]),
        (kc.setdiff1d, A, B, [1.0]),
        (kc.setxor1d, A, B, [1.0, 5.0]),
        (kc.union1d, A, B, [1.0, 2.0, 3.0, 5.0]),
        (kc.union1d, [-0.0], [0.0], [0.0]),
        (kc.intersect1d, [-0.0], [0.0], [0.0]),
        (kc.setdiff1d, [0.0, 1.0], [-0.0], [1.0]),
        (kc.setdiff1d, [5.0, 1.0, 1.0], [], [1.0, 5.0]),
        (kc.setxor1d, [], [4.0, 4.0], [4.0]),
        (kc.intersect1d, [], [], []),
        (kc.union1d, 2.0, 1.0, [1.0, 2.0]),
        (kc.intersect1d, [[1.0, 2.0], [3.0, 1.0]], [1.0, 3.0], [1.0, 3.0]),
        (kc.union1d, [NAN, 1.0, NAN], [NAN], [1.0, NAN]),
        (kc.intersect1d, [NAN], [NAN], [NAN]),
        (kc.intersect1d, [NAN], [NEG_NAN], []),
        (kc.setxor1d, [NAN], [NEG_NAN], [NEG_NAN, NAN]),
        (kc.union1d, [1.0], [NEG_NAN], [NEG_NAN, 1.0]),
        (kc.union1d, [NAN, -math.inf], [NEG_NAN, math.inf], [NEG_NAN, -math.inf, math.inf, NAN]),
        (kc.setdiff1d, [NAN, 2.0], [NAN], [2.0]),
    ],
)
def test_set_operations(f, a, b, expect):
    r = f(arr(a), arr(b))
    assert r.shape == (len(expect),)
    assert same(r.tolist(), expect)


@pytest.mark.parametrize("name, model", [
    ("union1d", lambda a, b: a | b), ("intersect1d", lambda a, b: a & b),
    ("setdiff1d", lambda a, b: a - b), ("setxor1d", lambda a, b: a ^ b)])
def test_set_operations_on_long_integral_lists(name, model):
    # Integral values differ on few digits of their keys: the sort passes over those alone.
    a = [float((i * 7919) % 50000 - 25000) for i in range(70000)]
    b = [float((i * 104729) % 60000 - 20000) for i in range(50000)]
    assert getattr(kc, name)(kc.array(a), kc.array(b)).tolist() == sorted(model(set(a), set(b)))


def test_same_object_twice_and_keywords():
    a = kc.array([2.0, 2.0, 1.0])
    assert kc.intersect1d(a, a).tolist() == [1.0, 2.0]
    assert kc.setdiff1d(ar1=a, ar2=a).tolist() == []


def test_argument_errors_name_the_parameter():
    a = kc.array([1.0])
    for f in (kc.intersect1d, kc.union1d, kc.setdiff1d, kc.setxor1d):
        with pytest.raises(TypeError) as e:
            f([1.0], a)
        assert e.value.__notes__ == ["while processing 'ar1'"]
        with pytest.raises(TypeError) as e:
            f(a, 2.0)
        assert e.value.__notes__ == ["while processing 'ar2'"]
    with pytest.raises(TypeError) as e:
        kc.isin(a, [1.0])
    assert e.value.__notes__ == ["while processing 'test'"]
    with pytest.raises(TypeError) as e:
        kc.isin(a, a, invert=0)
    assert e.value.__notes__ == ["while processing 'invert'"]


def test_isin_example():
    e = kc.array([[1.0, NAN], [-0.0, 4.0]])
    t = kc.array([0.0, 1.0, NAN])
    assert kc.isin(e, t).tolist() == [[1.0, 0.0], [1.0, 0.0]]
    assert kc.isin(e, t, invert=True).tolist() == [[0.0, 1.0], [0.0, 1.0]]


def test_isin_empty_test_and_nan():
    e = kc.array([1.0, NAN, 0.0])
    assert kc.isin(e, kc.zeros(0)).tolist() == [0.0, 0.0, 0.0]
    assert kc.isin(e, kc.zeros(0), True).tolist() == [1.0, 1.0, 1.0]
    assert kc.isin(kc.array([NAN]), kc.array([NAN, NAN])).tolist() == [0.0]


@pytest.mark.parametrize("count", [1, 7, 8, 9, 15, 16, 17, 18, 40])
def test_isin_both_sides_of_the_table_switch(count):
    table = [float(3 * i) for i in range(count)]
    test = kc.array(table + table[:5] + [NAN])  # duplicates and NaN do not count
    probe = [float(x) for x in range(-2, 3 * count + 3)] + [-0.0, math.inf, -math.inf, NAN, 1.5]
    r = kc.isin(kc.array(probe), test).tolist()
    assert r == [1.0 if (x == x and x in table) else 0.0 for x in probe]
    assert kc.isin(kc.array(probe), test, invert=True).tolist() == [1.0 - v for v in r]


def test_isin_large_table_with_infinities_and_negative_zero():
    table = [-math.inf, math.inf, -0.0] + [float(i) / 4 for i in range(-20, 20)]
    e = [0.0, -0.0, math.inf, -math.inf, 5.0, -5.0, 4.75, -5.25, NAN]
    assert kc.isin(kc.array(e), kc.array(table)).tolist() == [1.0, 1.0, 1.0, 1.0, 0.0, 1.0, 1.0, 0.0, 0.0]


@pytest.mark.parametrize("size", [17, 1000, 4097])
@pytest.mark.parametrize("extra", [0, 1, 7, 9])
def test_isin_searches_side_by_side_match_each_element(size, extra):
    # Contiguous elements are searched several at a time; every position in such a group, the
    # tail after the last group and a transposed view of the same values give each element's answer.
    table = [float(5 * i - size) for i in range(size)] + [-0.0, math.inf, NAN, NEG_NAN]
    keys = {bits(0.0 if x == 0.0 else x) for x in table if x == x}
    odd = [-0.0, 0.0, math.inf, -math.inf, NAN, NEG_NAN, 5e-324, 1.5, float(5 * size), float(-size - 5)]
    probe = [float(i - size - 3) for i in range(0, 5 * size + 8, 3)] + odd * 3
    probe = probe[: len(probe) // 8 * 8 + extra] if len(probe) % 8 >= extra else probe + odd[:extra]
    want = [1.0 if x == x and bits(0.0 if x == 0.0 else x) in keys else 0.0 for x in probe]
    t = kc.array(table)
    assert kc.isin(kc.array(probe), t).tolist() == want
    assert kc.isin(kc.array(probe), t, invert=True).tolist() == [1.0 - w for w in want]
    strided = kc.array([probe, probe]).T  # (len, 2), read element by element
    assert kc.isin(strided, t).tolist() == [[w, w] for w in want]


@pytest.mark.parametrize("lo, width, count", [(-1000, 300, 200), (-3, 300, 200), (77, 300, 200), (5, 9, 100)])
def test_isin_integer_table_within_a_short_span(lo, width, count):
    # A table of integers within a short span: off the integers, outside the span, infinite or
    # NaN is not found, -0.0 finds 0.0. The last table has ten values only: compared directly.
    rng = random.Random(lo)
    table = [float(rng.randint(lo, lo + width)) for _ in range(count)] + [float(lo), float(lo + width)]
    table[count // 2] = -0.0 if lo <= 0 else table[count // 2]
    present = set(table)
    probe = [float(x) for x in range(lo - 5, lo + width + 6)] + [x + 0.5 for x in range(lo - 2, lo + 9)]
    probe += [-0.0, 0.0, math.inf, -math.inf, NAN, NEG_NAN, 1e300, -1e300, 2.0**53, 5e-324, -5e-324]
    want = [1.0 if x == x and x in present else 0.0 for x in probe]
    assert kc.isin(kc.array(probe), kc.array(table)).tolist() == want
    assert kc.isin(kc.array(probe), kc.array(table), invert=True).tolist() == [1.0 - w for w in want]
    assert kc.isin(kc.array([probe, probe]).T, kc.array(table)).tolist() == [[w, w] for w in want]


def test_isin_shapes_and_layout():
    z = kc.isin(kc.array(2.0), kc.array([2.0]))
    assert z.shape == () and z.tolist() == 1.0
    m = kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    r = kc.isin(m.T, kc.array([2.0, 6.0]))  # the layout itself is checked in tests/cpp
    assert r.shape == (3, 2) and r.tolist() == [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]
    assert kc.isin(kc.zeros((0, 2)), kc.array([0.0])).shape == (0, 2)


def test_complex_arguments_use_real_parts():
    r = kc.union1d(kc.array([1 + 1j]), kc.array([1 - 1j, 2 + 0j]))
    assert not r.is_complex and r.tolist() == [1.0, 2.0]
    assert kc.isin(kc.array([1 + 9j]), kc.array([1.0])).tolist() == [1.0]


def test_all_order():
    names = ["unique", "unique_full", "unique_axis", "unique_all_qz", "intersect1d", "union1d", "setdiff1d",
             "setxor1d", "isin"]
    i = kc.__all__.index("unique")
    assert kc.__all__[i:i + 9] == names
    s = kc.__all__.index("sort")
    assert kc.__all__[s:s + 8] == ["sort", "argsort", "partition", "argpartition", "lexsort", "sort_complex",
                                   "searchsorted", "searchsorted_axis"]


def total_key(x):
    b = bits(x)
    b = b - (1 << 64) if b >= 1 << 63 else b
    return b ^ ((1 << 63) - 1) if b < 0 else b


def sorted_unique(xs):
    """The sorted-unique list: folded, by total-order key, one value per bit pattern and one
    NaN per sign bit (the first the sort puts there)."""
    out = []
    for x in sorted((0.0 if x == 0.0 else x for x in xs), key=total_key):
        if out and (bits(x) == bits(out[-1]) or (x != x and out[-1] != out[-1]
                                                 and math.copysign(1, x) == math.copysign(1, out[-1]))):
            continue
        out.append(x)
    return out


def set_model(name, a, b):
    u1, u2 = sorted_unique(a), sorted_unique(b)
    k1, k2 = {bits(x) for x in u1}, {bits(x) for x in u2}
    if name == "union1d":
        return sorted_unique(a + b)
    if name == "intersect1d":
        return [x for x in u1 if bits(x) in k2]
    if name == "setdiff1d":
        return [x for x in u1 if bits(x) not in k2]
    return sorted([x for x in u1 if bits(x) not in k2] + [x for x in u2 if bits(x) not in k1], key=total_key)


ODD = [NAN, NEG_NAN, from_bits(0x7FF8000000000001), from_bits(0xFFF8000000000002), -0.0, 0.0,
       math.inf, -math.inf, 5e-324, -5e-324]


@pytest.mark.parametrize("n", [300, 140000])
@pytest.mark.parametrize("name", ["union1d", "intersect1d", "setdiff1d", "setxor1d"])
def test_set_operations_on_long_lists_follow_the_sorted_unique_rule(name, n):
    # Past the lengths where the sort changes path (and past the pooled sort for 140000), with
    # repeats, both NaN signs with several payloads, signed zeros; ar2 is read through a
    # transposed view. Every working list comes from storage left holding NaN.
    a = [float((i * 7919) % (n // 3) - n // 6) * 0.5 for i in range(n)] + ODD[::2]
    b = [float((i * 104729) % (n // 2) - n // 5) * 0.5 for i in range(n)] + ODD[1::2]
    rows = len(b) // 5
    bt = kc.array([[b[r * 5 + c] for r in range(rows)] for c in range(5)]).T  # (rows, 5) view
    flat_b = b[: rows * 5]
    for size in (len(a), rows * 5, len(a) + rows * 5):
        kc.full((size,), NAN)
    got = getattr(kc, name)(kc.array(a), bt).tolist()
    assert same(got, set_model(name, a, flat_b))


# Few distinct values (at most 32, then 33: the sorting road) are the sorted-unique list once
# found; NaN sends a list to the sorting road, which merges NaNs of one sign.
FEW = {
    "one value": ([0.37], [0.37]),
    "zeros and reals": ([-0.0, 0.0, 2.5, -1.25], [0.0, 2.5, 7.0]),
    "infinities": ([math.inf, -math.inf, 5e-324, 1.0], [-math.inf, 1.0, 3.0]),
    "32 values": ([i * 0.7 - 9.0 for i in range(32)], [i * 0.7 - 5.0 for i in range(32)]),
    "33 values": ([i * 0.7 - 9.0 for i in range(33)], [i * 0.35 for i in range(33)]),
    "with NaN": ([NAN, NEG_NAN, from_bits(0x7FF8000000000001), 1.5], [NAN, 1.5, 2.5]),
}


@pytest.mark.parametrize("pools", list(FEW))
@pytest.mark.parametrize("name", ["union1d", "intersect1d", "setdiff1d", "setxor1d"])
def test_set_operations_of_few_distinct_values(name, pools):
    rng = random.Random(len(pools))
    pa, pb = FEW[pools]
    a = [rng.choice(pa) for _ in range(700)]
    b = [rng.choice(pb) for _ in range(300)]
    assert same(getattr(kc, name)(kc.array(a), kc.array(b)).tolist(), set_model(name, a, b))


FEW_SET_POOLS = {
    "one value": ([0.5], [0.5]),
    "negative zeros": ([-0.0], [0.0, 0.5]),  # b not integers: no presence maps
    "one value each": ([0.5], [1.5]),
    "zeros and halves": ([-0.0, 0.5, 1.5], [0.0, 1.5, 2.5]),
    "infinities": ([math.inf, -math.inf, 0.25], [-math.inf, 0.25, 7.5]),
    "32 values": ([i * 0.5 + 0.25 for i in range(32)], [i * 0.5 + 4.25 for i in range(32)]),
    "33 values": ([i * 0.5 + 0.25 for i in range(33)], [0.25, 0.75]),
}


# Few distinct values are read in place, without a folded copy; a NaN (here late, after the
# first few hundred) sends the list to the sorting road. Expected: the same sets of a transposed
# view of the same elements, which always takes the copy.
@pytest.mark.parametrize("nan_late", [False, True])
@pytest.mark.parametrize("pool", list(FEW_SET_POOLS))
@pytest.mark.parametrize("f", [kc.intersect1d, kc.setdiff1d, kc.setxor1d])
def test_sets_of_few_values_read_in_place(f, pool, nan_late):
    rng = random.Random(len(pool))
    pa, pb = FEW_SET_POOLS[pool]
    a = [rng.choice(pa) for _ in range(2000)]
    b = [rng.choice(pb) for _ in range(700)]
    if nan_late:
        a[1500], b[600] = NAN, NEG_NAN
    got = f(kc.array(a), kc.array(b)).tolist()
    want = f(kc.array([a, a]).T, kc.array([b, b]).T).tolist()
    assert same(got, want)
    if not nan_late:
        fa, fb = {x + 0.0 for x in a}, {x + 0.0 for x in b}
        expect = {kc.intersect1d: fa & fb, kc.setdiff1d: fa - fb, kc.setxor1d: fa ^ fb}[f]
        assert same(got, sorted(expect))
