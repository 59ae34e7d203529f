"""convolve, correlate, unwrap, cross, base_repr and the module body's first polymul."""
import pytest

import kel_core as kc
from helpers import INF, NAN, arr, bits, mixed_magnitudes, values

PERIOD = 6.283185307179587


@pytest.mark.parametrize("f,a,v,mode,expected", [
    ("convolve", [1, 2, 3], [0, 1, 0.5], "full", [0, 1, 2.5, 4, 1.5]),
    ("convolve", [1, 2, 3], [0, 1, 0.5], "same", [1, 2.5, 4]),
    ("convolve", [1, 2, 3], [0, 1, 0.5], "valid", [2.5]),
    ("correlate", [1, 2, 3], [0, 1, 0.5], "valid", [3.5]),
    ("correlate", [1, 2, 3], [0, 1, 0.5], "same", [2, 3.5, 3]),
    ("correlate", [1, 2, 3], [0, 1, 0.5], "full", [0.5, 2, 3.5, 3, 0]),
    ("convolve", [1, 1], [1, 2, 3, 4, 5], "full", [1, 3, 5, 7, 9, 5]),
    ("convolve", [1, 1], [1, 2, 3, 4, 5], "same", [5, 7]),
    ("convolve", [1, 1], [1, 2, 3, 4, 5], "valid", [3, 5, 7, 9]),
    ("convolve", [1, 2, 3, 4, 5], [1, 1], "same", [1, 3, 5, 7, 9]),
    ("convolve", [1, 2, 3, 4, 5], [1, 1], "valid", [3, 5, 7, 9]),
    ("convolve", [1, 2, 3, 4], [1, 10, 100, 1000], "same", [12, 123, 1234, 2340]),
    ("correlate", [1, 2, 3, 4, 5], [1, 0, -1], "valid", [-2, -2, -2]),
    ("convolve", [2], [3], "full", [6]),
    ("convolve", [2], [3], "same", [6]),
    ("convolve", [2], [3], "valid", [6]),
])
def test_modes_and_windows(f, a, v, mode, expected):
    r = getattr(kc, f)(arr(map(float, a)), arr(map(float, v)), mode)
    assert r.shape == (len(expected),)
    assert values(r) == [float(e) for e in expected]


def test_default_modes_and_flattening():
    a, v = arr([1.0, 2.0, 3.0]), arr([0.0, 1.0, 0.5])
    assert values(kc.convolve(a, v)) == [0.0, 1.0, 2.5, 4.0, 1.5]
    assert values(kc.correlate(a, v)) == [3.5]
    m = kc.array([[1.0, 2.0], [3.0, 4.0]])
    assert values(kc.convolve(m, kc.array(1.0))) == [1.0, 2.0, 3.0, 4.0]
    assert values(kc.convolve(m.T, arr([1.0]), mode="full")) == [1.0, 3.0, 2.0, 4.0]
    r = kc.convolve(kc.array([1 + 5j, 2 - 1j]), kc.array([1j + 1]))
    assert not r.is_complex and values(r) == [1.0, 2.0]


def test_inf_and_nan_are_summed_as_they_come():
    r = values(kc.convolve(arr([1.0, 0.0]), arr([INF, 1.0])))
    assert r[0] == INF and r[1] != r[1] and r[2] == 0.0


def test_empty_inputs_and_unknown_modes():
    e = kc.zeros((0,))
    for f in (kc.convolve, kc.correlate):
        for mode in ("full", "same", "valid", "Bogus"):
            assert f(e, arr([1.0]), mode).shape == (0,)
            assert f(arr([1.0]), e, mode).shape == (0,)
    for mode in ("Full", "VALID", ""):
        with pytest.raises(ValueError) as ei:
            kc.convolve(arr([1.0]), arr([1.0]), mode)
        assert str(ei.value) == "unsupported mode: " + mode
    with pytest.raises(TypeError) as ei:
        kc.correlate(arr([1.0]), arr([1.0]), None)
    assert ei.value.__notes__ == ["while processing 'mode'"]
    with pytest.raises(TypeError) as ei:
        kc.convolve(arr([1.0]), [1.0])
    assert ei.value.__notes__ == ["while processing 'v'"]
    assert kc.convolve.__text_signature__ == '(a, v, mode="full")'
    assert kc.correlate.__text_signature__ == '(a, v, mode="valid")'


