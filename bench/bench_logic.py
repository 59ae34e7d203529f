"""Throughput of logic, closeness and extrema.

Broadcasting instances (logical_and, isclose, maximum), array with array (16 bytes read and 8
written per element) and array with a 0-d operand (8 read, 8 written): bandwidth and its ratio
to a plain copy of the same bytes (on all threads or one, whichever is faster) into fresh
memory, as a new result is, and into memory already touched, in the same run, with the engine's
add beside them as a reference; at 10^3 elements the whole call against an empty module call.
Whole-array tests (all, any, allclose, array_equal) at 10^7 on the calling thread: bandwidth
of a full walk against a plain single-threaded read of the same bytes (memchr for one array,
memcmp for two), and the time of a walk stopped by the element at a tenth of the array.
Run: PYTHONPATH=<build dir> python3 bench/bench_logic.py
"""
import kel_core as kc

from _timing import best, copy_limits, per_call

SHAPES = {10**3: (25, 40), 10**5: (250, 400), 10**7: (2500, 4000), 10**8: (10000, 10000)}


def instances(n, reps):
    rows, cols = SHAPES[n]
    a = kc.full((rows, cols), 1.25)
    b = kc.full((rows, cols), -0.5)
    s = kc.array(0.75)
    pair = copy_limits(12 * n, reps)  # 24 bytes of traffic per element
    scal = copy_limits(8 * n, reps)   # 16 bytes
    print(f"n=1e{len(str(n)) - 1}: copy of the same bytes, fresh / touched memory: pair "
          f"{24 * n / pair[0] / 1e9:5.1f} / {24 * n / pair[1] / 1e9:5.1f} GB/s, with 0-d "
          f"{16 * n / scal[0] / 1e9:5.1f} / {16 * n / scal[1] / 1e9:5.1f} GB/s; ratios to each")
    for name, f in (("logical_and", kc.logical_and), ("isclose", kc.isclose), ("maximum", kc.maximum),
                    ("(add)", kc.add)):
        tp = best(lambda: f(a, b), reps)
        ts = best(lambda: f(a, s), reps)
        print(f"  {name:11} pair {24 * n / tp / 1e9:6.1f} GB/s {pair[0] / tp:5.2f}x / {pair[1] / tp:4.2f}x   "
              f"with 0-d {16 * n / ts / 1e9:6.1f} GB/s {scal[0] / ts:5.2f}x / {scal[1] / ts:4.2f}x")


def small_call_overhead():
    a = kc.full((25, 40), 1.25)
    b = kc.full((25, 40), -0.5)
    s = kc.array(0.75)
    empty = per_call(kc.get_num_threads, 20000)
    parts = []
    for name, f in (("logical_and", kc.logical_and), ("isclose", kc.isclose), ("maximum", kc.maximum)):
        tp = per_call(lambda: f(a, b), 20000)
        ts = per_call(lambda: f(a, s), 20000)
        parts.append(f"{name} {(tp - empty) * 1e6:+.3f} / {(ts - empty) * 1e6:+.3f}")
    print(f"n=1e3 whole call beyond an empty module call ({empty * 1e6:.3f} us), pair / with 0-d, "
          f"goal within 1 us: " + ", ".join(parts))


def whole_array(reps):
    n = 10**7
    one = b"\x02" * (8 * n)  # written, so not the shared zero page
    other = b"\x02" * (8 * n)
    t_read1 = best(lambda: one.find(b"\x01"), reps)  # memchr over 8n bytes
    t_read2 = best(lambda: one == other, reps)       # memcmp over 2 x 8n bytes
    ones = kc.full(n, 1.0)
    zeros = kc.full(n, -0.0)  # false, and written storage rather than zero pages
    twin = kc.full(n, 1.0)
    cut_ones = kc.full(n, 1.0)
    cut_ones[n // 10] = 0.0
    cut_zeros = kc.full(n, -0.0)
    cut_zeros[n // 10] = 1.0
    far = kc.full(n, 1.0)
    far[n // 10] = 5.0
    print(f"n=1e7 calling thread: plain read {8 * n / t_read1 / 1e9:5.1f} GB/s (one array), "
          f"{16 * n / t_read2 / 1e9:5.1f} GB/s (two)")
    cases = [
        ("all", lambda: kc.all(ones), lambda: kc.all(cut_ones), t_read1, 8),
        ("any", lambda: kc.any(zeros), lambda: kc.any(cut_zeros), t_read1, 8),
        ("allclose", lambda: kc.allclose(ones, twin, 1e-5, 1e-8), lambda: kc.allclose(ones, far, 1e-5, 1e-8),
         t_read2, 16),
        ("array_equal", lambda: kc.array_equal(ones, twin), lambda: kc.array_equal(ones, far), t_read2, 16),
    ]
    for name, full, cut, t_read, width in cases:
        tf = best(full, reps)
        tc = best(cut, reps)
        print(f"  {name:11} {width * n / tf / 1e9:5.1f} GB/s {t_read / tf:5.2f}x of the read; "
              f"stopped at n/10: {tc / tf:5.3f} of the full walk")


if __name__ == "__main__":
    print(f"{kc.get_num_threads()} pool workers, cheap = {kc.get_parallel_thresholds()['cheap']}")
    small_call_overhead()
    for n, reps in ((10**3, 200), (10**5, 50), (10**7, 5), (10**8, 2)):
        instances(n, reps)
    whole_array(10)
