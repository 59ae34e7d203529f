"""Module-level sort, argsort, unique and isin, and the scaling of the 2-D sort with the
worker count. Run with PYTHONPATH=<build dir>. The ratios to std::stable_sort come from
bench_sorting.cpp (same data kinds, single-threaded)."""
import random

import kel_core as kc

from _timing import best


def report(what, n, t):
    print(f"{what:<40} n={n:<9} {t * 1e3:9.1f} ms  {n / t / 1e6:7.1f} Melem/s")


def main():
    rng = random.Random(1)
    for n in (10**6, 10**7):
        a = kc.array([rng.random() for _ in range(n)])
        reps = 3 if n <= 10**6 else 1
        report("sort 1-D", n, best(lambda: kc.sort(a), reps))
        report("argsort 1-D", n, best(lambda: kc.argsort(a), reps))
        del a

    rows, length = 1000, 10000
    m = kc.array([[rng.random() for _ in range(length)] for _ in range(rows)])
    workers = kc.get_num_cpus()
    old = kc.get_num_threads()
    try:
        for name, f in (("sort 1000x10000 axis -1", kc.sort), ("argsort 1000x10000 axis -1", kc.argsort)):
            kc.set_num_threads(1)
            t1 = best(lambda: f(m), 2)
            kc.set_num_threads(workers)
            tn = best(lambda: f(m), 3)
            report(name + ", 1 worker", rows * length, t1)
            report(name + f", {workers} workers", rows * length, tn)
            print(f"{'':<40} speed-up {t1 / tn:.2f} = {t1 / tn / workers:.2f} x workers (goal >= 0.6)")
    finally:
        kc.set_num_threads(old)
    del m

    n = 10**7
    u = kc.array([float(rng.randrange(1000)) for _ in range(n)])
    report("unique, 1000 distinct", n, best(lambda: kc.unique(u), 1))
    for k in (10, 10**5):
        t = kc.array([float(rng.randrange(2000)) for _ in range(k)])
        report(f"isin against {k} values", n, best(lambda: kc.isin(u, t), 2))


if __name__ == "__main__":
    main()
