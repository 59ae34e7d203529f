"""NaN payloads through the closed forms. Where both operands of an operation are NaN, the first
one comes out (quieted), so each expected table below follows from the operand order each form
keeps: the 3x3 determinant takes each minor before its element, the cofactor table the factor of
the later row first, the cubic's roots are M times the cosine; the forms whose results have long
had another order (the stacked inverses, the 2x2 eigenvalues and SVD, the solvers, the last
eigenvector candidate) keep that one, as the comments at each case spell out. A, B, C and D are
NaNs of their own payloads; A has the sign bit set, so a negation shows as A's payload without
it (-A)."""
import pytest

import kel_core as kc
from helpers import bits, from_bits

L = kc.linalg

A = from_bits(0xFFF8000000000005)
B = from_bits(0x7FF8000000000006)
C = from_bits(0x7FF8000000000007)
D = from_bits(0x7FF8000000000008)
NEG_A = from_bits(0x7FF8000000000005)
NEG_C = from_bits(0xFFF8000000000007)
NEG_D = from_bits(0xFFF8000000000008)


def p(k):
    """A quiet NaN of payload 1 + k."""
    return from_bits(0x7FF8000000000001 + k)


def matrix_bits(x):
    rows = x.tolist()
    if not isinstance(rows[0], list):
        rows = [rows]
    return [[bits(v) for v in row] for row in rows]


def expect_bits(rows):
    if not isinstance(rows[0], list):
        rows = [rows]
    return [[bits(v) for v in row] for row in rows]


# 3x3 with NaNs at a00 (A) and a11 (B), the rest finite. d: the first minor a11 a22 - a12 a21
# is B, times a00 gives B (the minor first), and the other terms keep it: r = 1/d = B. Entries
# c_ij r: a finite cofactor (0,1), (1,0) gives r's B; c00 = a22 a11 - .. is B, c11 = a22 a00 - ..
# is A, c22 = a11 a00 - a10 a01 is B (the later row's a11 first); the others hold one NaN.
TWO_NAN_3 = [[A, 1.0, 2.0], [3.0, B, 5.0], [7.0, 11.0, 13.0]]
TWO_NAN_3_INV = [[B, B, B], [B, A, A], [B, A, B]]
# Nine NaNs, a_ij of payload 1 + 3i + j: each entry is c_ij's first factor, from the later row:
# c00 a22, c01 a21, c02 a12, c10 a20, c11 a22, c12 a10, c20 a21, c21 a20, c22 a11.
ALL_NAN_3 = [[p(3 * i + j) for j in range(3)] for i in range(3)]
ALL_NAN_3_INV = [[p(8), p(7), p(5)], [p(6), p(8), p(3)], [p(7), p(6), p(4)]]
# 2x2: d = a00 a11 - a01 a10; entries [a11 r, (-a01) r, (-a10) r, a00 r].
TWO_NAN_2 = [[A, 1.0], [1.0, B]]  # d = A B - 1: A
TWO_NAN_2_INV = [[B, A], [A, A]]
OFF_NAN_2 = [[1.0, C], [D, 1.0]]  # d = 1 - C D: C; the negated a01, a10 come first
OFF_NAN_2_INV = [[C, NEG_C], [NEG_D, C]]


@pytest.mark.parametrize(
    "call, a, want",
    [
        (L.inv, TWO_NAN_3, TWO_NAN_3_INV),
        (L.inv, ALL_NAN_3, ALL_NAN_3_INV),
        (L.pinv, TWO_NAN_3, TWO_NAN_3_INV),
        (L.pinv, ALL_NAN_3, ALL_NAN_3_INV),
        (L.inv, TWO_NAN_2, TWO_NAN_2_INV),
        (L.inv, OFF_NAN_2, OFF_NAN_2_INV),
        (L.pinv, OFF_NAN_2, OFF_NAN_2_INV),
        # l00 = sqrt(A) = A, l10 = 1 / A = A, l11 = sqrt(B - A A) = B
        (L.cholesky, TWO_NAN_2, [[A, 0.0], [A, B]]),
    ],
    ids=["inv 3x3 two", "inv 3x3 nine", "pinv 3x3 two", "pinv 3x3 nine", "inv 2x2 diagonal", "inv 2x2 off",
         "pinv 2x2 off", "cholesky"],
)
def test_inverse_payloads(call, a, want):
    assert matrix_bits(call(kc.array(a))) == expect_bits(want)


