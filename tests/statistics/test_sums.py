"""sum, mean and prod: summation order, shapes, errors, pool and lock behaviour; the
registration of the statistics functions."""
import math
import random

import pytest

import kel_core as kc
from helpers import INF, NAN, Indexy, assert_fails, bits, probe_writes_during, values

# Built from the registration table in its order; a name whose function is not built yet is
# passed over.
TABLE = [
    ("sum", "(x, axis=None, keepdims=False)"), ("prod", "(x, axis=None, keepdims=False)"),
    ("mean", "(x, axis=None, keepdims=False)"), ("std", "(x, axis=None, ddof=0, keepdims=False)"),
    ("var", "(x, axis=None, ddof=0, keepdims=False)"), ("min", "(x, axis=None, keepdims=False)"),
    ("max", "(x, axis=None, keepdims=False)"), ("argmin", "(x)"), ("argmax", "(x)"),
    ("median", "(x, axis=None)"), ("average", "(a, axis=None, weights=None, returned=False)"),
    ("percentile", "(x, q, axis=None, keepdims=False)"), ("ptp", "(x, axis=None)"),
    ("histogram", "(a, bins=10, range=None)"), ("histogram2d_qz", "(x, y, bins=10)"),
    ("corrcoef_qz", "(a)"), ("cov", "(a, rowvar=True)"), ("bincount", "(x, minlength=0)"),
    ("gradient", "(f)"), ("diff", "(a, n=1, axis=...)"), ("trapz", "(y, dx=1.0)"),
    ("digitize", "(x, bins)"), ("argmax_axis", "(a, axis=None)"), ("argmin_axis", "(a, axis=None)"),
    ("nan_to_num", "(x, nan=0.0, posinf=None, neginf=None)"),
    ("ediff1d", "(ary, to_end=None, to_begin=None)"), ("trim_zeros", '(filt, trim="fb")'),
    ("bincount_weighted", "(x, weights, minlength=0)"), ("nansum", "(x, axis=None, keepdims=False)"),
    ("nanprod", "(x, axis=None, keepdims=False)"), ("nanmax", "(x, axis=None, keepdims=False)"),
    ("nanmin", "(x, axis=None, keepdims=False)"), ("nanmean", "(x, axis=None, keepdims=False)"),
    ("nanvar", "(x, axis=None, ddof=0, keepdims=False)"),
    ("nanstd", "(x, axis=None, ddof=0, keepdims=False)"), ("nanargmax_axis", "(a, axis=None)"),
    ("nanargmin_axis", "(a, axis=None)"), ("nancumsum", "(x, axis=None)"),
    ("nancumprod", "(x, axis=None)"),
]
CORE = ["sum", "prod", "mean", "std", "var", "min", "max", "argmin", "argmax", "ptp", "argmax_axis",
        "argmin_axis"]
METHODS = [
    ("sum", "($self, axis=None, keepdims=False)"), ("mean", "($self, axis=None, keepdims=False)"),
    ("prod", "($self, axis=None, keepdims=False)"), ("std", "($self, axis=None, ddof=0, keepdims=False)"),
    ("var", "($self, axis=None, ddof=0, keepdims=False)"), ("min", "($self, axis=None, keepdims=False)"),
    ("max", "($self, axis=None, keepdims=False)"), ("argmin", "($self)"), ("argmax", "($self)"),
    ("cumsum", "($self, axis=None)"), ("cumprod", "($self, axis=None)"),
]


def a(rows):
    return kc.array(rows)


def test_registration_order_in_all():
    built = [n for n, _ in TABLE if hasattr(kc, n)]
    assert set(CORE) <= set(built)
    names = list(kc.__all__)
    start = names.index(built[0])
    assert names[start:start + len(built)] == built
    following = names[start + len(built):]
    if "sort" in names:
        assert following[0] == "sort"
    assert names.index("add") < start  # after the module body's own list


@pytest.mark.parametrize("name, sig", TABLE)
def test_function_objects(name, sig):
    if not hasattr(kc, name):
        pytest.skip(f"{name} not built")
    f = getattr(kc, name)
    assert f.__name__ == name
    assert f.__module__ == "kel_core"
    assert f.__self__ is kc
    assert f.__text_signature__ == sig
    if name in CORE:
        assert f.__doc__ is None  # no description after the signature


