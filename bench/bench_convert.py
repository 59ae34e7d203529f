"""Conversion of Python data and creation speed.

Times array() over a flat list of floats and a nested list of rows, against
list(map(float, flat)) over the same elements in the same run, and zeros() against the
bare allocation of the same bytes (bytearray of that size).
Run: PYTHONPATH=<build dir> python3 bench/bench_convert.py
"""

import kel_core as kc

from _timing import best


def conversion(n_rows, n_cols, reps):
    flat = [float(i) * 0.5 for i in range(n_rows * n_cols)]
    nested = [flat[r * n_cols:(r + 1) * n_cols] for r in range(n_rows)]
    n = len(flat)
    base = best(lambda: list(map(float, flat)), reps)
    t_flat = best(lambda: kc.array(flat), reps)
    t_nest = best(lambda: kc.array(nested), reps)
    t_build = best(lambda: kc.build_array(flat), reps)
    print(f"n={n:>9}  map(float) {base / n * 1e9:6.2f} ns/el | "
          f"array flat {t_flat / n * 1e9:6.2f} ns/el ({t_flat / base:4.2f}x) | "
          f"array {n_rows}x{n_cols} {t_nest / n * 1e9:6.2f} ns/el ({t_nest / base:4.2f}x) | "
          f"build_array flat {t_build / n * 1e9:6.2f} ns/el ({t_build / base:4.2f}x)")


def creation(n, reps):
    t_alloc = best(lambda: bytearray(8 * n), reps)
    t_zeros = best(lambda: kc.zeros(n), reps)
    t_ones = best(lambda: kc.ones(n), reps)
    t_ar = best(lambda: kc.arange(0, n), reps)
    t_lin = best(lambda: kc.linspace(0, 1, n), reps)
    gb = 8 * n / 1e9
    print(f"n={n:>9}  bytearray {gb / t_alloc:7.2f} GB/s | zeros {gb / t_zeros:7.2f} GB/s "
          f"({t_zeros / t_alloc:4.2f}x) | ones {gb / t_ones:6.2f} GB/s | arange {gb / t_ar:6.2f} GB/s | "
          f"linspace {gb / t_lin:6.2f} GB/s")


if __name__ == "__main__":
    print("array() against list(map(float, flat)) over the same elements")
    for rows, cols, reps in [(10, 100, 200), (100, 1000, 20), (1000, 1000, 5)]:
        conversion(rows, cols, reps)
    print("creation against a zeroed allocation of the same bytes")
    for n, reps in [(10**4, 200), (10**6, 20), (10**8, 2)]:
        creation(n, reps)
