"""det, inv, solve, solve_banded, matrix_power, pinv, trace and diagonal: the closed formulas in
their stated order of operations, checked bit for bit against the same formulas in Python."""
import math
import random

import pytest

import kel_core as kc
from helpers import bits

L = kc.linalg
NAN = float("nan")
INF = float("inf")


def rnd(rows, cols, seed):
    r = random.Random(seed)
    return [[r.uniform(-3, 3) for _ in range(cols)] for _ in range(rows)]


def det2(a):
    return a[0][0] * a[1][1] - a[0][1] * a[1][0]


def det3(a):
    return (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])) + \
        a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0])


COF = {(0, 0): ((1, 1), (2, 2), (1, 2), (2, 1)), (0, 1): ((0, 2), (2, 1), (0, 1), (2, 2)),
       (0, 2): ((0, 1), (1, 2), (0, 2), (1, 1)), (1, 0): ((1, 2), (2, 0), (1, 0), (2, 2)),
       (1, 1): ((0, 0), (2, 2), (0, 2), (2, 0)), (1, 2): ((0, 2), (1, 0), (0, 0), (1, 2)),
       (2, 0): ((1, 0), (2, 1), (1, 1), (2, 0)), (2, 1): ((0, 1), (2, 0), (0, 0), (2, 1)),
       (2, 2): ((0, 0), (1, 1), (0, 1), (1, 0))}


def cof(a, i, j):
    (p, q), (r, s), (t, u), (v, w) = COF[(i, j)]
    return a[p][q] * a[r][s] - a[t][u] * a[v][w]


def inv_formula(a):
    n = len(a)
    r = 1.0 / (det2(a) if n == 2 else det3(a))
    if n == 2:
        return [[a[1][1] * r, (-a[0][1]) * r], [(-a[1][0]) * r, a[0][0] * r]]
    return [[cof(a, i, j) * r for j in range(3)] for i in range(3)]


def mat_bits(m):
    return [[bits(x) for x in row] for row in m]


# ---- det and inv ---------------------------------------------------------------------------

@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("n", [2, 3])
def test_det_and_inv_follow_the_formulas(n, seed):
    a = rnd(n, n, seed * 10 + n)
    want_det = det2(a) if n == 2 else det3(a)
    assert bits(L.det(kc.array(a))) == bits(want_det)
    assert mat_bits(L.inv(kc.array(a)).tolist()) == mat_bits(inv_formula(a))
    # any layout: a transposed source gives the same matrix
    t = kc.array([list(r) for r in zip(*a)]).T
    assert bits(L.det(t)) == bits(want_det)
    assert mat_bits(L.inv(t).tolist()) == mat_bits(inv_formula(a))


def test_det_values():
    assert L.det(kc.array([[1.0, 2.0], [3.0, 4.0]])) == -2.0
    assert type(L.det(kc.eye(3))) is float
    assert bits(L.det(kc.array([[0.0, 1.0], [0.0, 1.0]]))) == bits(0.0)
    assert L.det(kc.array([[1 + 5j, 2.0], [3.0, 4.0]])) == -2.0


@pytest.mark.parametrize(
    "fn, shape, text",
    [
        (L.det, (2, 3), "det requires a square matrix"),
        (L.det, (3,), "det requires a square matrix"),
        (L.det, (), "det requires a square matrix"),
        (L.det, (2, 2, 2), "det requires a square matrix"),
        (L.det, (1, 1), "det only supports 2x2 and 3x3 matrices"),
        (L.det, (4, 4), "det only supports 2x2 and 3x3 matrices"),
        (L.inv, (0, 0), "inv only supports 2x2 and 3x3 matrices"),
        (L.inv, (1, 1), "inv only supports 2x2 and 3x3 matrices"),
        (L.inv, (4, 4), "inv only supports 2x2 and 3x3 matrices"),
        (L.inv, (2, 3), "inv requires a square matrix"),
        (L.inv, (3, 3, 3), "inv requires a square matrix"),
        (L.inv, (2,), "inv requires a square matrix"),
        (L.inv, (1, 2, 2, 2), "inv requires a square matrix"),
    ],
)
def test_det_inv_shape_failures(fn, shape, text):
    with pytest.raises(ValueError) as e:
        fn(kc.ones(shape))
    assert str(e.value) == text


