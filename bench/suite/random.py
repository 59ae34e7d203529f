"""The random submodule: call costs against an empty module call; Generator fills on one CPU
and on all against the module's own fill (the arrays of both must be the same); integers and
permutation; the discrete samplers against one standard normal value drawn on one thread;
draws of 10^6, 10^3 and single values against a copy of the result's bytes or an empty call."""
import os
import subprocess
import sys

import kel_core as kc

from ._common import S
from ._common import touched_copy
from ._decl import Case, Measured, Note, Timer, bench
from ._timing import best, per_call

R = kc.random
N = 10**7
M = 10**6
K = 10**3


def empty_limit(calls, reps=5):
    return Measured(lambda s: per_call(kc.get_num_threads, calls, reps))


@bench("random/call", timer=Timer(reps=5, calls=200000), cases=[
    Case(name, fn, empty_limit(200000), "random.call") for name, fn in (
        ("rand()", lambda s: R.rand()), ("rand(10)", lambda s: R.rand(10)), ("randn()", lambda s: R.randn()),
        ("uniform(size=10)", lambda s: R.uniform(size=10)))])
def call(_):
    R.seed(1)
    R.rand(10)  # the default pool exists before timing


FILL = r"""
import hashlib, json, os, struct, sys
if sys.argv[1] == "1":
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
import kel_core as kc
from suite._timing import best
R = kc.random
N = int(sys.argv[2])
R.rand(10)
out = {}
for name, gen, ref in [("random", lambda g: g.random(size=N), lambda: R.rand(N)),
                       ("standard_normal", lambda g: g.standard_normal(size=N), lambda: R.randn(N))]:
    t = best(lambda: gen(kc.random.Generator(1)), 3)
    t_ref = best(ref, 3)
    a = gen(kc.random.Generator(1))
    out[name] = (t, t_ref, hashlib.sha256(struct.pack("<%dd" % a.size, *a.tolist())).hexdigest()[:16])
print(json.dumps(out))
"""


def fills(pinned):
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path + [here]))
    r = subprocess.run([sys.executable, "-c", FILL, "1" if pinned else "0", str(N)], capture_output=True, text=True,
                       env=env, check=True)
    import json
    return json.loads(r.stdout)


@bench("random/generator_fills", cases=[
    Note(f"Generator fills of {N} values in a child pinned to one CPU and in one with all: limit the module's "
         "own fill (rand / randn) of the same size; the arrays of both children are the same")] + [
    Case(f"{name} {where}", measure=lambda s, name=name, k=k: tuple(s.got[k][name][:2]), per=N)
    for name in ("random", "standard_normal") for k, where in ((0, "1 cpu"), (1, "all cpus"))])
def generator_fills(_):
    got = fills(True), fills(False)
    for name in got[0]:
        if got[0][name][2] != got[1][name][2]:
            raise AssertionError(f"Generator.{name}: the fills on one CPU and on all differ")
    return S(got=got)


@bench("random/generator", cases=[
    Note(f"{N} values: limit a copy of the result's bytes into memory already touched"),
    Case("integers(0, 1000)", lambda s: s.g.integers(0, 1000, size=N), Measured(lambda s: best(s.copy, 3)), per=N),
    Case("permutation", lambda s: s.g.permutation(N), Measured(lambda s: best(s.copy, 3)), per=N)])
def generator(_):
    copy, held = touched_copy(8 * N)
    return S(g=R.Generator(1), copy=copy, held=held)


DISCRETE = [("binomial np 3", lambda s: s.g.binomial(30, 0.1, size=M)),
            ("binomial np 9.9", lambda s: s.g.binomial(99, 0.1, size=M)),
            ("binomial np 10", lambda s: s.g.binomial(100, 0.1, size=M)),
            ("binomial np 50", lambda s: s.g.binomial(500, 0.1, size=M)),
            ("poisson 11.9", lambda s: s.g.poisson(11.9, size=M)),
            ("poisson 12", lambda s: s.g.poisson(12.0, size=M)),
            ("poisson 100", lambda s: s.g.poisson(100.0, size=M))]


