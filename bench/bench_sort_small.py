"""Small and search-bound sorting rows: searchsorted_axis (10^6 values, 10^4 probes), sort of
10^3, sort and argsort along axis 0 of 32x32, sort_complex of 10^3, partition and argpartition
of 10^6 at n/2, and partition from 10^3 to 10^7 (inside the caches to beyond them). Each figure
is printed with its ratio to the limit that bounds it, measured in the same process:
  - searchsorted_axis: one pass of reads of `a` (its sum, on one thread) and the probes'
    binary searches are the work; the limit shown is a copy of a's bytes;
  - partition and argpartition: a copy of a's bytes at each size (the result is a new array of
    that size);
  - sort 10^3 and sort_complex 10^3: a copy of the same bytes through the same call path
    (`copy()`: argument, allocation, result object);
  - the 2-D rows: the same call on a 2x1 array, which pays the same hand-over to the worker
    pool that every array of two or more dimensions takes.

Run with PYTHONPATH=<build dir>. With `--before <build dir>` (a build of the code before the
change, for example `git worktree add /tmp/before <commit>` built with `make build`), each row
runs in alternating child processes of both builds and the gain is printed beside it.
Figures are the least and the median of single-call times over ten child processes per build,
alternating (a process's speed depends on the core it lands on; the least is the call
undisturbed on a fast core, the median what a loaded machine gives). The 2-D medians are
mostly the pool hand-over, which the limit row shows alone."""
import json
import os
import statistics
import subprocess
import sys

CHILD = r"""
import json, random, statistics, sys, time
import kel_core as kc

pc = time.perf_counter


def times(f, calls):
    for _ in range(min(calls, 50)):
        f()
    ts = []
    for _ in range(calls):
        t0 = pc()
        f()
        ts.append(pc() - t0)
    return min(ts), statistics.median(ts)


rng = random.Random(11)
rows = {}
which = sys.argv[1]
slow = sys.argv[2] == "1"
if which == "search":
    a = kc.array(sorted(rng.random() for _ in range(10**6)))
    u = kc.array([rng.random() for _ in range(10**6)])
    v = kc.array([rng.random() for _ in range(10**4)])
    calls = 2 if slow else 30
    rows["searchsorted_axis 10^6 sorted, 10^4 probes"] = times(lambda: kc.searchsorted_axis(a, v), calls)
    rows["searchsorted_axis 10^6 unsorted, 10^4 probes"] = times(lambda: kc.searchsorted_axis(u, v, side="right"), calls)
    rows["  limit: copy of a (8 MB)"] = times(lambda: a.copy(), 30)
    if not slow:
        w = kc.array([rng.random() for _ in range(10**6)])
        rows["searchsorted_axis 10^6 sorted, 10^6 probes"] = times(lambda: kc.searchsorted_axis(a, w), 3)
elif which == "partition":
    for e in range(3, 8):
        n = 10**e
        a = kc.array([rng.random() for _ in range(n)])
        calls = max(5, 10**7 // n // (4 if slow else 1)) if e < 7 else 5
        calls = min(calls, 2000)
        rows[f"partition 10^{e}, kth n/2"] = times(lambda: kc.partition(a, [n // 2]), calls)
        if e == 6:
            rows["argpartition 10^6, kth n/2"] = times(lambda: kc.argpartition(a, [n // 2]), calls)
        rows[f"  limit: copy of 10^{e} ({8 * n / 1e6:g} MB)"] = times(lambda: a.copy(), max(calls, 30))
else:
    x = kc.array([rng.random() for _ in range(1000)])
    m = kc.array([[rng.random() for _ in range(32)] for _ in range(32)])
    c = kc.array([complex(rng.random(), rng.random()) for _ in range(1000)])
    t = kc.array([[1.0], [0.0]])
    n = 2000
    rows["sort 10^3"] = times(lambda: kc.sort(x), n)
    rows["  limit: copy of 10^3"] = times(lambda: x.copy(), n)
    rows["sort 32x32 axis 0"] = times(lambda: kc.sort(m, 0), n)
    rows["argsort 32x32 axis 0"] = times(lambda: kc.argsort(m, 0), n)
    rows["  limit: sort 2x1 axis 0 (pool hand-over)"] = times(lambda: kc.sort(t, 0), n)
    rows["sort_complex 10^3"] = times(lambda: kc.sort_complex(c), n)
    rows["  limit: copy of complex 10^3"] = times(lambda: c.copy(), n)
print(json.dumps(rows))
"""

LIMIT_OF = {
    "searchsorted_axis 10^6 sorted, 10^4 probes": "  limit: copy of a (8 MB)",
    "searchsorted_axis 10^6 unsorted, 10^4 probes": "  limit: copy of a (8 MB)",
    "searchsorted_axis 10^6 sorted, 10^6 probes": "  limit: copy of a (8 MB)",
    "partition 10^3, kth n/2": "  limit: copy of 10^3 (0.008 MB)",
    "partition 10^4, kth n/2": "  limit: copy of 10^4 (0.08 MB)",
    "partition 10^5, kth n/2": "  limit: copy of 10^5 (0.8 MB)",
    "partition 10^6, kth n/2": "  limit: copy of 10^6 (8 MB)",
    "partition 10^7, kth n/2": "  limit: copy of 10^7 (80 MB)",
    "argpartition 10^6, kth n/2": "  limit: copy of 10^6 (8 MB)",
    "sort 10^3": "  limit: copy of 10^3",
    "sort 32x32 axis 0": "  limit: sort 2x1 axis 0 (pool hand-over)",
    "argsort 32x32 axis 0": "  limit: sort 2x1 axis 0 (pool hand-over)",
    "sort_complex 10^3": "  limit: copy of complex 10^3",
}


def child(build, which, slow):
    env = dict(os.environ, PYTHONPATH=build)
    out = subprocess.run([sys.executable, "-c", CHILD, which, "1" if slow else "0"], env=env, capture_output=True,
                         text=True, check=True).stdout
    return json.loads(out)


def combine(runs):
    names = runs[0].keys()
    return {k: (min(r[k][0] for r in runs), statistics.median(r[k][1] for r in runs)) for k in names}


def fmt(t):
    return f"{t * 1e3:9.3f} ms" if t >= 1e-3 else f"{t * 1e6:9.2f} us"


def main():
    after_dir = os.environ.get("PYTHONPATH", "build").split(os.pathsep)[0]
    before_dir = sys.argv[sys.argv.index("--before") + 1] if "--before" in sys.argv else None
    rounds = 10
    for which in ("search", "partition", "small"):
        after, before = [], []
        for _ in range(rounds if which == "small" else 1):
            if before_dir:
                before.append(child(before_dir, which, slow=True))
            after.append(child(after_dir, which, slow=False))
        a = combine(after)
        b = combine(before) if before else None
        print(f"{'row':<48} {'least':>12} {'median':>12}  {'least/limit':>11}", end="")
        print(f"  {'before least':>12} {'before median':>13}  gain least / median" if b else "")
        for name, (lo, med) in a.items():
            limit = LIMIT_OF.get(name)
            ratio = f"{lo / a[limit][0]:11.2f}" if limit else " " * 11
            line = f"{name:<48} {fmt(lo)} {fmt(med)}  {ratio}"
            if b and name in b:
                bl, bm = b[name]
                line += f"  {fmt(bl)} {fmt(bm):>13}  {bl / lo:6.2f} / {bm / med:.2f}"
            print(line)
        print()


if __name__ == "__main__":
    main()
