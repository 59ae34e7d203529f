"""add, sin, sum and sort of 10^6 doubles, the build under test beside the one before in one run.

    PYTHONPATH=<build dir> python3 bench/bench_builds.py [--before <start build>]

Each build is timed in a child interpreter of its own, the builds taking turns over five
rounds; each figure is the median of the five rounds (each round the best of several calls),
with its ratio to a copy of the result's bytes into memory already touched, timed in the
same child."""
import ctypes

import kel_core as kc

from _timing import address, best, note, row, side_by_side

N = 10 ** 6


def kernels():
    note(f"{N} doubles: limit a copy of the result's bytes into memory already touched")
    a = kc.array([((i * 7919) % 1000003) / 1000003.0 for i in range(N)])
    b = kc.array([((i * 104729) % 1000003) / 1000003.0 + 0.5 for i in range(N)])
    src, dst = bytearray(b"\x5a") * (8 * N), bytearray(8 * N)
    sa, da = address(src), address(dst)
    copy = best(lambda: ctypes.memmove(da, sa, 8 * N), 20)
    row("add", best(lambda: kc.add(a, b), 20), copy)
    row("sin", best(lambda: kc.sin(a), 10), copy)
    row("sum", best(lambda: kc.sum(a), 20), copy)
    row("sort", best(lambda: kc.sort(a), 5), copy)


if __name__ == "__main__":
    side_by_side(__file__, {"kernels": kernels}, rounds=5)