# ---- unwrap ----------------------------------------------------------------------------------

@pytest.mark.parametrize("p,kw,expected", [
    ([0, 3, 6.5], {}, [0, 3, 0.21681469282041288]),
    ([0, 6, 12], {}, [0, -0.2831853071795871, -0.5663706143591742]),
    ([0, 10], {}, [0, 3.716814692820413]),
    ([0, 3.141592653589793, 0], {}, [0, 3.141592653589793, 0]),
    ([0, 3.1415926535897936, 0], {"discont": 3.141592653589793}, [0, 3.1415926535897936 - PERIOD, 0]),
    ([0, 5, 10, 1], {"period": 4.0}, [0, 1, 2, -3]),
    ([0, 5, 10, 1], {"period": 4.0, "discont": 6.0}, [0, 5, 10, 5]),
    ([0, NAN, 7], {}, [0, NAN, 7]),
    ([0, -4, -8], {"discont": None}, [0, -4 + PERIOD, -8 + 2 * PERIOD]),
    ([5.0], {}, [5.0]),
])
def test_unwrap_one_axis(p, kw, expected):
    r = kc.unwrap(arr(map(float, p)), **kw)
    assert repr(values(r)) == repr([float(e) for e in expected])


def test_unwrap_axes():
    p = kc.array([[0.0, 0.0], [6.0, 6.0]])
    assert kc.unwrap(p).tolist() == [[0.0, 0.0], [6.0, 6.0]]
    assert kc.unwrap(p, axis=0).tolist() == [[0.0, 0.0], [6.0 - PERIOD, 6.0 - PERIOD]]
    assert kc.unwrap(p, axis=-2).tolist() == kc.unwrap(p, axis=0).tolist()
    q = kc.array([[[0.0, 4.0], [1.0, 5.0]], [[2.0, 6.0], [3.0, 7.0]]])
    r = kc.unwrap(q, None, 2, 4.0).tolist()
    assert r == [[[0.0, 0.0], [1.0, 1.0]], [[2.0, 2.0], [3.0, 3.0]]]
    t = kc.unwrap(kc.array([[0.0, 6.0, 12.0], [1.0, 1.0, 7.5]]).T, axis=0)
    assert t.tolist() == [[0.0, 1.0], [6.0 - PERIOD, 1.0], [12.0 - 2 * PERIOD, 7.5 - PERIOD]]


def test_unwrap_short_and_empty_axes_and_complex():
    assert kc.unwrap(kc.array([[9.0, 0.0]]), axis=0).tolist() == [[9.0, 0.0]]
    e = kc.unwrap(kc.zeros((0, 3)))
    assert e.shape == (0, 3)
    r = kc.unwrap(kc.array([0.0 + 1j, 6.0 - 1j]))
    assert not r.is_complex and values(r) == [0.0, 6.0 - PERIOD]
    z = kc.unwrap(kc.array(2.0 + 3j), axis=12)
    assert z.is_complex and z.tolist() == 2.0 + 3j