@pytest.mark.parametrize("name, sig", METHODS)
def test_method_signatures(name, sig):
    m = getattr(kc.ndarray, name)
    assert m.__text_signature__ == sig and m.__doc__ is None


# ---- summation order ----------------------------------------------------------------------

# Left to right gives 1.0, pairwise 0.0, the eight partial sums (p0+p4)+(p1+p5)+... 2.0.
X8 = [1e100, 1.0, 0.0, 0.0, -1e100, 1.0, 0.0, 0.0]
# Eight partials 2.0, left to right 0.0.
X8R = X8[::-1]


def test_eight_partial_sums_over_contiguous_storage():
    assert kc.sum(a(X8)).item() == 2.0
    assert kc.mean(a(X8)).item() == 0.25
    assert a(X8).sum().item() == 2.0
    assert kc.sum(a([1e16] + [1.0] * 7)).item() == 1.0000000000000006e16


def test_sum_along_an_axis_follows_the_smallest_stride():
    # (8, 1): both strides are 1, the later axis wins, so axis 0 adds one-element sub-arrays
    assert kc.sum(a([[1e16]] + [[1.0]] * 7), 0).tolist() == [1e16]
    assert kc.sum(a([[v] for v in X8]), 0).tolist() == [1.0]
    assert kc.sum(a([X8]), 1).tolist() == [2.0]
    rows_c = a([X8, X8R])
    rows_f = a([list(p) for p in zip(X8, X8R)]).T  # the same values stored column-major
    assert rows_c.tolist() == rows_f.tolist()
    assert kc.sum(rows_c, 1).tolist() == [2.0, 2.0]  # lanes along the unit stride
    assert kc.sum(rows_f, 1).tolist() == [1.0, 0.0]  # sub-arrays added in order
    assert kc.sum(rows_f, -1).tolist() == [1.0, 0.0]
    assert kc.mean(rows_c, 1).tolist() == [0.25, 0.25]
    assert kc.mean(rows_f, 1).tolist() == [0.125, 0.0]
    assert rows_f.sum(1).tolist() == [1.0, 0.0]


def test_whole_array_sum_walks_the_storage_order():
    m = a([[1e100, 1.0, -1e100, 0.0], [1.0, 0.0, 0.0, 0.0]])
    assert kc.sum(m).item() == 0.0
    assert kc.sum(m.T).item() == 0.0  # column-major block, same storage order
    assert kc.sum(a(m.T.tolist())).item() == 2.0  # the transpose's values in row-major storage
    assert kc.mean(m.T).item() == 0.0


def test_signed_zero_and_complex():
    assert bits(kc.sum(a([-0.0])).item()) == bits(0.0)
    assert bits(kc.prod(a([-0.0])).item()) == bits(-0.0)
    z = a([1 + 2j, 3 + 4j])
    for f, want in ((kc.sum, 4.0), (kc.mean, 2.0), (kc.prod, 3.0)):
        r = f(z)
        assert not r.is_complex and r.shape == () and r.item() == want


def test_prod_multiplies_left_to_right():
    xs = [1e200, 1e200, 1e-200, 1e-200]
    # left to right overflows to inf; the inf then stays
    assert kc.prod(a(xs)).item() == INF
    assert kc.prod(a([[1e200, 3.0], [1e200, 5.0], [1e-200, 7.0]]), 0).tolist() == [INF, 105.0]


@pytest.mark.parametrize(
    "data, s, p, m",
    [
        ([], 0.0, 1.0, 0.0),
        ([NAN, 1.0], NAN, NAN, NAN),
        ([INF, -INF], NAN, -INF, NAN),
        ([INF, 1.0], INF, INF, INF),
        ([[1.0, 2.0], [3.0, 4.0]], 10.0, 24.0, 2.5),
    ],
)
def test_whole_array_values(data, s, p, m):
    x = a(data)
    for f, want in ((kc.sum, s), (kc.prod, p), (kc.mean, m)):
        r = f(x)
        assert r.shape == () and (r.item() == want or (want != want and r.item() != r.item()))


# ---- shapes -----------------------------------------------------------------------------

