import cmath
import math
import threading

import pytest

import kel_core as kc

FUNCS = ["py_fft_ndarray", "py_ifft_ndarray", "py_rfft_ndarray", "py_irfft_ndarray"]


def signal(n, seed=1):
    # Deterministic complex values in [-0.5, 0.5).
    s = seed * 2654435761 % 2**32 or 1
    out = []
    for _ in range(n):
        vals = []
        for _ in range(2):
            s = (1103515245 * s + 12345) % 2**31
            vals.append(s / 2**31 - 0.5)
        out.append(complex(*vals))
    return out


def dft(x, sign=-1):
    n = len(x)
    w = [cmath.exp(sign * 2j * math.pi * k / n) for k in range(n)]
    return [sum(x[j] * w[(j * k) % n] for j in range(n)) for k in range(n)]


def rel_err(got, want):
    num = math.fsum(abs(g - w) ** 2 for g, w in zip(got, want))
    den = math.fsum(abs(w) ** 2 for w in want)
    return math.sqrt(num / den) if den else math.sqrt(num)


def bound(n):
    # Python's own expected values carry rounding error of their own (about 1e-16 per term).
    return 8e-16 * max(1.0, math.log2(n))


def test_registration_and_signatures():
    names = kc.__all__
    i = names.index("py_fft_ndarray")
    assert names[i:i + 4] == FUNCS
    for name in FUNCS[:3]:
        f = getattr(kc, name)
        assert f.__text_signature__ == "(a)"
        assert f.__doc__ is None  # signature line and "--" only
    assert kc.py_irfft_ndarray.__text_signature__ == "(a, n)"


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 7, 8, 12, 16, 31, 60, 64, 97, 100, 128, 210, 243, 625, 1009])
def test_fft_and_ifft_match_direct_sum(n):
    x = signal(n, n)
    a = kc.array(x)
    got = kc.py_fft_ndarray(a).tolist()
    assert len(got) == n
    assert rel_err(got, dft(x, -1)) < bound(n)
    inv = kc.py_ifft_ndarray(a).tolist()
    assert rel_err(inv, [v / n for v in dft(x, +1)]) < bound(n)


@pytest.mark.parametrize("n", [65521, 1 << 16, 720720, 3**9, 5**7, 1000003])
def test_large_lengths_round_trip_and_tone(n):
    # Powers of two, highly composite, smooth, and primes well past the direct sum's reach.
    x = signal(n, 7)
    back = kc.py_ifft_ndarray(kc.py_fft_ndarray(kc.array(x))).tolist()
    assert rel_err(back, x) < 2 * bound(n)
    # exp(2 pi i 3 j / n) has all its energy in bin 3.
    tone = [cmath.exp(2j * math.pi * ((3 * j) % n) / n) for j in range(n)]
    spec = kc.py_fft_ndarray(kc.array(tone)).tolist()
    assert abs(spec[3] - n) < 1e-9 * n
    assert max(abs(v) for k, v in enumerate(spec) if k != 3) < 1e-9 * n


def test_real_input_and_known_values():
    got = kc.py_fft_ndarray(kc.array([1.0, 2.0, 3.0, 4.0]))
    assert got.dtype == "complex128"
    assert got.tolist() == [10, -2 + 2j, -2, -2 - 2j]
    inv = kc.py_ifft_ndarray(kc.array([10.0, 0.0, 0.0, 0.0]))
    assert inv.tolist() == [2.5, 2.5, 2.5, 2.5]
    assert inv.dtype == "complex128"


@pytest.mark.parametrize("n,v", [(3, 5.0), (7, 13.0), (5, 7.0)])
def test_inverse_scaling_multiplies_by_one_reciprocal(n, v):
    # An impulse transforms exactly to a constant; v * (1/n) differs from v / n here.
    assert v * (1.0 / n) != v / n
    out = kc.py_ifft_ndarray(kc.array([complex(v, v)] + [0.0] * (n - 1))).tolist()
    assert out == [complex(v * (1.0 / n), v * (1.0 / n))] * n
    real = kc.py_irfft_ndarray(kc.array([v]), n).tolist()
    assert real == [v * (1.0 / n)] * n


