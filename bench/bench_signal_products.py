"""Complex modulus, vector dot, complex and transposed matrix products, convolution,
correlation, polynomial arithmetic and real transforms, for one or more builds side by side.

    python3 bench/bench_signal_products.py [BUILD_DIR ...]   (default: the first folder of PYTHONPATH)

Each build runs in a child interpreter of its own, the builds taking turns over five rounds;
a figure is the median of the rounds (each round the best of several calls). Every child also
times, on the same data, the limit that bounds each case, and prints the case's ratio to it:
- abs of complex 10^6: one pass that reads both parts and writes a new result (plain C loop
  into fresh memory);
- dot 10^6: one pass of reads over both vectors (plain C loop, eight partial sums);
- matmul: cblas_dgemm called directly on ready buffers (the four real products of the complex
  case; the transposed operand passed as a transpose flag);
- convolve, correlate, polymul: the n m rounded multiplications and additions alone, in vector
  registers with no memory traffic (plain C loop on this processor's widest vectors);
- polyadd, polysub 10^4: an empty module call plus a plain C loop that writes the result;
- rfft, irfft 2^20: the complex transform of 2^19 values (what a half-length route must do);
  the complex transform of 2^20 values is shown beside it.
A second build is reported as the gain of the first over it (its time / the first's)."""
import json
import os
import statistics
import subprocess
import sys
import tempfile

ROUNDS = 5

C_SOURCE = r"""
#include <cstddef>
#include <cstdlib>
extern "C" int fresh_pass(const double* __restrict a, const double* __restrict b, size_t n) {
  double* __restrict out = static_cast<double*>(std::aligned_alloc(64, (n * 8 + 63) / 64 * 64));
  if (!out) return -1;
  for (size_t i = 0; i < n; ++i) out[i] = a[i] + b[i];
  int r = out[n / 2] == 12345.678;
  std::free(out);
  return r;
}
extern "C" double read_pass(const double* __restrict a, const double* __restrict b, size_t n) {
  double s[8] = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int l = 0; l < 8; ++l) s[l] += a[i + l] + b[i + l];
  for (; i < n; ++i) s[0] += a[i] + b[i];
  return s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
}
typedef double V __attribute__((vector_size(64)));
// terms rounded multiply-adds: 8 independent vector sums of 8 lanes, one factor per step.
extern "C" double mul_add_work(const double* c, size_t terms) {
  V acc[8] = {}, x[8];
  for (int j = 0; j < 8; ++j) x[j] = V{} + (1.0 + j * 1e-3);
  for (size_t t = 0; t < terms / 64; ++t) {
    const V ct = V{} + c[t & 255];
    for (int j = 0; j < 8; ++j) acc[j] = acc[j] + x[j] * ct;
  }
  double r = 0;
  for (int j = 0; j < 8; ++j) for (int l = 0; l < 8; ++l) r += acc[j][l];
  return r;
}
extern "C" int fresh_sum(const double* __restrict a, const double* __restrict b, size_t n) {
  double* __restrict out = static_cast<double*>(std::aligned_alloc(64, (n * 8 + 63) / 64 * 64));
  if (!out) return -1;
  for (size_t i = 0; i < n; ++i) out[i] = b[i] + (a[i] + 0.0);
  int r = out[n / 2] == 12345.678;
  std::free(out);
  return r;
}
"""

