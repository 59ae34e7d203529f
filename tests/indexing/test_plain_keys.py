"""Keys of plain ints and slices (None or int bounds) given as a tuple, against the same keys as a
tuple subclass, which the general conversion reads item by item, and against the same picks made
on Python lists: the same shapes, bits, errors and texts."""
import itertools
import math
import random
import struct

import pytest

import kel_core as kc
from helpers import NAN, Indexy, notes, packed

BIG = 2**63 - 1


class Key(tuple):
    pass


ENTRIES = [
    slice(None), slice(None, None, -1), slice(1, None, 2), slice(-2, None, -3), slice(5, 1),
    slice(1, 5, -1), slice(100, -100, -1), slice(-100, 100), slice(BIG, -BIG - 1, -1),
    slice(-BIG - 1, BIG, BIG), slice(None, None, -BIG - 1), slice(None, None, BIG), slice(0, 0),
    slice(-1, None), slice(None, -1, 2), 0, -1, 1, 2, -3,
]


def flat_values(n, complex_):
    base = [0.5 * k - 3.0 for k in range(n)]
    for k, special in ((1, -0.0), (3, NAN), (5, math.inf)):
        if k < n:
            base[k] = special
    return [complex(v, -2.0 * k) for k, v in enumerate(base)] if complex_ else base


def target(shape, complex_, transposed):
    vals = flat_values(math.prod(shape), complex_)
    a = kc.reshape(kc.array(vals), shape)
    if transposed:
        a = kc.transpose(kc.transpose(a).copy())  # same values, the axes' storage order reversed
    return a, vals


def picked(vals, shape, key):
    """(shape, row-major values) of what the key selects, read with Python's own int and slice
    rules; IndexError for an int outside its axis."""
    axes, out_shape = [], []
    for i, dim in enumerate(shape):
        e = key[i] if i < len(key) else slice(None)
        if isinstance(e, slice):
            r = range(*e.indices(dim))
            axes.append(r)
            out_shape.append(len(r))
        else:
            k = e + dim if e < 0 else e
            if not 0 <= k < dim:
                raise IndexError("Index out of bounds")
            axes.append([k])
    strides = [math.prod(shape[i + 1:]) for i in range(len(shape))]
    return tuple(out_shape), [vals[sum(p * s for p, s in zip(c, strides))] for c in itertools.product(*axes)]


def pack(values):
    return struct.pack(f"<{len(values)}d", *values)


def parts(r):
    im = packed(r.imag) if r.is_complex else None
    return type(r), r.shape, packed(r.real), im


def keys_for(shape, count):
    rng = random.Random(hash(shape) & 0xFFFF)
    out = [()]
    for _ in range(count):
        n = rng.randint(1, len(shape))
        out.append(tuple(rng.choice(ENTRIES) for _ in range(n)))
    return out


SHAPES = [(7,), (4, 5), (3, 4, 5), (2, 3, 2, 3), (2, 1, 3, 1, 2), (130, 140)]


@pytest.mark.parametrize("transposed", [False, True])
@pytest.mark.parametrize("complex_", [False, True])
@pytest.mark.parametrize("shape", SHAPES)
def test_plain_keys_agree_with_the_general_road_and_with_lists(shape, complex_, transposed):
    a, vals = target(shape, complex_, transposed)
    for key in keys_for(shape, 40 if len(shape) > 1 or shape[0] < 100 else 10):
        try:
            want_shape, want = picked(vals, shape, key)
        except IndexError:
            for k in (key, Key(key)):
                with pytest.raises(IndexError) as e:
                    kc.getitem_multi(a, k, list(shape))
                assert str(e.value) == "Index out of bounds" and notes(e.value) == []
            continue
        lean = kc.getitem_multi(a, key, list(shape))
        assert parts(lean) == parts(kc.getitem_multi(a, Key(key), list(shape))), key
        assert parts(lean) == parts(kc.getitem_multi(a, key, tuple(shape))), key
        assert lean.shape == want_shape and packed(lean.real) == pack([v.real for v in want]), key
        assert lean.is_complex == complex_
        if complex_:
            assert packed(lean.imag) == pack([v.imag for v in want]), key


