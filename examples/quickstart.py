"""A short tour of kel_core: build arrays, compute with them, sort and transform."""
import math

import kel_core as qz

a = qz.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
print("a =", a)
print("shape", a.shape, "dtype", a.dtype)

b = qz.linspace(0.0, 1.0, 3)
print("a + b (broadcast) =", (a + b).tolist())
print("a * 2 - 1 =", (a * 2 - 1).tolist())
print("a > 2.5 =", (a > 2.5).tolist())

z = qz.array([1 + 2j, 3 - 1j])
print("complex product", (z * z).tolist())

print("sqrt(a) =", qz.sqrt(a).tolist())
print("sort([3, 1, 2]) =", qz.sort(qz.array([3.0, 1.0, 2.0])).tolist())
print("unique([2, 1, 2, 3]) =", qz.unique(qz.array([2.0, 1.0, 2.0, 3.0])).tolist())
print("maximum(a, 3.5) =", qz.maximum(a, qz.array(3.5)).tolist(), "- all close to a + 1e-9:",
      qz.allclose(a, a + 1e-9, 1e-05, 1e-08), "- any nan:", qz.isnan(a).any())

x = qz.array([math.cos(2 * math.pi * k / 8) for k in range(8)])
spectrum = qz.py_fft_ndarray(x).tolist()
print("fft of a cosine, bin 1 = %.6f" % spectrum[1].real)

big = qz.arange(0.0, 1_000_000.0, 1.0)
total = (big * 2.0).tolist()[-1]
print("pool workers", qz.get_num_threads(), "- last of 2*arange(1e6):", total)
