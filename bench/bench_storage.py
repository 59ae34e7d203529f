"""Result storage and reads of inputs in place, each figure beside a limit measured in the same
run, from sizes inside the caches to sizes far beyond them.

Limits, timed in turns with each figure: `reused` is one thread copying the same bytes
between two blocks of huge pages written before (what a result costs when its storage comes
back from an earlier one); `real add` is the real add of twice the element count. Goals
(marked ok / MISS):
  - 16 MB concatenate within 1.3x of `reused`;
  - copy, astype, clip and round of 10^7 within 1.2x of `reused`;
  - the first call in a fresh process within 2x of the hundredth;
  - complex add and multiply of 10^6 within 1.5x of the real add of 2x10^6;
  - searchsorted of one number: 10^3 and 10^7 elements within 2x of each other.
The reads of inputs that are already laid out (diff, ediff1d, partition, unique_full with
counts and inverse, cov, corrcoef_qz) are shown against `reused` for their input's bytes.
A fresh process pays for every page of its first result: the `fresh pages` rows time the
first write of a block of the result's bytes on huge pages, advised before they are touched,
in a fresh process against a second write of it, the least a first call can cost over later
ones on this machine. A first call after a small call of the same function separates the
first use of code and tables from the pages.
Run: PYTHONPATH=<build dir> python3 bench/bench_storage.py [--before <start build>] [SECTION ...]
"""
import subprocess
import sys

import kel_core as kc

from _timing import note, per_call, reused_copy, row, side_by_side

SIZES = (10**3, 10**5, 10**6, 10**7)


