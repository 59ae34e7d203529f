"""Random draws, complex-list conversion and ranges, timed for one or more builds side by side.

    python3 bench/bench_random_speed.py BUILD_DIR [BUILD_DIR ...]

Rows: Generator integers, choice with replacement, poisson, binomial and logistic of 10^6
values; draws of 10^3 values and of single values from Generator, RandomState and the module;
array of a list of complex numbers (10^3 and 10^6); logspace and arange of 10^7 on the
calling thread. The builds are loaded side by side in this process and take turns call by
call, so that a noisy machine slows them alike; a figure is the median of the rounds, each
round the best of a few calls. Beside each figure, its ratio to the limit that bounds it, timed
in the same rounds: for the calls of 10^3 values or fewer the time over an empty module call
(get_num_threads), otherwise a copy of the result's bytes into memory already touched. The
last column is the gain of the last build over the first."""
import ctypes
import glob
import importlib.machinery
import importlib.util
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import best, per_call  # noqa: E402

ROUNDS = 9


def load(build):
    """The module of one build folder; several builds live side by side in one process."""
    path = glob.glob(os.path.join(build, "kel_core*.so"))[0]
    loader = importlib.machinery.ExtensionFileLoader("kel_core", path)
    spec = importlib.util.spec_from_file_location("kel_core", path, loader=loader)
    mod = importlib.util.module_from_spec(spec)
    loader.exec_module(mod)
    sys.modules.pop("kel_core", None)
    return mod


def copier(nbytes):
    src, dst = bytearray(b"\x5a") * nbytes, bytearray(nbytes)
    sa = ctypes.addressof(ctypes.c_char.from_buffer(src))
    da = ctypes.addressof(ctypes.c_char.from_buffer(dst))
    return (lambda: ctypes.memmove(da, sa, nbytes)), (src, dst)


def rows(kc):
    """(name, call, bytes of the result) for one build; no bytes: a call of 10^3 values."""
    R = kc.random
    M, K, N = 10**6, 10**3, 10**7
    g, rs = R.Generator(1), R.RandomState(1)
    R.seed(1)
    R.rand(10)
    pop = kc.array([float(i) for i in range(1000)])
    c3 = [complex(i * 0.5, -i) for i in range(K)]
    c6 = [complex(i * 0.5, -i) for i in range(M)]
    return [
        ("integers(0, 1000) 1e6", lambda: g.integers(0, 1000, size=M), 8 * M),
        ("choice(1000 values) 1e6", lambda: g.choice(pop, size=M), 8 * M),
        ("poisson(3) 1e6", lambda: g.poisson(3.0, size=M), 8 * M),
        ("poisson(30) 1e6", lambda: g.poisson(30.0, size=M), 8 * M),
        ("binomial(20, 0.3) 1e6", lambda: g.binomial(20, 0.3, size=M), 8 * M),
        ("binomial(1000, 0.3) 1e6", lambda: g.binomial(1000, 0.3, size=M), 8 * M),
        ("logistic 1e6", lambda: g.logistic(size=M), 8 * M),
        ("Generator.random 1e3", lambda: g.random(size=K), None),
        ("Generator.uniform 1e3", lambda: g.uniform(0.0, 2.0, size=K), None),
        ("Generator.exponential 1e3", lambda: g.exponential(size=K), None),
        ("Generator.beta 1e3", lambda: g.beta(2.0, 3.0, size=K), None),
        ("Generator.weibull 1e3", lambda: g.weibull(1.5, size=K), None),
        ("RandomState.random 1e3", lambda: rs.random(size=K), None),
        ("RandomState.rand 1e3", lambda: rs.rand(K), None),
        ("RandomState.uniform 1e3", lambda: rs.uniform(0.0, 2.0, size=K), None),
        ("random.rand 1e3", lambda: R.rand(K), None),
        ("random.uniform 1e3", lambda: R.uniform(0.0, 2.0, size=K), None),
        ("random.exponential 1e3", lambda: R.exponential(size=K), None),
        ("random.beta 1e3", lambda: R.beta(2.0, 3.0, size=K), None),
        ("Generator.random 1", lambda: g.random(), None),
        ("Generator.integers 1", lambda: g.integers(0, 1000), None),
        ("RandomState.random 1", lambda: rs.random(), None),
        ("RandomState.randint 1", lambda: rs.randint(0, 1000), None),
        ("random.uniform 1", lambda: R.uniform(0.0, 2.0), None),
        ("random.randint 1", lambda: R.randint(0, 1000), None),
        ("random.rand(3, 4)", lambda: R.rand(3, 4), None),
        ("array(complex list) 1e3", lambda: kc.array(c3), None),
        ("array(complex list) 1e6", lambda: kc.array(c6), 16 * M),
        ("logspace(0, 3, 1e7, 10)", lambda: kc.logspace(0.0, 3.0, N, 10.0), 8 * N),
        ("arange(0, 1e7)", lambda: kc.arange(0.0, float(N)), 8 * N),
    ]


def main():
    builds = sys.argv[1:] or [(os.environ.get("PYTHONPATH") or "build").split(os.pathsep)[0]]
    mods = [load(b) for b in builds]
    tables = [rows(m) for m in mods]
    print(f"median of {ROUNDS} rounds, the builds taking turns call by call; [ratio to the limit: the time "
          f"over an empty call for 1e3 draws, else to a copy of the result's bytes]")
    head = "".join(f"{b:>30}" for b in builds)
    print(f"{'row':<28}{head}   gain")
    for r in range(len(tables[0])):
        name, _, nbytes = tables[0][r]
        copy, _held = copier(nbytes) if nbytes else (None, None)
        times = [[] for _ in builds]
        limits = [[] for _ in builds]
        for _ in range(ROUNDS):
            for b, mod in enumerate(mods):
                fn = tables[b][r][1]
                if nbytes is None:
                    limits[b].append(per_call(mod.get_num_threads, 20000, reps=3))
                    times[b].append(per_call(fn, 300, reps=3))
                else:
                    limits[b].append(best(copy, 3))
                    times[b].append(best(fn, 2))
        cells, med = [], []
        for b in range(len(builds)):
            t, lim = statistics.median(times[b]), statistics.median(limits[b])
            med.append(t)
            if nbytes is None:
                cells.append(f"{t * 1e6:9.2f} us [+{(t - lim) * 1e6:7.2f} us]")
            else:
                cells.append(f"{t * 1e3:9.2f} ms [{t / lim:7.2f}x copy]")
        print(f"{name:<28}{''.join(f'{c:>30}' for c in cells)}   {med[0] / med[-1]:5.2f}x", flush=True)


if __name__ == "__main__":
    main()
