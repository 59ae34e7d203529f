"""concatenate of a complex input with real ones, the build under test beside the one before.

    PYTHONPATH=<build dir> python3 bench/bench_join_complex.py [--before <start build>]

Cases: one complex and one real half joined along axis 0 and along the last axis, and one
complex with three real quarters along axis 0, at 10^3 to 10^7 result elements (2-D). The
limit is one thread copying the result's bytes (real and imaginary parts, 16 bytes an element)
into memory already touched, timed in the same child. Each build runs in a child interpreter of
its own, the builds taking turns over the rounds; each figure is the median of the rounds
(each round the best of several calls).
"""
import ctypes

import kel_core as kc

from _timing import address, best, note, row, side_by_side

SHAPES = {10**3: (20, 50), 10**5: (200, 500), 10**6: (1000, 1000), 10**7: (2000, 5000)}


def part(r, c):
    x = kc.reshape(kc.arange(0, r * c, 1), (r, c))
    return x, kc.add(x, kc.multiply(kc.array(1j), x))


def joins():
    note("concatenate, complex with real inputs: limit a copy of the result's bytes")
    for n, (rows, cols) in SHAPES.items():
        reps = 200 if n <= 10**5 else (20 if n <= 10**6 else 5)
        half_r, half_c = part(rows // 2, cols)
        quarter_r, quarter_c = part(rows // 4, cols)
        col_r, col_c = part(rows, cols // 2)
        src, dst = bytearray(b"\x5a") * (16 * n), bytearray(16 * n)
        sa, da = address(src), address(dst)
        copy = best(lambda: ctypes.memmove(da, sa, 16 * n), reps)
        note(f" n=1e{len(str(n)) - 1}")
        row("axis 0, complex + real", best(lambda: kc.concatenate([half_c, half_r], 0), reps), copy)
        row("axis 0, complex + 3 real",
            best(lambda: kc.concatenate([quarter_c, quarter_r, quarter_r, quarter_r], 0), reps), copy)
        row("last axis, complex + real", best(lambda: kc.concatenate([col_c, col_r], 1), reps), copy)


if __name__ == "__main__":
    side_by_side(__file__, {"joins": joins}, rounds=5)
