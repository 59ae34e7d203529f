"""What a benchmark declares, and the timing of one unit of it in this process.

A benchmark has a name `area/name`, parameters (each parameter is one unit: one child
interpreter, one setup), a setup that builds the inputs untimed and returns the state, and its
cases: each a timed call of the state and the limit it is measured against, timed the same way
in the same process, with the id of its goal in bench/goals.py. The runner (bench/run.py)
times units in child interpreters; nothing here prints.
"""
import contextlib
import dataclasses
import functools
import os
import statistics
import time
from typing import Any, Callable

from ._timing import best, per_call

QUICK = False  # set by the runner: one repetition and few calls, to prove a declaration runs
BENCHES = {}  # name -> Bench, in declaration order


@dataclasses.dataclass(frozen=True)
class Timer:
    """How a call is timed: the best of `reps` single calls, or with `calls`, the best of `reps`
    runs of that many calls, per call. With turns > 1 the limit and the call are timed in turns
    that many times and the least of each is kept, so that both see the same load."""
    reps: int = 3
    calls: int = 0
    turns: int = 1
    cpu: bool = False  # the thread's CPU time instead of the wall clock
    median: bool = False  # the median of reps single calls (after a few to warm up), not the least
    warm: int = 0  # untimed calls first

    def quick(self):
        return Timer(1, max(1, self.calls // 100) if self.calls else 0, 1, self.cpu, self.median, self.warm)

    def once(self, fn):
        for _ in range(self.warm):
            fn()
        if self.median:
            for _ in range(min(self.reps, 50)):
                fn()
            ts = []
            for _ in range(self.reps):
                t0 = time.perf_counter()
                fn()
                ts.append(time.perf_counter() - t0)
            return statistics.median(ts)
        if self.calls:
            return per_call(fn, self.calls, self.reps)
        return best(fn, self.reps, time.thread_time if self.cpu else time.perf_counter)


@dataclasses.dataclass(frozen=True)
class Measured:
    """A limit that measures itself: fn(state) returns its seconds (e.g. the best plain copy
    on one thread or all of them, from _timing.copy_limits)."""
    fn: Callable[[Any], float]


@dataclasses.dataclass(frozen=True)
class Bare:
    """A call or limit timed as it is: factory(state) gives the callable, timed without a frame
    of the suite around it (an empty module call is the builtin called directly)."""
    factory: Callable[[Any], Callable[[], Any]]


@dataclasses.dataclass(frozen=True)
class Case:
    """One row: call(state) timed against limit(state).

    limit is a callable of the state timed like the call, a Measured, or the name of one of
    the benchmark's shared `limits` (timed once per unit unless the timer takes turns).
    call_in / limit_in give a context (state -> context manager) that the call / the limit is
    timed in, e.g. one worker. measure, for a case that times itself (fresh processes),
    returns (seconds, limit seconds) and replaces call and limit. per divides both figures
    (seconds per element). goal is a goal id of bench/goals.py."""
    label: str
    call: Callable | None = None
    limit: Any = None
    goal: str | None = None
    timer: Timer | None = None
    per: int = 1
    call_in: Callable | None = None
    limit_in: Callable | None = None
    measure: Callable | None = None


@dataclasses.dataclass(frozen=True)
class Note:
    """A heading line among the rows."""
    text: str


@dataclasses.dataclass
class Bench:
    name: str
    setup: Callable[[Any], Any]
    cases: Any  # [Case | Note] or param -> [Case | Note]
    params: tuple = (None,)
    ids: Callable[[Any], str] = str
    timer: Any = Timer()  # Timer or param -> Timer
    limits: dict = dataclasses.field(default_factory=dict)  # name -> callable or Measured
    rounds: int = 1  # rounds of a side-by-side run unless --rounds says otherwise
    pick: str = "median"  # of the rounds: "median" or "min"
    doc: str = ""
    env: dict = dataclasses.field(default_factory=dict)  # set in the child's environment before it starts

    @property
    def area(self):
        return self.name.split("/")[0]

    def units(self):
        """(unit id, parameter) of every unit."""
        if self.params == (None,):
            return [(self.name, None)]
        return [(f"{self.name}[{self.ids(p)}]", p) for p in self.params]

    def cases_of(self, param):
        return self.cases(param) if callable(self.cases) else list(self.cases)

    def timer_of(self, param):
        return self.timer(param) if callable(self.timer) else self.timer


def bench(name, *, cases, params=(None,), ids=str, timer=Timer(), limits=None, rounds=1, pick="median", env=None):
    """Decorator: the decorated function is the setup, param -> state."""
    def register(setup):
        if name in BENCHES:
            raise ValueError(f"benchmark {name} declared twice")
        BENCHES[name] = Bench(name, setup, cases, tuple(params), ids, timer, dict(limits or {}), rounds, pick,
                              (setup.__doc__ or "").strip(), dict(env or {}))
        return setup
    return register


def selected(full_name, patterns):
    return not patterns or any(p in full_name for p in patterns)


def _within(ctx, state):
    return ctx(state) if ctx else contextlib.nullcontext()


def _timed(fn, state, ctx, timer):
    if isinstance(fn, Measured):
        with _within(ctx, state):
            return fn.fn(state)
    with _within(ctx, state):
        return timer.once(fn.factory(state) if isinstance(fn, Bare) else functools.partial(fn, state))


def run_unit(b, param, unit_id, patterns):
    """Rows of one unit: ["note", text] and ["row", label, seconds, limit seconds, goal id]."""
    chosen = [c for c in b.cases_of(param) if isinstance(c, Note) or selected(f"{unit_id}/{c.label}", patterns)]
    if not any(isinstance(c, Case) for c in chosen):
        return []
    state = b.setup(param)
    shared = {}
    rows = []
    for c in chosen:
        if isinstance(c, Note):
            rows.append(["note", c.text])
            continue
        timer = c.timer or b.timer_of(param)
        if QUICK:
            timer = timer.quick()
        if c.measure:
            t, lim = c.measure(state)
        else:
            limit = c.limit
            named = isinstance(limit, str)
            if named:
                limit = b.limits[limit]
            t = lim = float("inf")
            for _ in range(timer.turns):
                if named and timer.turns == 1 and c.limit in shared and not c.limit_in:
                    lim = shared[c.limit]
                else:
                    lim = min(lim, _timed(limit, state, c.limit_in, timer))
                    if named and not c.limit_in:
                        shared[c.limit] = lim
                t = min(t, _timed(c.call, state, c.call_in, timer))
        rows.append(["row", c.label, t / c.per, lim / c.per, c.goal])
    return rows


def load_all():
    """Imports every area module of the suite, which declares its benchmarks."""
    here = os.path.dirname(os.path.abspath(__file__))
    import importlib
    for f in sorted(os.listdir(here)):
        if f.endswith(".py") and not f.startswith("_"):
            importlib.import_module(f"{__package__}.{f[:-3]}")
    return BENCHES

