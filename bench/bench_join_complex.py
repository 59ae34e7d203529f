"""concatenate of a complex input with real ones, timed for one or more builds side by side.

    python3 bench/bench_join_complex.py [BUILD_DIR ...]   (default: the first folder of PYTHONPATH)

Cases: one complex and one real half joined along axis 0 and along the last axis, and one
complex with three real quarters along axis 0, at 10^3 to 10^7 result elements (2-D). The
limit is one thread copying the result's bytes (real and imaginary parts, 16 bytes an element)
into memory already touched, timed in the same child. Each build runs in a child interpreter of
its own, the builds taking turns over the rounds; each figure is the median of the rounds
(each round the best of several calls). A second build is reported as its ratio to the first.
"""
import json
import os
import statistics
import subprocess
import sys

ROUNDS = 5
SIZES = [10**3, 10**5, 10**6, 10**7]

CHILD = r"""
import ctypes, json, sys, time
import kel_core as kc
sys.path.insert(0, %r)
from _timing import address, best

SHAPES = {10**3: (20, 50), 10**5: (200, 500), 10**6: (1000, 1000), 10**7: (2000, 5000)}
out = {}
for n in %r:
    rows, cols = SHAPES[n]
    reps = 200 if n <= 10**5 else (20 if n <= 10**6 else 5)
    def part(r, c):
        x = kc.reshape(kc.arange(0, r * c, 1), (r, c))
        return x, kc.add(x, kc.multiply(kc.array(1j), x))
    half_r, half_c = part(rows // 2, cols)
    quarter_r, quarter_c = part(rows // 4, cols)
    col_r, col_c = part(rows, cols // 2)
    src, dst = bytearray(b"\x5a") * (16 * n), bytearray(16 * n)
    sa, da = address(src), address(dst)
    out[n] = {
        "copy": best(lambda: ctypes.memmove(da, sa, 16 * n), reps),
        "axis 0, complex + real": best(lambda: kc.concatenate([half_c, half_r], 0), reps),
        "axis 0, complex + 3 real": best(lambda: kc.concatenate([quarter_c, quarter_r, quarter_r, quarter_r], 0), reps),
        "last axis, complex + real": best(lambda: kc.concatenate([col_c, col_r], 1), reps),
    }
print(json.dumps(out))
"""

CASES = ["axis 0, complex + real", "axis 0, complex + 3 real", "last axis, complex + real"]


def run(build):
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.path.abspath(build))
    code = CHILD % (here, SIZES)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    return {int(k): v for k, v in json.loads(out.stdout).items()}


def main():
    builds = sys.argv[1:] or [(os.environ.get("PYTHONPATH") or "build").split(os.pathsep)[0]]
    rounds = {b: [] for b in builds}
    for _ in range(ROUNDS):
        for b in builds:
            rounds[b].append(run(b))
    med = {b: {n: {k: statistics.median(r[n][k] for r in rounds[b]) for k in rounds[b][0][n]} for n in SIZES}
           for b in builds}
    print(f"concatenate, complex with real inputs; median of {ROUNDS} rounds; limit: copy of the result's bytes")
    for n in SIZES:
        print(f"n=1e{len(str(n)) - 1}")
        for b in builds:
            m = med[b][n]
            print(f"  {b:>24}: copy {m['copy'] * 1e6:9.1f} us")
            for k in CASES:
                print(f"    {k:28} {m[k] * 1e6:9.1f} us  {m[k] / m['copy']:6.2f}x copy")
        for b in builds[1:]:
            row = "  ".join(f"{k} {med[b][n][k] / med[builds[0]][n][k]:5.3f}" for k in CASES)
            print(f"  {b} / {builds[0]}: {row}")


if __name__ == "__main__":
    main()
