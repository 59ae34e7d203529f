"""The fixed cost of a call: small element-wise calls, reductions, sorts and getters, against
the floor of the cheapest call of the module (k.get_num_threads()), same run.

    python3 bench/bench_call_cost.py                 the build on PYTHONPATH
    python3 bench/bench_call_cost.py BUILD [BUILD...]  builds side by side: each timed in a child
                                                     interpreter of its own, taking turns over
                                                     ROUNDS rounds, the best round kept
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import per_call  # noqa: E402

ROUNDS = 5


def measure():
    import kel_core as k

    a = k.array([float(i % 97) / 7.0 + 1.0 for i in range(1000)])
    b = k.array([float(i % 89) / 5.0 + 1.0 for i in range(1000)])
    m = k.array([[float((i * 31 + j) % 101) for j in range(32)] for i in range(32)])
    mt = m.T  # column-major storage: the reductions and sorts read it through a row-major copy
    s0, s1 = k.array(1.5), k.array(2.5)
    rows = [
        ("add 10^3", lambda: k.add(a, b)), ("subtract 10^3", lambda: k.subtract(a, b)),
        ("multiply 10^3", lambda: k.multiply(a, b)), ("minimum 10^3", lambda: k.minimum(a, b)),
        ("less 10^3", lambda: k.less(a, b)), ("a < b 10^3", lambda: a < b),
        ("sqrt 10^3", lambda: k.sqrt(a)), ("maximum 10^3", lambda: k.maximum(a, b)),
        ("fmax 10^3", lambda: k.fmax(a, b)), ("fmin 10^3", lambda: k.fmin(a, b)), ("mod_ 10^3", lambda: k.mod_(a, b)),
        ("a + b 10^3", lambda: a + b), ("a * 2.0 10^3", lambda: a * 2.0), ("add 0-d", lambda: k.add(s0, s1)),
        ("sum 32x32", lambda: k.sum(m)), ("sum axis 0 32x32", lambda: k.sum(m, 0)),
        ("sum axis 1 32x32", lambda: k.sum(m, 1)), ("mean axis 0 32x32", lambda: k.mean(m, 0)),
        ("max 32x32", lambda: k.max(m)), ("max axis 0 32x32", lambda: k.max(m, 0)),
        ("max axis 1 32x32", lambda: k.max(m, 1)), ("sum axis 0 32x32 T", lambda: k.sum(mt, 0)),
        ("sort 32x32", lambda: k.sort(m)), ("argsort 32x32", lambda: k.argsort(m)),
        ("sort 32x32 T", lambda: k.sort(mt)), ("shape", lambda: a.shape), ("item", lambda: m.item(3, 4)),
        ("getitem_scalar", lambda: k.getitem_scalar(m, [3, 4])),
    ]
    out = {"floor": per_call(k.get_num_threads, 20000)}
    for name, fn in rows:
        out[name] = per_call(fn, 5000)
    return out


def side_by_side(builds):
    here = os.path.abspath(__file__)
    rounds = {b: [] for b in builds}
    for _ in range(ROUNDS):
        for b in builds:
            env = dict(os.environ, PYTHONPATH=os.path.abspath(b))
            r = subprocess.run([sys.executable, here, "--child"], env=env, capture_output=True, text=True)
            if r.returncode:
                sys.exit(f"{b}: child failed\n{r.stderr}")
            rounds[b].append(json.loads(r.stdout))
    best = {b: {k: min(r[k] for r in rounds[b]) for k in rounds[b][0]} for b in builds}
    print(f"ns per call, best of {ROUNDS} rounds of best-of-5 runs; floor: k.get_num_threads()")
    print(f"{'':>18}" + "".join(f"  {os.path.basename(os.path.dirname(os.path.abspath(b))) + '/' + os.path.basename(b):>26}"
                                 for b in builds) + ("   gain" if len(builds) > 1 else ""))
    for name in best[builds[0]]:
        cells = ""
        for b in builds:
            t, f = best[b][name], best[b]["floor"]
            cells += f"  {t * 1e9:8.1f} (+{(t - f) * 1e9:7.1f}, {t / f:5.1f}x)"
        gain = f"  {best[builds[0]][name] / best[builds[-1]][name]:5.2f}x" if len(builds) > 1 else ""
        print(f"{name:>18}{cells}{gain}")


def main():
    if sys.argv[1:] == ["--child"]:
        print(json.dumps(measure()))
        return
    if sys.argv[1:]:
        side_by_side(sys.argv[1:])
        return
    t = measure()
    floor = t.pop("floor")
    print(f"per call, best of 5 runs; floor k.get_num_threads(): {floor * 1e6:.3f} us")
    for name, v in t.items():
        print(f"  {name:>18}: {v * 1e6:8.3f} us  (+{(v - floor) * 1e6:7.3f} us over the floor, {v / floor:5.1f}x)")


if __name__ == "__main__":
    main()
