"""Array text: str() of square arrays of integral and of fractional values.

Reports ns per element (goal: under 100 at 1000x1000) and the ratio to copying the
same number of text bytes in the same run (bytes(text) of the finished output).
Run: PYTHONPATH=<build dir> python3 bench/bench_str.py
"""
import random

import kel_core as kc

from _timing import best


def run(n, kind, reps):
    rng = random.Random(7)
    if kind == "integral":
        rows = [[float(rng.randrange(-999, 1000)) for _ in range(n)] for _ in range(n)]
    else:
        rows = [[rng.uniform(-1000, 1000) for _ in range(n)] for _ in range(n)]
    a = kc.array(rows)
    elements = n * n
    text = str(a)
    raw = text.encode()
    t_str = best(lambda: str(a), reps)
    t_copy = best(lambda: bytes(bytearray(raw)), reps)
    t_t = best(lambda: str(a.T), reps)
    print(f"{n:>5}x{n:<5} {kind:>10}: str {t_str / elements * 1e9:7.1f} ns/el "
          f"({len(raw) / t_str / 1e6:7.1f} MB/s, {t_str / t_copy:6.1f}x copy of the text) | "
          f"column-major {t_t / elements * 1e9:7.1f} ns/el")


if __name__ == "__main__":
    for n, reps in ((10, 200), (100, 20), (1000, 3), (2000, 2)):
        for kind in ("integral", "fractional"):
            run(n, kind, reps)
