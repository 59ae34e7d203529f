"""Shape manipulation throughput against a memcpy of the same bytes, measured in the same run.

Cases: concatenate along axis 0 and along the last axis, dense transpose, flip, roll, reshape,
flatten of a transposed array and rot90, at 10^3, 10^5, 10^6 and 10^7 elements (2-D, two
equal halves for the joins). The limits are one thread copying the result's bytes (no pool is
used by these functions): into memory already touched (the strict one, which the goals use)
and into a fresh mapping of ordinary pages. Goals from 10^6:
block paths (axis-0 join, reshape, dense transpose, flip, roll) >= 70% of memcpy; gathers
(last-axis join, transposed flatten, rot90) >= 30%. At 10^3: within 1 microsecond of an empty
module function call.
Run: PYTHONPATH=<build dir> python3 bench/bench_manipulation.py
"""
import ctypes
import mmap

import kel_core as kc

from _timing import address, best, per_call

SHAPES = {10**3: (25, 40), 10**5: (250, 400), 10**6: (1000, 1000), 10**7: (2500, 4000)}
BLOCK = {"concatenate axis 0", "reshape", "transpose (dense)", "flip", "roll"}


def memcpy_times(nbytes, reps):
    """Best times of a memcpy of nbytes into touched memory and into a fresh mapping."""
    src = bytearray(b"\x5a") * nbytes
    kept = bytearray(nbytes)
    src_addr, kept_addr = address(src), address(kept)

    def fresh():
        dst = mmap.mmap(-1, nbytes, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
        ctypes.memmove(address(dst), src_addr, nbytes)
        dst.close()

    return best(lambda: ctypes.memmove(kept_addr, src_addr, nbytes), reps), best(fresh, reps)


def cases(n):
    rows, cols = SHAPES[n]
    a = kc.reshape(kc.arange(0, n, 1), (rows, cols))
    half = kc.reshape(kc.arange(0, n // 2, 1), (rows // 2 if rows % 2 == 0 else rows, -1))
    t = kc.transpose(a)
    return [
        ("concatenate axis 0", lambda: kc.concatenate([half, half], 0)),
        ("concatenate last axis", lambda: kc.concatenate([half, half], 1)),
        ("transpose (dense)", lambda: kc.transpose(a)),
        ("flip", lambda: kc.flip(a, 0)),
        ("roll", lambda: kc.roll(a, 7, 1)),
        ("reshape", lambda: kc.reshape(a, (cols, rows))),
        ("flatten (transposed)", lambda: kc.flatten(t)),
        ("rot90", lambda: kc.rot90(a)),
    ]


def small():
    empty = per_call(kc.get_num_threads, 20000)
    print(f"n=1e3 per call (goal: within 1 us of an empty module function call, {empty * 1e6:.3f} us)")
    for label, fn in cases(10**3):
        t = per_call(fn, 20000)
        print(f"  {label:22} {t * 1e6:7.3f} us  over the empty call {(t - empty) * 1e6:+.3f} us")


def report(n, reps):
    t_kept, t_fresh = memcpy_times(8 * n, reps)
    print(f"n=1e{len(str(n)) - 1}  memcpy of {8 * n} bytes: {t_kept * 1e6:.1f} us touched, "
          f"{t_fresh * 1e6:.1f} us fresh")
    for label, fn in cases(n):
        t = best(fn, reps)
        goal = 0.7 if label in BLOCK else 0.3
        ratio = t_kept / t
        mark = "" if n < 10**6 else ("  ok" if ratio >= goal else f"  below {goal:.0%}")
        print(f"  {label:22} {t * 1e6:10.1f} us  {t / n * 1e9:6.3f} ns/el  memcpy ratio {ratio:5.2f} touched, "
              f"{t_fresh / t:5.2f} fresh{mark}")


if __name__ == "__main__":
    small()
    for n, reps in ((10**3, 200), (10**5, 50), (10**6, 20), (10**7, 7)):
        report(n, reps)
