import pytest

import kel_core as kc
from helpers import NAN, bits, notes

I64_MIN, I64_MAX = -(2**63), 2**63 - 1


def grid(rows, cols):
    return kc.reshape(kc.arange(0, rows * cols, 1), (rows, cols))


# ---- diag ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "k, expect",
    [(0, [1, 5]), (1, [2, 6]), (2, [3]), (-1, [4]), (3, []), (-2, []), (I64_MAX, []), (I64_MIN, [])],
)
def test_diag_takes_a_diagonal(k, expect):
    v = kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    r = kc.diag(v, k)
    assert r.shape == (len(expect),) and r.tolist() == [float(x) for x in expect]
    assert kc.diag(kc.transpose(v), -k if k > I64_MIN else 0).tolist() == (r.tolist() if k > I64_MIN else [1.0, 5.0])


@pytest.mark.parametrize(
    "v, k, expect",
    [
        ([1.0, 2.0], 0, [[1, 0], [0, 2]]),
        ([1.0, 2.0], 1, [[0, 1, 0], [0, 0, 2], [0, 0, 0]]),
        ([1.0, 2.0], -1, [[0, 0, 0], [1, 0, 0], [0, 2, 0]]),
        (5.0, 0, [[5]]),
        (5.0, -1, [[0, 0], [5, 0]]),
        ([[[1.0, 2.0], [3.0, 4.0]]], 0, [[1, 0, 0, 0], [0, 2, 0, 0], [0, 0, 3, 0], [0, 0, 0, 4]]),
        ([], 0, []),
        ([], 2, [[0, 0], [0, 0]]),
    ],
)
def test_diag_builds_a_matrix(v, k, expect):
    r = kc.diag(kc.array(v), k)
    assert r.ndim == 2 and r.shape[0] == r.shape[1] == len(expect)
    assert r.tolist() == [[float(x) for x in row] for row in expect]


def test_diag_refuses_impossible_squares_before_allocating():
    with pytest.raises(ValueError, match="overflow"):
        kc.diag(kc.array([1.0]), I64_MIN)
    with pytest.raises(ValueError, match="overflow"):
        kc.diag(kc.array([1.0]), 2**32)  # (2^32 + 1)^2 > 2^63 - 1
    with pytest.raises(MemoryError):
        kc.diag(kc.array([1.0]), 2**30 + 5)  # past 2^60 elements
    r = kc.diag(kc.array([1 + 2j]))
    assert r.tolist() == [[1.0]] and not r.is_complex


# ---- triangle indices ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "fn, args, rows, cols",
    [
        (kc.tril_indices, (3,), [0, 1, 1, 2, 2, 2], [0, 0, 1, 0, 1, 2]),
        (kc.tril_indices, (3, -1), [1, 2, 2], [0, 0, 1]),
        (kc.tril_indices, (3, 1), [0, 0, 1, 1, 1, 2, 2, 2], [0, 1, 0, 1, 2, 0, 1, 2]),
        (kc.tril_indices, (2, 0, 3), [0, 1, 1], [0, 0, 1]),
        (kc.tril_indices, (3, 0, 0), [], []),
        (kc.tril_indices, (0,), [], []),
        (kc.tril_indices, (2, 5), [0, 0, 1, 1], [0, 1, 0, 1]),
        (kc.tril_indices, (2, -5), [], []),
        (kc.triu_indices, (3,), [0, 0, 0, 1, 1, 2], [0, 1, 2, 1, 2, 2]),
        (kc.triu_indices, (3, 1), [0, 0, 1], [1, 2, 2]),
        (kc.triu_indices, (2, -5), [0, 0, 1, 1], [0, 1, 0, 1]),
        (kc.triu_indices, (3, 0, 2), [0, 0, 1], [0, 1, 1]),
        (kc.triu_indices, (2, 5), [], []),
        # offsets at the ends of the signed range: no wrap-around
        (kc.tril_indices, (2, I64_MAX, 2), [0, 0, 1, 1], [0, 1, 0, 1]),
        (kc.tril_indices, (2, I64_MIN, 2), [], []),
        (kc.triu_indices, (2, I64_MAX, 2), [], []),
        (kc.triu_indices, (2, I64_MIN, 2), [0, 0, 1, 1], [0, 1, 0, 1]),
        # the last rows of a huge matrix, in 128-bit arithmetic
        (kc.triu_indices, (2**64 - 1, 0, 1), [0], [0]),
        (kc.triu_indices, (2, I64_MAX, 2**63 + 1), [0, 0, 1], [2**63 - 1, 2**63, 2**63]),
    ],
)
def test_triangle_indices(fn, args, rows, cols):
    r, c = fn(*args)
    assert r.tolist() == [float(x) for x in rows]
    assert c.tolist() == [float(x) for x in cols]


