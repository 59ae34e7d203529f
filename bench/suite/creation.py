"""Creation and conversion of Python data: array() of float lists and nested rows against
list(map(float, flat)), of complex lists against one pass over the items (list(zs)), in a warm
process and as the first call of a fresh one; zeros, ones, arange, linspace against the bare
allocation of the same bytes (bytearray); logspace and arange of 10^7 and array of a complex
list against a copy of the result's bytes into memory already touched; meshgrid of two
1000-vectors against one thread copying the results' bytes between blocks written before."""
import subprocess
import sys

import kel_core as kc

from ._common import S, size_id, touched_copy
from . import _decl
from ._decl import Bare, Case, Measured, Note, Timer, bench
from ._timing import best, per_call, reused_copy


@bench("creation/array_floats", params=[(10, 100, 200), (100, 1000, 20), (1000, 1000, 5)],
       ids=lambda p: size_id(p[0] * p[1]), timer=lambda p: Timer(reps=p[2]), cases=lambda p: [
           Note(f"n={p[0] * p[1]}: limit list(map(float, flat))"),
           Case("array flat", lambda s: kc.array(s.flat), "base"),
           Case(f"array {p[0]}x{p[1]}", lambda s: kc.array(s.nested), "base"),
           Case("build_array flat", lambda s: kc.build_array(s.flat), "base")],
       limits={"base": lambda s: list(map(float, s.flat))})
def array_floats(p):
    rows, cols, _ = p
    flat = [float(i) * 0.5 for i in range(rows * cols)]
    return S(flat=flat, nested=[flat[r * cols:(r + 1) * cols] for r in range(rows)])


def complex_list(n):
    return [complex((i * 7919) % 1000003 / 1000003.0, -((i * 104729) % 1000003) / 1000003.0) for i in range(n)]


@bench("creation/array_complex", params=[(10**3, 200), (10**5, 20), (10**6, 5)], ids=size_id,
       timer=lambda p: Timer(reps=p[1]), cases=lambda p: [
           Case(f"array of {p[0]} complex, limit list(zs)", lambda s: kc.array(s.zs), lambda s: list(s.zs))])
def array_complex(p):
    return S(zs=complex_list(p[0]))


FIRST = r"""
import sys, time
import kel_core as kc
n = int(sys.argv[1])
zs = [complex((i * 7919) % 1000003 / 1000003.0, -((i * 104729) % 1000003) / 1000003.0) for i in range(n)]
t0 = time.perf_counter()
a = kc.array(zs)
t1 = time.perf_counter()
r = list(zs)
print(t1 - t0, time.perf_counter() - t1)
"""


def first_array(n):
    """The first array() of n complex in a fresh process and one pass over the list, best of 3."""
    first = limit = float("inf")
    for _ in range(1 if _decl.QUICK else 3):
        out = subprocess.run([sys.executable, "-c", FIRST, str(n)], capture_output=True, text=True, check=True)
        f, b = map(float, out.stdout.split())
        first, limit = min(first, f), min(limit, b)
    return first, limit


@bench("creation/array_complex_first", cases=[
    Note("first call in a fresh process (best of 3 processes): limit one pass over the items, list(zs)")] + [
    Case(f"first array of {n} complex", measure=lambda s, n=n: first_array(n),
         goal="convert.first_complex" if n == 10**6 else None) for n in (10**5, 10**6)])
def array_complex_first(_):
    return None


@bench("creation/filled", params=[(10**4, 200), (10**6, 20), (10**8, 2)], ids=size_id,
       timer=lambda p: Timer(reps=p[1]), limits={"alloc": lambda s: bytearray(8 * s.n)}, cases=lambda p: [
           Note(f"n={p[0]}: limit bytearray of the same bytes")] + [
           Case(name, fn, "alloc") for name, fn in (
               ("zeros", lambda s: kc.zeros(s.n)), ("ones", lambda s: kc.ones(s.n)),
               ("arange", lambda s: kc.arange(0, s.n)), ("linspace", lambda s: kc.linspace(0, 1, s.n)))])
def filled(p):
    return S(n=p[0])


@bench("creation/ranges", rounds=9, cases=[
    Note("median of the rounds; limit: the time of an empty module call for 10^3 values, else a copy of the "
         "result's bytes into memory already touched"),
    Case("array(complex list) 1e3", lambda s: kc.array(s.c3), Measured(lambda s: per_call(kc.get_num_threads, 20000,
                                                                                          reps=3)),
         timer=Timer(reps=3, calls=300)),
    Case("array(complex list) 1e6", lambda s: kc.array(s.c6), Measured(lambda s: best(s.copy16, 3)), timer=Timer(2)),
    Case("logspace(0, 3, 1e7, 10)", lambda s: kc.logspace(0.0, 3.0, 10**7, 10.0), Measured(lambda s: best(s.copy8, 3)),
         timer=Timer(2)),
    Case("arange(0, 1e7)", lambda s: kc.arange(0.0, float(10**7)), Measured(lambda s: best(s.copy8, 3)),
         timer=Timer(2))])
def ranges(_):
    (c16, h16), (c8, h8) = touched_copy(16 * 10**6), touched_copy(8 * 10**7)
    return S(c3=[complex(i * 0.5, -i) for i in range(10**3)], c6=[complex(i * 0.5, -i) for i in range(10**6)],
             copy16=c16, copy8=c8, held=(h16, h8))


@bench("creation/meshgrid", rounds=5, timer=Timer(reps=5, turns=7), cases=[
    Note("two 1000-vectors, both outputs of 1000x1000: limit `reused`, one thread copying "
         "the results' 16 MB between two blocks written before")] + [
    Case(f"meshgrid indexing={ix}", lambda s, ix=ix: kc.meshgrid(s.x, s.y, indexing=ix), Bare(lambda s: s.reused))
    for ix in ("xy", "ij")])
def meshgrid(_):
    return S(x=kc.random.rand(1000), y=kc.random.rand(1000), reused=reused_copy(16 * 10**6))
