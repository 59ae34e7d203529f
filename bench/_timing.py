"""Timing helpers shared by the benchmark scripts (imported from the scripts' own folder)."""
import ctypes
import json
import mmap
import os
import subprocess
import sys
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


# ---- one script, two builds side by side -----------------------------------------------------
#
# A script that lists its sections runs each of them in a child interpreter per build, the
# builds taking turns section by section, and prints every row with the figure of the build
# under test beside that of the build before; each child times its own limits, so each ratio
# is against a limit measured in the same process and under the same load.

_rows = None  # the rows of this child, when it is one


def note(text):
    """A heading line of a section."""
    if _rows is None:
        print(text)
    else:
        _rows.append(["note", text])


def row(label, t, limit, goal=None):
    """One figure against its limit; goal, when given, is the largest ratio that passes."""
    if _rows is None:
        ratio = t / limit
        mark = "" if goal is None else ("  ok" if ratio <= goal else f"  MISS (goal {goal}x)")
        print(f"  {label:38} {t * 1e6:10.1f} us  limit {limit * 1e6:10.1f} us  ratio {ratio:6.2f}x{mark}")
    else:
        _rows.append(["row", label, t, limit, goal])


def _child(sections, name):
    global _rows
    _rows = []
    sections[name]()
    print(json.dumps(_rows))


def side_by_side(script, sections):
    """Runs `sections` (name -> function) as the script's main.

    python3 SCRIPT [--before BUILD] [SECTION ...]: the build under test is the first folder of
    PYTHONPATH; with --before, each section also runs on BUILD and both columns are shown."""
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
    for name in names:
        got = {}
        for b in builds:
            env = dict(os.environ, PYTHONPATH=b)
            out = subprocess.run([sys.executable, script, "--child", name], env=env, capture_output=True,
                                 text=True, check=True)
            got[b] = json.loads(out.stdout.strip().splitlines()[-1])
        for k, r in enumerate(got[after]):
            if r[0] == "note":
                print(r[1])
                continue
            _, label, t, limit, goal = r
            ratio = t / limit
            mark = "" if goal is None else ("  ok" if ratio <= goal else f"  MISS (goal {goal}x)")
            text = f"  {label:38} {t * 1e6:10.1f} us  limit {limit * 1e6:10.1f} us  ratio {ratio:6.2f}x"
            if before:
                _, _, tb, lb, _ = got[before][k]
                text += f"  | before {tb * 1e6:10.1f} us  ratio {tb / lb:6.2f}x"
            print(text + mark)
