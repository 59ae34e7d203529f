"""Sorting: sort and argsort of 10^6 and 10^7 random doubles; the sorts of one list (sort,
argsort, ndarray.sort, lexsort, unique) at 10^3, 10^6 and 10^7; the 2-D sort on all workers
against one, unique and isin, against a copy of the same bytes through copy(); partition and
argpartition from inside the caches to beyond them against partition of the same array or a
copy; the small sorts against the same call path on a copy, and the 2-D ones against the
pool hand-over of a 2x1 array. The ratios to std::stable_sort are C++ cases.

The small rows come as the least of single-call times and their median (over ten child
processes, the least kept: a process's speed depends on the core it lands on)."""
import math
import random

import kel_core as kc

from ._common import S, all_workers, one_worker, size_id
from ._decl import Case, Note, Timer, bench


def lane(n, seed):
    rng = random.Random(seed)
    return kc.array([rng.random() for _ in range(n)])


@bench("sorting/sort", params=(10**6, 10**7), ids=size_id, limits={"copy": lambda s: s.a.copy()},
       timer=lambda n: Timer(3 if n <= 10**6 else 1), cases=[
           Note("random doubles: limit a copy of the array, copy()"),
           Case("sort 1-D", lambda s: kc.sort(s.a), "copy"), Case("argsort 1-D", lambda s: kc.argsort(s.a), "copy")])
def sort(n):
    return S(a=lane(n, 1))


# The sorts of one list (and the order statistics, which sort one), which run on the calling thread at every length (the lanes of an array
# of two or more dimensions are the pool's): each against a plain copy of the same bytes.
ONE_LIST_ROWS = (("sort", lambda s: kc.sort(s.a)), ("argsort", lambda s: kc.argsort(s.a)),
                 ("ndarray.sort", lambda s: s.a.sort()), ("lexsort", lambda s: kc.lexsort([s.a])),
                 ("unique", lambda s: kc.unique(s.a)), ("median", lambda s: kc.median(s.a)),
                 ("percentile 25", lambda s: kc.percentile(s.a, 25.0)))


@bench("sorting/one_list", params=(10**3, 10**6, 10**7), ids=size_id, limits={"copy": lambda s: s.a.copy()},
       timer=lambda n: Timer(200 if n <= 10**3 else 5 if n <= 10**6 else 2), rounds=3, cases=lambda n: [
           Note(f"{n} random doubles on the calling thread; limit a copy of the array, copy()")] + [
           Case(f"{name} {n}", fn, "copy") for name, fn in ONE_LIST_ROWS])
def one_list(n):
    return S(a=lane(n, 3))


@bench("sorting/sort_2d", cases=[
    Note("1000x10000 random doubles along the last axis: all workers (best of 3) against one (best of 2)")] + [
    Case(f"{name} 1000x10000 axis -1, limit 1 worker", lambda s, f=f: f(s.m), lambda s, f=f: f(s.m),
         "sorting.speedup", call_in=all_workers, limit_in=one_worker, timer=Timer(3))
    for name, f in (("sort", kc.sort), ("argsort", kc.argsort))])
def sort_2d(_):
    rng = random.Random(1)
    return S(m=kc.array([[rng.random() for _ in range(10000)] for _ in range(1000)]))


@bench("sorting/setops", limits={"copy": lambda s: s.u.copy()}, cases=[
    Note("10^7 values of 1000 distinct ones: limit a copy of the array, copy()"),
    Case("unique, 1000 distinct", lambda s: kc.unique(s.u), "copy", timer=Timer(1))] + [
    Case(f"isin against {k} values", lambda s, k=k: kc.isin(s.u, s.t[k]), "copy", timer=Timer(2))
    for k in (10, 10**5)])
def setops(_):
    rng = random.Random(1)
    u = kc.array([float(rng.randrange(1000)) for _ in range(10**7)])
    return S(u=u, t={k: kc.array([float(rng.randrange(2000)) for _ in range(k)]) for k in (10, 10**5)})


SET_ROWS = (("unique", lambda s: kc.unique(s.a)), ("unique_all_qz", lambda s: kc.unique_all_qz(s.a)),
            ("union1d", lambda s: kc.union1d(s.a, s.b)), ("intersect1d", lambda s: kc.intersect1d(s.a, s.b)),
            ("setdiff1d", lambda s: kc.setdiff1d(s.a, s.b)), ("setxor1d", lambda s: kc.setxor1d(s.a, s.b)),
            ("isin", lambda s: kc.isin(s.a, s.b)), ("unique, reals", lambda s: kc.unique(s.r)),
            ("union1d, reals", lambda s: kc.union1d(s.r, s.r)))