@pytest.mark.parametrize(
    "shape, axis, keepdims, out",
    [
        ((2, 3), None, False, ()),
        ((2, 3), None, True, (1, 1)),
        ((2, 3), 1, False, (2,)),
        ((2, 3), -1, True, (2, 1)),
        ((2, 3), -2, False, (3,)),
        ((2, 3, 4), 1, True, (2, 1, 4)),
        ((4,), 0, False, ()),
        ((4,), 0, True, (1,)),
        ((), None, False, ()),
        ((), None, True, ()),
        ((0, 3), None, True, (1, 1)),
        ((0, 3), 1, False, (0,)),
        ((0, 3), 1, True, (0, 1)),
    ],
)
@pytest.mark.parametrize("name", ["sum", "prod", "mean", "min", "max", "var", "std"])
def test_result_shapes(name, shape, axis, keepdims, out):
    x = kc.ones(shape)
    r = getattr(kc, name)(x, axis=axis, keepdims=keepdims)
    assert r.shape == out
    assert getattr(x, name)(axis=axis, keepdims=keepdims).shape == out


def test_axis_values_and_kept_shape():
    x = a([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    assert kc.sum(x, 0).tolist() == [5.0, 7.0, 9.0]
    assert kc.sum(x, 1, True).tolist() == [[6.0], [15.0]]
    assert kc.sum(x, keepdims=True).tolist() == [[21.0]]
    assert kc.mean(x, axis=-1).tolist() == [2.0, 5.0]
    assert kc.prod(x, 1).tolist() == [6.0, 120.0]
    assert kc.prod(x, 0, keepdims=True).tolist() == [[4.0, 10.0, 18.0]]
    t = a([[[12.0 * i + 4.0 * j + k for k in range(4)] for j in range(3)] for i in range(2)])
    assert kc.sum(t, 1).tolist() == [[12.0, 15.0, 18.0, 21.0], [48.0, 51.0, 54.0, 57.0]]
    assert kc.sum(t.T, 1).tolist() == kc.sum(a(t.T.tolist()), 1).tolist()
    assert kc.prod(t.T, 2).tolist() == kc.prod(a(t.T.tolist()), 2).tolist()


def test_empty_axis():
    z = kc.zeros((2, 0))
    assert kc.sum(z, 1).tolist() == [0.0, 0.0]
    assert kc.prod(z, 1).tolist() == [1.0, 1.0]
    assert kc.sum(z, 0).shape == (0,)
    with pytest.raises(ValueError, match="^Invalid axis$"):
        kc.mean(z, 1)
    assert kc.mean(z, 0).shape == (0,)


# ---- errors ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "name, shape, axis, text",
    [
        ("sum", (2, 3), 2, "axis 2 is out of range for an array of 2 dimensions"),
        ("sum", (2, 3), -3, "axis -3 is out of range for an array of 2 dimensions"),
        ("prod", (2, 3), 5, "axis 5 is out of range for an array of 2 dimensions"),
        ("sum", (), 0, "axis 0 is out of range for an array of 0 dimensions"),
        ("prod", (), -1, "axis -1 is out of range for an array of 0 dimensions"),
        ("mean", (2, 3), 2, "Invalid axis"),
        ("mean", (), 0, "Invalid axis"),
    ],
)
def test_axis_out_of_range(name, shape, axis, text):
    x = kc.ones(shape)
    for call in (lambda: getattr(kc, name)(x, axis), lambda: getattr(x, name)(axis)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == text


@pytest.mark.parametrize("name", ["sum", "prod", "mean"])
def test_argument_errors(name):
    f = getattr(kc, name)
    x = a([1.0, 2.0])
    cases = [
        (lambda: f([1.0]), TypeError, "'list' object is not an instance of 'ndarray'", "x"),
        (lambda: f(x, 1.5), TypeError, "'float' object cannot be interpreted as an integer", "axis"),
        (lambda: f(x, 2**63), OverflowError, None, "axis"),
        (lambda: f(x, keepdims=None), TypeError, "'None' is not an instance of 'bool'", "keepdims"),
        (lambda: f(x, keepdims=1), TypeError, "'int' object is not an instance of 'bool'", "keepdims"),
        # axis conversion comes before keepdims, and both before the axis range
        (lambda: f(x, "a", keepdims=1), TypeError, None, "axis"),
        (lambda: f(x, 7, keepdims=None), TypeError, None, "keepdims"),
        (lambda: getattr(x, name)(keepdims=0), TypeError, None, "keepdims"),
    ]
    for call, kind, text, param in cases:
        assert_fails(call, kind, text, param)
    assert f(x, Indexy(0)).item() == f(x).item()


def test_exclusively_borrowed_input(exclusive):
    x = a([1.0, 2.0])
    for call in (lambda: kc.sum(x), lambda: x.mean(), lambda: kc.prod(x, 0)):
        box = exclusive(x, call)
        assert isinstance(box["error"], RuntimeError)
        assert str(box["error"]) == "Already mutably borrowed"


# ---- pool and lock ----------------------------------------------------------------------

def lane_product(xs):
    p = 1.0
    for v in xs:
        p = p * v
    return p


def test_prod_along_an_axis_does_not_depend_on_the_worker_count():
    rng = random.Random(11)
    rows = [[rng.uniform(0.5, 1.5) for _ in range(300)] for _ in range(70)]
    x = a(rows)
    want0 = [lane_product(col) for col in zip(*rows)]
    want1 = [lane_product(r) for r in rows]
    old = kc.get_num_threads()
    try:
        seen = []
        for n in (1, max(2, kc.get_num_cpus())):
            kc.set_num_threads(n)
            seen.append([values(kc.prod(x, 0)), values(kc.prod(x, 1)), values(x.T.prod(0)), values(x.prod(-1))])
    finally:
        kc.set_num_threads(old)
    assert [list(map(bits, v)) for v in seen[0]] == [list(map(bits, v)) for v in seen[1]]
    assert [bits(v) for v in seen[0][0]] == [bits(v) for v in want0]
    assert [bits(v) for v in seen[0][1]] == [bits(v) for v in want1]
    assert [bits(v) for v in seen[0][2]] == [bits(v) for v in want1]


def test_a_long_sum_keeps_its_borrow_without_the_lock():
    """The module sum runs without the interpreter lock; an in-place write from another
    thread meanwhile is refused. The probe write is out of range, so when the array happens
    to be free it fails with IndexError and changes nothing."""
    for n in (1 << 22, 1 << 24, 1 << 25):
        x = kc.ones((n,))
        for _attempt in range(3):
            refused, out_of_range, r = probe_writes_during(x, n, lambda: [kc.sum(x) for _ in range(4)][-1])
            assert out_of_range <= {"Index out of bounds"}
            if refused:
                assert refused == {"Already borrowed"}
                assert r.item() == float(n)
                x[0] = 2.0  # free again
                assert x[0] == 2.0
                return
    pytest.fail("the sum never overlapped the probe")


def test_functions_and_methods_agree():
    rng = random.Random(4)
    x = a([[rng.uniform(-1, 1) for _ in range(37)] for _ in range(5)])
    for name in ("sum", "mean", "prod"):
        for axis in (None, 0, 1, -1):
            for src in (x, x.T):
                f = getattr(kc, name)(src, axis=axis)
                m = getattr(src, name)(axis=axis)
                assert [bits(v) for v in values(f)] == [bits(v) for v in values(m)]
    assert math.isclose(kc.mean(x).item(), kc.sum(x).item() / 185)


@pytest.mark.parametrize("shape, axis", [((3, 5, 130), 1), ((3, 5, 130), 0), ((4, 9, 3), 2), ((2, 70, 1), 1)])
def test_prod_lanes_across_outer_blocks(shape, axis):
    rng = random.Random(sum(shape) + axis)
    n0, n1, n2 = shape
    data = [[[rng.uniform(0.5, 1.5) for _ in range(n2)] for _ in range(n1)] for _ in range(n0)]
    x = a(data)

    def lane(i, j, k):  # the lane through (i, j, k) along `axis`, in axis order
        if axis == 0:
            return [data[t][j][k] for t in range(n0)]
        if axis == 1:
            return [data[i][t][k] for t in range(n1)]
        return data[i][j]

    idx = [(i, j, k) for i in range(n0) for j in range(n1) for k in range(n2)]
    want = []
    for i, j, k in idx:
        if (i, j, k)[axis] == 0:
            want.append(bits(lane_product(lane(i, j, k))))
    old = kc.get_num_threads()
    try:
        for n in (1, 3, max(2, kc.get_num_cpus())):
            kc.set_num_threads(n)
            assert [bits(v) for v in values(kc.prod(x, axis))] == want
            assert [bits(v) for v in values(x.prod(axis, True))] == want
    finally:
        kc.set_num_threads(old)
