"""round with and without ndigits, for one or more builds side by side in one run.

    python3 bench/bench_round.py [BUILD_DIR ...]      (default: the first folder of PYTHONPATH)

Each build is timed in a child interpreter of its own, the builds taking turns over five
rounds; a figure is the best of the rounds. Its limit, timed in the same child in turns with
it, is `reused`: one thread copying the same bytes between two blocks of huge pages written
before (what a result costs when its storage comes back from an earlier one). Goal: round of
10^7 without ndigits within 1.2x of `reused`. A second build is reported as its ratio to the
first."""
import json
import os
import subprocess
import sys

ROUNDS = 5
SIZES = (10**3, 10**5, 10**6, 10**7)
DIGITS = (None, 2, -3, 400)

CHILD = r"""
import ctypes, json, mmap, sys
sys.path.insert(0, %r)
import kel_core as kc
from _timing import per_call

kept = []
def touched(nbytes, byte):
    m = mmap.mmap(-1, nbytes, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    try:
        m.madvise(mmap.MADV_HUGEPAGE)
    except (AttributeError, OSError):
        pass
    view = ctypes.c_char.from_buffer(m)
    kept.append((m, view))
    ctypes.memset(ctypes.addressof(view), byte, nbytes)
    return ctypes.addressof(view)

def calls(n):
    return max(1, 2 * 10**6 // (n * 20)) if n <= 10**5 else 1

out = {}
for n in %r:
    # Values over many magnitudes with halves among them, both signs.
    a = (kc.random.rand(n) - kc.array(0.5)) * kc.array(2.0e4)
    src, dst = touched(8 * n, 0x5A), touched(8 * n, 0)
    limit = float("inf")
    row = {}
    for _ in range(4 if n >= 10**6 else 10):
        limit = min(limit, per_call(lambda: ctypes.memmove(dst, src, 8 * n), calls(n), reps=3))
        for nd in %r:
            t = per_call(lambda: kc.round(a, nd), calls(n), reps=3)
            row[str(nd)] = min(row.get(str(nd), float("inf")), t)
    kept.clear()
    out[str(n)] = {"limit": limit, **row}
print(json.dumps(out))
"""


def run(build):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(build))
    code = CHILD % (os.path.dirname(os.path.abspath(__file__)), SIZES, DIGITS)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def main():
    builds = sys.argv[1:] or [(os.environ.get("PYTHONPATH") or "build").split(os.pathsep)[0]]
    rounds = {b: [] for b in builds}
    for _ in range(ROUNDS):
        for b in builds:
            rounds[b].append(run(b))
    best = {b: {n: {k: min(r[n][k] for r in rounds[b]) for k in rounds[b][0][n]} for n in rounds[b][0]}
            for b in builds}
    print(f"round(x, ndigits), best of {ROUNDS} rounds; limit `reused` copy of the same bytes")
    for n in map(str, SIZES):
        print(f" {n} elements")
        for b in builds:
            m = best[b][n]
            cells = []
            for nd in map(str, DIGITS):
                ratio = m[nd] / m["limit"]
                goal = n == str(10**7) and nd == "None"
                mark = ("  ok" if ratio <= 1.2 else "  MISS (goal 1.2x)") if goal else ""
                cells.append(f"nd={nd} {m[nd] * 1e6:9.1f} us {ratio:5.2f}x{mark}")
            print(f"  {b:>24}: limit {m['limit'] * 1e6:9.1f} us  " + "  ".join(cells))
        for b in builds[1:]:
            row = "  ".join(f"nd={nd} {best[b][n][nd] / best[builds[0]][n][nd]:5.3f}" for nd in map(str, DIGITS))
            print(f"  {b + ' / ' + builds[0]:>24}: {row}")


if __name__ == "__main__":
    main()
