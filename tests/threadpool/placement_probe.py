"""Where the work of module calls runs, measured by the CPU time of the pools' threads.

Run as a script in a fresh interpreter: `python placement_probe.py [ROW...]` prints one JSON
object with the CPU time of the whole process over an idle sleep (after both pools ran and
large arrays were freed) and, per row of ROWS (all, or the rows named), the nanoseconds of run
time that the `WorkerPool`'s threads and the default pool's threads gained during the row's
call. A fresh process is needed: the default pool's threads carry no name, so they are found
as the threads that its first use starts.

A row is (name, make, call, expected): make() builds the inputs (outside the measurement),
call(inputs) is measured, and expected is WK (the `WorkerPool` only), DFLT (the default pool
only) or NONE (neither).
"""
import gc
import json
import os
import sys
import threading
import time

import kel_core as kc

WK, DFLT, NONE = "WorkerPool", "default pool", "calling thread"

CHEAP, MEDIUM, EXPENSIVE = 262144, 49152, 32768
CHUNK = 65536  # values per chunk of a random fill
BIG = CHEAP  # at or above every threshold


# ---- threads ------------------------------------------------------------------------------

def _tasks():
    out = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                out[tid] = f.read().strip()
        except OSError:  # the thread has just ended
            pass
    return out


def _run_ns(tid):
    try:
        with open(f"/proc/self/task/{tid}/schedstat") as f:
            return int(f.read().split()[0])
    except OSError:
        return None