def test_stacked_inverse_payloads():
    # One kernel per matrix on the pool, its own operand order: d = a11 a00 - a10 a01 and the
    # last entry q a00. [[A, 1], [1, B]]: d = B A - 1 = B, q = B, every entry B (the 2-D path
    # gives A's payload in three). [[1, C], [D, 1]]: d = 1 - D C = D, q = D; (-C) q is -C.
    r = L.inv(kc.array([TWO_NAN_2, OFF_NAN_2]))
    assert [matrix_bits(r[k]) for k in range(2)] == [expect_bits([[B, B], [B, B]]),
                                                     expect_bits([[D, NEG_C], [NEG_D, D]])]
    # Complex: x = [[A, 0], [0, 1]], no imaginary part. dr = ((A 1 - 0 0) - 0 0) + 0 0 = A and
    # di = ((1 0 + A 0) - ..) = A, m = A, q = (A / A, (-A) / A) = (A, -A). Each entry is
    # (q_r x - q_i y, x q_i + y q_r), the last (q_r x - q_i y, q_i x + q_r y): a11 q = (A, -A),
    # a01 q = (0 A - (-A) 0, 0 (-A) + 0 A) = (A, -A), negated (-A, A), a10 q alike, and
    # a00 q = (A A - .., (-A) A + ..) = (A, -A).
    z = L.inv(kc.array([[[complex(A, 0.0), 0j], [0j, 1 + 0j]]]))
    assert matrix_bits(z.real[0]) == expect_bits([[A, NEG_A], [NEG_A, A]])
    assert matrix_bits(z.imag[0]) == expect_bits([[NEG_A, A], [A, NEG_A]])


def test_pinv_of_a_tall_matrix():
    # a = [[A, 0], [0, 1], [0, 0]]. g = a^T a sums a's factor first: g00 = A, g01 = 0 A = A,
    # g10 = A, g11 = 1; its inverse h = [[A, -A], [-A, A]] (d = A 1 - A A = A). h a^T takes a's
    # factor first in its first column: (0 + A h_i0) + 0 h_i1 = A; h's in the others: for a's
    # rows (0, 1) and (0, 0), h_i0 0 + .. is h_i0, so -A in the second row.
    assert matrix_bits(L.pinv(kc.array([[A, 0.0], [0.0, 1.0], [0.0, 0.0]]))) == expect_bits(
        [[A, A, A], [A, NEG_A, NEG_A]])


@pytest.mark.parametrize(
    "a, want",
    [
        (TWO_NAN_2, A),  # A B - 1 1
        # (a11 a22 - a12 a21) a00 = B A: B, and the other two terms keep it
        (TWO_NAN_3, B),
        # minors first: (a11 a22 - ..) a00 is a11's payload 4, (a10 a22 - ..) a01 a10's 3
        (ALL_NAN_3, p(4)),
    ],
    ids=["2x2", "3x3 two", "3x3 nine"],
)
def test_det_payloads(a, want):
    assert bits(L.det(kc.array(a))) == bits(want)


S = from_bits(0x7FF0000000000009)  # signalling
S_QUIET = from_bits(0x7FF8000000000009)


