"""Distinct values, set operations, sorted search and bincount on inputs of a known shape:
each row is the function on one shape against the same function on uniform random input of
the same length, in the same child (so the ratio is what the function makes of the shape).
Shapes: repeated values (one, two, 16 distinct reals), a list in order or in reverse, rising
then falling, runs of 1000 ascending, nearly sorted (1% of neighbours swapped), random values
with one NaN or 1% NaN; sorted and repeated labels for bincount."""
import math
import random

import kel_core as kc

from ._common import S, size_id
from ._decl import Case, Note, Timer, bench


def shapes(n, seed):
    rng = random.Random(seed)
    r = [rng.random() for _ in range(n)]
    s = sorted(r)
    nearly = list(s)
    for _ in range(n // 100):
        i = rng.randrange(n - 1)
        nearly[i], nearly[i + 1] = nearly[i + 1], nearly[i]
    sixteen = [rng.random() for _ in range(16)]
    nan1 = list(r)
    nan1[n // 3] = math.nan
    nans = list(r)
    for i in rng.sample(range(n), n // 100):
        nans[i] = math.nan
    return {
        "random": r, "sorted": s, "reversed": s[::-1],
        "rising then falling": sorted(r[: n // 2]) + sorted(r[n // 2:], reverse=True),
        "runs of 1000": sum((sorted(r[i:i + 1000]) for i in range(0, n, 1000)), []),
        "nearly sorted": nearly, "all equal": [0.37] * n,
        "two values": [sixteen[rng.randrange(2)] for _ in range(n)],
        "16 distinct": [sixteen[rng.randrange(16)] for _ in range(n)],
        "one NaN": nan1, "1% NaN": nans,
    }


ROWS = {
    "unique": (lambda s, a, b: kc.unique(a), ("all equal", "16 distinct", "sorted")),
    "unique_full counts": (lambda s, a, b: kc.unique_full(a, False, False, True),
                           ("reversed", "rising then falling", "runs of 1000", "nearly sorted", "all equal",
                            "two values", "16 distinct", "one NaN", "1% NaN")),
    "union1d": (lambda s, a, b: kc.union1d(a, b), ("16 distinct", "sorted")),
    "intersect1d": (lambda s, a, b: kc.intersect1d(a, b), ("16 distinct", "all equal")),
    "searchsorted_axis": (lambda s, a, b: kc.searchsorted_axis(s.hay, a), ("sorted", "runs of 1000")),
}
LABELS = ("sorted", "reversed", "rising then falling", "all equal")


@bench("sorting/setops_shapes", params=(10**5, 10**6), ids=size_id,
       timer=lambda n: Timer(5 if n <= 10**5 else 3), cases=lambda n: [
           Note(f"{n} values of each shape; limit the same call on {n} uniform random values")] + [
           Case(f"{name} {shape}", lambda s, f=f, k=shape: f(s, s.a[k], s.b[k]),
                lambda s, f=f: f(s, s.a["random"], s.b["random"]))
           for name, (f, kinds) in ROWS.items() for shape in kinds] + [
           Note(f"bincount of {n} labels below 1000; limit the same call on random labels")] + [
           Case(f"bincount {shape}", lambda s, k=shape: kc.bincount(s.labels[k]),
                lambda s: kc.bincount(s.labels["random"])) for shape in LABELS])
def setops_shapes(n):
    a = {k: kc.array(v) for k, v in shapes(n, 1).items()}
    b = {k: kc.array(v) for k, v in shapes(n, 2).items()}
    rng = random.Random(3)
    hay = kc.array(sorted(rng.random() for _ in range(n)))
    r = [float(rng.randrange(1000)) for _ in range(n)]
    s = sorted(r)
    labels = {"random": r, "sorted": s, "reversed": s[::-1],
              "rising then falling": sorted(r[: n // 2]) + sorted(r[n // 2:], reverse=True),
              "all equal": [7.0] * n}
    return S(a=a, b=b, hay=hay, labels={k: kc.array(v) for k, v in labels.items()})
