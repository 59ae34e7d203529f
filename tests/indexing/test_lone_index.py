"""A key of one index array over a 1-D array, given as the ndarray itself and as an object holding
it in `_array`: the two forms select the same elements, fail the same way and write the same
bits."""
import math
import random

import pytest

import kel_core as kc
from helpers import NAN, while_shared

INF = math.inf
BASE = [10.0, 20.0, 30.0, 40.0, 50.0]


class Wrapped:
    def __init__(self, a):
        self._array = a


FORMS = [lambda i: (i,), lambda i: (Wrapped(i),)]


def index_of(x, dim):
    """The position a value of an index array names on an axis of length dim, or None."""
    if math.isnan(x):
        return 0
    if math.isinf(x) or abs(x) >= 2.0**63:
        return None
    k = int(x)
    k = k + dim if k < 0 else k
    return k if 0 <= k < dim else None


def target(complex_):
    a = kc.array(BASE)
    if complex_:
        kc.setitem_multi(a, (slice(None),), (5,), kc.array([1.0, 2.0, 3.0, 4.0, 5.0]) * 1j + kc.array(BASE))
    return a


def parts(a):
    return a.shape, a.is_complex, a.real.tolist(), a.imag.tolist() if a.is_complex else None


def flat(values):
    out = []
    for v in values if isinstance(values, list) else [values]:
        out.extend(flat(v) if isinstance(v, list) else [v])
    return out


INDEX_ARRAYS = [
    ([0.0, 4.0, 2.0], (3,)),
    ([-1.0, -5.0, 3.0], (3,)),
    ([4.0, 4.0, 0.0, 4.0], (4,)),  # repeats
    ([2.7, -2.7, -0.5, 0.99], (4,)),  # truncated toward zero
    ([NAN, 1.0], (2,)),  # NaN names position 0
    ([1.0, 0.0, 2.0, 3.0, 4.0], (5,)),  # the target's shape, not a mask
    ([[0.0, 1.0, 2.0], [3.0, 4.0, -1.0]], (2, 3)),
    (3.0, (1,)),  # a 0-d index array keeps an axis
    ([], (0,)),
]


@pytest.mark.parametrize("complex_", [False, True])
@pytest.mark.parametrize("values, shape", INDEX_ARRAYS)
def test_gather_forms_agree(values, shape, complex_):
    a = target(complex_)
    want_re = [BASE[index_of(x, 5)] for x in flat(values)]
    for transposed in (False, True):
        idx = kc.array(values)
        if transposed and idx.ndim == 2:
            idx = kc.transpose(kc.transpose(idx).copy())  # same values, column-major storage
        got = [kc.getitem_multi(a, form(idx), [5]) for form in FORMS]
        assert parts(got[0]) == parts(got[1])
        assert got[0].shape == shape and kc.flatten(got[0].real).tolist() == want_re
        assert got[0].is_complex == complex_


def test_gather_whole_mask_and_self_key():
    a = kc.array(BASE)
    m = kc.array([1.0, 0.0, 1.0, 0.0, 1.0])
    for form in FORMS:
        assert kc.getitem_multi(a, form(m), [5]).tolist() == [10.0, 30.0, 50.0]
    s = kc.array([2.0, 0.0, 1.0])
    for form in FORMS:
        assert kc.getitem_multi(s, form(s), [3]).tolist() == [1.0, 2.0, 0.0]  # the target as its own key


BAD = [[5.0], [-6.0], [1e300], [-1e300], [INF], [-INF], [0.0, 2.0**63], [1.0, 2.0, 3.0, 7.0]]


@pytest.mark.parametrize("values", BAD)
def test_bounds_failures_agree(values):
    a = target(True)
    before = parts(a)
    for form in FORMS:
        with pytest.raises(IndexError, match="^Index out of bounds$"):
            kc.getitem_multi(a, form(kc.array(values)), [5])
        with pytest.raises(IndexError, match="^Index out of bounds$"):
            # the bounds are tested before the sizes
            kc.setitem_multi(a, form(kc.array(values)), [5], kc.array([1.0] * (len(values) + 1)))
    assert parts(a) == before


def test_empty_target():
    e = kc.zeros((0,))
    for form in FORMS:
        assert kc.getitem_multi(e, form(kc.array([])), [0]).shape == (0,)
        kc.setitem_multi(e, form(kc.array([])), [0], 1.0)
        with pytest.raises(IndexError, match="^Index out of bounds$"):
            kc.getitem_multi(e, form(kc.array([0.0])), [0])
        with pytest.raises(IndexError, match="^Index out of bounds$"):
            kc.setitem_multi(e, form(kc.array([NAN])), [0], 1.0)


