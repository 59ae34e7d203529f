"""add, sin, sum and sort of 10^6 doubles, timed for one or more builds side by side in one run.

    python3 bench/bench_builds.py [BUILD_DIR ...]      (default: the first folder of PYTHONPATH)

Each build is timed in a child interpreter of its own, the builds taking turns over five
rounds; each figure is the median of the five rounds (each round the best of several calls),
with its ratio to a copy of the result's bytes into memory already touched, timed in the
same child. A second build is reported as its ratio to the first."""
import json
import os
import statistics
import subprocess
import sys

N = 10 ** 6
ROUNDS = 5

CHILD = r"""
import ctypes, json, time
import kel_core as kc
n = %d
a = kc.array([((i * 7919) %% 1000003) / 1000003.0 for i in range(n)])
b = kc.array([((i * 104729) %% 1000003) / 1000003.0 + 0.5 for i in range(n)])
src, dst = bytearray(b"\x5a") * (8 * n), bytearray(8 * n)
sa = ctypes.addressof(ctypes.c_char.from_buffer(src)); da = ctypes.addressof(ctypes.c_char.from_buffer(dst))
def best(fn, reps):
    t = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter(); fn(); t = min(t, time.perf_counter() - t0)
    return t
out = {"copy": best(lambda: ctypes.memmove(da, sa, 8 * n), 20),
       "add": best(lambda: kc.add(a, b), 20), "sin": best(lambda: kc.sin(a), 10),
       "sum": best(lambda: kc.sum(a), 20), "sort": best(lambda: kc.sort(a), 5)}
print(json.dumps(out))
""" % N


def run(build):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(build))
    out = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def main():
    builds = sys.argv[1:] or [(os.environ.get("PYTHONPATH") or "build").split(os.pathsep)[0]]
    rounds = {b: [] for b in builds}
    for _ in range(ROUNDS):
        for b in builds:
            rounds[b].append(run(b))
    med = {b: {k: statistics.median(r[k] for r in rounds[b]) for k in rounds[b][0]} for b in builds}
    print(f"10^6 doubles, median of {ROUNDS} rounds (each the best of several calls)")
    for b in builds:
        m = med[b]
        row = "  ".join(f"{k} {m[k] * 1e3:7.3f} ms ({m[k] / m['copy']:5.2f}x copy)" for k in ("add", "sin", "sum", "sort"))
        print(f"{b:>16}: copy {m['copy'] * 1e3:6.3f} ms  {row}")
    first = builds[0]
    for b in builds[1:]:
        row = "  ".join(f"{k} {med[b][k] / med[first][k]:5.3f}" for k in ("add", "sin", "sum", "sort"))
        print(f"{b:>16} / {first}: {row}")


if __name__ == "__main__":
    main()
