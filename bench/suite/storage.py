"""Result storage and reads of inputs in place, from sizes inside the caches to far beyond.

`reused` is one thread copying the same bytes between two blocks of huge pages written before
(what a result costs when its storage comes back from an earlier one), timed in turns with each
row. A fresh process pays for every page of its first result: the `fresh pages` rows time the
first write of a block of the result's bytes on huge pages, advised before they are touched,
in a fresh process against a second write of it, the least a first call can cost over later
ones on this machine; a first call after a small call of the same function separates the first
use of code and tables from the pages. Also: add, sin, sum and sort of 10^6 against a copy of
the result's bytes into memory already touched; and (`idle`) the resident growth of a fresh
process after a churn of 200 results of 16-112 MB, when it ends and after 3 s without a call,
against 64 MiB."""
import subprocess
import sys
import time

import kel_core as kc

from . import _decl
from ._common import S, size_id, touched_copy
from ._decl import Bare, Case, Note, Timer, bench
from ._timing import reused_copy

SIZES = (10**3, 10**5, 10**6, 10**7)
REUSED = Bare(lambda s: s.reused)


def timer(n):
    """Best seconds per call over a few timings, many calls per timing where a call is short, the
    call and its limit in turns."""
    return Timer(reps=3, calls=max(1, 2 * 10**6 // (n * 20)) if n <= 10**5 else 1,
                 turns=20 if n <= 10**5 else 7 if n <= 10**6 else 4)


@bench("storage/joins", params=SIZES + (2 * 10**6,), ids=size_id, timer=timer, cases=lambda n: [
    Note(f"workers: {kc.get_num_threads()}; limit `reused` copy of the result's {8 * n / 2**20:.2f} MiB"),
    Case("concatenate axis 0", lambda s: kc.concatenate([s.half, s.half], 0), REUSED,
         "storage.concatenate_16mb" if n == 2 * 10**6 else None),
    Case("concatenate axis 1", lambda s: kc.concatenate([s.half, s.half], 1), REUSED),
    Case("vstack", lambda s: kc.vstack([s.half, s.half]), REUSED),
    Case("hstack (1-D)", lambda s: kc.hstack([s.flat, s.flat]), REUSED),
    Case("stack axis 0", lambda s: kc.stack([s.half, s.half], 0), REUSED),
    Case("tile (2, 1)", lambda s: kc.tile(s.half, [2, 1]), REUSED)])
def joins(n):
    cols = 1000 if n >= 10**6 else 100 if n >= 10**5 else 10
    return S(half=kc.reshape(kc.random.rand(n // 2), (n // cols // 2, cols)), flat=kc.random.rand(n // 2),
             reused=reused_copy(8 * n))


@bench("storage/copies", params=SIZES, ids=size_id, timer=timer, cases=lambda n: [
    Note("one-pass results: limit `reused` copy of the result's bytes")] + [
    Case(label, fn, REUSED, "storage.one_pass" if n == 10**7 and label != "random.rand" else None)
    for label, fn in (("ndarray.copy", lambda s: s.a.copy()), ("astype float64", lambda s: s.a.astype("float64")),
                      ("astype int64", lambda s: s.a.astype("int64")), ("clip", lambda s: kc.clip(s.a, 0.25, 0.75)),
                      ("round", lambda s: kc.round(s.a, None)), ("random.rand", lambda s: kc.random.rand(s.n)))])
def copies(n):
    return S(n=n, a=kc.random.rand(n), reused=reused_copy(8 * n))


FIRST_CALL = r"""
import ctypes, mmap, sys, time
kind, warm = sys.argv[1], sys.argv[2] == "warm"
if kind.startswith("pages"):
    # The result's bytes on fresh whole huge pages, advised before the first touch, as the
    # allocator maps a block, written twice.
    nbytes, huge = int(kind[5:]), 2 << 20
    whole = (nbytes + huge - 1) & ~(huge - 1)
    m = mmap.mmap(-1, whole + huge, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    base = ctypes.addressof(ctypes.c_char.from_buffer(m))
    start = (base + huge - 1) & ~(huge - 1)
    m.madvise(mmap.MADV_HUGEPAGE, start - base, whole)
    t0 = time.perf_counter()
    ctypes.memset(start, 1, nbytes)
    t1 = time.perf_counter()
    ctypes.memset(start, 2, nbytes)
    print(t1 - t0, time.perf_counter() - t1)
    sys.exit()
import kel_core as kc
if kind == "concatenate":
    h = kc.reshape(kc.random.rand(490000), (490, 1000))
    fn = lambda: kc.concatenate([h, h], 0)
    if warm:
        s = kc.reshape(kc.random.rand(1000), (10, 100))
        kc.concatenate([s, s], 0)
else:
    a = kc.random.rand(10**7)
    fn = lambda: a.copy()
    if warm:
        kc.random.rand(10**3).copy()
times = []
for _ in range(100):
    t0 = time.perf_counter()
    r = fn()
    times.append(time.perf_counter() - t0)
    del r
print(times[0], times[99])
"""


def first_call(kind, warm):
    """(first, later) of fresh processes, the best of 3."""
    first = later = float("inf")
    for _ in range(1 if _decl.QUICK else 3):
        out = subprocess.run([sys.executable, "-c", FIRST_CALL, kind, warm], capture_output=True, text=True,
                             check=True)
        f, h = map(float, out.stdout.split())
        first, later = min(first, f), min(later, h)
    return first, later


FIRST = (("concatenate", "cold", "concatenate to 7.8 MB"), ("concatenate", "warm", "  after one of 10^3"),
         ("pages7840000", "cold", "  fresh pages, 7.8 MB (first / second)"),
         ("copy", "cold", "ndarray.copy of 10^7"), ("copy", "warm", "  after one of 10^3"),
         ("pages80000000", "cold", "  fresh pages, 80 MB (first / second)"))


@bench("storage/first_call", cases=[Note("first call in a fresh process against its hundredth (best of 3 processes)")] + [
    Case(label + ("" if kind.startswith("pages") else " (first / 100th)"),
         measure=lambda s, kind=kind, warm=warm: first_call(kind, warm),
         goal=None if kind.startswith("pages") or warm == "warm" else "storage.first_call")
    for kind, warm, label in FIRST])
def first(_):
    return None


IDLE = r"""
import os, random, sys, time
import kel_core as kc
PAGE = os.sysconf('SC_PAGE_SIZE')
def resident():
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * PAGE
kc.random.rand(10**4)  # both pools started: their threads' stacks count from here
kc.add(kc.ones((3 * 10**5,)), kc.ones((3 * 10**5,)))
time.sleep(1.2)
kc.zeros((10**5,))  # a call past the idle limit: the blocks above are given back
before = resident()
rnd = random.Random(66)
peak = 0
t0 = time.perf_counter()
for k in range(int(sys.argv[1])):
    n = rnd.randrange(16 * 10**6, 112 * 10**6) // 8
    r = kc.full((n,), 1.5) if k % 2 else kc.ones((n,))
    peak = max(peak, resident())
    del r
churn = time.perf_counter() - t0
end = resident()
time.sleep(3)  # no call at all
print(end - before, resident() - before, churn, peak - before)
"""


def idle_memory(_s):
    """Resident growth of a fresh process after its churn of results, at the end and after 3 s
    without a call (the most of 2 processes), and the churn's seconds (the least)."""
    worst = [0.0, 0.0]
    churn = float("inf")
    for _ in range(1 if _decl.QUICK else 2):
        out = subprocess.run([sys.executable, "-c", IDLE, "20" if _decl.QUICK else "200"], capture_output=True,
                             text=True, check=True)
        end, idle, t, _peak = map(float, out.stdout.split())
        worst = [max(worst[0], end), max(worst[1], idle)]
        churn = min(churn, t)
    return worst + [churn]


MiB_AS_MS = 1e-3 / 2**20


@bench("storage/idle", cases=[
    Note("200 results of 16-112 MB made and dropped in a fresh process: resident growth in MiB, printed as ms, "
         "limit 64 MiB (most of 2 processes)"),
    Case("resident growth when the churn ends", measure=lambda s: (s.got[0] * MiB_AS_MS, 64 * 2**20 * MiB_AS_MS)),
    Case("resident growth after 3 s without a call",
         measure=lambda s: (s.got[1] * MiB_AS_MS, 64 * 2**20 * MiB_AS_MS)),
    Case("the churn, per result: limit a reused copy of 64 MB",
         measure=lambda s: (s.got[2] / (20 if _decl.QUICK else 200), s.reused()))])
def idle(_):
    copy = reused_copy(64 * 10**6)

    def reused():
        best = float("inf")
        for _ in range(5):
            t0 = time.perf_counter()
            copy()
            best = min(best, time.perf_counter() - t0)
        return best
    return S(got=idle_memory(None), reused=reused)


def one_worker(_s):
    return kc.parallel_context(1)


@bench("storage/complex", timer=timer(10**6), cases=[
    Note("complex arithmetic: limit the real add of twice the elements in this run"),
    Case("complex add of 10^6", lambda s: kc.add(s.z, s.w), "real", "storage.complex"),
    Case("complex multiply of 10^6", lambda s: kc.multiply(s.z, s.w), "real", "storage.complex"),
    Case("complex z + w operator", lambda s: s.z + s.w, "real"),
    Case("complex add of a real operand", lambda s: kc.add(s.z, s.r), "real"),
    Case("complex add, limit on one worker", lambda s: kc.add(s.z, s.w), "real", call_in=one_worker,
         limit_in=one_worker),
    Case("complex multiply, limit on one worker", lambda s: kc.multiply(s.z, s.w), "real", call_in=one_worker,
         limit_in=one_worker)] + [
    Case(f"complex add of {m}", lambda s, m=m: kc.add(*s.small[m][:2]), lambda s, m=m: kc.add(*s.small[m][2:]),
         timer=timer(m)) for m in (10**3, 10**5)],
    limits={"real": lambda s: kc.add(s.x, s.y)})
def complex_arith(_):
    n = 10**6
    rand = kc.random.rand

    def z(k):
        return rand(k) + rand(k) * kc.array(1j)
    return S(z=z(n), w=z(n), r=rand(n), x=rand(2 * n), y=rand(2 * n),
             small={m: (z(m), z(m), rand(2 * m), rand(2 * m)) for m in (10**3, 10**5)})


@bench("storage/searchsorted", timer=timer(10**3), cases=[
    Note("searchsorted of one number: limit the same search in 10^3 elements")] + [
    Case(f"searchsorted {n}", lambda s, n=n: kc.searchsorted(s.a[n], 0.5, "left"),
         lambda s: kc.searchsorted(s.small, 0.5, "left"), "storage.searchsorted" if n == 10**7 else None)
    for n in (10**3, 10**5, 10**7)])
def searches(_):
    return S(small=kc.sort(kc.random.rand(10**3)), a={n: kc.sort(kc.random.rand(n)) for n in (10**3, 10**5, 10**7)})


@bench("storage/reads", params=SIZES, ids=size_id, timer=timer, cases=lambda n: [
    Note("inputs read in place: limit `reused` copy of the input's bytes"),
    Case("diff", lambda s: kc.diff(s.a, 1, -1), REUSED),
    Case("ediff1d", lambda s: kc.ediff1d(s.a, None, None), REUSED),
    Case("partition kth n/2", lambda s: kc.partition(s.a, [s.n // 2], -1), REUSED),
    Case("argpartition kth n/2", lambda s: kc.argpartition(s.a, [s.n // 2], -1), REUSED),
    Case("cov of 10 rows", lambda s: kc.cov(s.m, True), REUSED),
    Case("corrcoef_qz of 10 rows", lambda s: kc.corrcoef_qz(s.m), REUSED)] + (
    # its sort of entries takes seconds beyond
    [Case("unique_full counts+inverse", lambda s: kc.unique_full(s.dup, False, True, True), REUSED)]
    if n <= 10**6 else []))
def reads(n):
    return S(n=n, a=kc.random.rand(n), m=kc.reshape(kc.random.rand(n), (10, n // 10)),
             dup=kc.floor(kc.random.rand(n) * kc.array(1000.0)), reused=reused_copy(8 * n))


N6 = 10**6


@bench("storage/kernels", rounds=5, cases=[
    Note(f"{N6} doubles: limit a copy of the result's bytes into memory already touched"),
    Case("add", lambda s: kc.add(s.a, s.b), "copy", timer=Timer(20)),
    Case("sin", lambda s: kc.sin(s.a), "copy", timer=Timer(10)),
    Case("sum", lambda s: kc.sum(s.a), "copy", timer=Timer(20)),
    Case("sort", lambda s: kc.sort(s.a), "copy", timer=Timer(5))],
    limits={"copy": Bare(lambda s: s.copy)})
def kernels(_):
    copy, held = touched_copy(8 * N6)
    return S(a=kc.array([((i * 7919) % 1000003) / 1000003.0 for i in range(N6)]),
             b=kc.array([((i * 104729) % 1000003) / 1000003.0 + 0.5 for i in range(N6)]), copy=copy, held=held)


def rows_of_fifty(s):
    z = kc.zeros((1000, 1000))
    for i in range(0, 1000, 50):
        z[i] = 1.0
    return z


ZERO_START = (
    ("eye(1000)", 10**6, lambda s: kc.eye(1000), True),
    ("eye(2000)", 4 * 10**6, lambda s: kc.eye(2000), True),
    ("diag of 1000 values", 10**6, lambda s: kc.diag(s.v1000, 0), True),
    ("diag of 2000 values", 4 * 10**6, lambda s: kc.diag(s.v2000, 0), True),
    ("zeros((1000, 1000)), then one row in fifty written", 10**6, rows_of_fifty, True),
    ("bincount of 10^6 values below 10^6", 10**6, lambda s: kc.bincount(s.ints, 0), False),
    ("histogram of 10^6 values, 10^6 bins", 10**6, lambda s: kc.histogram(s.vals, 10**6, None), False),
    ("histogram of 10^6 values, 10 bins", 10, lambda s: kc.histogram(s.vals, 10, None), False),
    ("zeros 10^3", 10**3, lambda s: kc.zeros((10**3,)), False),
    ("zeros 10^7", 10**7, lambda s: kc.zeros((10**7,)), False),
    ("zeros_like 10^3", 10**3, lambda s: kc.zeros_like(s.v1000), False),
    ("zeros_like 10^7", 10**7, lambda s: kc.zeros_like(s.v10m), False))


@bench("storage/zero_start", rounds=3, cases=[
    Note("zero-start results, most written here and there: limit a copy of the result's bytes into memory "
         "already touched")] + [
    Case(label, fn, Bare(lambda s, n=n: s.copies[n][0]), "storage.zero_start" if goal else None,
         timer=Timer(reps=3, calls=200 if n <= 10**3 else 10 if n < 10**6 else 3, turns=3))
    for label, n, fn, goal in ZERO_START])
def zero_start(_):
    import random
    rnd = random.Random(5)
    copies = {n: touched_copy(8 * n) for n in {n for _, n, _, _ in ZERO_START}}
    return S(v1000=kc.random.rand(1000), v2000=kc.random.rand(2000), v10m=kc.random.rand(10**7),
             ints=kc.array([float(rnd.randrange(10**6)) for _ in range(10**6)]), vals=kc.random.rand(10**6),
             copies=copies)
