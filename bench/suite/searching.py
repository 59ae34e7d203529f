"""Searching: searchsorted_axis of 10^6 values with 10^4 and 10^6 probes. One pass of reads of
`a` and the probes' binary searches are the work; the limit is a copy of a's bytes (copy()).
Each row as the least and the median of single-call times. 10^3 probes of 10^3 values, where the
call's own work (the block maxima, the searches of every probe) is all there is, against a sort
of the probes (the same count of values, about as many comparisons). searchsorted of one number
is in storage."""
import random

import kel_core as kc

from ._common import S
from ._decl import Case, Note, Timer, bench


def rows(label, call, calls):
    return [Case(f"{label} (least)", call, "copy", timer=Timer(reps=calls)),
            Case(f"{label} (median)", call, "copy", timer=Timer(reps=calls, median=True))]


@bench("searching/searchsorted_axis", limits={"copy": lambda s: s.a.copy()}, cases=[
    Note("limit: copy of a (8 MB)")]
    + rows("searchsorted_axis 10^6 sorted, 10^4 probes", lambda s: kc.searchsorted_axis(s.a, s.v), 30)
    + rows("searchsorted_axis 10^6 unsorted, 10^4 probes", lambda s: kc.searchsorted_axis(s.u, s.v, side="right"), 30)
    + rows("searchsorted_axis 10^6 sorted, 10^6 probes", lambda s: kc.searchsorted_axis(s.a, s.w), 3))
def searchsorted_axis(_):
    rng = random.Random(11)
    a = kc.array(sorted(rng.random() for _ in range(10**6)))
    u = kc.array([rng.random() for _ in range(10**6)])
    v = kc.array([rng.random() for _ in range(10**4)])
    w = kc.array([rng.random() for _ in range(10**6)])
    return S(a=a, u=u, v=v, w=w)


@bench("searching/searchsorted_axis_small", rounds=3, pick="min", timer=Timer(reps=5, calls=2000, turns=3),
       limits={"sort": lambda s: kc.sort(s.v)}, cases=[
           Note("limit: sort of the 10^3 probes"),
           Case("searchsorted_axis 10^3 sorted, 10^3 probes", lambda s: kc.searchsorted_axis(s.a, s.v), "sort")])
def searchsorted_axis_small(_):
    rng = random.Random(12)
    a = kc.arange(0.0, 1000.0) * (1.0 / 1000)
    v = kc.array([rng.random() for _ in range(1000)])
    return S(a=a, v=v)