def test_inv_singular_tiny_nan_and_complex():
    with pytest.raises(ValueError, match="^Singular matrix$"):
        L.inv(kc.array([[1.0, 2.0], [2.0, 4.0]]))
    with pytest.raises(ValueError, match="^Singular matrix$"):
        L.inv(kc.array([[-0.0, 0.0], [0.0, 1.0]]))
    tiny = [[1e-150, 0.0], [0.0, 1e-150]]
    huge = L.inv(kc.array(tiny)).tolist()
    assert mat_bits(huge) == mat_bits(inv_formula(tiny)) and huge[0][0] > 1e149
    assert all(math.isnan(v) for row in L.inv(kc.array([[NAN, 1.0], [1.0, 1.0]])).tolist() for v in row)
    r = L.inv(kc.array([[2 + 9j, 0.0], [0.0, 4.0]]))
    assert r.dtype == "float64" and r.tolist() == [[0.5, 0.0], [0.0, 0.25]]


# ---- the stacked inverse on the pool -------------------------------------------------------

def stack_formula(ms):
    out = []
    for a in ms:
        d = a[0][0] * a[1][1] - a[0][1] * a[1][0]
        r = 1.0 / d if d else math.copysign(INF, d)
        out.append([[a[1][1] * r, (-a[0][1]) * r], [(-a[1][0]) * r, a[0][0] * r]])
    return out


@pytest.fixture
def threads():
    saved = kc.get_num_threads()
    yield kc.set_num_threads
    kc.set_num_threads(saved)


def test_stacked_inverse_independent_of_worker_count(threads):
    ms = [rnd(2, 2, s) for s in range(3000)]
    ms[17] = [[1.0, 2.0], [2.0, 4.0]]  # singular: inf/NaN entries, no error
    want = stack_formula(ms)
    results = []
    for n in (1, 2, 3, 8):
        threads(n)
        results.append(L.inv(kc.array(ms)).tolist())
    for got in results:
        assert [mat_bits(m) for m in got] == [mat_bits(m) for m in want]
    assert not all(math.isfinite(v) for row in results[0][17] for v in row)


@pytest.mark.parametrize("k", [0, 1, 5])
def test_small_stacks(k):
    r = L.inv(kc.array([[[2.0, 0.0], [0.0, 4.0]]] * k) if k else kc.zeros((0, 2, 2)))
    assert r.shape == (k, 2, 2)
    assert r.tolist() == [[[0.5, 0.0], [0.0, 0.25]]] * k


def complex_stack_formula(ms):
    out = []
    for m in ms:
        x = [[v.real for v in row] for row in m]
        y = [[v.imag for v in row] for row in m]
        dr = ((x[0][0] * x[1][1] - y[0][0] * y[1][1]) - x[0][1] * x[1][0]) + y[1][0] * y[0][1]
        di = ((y[0][0] * x[1][1] + x[0][0] * y[1][1]) - x[0][1] * y[1][0]) - x[1][0] * y[0][1]
        mm = dr * dr + di * di
        q = complex(dr / mm, (-di) / mm)
        out.append([[m[1][1] * q, -(m[0][1] * q)], [-(m[1][0] * q), m[0][0] * q]])
    return out


def test_complex_stack(threads):
    assert L.inv(kc.array([[[1j, 0.0], [0.0, 2.0]]])).tolist() == [[[-1j, 0.0], [0.0, 0.5]]]
    r = random.Random(5)
    ms = [[[complex(r.uniform(-2, 2), r.uniform(-2, 2)) for _ in range(2)] for _ in range(2)] for _ in range(200)]
    want = complex_stack_formula(ms)
    for n in (1, 4):
        threads(n)
        got = L.inv(kc.array(ms))
        assert got.dtype == "complex128"
        re, im = got.real.tolist(), got.imag.tolist()
        for k in range(200):
            for i in range(2):
                for j in range(2):
                    assert bits(re[k][i][j]) == bits(want[k][i][j].real)
                    assert bits(im[k][i][j]) == bits(want[k][i][j].imag)


# ---- solve ------------------------------------------------------------------------------------

def solve_formula(a, b):
    n = len(a)
    w = inv_formula(a)
    cols = b if isinstance(b[0], list) else [[v] for v in b]
    k = len(cols[0])
    x = [[0.0] * k for _ in range(n)]
    for i in range(n):
        for c in range(k):
            s = w[i][0] * cols[0][c] + w[i][1] * cols[1][c]
            if n == 3:
                s = s + w[i][2] * cols[2][c]
            x[i][c] = s
    return x if isinstance(b[0], list) else [r[0] for r in x]


@pytest.mark.parametrize("n, bshape", [(2, None), (3, None), (2, 3), (3, 2)])
def test_solve_real_follows_the_formula(n, bshape):
    a = rnd(n, n, 40 + n)
    b = rnd(1, n, 50)[0] if bshape is None else rnd(n, bshape, 51)
    got = L.solve(kc.array(a), kc.array(b)).tolist()
    want = solve_formula(a, b)
    flat_bits = (lambda v: [bits(x) for x in v]) if bshape is None else mat_bits
    assert flat_bits(got) == flat_bits(want)


