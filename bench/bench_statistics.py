"""Module sum and mean at 10^3 elements against an empty module call; var, std and prod
along either axis with all workers against one (goal: speedup >= 0.6 x workers); cumsum
along axis 0 on the default pool against the same work on the calling thread. Run with
PYTHONPATH=<build dir>. The ratios of sum, mean, min and max to a plain read of the same
bytes come from bench_statistics.cpp."""
import kel_core as kc

from _timing import best, per_call


def main():
    x = kc.full((1000,), 0.5)
    empty = per_call(kc.get_num_threads, 20000)
    for name in ("sum", "mean", "min", "max"):
        f = getattr(kc, name)
        t = per_call(lambda: f(x), 20000)
        print(f"{name:<5} n=1000: {t * 1e6:6.3f} us per call, empty call {empty * 1e6:6.3f} us, "
              f"difference {(t - empty) * 1e6:6.3f} us (goal <= 1)")

    workers = kc.get_num_cpus()
    old = kc.get_num_threads()
    try:
        for shape in ((1000, 10000), (10000, 1000)):
            m = kc.full(shape, 1.0000001)
            for name in ("var", "std", "prod"):
                f = getattr(kc, name)
                for axis in (0, 1):
                    kc.set_num_threads(1)
                    one = best(lambda: f(m, axis), 5)
                    kc.set_num_threads(workers)
                    many = best(lambda: f(m, axis), 5)
                    print(f"{name:<4} {shape[0]}x{shape[1]} axis {axis}: 1 worker {one * 1e3:7.2f} ms, "
                          f"{workers} workers {many * 1e3:7.2f} ms, speedup {one / many:4.2f} "
                          f"(goal >= {0.6 * workers:.1f})")
            flat = best(lambda: m.cumsum(), 5)
            for axis in (0, 1):
                t = best(lambda: m.cumsum(axis), 5)
                print(f"cumsum {shape[0]}x{shape[1]} axis {axis} (default pool) {t * 1e3:7.2f} ms, "
                      f"axis None (calling thread) {flat * 1e3:7.2f} ms, speedup {flat / t:4.2f}")
            del m
    finally:
        kc.set_num_threads(old)


if __name__ == "__main__":
    main()
