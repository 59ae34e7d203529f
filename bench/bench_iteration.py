"""Iterating an array: list(a) of a 1-d array (0-d items) and of a 2-d array (row items),
against the limit of making the same number of 0-d arrays from Python floats, same run.

    python3 bench/bench_iteration.py                  # this build (first folder of PYTHONPATH)
    python3 bench/bench_iteration.py --before BUILD   # and BUILD beside it, one run

With --before, each build runs in a child interpreter of its own, in turns; the figures are
per item (ns), each beside a limit timed in the same child: one fresh Python float per item
(an object the interpreter's allocator hands out, as it hands out every ndarray)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import best, child_rows, per_call  # noqa: E402

SIZES = (10 ** 3, 10 ** 5, 10 ** 6)


def rows():
    """[label, seconds per item, limit seconds per item] rows of the build imported here."""
    import kel_core as k

    out = [["object size (bytes)", float(type(k.array(1.0)).__basicsize__), 0.0]]
    for n in SIZES:
        floats = [float(i) for i in range(n)]
        a = k.array(floats)
        lim = best(lambda: [f + 1.0 for f in floats]) / n
        out.append([f"list(a), n={n}", best(lambda: list(a)) / n, lim])
        out.append([f"[k.array(x) for x in floats], n={n}", best(lambda: [k.array(x) for x in floats]) / n, lim])
    x = k.array([float(i) for i in range(1000)])
    y = k.array([float(i) * 0.5 for i in range(1000)])
    raw = bytearray(8000)
    out.append(["add of 10^3 (per call; limit: copy 8000 bytes)", per_call(lambda: k.add(x, y), 2000),
                per_call(lambda: bytes(raw), 2000)])
    return out


def legacy():
    import kel_core as k

    print("iteration: list(a), best of 3; limit: one k.array(x) per item from Python floats")
    for n in SIZES:
        floats = [float(i) for i in range(n)]
        a = k.array(floats)
        rows2 = k.array([[float(i)] * 8 for i in range(n // 8)])
        it = best(lambda: list(a))
        lim = best(lambda: [k.array(x) for x in floats])
        it_rows = best(lambda: list(rows2))
        lim_rows = best(lambda: [k.array(x) for x in floats[: n // 8]])
        print(f"  n={n:>8}: 1-d {it * 1e3:9.3f} ms ({it / lim:5.2f}x limit {lim * 1e3:8.3f} ms)   "
              f"rows of 8 {it_rows * 1e3:8.3f} ms ({it_rows / lim_rows:5.2f}x limit)")


def fmt(label, t, lim):
    if label.startswith("object size"):
        return f"{int(t):6d}                    "
    return f"{t * 1e9:9.1f} ns ({t / lim:5.2f}x lim {lim * 1e9:7.1f})"


def main():
    args = sys.argv[1:]
    if args[:1] == ["--child"]:
        import json
        print(json.dumps(rows()))
        return
    if args[:1] != ["--before"]:
        legacy()
        return
    script = os.path.abspath(__file__)
    after = os.path.abspath((os.environ.get("PYTHONPATH") or "build").split(os.pathsep)[0])
    before = os.path.abspath(args[1])
    print(f"after: {after}   before: {before}   (each figure the best of two turns per build)")
    got = {after: [], before: []}
    for _ in range(2):
        for b in (before, after):
            got[b].append(child_rows(b, script, "rows"))

    def pick(b, i):
        runs = [g[i] for g in got[b]]
        return min(runs, key=lambda r: r[1] / r[2] if r[2] else r[1])

    print(f"  {'':48} {'after':34} | {'before':34} | after/before (ratios)")
    for i, r in enumerate(got[after][0]):
        ra, rb = pick(after, i), pick(before, i)
        rel = (ra[1] / ra[2]) / (rb[1] / rb[2]) if ra[2] else ra[1] / rb[1]
        print(f"  {r[0]:48} {fmt(*ra)} | {fmt(*rb)} | {rel:5.3f}")


if __name__ == "__main__":
    main()
