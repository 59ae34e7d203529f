"""Indexing: the call cost of getitem_multi and getitem_scalar with an integer key on a small
array against an empty module call; one row written by an integer subscript against the empty
call and a copy of the row; subscripts (tuple_getitem, getitem_multi, setitem_multi,
__setitem_slice__) of 10^3 and 10^6 against one thread copying the bytes they write; the
method take over one lane and without an axis against a plain C gather of the same positions.
Every case runs on the calling thread except the gathers by index arrays from `medium` elements
on."""
import ctypes
import functools

import kel_core as kc

from ._common import EMPTY, S, native
from ._decl import Bare, Case, Note, Timer, bench
from .manipulation import ALL, N, S2, lcg, shape_state, written_rows


@bench("indexing/call", timer=Timer(reps=5, calls=20000), cases=[
    Case("getitem_multi(a, (1, 2))", lambda s: kc.getitem_multi(s.a, s.key, s.shape), EMPTY,
         "indexing.getitem_multi"),
    Case("getitem_scalar(a, (1, 2))", lambda s: kc.getitem_scalar(s.a, s.key), EMPTY)])
def call(_):
    a = kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    return S(a=a, shape=a.shape, key=(1, 2))


@bench("indexing/row_write", params=(32, 1000), ids=lambda n: f"{n}x{n}", rounds=5, pick="min",
       timer=Timer(reps=5, calls=5000), cases=lambda n: [
           Case(f"a[k] = row, {n}x{n}, limit the empty call", lambda s: s.a.__setitem__(7, s.row), EMPTY),
           Case(f"a[k] = row, {n}x{n}, limit a copy of the row", lambda s: s.a.__setitem__(7, s.row),
                lambda s: s.row.copy())])
def row_write(n):
    """One row written by an integer subscript, the value an ndarray of the row's shape."""
    return S(a=kc.zeros((n, n)), row=kc.arange(0.0, float(n), 1.0))


SUBSCRIPTS = [
    ("tuple_getitem whole, 1000x1000", lambda s: kc.tuple_getitem(s.a, [(0, N, 1), (0, N, 1)]), 8 * N * N),
    ("tuple_getitem step 2, 1000x1000", lambda s: kc.tuple_getitem(s.a, [(0, N, 2), (0, N, 2)]), 2 * N * N),
    ("getitem_multi index array 10^3", lambda s: kc.getitem_multi(s.small, (s.idx3,), [1000]), 8 * 1000),
    ("getitem_multi mask 10^3", lambda s: kc.getitem_multi(s.small, (s.mask3,), [1000]), lambda s: 8 * s.picked3),
    ("getitem_multi ::2, 10^3", lambda s: kc.getitem_multi(s.small, (S2,), [1000]), 4 * 1000),
    ("getitem_multi index array 10^6", lambda s: kc.getitem_multi(s.flat, (s.idx6,), [N * N]), 8 * N * N),
    ("getitem_multi mask 10^6", lambda s: kc.getitem_multi(s.flat, (s.mask6,), [N * N]), lambda s: 8 * s.picked),
    ("getitem_multi mask 1000x1000", lambda s: kc.getitem_multi(s.a, (s.mask2,), s.shape), lambda s: 8 * s.picked),
    ("getitem_multi ::2, 10^6", lambda s: kc.getitem_multi(s.flat, (S2,), [N * N]), 4 * N * N),
    ("getitem_multi ::2, ::2 1000x1000", lambda s: kc.getitem_multi(s.a, (S2, S2), s.shape), 2 * N * N),
    ("setitem_multi index array 10^6", lambda s: kc.setitem_multi(s.wf, (s.idx6,), [N * N], s.vals6), 8 * N * N),
    ("setitem_multi mask 10^6", lambda s: kc.setitem_multi(s.wf, (s.mask6,), [N * N], s.valsm),
     lambda s: 8 * s.picked),
    ("setitem_multi ::2 array, 10^6", lambda s: kc.setitem_multi(s.wf, (S2,), [N * N], s.half), 4 * N * N),
    ("setitem_multi scalar, 1000x1000", lambda s: kc.setitem_multi(s.w, (ALL, ALL), s.shape, 3.0), 8 * N * N),
    ("__setitem_slice__ broadcast row", lambda s: s.w.__setitem_slice__(ALL, s.row), 8 * N * N),
]


@bench("indexing/subscripts", rounds=7, pick="min", cases=written_rows(SUBSCRIPTS))
def subscripts(_):
    return shape_state()


@bench("indexing/small", rounds=7, pick="min", timer=Timer(reps=5, calls=5000), cases=[
    Case("setitem_multi index array 10^3", lambda s: kc.setitem_multi(s.w3, (s.idx3,), [1000], s.v3), EMPTY),
    Case("getitem_multi index array 100 of 10^3", lambda s: kc.getitem_multi(s.a3, (s.idx100,), [1000]), EMPTY),
    Case("getitem_multi two slices, 32x32", lambda s: kc.getitem_multi(s.m32, s.two, [32, 32]), EMPTY),
    Case("__getitem_slice__ ::2, 10^3", lambda s: s.a3.__getitem_slice__(S2), EMPTY),
    Case("putmask one value, 32x32", lambda s: kc.putmask(s.w32, s.mask32, s.one), EMPTY)])
