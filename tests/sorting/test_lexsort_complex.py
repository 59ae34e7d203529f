import math
import random

import pytest

import kel_core as kc

from helpers import bits

NAN = float("nan")


@pytest.mark.parametrize(
    "keys, expect",
    [
        ([[1.0, 0.0, 1.0], [0.0, 0.0, 0.0]], [1.0, 0.0, 2.0]),
        ([[3.0, 1.0, 2.0]], [1.0, 2.0, 0.0]),
        ([[0.0, 0.0], [2.0, 1.0]], [1.0, 0.0]),
        ([[5.0]], [0.0]),
        ([[-0.0, 0.0]], [0.0, 1.0]),
    ],
)
def test_lexsort_examples(keys, expect):
    assert kc.lexsort([kc.array(k) for k in keys]).tolist() == expect


def test_lexsort_empty():
    r = kc.lexsort([])
    assert r.shape == (0,)
    assert kc.lexsort([kc.zeros(0), kc.zeros(0)]).shape == (0,)


def test_lexsort_matches_stable_multi_key_order():
    rng = random.Random(4)
    n = 700
    k1 = [float(rng.randint(0, 3)) for _ in range(n)]
    k2 = [float(rng.randint(0, 3)) for _ in range(n)]
    expect = sorted(range(n), key=lambda i: (k2[i], k1[i]))
    assert kc.lexsort((kc.array(k1), kc.array(k2))).tolist() == [float(i) for i in expect]


def test_lexsort_longer_key_uses_its_first_elements():
    assert kc.lexsort([kc.array([2.0, 1.0]), kc.array([0.0, 0.0, -5.0])]).tolist() == [1.0, 0.0]


@pytest.mark.parametrize(
    "keys",
    [
        [[1.0, 2.0, 3.0], [1.0, 2.0]],
        [[[1.0, 2.0], [3.0, 4.0]]],
        [[1.0, 2.0], [[1.0, 2.0]]],
        [[1.0, 2.0], 3.0],
    ],
)
def test_lexsort_bad_keys(keys):
    with pytest.raises(ValueError, match="^all keys need to be the same shape$"):
        kc.lexsort([kc.array(k) for k in keys])


def test_lexsort_argument_errors():
    with pytest.raises(TypeError) as e:
        kc.lexsort("ab")
    assert e.value.__notes__ == ["while processing 'keys'"]
    with pytest.raises(TypeError) as e:
        kc.lexsort(x for x in [kc.array([1.0])])
    assert e.value.args == ("'generator' object is not an instance of 'Sequence'",)
    with pytest.raises(TypeError) as e:
        kc.lexsort([[1.0, 2.0]])
    assert e.value.args == ("'list' object is not an instance of 'ndarray'",)


def test_lexsort_with_nan_is_a_permutation():
    rng = random.Random(1)
    n = 300
    keys = [kc.array([NAN if rng.random() < 0.2 else float(rng.randint(0, 4)) for _ in range(n)]) for _ in range(2)]
    assert sorted(kc.lexsort(keys).tolist()) == [float(i) for i in range(n)]


def test_sort_complex_examples():
    r = kc.sort_complex(kc.array([3.0, 1.0, 2.0]))
    assert r.is_complex and r.tolist() == [1 + 0j, 2 + 0j, 3 + 0j]
    assert kc.sort_complex(kc.array([1 + 2j, 1 + 1j, 0 + 5j])).tolist() == [5j, 1 + 1j, 1 + 2j]


def test_sort_complex_2d():
    a = kc.array([[2 + 1j, 1 + 0j], [0 + 3j, 2 + 0j]])
    assert kc.sort_complex(a).tolist() == [[1 + 0j, 2 + 1j], [3j, 2 + 0j]]
    assert kc.sort_complex(a, 0).tolist() == [[3j, 1 + 0j], [2 + 1j, 2 + 0j]]
    assert kc.sort_complex(a, -2).tolist() == kc.sort_complex(a, 0).tolist()


def test_sort_complex_stable_on_equal_entries():
    # equal real parts decided by imaginary parts, equal entries keep their places
    a = kc.array([1 + 1j, 0 + 0j, 1 + 1j, 1 + 0j] * 8)
    r = kc.sort_complex(a).tolist()
    assert r == [0j] * 8 + [1 + 0j] * 8 + [1 + 1j] * 16


def test_sort_complex_zero_d_and_short_lanes():
    r = kc.sort_complex(kc.array(2.0))
    assert r.shape == () and not r.is_complex and r.tolist() == 2.0
    c = kc.sort_complex(kc.array(1 + 2j))
    assert c.is_complex and c.tolist() == 1 + 2j
    one = kc.sort_complex(kc.array([[4.0], [1.0]]))
    assert one.is_complex and one.tolist() == [[4 + 0j], [1 + 0j]]
    e = kc.sort_complex(kc.zeros((0, 3)))
    assert e.is_complex and e.shape == (0, 3)