CHILD = r"""
import array, ctypes, json, math, sys, time
import kel_core as kc
L = kc.linalg
lib = ctypes.CDLL(sys.argv[1])
lib.read_pass.restype = ctypes.c_double
lib.mul_add_work.restype = ctypes.c_double
blas = ctypes.CDLL(sys.argv[2])

def best(fn, reps):
    t = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter(); fn(); t = min(t, time.perf_counter() - t0)
    return t

def vals(n, seed):
    s = seed; out = []
    for _ in range(n):
        s = (s * 6364136223846793005 + 1442695040888963407) % 2 ** 64
        out.append((s >> 11) / 2 ** 53 - 0.5)
    return out

def buf(xs):
    a = array.array("d", xs)
    return a, (ctypes.c_double * len(a)).from_buffer(a)

out = {}
n = 10 ** 6
re, im = vals(n, 1), vals(n, 2)
z = kc.array([complex(a, b) for a, b in zip(re, im)])
_, cre = buf(re); _, cim = buf(im)
out["abs complex 1e6"] = (best(lambda: kc.abs(z), 9), best(lambda: lib.fresh_pass(cre, cim, ctypes.c_size_t(n)), 9))
x, y = kc.array(re), kc.array(im)
out["dot 1e6"] = (best(lambda: L.dot(x, y), 15), best(lambda: lib.read_pass(cre, cim, ctypes.c_size_t(n)), 15))

# cblas_dgemm(order, ta, tb, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc): 101 row-major, 111/112 no/trans
dg = blas.cblas_dgemm
dg.argtypes = [ctypes.c_int] * 6 + [ctypes.c_double, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int,
                                   ctypes.c_double, ctypes.c_void_p, ctypes.c_int]
def direct(ta, m, a, b, c):
    dg(101, 112 if ta else 111, 111, m, m, m, 1.0, ctypes.addressof(a), m, ctypes.addressof(b), m, 0.0, ctypes.addressof(c), m)
m = 300
parts = [vals(m * m, s) for s in (3, 4, 5, 6)]
A = kc.array([[complex(parts[0][i * m + j], parts[1][i * m + j]) for j in range(m)] for i in range(m)])
B = kc.array([[complex(parts[2][i * m + j], parts[3][i * m + j]) for j in range(m)] for i in range(m)])
bufs = [buf(p)[1] for p in parts]
outs = [buf([0.0] * (m * m))[1] for _ in range(4)]
L.matmul(A, B)
def four():
    for k, (p, q) in enumerate(((0, 2), (1, 3), (0, 3), (1, 2))):
        direct(False, m, bufs[p], bufs[q], outs[k])
out["matmul complex 300"] = (best(lambda: L.matmul(A, B), 25), best(four, 25))
m = 1000
ta, tb = vals(m * m, 7), vals(m * m, 8)
T = kc.array([ta[i * m:(i + 1) * m] for i in range(m)]).T
Bm = kc.array([tb[i * m:(i + 1) * m] for i in range(m)])
ba, bb, bc = buf(ta)[1], buf(tb)[1], buf([0.0] * (m * m))[1]
out["matmul transposed 1000"] = (best(lambda: L.matmul(T, Bm), 9), best(lambda: direct(True, m, ba, bb, bc), 9))

fac, cfac = buf([1.0 - 1e-9 * k for k in range(256)])
def work(terms):
    return lambda: lib.mul_add_work(cfac, ctypes.c_size_t(terms))
v = kc.array(vals(100, 9))
out["convolve full 1e6 x 100"] = (best(lambda: kc.convolve(x, v), 7), best(work(n * 100), 7))
out["correlate valid 1e6 x 100"] = (best(lambda: kc.correlate(x, v), 7), best(work(n * 100), 7))
p = 10 ** 4
pa, pb = vals(p, 10), vals(p, 11)
P, Q = kc.array(pa), kc.array(pb)
out["polymul 1e4 x 1e4"] = (best(lambda: kc.polymul(P, Q), 7), best(work(p * p), 7))
_, cpa = buf(pa); _, cpb = buf(pb)
def empty_and_pass():
    kc.get_num_threads(); lib.fresh_sum(cpa, cpb, ctypes.c_size_t(p))
for name in ("polyadd", "polysub"):
    f = getattr(kc, name)
    out[name + " 1e4"] = (best(lambda: f(P, Q), 200), best(empty_and_pass, 200))

N = 1 << 20
sig = kc.array(vals(N, 12))
half = kc.array([complex(a, b) for a, b in zip(vals(N // 2 + 1, 13), vals(N // 2 + 1, 14))])
h = kc.array([complex(a, b) for a, b in zip(vals(N // 2, 15), vals(N // 2, 16))])
full = kc.array([complex(a, b) for a, b in zip(vals(N, 17), vals(N, 18))])
kc.py_rfft_ndarray(sig); kc.py_irfft_ndarray(half, None); kc.py_fft_ndarray(h); kc.py_fft_ndarray(full)
t_half = best(lambda: kc.py_fft_ndarray(h), 9)
out["rfft 2^20"] = (best(lambda: kc.py_rfft_ndarray(sig), 9), t_half)
out["irfft 2^20"] = (best(lambda: kc.py_irfft_ndarray(half, None), 9), t_half)
out["(fft 2^20, complex)"] = (best(lambda: kc.py_fft_ndarray(full), 9), t_half)
print(json.dumps(out))
"""

LIMITS = {"abs complex 1e6": "one pass", "dot 1e6": "read pass", "matmul complex 300": "4 x dgemm",
          "matmul transposed 1000": "dgemm", "convolve full 1e6 x 100": "mul+add work",
          "correlate valid 1e6 x 100": "mul+add work", "polymul 1e4 x 1e4": "mul+add work",
          "polyadd 1e4": "call + pass", "polysub 1e4": "call + pass", "rfft 2^20": "fft 2^19",
          "irfft 2^20": "fft 2^19", "(fft 2^20, complex)": "fft 2^19"}


def find_openblas():
    for d in ("/usr/lib/x86_64-linux-gnu/openblas-pthread", "/usr/lib/x86_64-linux-gnu", "/usr/lib"):
        for name in ("libopenblas.so.0", "libopenblas.so"):
            if os.path.exists(os.path.join(d, name)):
                return os.path.join(d, name)
    raise SystemExit("OpenBLAS not found")


def main():
    builds = sys.argv[1:] or [(os.environ.get("PYTHONPATH") or "build").split(os.pathsep)[0]]
    with tempfile.TemporaryDirectory() as tmp:
        src, lib = os.path.join(tmp, "limits.cpp"), os.path.join(tmp, "limits.so")
        with open(src, "w") as f:
            f.write(C_SOURCE)
        subprocess.run(["c++", "-O3", "-march=native", "-ffp-contract=off", "-shared", "-fPIC", src, "-o", lib],
                       check=True)
        blas = find_openblas()
        rounds = {b: [] for b in builds}
        for _ in range(ROUNDS):
            for b in builds:
                env = dict(os.environ, PYTHONPATH=os.path.abspath(b))
                r = subprocess.run([sys.executable, "-c", CHILD, lib, blas], env=env, capture_output=True, text=True,
                                   check=True)
                rounds[b].append(json.loads(r.stdout))
    med = {b: {k: tuple(statistics.median(r[k][i] for r in rounds[b]) for i in (0, 1)) for k in rounds[b][0]}
           for b in builds}
    print(f"median of {ROUNDS} rounds (each the best of several calls); ratio = time / limit")
    for b in builds:
        print(f"{b}:")
        for k, (t, lim) in med[b].items():
            print(f"  {k:<28} {t * 1e3:9.3f} ms   limit ({LIMITS[k]}) {lim * 1e3:8.3f} ms   ratio {t / lim:6.2f}")
    first = builds[0]
    for b in builds[1:]:
        print(f"gain of {first} over {b} (its time / ours):")
        for k in med[first]:
            print(f"  {k:<28} {med[b][k][0] / med[first][k][0]:6.2f}x")


if __name__ == "__main__":
    main()