def small(_):
    """Small subscripts against the empty call: what each call costs beyond its elements."""
    bits = [float(v % 2) for v in lcg(1024, 1000, 5)]
    return S(a3=kc.arange(0.0, 1000.0, 1.0), w3=kc.arange(0.0, 1000.0, 1.0), v3=kc.arange(1000.0, 2000.0, 1.0),
             idx3=kc.array(lcg(1000, 1000, 7)), idx100=kc.array(lcg(100, 1000, 11)),
             m32=kc.reshape(kc.arange(0.0, 1024.0, 1.0), (32, 32)), two=(slice(1, 31, 2), slice(3, None, 1)),
             w32=kc.reshape(kc.arange(0.0, 1024.0, 1.0), (32, 32)), mask32=kc.reshape(kc.array(bits), (32, 32)),
             one=kc.array([5.0]))


M = 600


def _mask_subscripts():
    rows = []
    for kind in ("real", "complex"):
        a = (lambda s: s.a) if kind == "real" else (lambda s: s.c)
        r = (lambda s: s.r) if kind == "real" else (lambda s: s.rc)
        rows += [
            Case(f"a[mask] {M}x{M}, {kind}, limit getitem_multi(a, (mask,)) + a.copy()",
                 lambda s, a=a: a(s)[s.mask],
                 lambda s, a=a: (kc.getitem_multi(a(s), (s.mask,), s.shape), a(s).copy()), "indexing.mask_subscript"),
            Case(f"a[first-axis mask] {M}x{M}, {kind}, limit the same gather of {M} + copy of {M}",
                 lambda s, a=a: a(s)[s.first],
                 lambda s, r=r: (kc.getitem_multi(r(s), (s.first,), [M]), r(s).copy()), "indexing.mask_subscript"),
        ]
    return rows


@bench("indexing/mask_subscript", rounds=7, pick="min", timer=Timer(reps=5, calls=20, turns=3),
       cases=_mask_subscripts())
def mask_subscript(_):
    """The class's subscript by an ndarray mask of the array's own shape, and by a 1-D mask of the
    first axis's length (its flat leading positions), against getitem_multi with the same mask
    (a leading run of the same length for the first-axis mask) plus a copy of what is read."""
    bits = [float(v % 2) for v in lcg(M * M, 1000, 17)]
    a = kc.reshape(kc.arange(0.0, float(M * M), 1.0), (M, M))
    c = kc.add(a, kc.multiply(a, kc.array(1j)))
    first = kc.array(bits[:M])
    r = kc.arange(0.0, float(M), 1.0)
    return S(a=a, c=c, shape=[M, M], mask=kc.reshape(kc.array(bits), (M, M)), first=first, r=r,
             rc=kc.add(r, kc.multiply(r, kc.array(1j))))


# A table copied into a block of its own, 2 MiB aligned and advised for huge pages as the
# module's large blocks are; the gather reads positions already converted to integers.
GATHER = r"""
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
extern "C" {
void* table_copy(const void* from, size_t bytes) {
  const size_t huge = size_t(1) << 21, len = (bytes + huge - 1) / huge * huge;
  void* p = std::aligned_alloc(huge, len);
  if (!p) return nullptr;
  madvise(p, len, MADV_HUGEPAGE);
  std::memcpy(p, from, bytes);
  return p;
}
void gather(const double* src, const int64_t* pos, double* out, size_t k) {
  for (size_t i = 0; i < k; ++i) out[i] = src[pos[i]];
}
void gather_fresh(const double* src, const int64_t* pos, size_t k) {
  double* out = static_cast<double*>(std::malloc(k * sizeof(double)));
  gather(src, pos, out, k);
  std::free(out);
}
}
"""


def _exp(v):
    return f"1e{len(str(v)) - 1}"


def _take_cases(p):
    n, k = p
    label = f"{_exp(k)} positions of {_exp(n)}"
    return [
        Note("limit: a plain C loop gathering the same positions, as 64-bit integers, from a copy "
             "of the table on huge pages, into memory already touched / into memory it allocates"),
        Case(f"take {label}, axis 0", lambda s: s.a.take(s.idx, 0), Bare(lambda s: s.touched)),
        Case(f"take {label}, axis None", lambda s: s.a.take(s.idx, None), Bare(lambda s: s.touched)),
        Case(f"take {label}, axis 0, limit into fresh", lambda s: s.a.take(s.idx, 0), Bare(lambda s: s.fresh)),
    ]


@bench("indexing/take", params=((10**6, 10**5), (10**7, 10**6)), ids=lambda p: f"n={_exp(p[0])},k={_exp(p[1])}",
       rounds=5, pick="min", timer=Timer(reps=7), cases=_take_cases)
def take(p):
    """ndarray.take of k scattered positions of a 1-D table of n: the lane (axis 0) and the flat
    form (axis None) read every position once and gather its element."""
    n, k = p
    lib = native(GATHER, ["-O3", "-ffp-contract=off"])
    lib.table_copy.restype = ctypes.c_void_p
    a = kc.random.RandomState(3).rand(n)
    idx = kc.floor(kc.random.RandomState(7).rand(k) * float(n))
    table = bytes(memoryview(a).cast("B"))
    src = lib.table_copy(table, ctypes.c_size_t(len(table)))
    pos = (ctypes.c_int64 * k)(*[int(v) for v in idx.tolist()])
    out = (ctypes.c_double * k)()
    size = ctypes.c_size_t(k)
    return S(a=a, idx=idx, src=src, pos=pos, out=out,
             touched=functools.partial(lib.gather, ctypes.c_void_p(src), pos, out, size),
             fresh=functools.partial(lib.gather_fresh, ctypes.c_void_p(src), pos, size))
