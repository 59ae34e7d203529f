"""round with and without ndigits, each figure beside a limit measured in the same run.

    PYTHONPATH=<build dir> python3 bench/bench_round.py [--before <start build>]

Each build is timed in a child interpreter of its own, the builds taking turns over five
rounds; a figure is the best of the rounds. Its limit, timed in the same child in turns with
it, is `reused`: one thread copying the same bytes between two blocks of huge pages written
before (what a result costs when its storage comes back from an earlier one). Goal: round of
10^7 without ndigits within 1.2x of `reused`."""
import kel_core as kc

from _timing import note, per_call, reused_copy, row, side_by_side

SIZES = (10**3, 10**5, 10**6, 10**7)
DIGITS = (None, 2, -3, 400)


def calls(n):
    return max(1, 2 * 10**6 // (n * 20)) if n <= 10**5 else 1


def rounding():
    note("round(x, ndigits): limit `reused` copy of the same bytes")
    for n in SIZES:
        # Values over many magnitudes with halves among them, both signs.
        a = (kc.random.rand(n) - kc.array(0.5)) * kc.array(2.0e4)
        copy = reused_copy(8 * n)
        limit = float("inf")
        best = dict.fromkeys(DIGITS, float("inf"))
        for _ in range(4 if n >= 10**6 else 10):
            limit = min(limit, per_call(copy, calls(n), reps=3))
            for nd in DIGITS:
                best[nd] = min(best[nd], per_call(lambda: kc.round(a, nd), calls(n), reps=3))
        note(f" {n} elements")
        for nd in DIGITS:
            row(f"ndigits={nd}", best[nd], limit, 1.2 if n == 10**7 and nd is None else None)


if __name__ == "__main__":
    side_by_side(__file__, {"round": rounding}, rounds=5, pick=min)