# Integers within a span of twice their count take the presence map; the reals rows show what
# the test costs a list that is no such one.
@bench("sorting/setops_integers", params=(10**3, 10**5, 10**6, 10**7), ids=size_id,
       limits={"copy": lambda s: s.a.copy()}, timer=lambda n: Timer(5 if n <= 10**6 else 2), cases=[
           Note("n integers of [0, 2n), the second list another such; limit a copy of one list, copy()")] + [
           Case(name, fn, "copy") for name, fn in SET_ROWS])
def setops_integers(n):
    rng = random.Random(n)
    return S(a=kc.array([float(rng.randrange(2 * n)) for _ in range(n)]),
             b=kc.array([float(rng.randrange(2 * n)) for _ in range(n)]),
             r=kc.array([rng.random() for _ in range(n)]))


ARG_KTH = (("kth [n/2]", lambda n: [n // 2]), ("kth [n/10]", lambda n: [n // 10]), ("kth [n-1]", lambda n: [n - 1]),
           ("kth [n/4, n/2, 3n/4]", lambda n: [n // 4, n // 2, 3 * n // 4]))


@bench("sorting/argpartition", params=((10**3, 2000), (10**5, 40), (10**6, 8), (10**7, 3)), ids=size_id,
       rounds=3, timer=lambda p: Timer(p[1]), cases=lambda p: [
           Note(f"argpartition of {p[0]} random doubles; limit partition of the same array and kth")] + [
           c for label, kth in ARG_KTH for c in (
               [Case(f"{p[0]} {label}", lambda s, k=kth(p[0]): kc.argpartition(s.a, k),
                     lambda s, k=kth(p[0]): kc.partition(s.a, k))] +
               ([Case(f"{p[0]} {label} (limit copy)", lambda s, k=kth(p[0]): kc.argpartition(s.a, k),
                      lambda s: s.a.copy())] if label == "kth [n/2]" else []))])
def argpartition(p):
    return S(a=lane(p[0], p[0]))


def shape_lanes(n, rng):
    """The input shapes of the partition rows, n values each, by name."""
    r = [rng.random() for _ in range(n)]
    h = n // 2
    nearly = sorted(r)
    for _ in range(n // 100):
        i = rng.randrange(n - 1)
        nearly[i], nearly[i + 1] = nearly[i + 1], nearly[i]
    return {
        "random": r,
        "sorted": sorted(r),
        "reversed": sorted(r, reverse=True),
        "rising then falling": [float(i) for i in range(h)] + [float(n - i) for i in range(h, n)],
        "runs of 1000 ascending": [x for b in range(0, n, 1000) for x in sorted(r[b:b + 1000])],
        "all equal": [1.5] * n,
        "two values": [float(rng.randrange(2)) for _ in range(n)],
        "16 distinct": [float(rng.randrange(16)) for _ in range(n)],
        "integers below 1000": [float(rng.randrange(1000)) for _ in range(n)],
        "one NaN in the middle": r[:h] + [float("nan")] + r[h + 1:],
        "1% NaN": [float("nan") if rng.random() < 0.01 else x for x in r],
        "10% NaN": [float("nan") if rng.random() < 0.1 else x for x in r],
        "10% zeros of both signs": [rng.choice([-0.0, 0.0]) if rng.random() < 0.1 else x for x in r],
        "a few infinities": [rng.choice([-math.inf, math.inf]) if rng.random() < 0.01 else x for x in r],
        "nearly sorted": nearly,
    }


SHAPE_KTH = (("kth [n/2]", lambda n: [n // 2]), ("kth [n/10, n/2, n-7]", lambda n: [n // 10, n // 2, n - 7]))


def shape_cases(n):
    out = []
    names = list(shape_lanes(10, random.Random(0))) if n < 10**6 else ["all equal", "two values"]
    for fname in ("argpartition", "partition"):
        f = getattr(kc, fname)
        for klabel, kth in SHAPE_KTH if n < 10**6 else SHAPE_KTH[:1]:
            out.append(Note(f"{fname} of {n} values of each shape at {klabel}; limit {fname} of {n} random values"))
            out += [Case(f"{fname} {name} {klabel}", lambda s, f=f, x=name, k=kth(n): f(s.x[x], k),
                         lambda s, f=f, k=kth(n): f(s.x["random"], k)) for name in names if name != "random"]
    if n == 10**6:
        out += [Note("argpartition of 1000x1000 random doubles at kth [500]; limit partition of the same")] + [
            Case(f"axis {axis}", lambda s, axis=axis: kc.argpartition(s.a, [500], axis=axis),
                 lambda s, axis=axis: kc.partition(s.a, [500], axis=axis)) for axis in (-1, 0)] + [
            Note("argpartition of 10^6 ascending and descending at kth [n/2]; limit partition of the same")] + [
            Case(name, lambda s, x=x: kc.argpartition(s.x[x], [10**6 // 2]),
                 lambda s, x=x: kc.partition(s.x[x], [10**6 // 2])) for name, x in (("ascending", "up"),
                                                                                  ("descending", "down"))]
    return out


# Each shape against random values of the same length, timed in turns so that both see the same
# load: argpartition's passes that move nothing and its bound, partition's spread pivots.
@bench("sorting/argpartition_shapes", params=(10**4, 10**5, 10**6), ids=size_id, rounds=3,
       timer=lambda n: Timer(5, calls=20, turns=2) if n <= 10**4 else Timer(5, calls=2, turns=2) if n <= 10**5
       else Timer(5, turns=2), cases=shape_cases)
def argpartition_shapes(n):
    rng = random.Random(5)
    lanes = shape_lanes(n, rng)
    if n < 10**6:
        return S(x={name: kc.array(v) for name, v in lanes.items()})
    x = {name: kc.array(lanes[name]) for name in ("random", "all equal", "two values")}
    x["up"] = kc.array([float(i) for i in range(n)])
    x["down"] = kc.array([float(n - i) for i in range(n)])
    return S(x=x, a=kc.array(lanes["random"]).reshape((1000, 1000)))


def least_and_median(label, call, limit, calls, limit_calls=None):
    """The least and the median of single-call times, each against the same of its limit."""
    lc = limit_calls or calls
    return [Case(f"{label} (least)", call, limit, timer=Timer(reps=calls)),
            Case(f"{label} (median)", call, limit, timer=Timer(reps=max(calls, lc), median=True))]


def partition_cases(e):
    n = 10**e
    calls = min(max(5, 10**7 // n) if e < 7 else 5, 2000)
    out = least_and_median(f"partition 10^{e}, kth n/2, limit copy of 10^{e}", lambda s: kc.partition(s.a, [s.n // 2]),
                           lambda s: s.a.copy(), calls)
    if e == 6:
        out += least_and_median("argpartition 10^6, kth n/2, limit copy of 10^6",
                                lambda s: kc.argpartition(s.a, [s.n // 2]), lambda s: s.a.copy(), calls)
    return out


@bench("sorting/partition", params=(3, 4, 5, 6, 7), ids=lambda e: f"n=1e{e}", cases=partition_cases)
def partition(e):
    rng = random.Random(11)
    return S(n=10**e, a=kc.array([rng.random() for _ in range(10**e)]))


@bench("sorting/small", rounds=10, pick="min", cases=[
    Note("limits: a copy of the same bytes through the same call path (copy()); for the 2-D rows the same call "
         "on a 2x1 array, which pays the hand-over to the worker pool every array of two or more dimensions takes")]
    + least_and_median("sort 10^3", lambda s: kc.sort(s.x), lambda s: s.x.copy(), 2000)
    + least_and_median("ndarray.sort 10^3 (a new array)", lambda s: s.x.sort(), lambda s: s.x.copy(), 2000)
    + least_and_median("sort 32x32 axis 0", lambda s: kc.sort(s.m, 0), lambda s: kc.sort(s.t, 0), 2000)
    + least_and_median("argsort 32x32 axis 0", lambda s: kc.argsort(s.m, 0), lambda s: kc.sort(s.t, 0), 2000)
    + least_and_median("sort_complex 10^3", lambda s: kc.sort_complex(s.c), lambda s: s.c.copy(), 2000))
def small(_):
    rng = random.Random(11)
    return S(x=kc.array([rng.random() for _ in range(1000)]),
             m=kc.array([[rng.random() for _ in range(32)] for _ in range(32)]),
             c=kc.array([complex(rng.random(), rng.random()) for _ in range(1000)]), t=kc.array([[1.0], [0.0]]))