def test_flattening_2d_and_0d():
    rows = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    got = kc.py_fft_ndarray(kc.array(rows))
    assert got.shape == (6,)
    assert rel_err(got.tolist(), dft([1, 2, 3, 4, 5, 6])) < bound(6)
    z = kc.py_fft_ndarray(kc.array(2.5))
    assert z.shape == (1,) and z.dtype == "complex128"
    assert z.tolist() == [2.5 + 0j]
    assert kc.py_ifft_ndarray(kc.array(2.5)).tolist() == [2.5 + 0j]


@pytest.mark.parametrize("name", FUNCS[:3])
def test_empty_input_gives_empty_complex(name):
    for a in (kc.array([]), kc.zeros([2, 0])):
        r = getattr(kc, name)(a)
        assert r.shape == (0,) and r.dtype == "complex128"


@pytest.mark.parametrize("n", [None, 0, 5])
def test_irfft_of_empty_is_empty_real(n):
    r = kc.py_irfft_ndarray(kc.zeros([0, 3]), n)
    assert r.shape == (0,) and r.dtype == "float64"


@pytest.mark.parametrize("n,m", [(1, 1), (2, 2), (3, 2), (4, 3), (7, 4), (10, 6)])
def test_rfft_keeps_non_negative_frequencies(n, m):
    x = signal(n, 3)
    full = kc.py_fft_ndarray(kc.array(x)).tolist()
    half = kc.py_rfft_ndarray(kc.array(x))
    assert half.shape == (m,) and half.dtype == "complex128"
    # The whole complex input is transformed, imaginary parts included.
    assert half.tolist() == full[:m]
    real_half = kc.py_rfft_ndarray(kc.array([v.real for v in x])).tolist()
    assert real_half != half.tolist()


def irfft_expected(x, L):
    n = len(x)
    y = []
    for i in range(L):
        if i < n:
            y.append(x[i])
        elif L - i >= n:
            y.append(0j)
        else:
            y.append(x[L - i].conjugate())
    return [v.real / L for v in dft(y, +1)]


@pytest.mark.parametrize(
    "n_in,n,length",
    [
        (3, None, 4),   # default 2 (N - 1): x0 x1 x2 conj(x1)
        (5, None, 8),
        (3, 8, 8),      # x0 x1 x2 0 0 0 conj(x2) conj(x1)
        (3, 5, 5),      # x0 x1 x2 conj(x2) conj(x1)
        (3, 2, 2),      # n below N: first n values, nothing mirrored
        (4, 1, 1),
        (6, 13, 13),
    ],
)
def test_irfft_spectrum_rules(n_in, n, length):
    x = signal(n_in, 5)
    r = kc.py_irfft_ndarray(kc.array(x), n)
    assert r.dtype == "float64" and r.shape == (length,)
    assert rel_err(r.tolist(), irfft_expected(x, length)) < bound(length)


def test_irfft_n_keyword_and_zero_lengths():
    x = kc.array([1.0, 2.0, 3.0])
    assert kc.py_irfft_ndarray(a=x, n=8).shape == (8,)
    assert kc.py_irfft_ndarray(x, n=None).shape == (4,)
    one = kc.py_irfft_ndarray(kc.array([4.0]), None)
    assert one.shape == (0,) and one.dtype == "float64"
    assert kc.py_irfft_ndarray(x, 0).shape == (0,)


def test_irfft_inverts_rfft_of_real_signal():
    x = [v.real for v in signal(10, 9)]
    back = kc.py_irfft_ndarray(kc.py_rfft_ndarray(kc.array(x)), 10).tolist()
    assert rel_err(back, x) < bound(10)


@pytest.mark.parametrize(
    "n,exc,text",
    [
        (-1, OverflowError, "can't convert negative int to unsigned"),
        (2**64, OverflowError, "int too big to convert"),
        (1.5, TypeError, "'float' object cannot be interpreted as an integer"),
        ("3", TypeError, "'str' object cannot be interpreted as an integer"),
    ],
)
def test_irfft_n_argument_errors(n, exc, text):
    with pytest.raises(exc) as e:
        kc.py_irfft_ndarray(kc.array([1.0, 2.0]), n)
    assert str(e.value) == text
    assert e.value.__notes__ == ["while processing 'n'"]


@pytest.mark.parametrize("n", [2**64 - 1, 2**63, 2**60, 2**60 - 1, 2**59])
def test_irfft_n_too_large_is_memory_error(n):
    # Checked before (or refused by) allocation: never a buffer of the wrong size.
    with pytest.raises(MemoryError):
        kc.py_irfft_ndarray(kc.array([1.0, 2.0]), n)


