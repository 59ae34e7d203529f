"""Operators against the module functions on the same arrays: a + 1.0 (add with a 0-d 1.0),
a * b (multiply) and a < 0.5 (less with a 0-d 0.5).

For each size: time per element, effective bandwidth, its ratio to a plain copy of the same
traffic (fresh memory / touched memory, as in bench_engine.py), and the operator's time over the
module function's. Goals: within 5% of the module function from 10^6 elements on, and at most
0.3 microseconds slower per call at 10^3.
Run: PYTHONPATH=<build dir> python3 bench/bench_operators.py
"""
import kel_core as kc

from _timing import best, copy_limits, per_call
from bench_engine import SHAPES


def cases(a, b):
    one, half = kc.array(1.0), kc.array(0.5)
    return [
        ("a + 1.0", 16, lambda: a + 1.0, lambda: kc.add(a, one)),
        ("a * b", 24, lambda: a * b, lambda: kc.multiply(a, b)),
        ("a < 0.5", 16, lambda: a < 0.5, lambda: kc.less(a, half)),
    ]


def small():
    a = kc.full(SHAPES[10**3], 0.25)
    b = kc.full(SHAPES[10**3], 1.5)
    print("n=1e3 per call (goal: operator at most 0.3 us slower than the module function)")
    for label, _, op, fn in cases(a, b):
        t_op, t_fn = per_call(op, 20000), per_call(fn, 20000)
        print(f"  {label:8} operator {t_op * 1e6:6.3f} us  function {t_fn * 1e6:6.3f} us  "
              f"difference {(t_op - t_fn) * 1e6:+.3f} us")


def report(n, reps):
    a = kc.full(SHAPES[n], 0.25)
    b = kc.full(SHAPES[n], 1.5)
    limits = {}
    print(f"n=1e{len(str(n)) - 1}")
    for label, per_el, op, fn in cases(a, b):
        if per_el not in limits:
            t_fresh, t_kept = copy_limits(per_el * n // 2, reps)
            limits[per_el] = (per_el * n / t_fresh / 1e9, per_el * n / t_kept / 1e9)
        fresh_bw, kept_bw = limits[per_el]
        # interleaved, so both see the same machine load
        t_op = t_fn = float("inf")
        for _ in range(reps):
            t_op = min(t_op, best(op, 1))
            t_fn = min(t_fn, best(fn, 1))
        bw = per_el * n / t_op / 1e9
        print(f"  {label:8} {t_op / n * 1e9:7.3f} ns/el {bw:6.1f} GB/s  copy ratio {bw / fresh_bw:5.2f}x fresh / "
              f"{bw / kept_bw:4.2f}x touched  operator/function {t_op / t_fn:5.3f}")


if __name__ == "__main__":
    print(f"{kc.get_num_threads()} pool workers, cheap = {kc.get_parallel_thresholds()['cheap']}")
    small()
    for n, reps in ((10**3, 200), (10**5, 50), (10**6, 30), (10**7, 7), (10**8, 3)):
        report(n, reps)
