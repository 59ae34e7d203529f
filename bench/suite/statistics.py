"""Reductions and statistics: sum, mean, min, max and the analysis functions at 10^3 against an
empty module call; ptp from 10^3 to 10^7 against max of the same array; var, std and prod along
either axis on all workers against one; cumsum along an axis on the default pool against the
flat one on the calling thread; cov and corrcoef_qz against the matrix library's product of the
array by its transpose and against reads of the input; min and max along axis 0 of 1000x1000
against a copy of the input; cumsum and cumprod along axis 1 of 32x32 against the flat ones.
The ratios of sum, mean, min and max to a plain read of the same bytes are C++ cases."""
import kel_core as kc

from ._common import EMPTY, S, all_workers, one_worker, size_id, touched_copy
from ._decl import Case, Measured, Note, Timer, bench
from ._timing import best, per_call

CALL = Timer(reps=5, calls=20000)


@bench("statistics/call", timer=CALL, cases=[
    Case(f"{name} 1e3", lambda s, f=getattr(kc, name): f(s.x), EMPTY, "statistics.call")
    for name in ("sum", "mean", "min", "max")])
def call(_):
    return S(x=kc.full((1000,), 0.5))


@bench("statistics/analysis_call", timer=Timer(reps=5, calls=5000), cases=[
    Case(name, fn, Measured(lambda s: per_call(kc.get_num_threads, 20000)), "statistics.analysis_call")
    for name, fn in (("histogram 1e3", lambda s: kc.histogram(s.x, 100)), ("bincount 1e3", lambda s: kc.bincount(s.x)),
                     ("digitize 1e3", lambda s: kc.digitize(s.x, s.bins)), ("median 1e3", lambda s: kc.median(s.x)),
                     ("percentile 1e3", lambda s: kc.percentile(s.x, 30.0)), ("nansum 1e3", lambda s: kc.nansum(s.x)),
                     ("cov 10x100", lambda s: kc.cov(s.m)))])
def analysis_call(_):
    return S(x=kc.array([float((i * 37) % 1000) for i in range(1000)]),
             m=kc.array([[float((i * 7 + j) % 13) for j in range(100)] for i in range(10)]),
             bins=kc.array([float(v) for v in range(0, 1000, 10)]))


@bench("statistics/ptp", params=(10**3, 10**5, 10**7), ids=size_id, rounds=3,
       timer=lambda n: Timer(reps=5, calls=5000) if n <= 10**3 else Timer(reps=5, calls=50) if n <= 10**5 else Timer(5),
       cases=lambda n: [
           Note(f"ptp of {n} values, one pass on the calling thread: against max of the same array on the default "
                "pool, and on one worker"),
           Case(f"ptp {n}, limit max", lambda s: kc.ptp(s.x), lambda s: kc.max(s.x)),
           Case(f"ptp {n}, limit max on one worker", lambda s: kc.ptp(s.x), lambda s: kc.max(s.x),
                limit_in=one_worker)])
def ptp(n):
    return S(x=kc.array([float((i * 7919) % 1000003) for i in range(n)]))


def moments_cases(shape):
    out = [Note(f"{shape[0]}x{shape[1]}: all workers against one")]
    for name in ("var", "std", "prod"):
        for axis in (0, 1):
            f = getattr(kc, name)
            out.append(Case(f"{name} axis {axis}, limit 1 worker", lambda s, f=f, axis=axis: f(s.m, axis),
                            lambda s, f=f, axis=axis: f(s.m, axis), "statistics.speedup", call_in=all_workers,
                            limit_in=one_worker))
    out += [Case(f"cumsum axis {axis} (default pool), limit axis None (calling thread)",
                 lambda s, axis=axis: s.m.cumsum(axis), "flat") for axis in (0, 1)]
    return out


@bench("statistics/moments", params=((1000, 10000), (10000, 1000)), ids=lambda p: f"{p[0]}x{p[1]}",
       timer=Timer(reps=5), cases=moments_cases, limits={"flat": lambda s: s.m.cumsum()})
def moments(shape):
    return S(m=kc.full(shape, 1.0000001))


def cov_calls(p):
    n, N = p
    return max(1, 2 * 10**5 // (n * n * max(N, 1) // 100 + 1))


def cov_cases(p):
    n, N = p
    return [Note("limit `matmul`: linalg.matmul of the array by its transpose on one thread (the matrix library's "
                 "own blocked product, a figure of what the machine does per product, not a bound the pinned "
                 "chains can meet); `2 reads`: one pass of reads over memory of the input's size, twice")] + [
        c for name in ("cov", "corrcoef_qz") for c in (
            Case(f"{name} {n}x{N}", lambda s, f=getattr(kc, name): f(s.a), lambda s: kc.linalg.matmul(s.a, s.at),
                 "statistics.cov" if (name, n) == ("cov", 100) else None),
            Case(f"{name} {n}x{N} against 2 reads", lambda s, f=getattr(kc, name): f(s.a),
                 lambda s: (s.read(), s.read())))]


@bench("statistics/cov", params=((100, 10**4), (10, 100), (1000, 1000)), ids=lambda p: f"{p[0]}x{p[1]}",
       cases=cov_cases, rounds=5, pick="min", timer=lambda p: Timer(reps=3, calls=cov_calls(p), turns=3),
       env={"OPENBLAS_NUM_THREADS": "1"})  # the matrix library's threads, read at its load
def cov(p):
    n, N = p
    kc.set_num_threads(1)  # the whole unit on one thread
    a = kc.random.rand(n, N) - kc.array(0.5)
    at = a.T
    kc.linalg.matmul(a, at)  # loads the matrix library
    buf = bytearray(b"\x3c") * (8 * n * N)
    return S(a=a, at=at, buf=buf, read=lambda: buf.find(b"\x01"))  # a byte search that finds none


# ---- extremes along the leading axis, running sums of small rows ---------------------------

@bench("statistics/leading_axis", rounds=5, pick="min", timer=Timer(reps=7), cases=[
    Note("1000x1000 along axis 0 (every row merged into the running row, one pass on the calling thread): "
         "limit one thread's copy of the input's bytes into memory already touched"),
    Case("max axis 0 1000x1000", lambda s: kc.max(s.m, 0), Measured(lambda s: best(s.copy, 5))),
    Case("min axis 0 1000x1000", lambda s: kc.min(s.m, 0), Measured(lambda s: best(s.copy, 5)))])
def leading_axis(_):
    copy, held = touched_copy(8 * 10**6)
    return S(m=kc.reshape(kc.random.rand(10**6), (1000, 1000)), copy=copy, held=held)


@bench("statistics/small_running", rounds=5, pick="min", timer=Timer(reps=5, calls=5000), cases=[
    Note("32x32 along axis 1: the blocks go to the facility's default pool; limit the flat running sum "
         "on the calling thread (the pool's hand-over is the difference)"),
    Case("cumsum axis 1 32x32", lambda s: s.m.cumsum(1), lambda s: s.m.cumsum()),
    Case("cumprod axis 1 32x32", lambda s: s.m.cumprod(1), lambda s: s.m.cumprod())])
def small_running(_):
    return S(m=kc.reshape(kc.random.rand(1024), (32, 32)))