def test_solve_values_and_empty_columns():
    a = kc.array([[2.0, 0.0], [0.0, 4.0]])
    assert L.solve(a, kc.array([2.0, 8.0])).tolist() == [1.0, 2.0]
    r = L.solve(a, kc.array([[2.0, 4.0, 6.0], [8.0, 4.0, 0.0]]))
    assert r.shape == (2, 3) and r.tolist() == [[1.0, 2.0, 3.0], [2.0, 1.0, 0.0]]
    e = L.solve(a, kc.zeros((2, 0)))
    assert e.shape == (2, 0) and e.dtype == "float64"


@pytest.mark.parametrize(
    "sa, sb, text",
    [
        ((2, 3), (2,), "solve requires a square matrix A"),
        ((2, 3), (7, 7, 7), "solve requires a square matrix A"),
        ((2,), (2,), "solve requires a square matrix A"),
        ((2, 2), (), "b must be 1D or 2D"),
        ((2, 2), (2, 1, 1), "b must be 1D or 2D"),
        ((2, 2), (3,), "Incompatible shapes: A [2, 2] and b [3]"),
        ((3, 3), (2, 4), "Incompatible shapes: A [3, 3] and b [2, 4]"),
        ((4, 4), (4,), "solve only supports 2x2 and 3x3 matrices"),
        ((1, 1), (1,), "solve only supports 2x2 and 3x3 matrices"),
    ],
)
def test_solve_check_order(sa, sb, text):
    with pytest.raises(ValueError) as e:
        L.solve(kc.ones(sa), kc.ones(sb))
    assert str(e.value) == text


def csolve_formula(a, b):
    """The complex solver: complex products formed first, then subtracted (Python's complex
    product has the same form)."""
    n = len(a)
    if n == 2:
        d = a[0][0] * a[1][1] - a[0][1] * a[1][0]
    else:
        t0 = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1])
        t1 = a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
        t2 = a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0])
        d = (t0 - t1) + t2
    m = d.real * d.real + d.imag * d.imag
    q = complex(d.real / m, (-d.imag) / m)
    if n == 2:
        w = [[a[1][1] * q, -(a[0][1] * q)], [-(a[1][0] * q), a[0][0] * q]]
    else:
        w = [[cof(a, i, j) * q for j in range(3)] for i in range(3)]
    out = []
    for i in range(n):
        s = w[i][0] * b[0] + w[i][1] * b[1]
        if n == 3:
            s = s + w[i][2] * b[2]
        out.append(s)
    return out


@pytest.mark.parametrize("n", [2, 3])
def test_solve_complex_follows_the_formula(n):
    r = random.Random(n)
    a = [[complex(r.uniform(-2, 2), r.uniform(-2, 2)) for _ in range(n)] for _ in range(n)]
    b = [complex(r.uniform(-2, 2), r.uniform(-2, 2)) for _ in range(n)]
    got = L.solve(kc.array(a), kc.array(b))
    want = csolve_formula(a, b)
    assert [bits(v) for v in got.real.tolist()] == [bits(v.real) for v in want]
    assert [bits(v) for v in got.imag.tolist()] == [bits(v.imag) for v in want]


def test_solve_complex_cases():
    # a = i I is regular: x = -i b
    x = L.solve(kc.array([[1j, 0j], [0j, 1j]]), kc.array([2.0, 3.0]))
    assert x.tolist() == [-2j, -3j]
    # zero imaginary parts: the real values, with an imag of zeros
    a = [[2.0, 1.0], [1.0, 3.0]]
    c = L.solve(kc.array([[complex(v) for v in row] for row in a]), kc.array([1.0, 2.0]))
    r = L.solve(kc.array(a), kc.array([1.0, 2.0]))
    assert c.dtype == "complex128" and c.imag.tolist() == [0.0, 0.0]
    assert all(abs(p - q) <= 1e-15 for p, q in zip(c.real.tolist(), r.tolist()))
    # a tiny determinant: regular when real, singular in the complex test (|d|^2 < 1e-24)
    tiny = kc.array([[1e-7, 0.0], [0.0, 1e-6]])
    assert L.solve(tiny, kc.array([1.0, 1.0])).tolist() == [1.0 / 1e-13 * 1e-6, 1.0 / 1e-13 * 1e-7]
    with pytest.raises(ValueError, match="^Singular matrix$"):
        L.solve(tiny, kc.array([1.0 + 0j, 1.0]))
    with pytest.raises(ValueError, match="^Singular matrix$"):
        L.solve(kc.array([[1.0, 2.0], [2.0, 4.0]]), kc.array([1.0, 1.0]))


