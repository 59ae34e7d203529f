"""Conversion of Python data and creation speed.

Times array() over a flat list of floats and a nested list of rows, against
list(map(float, flat)) over the same elements in the same run; array() over a list of complex
numbers against one pass over the list's items (list(zs), a copy of its references), both in
a process that converted before and as the first call of a fresh process; and zeros() against
the bare allocation of the same bytes (bytearray of that size).
Run: PYTHONPATH=<build dir> python3 bench/bench_convert.py [--before <start build>] [SECTION ...]
"""
import subprocess
import sys

import kel_core as kc

from _timing import best, note, row, side_by_side


def conversion(n_rows, n_cols, reps):
    flat = [float(i) * 0.5 for i in range(n_rows * n_cols)]
    nested = [flat[r * n_cols:(r + 1) * n_cols] for r in range(n_rows)]
    n = len(flat)
    base = best(lambda: list(map(float, flat)), reps)
    note(f" n={n}: limit list(map(float, flat))")
    row("array flat", best(lambda: kc.array(flat), reps), base)
    row(f"array {n_rows}x{n_cols}", best(lambda: kc.array(nested), reps), base)
    row("build_array flat", best(lambda: kc.build_array(flat), reps), base)


def floats():
    note("array() of floats")
    for rows, cols, reps in [(10, 100, 200), (100, 1000, 20), (1000, 1000, 5)]:
        conversion(rows, cols, reps)


def complex_list(n):
    return [complex((i * 7919) % 1000003 / 1000003.0, -((i * 104729) % 1000003) / 1000003.0) for i in range(n)]


FIRST = r"""
import sys, time
import kel_core as kc
n = int(sys.argv[1])
zs = [complex((i * 7919) % 1000003 / 1000003.0, -((i * 104729) % 1000003) / 1000003.0) for i in range(n)]
t0 = time.perf_counter()
a = kc.array(zs)
t1 = time.perf_counter()
r = list(zs)
print(t1 - t0, time.perf_counter() - t1)
"""


def complexes():
    note("array() of complex numbers: limit one pass over the items, list(zs)")
    for n, reps in [(10**3, 200), (10**5, 20), (10**6, 5)]:
        zs = complex_list(n)
        base = best(lambda: list(zs), reps)
        row(f"array of {n} complex", best(lambda: kc.array(zs), reps), base)
    note(" first call in a fresh process (best of 3 processes); goal 119 ms at 10^6")
    for n in (10**5, 10**6):
        first = limit = float("inf")
        for _ in range(3):
            out = subprocess.run([sys.executable, "-c", FIRST, str(n)], capture_output=True, text=True, check=True)
            f, b = map(float, out.stdout.split())
            first, limit = min(first, f), min(limit, b)
        row(f"first array of {n} complex", first, limit)
        if n == 10**6:
            row("  the same against 119 ms", first, 0.119, 1.0)


def creation(n, reps):
    t_alloc = best(lambda: bytearray(8 * n), reps)
    note(f" n={n}: limit bytearray of the same bytes")
    row("zeros", best(lambda: kc.zeros(n), reps), t_alloc)
    row("ones", best(lambda: kc.ones(n), reps), t_alloc)
    row("arange", best(lambda: kc.arange(0, n), reps), t_alloc)
    row("linspace", best(lambda: kc.linspace(0, 1, n), reps), t_alloc)


def creations():
    note("creation against a zeroed allocation of the same bytes")
    for n, reps in [(10**4, 200), (10**6, 20), (10**8, 2)]:
        creation(n, reps)


if __name__ == "__main__":
    side_by_side(__file__, {"floats": floats, "complex": complexes, "creation": creations})
