"""Timing helpers shared by the benchmark scripts (imported from the scripts' own folder)."""
import ctypes
import mmap
import os
import time
from concurrent.futures import ThreadPoolExecutor

THREADS = os.cpu_count() or 1
_executor = None


def best(fn, reps=3):
    """Shortest of reps timed calls of fn, in seconds."""
    t = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - t0)
    return t


def per_call(fn, calls, reps=5):
    """Seconds per call of fn over runs of `calls` calls, best of `reps` runs."""
    t = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        for _ in range(calls):
            fn()
        t = min(t, (time.perf_counter() - t0) / calls)
    return t


def address(buf):
    """Address of the first byte of a writable buffer."""
    return ctypes.addressof(ctypes.c_char.from_buffer(buf))


def copy_limits(nbytes, reps):
    """Best times to copy nbytes (on one thread or on all, whichever is faster): into a fresh
    private anonymous mapping, as a new result is, and into memory already touched."""
    global _executor
    if _executor is None:
        _executor = ThreadPoolExecutor(THREADS)
    src = bytearray(b"\x5a") * nbytes
    src_addr = address(src)
    kept = bytearray(b"\x00") * nbytes
    kept_addr = address(kept)
    step = (nbytes // THREADS + 4095) & ~4095
    parts = [(o, min(step, nbytes - o)) for o in range(0, nbytes, step)]

    def run(dst_addr, threaded):
        if threaded:
            list(_executor.map(lambda p: ctypes.memmove(dst_addr + p[0], src_addr + p[0], p[1]), parts))
        else:
            ctypes.memmove(dst_addr, src_addr, nbytes)

    def fresh(threaded):
        dst = mmap.mmap(-1, nbytes, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
        run(address(dst), threaded)
        dst.close()

    t_fresh = min(best(lambda: fresh(True), reps), best(lambda: fresh(False), reps))
    t_kept = min(best(lambda: run(kept_addr, True), reps), best(lambda: run(kept_addr, False), reps))
    return t_fresh, t_kept
