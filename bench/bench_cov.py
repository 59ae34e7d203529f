"""cov and corrcoef_qz of 100 x 10^4, 10 x 100 and 1000 x 1000, each figure beside limits
measured in the same run.

    PYTHONPATH=<build dir> python3 bench/bench_cov.py [--before <start build>]

Each build is timed in a child interpreter of its own, the builds taking turns over five
rounds; a figure is the best of the rounds. The limit of a row is `matmul`: linalg.matmul of
the same array by its transpose on one thread (the matrix library's own blocked product, which
may fuse and reorder the sums and computes both halves: a figure of what the machine does per
product, not a bound the pinned chains can meet). A second line gives the same figure against
`reads`: one pass of reads over memory of the input's size, twice (the sums read the input
once for the means and once for the centred panels; their blocks then read the panels from
the second-level cache). Goal: cov of 100 x 10^4 at 2.5 ms or less, a gain
of 4.5x or more over the build before."""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # the matrix library's threads, read at its load

import kel_core as kc

from _timing import note, per_call, row, side_by_side, touched

SHAPES = ((100, 10**4), (10, 100), (1000, 1000))


def calls(n, N):
    return max(1, 2 * 10**5 // (n * n * max(N, 1) // 100 + 1))


def read_pass(nbytes):
    """One thread reading nbytes of memory written before, once (a byte search that finds none)."""
    buf = bytearray(b"\x3c") * nbytes
    return lambda: buf.find(b"\x01")


def covariance():
    kc.set_num_threads(1)
    note("cov, corrcoef_qz: limit `matmul` of a by its transpose, one thread")
    for n, N in SHAPES:
        a = kc.random.rand(n, N) - kc.array(0.5)
        at = a.T
        c = calls(n, N)
        kc.linalg.matmul(a, at)  # loads the matrix library
        limit = float("inf")
        best = {"cov": float("inf"), "corrcoef_qz": float("inf")}
        reads = read_pass(8 * n * N)
        read = float("inf")
        for _ in range(3):
            limit = min(limit, per_call(lambda: kc.linalg.matmul(a, at), c, reps=3))
            read = min(read, per_call(reads, c, reps=3))
            best["cov"] = min(best["cov"], per_call(lambda: kc.cov(a), c, reps=3))
            best["corrcoef_qz"] = min(best["corrcoef_qz"], per_call(lambda: kc.corrcoef_qz(a), c, reps=3))
        for name, t in best.items():
            goal = 2.5e-3 / limit if (name, n) == ("cov", 100) else None
            row(f"{name} {n}x{N}", t, limit, goal)
            row(f"{name} {n}x{N} against 2 reads", t, 2 * read)


if __name__ == "__main__":
    side_by_side(__file__, {"cov": covariance}, rounds=5, pick=min)