def triangle(upper, n, k, m):
    pairs = [(i, j) for i in range(n) for j in range(m) if (j - i >= k if upper else j - i <= k)]
    return [float(i) for i, _ in pairs], [float(j) for _, j in pairs]


@pytest.mark.parametrize("upper", [False, True])
@pytest.mark.parametrize("n, k, m", [(37, 0, 37), (40, 3, 61), (61, -4, 40), (9, 0, 2), (2, -1, 9), (33, 31, 66)])
def test_triangle_indices_rows_of_every_length(upper, n, k, m):
    # rows of odd and even lengths, starting at odd and even columns
    r, c = (kc.triu_indices if upper else kc.tril_indices)(n, k, m)
    assert (r.tolist(), c.tolist()) == triangle(upper, n, k, m)


@pytest.mark.parametrize("k", [2**53 - 3, 2**53 - 2, 2**53 + 1])
def test_triangle_columns_past_two_to_the_53_round_one_by_one(k):
    # each column is the nearest float of its integer, not a running float sum
    r, c = kc.triu_indices(2, k, k + 6)
    assert r.tolist() == [0.0] * 6 + [1.0] * 5
    assert c.tolist() == [float(j) for j in range(k, k + 6)] + [float(j) for j in range(k + 1, k + 6)]


def test_triangle_indices_sizes():
    for fn in (kc.tril_indices, kc.triu_indices):
        r, c = fn(2**63, 0, 0)  # nothing to visit
        assert r.shape == c.shape == (0,)
        with pytest.raises(MemoryError):
            fn(2**63, 0 if fn is kc.tril_indices else I64_MIN, 1)  # one pair in each of 2^63 rows
        with pytest.raises(MemoryError):
            fn(2**64 - 1, 0, 2**64 - 1)
    with pytest.raises(OverflowError) as e:
        kc.tril_indices(-1)
    assert notes(e.value) == ["while processing 'n'"]
    with pytest.raises(TypeError) as e:
        kc.triu_indices(3, 0, 1.5)
    assert notes(e.value) == ["while processing 'm'"]


# ---- ravel_multi_index ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "coords, dims, kw, expect",
    [
        ([[0, 1, 2], [1, 2, 3]], (3, 4), {}, [1, 6, 11]),
        ([[0, 1, 2], [1, 2, 3]], (3, 4), {"order": "F"}, [3, 7, 11]),
        ([[0, 1, 2], [1, 2, 3]], (3, 4), {"order": "c"}, [3, 7, 11]),
        ([[0, 1, 2], [1, 2, 3]], (3, 4), {"order": ""}, [3, 7, 11]),
        ([[3]], (3,), {"mode": "wrap"}, [0]),
        ([[3]], (3,), {"mode": "clip"}, [2]),
        ([[-1]], (3,), {"mode": "wrap"}, [2]),
        ([[-1]], (3,), {"mode": "clip"}, [0]),
        ([[-7]], (3,), {"mode": "wrap"}, [2]),
        ([[2.9, -0.5, NAN]], (3,), {}, [2, 0, 0]),
        ([[1e300, -1e300]], (3,), {"mode": "clip"}, [2, 0]),  # saturated coordinates
        ([[1e300, -1e300]], (5,), {"mode": "wrap"}, [(2**63 - 1) % 5, (-(2**63)) % 5]),
        ([[1.0]], (3, 4), {}, [4]),  # dims without an array count in the place values only
        ([[1, 2], [3, 4, 9]], (3, 5), {}, [8, 14]),  # elements beyond the first array's count
    ],
)
def test_ravel_multi_index(coords, dims, kw, expect):
    r = kc.ravel_multi_index([kc.array([float(v) for v in c]) for c in coords], dims, **kw)
    assert r.shape == (len(expect),) and r.tolist() == [float(v) for v in expect]


def _coord(k, n, length):
    # valid coordinates of every kind: truncated toward zero, NaN as 0, just below the axis
    kinds = [lambda i: float(i % length), lambda i: -0.99, lambda i: NAN, lambda i: length - 0.01,
             lambda i: float((i * 7 + k) % length) + 0.5]
    return [kinds[(i + k) % len(kinds)](i) for i in range(n)]