# A lone NaN reaches every entry it touches as itself, quieted (0 times it included), and the
# other columns stay exact.
@pytest.mark.parametrize(
    "call, args, want",
    [
        (L.solve, ([[2.0, 1.0], [1.0, 3.0]], [S, 1.0]), [S_QUIET, S_QUIET]),
        (L.solve, ([[2.0, 0.0, 0.0], [0.0, 4.0, 0.0], [0.0, 0.0, 1.0]], [[S, 2.0], [1.0, 4.0], [3.0, 5.0]]),
         [[S_QUIET, 1.0], [S_QUIET, 1.0], [S_QUIET, 5.0]]),
        (L.solve, ([[S, 1.0], [1.0, 3.0]], [1.0, 1.0]), [S_QUIET, S_QUIET]),
        (lambda a, b: L.solve_banded(1, 1, a, b), ([[0.0, 1.0, 1.0], [4.0, 4.0, 4.0], [1.0, 1.0, 0.0]], [S, 1.0, 1.0]),
         [S_QUIET, S_QUIET, S_QUIET]),
    ],
    ids=["2x2 b", "3x3 b, two columns", "2x2 A", "banded"],
)
def test_solve_lone_nan(call, args, want):
    assert matrix_bits(call(*(kc.array(x) for x in args))) == expect_bits(want)


def test_solve_payloads():
    # x_i sums b's later entries first, each product b's entry first: (b1 w_i1) + (b0 w_i0), and
    # for 3x3 (b2 w_i2) + (..) when b is a vector, (..) + (b2 w_i2) when it is a matrix.
    assert matrix_bits(L.solve(kc.array([[2.0, 1.0], [1.0, 3.0]]), kc.array([C, D]))) == expect_bits([D, D])
    diag = kc.array([[2.0, 0.0, 0.0], [0.0, 4.0, 0.0], [0.0, 0.0, 1.0]])
    assert matrix_bits(L.solve(diag, kc.array([C, D, p(0)]))) == expect_bits([p(0)] * 3)
    assert matrix_bits(L.solve(diag, kc.array([[C], [D], [p(0)]]))) == expect_bits([[D]] * 3)


def test_complex_solve_lone_nan():
    # b0 = S + 0i: each x_i = w_i0 b0 + ..., both parts of w_i0 b0 S quieted.
    a = kc.array([[2 + 1j, 1 + 0j], [1 + 0j, 3 - 1j]])
    x = L.solve(a, kc.array([complex(S, 0.0), 1 + 0j]))
    assert matrix_bits(x.real) == expect_bits([S_QUIET, S_QUIET])
    assert matrix_bits(x.imag) == expect_bits([S_QUIET, S_QUIET])


# diag(A, B, 1). T = (A + B) + 1 = A; C = ((B A - 0) + (1 A - 0)) + (1 B - 0) = B; D = B;
# p = T T / -3 + C = A; q = A; m = sqrt(p / -3) = A and M = A; s = -q / (..) = -A, and so the
# cosine is -A: M cos(..) = A and each root is A (the cosine first would give -A). The rows of
# A - lambda I are R0 = (A, 0, 0), R1 = (0, B, 0), R2 = (0, 0, A); R0 x R1 and R0 x R2 have NaN
# lengths, so every column is R1 x R2 = (R1_1 R2_2 - R2_1 R1_2, R1_2 R2_0 - R2_2 R1_0,
# R1_0 R2_1 - R1_1 R2_0) = (B A - 0 0, 0 0 - A 0, 0 0 - B 0) = (B, A, B) over its length
# sqrt((A A + B B) + B B) = A. Past the first column the last product is R2_0 R1_1.
DIAG_3 = [[A, 0.0, 0.0], [0.0, B, 0.0], [0.0, 0.0, 1.0]]
# As DIAG_3 with a20 = C: the roots stay A, R2 = (C, 0, A), so R1 x R2 = (B A - 0 0, 0 C - A 0,
# 0 0 - B C) = (B, C, B) in the first column and (.., 0 0 - C B) = (B, C, C) in the others,
# over sqrt((C C + B B) + ..) = C.
LOWER_3 = [[A, 0.0, 0.0], [0.0, B, 0.0], [C, 0.0, 1.0]]


