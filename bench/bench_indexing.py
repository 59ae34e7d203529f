"""Call cost of getitem_multi with an integer key on a small array, against an empty module
function call (get_num_threads) in the same run. Goal: within 2 microseconds of it.
Run: PYTHONPATH=<build dir> python3 bench/bench_indexing.py
"""
import kel_core as kc

from _timing import per_call

a = kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
shape = a.shape
key = (1, 2)
empty = per_call(kc.get_num_threads, 20000)
ours = per_call(lambda: kc.getitem_multi(a, key, shape), 20000)
scalar = per_call(lambda: kc.getitem_scalar(a, key), 20000)
print(f"empty call {empty * 1e6:.2f} us  getitem_multi(a, (1, 2)) {ours * 1e6:.2f} us "
      f"(+{(ours - empty) * 1e6:.2f} us)  getitem_scalar {scalar * 1e6:.2f} us (+{(scalar - empty) * 1e6:.2f} us)")
