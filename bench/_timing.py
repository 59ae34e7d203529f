"""Timing helpers shared by the benchmark scripts (imported from the scripts' own folder)."""
import time


def best(fn, reps=3):
    """Shortest of reps timed calls of fn, in seconds."""
    t = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - t0)
    return t


def per_call(fn, calls):
    """Seconds per call of fn over runs of `calls` calls, best of five runs."""
    t = float("inf")
    for _ in range(5):
        t0 = time.perf_counter()
        for _ in range(calls):
            fn()
        t = min(t, (time.perf_counter() - t0) / calls)
    return t
