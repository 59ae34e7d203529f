"""Small closed forms and products against an empty module call (goal: within 1 microsecond),
and the stacked inverse of 10^6 matrices against one worker (goal: speed-up >= 0.6 x workers,
values identical for every worker count). Run with PYTHONPATH=<build dir>. The large products
against cblas_dgemm are in bench_linalg.cpp."""
import random

import kel_core as kc

from _timing import best, per_call

L = kc.linalg


def main():
    empty = per_call(kc.get_num_threads, 200000)
    print(f"{'empty module call':<28} {empty * 1e9:8.0f} ns")
    for n in (2, 3):
        a = kc.array([[float(i * n + j + 1) + (i == j) * 10 for j in range(n)] for i in range(n)])
        for name, fn in (("matmul", lambda: L.matmul(a, a)), ("dot", lambda: L.dot(a, a)),
                         ("det", lambda: L.det(a)), ("inv", lambda: L.inv(a))):
            t = per_call(fn, 200000)
            print(f"{name + f' {n}x{n}':<28} {t * 1e9:8.0f} ns  above empty {(t - empty) * 1e9:6.0f} ns")

    rng = random.Random(3)
    k = 10**6
    stack = kc.array([[[rng.uniform(-1, 1) for _ in range(2)] for _ in range(2)] for _ in range(k)])
    workers = kc.get_num_cpus()
    old = kc.get_num_threads()
    try:
        kc.set_num_threads(1)
        one = best(lambda: L.inv(stack), 5)
        ref = L.inv(stack).tolist()
        kc.set_num_threads(workers)
        many = best(lambda: L.inv(stack), 5)
        same = L.inv(stack).tolist() == ref
    finally:
        kc.set_num_threads(old)
    print(f"{'stacked inv 10^6':<28} 1 worker {one * 1e3:7.1f} ms  {workers} workers {many * 1e3:7.1f} ms  "
          f"speed-up {one / many:.2f} ({one / many / workers:.2f} x workers)  identical {same}")


if __name__ == "__main__":
    main()