def test_unwrap_errors():
    p = arr([0.0, 1.0])
    for axis in (1, -2, 5):
        with pytest.raises(ValueError):
            kc.unwrap(p, axis=axis)
    with pytest.raises(TypeError) as ei:
        kc.unwrap(p, axis=None)
    assert ei.value.__notes__ == ["while processing 'axis'"]
    with pytest.raises(TypeError) as ei:
        kc.unwrap(p, period=None)
    assert ei.value.__notes__ == ["while processing 'period'"]
    with pytest.raises(TypeError) as ei:
        kc.unwrap(p, discont="x")
    assert ei.value.__notes__ == ["while processing 'discont'"]
    with pytest.raises(OverflowError):
        kc.unwrap(p, axis=2 ** 70)
    assert kc.unwrap.__doc__ == "相位解卷绕，沿指定轴"
    assert kc.unwrap.__text_signature__ == "(p, discont=None, axis=..., period=6.283185307179587)"


# ---- cross -----------------------------------------------------------------------------------

@pytest.mark.parametrize("a,b,expected", [
    ([1, 2, 3], [4, 5, 6], [-3, 6, -3]),
    ([1, 0, 0], [0, 1, 0], [0, 0, 1]),
    ([0, 1, 0], [1, 0, 0], [0, 0, -1]),
    ([2, 2, 2], [3, 3, 3], [0, 0, 0]),
])
def test_cross(a, b, expected):
    assert values(kc.cross(arr(map(float, a)), arr(map(float, b)))) == [float(e) for e in expected]


def test_cross_shapes_complex_and_errors():
    r = kc.cross(kc.array([[1.0, 2.0, 3.0]]), arr([4.0, 5.0, 6.0]))
    assert r.shape == (3,) and values(r) == [-3.0, 6.0, -3.0]
    r = kc.cross(kc.array([[1.0], [2.0], [3.0]]), kc.array([4 + 1j, 5 + 0j, 6 - 2j]))
    assert not r.is_complex and values(r) == [-3.0, 6.0, -3.0]
    for bad in (kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]), arr([1.0, 2.0]), kc.array(1.0)):
        with pytest.raises(ValueError, match="^Cross product requires 3-element vectors$"):
            kc.cross(bad, arr([1.0, 2.0, 3.0]))
        with pytest.raises(ValueError, match="^Cross product requires 3-element vectors$"):
            kc.cross(arr([1.0, 2.0, 3.0]), bad)


# ---- base_repr ---------------------------------------------------------------------------------

@pytest.mark.parametrize("args,expected", [
    ((10,), "1010"), ((255, 16), "FF"), ((35, 36), "Z"), ((36, 36), "10"), ((-5, 2, 3), "-000101"),
    ((0,), "0"), ((0, 2, 2), "000"), ((7, 10, 2), "007"), ((-2 ** 63, 16), "-8" + "0" * 15),
    ((2 ** 63 - 1, 36), "1Y2P0IJ32E8E7"), ((5, 1), ""), ((5, 0), ""), ((5, 37), ""), ((5, 2 ** 32 - 1), ""),
    ((True, 2), "1"),
])
def test_base_repr(args, expected):
    assert kc.base_repr(*args) == expected


def test_base_repr_keywords_and_doc():
    assert kc.base_repr(number=-10, base=3, padding=1) == "-0101"
    assert kc.base_repr.__doc__ == "将整数转换为给定进制的字符串"


def test_base_repr_errors():
    with pytest.raises(OverflowError) as ei:
        kc.base_repr(5, -2)
    assert ei.value.__notes__ == ["while processing 'base'"]
    with pytest.raises(OverflowError) as ei:
        kc.base_repr(5, 2 ** 32)
    assert str(ei.value) == "out of range integral type conversion attempted"
    with pytest.raises(TypeError) as ei:
        kc.base_repr(2.0)
    assert ei.value.__notes__ == ["while processing 'number'"]
    with pytest.raises(TypeError):
        kc.base_repr(None)
    with pytest.raises(OverflowError):
        kc.base_repr(2 ** 63)
    with pytest.raises(TypeError) as ei:
        kc.base_repr(5, 2, 1.5)
    assert ei.value.__notes__ == ["while processing 'padding'"]
    with pytest.raises(OverflowError):
        kc.base_repr(5, 2, -1)


