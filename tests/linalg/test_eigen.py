"""eig, eigh, eigvals, svd, svdvals, qr and cholesky: the closed forms, their texts, and the
degenerate input that gets well-defined vectors instead of 0/0."""
import math

import pytest

import kel_core as kc

L = kc.linalg
NAN = float("nan")
SQ2 = math.sqrt(2.0)


def mm(a, b):
    return [[sum(a[i][t] * b[t][j] for t in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def close(a, b, tol=1e-12):
    return all(abs(x - y) <= tol for ra, rb in zip(a, b) for x, y in zip(ra, rb))


def check_eigenpairs(a, vals, vecs, tol=1e-12):
    n = len(a)
    for k in range(n):
        v = [vecs[i][k] for i in range(n)]
        assert abs(math.sqrt(sum(x * x for x in v)) - 1.0) <= 1e-15
        av = [sum(a[i][j] * v[j] for j in range(n)) for i in range(n)]
        assert all(abs(av[i] - vals[k] * v[i]) <= tol for i in range(n)), (k, av, vals[k], v)


# ---- eigenvalues ------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "a, vals, vecs",
    [
        ([[2.0, 0.0], [0.0, 1.0]], [2.0, 1.0], [[1.0, 0.0], [0.0, -1.0]]),
        ([[1.0, 2.0], [2.0, 1.0]], [3.0, -1.0], [[2 / math.sqrt(8), 2 / math.sqrt(8)], [2 / math.sqrt(8), -2 / math.sqrt(8)]]),
        ([[1.0, 1.0], [0.0, 1.0]], [1.0, 1.0], [[1.0, 1.0], [0.0, 0.0]]),
        ([[1.0, 0.0], [1.0, 1.0]], [1.0, 1.0], [[0.0, 0.0], [1.0, 1.0]]),
        # multiples of the identity: both candidate vectors vanish, so the axis vectors
        ([[3.0, 0.0], [0.0, 3.0]], [3.0, 3.0], [[1.0, 0.0], [0.0, 1.0]]),
        ([[0.0, 0.0], [0.0, 0.0]], [0.0, 0.0], [[1.0, 0.0], [0.0, 1.0]]),
        ([[2.0, 0.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 2.0]], [2.0, 2.0, 2.0],
         [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]),
        ([[-3.0, 0.0, 0.0], [0.0, -3.0, 0.0], [0.0, 0.0, -3.0]], [-3.0, -3.0, -3.0],
         [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]),
        ([[0.0] * 3] * 3, [0.0, 0.0, 0.0], [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]),
    ],
)
def test_eig_exact_cases(a, vals, vecs):
    for fn in (L.eig, L.eigh):
        w, v = fn(kc.array(a))
        assert w.shape == (len(a),) and v.shape == (len(a), len(a))
        assert w.tolist() == vals and v.tolist() == vecs
    assert L.eigvals(kc.array(a)).tolist() == vals
    check_eigenpairs(a, vals, vecs)


@pytest.mark.parametrize(
    "a",
    [
        [[1.0, 0.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 3.0]],
        [[2.0, 1.0, 0.0], [1.0, 3.0, 1.0], [0.0, 1.0, 4.0]],
        [[4.0, 1.0, 2.0], [0.5, 3.0, 0.0], [1.0, 0.0, 1.0]],
        [[2.0, 1.0], [1.0, 3.0]],
        [[5.0, 4.0], [1.0, 2.0]],
    ],
)
def test_eig_pairs(a):
    w, v = L.eig(kc.array(a))
    vals = w.tolist()
    assert vals == sorted(vals, reverse=True)
    check_eigenpairs(a, vals, v.tolist(), 1e-9)
    assert L.eigvals(kc.array(a)).tolist() == vals
    # eigh neither tests nor uses symmetry
    wh, vh = L.eigh(kc.array(a))
    assert wh.tolist() == vals and vh.tolist() == v.tolist()


def test_diag_123_in_order():
    w, v = L.eig(kc.array([[1.0, 0.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 3.0]]))
    assert close([w.tolist()], [[3.0, 2.0, 1.0]], 1e-14)
    assert close(v.tolist(), [[0.0, 0.0, 1.0], [0.0, 1.0, 0.0], [1.0, 0.0, 0.0]], 1e-14)


def test_complex_eigenvalue_texts():
    rot = kc.array([[0.0, -1.0], [1.0, 0.0]])
    for fn, text in ((L.eig, "eig"), (L.eigh, "eig"), (L.eigvals, "eigvals")):
        with pytest.raises(ValueError) as e:
            fn(rot)
        assert str(e.value) == f"{text} does not support complex eigenvalues"
    # the absolute bound refuses this real-eigenvalue matrix
    with pytest.raises(ValueError, match="^eig does not support complex eigenvalues$"):
        L.eig(kc.array([[1e4, 0.0, 0.0], [0.0, 1e4, 0.0], [0.0, 0.0, 2e4]]))


@pytest.mark.parametrize("name", ["eig", "eigh", "eigvals", "cholesky"])
@pytest.mark.parametrize(
    "shape, ending",
    [((2,), " requires a square matrix"), ((2, 2, 2), " requires a square matrix"), ((2, 3), " requires a square matrix"),
     ((1, 1), " only supports 2x2 and 3x3 matrices"), ((4, 4), " only supports 2x2 and 3x3 matrices"),
     ((0, 0), " only supports 2x2 and 3x3 matrices")],
)
def test_square_checks(name, shape, ending):
    with pytest.raises(ValueError) as e:
        getattr(L, name)(kc.ones(shape))
    assert str(e.value) == name + ending


def test_nan_passes_and_complex_uses_real_part():
    w, v = L.eig(kc.array([[NAN, 1.0], [1.0, 1.0]]))
    assert all(math.isnan(x) for x in w.tolist())
    w, v = L.eig(kc.array([[2.0 + 7j, 0.0], [0.0, 1.0]]))
    assert w.dtype == "float64" and w.tolist() == [2.0, 1.0] and v.tolist() == [[1.0, 0.0], [0.0, -1.0]]


# ---- svd and svdvals ------------------------------------------------------------------------------

def usvt(r):
    u, s, vt = (x.tolist() for x in r)
    return mm(mm(u, s), vt), u, s, vt


@pytest.mark.parametrize(
    "a, want",
    [
        ([[4.0, 0.0], [0.0, 3.0]], ([[1.0, 0.0], [0.0, 1.0]], [[4.0, 0.0], [0.0, 3.0]], [[1.0, 0.0], [0.0, 1.0]])),
        ([[0.0, -1.0], [1.0, 0.0]], ([[0.0, -1.0], [1.0, 0.0]], [[1.0, 0.0], [0.0, 1.0]], [[1.0, 0.0], [0.0, 1.0]])),
        # the larger column second: its axis goes with sigma1, so U S Vt is A again
        ([[1.0, 0.0], [0.0, 2.0]], ([[0.0, 1.0], [1.0, 0.0]], [[2.0, 0.0], [0.0, 1.0]], [[0.0, 1.0], [1.0, 0.0]])),
        ([[0.0, 0.0], [0.0, 0.0]], ([[1.0, 0.0], [0.0, 1.0]], [[0.0, 0.0], [0.0, 0.0]], [[1.0, 0.0], [0.0, 1.0]])),
    ],
)
def test_svd_exact_cases(a, want):
    r = L.svd(kc.array(a))
    assert isinstance(r, tuple) and len(r) == 3
    prod, u, s, vt = usvt(r)
    assert (u, s, vt) == want
    assert prod == a


@pytest.mark.parametrize(
    "a",
    [[[1.0, 1.0], [0.0, 1.0]], [[1.0, 1.0], [1.0, 1.0]], [[1.0, 2.0], [2.0, 4.0]], [[3.0, 0.0], [4.0, 0.0]],
     [[0.0, 0.0], [0.0, 5.0]], [[2.0, -1.0], [0.5, 3.0]]],
)
def test_svd_reproduces_the_matrix(a):
    prod, u, s, vt = usvt(L.svd(kc.array(a)))
    assert close(prod, a, 1e-14)
    assert s[0][0] >= s[1][1] >= 0.0 and s[0][1] == s[1][0] == 0.0
    for m in (u, vt):
        assert close(mm(m, [list(c) for c in zip(*m)]), [[1.0, 0.0], [0.0, 1.0]], 1e-15)


def test_svd_golden_ratio():
    phi = (1 + math.sqrt(5)) / 2
    s = L.svd(kc.array([[1.0, 1.0], [0.0, 1.0]]))[1].tolist()
    assert abs(s[0][0] - phi) < 1e-15 and abs(s[1][1] - 1 / phi) < 1e-15


@pytest.mark.parametrize(
    "a, want",
    [
        ([[3.0, 0.0], [0.0, 4.0]], [4.0, 3.0]),
        ([[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]], [1.0, 1.0, 1.0]),
        ([[0.0] * 3] * 3, [0.0, 0.0, 0.0]),
        ([[1.0, 2.0], [2.0, 4.0]], [5.0, 0.0]),
        ([[2.0 + 1j, 0.0], [0.0, 1.0]], [2.0, 1.0]),
    ],
)
def test_svdvals_exact(a, want):
    r = L.svdvals(kc.array(a))
    assert r.dtype == "float64" and r.tolist() == want


def test_svdvals_3x3_order():
    r = L.svdvals(kc.array([[1.0, 0.0, 0.0], [0.0, 2.0, 0.0], [0.0, 0.0, 3.0]])).tolist()
    assert close([r], [[3.0, 2.0, 1.0]], 1e-14)
    rank1 = L.svdvals(kc.array([[1.0, 2.0, 3.0], [2.0, 4.0, 6.0], [3.0, 6.0, 9.0]])).tolist()
    assert all(v >= 0.0 and not math.isnan(v) for v in rank1)
    assert abs(rank1[0] - 14.0) < 1e-12


@pytest.mark.parametrize(
    "fn, shape, text",
    [
        (L.svd, (3, 3), "svd only supports 2x2 matrices"),
        (L.svd, (2,), "svd only supports 2x2 matrices"),
        (L.svd, (2, 3), "svd only supports 2x2 matrices"),
        (L.svdvals, (2,), "svdvals requires a 2D array"),
        (L.svdvals, (2, 3), "svdvals only supports 2x2 and 3x3 matrices"),
        (L.svdvals, (4, 4), "svdvals only supports 2x2 and 3x3 matrices"),
        (L.qr, (2,), "qr requires a 2D array"),
        (L.qr, (2, 2, 2), "qr requires a 2D array"),
        (L.qr, (3, 2), "qr only supports 2x2 and 3x3 matrices"),
        (L.qr, (1, 1), "qr only supports 2x2 and 3x3 matrices"),
    ],
)
def test_decomposition_shape_texts(fn, shape, text):
    with pytest.raises(ValueError) as e:
        fn(kc.ones(shape))
    assert str(e.value) == text


def test_svdvals_complex_singular_values_text():
    # real singular values, but the discriminant of A^T A exceeds the absolute bound
    with pytest.raises(ValueError, match="^svdvals does not support complex singular values$"):
        L.svdvals(kc.array([[100.0, 0.0, 0.0], [0.0, 100.0, 0.0], [0.0, 0.0, 141.4213562373095]]))


# ---- qr and cholesky ---------------------------------------------------------------------------------

def test_qr_of_a_regular_matrix():
    q, r = (x.tolist() for x in L.qr(kc.array([[1.0, 2.0], [3.0, 4.0]])))
    s10 = math.sqrt(10.0)
    assert close(q, [[1 / s10, 3 / s10], [3 / s10, -1 / s10]], 1e-15)
    assert close(r, [[s10, 14 / s10], [0.0, 2 / s10]], 1e-14)
    assert r[1][0] == 0.0


@pytest.mark.parametrize(
    "a, want_q",
    [
        ([[0.0, 0.0], [0.0, 0.0]], [[1.0, 0.0], [0.0, 1.0]]),
        ([[1.0, 2.0], [0.0, 0.0]], [[1.0, 0.0], [0.0, 1.0]]),
        ([[0.0, 1.0], [0.0, 1.0]], [[1.0, 0.0], [0.0, 1.0]]),
        ([[1.0, 1.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 1.0]], [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]),
        ([[3.0, 6.0, 0.0], [4.0, 8.0, 0.0], [0.0, 0.0, 0.0]], [[0.6, 0.8, 0.0], [0.8, -0.6, 0.0], [0.0, 0.0, 1.0]]),
    ],
)
def test_qr_dependent_columns(a, want_q):
    q, r = (x.tolist() for x in L.qr(kc.array(a)))
    n = len(a)
    assert close(q, want_q, 1e-15)
    assert close(mm(q, r), a, 1e-15)
    assert close(mm([list(c) for c in zip(*q)], q), [[float(i == j) for j in range(n)] for i in range(n)], 1e-15)
    assert all(r[i][j] == 0.0 for i in range(n) for j in range(i))
    assert all(r[i][i] >= 0.0 for i in range(n))


@pytest.mark.parametrize(
    "a, want",
    [
        ([[4.0, 2.0], [2.0, 3.0]], [[2.0, 0.0], [1.0, SQ2]]),
        ([[4.0, 99.0], [2.0, 3.0]], [[2.0, 0.0], [1.0, SQ2]]),
        ([[4.0, 2.0, 2.0], [2.0, 5.0, 3.0], [2.0, 3.0, 6.0]], [[2.0, 0.0, 0.0], [1.0, 2.0, 0.0], [1.0, 1.0, 2.0]]),
        ([[9.0 + 1j, 0.0], [3.0, 2.0]], [[3.0, 0.0], [1.0, 1.0]]),
    ],
)
def test_cholesky(a, want):
    r = L.cholesky(kc.array(a))
    assert r.dtype == "float64" and r.tolist() == want


def test_cholesky_without_definiteness_test():
    r = L.cholesky(kc.array([[-1.0, 0.0], [0.0, 1.0]])).tolist()
    assert math.isnan(r[0][0]) and r[0][1] == 0.0 and math.isnan(r[1][0]) and math.isnan(r[1][1])
    r = L.cholesky(kc.array([[0.0, 0.0], [0.0, 1.0]])).tolist()
    assert r[0] == [0.0, 0.0] and math.isnan(r[1][0]) and math.isnan(r[1][1])
