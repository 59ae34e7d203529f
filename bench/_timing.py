"""Timing helpers shared by the benchmark scripts (imported from the scripts' own folder)."""
import ctypes
import json
import mmap
import os
import statistics
import subprocess
import sys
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


# ---- one script, two builds side by side -----------------------------------------------------
#
# A script that lists its sections runs each of them in a child interpreter per build, the
# builds taking turns section by section (and round by round), and prints every row with the
# figure of the build under test beside that of the build before; each child times its own
# limits, so each ratio is against a limit measured in the same process and under the same load.

_rows = None  # the rows of this child, when it is one


def note(text):
    """A heading line of a section."""
    if _rows is None:
        print(text)
    else:
        _rows.append(["note", text])


def _line(label, figures, goal, names):
    """One row: figures is (t, limit) per build, the build under test first. Builds are compared
    by their ratios, each to the limit timed in its own child, so that a change of load between
    the children does not count as a difference of the builds."""
    t, limit = figures[0]
    ratio = t / limit
    mark = "" if goal is None else ("  ok" if ratio <= goal else f"  MISS (goal {goal}x)")
    text = f"  {label:38} {t * 1e6:10.1f} us  limit {limit * 1e6:10.1f} us  ratio {ratio:6.2f}x"
    for name, (tb, lb) in zip(names, figures[1:]):
        text += f"  | {name} {tb * 1e6:10.1f} us  ratio {tb / lb:6.2f}x  after/{name} {ratio / (tb / lb):5.3f}"
    print(text + mark)


def row(label, t, limit, goal=None):
    """One figure against its limit; goal, when given, is the largest ratio that passes."""
    if _rows is None:
        _line(label, [(t, limit)], goal, [])
    else:
        _rows.append(["row", label, t, limit, goal])


def _child(sections, name):
    global _rows
    _rows = []
    sections[name]()
    print(json.dumps(_rows))


def child_rows(build, script, name):
    """The rows of section `name` of script, run in a child interpreter on build."""
    env = dict(os.environ, PYTHONPATH=build)
    out = subprocess.run([sys.executable, script, "--child", name], env=env, capture_output=True, text=True)
    if out.returncode:
        sys.exit(f"{build}: section {name} failed\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def side_by_side(script, sections, rounds=1, pick=statistics.median):
    """Runs `sections` (name -> function) as the script's main.

    python3 SCRIPT [--before BUILD] [SECTION ...]: the build under test is the first folder of
    PYTHONPATH; with --before, each section also runs on BUILD and both columns are shown.
    With rounds > 1 the builds take turns that many times over each section, and each figure
    and each limit is pick (the median, or min for the best) of its rounds."""
    args = sys.argv[1:]
    if args[:1] == ["--child"]:
        _child(sections, args[1])
        return
    before = None
    if args[:1] == ["--before"]:
        before, args = os.path.abspath(args[1]), args[2:]
    names = args or list(sections)
    after = os.path.abspath((os.environ.get("PYTHONPATH") or "build").split(os.pathsep)[0])
    builds = [after] + ([before] if before else [])
    print(f"after: {after}" + (f"   before: {before}" if before else ""))
    if rounds > 1:
        print(f"each figure and limit the {'best' if pick is min else pick.__name__} of {rounds} rounds")
    for name in names:
        got = {b: [] for b in builds}
        for _ in range(rounds):
            for b in builds:
                got[b].append(child_rows(b, script, name))
        for k, r in enumerate(got[after][0]):
            if r[0] == "note":
                print(r[1])
                continue
            figures = [(pick([g[k][2] for g in got[b]]), pick([g[k][3] for g in got[b]])) for b in builds]
            _line(r[1], figures, r[4], ["before"])
