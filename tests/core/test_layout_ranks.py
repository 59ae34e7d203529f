"""Arrays of every rank around the inline room of shapes (a few axes inline, more on the heap)
and complex arrays through their imaginary part: shapes, strided walks, copies, reductions."""
import math
import struct

import pytest

import kel_core as kc
from helpers import values

RANKS = [0, 1, 4, 5, 8, 9, 32]


def shape_of(nd):
    # Sizes 1..3 keep the element count small at 32 axes while leaving real strides.
    return tuple((2, 3, 1)[i % 3] if i < 12 else 1 for i in range(nd))


def count(shape):
    return math.prod(shape)


def floats(n, base=0.0):
    return [base + 0.25 * i - 1.5 for i in range(n)]


def row_major_index(idx, shape):
    f = 0
    for i, s in zip(idx, shape):
        f = f * s + i
    return f


def unravel(f, shape):
    idx = []
    for s in reversed(shape):
        idx.append(f % s)
        f //= s
    return tuple(reversed(idx))


def flat(a):
    return list(struct.unpack(f"<{a.size}d", a.__array_interface__["data"]))


@pytest.mark.parametrize("nd", RANKS)
def test_shape_reshape_copy_and_reduction(nd):
    shape = shape_of(nd)
    n = count(shape)
    vals = floats(n)
    a = kc.reshape(kc.array(vals), shape)
    assert a.shape == shape and a.ndim == nd and a.size == n
    assert flat(a) == vals
    c = (a).copy()
    assert c.shape == shape and flat(c) == vals
    back = kc.reshape(a, (n,))
    assert back.shape == (n,) and flat(back) == vals
    assert kc.sum(a).tolist() == math.fsum(vals)
    assert kc.add(a, a).shape == shape and flat(kc.add(a, a)) == [2 * v for v in vals]


@pytest.mark.parametrize("nd", RANKS)
def test_transpose_walks_reversed_strides(nd):
    shape = shape_of(nd)
    n = count(shape)
    vals = floats(n)
    a = kc.reshape(kc.array(vals), shape)
    t = kc.transpose(a)
    rshape = tuple(reversed(shape))
    assert t.shape == rshape and a.T.shape == rshape
    # element t[j] is a[reversed j]; the row-major copy walks the transposed strides
    want = [vals[row_major_index(tuple(reversed(unravel(f, rshape))), shape)] for f in range(n)]
    assert values(t) == want
    assert flat((t).copy()) == want
    tt = kc.transpose(t)
    assert tt.shape == shape and flat((tt).copy()) == vals


@pytest.mark.parametrize("nd", [5, 8, 9, 32])
def test_axis_reduction_past_the_inline_room(nd):
    shape = shape_of(nd)
    vals = floats(count(shape))
    a = kc.reshape(kc.array(vals), shape)
    s = kc.sum(a, axis=0)
    assert s.shape == shape[1:]
    rest = count(shape[1:])
    assert flat(s) == [math.fsum(vals[i * rest + j] for i in range(shape[0])) for j in range(rest)]
    e = kc.expand_dims(a, 0)
    assert e.shape == (1,) + shape and kc.squeeze(e).shape == tuple(d for d in shape if d != 1)


@pytest.mark.parametrize("nd", RANKS)
def test_complex_parts_through_every_rank(nd):
    shape = shape_of(nd)
    n = count(shape)
    re, im = floats(n), floats(n, 7.0)
    r = kc.reshape(kc.array(re), shape)
    z = kc.add(r, kc.multiply(kc.reshape(kc.array(im), shape), kc.array(1j)))  # real -> complex promotion
    assert z.is_complex is True and r.is_complex is False
    assert z.shape == shape and flat(z.real) == re and flat(z.imag) == im
    c = (z).copy()
    assert c.is_complex is True and flat(c.imag) == im
    t = (kc.transpose(z)).copy()
    assert t.is_complex is True and flat(kc.transpose(t).imag) == im
    conj = z.conj()
    assert flat(conj.imag) == [-v for v in im] and flat(conj.real) == re
    zc = r.astype("complex")
    assert zc.is_complex is True and flat(zc.imag) == [0.0] * n and flat(zc.real) == re
    assert flat(z.astype("complex").imag) == im
    back = z.astype("float64")
    assert back.is_complex is False and flat(back) == re


def test_complex_round_trips_and_promotion_paths():
    z = kc.array([1 + 2j, -3.5 - 0.5j, 4.0])
    assert z.is_complex is True
    assert z.tolist() == [1 + 2j, -3.5 - 0.5j, 4 + 0j]
    assert (z).copy().tolist() == z.tolist()
    assert list(z)[1].is_complex is True and list(z)[1].tolist() == -3.5 - 0.5j
    r = kc.array([1.0, 2.0, 3.0])
    assert r.is_complex is False and r.imag.tolist() == [0.0, 0.0, 0.0]
    w = kc.multiply(r, kc.array(1j))
    assert w.is_complex is True and w.tolist() == [1j, 2j, 3j]
    s = kc.add(z, r)
    assert s.tolist() == [2 + 2j, -1.5 - 0.5j, 7 + 0j]
    assert kc.sum(z.imag).tolist() == 1.5 and kc.sum(z.real).tolist() == 1.5
    assert kc.reshape(z, (3, 1)).imag.tolist() == [[2.0], [-0.5], [0.0]]
    assert kc.sqrt(kc.add(kc.array([-4.0, 4.0]), kc.array(0j))).tolist() == [2j, 2 + 0j]


@pytest.mark.parametrize("rows, fails", [(344944824400, False), (344944824401, True)])
def test_iteration_bound_of_a_long_axis_of_empty_rows(rows, fails):
    # Captured from the build before the value shrank: the bound does not move with it.
    a = kc.zeros((rows, 0))
    if fails:
        with pytest.raises(MemoryError):
            iter(a)
    else:
        assert next(iter(a)).shape == (0,)
