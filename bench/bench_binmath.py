"""Two-operand math functions from Python.

1. At 10^3 elements, every function's whole call against an empty module call (goal: within
   1 microsecond of it).
2. fmax, copysign (two arrays: 16 bytes read, 8 written per element) and ldexp with a 0-d
   exponent (8 read, 8 written) at 10^7 and 10^8 elements: bandwidth and its ratio to the best
   plain multi-threaded copy of the same traffic in the same run, into fresh memory as a new
   result is (goal: at least 0.70).
The comparisons with a plain C loop of the same library function (hypot, arctan2, ldexp, gcd)
are in bench_binmath.cpp.
Run: PYTHONPATH=<build dir> python3 bench/bench_binmath.py
"""
import kel_core as kc

from _timing import best, copy_limits, per_call

NAMES = ["gcd", "lcm", "fmax", "fmin", "hypot", "arctan2", "ldexp", "copysign", "nextafter"]
SHAPES = {10**7: (2500, 4000), 10**8: (10000, 10000)}


def small_calls():
    a = kc.full((25, 40), 12.0)
    b = kc.full((25, 40), 18.0)
    empty = per_call(kc.get_num_threads, 20000)
    print(f"n=1e3 whole call, empty module call {empty * 1e6:.3f} us (goal: within 1 us of it)")
    for name in NAMES:
        f = getattr(kc, name)
        t = per_call(lambda: f(a, b), 20000)
        print(f"  {name:10} {t * 1e6:7.3f} us  {(t - empty) * 1e6:+.3f} us beyond")


def bandwidth(n, reps):
    rows, cols = SHAPES[n]
    a = kc.full((rows, cols), 1.25)
    b = kc.full((rows, cols), -0.5)
    e = kc.array(3.0)
    runs = [("fmax", lambda: kc.fmax(a, b), 24), ("copysign", lambda: kc.copysign(a, b), 24),
            ("ldexp 0-d", lambda: kc.ldexp(a, e), 16)]
    limits = {}
    print(f"n=1e{len(str(n)) - 1}:")
    for name, call, per_element in runs:
        traffic = per_element * n
        if traffic not in limits:
            limits[traffic] = copy_limits(traffic // 2, reps)[0]
        copy_bw = traffic / limits[traffic] / 1e9
        t = best(call, reps)
        bw = traffic / t / 1e9
        print(f"  {name:10} {t / n * 1e9:7.3f} ns/el {bw:6.1f} GB/s, copy {copy_bw:6.1f} GB/s, "
              f"ratio {bw / copy_bw:5.2f} (goal >= 0.70)")


if __name__ == "__main__":
    print(f"{kc.get_num_threads()} pool workers, cheap = {kc.get_parallel_thresholds()['cheap']}")
    small_calls()
    for n, reps in ((10**7, 5), (10**8, 2)):
        bandwidth(n, reps)
