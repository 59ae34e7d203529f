"""The sorting family on input shapes: every function on each shape against the same function
on uniform random input of the same length, the two timed in turns in the same child, each the
least of its turns (a change of the machine's load during a function meets both alike).

The shapes, of values in [0, 1) unless said: random, sorted, reversed, rising-falling
(ascending first half, descending second), runs of 1000 ascending, all equal, two values
(random 0/1), 16 distinct (integers 0..15), integers below 1000, one NaN in the middle, 1% NaN,
10% zeros of both signs, a few infinities (16 of alternating sign), nearly sorted (n/100 pairs
of random positions swapped). The NaN, zero and infinity shapes are the random input with those
values written over it, so their ratio is also the one to the same input without them. Two-list
functions (lexsort, isin, union1d, intersect1d) take two draws of the shape; searchsorted takes
needles of the shape in the sorted second draw, digitize 100 even bins over the finite range of
its input, bincount the integers of the shape (floor(1000 x) of the shapes of reals; the NaN
and infinity shapes have no such form and are left out), sort_complex the shape's draws as
real and imaginary parts.

A call over 2 s is timed once and its row says "over (one call)"; the selections (partition,
argpartition), whose bad shapes can take minutes, first make the call in a forked child that
is stopped at 2 s, and a row stopped so says "over (stopped)" with the time inf. --quick takes
a hundredth of every length, at least 10^3.
Goals: bench/goals.py, SHAPE_TARGETS and shape_goal.

The runner's rows read as one table per length, functions by shapes (a missed goal marked *):
    python3 bench/suite/sorting_shapes.py < output-of-bench/run.py"""
import math
import re
import sys

SHAPES = ("random", "sorted", "reversed", "rising-falling", "runs of 1000", "all equal", "two values",
          "16 distinct", "ints < 1000", "one NaN", "1% NaN", "10% zeros +-", "few infs", "nearly sorted")
COLUMNS = ("random", "sorted", "revers", "ris-fa", "runs", "equal", "2 vals", "16 dis", "ints", "1 NaN",
           "1% NaN", "zeros", "infs", "nearly")
ROW = re.compile(r"^  (.{14}) (.{15}) (1e\d)(.*?)ratio\s+(\S+)x(.*)$")


def table(lines):
    """The rows of this unit in run.py's output, as ratios by function and shape per length."""
    cells, order = {}, {}
    for line in lines:
        m = ROW.match(line.rstrip("\n"))
        if not m:
            continue
        fname, shape_name, n, middle, ratio, rest = m[1].strip(), m[2].strip(), m[3], m[4], m[5], m[6]
        over = "over (" in middle
        if shape_name not in SHAPES:
            continue
        text = "over" if over or ratio == "inf" else f"{float(ratio):.2f}"
        cells[(n, fname, shape_name)] = text + ("*" if "MISS" in rest else " ")
        order.setdefault(n, {}).setdefault(fname, None)
    for n in sorted(order):
        print(f"n={n}: time / random, same function and length (* goal missed)")
        print(f"  {'':14}" + "".join(f"{c:>8}" for c in COLUMNS))
        for fname in order[n]:
            print(f"  {fname:14}" + "".join(f"{cells.get((n, fname, s), '-'):>8}" for s in SHAPES))
        print()


if __name__ == "__main__":  # run as a script, this folder (with signal.py) leads sys.path
    table(sys.stdin)
    sys.exit(0)

import os  # noqa: E402
import select  # noqa: E402
import signal  # noqa: E402
import time  # noqa: E402

import kel_core as kc  # noqa: E402

import goals  # noqa: E402

from . import _decl  # noqa: E402
from ._decl import Case, Note, bench  # noqa: E402

INTEGER_SHAPES = ("all equal", "two values", "16 distinct", "ints < 1000")
NOT_COUNTS = ("one NaN", "1% NaN", "few infs")  # no non-negative integer form
CAP = 2.0  # seconds: a call past this is timed once
CAPPED = ("partition", "argpartition")  # whose bad shapes may take minutes: tried in a child first