def _running(tid):
    """Whether the thread is runnable (state R) rather than waiting in the kernel; an ended
    thread is not."""
    try:
        with open(f"/proc/self/task/{tid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "R"
    except OSError:
        return False


def worker_tids():
    return {t for t, name in _tasks().items() if name.startswith("quarzel-wk-")}


class Pools:
    """The threads of both pools; the default pool's are those its first use starts."""

    def __init__(self):
        # The storage cache's helper (started by a large block freed) has a name of its own.
        kc.zeros((BIG,))
        gc.collect()
        before = set(_tasks())
        kc.random.rand(BIG)
        after = _tasks()
        self.default = {t for t, name in after.items() if t not in before and not name.startswith("quarzel-")}
        # The default pool's users never build the WorkerPool.
        kc.reshape(kc.zeros((BIG,)), (256, 1024)).cumsum(axis=0)
        self.workers_before_first_use = len(worker_tids())
        # The WorkerPool and the matrix kernel's own threads (which are neither pool) start.
        kc.get_num_threads()
        m = kc.ones((256, 256))
        kc.linalg.matmul(m, m)
        self.dirty, self.last = True, self.snapshot()

    def snapshot(self):
        wk = {t: _run_ns(t) for t in worker_tids()}
        df = {t: _run_ns(t) for t in self.default}
        return wk, df

    @staticmethod
    def gained(a, b):
        total = 0
        for t, ns in b.items():
            if ns is None:
                continue
            total += ns - (a.get(t) or 0)
        return total

    def asleep(self):
        """True when every thread of both pools waits in the kernel (a spinning or yielding
        worker is runnable, state R)."""
        return not any(_running(t) for t in worker_tids() | self.default)

    def quiet(self, timeout=5.0):
        """Waits until neither pool's threads run (idle workers spin a little after a job)."""
        end = time.monotonic() + timeout
        last, still = self.snapshot(), 0
        while still < 2 and time.monotonic() < end:
            time.sleep(0.002)
            now = self.snapshot()
            moved = self.gained(last[0], now[0]) + self.gained(last[1], now[1])
            still = still + 1 if moved == 0 and self.asleep() else 0
            last = now

    def measure(self, call, inputs):
        # Pools that were quiet and gained nothing since (the inputs' making included) are
        # still quiet: nothing woke them.
        now = self.snapshot()
        if self.dirty or self.gained(self.last[0], now[0]) or self.gained(self.last[1], now[1]):
            self.quiet()
        a = self.snapshot()
        call(inputs)
        b = self.snapshot()
        wk, df = self.gained(a[0], b[0]), self.gained(a[1], b[1])
        self.dirty, self.last = bool(wk or df), b
        return wk, df


# ---- inputs -------------------------------------------------------------------------------

def reals(n):
    return kc.random.rand(n)


def ints(n, span=1000):
    return kc.floor(kc.multiply(kc.random.rand(n), kc.array(float(span))))


def grid(rows, cols):
    return kc.reshape(kc.random.rand(rows * cols), (rows, cols))


def pair(n):
    return reals(n), reals(n)


def cplx(n):
    return kc.add(reals(n), kc.multiply(reals(n), kc.array(1j)))


def sorted_reals(n):
    return kc.sort(kc.reshape(reals(n), (1, n)), axis=1).reshape((n,))


def lone_indices(n, dim):
    return kc.floor(kc.multiply(kc.random.rand(n), kc.array(float(dim))))


def _gather(source, inner):
    """A plain getitem_multi of lone indices (the nested call)."""
    kc.getitem_multi(source, (inner,), (source.shape[0],))


class IndexEntry:
    """A key entry whose `_array` runs a module call of its own: a gather of another array."""

    def __init__(self, index, source, inner):
        self.index, self.source, self.inner = index, source, inner

    @property
    def _array(self):
        _gather(self.source, self.inner)
        return self.index


class ListValue:
    """An assigned value converted through its tolist, which makes a module call of its own."""

    def __init__(self, values, source, inner):
        self.values, self.source, self.inner = values, source, inner

    def tolist(self):
        _gather(self.source, self.inner)
        return self.values


def _nested_key(n):
    return reals(n), (IndexEntry(kc.array([0.0, 1.0]), reals(n), lone_indices(n, n)),)


def _nested_value(n):
    return reals(n), ListValue([5.0, 6.0], reals(n), lone_indices(n, n))


# ---- the rows -----------------------------------------------------------------------------

def _row(name, make, call, expected):
    return (name, make, call, expected)


def _unary(name, fn, threshold):
    return [
        _row(f"{name} at its threshold", lambda: reals(threshold), fn, WK),
        _row(f"{name} below its threshold", lambda: reals(threshold - 1), fn, NONE),
    ]


def _binary(name, fn):
    return [
        _row(f"{name} at cheap", lambda: pair(CHEAP), lambda p: fn(*p), WK),
        _row(f"{name} below cheap", lambda: pair(CHEAP - 1), lambda p: fn(*p), NONE),
    ]


# The broadcasting instances, all at `cheap` (ldexp has a row of its own: its exponents are
# the second operand).
BINARY = ["subtract", "multiply", "divide", "power", "mod_", "greater", "less", "equal", "not_equal",
          "greater_equal", "less_equal", "logical_and", "logical_or", "logical_xor", "isclose", "maximum",
          "minimum", "gcd", "lcm", "fmax", "fmin", "hypot", "arctan2", "copysign", "nextafter", "bitwise_and",
          "bitwise_or", "bitwise_xor", "left_shift", "right_shift"]

# The real unary engine's functions and their thresholds.
UNARY = {
    **{f: EXPENSIVE for f in ["sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "asinh",
                              "acosh", "atanh", "exp", "expm1", "log", "log10", "log2", "log1p", "cbrt"]},
    "sqrt": MEDIUM,
    **{f: CHEAP for f in ["floor", "ceil", "trunc", "fix", "square", "sign", "reciprocal", "deg2rad",
                          "rad2deg", "abs"]},
}


def _calling(name, make, fn):
    return _row(name, make, fn, NONE)


ROWS = [
    # element-wise engines: the WorkerPool from their threshold on
    *_binary("add", kc.add),
    _row("add with a 0-d operand at cheap", lambda: reals(CHEAP), lambda a: kc.add(a, kc.array(2.0)), WK),
    _row("add with a 0-d operand below cheap", lambda: reals(CHEAP - 1), lambda a: kc.add(kc.array(2.0), a), NONE),
    _row("operator + at cheap", lambda: pair(CHEAP), lambda p: p[0] + p[1], WK),
    _row("operator * number at cheap", lambda: reals(CHEAP), lambda a: a * 3.0, WK),
    _row("operator * number below cheap", lambda: reals(CHEAP - 1), lambda a: a * 3.0, NONE),
    _row("operator ** at cheap", lambda: pair(CHEAP), lambda p: p[0] ** p[1], WK),
    _row("operator < at cheap", lambda: pair(CHEAP), lambda p: p[0] < p[1], WK),
    *[r for f in BINARY for r in _binary(f, getattr(kc, f))],
    _row("ldexp at cheap", lambda: pair(CHEAP), lambda p: kc.ldexp(*p), WK),
    *[r for f, t in UNARY.items() for r in _unary(f, getattr(kc, f), t)],
    *_unary("i0", kc.i0, EXPENSIVE),
    _row("interp at expensive", lambda: reals(EXPENSIVE),
         lambda x: kc.interp(x, kc.array([0.0, 1.0]), kc.array([1.0, 3.0])), WK),
    _row("interp below expensive", lambda: reals(EXPENSIVE - 1),
         lambda x: kc.interp(x, kc.array([0.0, 1.0]), kc.array([1.0, 3.0])), NONE),
    _row("where at cheap", lambda: pair(CHEAP), lambda p: kc.where(kc.less(p[0], p[1]), p[0], p[1]), WK),
    _row("where below cheap", lambda: (kc.less(*pair(CHEAP - 1)), *pair(CHEAP - 1)),
         lambda t: kc.where(*t), NONE),
    # complex arithmetic, the one-operand slots and the rules without a parallel path
    _calling("complex add", lambda: (cplx(BIG), cplx(BIG)), lambda p: kc.add(*p)),
    _calling("complex multiply with a real operand", lambda: (cplx(BIG), reals(BIG)), lambda p: kc.multiply(*p)),
    _calling("complex sin", lambda: cplx(BIG), kc.sin),
    _calling("operator + of complex arrays", lambda: (cplx(BIG), cplx(BIG)), lambda p: p[0] + p[1]),
    _calling("operator - (negation)", lambda: reals(BIG), lambda a: -a),
    _calling("built-in abs", lambda: reals(BIG), abs),
    _calling("signbit", lambda: reals(BIG), kc.signbit),
    _calling("rint", lambda: reals(BIG), kc.rint),
    _calling("spacing", lambda: reals(BIG), kc.spacing),
    _calling("sinc", lambda: reals(BIG), kc.sinc),
    _calling("heaviside", lambda: reals(BIG), lambda a: kc.heaviside(a, 0.5)),
    _calling("frexp", lambda: reals(BIG), kc.frexp),
    _calling("round", lambda: reals(BIG), lambda a: kc.round(a, 2)),
    _calling("clip", lambda: reals(BIG), lambda a: kc.clip(a, 0.25, 0.75)),
    _calling("isnan", lambda: reals(BIG), kc.isnan),
    _calling("isfinite", lambda: reals(BIG), kc.isfinite),
    _calling("all", lambda: reals(BIG), kc.all),
    _calling("allclose", lambda: pair(BIG), lambda p: kc.allclose(*p, 1e-05, 1e-08)),
    _calling("array_equal", lambda: pair(BIG), lambda p: kc.array_equal(*p)),
    _calling("invert", lambda: reals(BIG), kc.invert),
    _calling("bitwise_not", lambda: ints(BIG), kc.bitwise_not),
    _calling("bitwise_count", lambda: ints(BIG), kc.bitwise_count),
    _calling("convolve", lambda: (reals(BIG), reals(8)), lambda p: kc.convolve(*p)),
    _calling("unwrap", lambda: reals(BIG), kc.unwrap),
    _calling("fft", lambda: reals(BIG), kc.py_fft_ndarray),
    # reductions and statistics
    _calling("sum", lambda: reals(BIG), kc.sum),
    _calling("sum along axis 0", lambda: grid(256, 1024), lambda a: kc.sum(a, axis=0)),
    _calling("mean along axis 1", lambda: grid(256, 1024), lambda a: kc.mean(a, axis=1)),
    _calling("prod", lambda: reals(BIG), kc.prod),
    _row("prod along an axis, small", lambda: grid(4, 4), lambda a: kc.prod(a, axis=0), WK),
    _row("prod along axis 1", lambda: grid(256, 1024), lambda a: kc.prod(a, axis=1), WK),
    _calling("var", lambda: reals(BIG), kc.var),
    _row("var along an axis, small", lambda: grid(4, 4), lambda a: kc.var(a, axis=0), WK),
    _row("std along axis 1", lambda: grid(256, 1024), lambda a: kc.std(a, axis=1), WK),
    _row("method std along axis 0", lambda: grid(256, 1024), lambda a: a.std(axis=0), WK),
    _calling("min along axis 0", lambda: grid(256, 1024), lambda a: kc.min(a, axis=0)),
    _calling("max", lambda: reals(BIG), kc.max),
    _calling("argmax", lambda: reals(BIG), kc.argmax),
    _calling("argmin_axis", lambda: grid(256, 1024), lambda a: kc.argmin_axis(a, axis=0)),
    _calling("ptp", lambda: reals(BIG), kc.ptp),
    _calling("average with weights", lambda: pair(BIG), lambda p: kc.average(p[0], weights=p[1])),
    _calling("cov", lambda: grid(4, BIG // 4), kc.cov),
    _calling("nansum", lambda: reals(BIG), kc.nansum),
    _row("nansum at a quarter of cheap results", lambda: grid(CHEAP // 4, 2), lambda a: kc.nansum(a, axis=1), WK),
    _row("nansum below a quarter of cheap results", lambda: grid(CHEAP // 4 - 1, 2),
         lambda a: kc.nansum(a, axis=1), NONE),
    _calling("nanprod along axis 1", lambda: grid(CHEAP, 2), lambda a: kc.nanprod(a, axis=1)),
    _calling("nanmean along axis 1", lambda: grid(CHEAP, 2), lambda a: kc.nanmean(a, axis=1)),
    _calling("nanvar along axis 1", lambda: grid(CHEAP, 2), lambda a: kc.nanvar(a, axis=1)),
    _calling("nanargmax_axis", lambda: grid(CHEAP, 2), lambda a: kc.nanargmax_axis(a, axis=1)),
    _calling("nancumsum along axis 0", lambda: grid(256, 1024), lambda a: kc.nancumsum(a, axis=0)),
    _row("method cumsum along axis 0", lambda: grid(256, 1024), lambda a: a.cumsum(axis=0), DFLT),
    _row("method cumsum along an axis, small", lambda: grid(4, 4), lambda a: a.cumsum(axis=1), DFLT),
    _row("method cumprod along axis 1", lambda: grid(256, 1024), lambda a: a.cumprod(axis=1), DFLT),
    _row("method cumsum of a complex array along axis 0", lambda: kc.reshape(cplx(BIG), (256, 1024)),
         lambda a: a.cumsum(axis=0), DFLT),
    _calling("method cumprod of a complex array along axis 0", lambda: kc.reshape(cplx(BIG), (256, 1024)),
             lambda a: a.cumprod(axis=0)),
    _calling("method cumsum, axis None", lambda: reals(BIG), lambda a: a.cumsum()),
    _calling("method cumprod, axis None", lambda: reals(BIG), lambda a: a.cumprod()),
    _calling("median", lambda: reals(BIG), kc.median),
    _calling("median along short lanes", lambda: grid(256, 1024), lambda a: kc.median(a, axis=0)),
    _calling("percentile along axis 1", lambda: grid(256, 1024), lambda a: kc.percentile(a, 30.0, axis=1)),
    _calling("median along long lanes", lambda: grid(2, 1 << 18), lambda a: kc.median(a, axis=1)),
    _calling("percentile", lambda: reals(BIG), lambda a: kc.percentile(a, 30.0)),
    _calling("histogram", lambda: reals(BIG), lambda a: kc.histogram(a, 64)),
    _calling("histogram2d_qz", lambda: pair(BIG), lambda p: kc.histogram2d_qz(*p, 16)),
    _calling("bincount", lambda: ints(BIG), kc.bincount),
    _calling("diff", lambda: reals(BIG), kc.diff),
    _calling("gradient", lambda: reals(BIG), kc.gradient),
    _calling("nan_to_num", lambda: reals(BIG), kc.nan_to_num),
    _calling("digitize of few values against many bins", lambda: (reals(3), reals(BIG)), lambda p: kc.digitize(*p)),
    _row("digitize of expensive values", lambda: (reals(EXPENSIVE), sorted_reals(16)), lambda p: kc.digitize(*p), WK),
    _calling("digitize below expensive values", lambda: (reals(EXPENSIVE - 1), sorted_reals(16)),
             lambda p: kc.digitize(*p)),
    # sorting and set operations
    _calling("sort of a 1-D array", lambda: reals(BIG), kc.sort),
    _calling("argsort of a 1-D array", lambda: reals(BIG), kc.argsort),
    _calling("method sort of a 1-D array", lambda: reals(BIG), lambda a: a.sort()),
    _calling("method argsort of a 1-D array", lambda: reals(BIG), lambda a: a.argsort()),
    _row("sort of a 2-D array", lambda: grid(256, 1024), kc.sort, WK),
    _row("sort of a small 2-D array", lambda: grid(2, 3), kc.sort, WK),
    _row("sort of one long row", lambda: grid(1, BIG), lambda a: kc.sort(a, axis=1), WK),
    _row("argsort of one long column", lambda: grid(BIG, 1), lambda a: kc.argsort(a, axis=0), WK),
    _calling("sort_complex of a 2-D array", lambda: kc.reshape(cplx(BIG), (256, 1024)), kc.sort_complex),
    _calling("partition of a 2-D array", lambda: grid(256, 1024), lambda a: kc.partition(a, [3])),
    _row("argsort of a 2-D array along axis 0", lambda: grid(256, 1024), lambda a: kc.argsort(a, axis=0), WK),
    _row("method sort of a 2-D array", lambda: grid(256, 1024), lambda a: a.sort(), WK),
    _row("method argsort of a 2-D array", lambda: grid(256, 1024), lambda a: a.argsort(), WK),
    _calling("lexsort", lambda: [reals(BIG), ints(BIG)], kc.lexsort),
    _calling("sort_complex", lambda: cplx(BIG), kc.sort_complex),
    _calling("partition", lambda: reals(BIG), lambda a: kc.partition(a, [BIG // 2])),
    _calling("argpartition", lambda: reals(BIG), lambda a: kc.argpartition(a, [BIG // 2])),
    _calling("searchsorted_axis", lambda: (kc.sort(grid(2, BIG // 2), axis=1), reals(16)),
             lambda p: kc.searchsorted_axis(*p)),
    _calling("searchsorted", lambda: sorted_reals(BIG), lambda a: kc.searchsorted(a, 0.5)),
    _calling("unique of reals", lambda: reals(BIG), kc.unique),
    _calling("unique of integers", lambda: ints(BIG), kc.unique),
    _calling("unique_full", lambda: reals(BIG),
             lambda a: kc.unique_full(a, return_index=True, return_inverse=True, return_counts=True)),
    _calling("unique_all_qz", lambda: reals(BIG), kc.unique_all_qz),
    _calling("intersect1d", lambda: pair(BIG), lambda p: kc.intersect1d(*p)),
    _calling("union1d", lambda: pair(BIG), lambda p: kc.union1d(*p)),
    _calling("setdiff1d", lambda: pair(BIG), lambda p: kc.setdiff1d(*p)),
    _calling("setxor1d", lambda: pair(BIG), lambda p: kc.setxor1d(*p)),
    _calling("isin", lambda: pair(BIG), lambda p: kc.isin(*p)),
    # shape manipulation, searching and indexing
    _calling("concatenate", lambda: [reals(BIG), reals(BIG)], lambda v: kc.concatenate(v, 0)),
    _calling("transpose", lambda: grid(256, 1024), kc.transpose),
    _calling("flip", lambda: reals(BIG), kc.flip),
    _calling("roll", lambda: reals(BIG), lambda a: kc.roll(a, 3, 0)),
    _calling("tile", lambda: reals(BIG // 2), lambda a: kc.tile(a, [2])),
    _calling("reshape", lambda: reals(BIG), lambda a: kc.reshape(a, (256, 1024))),
    _calling("copyto", lambda: pair(BIG), lambda p: kc.copyto(*p)),
    _calling("delete_qz", lambda: reals(BIG), lambda a: kc.delete_qz(a, [5, 1, 3])),
    _calling("insert_qz", lambda: reals(BIG), lambda a: kc.insert_qz(a, [5, 1, 3], [0.5])),
    _calling("take_along_axis", lambda: (grid(256, 1024), kc.reshape(lone_indices(BIG, 1024), (256, 1024))),
             lambda p: kc.take_along_axis(p[0], p[1], 1)),
    _calling("put_along_axis", lambda: (grid(256, 1024), kc.reshape(lone_indices(BIG, 1024), (256, 1024))),
             lambda p: kc.put_along_axis(p[0], p[1], kc.array(1.0), 1)),
    _calling("compress", lambda: (kc.less(*pair(BIG)), reals(BIG)), lambda p: kc.compress(*p)),
    _calling("where with one argument", lambda: kc.less(*pair(BIG)), kc.where),
    _calling("nonzero", lambda: kc.less(*pair(BIG)), kc.nonzero),
    _calling("argwhere", lambda: kc.less(*pair(BIG)), kc.argwhere),
    _calling("extract", lambda: (kc.less(*pair(BIG)), reals(BIG)), lambda p: kc.extract(*p)),
    _calling("select_qz", lambda: (kc.less(*pair(BIG)), reals(BIG)), lambda p: kc.select_qz([p[0]], [p[1]])),
    _calling("count_nonzero", lambda: reals(BIG), kc.count_nonzero),
    _calling("method take", lambda: (reals(BIG), lone_indices(BIG, BIG)), lambda p: p[0].take(p[1], None)),
    _row("getitem_multi of lone indices at medium", lambda: (reals(BIG), lone_indices(MEDIUM, BIG)),
         lambda p: kc.getitem_multi(p[0], (p[1],), (BIG,)), WK),
    _row("getitem_multi of lone indices below medium", lambda: (reals(BIG), lone_indices(MEDIUM - 1, BIG)),
         lambda p: kc.getitem_multi(p[0], (p[1],), (BIG,)), NONE),
    _row("getitem_multi of an index list and a slice", lambda: (grid(256, 1024), list(range(0, 256, 2))),
         lambda p: kc.getitem_multi(p[0], (p[1], slice(None)), (256, 1024)), WK),
    _calling("getitem_multi of slices", lambda: grid(256, 1024),
             lambda a: kc.getitem_multi(a, (slice(None, None, -1), slice(1, None)), (256, 1024))),
    _calling("getitem_multi of a whole-array mask", lambda: (reals(BIG), kc.less(*pair(BIG))),
             lambda p: kc.getitem_multi(p[0], (p[1],), (BIG,))),
    _calling("setitem_multi of lone indices", lambda: (reals(BIG), lone_indices(BIG, BIG)),
             lambda p: kc.setitem_multi(p[0], (p[1],), (BIG,), 1.5)),
    _calling("setitem_multi of an index list and a slice", lambda: grid(256, 1024),
             lambda a: kc.setitem_multi(a, (list(range(0, 256, 2)), slice(None)), (256, 1024), 2.0)),
    _calling("setitem_multi of a whole-array mask", lambda: (reals(BIG), kc.less(*pair(BIG))),
             lambda p: kc.setitem_multi(p[0], (p[1],), (BIG,), 0.5)),
    _calling("setitem_multi of lone indices with an array value", lambda: (reals(BIG), lone_indices(BIG, BIG), reals(BIG)),
             lambda p: kc.setitem_multi(p[0], (p[1],), (BIG,), p[2])),
    _row("getitem_multi from an index entry's _array inside setitem_multi", lambda: _nested_key(BIG),
         lambda p: kc.setitem_multi(p[0], p[1], (BIG,), 1.0), WK),
    _row("getitem_multi from a value's tolist inside setitem_multi", lambda: _nested_value(BIG),
         lambda p: kc.setitem_multi(p[0], (kc.array([0.0, 1.0]),), (BIG,), p[1]), WK),
    # linear algebra
    _row("inv of a stack of 2x2 matrices", lambda: kc.reshape(reals(4 * 4096), (4096, 2, 2)), kc.linalg.inv, WK),
    _row("inv of a stack of one 2x2 matrix", lambda: kc.reshape(reals(4), (1, 2, 2)), kc.linalg.inv, WK),
    _calling("inv of one 3x3 matrix", lambda: kc.reshape(reals(9), (3, 3)), kc.linalg.inv),
    _calling("det of one 3x3 matrix", lambda: kc.reshape(reals(9), (3, 3)), kc.linalg.det),
    _calling("matmul", lambda: (grid(256, 256), grid(256, 256)), lambda p: kc.linalg.matmul(*p)),
    _calling("dot of vectors", lambda: pair(BIG), lambda p: kc.linalg.dot(*p)),
    _calling("norm", lambda: reals(BIG), kc.linalg.norm),
    # random sampling: the default pool from two chunks on
    _row("random.rand of two chunks", lambda: None, lambda _: kc.random.rand(CHUNK + 1), DFLT),
    _row("random.rand of one chunk", lambda: None, lambda _: kc.random.rand(CHUNK), NONE),
    _row("random.randn", lambda: None, lambda _: kc.random.randn(BIG), DFLT),
    _row("random.normal", lambda: None, lambda _: kc.random.normal(0.0, 1.0, BIG), DFLT),
    _row("random.gamma", lambda: None, lambda _: kc.random.gamma(2.0, 1.0, BIG), DFLT),
    _calling("random.randint", lambda: None, lambda _: kc.random.randint(0, 10, BIG)),
    _row("RandomState.rand", lambda: kc.random.RandomState(7), lambda r: r.rand(BIG), DFLT),
    _calling("RandomState.randint", lambda: kc.random.RandomState(7), lambda r: r.randint(0, 10, BIG)),
    _row("Generator.random", lambda: kc.random.Generator(7), lambda g: g.random(BIG), DFLT),
    _row("Generator.standard_normal", lambda: kc.random.Generator(7), lambda g: g.standard_normal(BIG), DFLT),
    _row("Generator.uniform", lambda: kc.random.Generator(7), lambda g: g.uniform(0.0, 1.0, BIG), DFLT),
    _row("Generator.exponential", lambda: kc.random.Generator(7), lambda g: g.exponential(1.0, BIG), DFLT),
    _row("Generator.weibull", lambda: kc.random.Generator(7), lambda g: g.weibull(2.0, 1.0, BIG), DFLT),
    _row("Generator.cauchy", lambda: kc.random.Generator(7), lambda g: g.cauchy(0.0, 1.0, BIG), DFLT),
    _calling("Generator.logistic", lambda: kc.random.Generator(7), lambda g: g.logistic(0.0, 1.0, BIG)),
    _calling("Generator.laplace", lambda: kc.random.Generator(7), lambda g: g.laplace(0.0, 1.0, BIG)),
    _calling("Generator.integers", lambda: kc.random.Generator(7), lambda g: g.integers(0, 10, BIG)),
    _calling("Generator.binomial", lambda: kc.random.Generator(7), lambda g: g.binomial(10, 0.5, BIG)),
    _calling("Generator.poisson", lambda: kc.random.Generator(7), lambda g: g.poisson(3.0, BIG)),
    _calling("Generator.permutation", lambda: kc.random.Generator(7), lambda g: g.permutation(BIG)),
    _calling("Generator.shuffle", lambda: (kc.random.Generator(7), reals(BIG)), lambda p: p[0].shuffle(p[1])),
    _calling("Generator.choice", lambda: (kc.random.Generator(7), reals(BIG)), lambda p: p[0].choice(p[1], BIG)),
    _row("random.uniform", lambda: None, lambda _: kc.random.uniform(0.0, 1.0, BIG), DFLT),
    _row("random.beta", lambda: None, lambda _: kc.random.beta(2.0, 3.0, BIG), DFLT),
    _row("random.exponential", lambda: None, lambda _: kc.random.exponential(1.0, BIG), DFLT),
    _row("RandomState.normal", lambda: kc.random.RandomState(7), lambda r: r.normal(0.0, 1.0, BIG), DFLT),
    _row("RandomState.uniform", lambda: kc.random.RandomState(7), lambda r: r.uniform(0.0, 1.0, BIG), DFLT),
    # more of the calling-thread functions, each at a size above every threshold
    _calling("multiply of complex arrays", lambda: (cplx(BIG), cplx(BIG)), lambda p: kc.multiply(*p)),
    _calling("divide of a complex and a real array", lambda: (cplx(BIG), reals(BIG)), lambda p: kc.divide(*p)),
    _calling("subtract of a real and a complex array", lambda: (reals(BIG), cplx(BIG)), lambda p: kc.subtract(*p)),
    _calling("complex sqrt", lambda: cplx(BIG), kc.sqrt),
    _calling("complex exp", lambda: cplx(BIG), kc.exp),
    _calling("abs of a complex array", lambda: cplx(BIG), kc.abs),
    _calling("built-in abs of a complex array", lambda: cplx(BIG), abs),
    _calling("operator - of a complex array", lambda: cplx(BIG), lambda a: -a),
    _calling("any", lambda: reals(BIG), kc.any),
    _calling("isinf", lambda: reals(BIG), kc.isinf),
    _calling("correlate", lambda: (reals(BIG), reals(8)), lambda p: kc.correlate(*p)),
    _calling("cross", lambda: (reals(3), reals(3)), lambda p: kc.cross(*p)),
    _calling("ifft", lambda: cplx(BIG), kc.py_ifft_ndarray),
    _calling("rfft", lambda: reals(BIG), kc.py_rfft_ndarray),
    _calling("packbits", lambda: kc.less(*pair(BIG)), kc.packbits),
    _calling("mean", lambda: reals(BIG), kc.mean),
    _calling("std", lambda: reals(BIG), kc.std),
    _calling("argmax_axis", lambda: grid(256, 1024), lambda a: kc.argmax_axis(a, axis=1)),
    _calling("ptp along axis 0", lambda: grid(256, 1024), lambda a: kc.ptp(a, axis=0)),
    _calling("average along axis 0", lambda: grid(256, 1024), lambda a: kc.average(a, axis=0)),
    _calling("corrcoef_qz", lambda: grid(4, BIG // 4), kc.corrcoef_qz),
    _calling("bincount_weighted", lambda: (ints(BIG), reals(BIG)), lambda p: kc.bincount_weighted(*p)),
    _calling("trapz", lambda: reals(BIG), kc.trapz),
    _calling("ediff1d", lambda: reals(BIG), kc.ediff1d),
    _calling("diff along axis 0", lambda: grid(256, 1024), lambda a: kc.diff(a, 1, 0)),
    _calling("trim_zeros", lambda: reals(BIG), kc.trim_zeros),
    _calling("nanmax", lambda: reals(BIG), kc.nanmax),
    _calling("nanmin along axis 1", lambda: grid(CHEAP, 2), lambda a: kc.nanmin(a, axis=1)),
    _calling("nanstd along axis 0", lambda: grid(256, 1024), lambda a: kc.nanstd(a, axis=0)),
    _calling("nanargmin_axis", lambda: grid(256, 1024), lambda a: kc.nanargmin_axis(a, axis=0)),
    _calling("nancumprod along axis 1", lambda: grid(256, 1024), lambda a: kc.nancumprod(a, axis=1)),
    _calling("nancumsum, axis None", lambda: reals(BIG), kc.nancumsum),
    _calling("method mean along axis 0", lambda: grid(256, 1024), lambda a: a.mean(axis=0)),
    _calling("method min along axis 1", lambda: grid(256, 1024), lambda a: a.min(axis=1)),
    _calling("method argmax", lambda: reals(BIG), lambda a: a.argmax()),
    _calling("method all", lambda: reals(BIG), lambda a: a.all()),
    _calling("method nonzero", lambda: kc.less(*pair(BIG)), lambda a: a.nonzero()),
    _calling("method repeat", lambda: reals(BIG), lambda a: a.repeat(2)),
    _calling("method astype", lambda: reals(BIG), lambda a: a.astype("int64")),
    _calling("method conj", lambda: cplx(BIG), lambda a: a.conj()),
    _calling("method put", lambda: (reals(BIG), lone_indices(BIG, BIG)), lambda p: p[0].put(p[1], kc.array(1.0))),
    _calling("method diagonal", lambda: grid(512, 512), lambda a: a.diagonal()),
    _calling("method flatten", lambda: grid(256, 1024), lambda a: a.flatten()),
    _calling("method __getitem_slice__", lambda: reals(BIG), lambda a: a.__getitem_slice__(slice(None, None, -1))),
    _calling("method __setitem_slice__", lambda: pair(BIG), lambda p: p[0].__setitem_slice__(slice(None), p[1])),
    _calling("getitem_scalar", lambda: grid(256, 1024), lambda a: kc.getitem_scalar(a, [3, 4])),
    _calling("stack", lambda: [reals(BIG), reals(BIG)], lambda v: kc.stack(v, 0)),
    _calling("transpose_axes", lambda: kc.reshape(reals(BIG), (64, 64, 64)), lambda a: kc.transpose_axes(a, (2, 0, 1))),
    _calling("moveaxis", lambda: kc.reshape(reals(BIG), (64, 64, 64)), lambda a: kc.moveaxis(a, [0], [2])),
    _calling("rot90", lambda: grid(256, 1024), kc.rot90),
    _calling("flatten_full", lambda: grid(256, 1024), kc.flatten_full),
    _calling("broadcast_to", lambda: reals(1024), lambda a: kc.broadcast_to(a, (256, 1024))),
    _calling("resize_qz", lambda: reals(BIG), lambda a: kc.resize_qz(a, (BIG + 7,))),
    _calling("split_qz", lambda: reals(BIG), lambda a: kc.split_qz(a, 4)),
    _calling("diag", lambda: reals(2048), kc.diag),
    _calling("choose", lambda: (kc.less(*pair(BIG)), [reals(BIG), reals(BIG)]), lambda p: kc.choose(*p)),
    _calling("place", lambda: (reals(BIG), kc.less(*pair(BIG))), lambda p: kc.place(p[0], p[1], kc.array([1.0]))),
    _calling("putmask", lambda: (reals(BIG), kc.less(*pair(BIG))), lambda p: kc.putmask(p[0], p[1], kc.array([1.0]))),
    _calling("flatnonzero", lambda: kc.less(*pair(BIG)), kc.flatnonzero),
    _calling("nonzero_arrs", lambda: kc.less(*pair(BIG)), kc.nonzero_arrs),
    _calling("polyval_qz", lambda: reals(BIG), lambda x: kc.polyval_qz(kc.array([1.0, 2.0, 3.0]), x)),
    _calling("polymul", lambda: pair(4096), lambda p: kc.polymul(*p)),
    _calling("vdot", lambda: pair(BIG), lambda p: kc.linalg.vdot(*p)),
    _calling("norm along axis 0", lambda: grid(256, 1024), lambda a: kc.linalg.norm(a, None, 0)),
    _calling("trace", lambda: grid(512, 512), kc.linalg.trace),
    _calling("solve", lambda: (kc.reshape(kc.array([4.0, 1.0, 2.0, 3.0]), (2, 2)), kc.array([1.0, 2.0])),
             lambda p: kc.linalg.solve(*p)),
    _calling("pinv", lambda: kc.reshape(kc.array([4.0, 1.0, 2.0, 3.0]), (2, 2)), kc.linalg.pinv),
    _calling("matrix_power", lambda: kc.reshape(kc.array([4.0, 1.0, 2.0, 3.0]), (2, 2)),
             lambda a: kc.linalg.matrix_power(a, -3)),
    # creation and conversion
    _calling("zeros", lambda: None, lambda _: kc.zeros((BIG,))),
    _calling("full", lambda: None, lambda _: kc.full((BIG,), 2.5)),
    _calling("arange", lambda: None, lambda _: kc.arange(0.0, float(BIG), 1.0)),
    _calling("linspace", lambda: None, lambda _: kc.linspace(0.0, 1.0, BIG)),
    _calling("method round", lambda: reals(BIG), lambda a: round(a, 3)),
    _calling("method clip", lambda: reals(BIG), lambda a: a.clip(0.25, 0.75)),
    _calling("method sum along axis 0", lambda: grid(256, 1024), lambda a: a.sum(axis=0)),
    _row("method prod along axis 0", lambda: grid(256, 1024), lambda a: a.prod(axis=0), WK),
    _calling("method var, axis None", lambda: reals(BIG), lambda a: a.var()),
    _calling("method copy", lambda: reals(BIG), lambda a: a.copy()),
    _calling("method fill", lambda: reals(BIG), lambda a: a.fill(3.0)),
    _calling("method tolist", lambda: reals(BIG), lambda a: a.tolist()),
    _calling("array from a list", lambda: [0.5] * BIG, kc.array),
    _calling("build_array", lambda: [0.5] * BIG, kc.build_array),
    _calling("full_like", lambda: reals(BIG), lambda a: kc.full_like(a, 2.0)),
    _calling("eye", lambda: None, lambda _: kc.eye(512)),
    _calling("logspace", lambda: None, lambda _: kc.logspace(0.0, 2.0, BIG, 10.0)),
    _calling("geomspace", lambda: None, lambda _: kc.geomspace(1.0, 2.0, BIG)),
    _calling("meshgrid", lambda: (reals(512), reals(512)), lambda p: kc.meshgrid(*p)),
    _calling("unique_axis", lambda: kc.reshape(ints(BIG, 4), (BIG // 2, 2)), lambda a: kc.unique_axis(a, 0)),
    _calling("bytes_to_floats", lambda: bytes(8 * BIG), kc.bytes_to_floats),
    _calling("save_npy and load_npy", lambda: reals(BIG), lambda a: _npy_round_trip(a)),
    _calling("_format_float_repr", lambda: reals(1 << 14), kc._format_float_repr),
]


def _npy_round_trip(a):
    import tempfile

    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "a.npy")
        kc.save_npy(path, a)
        kc.load_npy(path)

NAMES = [r[0] for r in ROWS]
assert len(set(NAMES)) == len(NAMES), "row names must be distinct"


def others_asleep(timeout=5.0):
    """Waits until every thread but this one waits in the kernel at two looks 2 ms apart: the
    matrix kernel's own threads spin for a while after a product (about 0.2 s here), and they
    belong to neither pool."""
    me = str(threading.get_native_id())
    end = time.monotonic() + timeout
    still = 0
    while still < 2 and time.monotonic() < end:
        time.sleep(0.002)
        running = any(_running(t) for t in os.listdir("/proc/self/task") if t != me)
        still = 0 if running else still + 1


def idle_cpu_ns(pools, seconds=2.0):
    """CPU time of the whole process over a sleep, after both pools ran and large arrays went."""
    big = [kc.add(*pair(BIG)), kc.random.rand(BIG), grid(256, 1024).cumsum(axis=0)]
    del big
    gc.collect()
    pools.quiet()
    others_asleep()
    t0 = time.process_time_ns()
    time.sleep(seconds)
    return time.process_time_ns() - t0


def main(names):
    pools = Pools()
    rows = {r[0]: r for r in ROWS}
    out = {"default_threads": len(pools.default), "workers_before_first_use": pools.workers_before_first_use,
           "idle_ns": idle_cpu_ns(pools), "rows": {}}
    for name in names:
        _, make, call, _ = rows[name]
        try:
            inputs = make()
            out["rows"][name] = pools.measure(call, inputs)
        except Exception as e:  # reported by the test as the row's failure
            out["rows"][name] = f"{type(e).__name__}: {e}"
        inputs = None
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1:] or NAMES)
