"""Random draws, complex-list conversion and ranges, timed for one or more builds side by side.

    python3 bench/bench_random_speed.py BUILD_DIR [BUILD_DIR ...]

Rows: Generator integers, choice with replacement, poisson, binomial and logistic of 10^6
values; draws of 10^3 values from Generator, RandomState and the module; array of a list of
complex numbers (10^3 and 10^6); logspace and arange of 10^7 on the calling thread. Each build
runs in a child interpreter of its own, the builds taking turns over five rounds; a figure is
the median of the rounds, each round the best of several calls. Beside each figure, its ratio
to the limit that bounds it, timed in the same child: for the calls of 10^3 values the time
over an empty module call (get_num_threads), otherwise a copy of the result's bytes into
memory already touched. The last column is the gain of the last build over the first."""
import json
import os
import statistics
import subprocess
import sys

ROUNDS = 5

CHILD = r"""
import ctypes, json, time
import kel_core as kc
R = kc.random
M, K, N = 10**6, 10**3, 10**7
def best(fn, reps):
    t = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter(); fn(); t = min(t, time.perf_counter() - t0)
    return t
def per_call(fn, calls, reps=5):
    t = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        for _ in range(calls):
            fn()
        t = min(t, (time.perf_counter() - t0) / calls)
    return t
copies = {}
def copy(nbytes):
    if nbytes not in copies:
        src, dst = bytearray(b"\x5a") * nbytes, bytearray(nbytes)
        sa = ctypes.addressof(ctypes.c_char.from_buffer(src)); da = ctypes.addressof(ctypes.c_char.from_buffer(dst))
        copies[nbytes] = best(lambda: ctypes.memmove(da, sa, nbytes), 10)
    return copies[nbytes]
g = R.Generator(1)
rs = R.RandomState(1)
R.seed(1)
R.rand(10)
pop = kc.array([float(i) for i in range(1000)])
c3 = [complex(i * 0.5, -i) for i in range(K)]
c6 = [complex(i * 0.5, -i) for i in range(M)]
big = [
    ("integers(0, 1000) 1e6", lambda: g.integers(0, 1000, size=M)),
    ("choice(1000 values) 1e6", lambda: g.choice(pop, size=M)),
    ("poisson(3) 1e6", lambda: g.poisson(3.0, size=M)),
    ("poisson(30) 1e6", lambda: g.poisson(30.0, size=M)),
    ("binomial(20, 0.3) 1e6", lambda: g.binomial(20, 0.3, size=M)),
    ("binomial(1000, 0.3) 1e6", lambda: g.binomial(1000, 0.3, size=M)),
    ("logistic 1e6", lambda: g.logistic(size=M)),
]
small = [
    ("Generator.random 1e3", lambda: g.random(size=K)),
    ("Generator.uniform 1e3", lambda: g.uniform(0.0, 2.0, size=K)),
    ("Generator.exponential 1e3", lambda: g.exponential(size=K)),
    ("Generator.beta 1e3", lambda: g.beta(2.0, 3.0, size=K)),
    ("Generator.weibull 1e3", lambda: g.weibull(1.5, size=K)),
    ("RandomState.random 1e3", lambda: rs.random(size=K)),
    ("RandomState.rand 1e3", lambda: rs.rand(K)),
    ("RandomState.uniform 1e3", lambda: rs.uniform(0.0, 2.0, size=K)),
    ("random.rand 1e3", lambda: R.rand(K)),
    ("random.uniform 1e3", lambda: R.uniform(0.0, 2.0, size=K)),
    ("random.exponential 1e3", lambda: R.exponential(size=K)),
    ("random.beta 1e3", lambda: R.beta(2.0, 3.0, size=K)),
    ("array(complex list) 1e3", lambda: kc.array(c3)),
]
other = [
    ("array(complex list) 1e6", lambda: kc.array(c6), 16 * M),
    ("logspace(0, 3, 1e7, 10)", lambda: kc.logspace(0.0, 3.0, N, 10.0), 8 * N),
    ("arange(0, 1e7)", lambda: kc.arange(0.0, float(N)), 8 * N),
]
out = {}
empty = per_call(kc.get_num_threads, 100000)
for name, fn in big:
    out[name] = (best(fn, 5), copy(8 * M))
for name, fn in small:
    out[name] = (per_call(fn, 2000), empty)
for name, fn, nbytes in other:
    out[name] = (best(fn, 3 if nbytes > 10**8 else 5), copy(nbytes))
out["empty call"] = (empty, empty)
print(json.dumps(out))
"""


def run(build):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(build))
    res = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, check=True)
    return json.loads(res.stdout)


def main():
    builds = sys.argv[1:] or [(os.environ.get("PYTHONPATH") or "build").split(os.pathsep)[0]]
    rounds = {b: [] for b in builds}
    for _ in range(ROUNDS):
        for b in builds:
            rounds[b].append(run(b))
    names = list(rounds[builds[0]][0])
    med = {b: {k: (statistics.median(r[k][0] for r in rounds[b]), statistics.median(r[k][1] for r in rounds[b]))
               for k in names} for b in builds}
    print(f"median of {ROUNDS} rounds; [ratio to the limit: over the empty call for 1e3 draws, "
          f"else to a copy of the result's bytes]")
    head = "".join(f"{os.path.basename(os.path.normpath(b)):>28}" for b in builds)
    print(f"{'row':<28}{head}   gain")
    for k in names:
        cells = []
        for b in builds:
            t, lim = med[b][k]
            if k == "empty call":
                cells.append(f"{t * 1e9:10.0f} ns" + " " * 16)
            elif k.endswith("1e3"):
                cells.append(f"{t * 1e6:10.2f} us [+{(t - lim) * 1e6:6.2f} us]  ")
            else:
                cells.append(f"{t * 1e3:10.2f} ms [{t / lim:7.2f}x copy]")
        gain = med[builds[0]][k][0] / med[builds[-1]][k][0]
        print(f"{k:<28}{''.join(f'{c:>28}' for c in cells)}   {gain:5.2f}x")


if __name__ == "__main__":
    main()
