"""dot, inner, matmul and vdot: rank rules, messages, exact sums, layouts and complex operands."""
import math

import pytest

import kel_core as kc
from helpers import bits, same, values

L = kc.linalg
NAN = float("nan")
INF = float("inf")


def ints(rows, cols, seed):
    """An integer-valued matrix: products of such matrices are exact in any summation order."""
    return [[float((i * 31 + j * 17 + seed * 7) % 19 - 9) for j in range(cols)] for i in range(rows)]


def mm(a, b):
    return [[sum(a[i][t] * b[t][j] for t in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def transpose(a):
    return [list(r) for r in zip(*a)]


def test_vector_products_of_the_same_vectors():
    a, b = kc.array([1.0, 2.0, 3.0]), kc.array([4.0, 5.0, 6.0])
    for fn in (L.dot, L.inner, L.matmul):
        r = fn(a, b)
        assert r.shape == () and r.tolist() == 32.0 and r.dtype == "float64"
    v = L.vdot(a, b)
    assert type(v) is float and v == 32.0


def test_starting_values_of_the_sums():
    e = kc.zeros(0)
    assert bits(L.dot(e, e).tolist()) == bits(0.0)
    assert bits(L.matmul(e, e).tolist()) == bits(0.0)
    assert bits(L.inner(e, e).tolist()) == bits(-0.0)
    assert bits(L.vdot(e, e)) == bits(-0.0)
    z = kc.array([-0.0, -0.0])
    one = kc.array([1.0, 1.0])
    assert bits(L.inner(z, one).tolist()) == bits(-0.0)
    assert bits(L.vdot(z, one)) == bits(-0.0)
    assert bits(L.dot(z, one).tolist()) == bits(0.0)


@pytest.mark.parametrize(
    "fn, sa, sb, want",
    [
        (L.dot, (3,), (3, 4), (4,)),
        (L.dot, (2, 3), (3,), (2,)),
        (L.dot, (2, 0), (0, 3), (2, 3)),
        (L.inner, (2, 3), (4, 3), (2, 4)),
        (L.matmul, (2, 3, 4), (4, 5), (2, 3, 5)),
        (L.matmul, (0, 3, 4), (4, 5), (0, 3, 5)),
        (L.matmul, (2, 1, 3, 4), (4, 0), (2, 1, 3, 0)),
        (L.matmul, (3,), (3, 2), (2,)),
    ],
)
def test_result_shapes(fn, sa, sb, want):
    r = fn(kc.ones(sa), kc.ones(sb))
    assert r.shape == want
    k = sa[-1]
    assert all(v == k for v in flat(r.tolist()))


def flat(x):
    if isinstance(x, list):
        return [v for y in x for v in flat(y)]
    return [x]


@pytest.mark.parametrize(
    "fn, sa, sb, text",
    [
        (L.dot, (), (3,), "Unsupported shapes for dot product: [] and [3]"),
        (L.dot, (2, 2, 2), (2,), "Unsupported shapes for dot product: [2, 2, 2] and [2]"),
        (L.dot, (2, 3), (2,), "Incompatible shapes for dot product: [2, 3] and [2]"),
        (L.dot, (4,), (3, 4), "Incompatible shapes for dot product: [4] and [3, 4]"),
        (L.inner, (3,), (2, 3), "Unsupported shapes for inner product: [3] and [2, 3]"),
        (L.inner, (3,), (4,), "Incompatible shapes for inner product: [3] and [4]"),
        (L.inner, (2, 3), (3, 2), "Incompatible shapes for inner product: [2, 3] and [3, 2]"),
        (L.matmul, (2, 3, 4), (4,), "Unsupported shapes for matmul: [2, 3, 4] and [4]"),
        (L.matmul, (4, 5), (2, 5, 6), "Unsupported shapes for matmul: [4, 5] and [2, 5, 6]"),
        (L.matmul, (), (1, 1), "Unsupported shapes for matmul: [] and [1, 1]"),
        (L.matmul, (2, 3, 4), (5, 6), "Incompatible shapes for matmul: [2, 3, 4] and [5, 6]"),
        (L.matmul, (2, 3), (2, 3), "Incompatible shapes for matmul: [2, 3] and [2, 3]"),
        (L.vdot, (2, 3), (4,), "vdot requires same number of elements: 6 vs 4"),
    ],
)
def test_shape_failures(fn, sa, sb, text):
    with pytest.raises(ValueError) as e:
        fn(kc.ones(sa), kc.ones(sb))
    assert str(e.value) == text


@pytest.mark.parametrize("m, k, n", [(2, 2, 2), (3, 3, 3), (4, 3, 2), (7, 5, 6), (33, 65, 17), (1, 40, 1)])
def test_matrix_products_on_integer_data(m, k, n):
    a, b = ints(m, k, 1), ints(k, n, 2)
    want = mm(a, b)
    A, B = kc.array(a), kc.array(b)
    assert L.dot(A, B).tolist() == want
    assert L.matmul(A, B).tolist() == want
    # transposed (column-major) operands are the same matrices
    At, Bt = kc.array(transpose(a)).T, kc.array(transpose(b)).T
    assert L.matmul(At, Bt).tolist() == want
    assert L.dot(A, Bt).tolist() == want
    # inner takes b's rows: A times the transpose of B
    assert L.inner(A, kc.array(transpose(b))).tolist() == want
    assert L.inner(At, kc.array(transpose(b))).tolist() == want


@pytest.mark.parametrize("m, k", [(2, 3), (3, 3), (9, 7), (50, 1)])
def test_matrix_vector_products_on_integer_data(m, k):
    a = ints(m, k, 3)
    v = [float(i % 5 - 2) for i in range(k)]
    w = [float(i % 3 - 1) for i in range(m)]
    Av = [sum(a[i][t] * v[t] for t in range(k)) for i in range(m)]
    wA = [sum(w[i] * a[i][t] for i in range(m)) for t in range(k)]
    for A in (kc.array(a), kc.array(transpose(a)).T):
        assert L.dot(A, kc.array(v)).tolist() == Av
        assert L.matmul(A, kc.array(v)).tolist() == Av
        assert L.dot(kc.array(w), A).tolist() == wA


def test_stacked_matmul_is_each_matrix_times_b():
    stack = [ints(3, 5, s) for s in range(4)]
    b = ints(5, 6, 9)
    want = [mm(x, b) for x in stack]
    a = kc.array([stack[:2], stack[2:]])  # shape (2, 2, 3, 5)
    assert L.matmul(a, kc.array(b)).tolist() == [want[:2], want[2:]]
    # a transposed stack has no single row stride: it is copied first
    rev = [[[stack[s][i][k] for s in range(4)] for i in range(3)] for k in range(5)]
    t = kc.array(rev).T  # element [s][i][k] of shape (4, 3, 5)
    assert t.shape == (4, 3, 5)
    assert L.matmul(t, kc.array(b)).tolist() == want
    assert L.matmul(t, kc.array(transpose(b)).T).tolist() == want


def test_complex_matmul_uses_four_real_products():
    a = kc.array([[1 + 2j, 3 - 1j], [0 + 1j, 2 + 0j]])
    b = kc.array([[2 - 1j, 1j], [1 + 1j, -1 + 0j]])
    r = L.matmul(a, b)
    A = [[1 + 2j, 3 - 1j], [0 + 1j, 2 + 0j]]
    B = [[2 - 1j, 1j], [1 + 1j, -1 + 0j]]
    want = [[A[i][0] * B[0][j] + A[i][1] * B[1][j] for j in range(2)] for i in range(2)]
    assert r.dtype == "complex128" and r.tolist() == want
    v = L.matmul(kc.array([1j, 2.0]), kc.array([3.0, 1j]))
    assert v.shape == () and v.tolist() == 3j + 2j
    s = L.matmul(kc.array([[[1j, 1.0]]] * 3), kc.array([[1.0], [1j]]))
    assert s.shape == (3, 1, 1) and s.tolist() == [[[2j]]] * 3


def test_complex_with_real_operand_and_inf_times_missing_zero():
    a = kc.array([[complex(1.0, INF), 1.0 + 0j]])
    b = kc.array([[1.0], [2.0]])
    r = L.matmul(a, b)
    # data = Ar.Br - Ai.Bi: inf meets the zeros standing for b's missing imaginary part
    assert math.isnan(r.real.tolist()[0][0])
    assert r.imag.tolist() == [[INF]]
    real = L.matmul(kc.array([[1.0, 2.0]]), b)
    assert real.dtype == "float64" and real.tolist() == [[5.0]]
    only_a = L.matmul(kc.array([[1 + 1j, 2.0]]), b)
    assert only_a.tolist() == [[5 + 1j]]


def test_dot_inner_vdot_ignore_imaginary_parts():
    a = kc.array([1 + 5j, 2 - 3j])
    b = kc.array([3 + 1j, 4 + 2j])
    for fn in (L.dot, L.inner):
        r = fn(a, b)
        assert r.dtype == "float64" and r.tolist() == 11.0
    assert L.vdot(a, b) == 11.0
    m = kc.array([[1 + 1j, 0j], [0j, 1 + 1j]])
    assert L.dot(m, m).tolist() == [[1.0, 0.0], [0.0, 1.0]]


def test_vdot_reads_row_major_sequences():
    a = kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    b = kc.array([[1.0, 10.0], [100.0, 1000.0], [1e4, 1e5]])
    assert L.vdot(a, b) == 1 + 20 + 300 + 4000 + 5e4 + 6e5
    assert L.vdot(kc.array(3.0), kc.array(-2.0)) == -6.0
    # element order fixes the sum: a layout change of the same logical values changes nothing
    vals = [[0.1 * (i + 1) ** 3 + 1e-3 * j for j in range(5)] for i in range(4)]
    other = [[math.sin(i + j) for j in range(4)] for i in range(5)]
    t = kc.array(transpose(vals)).T
    assert same(L.vdot(t, kc.array(other)), L.vdot(kc.array(vals), kc.array(other)))
    acc = -0.0
    for x, y in zip(flat(vals), flat(other)):
        acc += x * y
    assert same(L.vdot(t, kc.array(other)), acc)


def test_inner_vector_sum_in_element_order():
    xs = [1e16, 1.0, -1e16, 1.0]
    assert L.inner(kc.array(xs), kc.ones(4)).tolist() == 1.0  # ((1e16 + 1) - 1e16) + 1


def test_nan_propagates():
    r = L.matmul(kc.array([[NAN, 1.0], [0.0, 1.0]]), kc.eye(2))
    assert math.isnan(r.tolist()[0][0]) and r.tolist()[1] == [0.0, 1.0]


def test_vector_dot_sums_within_rounding_and_exactly_on_integers():
    # The partial sums of dot (their order is free): within the rounding of n terms, exact on
    # integer data; matmul of two vectors is the same sum.
    for n in (0, 1, 15, 16, 17, 33, 1000, 100003):
        xs = [math.sin(i * 0.7) * 10.0 ** (i % 7 - 3) for i in range(n)]
        ys = [math.cos(i * 1.3) for i in range(n)]
        x, y = kc.array(xs), kc.array(ys)
        got = L.dot(x, y).tolist()
        assert same(L.matmul(x, y).tolist(), got)
        exact = math.fsum(a * b for a, b in zip(xs, ys))
        assert abs(got - exact) <= n * 2.3e-16 * math.fsum(abs(a * b) for a, b in zip(xs, ys))
        ints = kc.array([float(i % 13 - 6) for i in range(n)])
        assert L.dot(ints, ints).tolist() == float(sum((i % 13 - 6) ** 2 for i in range(n)))


@pytest.mark.parametrize("m, k, n", [(1, 1, 1), (3, 4, 2), (33, 65, 17), (64, 64, 64)])
def test_complex_matrix_products_on_integer_data(m, k, n):
    ar, ai, br, bi = ints(m, k, 1), ints(m, k, 2), ints(k, n, 3), ints(k, n, 4)
    A = [[complex(ar[i][t], ai[i][t]) for t in range(k)] for i in range(m)]
    B = [[complex(br[t][j], bi[t][j]) for j in range(n)] for t in range(k)]
    want = mm(A, B)
    assert L.matmul(kc.array(A), kc.array(B)).tolist() == want
    # column-major operands and a stack of the rows
    At, Bt = kc.array(transpose(A)).T, kc.array(transpose(B)).T
    assert L.matmul(At, Bt).tolist() == want
    assert L.matmul(kc.array([A, A]), Bt).tolist() == [want, want]
    # one real operand: its imaginary part takes part as zeros
    assert L.matmul(kc.array(A), kc.array(br)).tolist() == mm(A, br)
    assert L.matmul(kc.array(ar), kc.array(B)).tolist() == mm(ar, B)


def leave_nan_blocks(*counts):
    """Frees NaN-filled arrays of these element counts, so that the next storage of such sizes
    is handed out holding NaN."""
    for n in counts:
        kc.full((n,), NAN)


@pytest.mark.parametrize("s, m, k, n", [(2000, 3, 3, 3), (700, 2, 5, 1), (300, 4, 4, 2), (90, 8, 6, 4), (40, 7, 3, 5)])
def test_stacked_products_write_every_element_over_reused_storage(s, m, k, n):
    # Integer data: exact in any summation order, so each stacked matrix is checked on its own.
    stack = [ints(m, k, q) for q in range(s)]
    b = ints(k, n, 5)
    want = [mm(x, b) for x in stack]
    a = kc.array(stack)
    rows = s * m
    leave_nan_blocks(rows * n)
    assert L.matmul(a, kc.array(b)).tolist() == want
    # complex: the work areas (both parts of a over each other, both of b side by side, the four
    # quadrants) and both parts of the result come from NaN-filled blocks too
    ai = [ints(m, k, q + 11) for q in range(s)]
    bi = ints(k, n, 6)
    A = [[[complex(stack[q][i][t], ai[q][i][t]) for t in range(k)] for i in range(m)] for q in range(s)]
    B = [[complex(b[t][j], bi[t][j]) for j in range(n)] for t in range(k)]
    ca, cb = kc.array(A), kc.array(B)
    for x, y, w in ((ca, cb, [mm(X, B) for X in A]), (ca, kc.array(b), [mm(X, b) for X in A]),
                    (a, cb, [mm(X, B) for X in stack])):
        leave_nan_blocks(4 * rows * n, 2 * rows * k, rows * n, rows * n)
        r = L.matmul(x, y)
        assert r.dtype == "complex128" and r.tolist() == w


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5])
def test_complex_stack_parts_keep_signed_zeros_and_inf_times_missing_zero(n):
    # data = Ar.Br - Ai.Bi and imag = Ar.Bi + Ai.Br element by element, each product a sum of
    # one term that starts from 0.0 (so a -0.0 term gives 0.0); inf meets the missing zeros.
    A = [[[complex(-0.0, 0.0)], [complex(1.0, INF)], [complex(2.0, -0.0)]]] * 3  # (3, 3, 1)
    br = [[-(j + 1.0) if j % 2 else 0.0 for j in range(n)]]
    B = [[complex(br[0][j], 0.0) for j in range(n)]]
    got = L.matmul(kc.array(A), kc.array(B))
    got_real_b = L.matmul(kc.array(A), kc.array(br))
    for r in (got, got_real_b):
        re, im = values(r.real), values(r.imag)
        want_re, want_im = [], []
        for _ in range(3):
            for a in (A[0][0][0], A[0][1][0], A[0][2][0]):
                for j in range(n):
                    c = br[0][j]
                    want_re.append((0.0 + a.real * c) - (0.0 + a.imag * 0.0))
                    want_im.append((0.0 + a.real * 0.0) + (0.0 + a.imag * c))
        assert len(re) == len(want_re) == 9 * n
        assert all(same(x, y) for x, y in zip(re, want_re))
        assert all(same(x, y) for x, y in zip(im, want_im))
