"""Generator and RandomState call costs and throughput, measured in the same run:
- Generator.random and standard_normal of 10^7 in a child pinned to one CPU and in one with all
  CPUs, ns per value, against the module's own fill (rand / randn) of the same size; the arrays of
  both children must be identical;
- integers(0, 1000, size=10^7) and permutation(10^7) in ns per value (bench_random_classes.cpp
  sets the kernels against plain C++ loops);
- binomial and poisson at np = 3, 9.9, 10, 50 and lam = 11.9, 12, 100, ns per value, against one
  standard normal value drawn on one thread;
- a 0-d call against an empty method call.
Run: PYTHONPATH=<build dir> python3 bench/bench_random_classes.py
"""
import os
import subprocess
import sys

import kel_core as kc

from _timing import best, per_call

R = kc.random
N = 10**7

CHILD = r"""
import hashlib, os, sys, struct
sys.path.insert(0, %r)
if %r:
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
import kel_core as kc
from _timing import best
R = kc.random
N = %d
R.rand(10)
out = []
for name, gen, ref in [("random", lambda g: g.random(size=N), lambda: R.rand(N)),
                       ("standard_normal", lambda g: g.standard_normal(size=N), lambda: R.randn(N))]:
    t = best(lambda: gen(kc.random.Generator(1)), 3)
    t_ref = best(ref, 3)
    a = gen(kc.random.Generator(1))
    digest = hashlib.sha256(struct.pack("<%%dd" %% a.size, *a.tolist())).hexdigest()[:16]
    out.append("%%s %%.3f %%.3f %%s" %% (name, t / N * 1e9, t_ref / N * 1e9, digest))
print("\n".join(out))
"""


def child(pinned):
    code = CHILD % (os.path.dirname(os.path.abspath(__file__)), pinned, N)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    res = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    return [line.split() for line in res.stdout.splitlines()]


print(f"Generator fills of {N} values (ns per value; ratio to the module fill in brackets)")
one, every = child(True), child(False)
for a, b in zip(one, every):
    print(f"  {a[0]:<16} 1 cpu {float(a[1]):.3f} [{float(a[1]) / float(a[2]):.2f}x]   "
          f"all cpus {float(b[1]):.3f} [{float(b[1]) / float(b[2]):.2f}x]   identical: {a[3] == b[3]}")

g = R.Generator(1)
for name, fn in [("integers(0, 1000)", lambda: g.integers(0, 1000, size=N)),
                 ("permutation", lambda: g.permutation(N))]:
    print(f"  {name:<16} {best(fn, 3) / N * 1e9:.3f} ns per value")

M = 10**6
# One chunk of a fill runs on the calling thread: the sequential cost of a standard normal value.
normal = best(lambda: g.standard_normal(size=65536), 20) / 65536
print(f"discrete samplers, {M} values (ns per value; ratio to one standard normal value on one thread, "
      f"{normal * 1e9:.2f} ns, in brackets)")
for name, fn in [("binomial np 3", lambda: g.binomial(30, 0.1, size=M)),
                 ("binomial np 9.9", lambda: g.binomial(99, 0.1, size=M)),
                 ("binomial np 10", lambda: g.binomial(100, 0.1, size=M)),
                 ("binomial np 50", lambda: g.binomial(500, 0.1, size=M)),
                 ("poisson 11.9", lambda: g.poisson(11.9, size=M)),
                 ("poisson 12", lambda: g.poisson(12.0, size=M)),
                 ("poisson 100", lambda: g.poisson(100.0, size=M))]:
    t = best(fn, 3) / M
    print(f"  {name:<16} {t * 1e9:.2f} [{t / normal:.2f}x]")

empty = per_call(kc.get_num_threads, 200000)
print(f"0-d calls (ns per call; extra over an empty call {empty * 1e9:.0f} ns in brackets)")
for name, fn in [("random()", g.random), ("standard_normal()", g.standard_normal),
                 ("integers(10)", lambda: g.integers(10)), ("RandomState.rand()", R.RandomState(1).rand)]:
    t = per_call(fn, 100000)
    print(f"  {name:<20} {t * 1e9:.0f} [{(t - empty) * 1e9:+.0f}]")
