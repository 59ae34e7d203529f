"""Complex modulus, convolution, correlation, polynomial arithmetic and real transforms, each
against the limit that bounds it, timed in the same child (median of five rounds):
- abs of complex 10^6: one pass that reads both parts and writes a new result (plain C loop
  into fresh memory);
- convolve, correlate, polymul: the n m rounded multiplications and additions alone, in vector
  registers with no memory traffic (plain C loop on this processor's widest vectors);
- polyadd, polysub 10^4: an empty module call plus a plain C loop that writes the result;
- rfft, irfft 2^20: the complex transform of 2^19 values (what a half-length route must do);
  the complex transform of 2^20 values is shown beside it.
The products (dot, matmul) are in linalg."""
import array
import ctypes
import os

import kel_core as kc

from ._common import S, native
from ._decl import Case, Timer, bench

LIMITS = r"""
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


def limits_lib():
    lib = native(LIMITS, ["-O3", "-march=native", "-ffp-contract=off"])
    lib.read_pass.restype = ctypes.c_double
    lib.mul_add_work.restype = ctypes.c_double
    return lib


def openblas():
    for d in ("/usr/lib/x86_64-linux-gnu/openblas-pthread", "/usr/lib/x86_64-linux-gnu", "/usr/lib"):
        for name in ("libopenblas.so.0", "libopenblas.so"):
            if os.path.exists(os.path.join(d, name)):
                return ctypes.CDLL(os.path.join(d, name))
    raise RuntimeError("OpenBLAS not found")


def vals(n, seed):
    s, out = seed, []
    for _ in range(n):
        s = (s * 6364136223846793005 + 1442695040888963407) % 2 ** 64
        out.append((s >> 11) / 2 ** 53 - 0.5)
    return out


def buf(xs):
    a = array.array("d", xs)
    return a, (ctypes.c_double * len(a)).from_buffer(a)


N6 = 10**6
P = 10**4
F = 1 << 20


@bench("signal/products", rounds=5, cases=[
    Case("abs complex 1e6, limit one pass", lambda s: kc.abs(s.z),
         lambda s: s.lib.fresh_pass(s.cre, s.cim, ctypes.c_size_t(N6)), timer=Timer(9)),
    Case("convolve full 1e6 x 100, limit mul+add work", lambda s: kc.convolve(s.x, s.v), lambda s: s.work(N6 * 100),
         timer=Timer(7)),
    Case("correlate valid 1e6 x 100, limit mul+add work", lambda s: kc.correlate(s.x, s.v),
         lambda s: s.work(N6 * 100), timer=Timer(7)),
    Case("polymul 1e4 x 1e4, limit mul+add work", lambda s: kc.polymul(s.P, s.Q), lambda s: s.work(P * P),
         timer=Timer(7)),
    Case("polyadd 1e4, limit call + pass", lambda s: kc.polyadd(s.P, s.Q), lambda s: s.empty_and_pass(),
         timer=Timer(200)),
    Case("polysub 1e4, limit call + pass", lambda s: kc.polysub(s.P, s.Q), lambda s: s.empty_and_pass(),
         timer=Timer(200))])
def products(_):
    lib = limits_lib()
    re, im = vals(N6, 1), vals(N6, 2)
    s = S(lib=lib, z=kc.array([complex(a, b) for a, b in zip(re, im)]), x=kc.array(re), v=kc.array(vals(100, 9)))
    s.held = [buf(re), buf(im)]
    s.cre, s.cim = s.held[0][1], s.held[1][1]
    fac = buf([1.0 - 1e-9 * k for k in range(256)])
    s.held.append(fac)
    s.work = lambda terms: lib.mul_add_work(fac[1], ctypes.c_size_t(terms))
    pa, pb = vals(P, 10), vals(P, 11)
    s.P, s.Q = kc.array(pa), kc.array(pb)
    cpa, cpb = buf(pa), buf(pb)
    s.held += [cpa, cpb]

    def empty_and_pass():
        kc.get_num_threads()
        lib.fresh_sum(cpa[1], cpb[1], ctypes.c_size_t(P))
    s.empty_and_pass = empty_and_pass
    return s


@bench("signal/fft", rounds=5, timer=Timer(9), limits={"half": lambda s: kc.py_fft_ndarray(s.h)}, cases=[
    Case("rfft 2^20, limit fft 2^19", lambda s: kc.py_rfft_ndarray(s.sig), "half"),
    Case("irfft 2^20, limit fft 2^19", lambda s: kc.py_irfft_ndarray(s.half, None), "half"),
    Case("(fft 2^20, complex), limit fft 2^19", lambda s: kc.py_fft_ndarray(s.full), "half")])
def fft(_):
    s = S(sig=kc.array(vals(F, 12)),
          half=kc.array([complex(a, b) for a, b in zip(vals(F // 2 + 1, 13), vals(F // 2 + 1, 14))]),
          h=kc.array([complex(a, b) for a, b in zip(vals(F // 2, 15), vals(F // 2, 16))]),
          full=kc.array([complex(a, b) for a, b in zip(vals(F, 17), vals(F, 18))]))
    kc.py_rfft_ndarray(s.sig)
    kc.py_irfft_ndarray(s.half, None)
    kc.py_fft_ndarray(s.h)
    kc.py_fft_ndarray(s.full)
    return s
