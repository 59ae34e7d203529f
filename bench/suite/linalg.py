"""Linear algebra: small closed forms and products against an empty module call; the stacked
inverse of 10^6 2x2 matrices on all workers against one (the values the same for every worker
count); vector dot against one pass of reads over both vectors (plain C loop, eight partial
sums) and the complex and transposed matrix products against cblas_dgemm called directly on
ready buffers (the four real products of the complex case; the transposed operand passed as a
transpose flag). The large products against cblas_dgemm from C++ are C++ cases."""
import ctypes
import random

import kel_core as kc

from ._common import S, all_workers, one_worker
from ._decl import Case, Measured, Note, Timer, bench
from ._timing import per_call
from .signal import buf, limits_lib, openblas, vals

L = kc.linalg


def small_cases():
    out = [Note("limit: an empty module call")]
    for n in (2, 3):
        for name in ("matmul", "dot", "det", "inv"):
            f = getattr(L, name)
            call = (lambda s, f=f, n=n: f(s.m[n], s.m[n])) if name in ("matmul", "dot") else \
                (lambda s, f=f, n=n: f(s.m[n]))
            out.append(Case(f"{name} {n}x{n}", call, Measured(lambda s: per_call(kc.get_num_threads, 200000)),
                            "linalg.call"))
    return out


@bench("linalg/call", timer=Timer(reps=5, calls=200000), cases=small_cases())
def call(_):
    return S(m={n: kc.array([[float(i * n + j + 1) + (i == j) * 10 for j in range(n)] for i in range(n)])
                for n in (2, 3)})


@bench("linalg/stacked_inv", timer=Timer(5), cases=[
    Case("stacked inv 10^6 2x2, limit 1 worker", lambda s: L.inv(s.stack), lambda s: L.inv(s.stack),
         "linalg.stacked_inv", call_in=all_workers, limit_in=one_worker)])
def stacked_inv(_):
    rng = random.Random(3)
    stack = kc.array([[[rng.uniform(-1, 1) for _ in range(2)] for _ in range(2)] for _ in range(10**6)])
    with one_worker(None):
        ref = L.inv(stack).tolist()
    with all_workers(None):
        if L.inv(stack).tolist() != ref:
            raise AssertionError("stacked inv: the values differ between one worker and all")
    return S(stack=stack)


@bench("linalg/products", rounds=5, cases=[
    Case("dot 1e6, limit read pass", lambda s: L.dot(s.x, s.y),
         lambda s: s.lib.read_pass(s.cx, s.cy, ctypes.c_size_t(10**6)), timer=Timer(15)),
    Case("matmul complex 300, limit 4 x dgemm", lambda s: L.matmul(s.A, s.B), lambda s: s.four(), timer=Timer(25)),
    Case("matmul transposed 1000, limit dgemm", lambda s: L.matmul(s.T, s.Bm), lambda s: s.transposed(),
         timer=Timer(9))])
def products(_):
    lib, blas = limits_lib(), openblas()
    re, im = vals(10**6, 1), vals(10**6, 2)
    s = S(lib=lib, x=kc.array(re), y=kc.array(im), held=[buf(re), buf(im)])
    s.cx, s.cy = s.held[0][1], s.held[1][1]
    # cblas_dgemm(order, ta, tb, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc): 101 row-major, 111/112 no/trans
    dg = blas.cblas_dgemm
    dg.argtypes = [ctypes.c_int] * 6 + [ctypes.c_double, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p,
                                       ctypes.c_int, ctypes.c_double, ctypes.c_void_p, ctypes.c_int]

    def direct(ta, m, a, b, c):
        dg(101, 112 if ta else 111, 111, m, m, m, 1.0, ctypes.addressof(a), m, ctypes.addressof(b), m, 0.0,
           ctypes.addressof(c), m)
    m = 300
    parts = [vals(m * m, k) for k in (3, 4, 5, 6)]
    s.A = kc.array([[complex(parts[0][i * m + j], parts[1][i * m + j]) for j in range(m)] for i in range(m)])
    s.B = kc.array([[complex(parts[2][i * m + j], parts[3][i * m + j]) for j in range(m)] for i in range(m)])
    bufs = [buf(p) for p in parts]
    outs = [buf([0.0] * (m * m)) for _ in range(4)]
    s.held += bufs + outs
    L.matmul(s.A, s.B)

    def four():
        for k, (p, q) in enumerate(((0, 2), (1, 3), (0, 3), (1, 2))):
            direct(False, m, bufs[p][1], bufs[q][1], outs[k][1])
    s.four = four
    m2 = 1000
    ta, tb = vals(m2 * m2, 7), vals(m2 * m2, 8)
    s.T = kc.array([ta[i * m2:(i + 1) * m2] for i in range(m2)]).T
    s.Bm = kc.array([tb[i * m2:(i + 1) * m2] for i in range(m2)])
    ba, bb, bc = buf(ta), buf(tb), buf([0.0] * (m2 * m2))
    s.held += [ba, bb, bc]
    s.transposed = lambda: direct(True, m2, ba[1], bb[1], bc[1])
    return s