@pytest.mark.parametrize("axis", [2, -3])
def test_sort_complex_axis_out_of_bounds(axis):
    with pytest.raises(ValueError, match="^axis out of bounds$"):
        kc.sort_complex(kc.zeros((2, 2)), axis)


def test_sort_complex_errors():
    with pytest.raises(TypeError) as e:
        kc.sort_complex([1.0])
    assert e.value.__notes__ == ["while processing 'a'"]
    with pytest.raises(TypeError) as e:
        kc.sort_complex(kc.zeros(2), None)
    assert e.value.__notes__ == ["while processing 'axis'"]


def complex_bits(zs):
    return [(bits(z.real), bits(z.imag)) for z in zs]


@pytest.mark.parametrize("kind", ["random", "tied real parts", "few values", "zeros of both signs"])
@pytest.mark.parametrize("n", [300, 2**17 + 5])
def test_sort_complex_long_lanes_match_a_stable_sort(kind, n):
    # contiguous lanes and strided ones (axis 0 of a 2-column array), against Python's stable
    # sort by (real, imaginary); -0.0 equals 0.0 there, so zeros keep their order
    rng = random.Random(n)
    pick = {
        "random": lambda: complex(rng.uniform(-1e3, 1e3), rng.uniform(-1e3, 1e3)),
        "tied real parts": lambda: complex(rng.randrange(4), rng.random()),
        "few values": lambda: complex(rng.choice([0.0, 1.0, -math.inf, 5e-324]), rng.choice([2.0, 0.0, math.inf])),
        "zeros of both signs": lambda: complex(rng.choice([0.0, -0.0, 1.0]), rng.choice([0.0, -0.0])),
    }[kind]
    vals = [pick() for _ in range(n)]
    want = sorted(vals, key=lambda z: (z.real, z.imag))
    flat = kc.sort_complex(kc.array(vals)).tolist()
    assert complex_bits(flat) == complex_bits(want)
    cols = kc.sort_complex(kc.transpose(kc.array([vals, vals[::-1]])), 0).tolist()
    assert complex_bits(r[0] for r in cols) == complex_bits(want)
    assert complex_bits(r[1] for r in cols) == complex_bits(sorted(vals[::-1], key=lambda z: (z.real, z.imag)))


def test_sort_complex_long_real_lane_with_zeros_of_both_signs():
    vals = [(-0.0 if i % 3 else 0.0) if i % 2 else float(i % 11) for i in range(2**17 + 1)]
    r = kc.sort_complex(kc.array(vals)).tolist()
    assert complex_bits(r) == complex_bits(complex(x, 0.0) for x in sorted(vals))


def test_sort_complex_nan_is_a_permutation():
    vals = [complex(NAN if i % 5 == 0 else i % 7, i % 3) for i in range(50)]
    r = kc.sort_complex(kc.array(vals)).tolist()
    assert sorted((z.imag, z.real) for z in r if not math.isnan(z.real)) == sorted(
        (z.imag, z.real) for z in vals if not math.isnan(z.real)
    )


@pytest.mark.parametrize("keys, expected", [
    ([kc.array(5.0)], [0.0]),                       # one element: no key is read as 1-D
    ([kc.zeros((0, 3))], []),                        # no element
    ([kc.array([7.0]), kc.zeros((2, 2))], [0.0]),   # other keys are not read either
])
def test_lexsort_with_fewer_than_two_positions(keys, expected):
    r = kc.lexsort(keys)
    assert r.shape == (len(expected),) and r.tolist() == expected


@pytest.mark.parametrize("kind", ["random", "zeros of both signs", "ties"])
@pytest.mark.parametrize("n", [2, 20, 21, 1000])
def test_sort_complex_real_lanes_match_a_stable_sort(kind, n):
    # Real arrays: rows (contiguous lanes) and columns (strided ones) sorted as their values
    # with 0.0 imaginary parts; the argument keeps its values.
    rng = random.Random(n)
    pick = {
        "random": lambda: rng.uniform(-1.0, 1.0),
        "zeros of both signs": lambda: rng.choice([0.0, -0.0, 2.5]),
        "ties": lambda: float(rng.randrange(5)),
    }[kind]
    rows = [[pick() for _ in range(n)] for _ in range(3)]
    a = kc.array(rows)
    before = [[bits(x) for x in r] for r in a.tolist()]
    by_row = kc.sort_complex(a).tolist()
    for r, got in zip(rows, by_row):
        assert complex_bits(got) == complex_bits(complex(x, 0.0) for x in sorted(r))
    by_column = kc.sort_complex(kc.transpose(a), 0).tolist()
    for c, r in enumerate(rows):
        assert complex_bits(line[c] for line in by_column) == complex_bits(complex(x, 0.0) for x in sorted(r))
    assert complex_bits(kc.sort_complex(kc.array(rows[0])).tolist()) == complex_bits(complex(x, 0.0) for x in sorted(rows[0]))
    assert [[bits(x) for x in r] for r in a.tolist()] == before


