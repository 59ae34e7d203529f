"""Throughput of the broadcasting engine: add and multiply over two arrays.

For each size: time per element, effective bandwidth (16 bytes read and 8 written per
element) and its ratio to the best plain copy of the same traffic measured in the same run
(memmove on all threads, or on one where that is faster), both into freshly mapped memory, as
a new result is, and into memory already touched. Layouts: both row-major ("C"), both transposed ("T", column-major storage) and one of
each ("C+T", strided reads). At 10^3 elements the whole call is also set against an empty
module function call.
Run: PYTHONPATH=<build dir> python3 bench/bench_engine.py
"""
import kel_core as kc

from _timing import best, copy_limits, per_call

SHAPES = {10**3: (25, 40), 10**5: (250, 400), 10**6: (1000, 1000), 10**7: (2500, 4000), 10**8: (10000, 10000)}


def report(n, reps):
    rows, cols = SHAPES[n]
    traffic = 24 * n
    t_fresh, t_kept = copy_limits(traffic // 2, reps)  # reads and writes traffic/2 bytes each
    fresh_bw, kept_bw = traffic / t_fresh / 1e9, traffic / t_kept / 1e9
    a = kc.full((rows, cols), 1.25)
    b = kc.full((rows, cols), -0.5)
    at = kc.full((cols, rows), 1.25).T
    bt = kc.full((cols, rows), -0.5).T
    print(f"n=1e{len(str(n)) - 1}: copy into fresh memory {fresh_bw:5.1f} GB/s, into touched memory "
          f"{kept_bw:5.1f} GB/s; ratios below are to the fresh copy / the touched copy")
    for name, f in (("add", kc.add), ("multiply", kc.multiply)):
        for label, x, y in (("C", a, b), ("T", at, bt), ("C+T", a, bt)):
            t = best(lambda: f(x, y), reps)
            bw = traffic / t / 1e9
            print(f"  {name:8} {label:3} {t / n * 1e9:7.3f} ns/el {bw:6.1f} GB/s "
                  f"{bw / fresh_bw:5.2f}x / {bw / kept_bw:4.2f}x")
    del a, b, at, bt


def small_call_overhead():
    a = kc.full((25, 40), 1.25)
    b = kc.full((25, 40), -0.5)
    empty = per_call(kc.get_num_threads, 20000)
    t_add = per_call(lambda: kc.add(a, b), 20000)
    t_mul = per_call(lambda: kc.multiply(a, b), 20000)
    print(f"n=1e3 whole call: add {t_add * 1e6:.3f} us, multiply {t_mul * 1e6:.3f} us, "
          f"empty module call {empty * 1e6:.3f} us -> add {(t_add - empty) * 1e6:+.3f} us, "
          f"multiply {(t_mul - empty) * 1e6:+.3f} us beyond it (goal: within 1 us)")


if __name__ == "__main__":
    print(f"{kc.get_num_threads()} pool workers, cheap = {kc.get_parallel_thresholds()['cheap']}")
    small_call_overhead()
    for n, reps in ((10**3, 200), (10**5, 50), (10**6, 20), (10**7, 5), (10**8, 2)):
        report(n, reps)