VALUES = [
    lambda n: 9.0,
    lambda n: 7,
    lambda n: True,
    lambda n: -0.0,
    lambda n: 1 + 2j,
    lambda n: kc.array([float(100 + k) for k in range(n)]),
    lambda n: kc.array([3.5]),
    lambda n: kc.array([complex(k, -k) for k in range(n)]),
    lambda n: [float(-k) for k in range(n)],  # a list: converted, so never read in place
]


@pytest.mark.parametrize("complex_", [False, True])
@pytest.mark.parametrize("make", VALUES)
@pytest.mark.parametrize("values, shape", INDEX_ARRAYS)
def test_scatter_forms_agree(values, shape, make, complex_):
    idx = kc.array(values)
    n = len(flat(values))
    done = []
    for form in FORMS:
        a = target(complex_)
        kc.setitem_multi(a, form(idx), [5], make(n))
        done.append(parts(a))
    assert done[0] == done[1]
    # the last write to an element stays; a real value clears the imaginary part it writes
    v = make(n)
    v = v.tolist() if isinstance(v, kc.ndarray) else v if isinstance(v, list) else [v]
    v = v * n if len(v) == 1 else v
    want_re = list(BASE)
    want_im = [1.0, 2.0, 3.0, 4.0, 5.0] if complex_ else [0.0] * 5
    for k, x in enumerate(flat(values)):
        want_re[index_of(x, 5)] = complex(v[k]).real
        want_im[index_of(x, 5)] = complex(v[k]).imag
    assert done[0][2] == want_re
    assert done[0][3] == (want_im if done[0][1] else None)


def test_scatter_size_failure_agrees():
    idx = kc.array([0.0, 2.0, 2.0])
    for form in FORMS:
        a = target(False)
        with pytest.raises(ValueError) as e:
            kc.setitem_multi(a, form(idx), [5], kc.array([1.0, 2.0]))
        assert str(e.value) == "could not broadcast input array of size 2 into selection of size 3"
        assert parts(a) == parts(target(False))


def test_empty_key_with_a_complex_value_still_makes_the_target_complex():
    for form in FORMS:
        a = kc.array(BASE)
        kc.setitem_multi(a, form(kc.array([])), [5], 2j)
        assert a.is_complex and a.imag.tolist() == [0.0] * 5 and a.real.tolist() == BASE


def test_scatter_values_that_are_the_target_or_the_key():
    idx = kc.array([4.0, 0.0, 4.0, 1.0, -2.0])
    results = []
    for form in FORMS:
        a = kc.array(BASE)
        kc.setitem_multi(a, form(idx), [5], a)  # the value as it was before the writes
        results.append(a.tolist())
    assert results[0] == results[1] == [20.0, 40.0, 30.0, 50.0, 30.0]
    for form in FORMS:
        a = kc.array(BASE)
        kc.setitem_multi(a, form(idx), [5], idx)
        assert a.tolist() == [0.0, 1.0, 30.0, -2.0, 4.0]
    for form in FORMS:
        s = kc.array([2.0, 0.0, 1.0])
        kc.setitem_multi(s, form(s), [3], kc.array([7.0, 8.0, 9.0]))  # the key read before any write
        assert s.tolist() == [8.0, 9.0, 7.0]


def test_scatter_with_the_index_array_borrowed_elsewhere():
    a = kc.array(BASE)
    idx = kc.array([1.0, 3.0])
    box = while_shared(idx, lambda: kc.setitem_multi(a, (idx,), [5], kc.array([6.0, 7.0])))
    assert box == {"value": None} and a.tolist() == [10.0, 6.0, 30.0, 7.0, 50.0]


@pytest.mark.parametrize("n, dim", [(1024, 50), (1025, 50), (5000, 300000), (70000, 300000)])
@pytest.mark.parametrize("one_value", [False, True])
def test_long_keys_keep_the_last_write(n, dim, one_value):
    """Keys longer than a block of converted indices, over targets below and past the cache."""
    rng = random.Random(n)
    idx = [float(rng.randrange(-dim, dim)) for _ in range(n)]
    for k in range(0, n - 40, 89):
        idx[k + 1 + k % 31] = idx[k]
    values = kc.arange(0.0, float(n), 1.0)
    results = []
    for form in FORMS:
        t = kc.zeros((dim,))
        kc.setitem_multi(t, form(kc.array(idx)), [dim], 2.5 if one_value else values)
        results.append(t.tolist())
        got = kc.getitem_multi(t, form(kc.array(idx)), [dim])
        assert got.tolist() == [results[-1][index_of(x, dim)] for x in idx]
    want = [0.0] * dim
    for k, x in enumerate(idx):
        want[index_of(x, dim)] = 2.5 if one_value else float(k)
    assert results[0] == results[1] == want
    bad = kc.array(idx[:-1] + [float(dim)])
    t = kc.zeros((dim,))
    for form in FORMS:
        with pytest.raises(IndexError, match="^Index out of bounds$"):
            kc.setitem_multi(t, form(bad), [dim], 1.0)
    assert kc.count_nonzero(t) == 0
