"""bitwise_and and left_shift from Python, array with array (16 bytes read, 8 written per
element) and with a 0-d count (8 read, 8 written), at 10^3, 10^5, 10^7 and 10^8 elements:
bandwidth and its ratio to the best plain multi-threaded copy of the same traffic in the same
run, into fresh memory as a new result is (goal: at least 0.70 from 10^7 on). At 10^3 the
whole call is also set against an empty module call (goal: within 1 microsecond of it).
The one-operand functions and the bit packing are in bench_bitwise.cpp.
Run: PYTHONPATH=<build dir> python3 bench/bench_bitwise.py
"""
import kel_core as kc

from _timing import best, copy_limits, per_call

SHAPES = {10**3: (25, 40), 10**5: (250, 400), 10**7: (2500, 4000), 10**8: (10000, 10000)}


def report(n, reps):
    rows, cols = SHAPES[n]
    a = kc.full((rows, cols), 12345.0)
    b = kc.full((rows, cols), 3.0)
    s = kc.array(3.0)
    print(f"n=1e{len(str(n)) - 1}:")
    limits = {}
    for name in ("bitwise_and", "left_shift"):
        f = getattr(kc, name)
        for label, x, y, per_element in (("array", a, b, 24), ("0-d", a, s, 16)):
            traffic = per_element * n
            if traffic not in limits:
                limits[traffic] = copy_limits(traffic // 2, reps)[0]
            copy_bw = traffic / limits[traffic] / 1e9
            t = best(lambda: f(x, y), reps)
            bw = traffic / t / 1e9
            print(f"  {name:12} {label:6} {t / n * 1e9:8.3f} ns/el {bw:6.1f} GB/s, copy {copy_bw:6.1f} GB/s, "
                  f"ratio {bw / copy_bw:5.2f}")


def small_calls():
    a = kc.full((25, 40), 12345.0)
    b = kc.full((25, 40), 3.0)
    s = kc.array(3.0)
    empty = per_call(kc.get_num_threads, 20000)
    print(f"n=1e3 whole call, empty module call {empty * 1e6:.3f} us (goal: within 1 us of it)")
    for name in ("bitwise_and", "left_shift"):
        f = getattr(kc, name)
        for label, y in (("array", b), ("0-d", s)):
            t = per_call(lambda: f(a, y), 20000)
            print(f"  {name:12} {label:6} {t * 1e6:7.3f} us  {(t - empty) * 1e6:+.3f} us beyond")


if __name__ == "__main__":
    print(f"{kc.get_num_threads()} pool workers, cheap = {kc.get_parallel_thresholds()['cheap']}")
    small_calls()
    for n, reps in ((10**3, 200), (10**5, 50), (10**7, 5), (10**8, 2)):
        report(n, reps)