@bench("random/discrete", cases=[
    Note(f"discrete samplers, {M} values, per value: limit one standard normal value on one thread (one chunk "
         "of a fill of 65536 runs on the calling thread)")] + [
    Case(name, fn, Measured(lambda s: best(lambda: s.g.standard_normal(size=65536), 20) / 65536 * M), per=M)
    for name, fn in DISCRETE])
def discrete(_):
    return S(g=R.Generator(1))


@bench("random/zero_d", timer=Timer(reps=5, calls=100000), cases=[
    Note("0-d calls: limit an empty module call"),
    *[Case(name, fn, empty_limit(200000)) for name, fn in (
        ("random()", lambda s: s.g.random()), ("standard_normal()", lambda s: s.g.standard_normal()),
        ("integers(10)", lambda s: s.g.integers(10)), ("RandomState.rand()", lambda s: s.rs.rand()))]])
def zero_d(_):
    return S(g=R.Generator(1), rs=R.RandomState(1))


DRAWS = [
    ("integers(0, 1000) 1e6", lambda s: s.g.integers(0, 1000, size=M), True),
    ("choice(1000 values) 1e6", lambda s: s.g.choice(s.pop, size=M), True),
    ("poisson(3) 1e6", lambda s: s.g.poisson(3.0, size=M), True),
    ("poisson(30) 1e6", lambda s: s.g.poisson(30.0, size=M), True),
    ("binomial(20, 0.3) 1e6", lambda s: s.g.binomial(20, 0.3, size=M), True),
    ("binomial(1000, 0.3) 1e6", lambda s: s.g.binomial(1000, 0.3, size=M), True),
    ("logistic 1e6", lambda s: s.g.logistic(size=M), True),
    ("Generator.random 1e3", lambda s: s.g.random(size=K), False),
    ("Generator.uniform 1e3", lambda s: s.g.uniform(0.0, 2.0, size=K), False),
    ("Generator.exponential 1e3", lambda s: s.g.exponential(size=K), False),
    ("Generator.beta 1e3", lambda s: s.g.beta(2.0, 3.0, size=K), False),
    ("Generator.weibull 1e3", lambda s: s.g.weibull(1.5, size=K), False),
    ("RandomState.random 1e3", lambda s: s.rs.random(size=K), False),
    ("RandomState.rand 1e3", lambda s: s.rs.rand(K), False),
    ("RandomState.uniform 1e3", lambda s: s.rs.uniform(0.0, 2.0, size=K), False),
    ("random.rand 1e3", lambda s: R.rand(K), False),
    ("random.uniform 1e3", lambda s: R.uniform(0.0, 2.0, size=K), False),
    ("random.exponential 1e3", lambda s: R.exponential(size=K), False),
    ("random.beta 1e3", lambda s: R.beta(2.0, 3.0, size=K), False),
    ("Generator.random 1", lambda s: s.g.random(), False),
    ("Generator.integers 1", lambda s: s.g.integers(0, 1000), False),
    ("RandomState.random 1", lambda s: s.rs.random(), False),
    ("RandomState.randint 1", lambda s: s.rs.randint(0, 1000), False),
    ("random.uniform 1", lambda s: R.uniform(0.0, 2.0), False),
    ("random.randint 1", lambda s: R.randint(0, 1000), False),
    ("random.rand(3, 4)", lambda s: R.rand(3, 4), False),
]


@bench("random/draws", rounds=9, cases=[
    Note("median of the rounds; limit: for 10^3 values or fewer an empty module call, else a copy of the "
         "result's bytes into memory already touched")] + [
    Case(name, fn, Measured(lambda s: best(s.copy, 3)), timer=Timer(2)) if big else
    Case(name, fn, empty_limit(20000, 3), timer=Timer(reps=3, calls=300)) for name, fn, big in DRAWS])
def draws(_):
    R.seed(1)
    R.rand(10)
    copy, held = touched_copy(8 * M)
    return S(g=R.Generator(1), rs=R.RandomState(1), pop=kc.array([float(i) for i in range(1000)]), copy=copy,
             held=held)


