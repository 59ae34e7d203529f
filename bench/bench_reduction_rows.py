"""bench_reduction_rows for one or more benchmark builds side by side in one run.

    python3 bench/bench_reduction_rows.py BENCH_BUILD_DIR [BENCH_BUILD_DIR ...]

(default: build-bench). The builds take turns over five rounds; each figure is the median of
the rounds (each round the best of several calls), printed with its limit from the same
child and the ratio limit / ours. Every build after the first is also given as its gain over
the first: first time / its time."""
import os
import statistics
import subprocess
import sys

ROUNDS = 5


def run(build):
    out = subprocess.run([os.path.join(build, "bench_reduction_rows"), "--tsv"], capture_output=True, text=True,
                         check=True)
    rows = {}
    for line in out.stdout.splitlines():
        name, ours, limit = line.split("\t")
        rows[name] = (float(ours), float(limit))
    return rows


def main():
    builds = sys.argv[1:] or ["build-bench"]
    rounds = {b: [] for b in builds}
    for _ in range(ROUNDS):
        for b in builds:
            rounds[b].append(run(b))
    names = list(rounds[builds[0]][0])
    med = {b: {n: tuple(statistics.median(r[n][k] for r in rounds[b]) for k in (0, 1)) for n in names}
           for b in builds}
    print(f"median of {ROUNDS} rounds (each the best of several calls); ratio = limit / ours")
    for n in names:
        print(n)
        first = med[builds[0]][n][0]
        for b in builds:
            ours, limit = med[b][n]
            gain = f"  gain {first / ours:5.2f}x" if b != builds[0] else ""
            print(f"  {b:>28}: {ours * 1e3:9.3f} ms  limit {limit * 1e3:9.3f} ms  ratio {limit / ours:4.2f}{gain}")


if __name__ == "__main__":
    main()