def shape(name, n, seed):
    """Shape `name` of n values, from the uniform draw of seed (and length)."""
    kc.random.seed(seed * 1000003 + n)
    u = kc.random.rand(n)
    if name == "random":
        return u
    if name == "sorted":
        return kc.sort(u)
    if name == "reversed":
        return kc.flip(kc.sort(u))
    if name == "rising-falling":
        # both halves sorted as rows; the first taken as it is, the second flipped
        r = kc.sort(kc.reshape(u, (2, n // 2)))
        return kc.where(kc.arange(0.0, float(n)) < float(n // 2), kc.reshape(r, (n,)),
                        kc.reshape(kc.flip(r, 1), (n,)))
    if name == "runs of 1000":
        return kc.reshape(kc.sort(kc.reshape(u, (n // 1000, 1000))), (n,))
    if name == "all equal":
        return kc.full([n], 0.5)
    if name in ("two values", "16 distinct", "ints < 1000"):
        return kc.floor(u * float({"two values": 2, "16 distinct": 16, "ints < 1000": 1000}[name]))
    w = kc.random.rand(n)  # a second draw, for the positions written over
    if name == "one NaN":
        return kc.where(kc.arange(0.0, float(n)) == float(n // 2), kc.full([n], math.nan), u)
    if name == "1% NaN":
        return kc.where(w < 0.01, kc.full([n], math.nan), u)
    if name == "10% zeros +-":
        return kc.where(w < 0.05, kc.full([n], -0.0), kc.where(w < 0.1, kc.zeros([n]), u))
    if name == "few infs":
        pos = kc.arange(0.0, float(n))
        v = u
        for j in range(16):
            v = kc.where(pos == float(j * (n // 16) + n // 32), kc.full([n], -math.inf if j % 2 else math.inf), v)
        return v
    if name == "nearly sorted":
        v = kc.sort(u).tolist()
        k = n // 100
        at = kc.floor(w * float(n)).tolist()
        for a, b in zip(at[:k], at[k:2 * k]):
            a, b = int(a), int(b)
            v[a], v[b] = v[b], v[a]
        return kc.array(v)
    raise ValueError(name)


def counts_form(name, x):
    return x if name in INTEGER_SHAPES else kc.floor(x * 1000.0)


def complex_of(x, y):
    # y times (-0.0 + 1j) has the real part -0.0, so x's zeros keep their signs in the sum
    return x + y * complex(-0.0, 1.0)


def even_bins(x):
    f = kc.where(kc.isfinite(x), x, kc.full([x.shape[0]], 0.5))
    lo, hi = kc.min(f).tolist(), kc.max(f).tolist()
    return kc.linspace(lo, hi, 101)


def two(f):
    """A call of f(x, y) on the shape's two draws."""
    return lambda s, name: (lambda x=s.x(name), y=s.y(name): f(x, y))


def one(f):
    return lambda s, name: (lambda x=s.x(name): f(x))


def rows_of(s, name):
    x = kc.reshape(s.x(name), (s.n // 1000, 1000))
    return lambda: kc.sort(x)


def searchsorted(s, name):
    hay, needles = kc.sort(s.y(name)), s.x(name)
    return lambda: kc.searchsorted_axis(hay, needles)


def digitize(s, name):
    x = s.x(name)
    bins = even_bins(x)
    return lambda: kc.digitize(x, bins)


def bincount(s, name):
    if name in NOT_COUNTS:
        return None
    c = counts_form(name, s.x(name))
    return lambda: kc.bincount(c)


# function name -> (state, shape name) -> the call (inputs made untimed), or None to leave out
FUNCTIONS = {
    "sort": one(kc.sort),
    "sort rows": rows_of,
    "argsort": one(kc.argsort),
    "ndarray.sort": one(lambda x: x.sort()),
    "lexsort": two(lambda x, y: kc.lexsort([y, x])),
    "sort_complex": lambda s, name: (lambda z=complex_of(s.x(name), s.y(name)): kc.sort_complex(z)),
    "unique": one(kc.unique),
    "unique counts": one(lambda x: kc.unique_full(x, False, False, True)),
    "isin": two(kc.isin),
    "union1d": two(kc.union1d),
    "intersect1d": two(kc.intersect1d),
    "median": one(kc.median),
    "percentile": one(lambda x: kc.percentile(x, 25.0)),
    "partition": lambda s, name: (lambda x=s.x(name), k=[s.n // 2]: kc.partition(x, k)),
    "argpartition": lambda s, name: (lambda x=s.x(name), k=[s.n // 2]: kc.argpartition(x, k)),
    "searchsorted": searchsorted,
    "digitize": digitize,
    "bincount": bincount,
}

GROUPS = {  # unit: (functions, lengths)
    "sorts": (("sort", "sort rows", "argsort", "ndarray.sort", "lexsort", "sort_complex"), (10**5, 10**6)),
    "sets": (("unique", "unique counts", "isin", "union1d", "intersect1d"), (10**5, 10**6)),
    "order": (("median", "percentile"), (10**5, 10**6)),
    "selection": (("partition", "argpartition"), (10**4, 10**5)),
    "search": (("searchsorted", "digitize", "bincount"), (10**5, 10**6)),
}


def length_tag(n):
    return f"1e{round(math.log10(n))}"


class State:
    def __init__(self, n):
        self.n = n
        self._x, self._y = {}, {}

    def x(self, name):
        if name not in self._x:
            self._x[name] = shape(name, self.n, 1)
        return self._x[name]

    def y(self, name):
        if name not in self._y:
            self._y[name] = shape(name, self.n, 2)
        return self._y[name]


def once(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def turns(n):
    """The least and most turns of a cell, and the seconds past which it stops after the least."""
    if _decl.QUICK:
        return 1, 1, 0.0
    return (3, 20, 0.1) if n <= 10**5 else (2, 10, 0.2)


def within_cap(call):
    """Whether one call ends within CAP, run in a forked child that is killed at CAP."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            call()
        finally:  # a call that raises is done too: it raises again in the parent, reported there
            os.write(w, b"1")
            os._exit(0)
    os.close(w)
    ready, _, _ = select.select([r], [], [], CAP)
    done = bool(ready) and os.read(r, 1) == b"1"
    if not done:
        os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    os.close(r)
    return done


def cell(fname, name, case):
    """The measure of one row: the shape's call and the random one in turns. case holds the row's
    Case, whose label (read after the measure) gains "over" when the call passes the cap."""
    def measure(s):
        base = FUNCTIONS[fname](s, "random")
        call = FUNCTIONS[fname](s, name)
        if fname in CAPPED and not within_cap(call):
            object.__setattr__(case[0], "label", case[0].label + "  over (stopped)")
            return math.inf, min(once(base) for _ in range(2))
        t = once(call)
        if t > CAP:
            object.__setattr__(case[0], "label", case[0].label + "  over (one call)")
            return t, min(once(base) for _ in range(2))
        limit = once(base)
        least, most, spent = turns(s.n)
        k, t0 = 1, time.perf_counter()
        while k < most and (k < least or time.perf_counter() - t0 < spent):
            t = min(t, once(call))
            limit = min(limit, once(base))
            k += 1
        return t, limit
    return measure


def cases_of(group, n):
    out = [Note(f"time / the same function on random input of {length_tag(n)} (limit), in turns; "
                "goal: bench/goals.py SHAPE_TARGETS")]
    for fname in GROUPS[group][0]:
        out.append(Note(fname))
        for name in SHAPES:
            if name != "random" and fname == "bincount" and name in NOT_COUNTS:
                continue
            holder = []
            goal = None if name == "random" else goals.shape_goal(fname, name)
            c = Case(f"{fname:14} {name:15} {length_tag(n)}", measure=cell(fname, name, holder), goal=goal)
            holder.append(c)
            out.append(c)
    return out


def lengths(group):
    """The group's lengths; --quick (set before the suite loads) takes a hundredth, from 10^3."""
    full = GROUPS[group][1]
    return tuple(sorted({max(n // 100, 1000) for n in full})) if _decl.QUICK else full


for _group in GROUPS:
    bench(f"sorting_shapes/{_group}", params=lengths(_group), ids=lambda n: f"n={length_tag(n)}",
          cases=lambda n, g=_group: cases_of(g, n))(lambda n: State(n))
