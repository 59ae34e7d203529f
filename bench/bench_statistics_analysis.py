"""histogram, bincount, digitize, median, percentile and cov at 10^3 values against an empty
module call (goal: within a few us). Run with PYTHONPATH=<build dir>; the large-size ratios
and the pool speedups come from bench_statistics_analysis.cpp."""
import kel_core as kc

from _timing import per_call


def main():
    x = kc.array([float((i * 37) % 1000) for i in range(1000)])
    m = kc.array([[float((i * 7 + j) % 13) for j in range(100)] for i in range(10)])
    bins = kc.array([float(v) for v in range(0, 1000, 10)])
    empty = per_call(kc.get_num_threads, 20000)
    calls = {
        "histogram": lambda: kc.histogram(x, 100),
        "bincount": lambda: kc.bincount(x),
        "digitize": lambda: kc.digitize(x, bins),
        "median": lambda: kc.median(x),
        "percentile": lambda: kc.percentile(x, 30.0),
        "nansum": lambda: kc.nansum(x),
        "cov 10x100": lambda: kc.cov(m),
    }
    for name, f in calls.items():
        t = per_call(f, 5000)
        print(f"{name:<11} n=1000: {t * 1e6:7.3f} us per call, empty call {empty * 1e6:6.3f} us, "
              f"difference {(t - empty) * 1e6:7.3f} us")


if __name__ == "__main__":
    main()
