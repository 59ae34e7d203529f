"""Throughput of the real unary engine: sin, exp, log, sqrt, abs and floor.

For each function and size: time per element on the calling thread (every threshold set out
of reach) and on all workers (every threshold 1), and the ratio of the calling-thread time to
a plain C loop over the same C function measured in the same run. The plain loop is built
here with the same compiler flags as the module and writes into fresh memory it allocates and
frees per call, as the engine's new result does; the loop into memory already touched is
shown too. For the expensive functions the speed-up on all workers is set against
0.7 x workers.
Run: PYTHONPATH=<build dir> python3 bench/bench_math.py
"""
import array
import ctypes
import os
import subprocess
import tempfile

import kel_core as kc

from _timing import best

FUNCS = [("sin", "sin", "expensive"), ("exp", "exp", "expensive"), ("log", "log", "expensive"),
         ("sqrt", "sqrt", "medium"), ("abs", "fabs", "cheap"), ("floor", "floor", "cheap")]

C_SOURCE = r"""
#include <cmath>
#include <cstddef>
#include <cstdlib>
#define LOOP(name, fn)                                                                  \
  extern "C" void touched_##name(const double* __restrict in, double* __restrict out,   \
                                 size_t n) {                                            \
    for (size_t i = 0; i < n; ++i) out[i] = std::fn(in[i]);                             \
  }                                                                                     \
  extern "C" int fresh_##name(const double* __restrict in, size_t n) {                 \
    double* __restrict out = static_cast<double*>(std::aligned_alloc(64, (n * 8 + 63) / 64 * 64)); \
    if (!out) return -1;                                                                \
    for (size_t i = 0; i < n; ++i) out[i] = std::fn(in[i]);                             \
    int r = out[n / 2] == 12345.678;                                                    \
    std::free(out);                                                                     \
    return r;                                                                           \
  }
LOOP(sin, sin) LOOP(exp, exp) LOOP(log, log) LOOP(sqrt, sqrt) LOOP(fabs, fabs) LOOP(floor, floor)
"""


def build_plain_loops(tmp):
    src = os.path.join(tmp, "loops.cpp")
    lib = os.path.join(tmp, "loops.so")
    with open(src, "w") as f:
        f.write(C_SOURCE)
    subprocess.run(["c++", "-O3", "-ffp-contract=off", "-fno-math-errno", "-shared", "-fPIC", src, "-o", lib],
                   check=True)
    return ctypes.CDLL(lib)


def main():
    workers = kc.get_num_threads()
    saved = kc.get_parallel_thresholds()
    far = 1 << 62
    with tempfile.TemporaryDirectory() as tmp:
        lib = build_plain_loops(tmp)
        print(f"workers: {workers}; ns per element; 'loop' = plain C loop into fresh memory "
              f"(into touched memory in brackets)")
        for n, reps in [(10 ** 4, 200), (10 ** 6, 7), (10 ** 7, 3)]:
            x = kc.linspace(0.5, 1000.0, n)
            raw = array.array("d")
            raw.frombytes(x.__array_interface__["data"])
            src = (ctypes.c_double * n).from_buffer(raw)
            dst = (ctypes.c_double * n)()
            for name, cname, cls in FUNCS:
                f = getattr(kc, name)
                fresh = getattr(lib, "fresh_" + cname)
                touched = getattr(lib, "touched_" + cname)
                t_fresh = best(lambda: fresh(src, ctypes.c_size_t(n)), reps)
                t_touched = best(lambda: touched(src, dst, ctypes.c_size_t(n)), reps)
                kc.set_parallel_thresholds(cheap=far, medium=far, expensive=far)
                t_one = best(lambda: f(x), reps)
                kc.set_parallel_thresholds(cheap=1, medium=1, expensive=1)
                t_all = best(lambda: f(x), reps)
                kc.set_parallel_thresholds(**saved)
                speedup = t_one / t_all
                goal = f" goal {0.7 * workers:4.1f}x" if cls == "expensive" else ""
                print(f"n={n:>9} {name:>5} ({cls:>9})  loop {t_fresh / n * 1e9:6.2f} "
                      f"[{t_touched / n * 1e9:6.2f}] | one thread {t_one / n * 1e9:6.2f} "
                      f"({t_one / t_fresh:4.2f}x loop) | all workers {t_all / n * 1e9:6.2f} "
                      f"(speed-up {speedup:4.1f}x{goal})")


if __name__ == "__main__":
    main()