# ---- solve_banded -----------------------------------------------------------------------------

def test_solve_banded_tridiagonal():
    ab = kc.array([[99.0, 1.0, 1.0], [4.0, 4.0, 4.0], [1.0, 1.0, 99.0]])  # corners lie outside
    full = kc.array([[4.0, 1.0, 0.0], [1.0, 4.0, 1.0], [0.0, 1.0, 4.0]])
    b = kc.array([5.0, 6.0, 5.0])
    got = L.solve_banded(1, 1, ab, b).tolist()
    assert got == L.solve(full, b).tolist()
    assert all(abs(v - 1.0) < 1e-15 for v in got)
    bb = kc.array([[5.0, 1.0], [6.0, 0.0], [5.0, 0.0]])
    assert L.solve_banded(lower=1, upper=1, ab=ab, b=bb).tolist() == L.solve(full, bb).tolist()


def test_solve_banded_diagonal_and_one_sided_bands():
    assert L.solve_banded(0, 0, kc.array([[2.0, 4.0]]), kc.array([2.0, 8.0])).tolist() == [1.0, 2.0]
    with pytest.raises(ValueError, match="^Singular matrix$"):
        L.solve_banded(0, 0, kc.array([[2.0, 0.0]]), kc.array([2.0, 8.0]))
    # upper = 1, lower = 0: row 0 holds the superdiagonal (its first entry unused)
    up = L.solve_banded(0, 1, kc.array([[7.0, 1.0], [1.0, 1.0]]), kc.array([3.0, 2.0]))
    assert up.tolist() == L.solve(kc.array([[1.0, 1.0], [0.0, 1.0]]), kc.array([3.0, 2.0])).tolist()
    # a complex b makes the system complex; ab's imaginary part plays no part
    c = L.solve_banded(0, 0, kc.array([[2.0 + 5j, 4.0]]), kc.array([2j, 8.0]))
    assert c.tolist() == [1j, 2.0]


@pytest.mark.parametrize(
    "lower, upper, sab, sb, text",
    [
        (0, 0, (2,), (2,), "ab must be a 2D array"),
        (0, 0, (1, 2), (), "b must be 1D or 2D"),
        (0, 0, (1, 2), (2, 2, 1), "b must be 1D or 2D"),
        (1, 0, (1, 2), (2,), "ab rows must equal lower + upper + 1"),
        ((1 << 64) - 1, 0, (1, 2), (2,), "ab rows must equal lower + upper + 1"),
        (0, 0, (1, 2), (3,), "b dimensions must match matrix size"),
        (0, 0, (1, 4), (4,), "solve_banded only supports 2x2 and 3x3 systems"),
    ],
)
def test_solve_banded_check_order(lower, upper, sab, sb, text):
    with pytest.raises(ValueError) as e:
        L.solve_banded(lower, upper, kc.ones(sab), kc.ones(sb))
    assert str(e.value) == text


def test_solve_banded_rows_compare_modulo_two_to_the_64():
    # lower + upper + 1 wraps to 1, so one row passes; with upper = 1 it is the superdiagonal
    # and the expanded matrix [[0, 5], [0, 0]] is singular
    with pytest.raises(ValueError, match="^Singular matrix$"):
        L.solve_banded((1 << 64) - 1, 1, kc.array([[3.0, 5.0]]), kc.array([3.0, 5.0]))


# ---- matrix_power and pinv ----------------------------------------------------------------------

def mp2d(x, y):
    out = []
    for i in range(len(x)):
        row = []
        for j in range(len(y[0])):
            s = 0.0
            for t in range(len(y)):
                s += x[i][t] * y[t][j]
            row.append(s)
        out.append(row)
    return out


@pytest.mark.parametrize("n", [2, 3])
def test_matrix_power_follows_the_products(n):
    a = rnd(n, n, 70 + n)
    A = kc.array(a)
    assert L.matrix_power(A, 1).tolist() == a
    assert mat_bits(L.matrix_power(A, 3).tolist()) == mat_bits(mp2d(mp2d(a, a), a))
    v = inv_formula(a)
    assert mat_bits(L.matrix_power(A, -1).tolist()) == mat_bits(v)
    assert mat_bits(L.matrix_power(A, -3).tolist()) == mat_bits(mp2d(mp2d(v, v), v))


