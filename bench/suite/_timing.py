"""Timing helpers and the plain limits the benchmarks are measured against."""
import ctypes
import mmap
import os
import time
import zlib
from concurrent.futures import ThreadPoolExecutor

THREADS = os.cpu_count() or 1
_executor = None
_kept = []  # the blocks touched() hands out, until reused_copy() starts the next limit


def best(fn, reps=3, clock=time.perf_counter):
    """Shortest of reps timed calls of fn, in seconds of clock (wall time by default)."""
    t = float("inf")
    for _ in range(reps):
        t0 = clock()
        fn()
        t = min(t, clock() - t0)
    return t


def cpu_best(fn, reps=3):
    """Least thread CPU time of reps calls of fn, in seconds."""
    return best(fn, reps, time.thread_time)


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


def touched(nbytes, byte):
    """Address of nbytes of private memory on huge pages where the system gives them, written."""
    m = mmap.mmap(-1, nbytes, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    try:
        m.madvise(mmap.MADV_HUGEPAGE)
    except (AttributeError, OSError):
        pass
    view = ctypes.c_char.from_buffer(m)
    _kept.append((m, view))
    ctypes.memset(ctypes.addressof(view), byte, nbytes)
    return ctypes.addressof(view)


def reused_copy(nbytes):
    """One thread copying nbytes into memory it has written before (a call of it): what a result
    costs when its storage comes back from an earlier one."""
    _kept.clear()  # the previous limit is done with
    src, dst = touched(nbytes, 0x5A), touched(nbytes, 0)
    return lambda: ctypes.memmove(dst, src, nbytes)


def plain_write(path, raw, crc=False):
    """os.open/os.write/os.close of raw, with one zlib.crc32 pass over it when crc."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    if crc:
        zlib.crc32(raw)
    os.write(fd, raw)
    os.close(fd)


def plain_read(path, into, crc=False):
    """os.open/os.read/os.close of a file: into a fresh bytes of `into` bytes when it is a count,
    into a buffer already touched (the reading alone) when it is one."""
    fd = os.open(path, os.O_RDONLY)
    if isinstance(into, int):
        b = os.read(fd, into)
    else:
        os.readv(fd, [into])
        b = into
    os.close(fd)
    if crc:
        zlib.crc32(b)
    return b
