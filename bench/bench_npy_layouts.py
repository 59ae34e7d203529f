"""save_npy of row-major and strided arrays, the build under test beside the one before.

    PYTHONPATH=<build dir> python3 bench/bench_npy_layouts.py [--before <start build>]

Each build runs in a child interpreter of its own, the builds taking turns over seven rounds;
each figure is the median of the rounds (each round the best of several calls), given with its
ratio to the limit timed in the same child: os.open/os.write/os.close of the file's own bytes.
Goal: a transposed 1000 x 1000 array within 1.05x of that plain write.
Section "cpu" times the same rows by the thread's CPU time (the system's part included), which
a crowded machine disturbs less than the wall clock of section "layouts".
"""
import os
import tempfile

import kel_core as kc

from _timing import best, cpu_best, note, plain_write, row, side_by_side


def layouts(clock=best):
    note("save_npy: limit one plain write of the same bytes" + (" (thread CPU time)" if clock is cpu_best else ""))
    with tempfile.TemporaryDirectory() as d:
        p, q = os.path.join(d, "a.npy"), os.path.join(d, "plain.bin")

        def one(label, a, reps, goal=None):
            kc.save_npy(p, a)
            raw = open(p, "rb").read()
            # each side in turn, so that a change of load falls on both
            t, lim = float("inf"), float("inf")
            for _ in range(3):
                t = min(t, clock(lambda: kc.save_npy(p, a), reps))
                lim = min(lim, clock(lambda: plain_write(q, raw), reps))
            row(label, t, lim, goal)

        for n, reps in ((10**4, 200), (10**6, 20), (10**7, 4)):
            one(f"row-major {n:>8}", kc.arange(0.0, float(n), 1.0), reps)
        sq = kc.reshape(kc.arange(0.0, 1e6, 1.0), [1000, 1000])
        one("transposed 1000 x 1000", sq.T, 20, goal=1.05)
        one("transposed 100 x 100", kc.reshape(kc.arange(0.0, 1e4, 1.0), [100, 100]).T, 200)
        one("transposed 3162 x 3162", kc.reshape(kc.arange(0.0, 3162.0 * 3162, 1.0), [3162, 3162]).T, 4)
        one("flipped 1000 x 1000 (both axes)", kc.flip(sq), 20)
        one("3-d (100, 100, 100) axes (2, 0, 1)",
            kc.transpose_axes(kc.reshape(kc.arange(0.0, 1e6, 1.0), [100, 100, 100]), [2, 0, 1]), 20)


if __name__ == "__main__":
    side_by_side(__file__, {"layouts": layouts, "cpu": lambda: layouts(cpu_best)}, rounds=7)
