"""Iterating an array: list(a) of a 1-d array (0-d items) and of a 2-d array (row items),
against the limit of making the same number of 0-d arrays from Python floats, same run."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import best  # noqa: E402

import kel_core as k  # noqa: E402


def main():
    print("iteration: list(a), best of 3; limit: one k.array(x) per item from Python floats")
    for n in (10 ** 3, 10 ** 5, 10 ** 6):
        floats = [float(i) for i in range(n)]
        a = k.array(floats)
        rows = k.array([[float(i)] * 8 for i in range(n // 8)])
        it = best(lambda: list(a))
        lim = best(lambda: [k.array(x) for x in floats])
        it_rows = best(lambda: list(rows))
        lim_rows = best(lambda: [k.array(x) for x in floats[: n // 8]])
        print(f"  n={n:>8}: 1-d {it * 1e3:9.3f} ms ({it / lim:5.2f}x limit {lim * 1e3:8.3f} ms)   "
              f"rows of 8 {it_rows * 1e3:8.3f} ms ({it_rows / lim_rows:5.2f}x limit)")


if __name__ == "__main__":
    main()
