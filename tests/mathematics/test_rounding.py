"""round and __round__, clip (function and method), conj and conjugate."""
import pytest

import kel_core as kc
from helpers import INF, NAN, arr, bits, same, values, while_exclusive


@pytest.mark.parametrize("xs,nd,expected", [
    ([2.5, -2.5, 0.5, -0.4, 1.4999999999999998], None, [3.0, -3.0, 1.0, -0.0, 1.0]),
    ([0.125, 2.675, 1.005], 2, [0.13, 2.68, 1.0]),
    ([1.5, -1.5], 0, [2.0, -2.0]),
    ([1234.5678], -2, [1200.0]),
    ([1234.5678, -0.04], 1, [1234.6, -0.0]),
    ([2.0], 308, [INF]),
    ([0.0, 1.0, -3.0], 400, [NAN, NAN, NAN]),
    ([0.0, 1.0, -3.0], -400, [NAN, NAN, NAN]),
    ([0.0, 5.0], 2147483647, [NAN, NAN]),
    ([1.0], -2147483648, [NAN]),
])
def test_round_values(xs, nd, expected):
    got = values(kc.round(arr(xs), nd))
    assert all(same(g, e) for g, e in zip(got, expected)), got
    assert repr(values(round(arr(xs), nd) if nd is not None else arr(xs).__round__(None))) == repr(got)


@pytest.mark.parametrize("nd", [None, -300, -5, 0, 3, 300])
def test_round_keeps_nan_and_infinities(nd):
    got = values(kc.round(arr([NAN, INF, -INF]), nd))
    assert got[0] != got[0] and got[1:] == [INF, -INF]


def test_round_shapes_layouts_and_complex():
    r = kc.round(kc.array([1.26 + 3.7j]), 1)
    assert not r.is_complex and values(r) == [1.3]
    assert kc.round(kc.array(2.5), None).shape == ()
    assert kc.round(kc.zeros((2, 0)), 3).shape == (2, 0)
    a = kc.array([[1.25, 2.5, -3.5], [4.75, 0.5, 9.5]])
    assert kc.round(a.T, None).tolist() == [[1.0, 5.0], [3.0, 1.0], [-4.0, 10.0]]
    assert round(a.T, 1).tolist() == [[1.3, 4.8], [2.5, 0.5], [-3.5, 9.5]]


def test_round_arguments():
    a = arr([1.25])
    with pytest.raises(TypeError):
        kc.round(a)
    with pytest.raises(TypeError) as ei:
        kc.round(a, 2.0)
    assert ei.value.__notes__ == ["while processing 'ndigits'"]
    with pytest.raises(OverflowError):
        kc.round(a, 2 ** 31)
    with pytest.raises(TypeError) as ei:
        kc.round([1.0], 1)
    assert ei.value.__notes__ == ["while processing 'x'"]
    assert values(kc.round(x=a, ndigits=1)) == [1.3]
    with pytest.raises(TypeError):
        round(a)
    with pytest.raises(TypeError):
        round(a, None)
    assert values(a.__round__(ndigits=None)) == [1.0]
    assert kc.round.__text_signature__ == "(x, ndigits)"
    assert kc.ndarray.__round__.__text_signature__ == "($self, ndigits)"


def test_round_borrow_is_given_back_on_a_bad_ndigits():
    a = arr([1.0])
    with pytest.raises(TypeError):
        kc.round(a, "x")
    a.fill(2.0)  # would fail with "Already borrowed" if the borrow had leaked
    assert values(a) == [2.0]


# ---- clip --------------------------------------------------------------------------------------

