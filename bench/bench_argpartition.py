"""argpartition of 10^3 to 10^7 random doubles at several kth, the build under test beside the
one before in one run.

    PYTHONPATH=<build dir> python3 bench/bench_argpartition.py [--before <start build>] [SECTION ...]

Sections: n3, n5, n6, n7 (the size), shapes (a 1000x1000 array along either axis, sorted and
reversed lanes). Each build is timed in a child interpreter of its own, the builds taking
turns over three rounds; each figure is the median of the rounds (each round the best of
several calls), with its ratio to `partition` of the same array at the same kth, timed in the
same child (the values alone, selected in place: what argpartition's positions cost on top),
and for the first row of a size also to a copy of the array's bytes through `copy()`."""
import random

import kel_core as kc

from _timing import best, note, row, side_by_side


def lane(n, seed):
    rng = random.Random(seed)
    return kc.array([rng.random() for _ in range(n)])


def rows_for(n, reps):
    a = lane(n, n)
    note(f"argpartition of {n} random doubles; limit partition of the same array and kth")
    copy = best(lambda: a.copy(), reps)
    for label, kth in ((f"kth [n/2]", [n // 2]), ("kth [n/10]", [n // 10]), ("kth [n-1]", [n - 1]),
                       ("kth [n/4, n/2, 3n/4]", [n // 4, n // 2, 3 * n // 4])):
        t = best(lambda: kc.argpartition(a, kth), reps)
        row(f"{n} {label}", t, best(lambda: kc.partition(a, kth), reps))
        if kth == [n // 2]:
            row(f"{n} {label} (limit copy)", t, copy)


def shapes():
    n = 10 ** 6
    rng = random.Random(5)
    a = kc.array([rng.random() for _ in range(n)]).reshape((1000, 1000))
    note("argpartition of 1000x1000 random doubles at kth [500]; limit partition of the same")
    for axis in (-1, 0):
        row(f"axis {axis}", best(lambda: kc.argpartition(a, [500], axis=axis), 5),
            best(lambda: kc.partition(a, [500], axis=axis), 5))
    up = kc.array([float(i) for i in range(n)])
    down = kc.array([float(n - i) for i in range(n)])
    note("argpartition of 10^6 ascending and descending at kth [n/2]; limit partition of the same")
    for name, x in (("ascending", up), ("descending", down)):
        row(name, best(lambda: kc.argpartition(x, [n // 2]), 5), best(lambda: kc.partition(x, [n // 2]), 5))


SECTIONS = {
    "n3": lambda: rows_for(10 ** 3, 2000),
    "n5": lambda: rows_for(10 ** 5, 40),
    "n6": lambda: rows_for(10 ** 6, 8),
    "n7": lambda: rows_for(10 ** 7, 3),
    "shapes": shapes,
}

if __name__ == "__main__":
    side_by_side(__file__, SECTIONS, rounds=3)
