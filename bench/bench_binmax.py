"""maximum, minimum, fmax, fmin and mod_ beside add of the same operands, two builds side by side.

    PYTHONPATH=<build dir> python3 bench/bench_binmax.py [--before <other build>] [--rounds R]

Each build is timed in a child interpreter of its own, the builds taking turns over the rounds;
a figure is the best of its rounds. The limit of every row is `add` of the same operands timed
in the same child in turns with it (one IEEE operation per element, the same bytes read and
written): a ratio near 1 means the element loop costs what add's does. 10^3 and 10^5 run on the
calling thread, 10^6 on the pool. mod_'s operands have quotients below 2^52 (its divided lanes)
except in the row marked `far`, whose lanes all take the x87 remainder."""
import os
import sys

import kel_core as kc

from _timing import child_rows, per_call, row

SIZES = (10**3, 10**5, 10**6)
NAMES = ("maximum", "minimum", "fmax", "fmin", "mod_")


def calls(n):
    return max(1, 2 * 10**6 // (n * 10)) if n <= 10**5 else 3


def measure():
    for n in SIZES:
        half = kc.array(0.5)
        a = (kc.random.rand(n) - half) * kc.array(2.0e3)
        # divisors of both signs from 0.5 to 50.5
        b = kc.copysign((kc.random.rand(n) + kc.array(0.01)) * kc.array(50.0), kc.random.rand(n) - half)
        big = kc.random.rand(n) * kc.array(1.0e300)
        s = kc.array(7.25)
        cases = [(name, getattr(kc, name), a, b) for name in NAMES]
        cases += [("maximum with 0-d", kc.maximum, a, s), ("mod_ with 0-d", kc.mod_, a, s),
                  ("mod_ far (x ~ 1e300)", kc.mod_, big, b)]
        best = {c[0]: float("inf") for c in cases}
        limit = {c[0]: float("inf") for c in cases}
        k = calls(n)
        for _ in range(3 if n >= 10**6 else 7):
            for label, f, x, y in cases:
                limit[label] = min(limit[label], per_call(lambda: kc.add(x, y), k, reps=3))
                best[label] = min(best[label], per_call(lambda: f(x, y), k, reps=3))
        for label, *_ in cases:
            row(f"{n} {label}", best[label], limit[label])


def main():
    args = sys.argv[1:]
    if args[:1] == ["--child"]:
        import _timing

        _timing._rows = []
        measure()
        import json

        print(json.dumps(_timing._rows))
        return
    before = None
    rounds = 3
    while args:
        if args[0] == "--before":
            before, args = os.path.abspath(args[1]), args[2:]
        elif args[0] == "--rounds":
            rounds, args = int(args[1]), args[2:]
        else:
            sys.exit(f"unknown argument {args[0]}")
    after = os.path.abspath((os.environ.get("PYTHONPATH") or "build").split(os.pathsep)[0])
    builds = [after] + ([before] if before else [])
    got = {b: [] for b in builds}
    for _ in range(rounds):
        for b in builds:
            got[b].append(child_rows(b, __file__, "all"))
    print(f"after: {after}" + (f"   before: {before}" if before else ""))
    print(f"best of {rounds} rounds per build; limit: add of the same operands in the same child")
    head = f"  {'size / function':30} {'after ns':>11} {'add ns':>10} {'ratio':>7}"
    if before:
        head += f"  | {'before ns':>11} {'add ns':>10} {'ratio':>7}  {'speed-up':>8}"
    print(head)
    for k, r in enumerate(got[after][0]):
        fig = [(min(g[k][2] for g in got[b]), min(g[k][3] for g in got[b])) for b in builds]
        t, lim = fig[0]
        line = f"  {r[1]:30} {t * 1e9:11.0f} {lim * 1e9:10.0f} {t / lim:6.2f}x"
        if before:
            tb, lb = fig[1]
            line += f"  | {tb * 1e9:11.0f} {lb * 1e9:10.0f} {tb / lb:6.2f}x  {tb / t:7.2f}x"
        print(line)


if __name__ == "__main__":
    main()