@pytest.mark.parametrize("padding", [2 ** 64 - 1, 2 ** 63, 2 ** 63 - 2, 2 ** 62])
def test_base_repr_huge_padding_is_refused(padding):
    with pytest.raises(MemoryError):
        kc.base_repr(-5, 2, padding)


def test_base_repr_long_padding():
    s = kc.base_repr(3, 2, 100000)
    assert len(s) == 100002 and s.endswith("011") and set(s[:-2]) == {"0"}


# ---- polymul (the module body's first) --------------------------------------------------------

def test_first_polymul():
    import kel_core
    assert kel_core.__all__.count("polymul") >= 1
    f = kc.polymul
    if f.__text_signature__ != "(a1, a2)":
        pytest.skip("replaced by the polynomial subsystem's polymul")
    assert values(f(arr([1.0, 2.0]), arr([1.0, 3.0]))) == [1.0, 5.0, 6.0]
    assert f(kc.zeros((0,)), arr([1.0])).shape == (0,)
    assert f(arr([1.0]), kc.zeros((0,))).shape == (0,)
    assert values(f(arr([0.0, 1.0]), arr([INF, 1.0]))) == [0.0, INF, 1.0]
    assert values(f(arr([-0.0, 2.0]), arr([NAN, 1.0])))[0] == 0.0
    r = values(f(arr([NAN, 1.0]), arr([1.0])))
    assert r[0] != r[0] and r[1] == 1.0
    assert values(f(kc.array([[1.0, 1.0]]), kc.array([1.0 + 4j, -1.0]))) == [1.0, 0.0, -1.0]
    assert f.__doc__ == "多项式乘法（系数按幂次降序），等价于离散卷积。"


def _full_reference(a, v):
    f = [0.0] * (len(a) + len(v) - 1)
    for i, x in enumerate(a):
        for j, y in enumerate(v):
            f[i + j] = f[i + j] + y * x
    return f


@pytest.mark.parametrize("n,m", [(1000, 100), (100, 1000), (257, 257), (70, 3), (3, 70), (130, 1), (65, 64)])
def test_every_output_keeps_the_order_of_its_sum(n, m):
    a, v = mixed_magnitudes(n, n), mixed_magnitudes(m, 7 * m + 1)
    a[0], v[-1] = -0.0, -0.0
    full = _full_reference(a, v)
    lo, hi = min(n, m), max(n, m)
    windows = {"full": full, "same": full[(m - 1) // 2:(m - 1) // 2 + n], "valid": full[lo - 1:hi]}
    rev = _full_reference(a, v[::-1])
    corr = {"full": rev, "same": rev[(m - 1) // 2:(m - 1) // 2 + n], "valid": rev[lo - 1:hi]}
    # a transposed a (read through a copy) gives the same values
    ka, kv = kc.array(a), kc.array(v)
    h = (n + 1) // 2
    sa = kc.array([[a[i], a[i + h] if i + h < n else 0.0] for i in range(h)]).T if n % 2 == 0 else ka
    for mode in ("full", "same", "valid"):
        assert [bits(x) for x in values(kc.convolve(ka, kv, mode))] == [bits(x) for x in windows[mode]]
        assert [bits(x) for x in values(kc.convolve(sa, kv, mode))] == [bits(x) for x in windows[mode]]
        assert [bits(x) for x in values(kc.correlate(ka, kv, mode))] == [bits(x) for x in corr[mode]]


def test_infinities_and_nan_in_either_sequence_are_summed_in_order():
    a, v, w = mixed_magnitudes(300, 3), mixed_magnitudes(40, 4), mixed_magnitudes(40, 5)
    a[7], a[150], v[5] = INF, NAN, -INF
    for x, y in ((a, v), (v, a), (a[:40], v), (a, w), (w, a)):
        got = values(kc.convolve(kc.array(x), kc.array(y)))
        assert [repr(g) for g in got] == [repr(w) for w in _full_reference(x, y)]
