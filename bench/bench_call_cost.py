"""The fixed cost of a call: small element-wise calls, reductions, sorts and getters, against
the floor of the cheapest call of the module (k.get_num_threads()), same run."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import per_call  # noqa: E402

import kel_core as k  # noqa: E402


def main():
    a = k.array([float(i % 97) / 7.0 + 1.0 for i in range(1000)])
    b = k.array([float(i % 89) / 5.0 + 1.0 for i in range(1000)])
    m = k.array([[float((i * 31 + j) % 101) for j in range(32)] for i in range(32)])
    floor = per_call(k.get_num_threads, 20000)
    rows = [
        ("add 10^3", lambda: k.add(a, b)), ("multiply 10^3", lambda: k.multiply(a, b)),
        ("sqrt 10^3", lambda: k.sqrt(a)), ("maximum 10^3", lambda: k.maximum(a, b)),
        ("fmax 10^3", lambda: k.fmax(a, b)), ("mod_ 10^3", lambda: k.mod_(a, b)),
        ("a + b 10^3", lambda: a + b), ("sum 32x32", lambda: k.sum(m)), ("sum axis 0 32x32", lambda: k.sum(m, 0)),
        ("sort 32x32", lambda: k.sort(m)), ("shape", lambda: a.shape), ("item", lambda: m.item(3, 4)),
        ("getitem_scalar", lambda: k.getitem_scalar(m, [3, 4])),
    ]
    print(f"per call, best of 5 runs; floor k.get_num_threads(): {floor * 1e6:.3f} us")
    for name, fn in rows:
        t = per_call(fn, 5000)
        print(f"  {name:>18}: {t * 1e6:8.3f} us  (+{(t - floor) * 1e6:7.3f} us over the floor, {t / floor:5.1f}x)")


if __name__ == "__main__":
    main()
