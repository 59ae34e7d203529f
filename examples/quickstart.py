"""A short tour of kel_core: build arrays, compute with them, reshape, solve, draw, save and load."""
import math
import os
import tempfile

import kel_core as qz

# Creation and arithmetic, with broadcasting and complex values
a = qz.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
print("a =", a)
print("shape", a.shape, "dtype", a.dtype)
b = qz.linspace(0.0, 1.0, 3)
print("a + b (broadcast) =", (a + b).tolist())
print("a * 2 - 1 =", (a * 2 - 1).tolist())
print("a > 2.5 =", (a > 2.5).tolist())
z = qz.array([1 + 2j, 3 - 1j])
print("complex product", (z * z).tolist())

# Reductions along an axis
print("sum over axis 0 =", qz.sum(a, 0).tolist(), "- mean of each row =", qz.mean(a, 1).tolist())
print("std of all = %.6f" % qz.std(a).item(), "- std of each column =", qz.std(a, 0).tolist())

# Mathematics, sorting and sets
print("sqrt(a) =", qz.sqrt(a).tolist())
print("sort([3, 1, 2]) =", qz.sort(qz.array([3.0, 1.0, 2.0])).tolist())
print("unique([2, 1, 2, 3]) =", qz.unique(qz.array([2.0, 1.0, 2.0, 3.0])).tolist())
print("maximum(a, 3.5) =", qz.maximum(a, qz.array(3.5)).tolist(), "- all close to a + 1e-9:",
      qz.allclose(a, a + 1e-9, 1e-05, 1e-08), "- any nan:", qz.isnan(a).any())

# Shape manipulation
r = qz.reshape(qz.arange(0.0, 6.0, 1.0), (3, 2))
print("reshape(arange(6), (3, 2)) =", r.tolist())
print("concatenate([a, a], 0) shape", qz.concatenate([a, a], 0).shape)
print("transpose(a) =", qz.transpose(a).tolist())

# A subscript over two axes (a[1, ::-1]) and a choice by condition
print("a[1, ::-1] =", qz.getitem_multi(a, (1, slice(None, None, -1)), a.shape).tolist())
print("where(a > 3, a, 0) =", qz.where(a > 3.0, a, qz.zeros_like(a)).tolist())

# Linear algebra: a solve and a matrix product
m = qz.array([[2.0, 1.0], [1.0, 3.0]])
x = qz.linalg.solve(m, qz.array([4.0, 7.0]))
print("solve([[2, 1], [1, 3]], [4, 7]) =", x.tolist())
print("matmul(a, transpose(a)) =", qz.linalg.matmul(a, qz.transpose(a)).tolist())

# A seeded generator: the same seed gives the same draws
g = qz.random.Generator(42)
print("Generator(42): random(3) =", g.random(3).tolist())
print("  integers(0, 10, 5) =", g.integers(0, 10, 5).tolist(), "- normal(0, 1, 2) =", g.normal(0.0, 1.0, 2).tolist())

# Files: one array in .npy, several in .npz, in a temporary folder
with tempfile.TemporaryDirectory() as folder:
    one = os.path.join(folder, "a.npy")
    qz.save_npy(one, a)
    print(".npy round trip equal:", qz.array_equal(qz.load_npy(one), a))
    many = os.path.join(folder, "ab.npz")
    qz.savez_npz(many, [a, b], ["a", "b"])
    loaded = dict(qz.load_npz(many))
    print(".npz round trip: keys", sorted(loaded), "- b =", loaded["b"].tolist())

# The buffer protocol: the values as a memoryview without a copy
view = memoryview(a)
print("memoryview: format", view.format, "shape", view.shape, "first row", view.tolist()[0])

# The FFT
c = qz.array([math.cos(2 * math.pi * k / 8) for k in range(8)])
spectrum = qz.py_fft_ndarray(c).tolist()
print("fft of a cosine, bin 1 = %.6f" % spectrum[1].real)

# The worker pool takes large element-wise calls
big = qz.arange(0.0, 1_000_000.0, 1.0)
total = (big * 2.0).tolist()[-1]
print("pool workers", qz.get_num_threads(), "- last of 2*arange(1e6):", total)