@pytest.mark.parametrize("tail", [None, "-0.0 real", "-0.0 imaginary", "nan real", "nan imaginary"])
@pytest.mark.parametrize("n", [21, 24, 25, 27, 64, 65, 1000])
def test_sort_complex_reads_its_argument_where_it_lies(n, tail):
    # Lanes of an argument read in place (whole, a row at an offset, strided: down the eleven
    # columns of a row-major array) or through a copy (a broadcast, a transposed array): each
    # result is that of a fresh array of the same values, the argument keeps its bits, and
    # without NaN the result is Python's stable sort by (real, imaginary). The special value
    # sits in the last entry of each lane, past the last whole vector.
    rng = random.Random(n)
    vals = [complex(rng.choice([0.5, rng.uniform(-1.0, 1.0)]), rng.uniform(-1.0, 1.0)) for _ in range(2 * n + 1)]
    special = {None: None, "-0.0 real": complex(-0.0, 0.25), "-0.0 imaginary": complex(0.5, -0.0),
               "nan real": complex(NAN, 0.25), "nan imaginary": complex(0.5, NAN)}[tail]

    def lane(vs):
        return vs[:-1] + [special] if special is not None else vs

    base = kc.array(lane(vals[1:]))
    rows = kc.array([lane(vals[j:j + n]) for j in (i * (n + 1) // 11 for i in range(11))])
    columns = kc.array([list(r) for r in zip(*rows.tolist())])
    cases = [(base, -1), (rows[1], -1), (kc.broadcast_to(base, (2, 2 * n)), 1), (rows, 1), (columns, 0),
             (kc.transpose(rows), 0)]
    for a, axis in cases:
        before = complex_bits(a.ravel().tolist())
        got = kc.sort_complex(a, axis)
        fresh = kc.sort_complex(kc.array(a.tolist()), axis)
        assert complex_bits(got.ravel().tolist()) == complex_bits(fresh.ravel().tolist())
        assert complex_bits(a.ravel().tolist()) == before
        if a is columns:
            # the same lanes as the rows', through buffers a block of neighbours at a time
            by_rows = kc.sort_complex(rows, 1).tolist()
            assert complex_bits(sum(zip(*got.tolist()), ())) == complex_bits(sum(by_rows, []))
        if tail is None or "nan" not in tail:
            lanes = got.tolist() if axis != 0 or a.ndim == 1 else [list(c) for c in zip(*got.tolist())]
            src = a.tolist() if axis != 0 or a.ndim == 1 else [list(c) for c in zip(*a.tolist())]
            if a.ndim == 1:
                lanes, src = [lanes], [src]
            for g, s in zip(lanes, src):
                assert complex_bits(g) == complex_bits(sorted(s, key=lambda z: (z.real, z.imag)))


@pytest.mark.parametrize("n", [25, 1000])
def test_sort_complex_middle_axis_of_three(n):
    # Lanes strided by 9 under 3 outer positions: blocks of neighbouring lanes never reach past
    # one outer position.
    rng = random.Random(n + 3)
    vals = [[[complex(rng.randrange(40), rng.choice([-0.0, 0.0, rng.random()])) for _ in range(9)] for _ in range(n)]
            for _ in range(3)]
    got = kc.sort_complex(kc.array(vals), 1).tolist()
    for o in range(3):
        for c in range(9):
            want = sorted((vals[o][t][c] for t in range(n)), key=lambda z: (z.real, z.imag))
            assert complex_bits(got[o][t][c] for t in range(n)) == complex_bits(want)


@pytest.mark.parametrize("run", [16, 17, 100, 1000, "all"])
@pytest.mark.parametrize("imag", ["random", "ties", "one value"])
@pytest.mark.parametrize("n", [21, 1000, 2**16, 2**16 + 1])
def test_sort_complex_long_runs_of_one_real_part(run, imag, n):
    # Real parts in runs of one value (shuffled over the lane), imaginary parts distinct, from
    # a few values or all one; also one real part a unit in the last place off inside each run,
    # so the run is not of one value. Against Python's sort by (real, imaginary), exact bits.
    rng = random.Random(f"{run} {imag} {n}")
    m = n if run == "all" else run
    reals = [float(t // m) * 0.75 - 3.0 for t in range(n)]
    pick = {"random": lambda: rng.uniform(-1.0, 1.0), "ties": lambda: float(rng.randrange(7)) - 2.5,
            "one value": lambda: 0.125}[imag]
    vals = [complex(x, pick()) for x in reals]
    off = list(vals)
    for t in range(m // 2, n, m):
        off[t] = complex(math.nextafter(off[t].real, math.inf), off[t].imag)
    for v in (vals, off):
        rng.shuffle(v)
        got = kc.sort_complex(kc.array(v)).tolist()
        assert complex_bits(got) == complex_bits(sorted(v, key=lambda z: (z.real, z.imag)))