def _ravel_ref(cols, dims, c_order=True):
    out = []
    for row in zip(*cols):
        index, place = 0, 1
        axes = range(len(dims) - 1, -1, -1) if c_order else range(len(dims))
        places = {}
        for ax in axes:
            places[ax] = place
            place *= dims[ax]
        for d, x in enumerate(row):
            index += (0 if x != x else int(x)) * places[d]
        out.append(float(index))
    return out


@pytest.mark.parametrize("dims", [(7,), (5, 9), (3, 4, 5), (6, 2, 3, 2), (4, 6, 5)])
@pytest.mark.parametrize("n", [1, 255, 256, 1001, 1100])
@pytest.mark.parametrize("order", ["C", "F"])
def test_ravel_multi_index_raise_matches_the_definition(dims, n, order):
    cols = [_coord(k, n, dims[k]) for k in range(len(dims))]
    if dims == (4, 6, 5):
        cols = cols[:2]  # fewer coordinate arrays than dims
    r = kc.ravel_multi_index([kc.array(c) for c in cols], dims, "raise", order)
    assert r.tolist() == _ravel_ref(cols, dims, order == "C")
    # transposed coordinate matrices are read in their row-major order
    if n % 11 == 0:
        t = [kc.transpose(kc.reshape(kc.array(c), (11, n // 11))) for c in cols]
        flat = [sum(([c[i * (n // 11) + j] for i in range(11)] for j in range(n // 11)), []) for c in cols]
        assert kc.ravel_multi_index(t, dims, "raise", order).tolist() == _ravel_ref(flat, dims, order == "C")


@pytest.mark.parametrize("bad", [3.0, -1.0, -1.0000001, float("inf"), float("-inf"), 2.0**63, -(2.0**64), 1e300])
@pytest.mark.parametrize("at", [0, 255, 256, 999])
@pytest.mark.parametrize("axis", [0, 1])
def test_ravel_multi_index_raise_refuses_any_entry_outside(bad, at, axis):
    dims = (3, 4) if axis == 0 else (4, 3)
    cols = [[2.0] * 1000 for _ in range(2)]
    cols[axis][at] = bad
    with pytest.raises(ValueError) as e:
        kc.ravel_multi_index([kc.array(c) for c in cols], dims)
    assert str(e.value) == "invalid entry in coordinates array"
    cols3 = [[0.0] * 1000, [1.0] * 1000, [2.0] * 1000]
    cols3[2 - axis][at] = bad
    with pytest.raises(ValueError):
        kc.ravel_multi_index([kc.array(c) for c in cols3], (3, 3, 3))


def test_ravel_multi_index_of_0d_coordinates():
    r = kc.ravel_multi_index((kc.array(1.0), kc.array(2.0)), [3, 4])
    assert r.shape == () and r.tolist() == 6.0


@pytest.mark.parametrize(
    "coords, dims, mode, text",
    [
        ([[3]], (3,), "raise", "invalid entry in coordinates array"),
        ([[3]], (3,), "WRAP", "invalid entry in coordinates array"),
        ([[3]], (3,), "foo", "invalid entry in coordinates array"),
        ([[-1]], (3,), "raise", "invalid entry in coordinates array"),
        ([[0]], (0,), "raise", "invalid entry in coordinates array"),
        ([], (3,), "raise", "invalid multi_index or dims"),
        ([[0], [0]], (3,), "raise", "invalid multi_index or dims"),
        ([[0, 1], [0]], (3, 3), "raise", "invalid multi_index or dims"),
        ([[0]], (3, 0), "wrap", "invalid multi_index or dims"),
        ([[0]], (0,), "clip", "invalid multi_index or dims"),
        ([[0]], (2**62, 4), "raise", "dims too large"),
        ([[0]], (2**63,), "raise", "dims too large"),
        ([[0], [0], [0]], (0, 2**40, 2**40), "raise", "dims too large"),
        ([[0]], (2**64 - 1,), "clip", "dims too large"),
        # the size refusal comes before any point is read
        ([[99]], (2**62, 4), "raise", "dims too large"),
    ],
)
def test_ravel_multi_index_refusals(coords, dims, mode, text):
    with pytest.raises(ValueError) as e:
        kc.ravel_multi_index([kc.array([float(v) for v in c]) for c in coords], dims, mode)
    assert str(e.value) == text


@pytest.mark.parametrize(
    "args, exc, note",
    [
        (("ab", (3,)), TypeError, "multi_index"),
        (([[0.0]], (3,)), TypeError, "multi_index"),
        (([kc.zeros(1)], (-1,)), OverflowError, "dims"),
        (([kc.zeros(1)], "3"), TypeError, "dims"),
        (([kc.zeros(1)], (3,), 1), TypeError, "mode"),
        (([kc.zeros(1)], (3,), "raise", None), TypeError, "order"),
    ],
)
def test_ravel_multi_index_argument_errors(args, exc, note):
    with pytest.raises(exc) as e:
        kc.ravel_multi_index(*args)
    assert notes(e.value) == [f"while processing '{note}'"]


def test_ravel_multi_index_doc():
    assert kc.ravel_multi_index.__doc__ == "将多维坐标转换为扁平索引"


# ---- unravel_index ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "indices, shape, order, expect",
    [
        ([22, 41, 37], (7, 6), "C", [[3, 6, 6], [4, 5, 1]]),
        ([22, 41, 37], (7, 6), "F", [[1, 6, 2], [3, 5, 5]]),
        ([22, 41, 37], (7, 6), "c", [[1, 6, 2], [3, 5, 5]]),
        ([7], (2, 3), "C", [[0], [1]]),  # wraps past the product
        ([-1], (2, 3), "C", [[0], [-1]]),
        ([-4], (2, 3), "C", [[-1], [-1]]),
        ([2.9, NAN], [4], "C", [[2, 0]]),
        ([1e300], (2**63 - 1,), "C", [[0]]),
        ([], (0, 3), "C", [[], []]),
        ([5], (), "C", []),
    ],
)
def test_unravel_index(indices, shape, order, expect):
    out = kc.unravel_index(kc.array([float(v) for v in indices]), shape, order)
    assert [a.tolist() for a in out] == [[float(v) for v in e] for e in expect]


def test_unravel_index_shapes_and_refusals():
    out = kc.unravel_index(kc.array(5.0), (2, 3))
    assert [a.shape for a in out] == [(), ()] and [a.tolist() for a in out] == [1.0, 2.0]
    assert [a.shape for a in kc.unravel_index(kc.zeros((2, 2)), (2, 3))] == [(4,), (4,)]
    for shape in ((2, 0), (2**63,), (2**64 - 1, 2)):
        with pytest.raises(ValueError) as e:
            kc.unravel_index(kc.zeros(1), shape)
        assert str(e.value) == "unravel_index: invalid shape"
    with pytest.raises(TypeError) as e:
        kc.unravel_index(kc.zeros(1), "23")
    assert notes(e.value) == ["while processing 'shape'"]
    with pytest.raises(OverflowError) as e:
        kc.unravel_index(kc.zeros(1), (2, -1))
    assert notes(e.value) == ["while processing 'shape'"]


# ---- choose -------------------------------------------------------------------------------------


def row(*v):
    return kc.array([float(x) for x in v])


@pytest.mark.parametrize(
    "a, choices, expect",
    [
        (row(0, 1, 2, 1), [row(10, 11, 12, 13), row(20, 21, 22, 23), row(30, 31, 32, 33)], [10, 21, 32, 23]),
        (row(0, 1, 0), [row(1, 2, 3), kc.array(5.0)], [1, 5, 3]),
        (row(0, 1, 0), [row(1, 2, 3), kc.array([[5.0]])], [1, 5, 3]),  # one element, any shape
        (row(-1, NAN, 1.9), [row(1, 2, 3), row(7, 8, 9)], [1, 2, 9]),
        (row(0, 0, 0, 0), [row(7, 8)], [7, 8, 8, 8]),  # a coordinate past the end reads the last
        (row(0, 1), [row(7, 8), kc.zeros(0)], [7, 0]),
        (row(-float("inf"), 1, -1e300, 0.5), [row(1, 2, 3, 4), kc.array(6.0)], [1, 6, 3, 4]),
        # one choice that needs coordinates among choices that do not
        (row(0, 1, 2, 1), [row(1, 2, 3, 4), row(7, 8), kc.array(5.0)], [1, 8, 5, 8]),
    ],
)
def test_choose_rules(a, choices, expect):
    assert kc.choose(a, choices).tolist() == [float(v) for v in expect]


def test_choose_broadcasts_against_a():
    a = kc.zeros((2, 3))
    assert kc.choose(a, [row(1, 2, 3)]).tolist() == [[1.0, 2.0, 3.0]] * 2
    assert kc.choose(a, [kc.array([[1.0], [2.0]])]).tolist() == [[1.0] * 3, [2.0] * 3]
    assert kc.choose(a, [kc.reshape(kc.arange(1, 7, 1), (1, 2, 3))]).tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    t = kc.transpose(kc.array([[9.0, 8.0, 7.0], [6.0, 5.0, 4.0]]))
    assert kc.choose(kc.zeros((3, 2)), [t]).tolist() == [[9.0, 6.0], [8.0, 5.0], [7.0, 4.0]]
    assert kc.choose(a, [a]).tolist() == [[0.0] * 3] * 2  # a itself as a choice


@pytest.mark.parametrize(
    "a, choices, exc, text, note",
    [
        (row(0), [], ValueError, "choose: need at least one choice", []),
        (row(0), (row(1),), TypeError, "'tuple' object is not an instance of 'list'", ["while processing 'choices'"]),
        (row(0), [row(1), 2.0], TypeError, "'float' object is not an instance of 'ndarray'", []),
        (row(0, 3), [row(1), row(2), row(3)], ValueError, "choose: index 3 out of range [0, 3)", []),
        (row(1e300), [row(1)], ValueError, f"choose: index {2**64 - 1} out of range [0, 1)", []),
        (row(0, 2.0**63), [row(1, 2)], ValueError, f"choose: index {2**63} out of range [0, 1)", []),
        (row(0, 2.0**64 - 2048), [row(1, 2)], ValueError, f"choose: index {2**64 - 2048} out of range [0, 1)", []),
        (row(0, float("inf")), [row(1, 2)], ValueError, f"choose: index {2**64 - 1} out of range [0, 1)", []),
        (row(0, 2), [row(1, 2), row(7, 8)], ValueError, "choose: index 2 out of range [0, 2)", []),
        (row(0, 2), [row(1, 2), row(7)], ValueError, "choose: index 2 out of range [0, 2)", []),
        (row(0, 0, 0, 3), [row(1, 2)], ValueError, "choose: index 3 out of range [0, 1)", []),
        (kc.transpose(kc.zeros((2, 3))), [row(1)], ValueError, "choose requires contiguous a", []),
    ],
)
def test_choose_errors(a, choices, exc, text, note):
    with pytest.raises(exc) as e:
        kc.choose(a, choices)
    assert str(e.value) == text
    assert notes(e.value) == note


# ---- ndarray.diagonal and ndarray.trace -------------------------------------------------------------


@pytest.mark.parametrize(
    "shape, kw, expect",
    [
        ((3, 3), {}, [0, 4, 8]),
        ((3, 3), {"offset": -1}, [3, 7]),
        ((2, 5), {"offset": 1}, [1]),  # min(2, 5) - 1 elements
        ((2, 5), {"offset": 2}, []),
        ((3, 3), {"offset": I64_MIN}, []),
        ((2, 3, 3), {"axis1": 1, "axis2": 2}, [0, 4, 8]),
        ((2, 3, 3), {"axis1": 1, "axis2": 1}, [0, 3, 6]),
        ((3, 2), {"axis1": 1, "axis2": 0}, [0, 3]),
    ],
)
def test_diagonal_and_trace_methods(shape, kw, expect):
    n = 1
    for s in shape:
        n *= s
    a = kc.reshape(kc.arange(0, n, 1), shape)
    d = a.diagonal(**kw)
    assert d.shape == (len(expect),) and d.tolist() == [float(v) for v in expect]
    t = a.trace(**kw)
    assert type(t) is float and t == float(sum(expect))
    if not expect:
        assert bits(t) == bits(-0.0)


@pytest.mark.parametrize(
    "a, kw, exc, text",
    [
        (kc.zeros(3), {}, ValueError, "diagonal requires at least 2-D array"),
        (kc.zeros((2, 2)), {"axis1": 5}, ValueError, "axis1 out of bounds"),
        (kc.zeros((2, 2)), {"axis1": 5, "axis2": 7}, ValueError, "axis1 out of bounds"),
        (kc.zeros((2, 2)), {"axis2": 2}, ValueError, "axis2 out of bounds"),
        (kc.zeros((2, 2)), {"axis1": -1}, OverflowError, None),
        (kc.zeros((2, 2)), {"offset": 1.0}, TypeError, None),
    ],
)
def test_diagonal_and_trace_errors(a, kw, exc, text):
    for method in (a.diagonal, a.trace):
        with pytest.raises(exc) as e:
            method(**kw)
        if text:
            assert str(e.value) == text


def test_diagonal_and_trace_read_real_parts():
    c = kc.array([[1 + 2j, 3j], [4j, -0.0 + 5j]])
    d = c.diagonal()
    assert d.tolist() == [1.0, -0.0] and not d.is_complex
    assert c.trace() == 1.0
    z = kc.array([[-0.0, 1.0], [2.0, -0.0]])
    assert bits(z.trace()) == bits(-0.0)