def test_results_are_new_arrays():
    a, _ = target((4, 5), True, False)
    before = parts(a)
    for key in [(), (slice(None),), (1, 2), (slice(None, None, -1), 3)]:
        r = kc.getitem_multi(a, key, [4, 5])
        kc.setitem_multi(r, (), list(r.shape), 9.0)
        assert parts(a) == before
    z = kc.array(2.5)
    r = kc.getitem_multi(z, (), [])
    assert r.shape == () and r.tolist() == 2.5


@pytest.mark.parametrize(
    "key, exc, text",
    [
        ((slice(None, None, 0),), ValueError, "slice step cannot be zero"),
        ((7, slice(None, None, 0)), ValueError, "slice step cannot be zero"),  # entries before bounds
        ((slice(0, 0, 0), 9), ValueError, "slice step cannot be zero"),
        ((3, slice(None)), IndexError, "Index out of bounds"),
        ((0, -5), IndexError, "Index out of bounds"),
        ((slice(None), slice(None), 0), IndexError, "Index out of bounds"),  # more entries than axes
        ((slice(None), slice(None), slice(None)), IndexError, "Index out of bounds"),
        ((2**63,), TypeError, "Unsupported index type: int"),
        ((0, -(2**63) - 1), TypeError, "Unsupported index type: int"),
        ((2**63, slice(None, None, 0)), TypeError, "Unsupported index type: int"),
        ((slice(2**64, None),), OverflowError, "int too big to convert"),
        ((0, slice(None, -(2**64))), OverflowError, "int too big to convert"),
        ((slice(None, None, 2**63),), OverflowError, "int too big to convert"),
        ((slice(0, 1.5),), TypeError, "'float' object cannot be interpreted as an integer"),
        ((0, None), TypeError, "Unsupported index type: NoneType"),
        ((slice(None), "a", slice(None, None, 0)), TypeError, "Unsupported index type: str"),
    ],
)
def test_key_errors_agree(key, exc, text):
    a, _ = target((3, 4), False, False)
    before = parts(a)
    for k in (key, Key(key)):
        with pytest.raises(exc) as e:
            kc.getitem_multi(a, k, [3, 4])
        assert type(e.value) is exc and str(e.value) == text and notes(e.value) == []
    assert parts(a) == before


@pytest.mark.parametrize(
    "shape, exc, text, note",
    [
        ([3, 5], ValueError, "shape [3, 5] does not match array shape [3, 4]", False),
        ((3,), ValueError, "shape [3] does not match array shape [3, 4]", False),
        ([3, 4, 1], ValueError, "shape [3, 4, 1] does not match array shape [3, 4]", False),
        ([3, -4], OverflowError, None, True),
        ([3, 2**64], OverflowError, None, True),
        ([3, 4.0], TypeError, None, True),
        ("34", TypeError, None, True),
    ],
)
def test_shape_errors_agree(shape, exc, text, note):
    a, _ = target((3, 4), False, False)
    for k in ((0, slice(None)), Key((0, slice(None))), (slice(None, None, 0),)):
        with pytest.raises(exc) as e:
            kc.getitem_multi(a, k, shape)
        assert type(e.value) is exc and (text is None or str(e.value) == text)
        assert notes(e.value) == (["while processing 'shape'"] if note else [])


def test_shapes_of_other_int_forms_are_read_too():
    a, _ = target((3, 4), False, False)
    b, _ = target((1, 4), False, False)
    assert parts(kc.getitem_multi(b, (0, slice(1, None)), [True, 4])) == parts(kc.getitem_multi(b, (0, slice(1, None)), [1, 4]))
    want = parts(kc.getitem_multi(a, (1, slice(None, None, -1)), [3, 4]))
    for shape in ([Indexy(3), 4], range(3, 5), (3, 4), [3, True + 3]):
        assert parts(kc.getitem_multi(a, (1, slice(None, None, -1)), shape)) == want


def test_borrowed_target(exclusive):
    a, _ = target((3, 4), False, False)
    box = exclusive(a, lambda: kc.getitem_multi(a, (slice(None), 1), [3, 4]))
    assert str(box["error"]) == "Already mutably borrowed"