@pytest.mark.parametrize("call", [L.eig, L.eigh])
@pytest.mark.parametrize(
    "a, want",
    [(DIAG_3, [[B, B, B], [A, A, A], [B, B, B]]), (LOWER_3, [[B, B, B], [C, C, C], [B, C, C]])],
    ids=["diagonal", "lower entry"],
)
def test_eigen_payloads(call, a, want):
    w, v = call(kc.array(a))
    assert matrix_bits(w) == expect_bits([A, A, A])
    assert matrix_bits(v) == expect_bits(want)


def test_eigvals_payloads():
    assert matrix_bits(L.eigvals(kc.array(DIAG_3))) == expect_bits([A, A, A])
    # 2x2: T = a11 + a00 = B, D = a11 a00 - a10 a01 = B, delta = sqrt(T T - D 4) = B: (B, B).
    assert matrix_bits(L.eigvals(kc.array([[A, 0.0], [0.0, B]]))) == expect_bits([B, B])


@pytest.mark.parametrize(
    "a, u, s",
    [
        # s00 = 0 0 + A A = A, s11 = 1 + B B = B, s01 = a01 a00 + .. = B, T = A + B = A, the root
        # A B - B B = A, so sigma = (A, A) and V = I (the NaN s01 fails the test). Column i of U
        # is, in the first pass, (x a00 + y a01, x a10 + y a11) / sigma over the length
        # sqrt(w1 w1 + w0 w0): (A, A) / A = (A, A); the second pass sums y's term first and takes
        # w0 w0 first: ((1 B + 0 A) / A, (1 1 + 0 0) / A) = (B, A) over B, so (B, A).
        ([[A, B], [0.0, 1.0]], [[A, B], [A, A]], [[A, 0.0], [0.0, A]]),
        # s00 = C C + A A = C (a10 first), s11 = 1, s01 = 0 A + 1 C = A, T = C; sigma = (C, C).
        # U columns: (1 A + 0 0) / C = A, (1 C + 0 1) / C = C over sqrt(C C + A A) = C: (A, C);
        # (1 0 + 0 A) / C = A, (1 1 + 0 C) / C = C over sqrt(A A + C C) = A: (A, C) again.
        ([[A, 0.0], [C, 1.0]], [[A, A], [C, C]], [[C, 0.0], [0.0, C]]),
    ],
    ids=["first row", "first column"],
)
def test_svd_payloads(a, u, s):
    uu, ss, vt = L.svd(kc.array(a))
    assert matrix_bits(uu) == expect_bits(u)
    assert matrix_bits(ss) == expect_bits(s)
    assert matrix_bits(vt) == expect_bits([[1.0, 0.0], [0.0, 1.0]])


# qr leaves its operands' order to the compiler, as it always has: only a lone NaN's way through
# is fixed.
def test_qr_lone_nan():
    # S in the second column: the first column's q and r stay exact (a 3-4-5 triangle), r01 and
    # everything after it carry S quieted.
    q, r = L.qr(kc.array([[3.0, S], [4.0, 1.0]]))
    assert matrix_bits(q) == expect_bits([[0.6, S_QUIET], [0.8, S_QUIET]])
    assert matrix_bits(r) == expect_bits([[5.0, S_QUIET], [0.0, S_QUIET]])


def test_complex_solve_payloads():
    # A = I as complex, b = (C + i p10, D + i p11). w0 = w3 = (1, 0), w1 = w2 = (-0, -0); each x_i
    # is w_i0 b0 + w_i1 b1 with w_i1 b1 = (D, D) (its imaginary part summed from x.i y.r: D 0 + ..)
    # and the imaginary sum taking that second term first: x_i = (C, D) where the written order
    # would give (C, p10).
    a = kc.array([[1 + 0j, 0j], [0j, 1 + 0j]])
    x = L.solve(a, kc.array([complex(C, p(10)), complex(D, p(11))]))
    assert matrix_bits(x.real) == expect_bits([C, C])
    assert matrix_bits(x.imag) == expect_bits([D, D])
