"""Result storage and reads of inputs in place, each figure beside a limit measured in the same
run, from sizes inside the caches to sizes far beyond them.

Limits: `reused` is one thread copying the same bytes into memory already touched (what a
result costs when its storage comes back from an earlier one); `real add` is the real add of
twice the element count. Goals (marked ok / MISS):
  - 16 MB concatenate within 1.3x of `reused`;
  - copy, astype, clip and round of 10^7 within 1.2x of `reused`;
  - the first call in a fresh process within 2x of the hundredth;
  - complex add and multiply of 10^6 within 1.5x of the real add of 2x10^6;
  - searchsorted of one number: 10^3 and 10^7 elements within 2x of each other.
The reads of inputs that are already laid out (diff, ediff1d, partition, unique_full with
counts and inverse, cov, corrcoef_qz) are shown against `reused` for their input's bytes.
Run: PYTHONPATH=<build dir> python3 bench/bench_storage.py
"""
import ctypes
import subprocess
import sys

import kel_core as kc

from _timing import address, best, per_call

SIZES = (10**3, 10**5, 10**6, 10**7)


def reused_copy(nbytes, reps):
    """Best time of one thread copying nbytes into memory it has written before."""
    src = bytearray(b"\x5a") * nbytes
    dst = bytearray(b"\x00") * nbytes
    s, d = address(src), address(dst)
    ctypes.memmove(d, s, nbytes)
    return best(lambda: ctypes.memmove(d, s, nbytes), reps)


def reps_for(n):
    return 400 if n <= 10**3 else 60 if n <= 10**5 else 15 if n <= 10**6 else 7