@pytest.mark.parametrize("xs,lo,hi,expected", [
    ([-2.0, 0.5, 3.0, NAN], 0.0, 1.0, [0.0, 0.5, 1.0, 0.0]),
    ([-2.0, 3.0], NAN, 1.0, [-2.0, 1.0]),
    ([-2.0, 3.0], 0.0, NAN, [0.0, 3.0]),
    ([-2.0, 3.0, NAN], NAN, NAN, [-2.0, 3.0, NAN]),
    ([-2.0, 0.5, 9.0, NAN], 5.0, 1.0, [1.0, 1.0, 1.0, 1.0]),
    ([NAN], NAN, 4.0, [4.0]),
    ([-0.0], 0.0, 1.0, [0.0]),
    ([0.0], -0.0, 1.0, [-0.0]),
    ([1.0], 0.0, 1.0, [1.0]),
    ([5.0, -5.0], 0, 10, [5.0, 0.0]),
    ([-INF, INF], -1.0, 1.0, [-1.0, 1.0]),
])
def test_clip_values(xs, lo, hi, expected):
    got = values(kc.clip(arr(xs), lo, hi))
    assert all(same(g, e) for g, e in zip(got, expected)), got
    assert repr(values(arr(xs).clip(lo, hi))) == repr(got)


def test_clip_shapes_complex_and_errors():
    r = kc.clip(kc.array([3 + 4j, -1 - 1j]), 0.0, 2.0)
    assert not r.is_complex and values(r) == [2.0, 0.0]
    assert kc.clip(kc.array(7.0), 0.0, 1.0).tolist() == 1.0
    assert kc.clip(kc.zeros((0, 4)), 0.0, 1.0).shape == (0, 4)
    a = kc.array([[-1.0, 0.5], [2.0, 0.25]])
    assert kc.clip(a.T, 0.0, 1.0).tolist() == [[0.0, 1.0], [0.5, 0.25]]
    with pytest.raises(TypeError) as ei:
        kc.clip(a, None, 1.0)
    assert ei.value.__notes__ == ["while processing 'a_min'"]
    with pytest.raises(TypeError) as ei:
        a.clip(0.0, "x")
    assert ei.value.__notes__ == ["while processing 'a_max'"]
    with pytest.raises(TypeError):
        a.clip(0.0)
    with pytest.raises(TypeError) as ei:
        kc.clip([1.0], 0.0, 1.0)
    assert ei.value.__notes__ == ["while processing 'a'"]
    assert values(a.clip(a_min=0.0, a_max=0.3)) == [0.0, 0.3, 0.3, 0.25]
    assert kc.clip.__text_signature__ == "(a, a_min, a_max)"
    assert kc.ndarray.clip.__text_signature__ == "($self, a_min, a_max)"
    err = while_exclusive(a, lambda: a.clip(0.0, 1.0)).get("error")
    assert isinstance(err, RuntimeError) and str(err) == "Already mutably borrowed"


# ---- conj and conjugate ------------------------------------------------------------------------

@pytest.mark.parametrize("method", ["conj", "conjugate"])
def test_conjugate_complex(method):
    z = kc.array([1 + 2j, complex(3, 0.0), complex(NAN, -5.0)])
    r = getattr(z, method)()
    assert r.is_complex
    got = r.tolist()
    assert got[0] == 1 - 2j
    assert bits(got[1].imag) == bits(-0.0) and got[1].real == 3.0
    assert got[2].real != got[2].real and got[2].imag == 5.0


@pytest.mark.parametrize("method", ["conj", "conjugate"])
def test_conjugate_real_is_a_copy(method):
    a = kc.array([[1.0, -2.0], [3.0, 4.0]])
    r = getattr(a, method)()
    assert r is not a and not r.is_complex and r.tolist() == a.tolist()
    a.fill(0.0)
    assert r.tolist() == [[1.0, -2.0], [3.0, 4.0]]
    t = getattr(a.T, method)()
    assert t.shape == (2, 2)
    with pytest.raises(TypeError):
        getattr(a, method)(1)


def test_conjugate_layouts_and_docs():
    z = kc.array([[1 + 1j, 2 + 2j, 3 + 3j]]).T
    assert z.conj().tolist() == [[1 - 1j], [2 - 2j], [3 - 3j]]
    assert kc.array(1 + 1j).conj().tolist() == 1 - 1j
    assert kc.ndarray.conj.__doc__ == "共轭（复数取反虚部；实数返回自身副本）。"
    assert kc.ndarray.conj.__text_signature__ == "($self)"
    assert kc.ndarray.conjugate.__text_signature__ == "($self)"
    assert kc.ndarray.conjugate.__doc__ is None