def test_irfft_requires_n():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'n'"):
        kc.py_irfft_ndarray(kc.array([1.0]))


@pytest.mark.parametrize("name", FUNCS)
def test_a_must_be_ndarray_and_is_checked_first(name):
    f = getattr(kc, name)
    args = ([1.0], -1) if name == "py_irfft_ndarray" else ([1.0],)
    with pytest.raises(TypeError) as e:
        f(*args)
    assert str(e.value) == "'list' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'a'"]


def test_input_is_left_unchanged():
    x = signal(12, 2)
    a = kc.array(x)
    for name in FUNCS[:3]:
        getattr(kc, name)(a)
    kc.py_irfft_ndarray(a, 30)
    assert a.tolist() == x


def test_threads_transform_concurrently():
    lengths = [97, 128, 1000, 4096, 10007]
    inputs = {n: signal(n, n) for n in lengths}
    expected = {n: kc.py_fft_ndarray(kc.array(x)).tolist() for n, x in inputs.items()}
    failures = []

    def worker(k):
        for r in range(6):
            n = lengths[(k + r) % len(lengths)]
            if kc.py_fft_ndarray(kc.array(inputs[n])).tolist() != expected[n]:
                failures.append(n)
            back = kc.py_ifft_ndarray(kc.py_fft_ndarray(kc.array(inputs[n]))).tolist()
            if rel_err(back, inputs[n]) > bound(n):
                failures.append(-n)

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def complex_path_irfft(x, length):
    # What the inverse transform of the whole spectrum gives: the real parts of the inverse
    # complex transform (same scaling) of the spectrum rule's L values.
    n = len(x)
    y = [x[i] if i < n else (0j if length - i >= n else x[length - i].conjugate()) for i in range(length)]
    return [v.real for v in kc.py_ifft_ndarray(kc.array(y)).tolist()]


@pytest.mark.parametrize("n", [2, 4, 6, 10, 16, 30, 64, 210, 1000, 2 * 1009, 2 * 65521, 1 << 17])
def test_real_input_transforms_agree_with_the_complex_transform(n):
    # Real input of even length takes a half-length transform; its spectrum and the inverse of
    # half spectra agree with the complex transform of the same values within rounding
    # (the norm-wise error bound of the transforms themselves).
    x = [v.real + 0.25 * v.imag for v in signal(n, n + 11)]
    want = kc.py_fft_ndarray(kc.array(x)).tolist()[:n // 2 + 1]
    got = kc.py_rfft_ndarray(kc.array(x))
    assert got.shape == (n // 2 + 1,) and got.dtype == "complex128"
    assert rel_err(got.tolist(), want) < bound(n)
    assert rel_err(kc.py_rfft_ndarray(kc.array([[v] for v in x]).T).tolist(), want) < bound(n)
    half = signal(n // 2 + 1, n + 5)
    for length in (n, n + 2, n // 2 + 2 if n % 4 == 0 else n):
        r = kc.py_irfft_ndarray(kc.array(half), length)
        assert r.shape == (length,) and r.dtype == "float64"
        assert rel_err(r.tolist(), complex_path_irfft(half, length)) < bound(length)
    back = kc.py_irfft_ndarray(kc.py_rfft_ndarray(kc.array(x)), n).tolist()
    assert rel_err(back, x) < 2 * bound(n)


def parts(zs):
    return [(repr(complex(z).real), repr(complex(z).imag)) for z in zs]


@pytest.mark.parametrize("special", [float("inf"), -float("inf"), float("nan"), 1e302])
def test_real_transforms_of_extreme_values_are_the_complex_transforms(special):
    # Infinities, NaN and values near overflow keep the complex transform's own results, bit
    # for bit; so do odd lengths.
    for n in (8, 9, 64):
        x = [v.real for v in signal(n, 4)]
        x[n // 3] = special
        want = kc.py_fft_ndarray(kc.array(x)).tolist()[:n // 2 + 1]
        assert parts(kc.py_rfft_ndarray(kc.array(x)).tolist()) == parts(want)
        spec = signal(5, 2)
        spec[2] = complex(special, 1.0)
        assert parts(kc.py_irfft_ndarray(kc.array(spec), n).tolist()) == parts(complex_path_irfft(spec, n))