def timed(fn, n):
    """Best seconds per call: many calls per timing for small n, where a call is microseconds."""
    if n <= 10**5:
        return per_call(fn, max(1, 2 * 10**6 // (n * 20)))
    return best(fn, reps_for(n))


def line(label, t, limit, goal=None):
    ratio = t / limit
    mark = "" if goal is None else ("  ok" if ratio <= goal else f"  MISS (goal {goal}x)")
    print(f"  {label:34} {t * 1e6:10.1f} us  limit {limit * 1e6:10.1f} us  ratio {ratio:6.2f}x{mark}")


def joins():
    print("joins: limit `reused` copy of the result's bytes")
    for n in SIZES + (2 * 10**6,):
        cols = 1000 if n >= 10**6 else 100 if n >= 10**5 else 10
        rows = n // cols
        half = kc.reshape(kc.random.rand(n // 2), (rows // 2, cols))
        flat = kc.random.rand(n // 2)
        limit = reused_copy(8 * n, reps_for(n))
        big = n == 2 * 10**6
        print(f" result of {n} elements ({8 * n / 2**20:.2f} MiB)")
        line("concatenate axis 0", timed(lambda: kc.concatenate([half, half], 0), n), limit, 1.3 if big else None)
        line("concatenate axis 1", timed(lambda: kc.concatenate([half, half], 1), n), limit)
        line("vstack", timed(lambda: kc.vstack([half, half]), n), limit)
        line("hstack (1-D)", timed(lambda: kc.hstack([flat, flat]), n), limit)
        line("stack axis 0", timed(lambda: kc.stack([half, half], 0), n), limit)
        line("tile (2, 1)", timed(lambda: kc.tile(half, [2, 1]), n), limit)


def copies():
    print("one-pass results: limit `reused` copy of the result's bytes")
    for n in SIZES:
        a = kc.random.rand(n)
        limit = reused_copy(8 * n, reps_for(n))
        goal = 1.2 if n == 10**7 else None
        print(f" {n} elements")
        line("ndarray.copy", timed(lambda: a.copy(), n), limit, goal)
        line("astype float64", timed(lambda: a.astype("float64"), n), limit, goal)
        line("astype int64", timed(lambda: a.astype("int64"), n), limit, goal)
        line("clip", timed(lambda: kc.clip(a, 0.25, 0.75), n), limit, goal)
        line("round", timed(lambda: kc.round(a, None), n), limit, goal)
        line("random.rand", timed(lambda: kc.random.rand(n), n), limit)


FIRST_CALL = r"""
import sys, time
sys.path.insert(0, {bench!r})
import kel_core as kc
kind = sys.argv[1]
if kind == "concatenate":
    h = kc.reshape(kc.random.rand(490000), (490, 1000))
    fn = lambda: kc.concatenate([h, h], 0)
else:
    a = kc.random.rand(10**7)
    fn = lambda: a.copy()
times = []
for _ in range(100):
    t0 = time.perf_counter()
    r = fn()
    times.append(time.perf_counter() - t0)
    del r
print(times[0], times[99])
"""


def first_calls():
    print("first call in a fresh process against its hundredth (best of 3 processes)")
    code = FIRST_CALL.format(bench=sys.path[0])
    for kind, label in (("concatenate", "concatenate to 7.8 MB"), ("copy", "ndarray.copy of 10^7")):
        first = hundredth = float("inf")
        for _ in range(3):
            out = subprocess.run([sys.executable, "-c", code, kind], capture_output=True, text=True, check=True)
            f, h = map(float, out.stdout.split())
            first, hundredth = min(first, f), min(hundredth, h)
        line(label + " (first / 100th)", first, hundredth, 2.0)


def complex_arith():
    print("complex arithmetic of 10^6: limit the real add of 2x10^6 in this run")
    n = 10**6
    z = kc.random.rand(n) + kc.random.rand(n) * kc.array(1j)
    w = kc.random.rand(n) + kc.random.rand(n) * kc.array(1j)
    x = kc.random.rand(2 * n)
    y = kc.random.rand(2 * n)
    limit = best(lambda: kc.add(x, y), 15)
    with kc.parallel_context(1):
        limit_one = best(lambda: kc.add(x, y), 15)
    line("complex add", best(lambda: kc.add(z, w), 15), limit, 1.5)
    line("complex multiply", best(lambda: kc.multiply(z, w), 15), limit, 1.5)
    line("complex add (limit on one worker)", best(lambda: kc.add(z, w), 15), limit_one)
    line("complex z + w operator", best(lambda: z + w, 15), limit)
    r = kc.random.rand(n)
    line("complex add of a real operand", best(lambda: kc.add(z, r), 15), limit)
    for m in (10**3, 10**5):
        zs = kc.random.rand(m) + kc.random.rand(m) * kc.array(1j)
        ws = kc.random.rand(m) + kc.random.rand(m) * kc.array(1j)
        xs, ys = kc.random.rand(2 * m), kc.random.rand(2 * m)
        line(f"complex add of {m}", timed(lambda: kc.add(zs, ws), m), timed(lambda: kc.add(xs, ys), 2 * m))


def searches():
    print("searchsorted of one number: limit the same search in 10^3 elements")
    small = kc.sort(kc.random.rand(10**3))
    t_small = per_call(lambda: kc.searchsorted(small, 0.5, "left"), 20000)
    line("searchsorted 10^3", t_small, t_small)
    for n in (10**5, 10**7):
        a = kc.sort(kc.random.rand(n))
        t = per_call(lambda: kc.searchsorted(a, 0.5, "left"), 2000)
        line(f"searchsorted {n}", t, t_small, 2.0 if n == 10**7 else None)


def in_place_reads():
    print("inputs read in place: limit `reused` copy of the input's bytes")
    for n in SIZES:
        a = kc.random.rand(n)
        m = kc.reshape(kc.random.rand(n), (10, n // 10))
        dup = kc.floor(kc.random.rand(n) * kc.array(1000.0))
        limit = reused_copy(8 * n, reps_for(n))
        print(f" {n} elements")
        line("diff", timed(lambda: kc.diff(a, 1, -1), n), limit)
        line("ediff1d", timed(lambda: kc.ediff1d(a, None, None), n), limit)
        line("partition kth n/2", timed(lambda: kc.partition(a, [n // 2], -1), n), limit)
        line("argpartition kth n/2", timed(lambda: kc.argpartition(a, [n // 2], -1), n), limit)
        line("unique_full counts+inverse", timed(lambda: kc.unique_full(dup, False, True, True), n), limit)
        line("cov of 10 rows", timed(lambda: kc.cov(m, True), n), limit)
        line("corrcoef_qz of 10 rows", timed(lambda: kc.corrcoef_qz(m), n), limit)


if __name__ == "__main__":
    print(f"workers: {kc.get_num_threads()}")
    joins()
    copies()
    first_calls()
    complex_arith()
    searches()
    in_place_reads()
