"""Per-call cost of the in-place writers and selections at 10^3 elements against an empty module
function call (goal: within 1 microsecond). The throughput ratios at larger sizes come from
bench_manipulation_writers.cpp.
Run: PYTHONPATH=<build dir> python3 bench/bench_manipulation_writers.py
"""
import kel_core as kc

from _timing import per_call

if __name__ == "__main__":
    rows, cols = 25, 40
    a = kc.reshape(kc.arange(0, rows * cols, 1), (rows, cols))
    dst = kc.zeros((rows, cols))
    row = kc.arange(0, cols, 1)
    mask = kc.reshape(kc.array([float(i % 2) for i in range(rows * cols)]), (rows, cols))
    idx = kc.reshape(kc.array([float(i % cols) for i in range(rows * cols)]), (rows, cols))
    cond = kc.array([float(r % 3 != 0) for r in range(rows)])
    empty = per_call(kc.get_num_threads, 20000)
    print(f"n=1e3 per call (empty module function call {empty * 1e6:.3f} us)")
    for label, fn in [
        ("copyto same shape", lambda: kc.copyto(dst, a)),
        ("copyto one row broadcast", lambda: kc.copyto(dst, row)),
        ("putmask n = N", lambda: kc.putmask(dst, mask, a)),
        ("take_along_axis last axis", lambda: kc.take_along_axis(a, idx, -1)),
        ("compress axis 0", lambda: kc.compress(cond, a, 0)),
    ]:
        t = per_call(fn, 20000)
        extra = t - empty
        print(f"  {label:28} {t * 1e6:7.3f} us  over the empty call {extra * 1e6:+.3f} us"
              f"{'  ok' if extra <= 1e-6 else '  above goal'}")