def test_matrix_power_cases():
    nan = kc.array([[NAN, 1.0], [2.0, NAN]])
    assert L.matrix_power(nan, 0).tolist() == [[1.0, 0.0], [0.0, 1.0]]
    sing = kc.array([[1.0, 2.0], [2.0, 4.0]])
    assert L.matrix_power(sing, 2).tolist() == [[5.0, 10.0], [10.0, 20.0]]
    with pytest.raises(ValueError, match="^Singular matrix$"):
        L.matrix_power(sing, -1)
    assert L.matrix_power(kc.array([[1 + 1j, 0.0], [0.0, 2.0]]), 2).tolist() == [[1.0, 0.0], [0.0, 4.0]]
    for n in (0, 1, -1):
        with pytest.raises(ValueError, match="^matrix_power only supports 2x2 and 3x3 matrices$"):
            L.matrix_power(kc.eye(4), n)
    with pytest.raises(ValueError, match="^matrix_power requires a square matrix$"):
        L.matrix_power(kc.ones((2, 3)), 0)


def pinv_formula(a):
    m, k = len(a), len(a[0])
    g = [[0.0] * k for _ in range(k)]
    for c in range(k):
        for j in range(k):
            s = 0.0
            for r in range(m):
                s += a[r][c] * a[r][j]
            g[c][j] = s
    h = inv_formula(g)
    out = [[0.0] * m for _ in range(k)]
    for c in range(k):
        for r in range(m):
            s = 0.0
            for i in range(k):
                s += h[c][i] * a[r][i]
            out[c][r] = s
    return out


@pytest.mark.parametrize("m, k", [(4, 2), (5, 3), (2, 3)])
def test_pinv_follows_the_formula(m, k):
    a = rnd(m, k, 90 + m)
    got = L.pinv(kc.array(a)).tolist()
    assert mat_bits(got) == mat_bits(pinv_formula(a))


def test_pinv_cases():
    a = [[1.0, 2.0], [3.0, 4.0], [5.0, 7.0], [0.0, 1.0]]
    p = L.pinv(kc.array(a))
    ident = L.matmul(p, kc.array(a)).tolist()
    assert all(abs(ident[i][j] - (i == j)) < 1e-13 for i in range(2) for j in range(2))
    sq = [[2.0, 1.0], [1.0, 3.0]]
    assert L.pinv(kc.array(sq)).tolist() == inv_formula(sq)
    with pytest.raises(ValueError, match="^pinv requires a 2D array$"):
        L.pinv(kc.ones(3))
    for shape in ((1, 1), (0, 0), (3, 1), (5, 4), (4, 4)):
        with pytest.raises(ValueError, match="^inv only supports 2x2 and 3x3 matrices$"):
            L.pinv(kc.ones(shape))
    with pytest.raises(ValueError, match="^Singular matrix$"):
        L.pinv(kc.zeros((0, 2)))
    with pytest.raises(ValueError, match="^Singular matrix$"):
        L.pinv(kc.array([[1.0, 2.0], [2.0, 4.0]]))
    assert L.pinv(kc.array([[1 + 3j, 0.0], [0.0, 2.0]])).tolist() == [[1.0, 0.0], [0.0, 0.5]]


# ---- trace and diagonal -----------------------------------------------------------------------------

def test_trace_and_diagonal_functions():
    a = kc.array([[1.0, 2.0, 3.0, 4.0, 5.0], [6.0, 7.0, 8.0, 9.0, 10.0]])
    d = L.diagonal(a)
    assert d.shape == (2,) and d.tolist() == [1.0, 7.0]
    assert L.diagonal(a.T).tolist() == [1.0, 7.0]
    assert L.diagonal(kc.zeros((0, 3))).shape == (0,)
    assert L.diagonal(kc.array([[1 + 2j, 0.0], [0.0, 3.0]])).tolist() == [1.0, 3.0]
    t = L.trace(kc.array([[1.0, 2.0], [3.0, 4.5]]))
    assert type(t) is float and t == 5.5
    assert bits(L.trace(kc.zeros((0, 0)))) == bits(0.0)
    assert bits(L.trace(kc.array([[-0.0, 1.0], [1.0, -0.0]]))) == bits(0.0)
    assert L.trace(kc.array([[1 + 9j, 0.0], [0.0, 1.0]])) == 2.0
    for shape in ((3,), (2, 2, 2), ()):
        with pytest.raises(ValueError, match="^diagonal requires a 2D array$"):
            L.diagonal(kc.ones(shape))
    for shape in ((2, 3), (3,), (2, 2, 2)):
        with pytest.raises(ValueError, match="^trace requires a square matrix$"):
            L.trace(kc.ones(shape))
