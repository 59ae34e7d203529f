"""Call cost of the random submodule: rand() and rand(10) against an empty module function
call (get_num_threads), measured in the same run; the goal is within 1 microsecond of it.
Run: PYTHONPATH=<build dir> python3 bench/bench_random.py
"""
import kel_core as kc

from _timing import per_call

R = kc.random
R.seed(1)
R.rand(10)  # the default pool exists before timing
empty = per_call(kc.get_num_threads, 200000)
print("random call cost (ns per call; extra over the empty call in brackets)")
print(f"  empty module function {empty * 1e9:.0f}")
for name, fn in [("rand()", R.rand), ("rand(10)", lambda: R.rand(10)), ("randn()", R.randn),
                 ("uniform(size=10)", lambda: R.uniform(size=10))]:
    t = per_call(fn, 200000)
    print(f"  {name:<18} {t * 1e9:.0f} [{(t - empty) * 1e9:+.0f}]")