def seconds_per_call(fn, n):
    """Best seconds per call over a few timings; many calls per timing where a call is short."""
    return per_call(fn, max(1, 2 * 10**6 // (n * 20)) if n <= 10**5 else 1, reps=3)


def rounds_for(n):
    return 20 if n <= 10**5 else 7 if n <= 10**6 else 4


def line(label, fn, limit_fn, n, goal=None):
    """fn against limit_fn, timed in turns so that both see the same load."""
    t = limit = float("inf")
    for _ in range(rounds_for(n)):
        limit = min(limit, seconds_per_call(limit_fn, n))
        t = min(t, seconds_per_call(fn, n))
    row(label, t, limit, goal)


def joins():
    note("joins: limit `reused` copy of the result's bytes")
    for n in SIZES + (2 * 10**6,):
        cols = 1000 if n >= 10**6 else 100 if n >= 10**5 else 10
        rows = n // cols
        half = kc.reshape(kc.random.rand(n // 2), (rows // 2, cols))
        flat = kc.random.rand(n // 2)
        limit = reused_copy(8 * n)
        big = n == 2 * 10**6
        note(f" result of {n} elements ({8 * n / 2**20:.2f} MiB)")
        line("concatenate axis 0", lambda: kc.concatenate([half, half], 0), limit, n, 1.3 if big else None)
        line("concatenate axis 1", lambda: kc.concatenate([half, half], 1), limit, n)
        line("vstack", lambda: kc.vstack([half, half]), limit, n)
        line("hstack (1-D)", lambda: kc.hstack([flat, flat]), limit, n)
        line("stack axis 0", lambda: kc.stack([half, half], 0), limit, n)
        line("tile (2, 1)", lambda: kc.tile(half, [2, 1]), limit, n)


def copies():
    note("one-pass results: limit `reused` copy of the result's bytes")
    for n in SIZES:
        a = kc.random.rand(n)
        limit = reused_copy(8 * n)
        goal = 1.2 if n == 10**7 else None
        note(f" {n} elements")
        line("ndarray.copy", lambda: a.copy(), limit, n, goal)
        line("astype float64", lambda: a.astype("float64"), limit, n, goal)
        line("astype int64", lambda: a.astype("int64"), limit, n, goal)
        line("clip", lambda: kc.clip(a, 0.25, 0.75), limit, n, goal)
        line("round", lambda: kc.round(a, None), limit, n, goal)
        line("random.rand", lambda: kc.random.rand(n), limit, n)


FIRST_CALL = r"""
import ctypes, mmap, sys, time
sys.path.insert(0, {bench!r})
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


def first_calls():
    note("first call in a fresh process against its hundredth (best of 3 processes)")
    code = FIRST_CALL.format(bench=sys.path[0])
    rows = (("concatenate", "cold", "concatenate to 7.8 MB"), ("concatenate", "warm", "  after one of 10^3"),
            ("pages7840000", "cold", "  fresh pages, 7.8 MB (first / second)"),
            ("copy", "cold", "ndarray.copy of 10^7"), ("copy", "warm", "  after one of 10^3"),
            ("pages80000000", "cold", "  fresh pages, 80 MB (first / second)"))
    for kind, warm, label in rows:
        first = later = float("inf")
        for _ in range(3):
            out = subprocess.run([sys.executable, "-c", code, kind, warm], capture_output=True, text=True, check=True)
            f, h = map(float, out.stdout.split())
            first, later = min(first, f), min(later, h)
        goal = None if kind.startswith("pages") or warm == "warm" else 2.0
        row(label + ("" if kind.startswith("pages") else " (first / 100th)"), first, later, goal)


def complex_arith():
    note("complex arithmetic: limit the real add of twice the elements in this run")
    n = 10**6
    z = kc.random.rand(n) + kc.random.rand(n) * kc.array(1j)
    w = kc.random.rand(n) + kc.random.rand(n) * kc.array(1j)
    r = kc.random.rand(n)
    x = kc.random.rand(2 * n)
    y = kc.random.rand(2 * n)
    real = lambda: kc.add(x, y)
    line("complex add of 10^6", lambda: kc.add(z, w), real, n, 1.5)
    line("complex multiply of 10^6", lambda: kc.multiply(z, w), real, n, 1.5)
    line("complex z + w operator", lambda: z + w, real, n)
    line("complex add of a real operand", lambda: kc.add(z, r), real, n)
    with kc.parallel_context(1):
        line("complex add, limit on one worker", lambda: kc.add(z, w), real, n)
        line("complex multiply, limit on one worker", lambda: kc.multiply(z, w), real, n)
    for m in (10**3, 10**5):
        zs = kc.random.rand(m) + kc.random.rand(m) * kc.array(1j)
        ws = kc.random.rand(m) + kc.random.rand(m) * kc.array(1j)
        xs, ys = kc.random.rand(2 * m), kc.random.rand(2 * m)
        line(f"complex add of {m}", lambda: kc.add(zs, ws), lambda: kc.add(xs, ys), m)


def searches():
    note("searchsorted of one number: limit the same search in 10^3 elements")
    small = kc.sort(kc.random.rand(10**3))
    for n in (10**3, 10**5, 10**7):
        a = kc.sort(kc.random.rand(n))
        line(f"searchsorted {n}", lambda: kc.searchsorted(a, 0.5, "left"),
             lambda: kc.searchsorted(small, 0.5, "left"), 10**3, 2.0 if n == 10**7 else None)


def in_place_reads():
    note("inputs read in place: limit `reused` copy of the input's bytes")
    for n in SIZES:
        a = kc.random.rand(n)
        m = kc.reshape(kc.random.rand(n), (10, n // 10))
        dup = kc.floor(kc.random.rand(n) * kc.array(1000.0))
        limit = reused_copy(8 * n)
        note(f" {n} elements")
        line("diff", lambda: kc.diff(a, 1, -1), limit, n)
        line("ediff1d", lambda: kc.ediff1d(a, None, None), limit, n)
        line("partition kth n/2", lambda: kc.partition(a, [n // 2], -1), limit, n)
        line("argpartition kth n/2", lambda: kc.argpartition(a, [n // 2], -1), limit, n)
        line("cov of 10 rows", lambda: kc.cov(m, True), limit, n)
        line("corrcoef_qz of 10 rows", lambda: kc.corrcoef_qz(m), limit, n)
        if n <= 10**6:  # its sort of entries takes seconds beyond
            line("unique_full counts+inverse", lambda: kc.unique_full(dup, False, True, True), limit, n)


def workers():
    note(f"workers: {kc.get_num_threads()}")


if __name__ == "__main__":
    side_by_side(__file__, {"workers": workers, "joins": joins, "copies": copies, "first": first_calls,
                            "complex": complex_arith, "searches": searches, "reads": in_place_reads})
