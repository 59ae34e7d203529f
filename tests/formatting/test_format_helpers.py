import hashlib

import pytest

import kel_core as kc

NAN = float("nan")
INF = float("inf")
I63 = str(-(2**63))


@pytest.mark.parametrize(
    "values, text",
    [
        ([1.0, 2.5, 3.25], "[1.   2.5  3.25]"),
        ([0.0, 0.0], "[0. 0.]"),
        ([[1.0, 2.0], [3.0, 4.5]], "[[1.  2. ]\n [3.  4.5]]"),
        ([1e-5, 1.5], "[1.0e-05 1.5e+00]"),
        ([1e100, 1.0], "[1.e+100 1.e+000]"),
        ([1.5, NAN], "[1.5 nan]"),
        ([-INF, 1.5], "[-inf  1.5]"),
        ([NAN, NAN], "[nan nan]"),
        ([INF, -INF], "[ inf -inf]"),
        ([NAN, 1.0], "[nan  1.]"),
        # the exponent thresholds, on both sides
        ([99999999.0, 1e5], "[99999999.   100000.]"),
        ([1e8, 1e6], "[1.e+08 1.e+06]"),
        ([1e-4, 1e-2], "[0.0001 0.01  ]"),
        ([9.9e-5, 1e-2], "[9.9e-05 1.0e-02]"),
        ([1.0, 1000.0], "[   1. 1000.]"),
        ([1.0, 1000.5], "[1.0000e+00 1.0005e+03]"),
        ([1.0, 1001.0], "[1.000e+00 1.001e+03]"),
        ([-2.5e10, 0.0], "[-2.5e+10  0.0e+00]"),
        ([1e-5, NAN, -INF], "[1.e-05    nan   -inf]"),
        ([0.0, -0.0, 2.0], "[ 0. -0.  2.]"),
        ([0.1, 0.25, -3.0], "[ 0.1   0.25 -3.  ]"),
        ([[[1.0], [2.0]], [[3.0], [4.0]]], "[[[1.]\n  [2.]]\n\n [[3.]\n  [4.]]]"),
    ],
)
def test_float_str(values, text):
    assert kc._format_float_str(kc.array(values)) == text


@pytest.mark.parametrize("value, text", [(3.0, "3."), (-0.0, "-0."), (2.5, "2.5"), (NAN, "nan"), (1e-11, "1.0000000000e-11")])
def test_float_zero_d(value, text):
    assert kc._format_float_str(kc.array(value)) == text
    assert kc._format_float_repr(kc.array(value)) == f"quarzel.ndarray({text}) dtype=float64"


@pytest.mark.parametrize(
    "shape, text",
    [([0], "[]"), ([0, 3], "[]"), ([2, 0], "[[]\n []]"), ([2, 0, 1], "[[]\n\n []]"), ([1, 2, 0], "[[[]\n  []]]")],
)
def test_empty_shapes(shape, text):
    a = kc.zeros(shape)
    for fn in (kc._format_float_str, kc._format_int_str, kc._format_complex_str, kc._format_int_val_str):
        assert fn(a) == text


def test_wrapping_at_75_columns():
    a = kc.array([float(k) for k in range(30)])
    first = " ".join(f"{k:2d}" for k in range(24))
    assert kc._format_int_val_str(a) == "[" + first + "\n 24 25 26 27 28 29]"
    assert kc._format_int_val_repr(a) == "quarzel.ndarray([" + first + "\n 24 25 26 27 28 29]) dtype=int64"
    # float texts of width 3 ("0." padded): 18 per line
    b = kc.array([float(k) for k in range(20)])
    line1 = " ".join(f"{k:>2}." for k in range(18))
    assert kc._format_float_str(b) == "[" + line1 + "\n 18. 19.]"
    assert kc._format_float_repr(b) == "quarzel.ndarray([" + line1 + "\n 18. 19.]) dtype=float64"


@pytest.mark.parametrize(
    "values, text",
    [
        ([0.0, -0.0], "[" + " " * 19 + "0 " + I63 + "]"),
        ([1.0], "[4607182418800017408]"),
        ([[1.0, 2.0], [0.0, -2.0]], "[[ 4607182418800017408  4611686018427387904]\n [                   0 -4611686018427387904]]"),
        ([NAN], "[9221120237041090560]"),
    ],
)
def test_int_bits(values, text):
    assert kc._format_int_str(kc.array(values)) == text
    assert kc._format_int_repr(kc.array(values)) == "quarzel.ndarray(" + text + ") dtype=int64"
    assert kc._format_int_str(kc.array(-0.0)) == I63


@pytest.mark.parametrize(
    "values, text",
    [
        ([1.0, 2.5], "[ 1.+0.j 2.5+0.j]"),
        ([1 + 5j, 2.5 - 7j], "[ 1.+0.j 2.5+0.j]"),
        ([NAN, INF, -INF], "[nan+nanj  inf+0.j -inf+0.j]"),
        ([-0.0, 3.0], "[0.+0.j 3.+0.j]"),
        ([1e-7, 1e20], "[" + " " * 12 + "0.0000001+0.j 1" + "0" * 20 + "+0.j]"),
        ([1e23, 2.0**70], "[1" + "0" * 23 + "+0.j   1180591620717411300000+0.j]"),
        ([1e16, -1.5e16], "[ 10000000000000000+0.j -15000000000000000+0.j]"),
    ],
)
def test_complex(values, text):
    assert kc._format_complex_str(kc.array(values)) == text
    assert kc._format_complex_repr(kc.array(values)) == "quarzel.ndarray(" + text + ") dtype=complex128"


def mixed(n):
    """Texts of many widths: signed zeros, non-finite values, tiny, huge and integral ones."""
    base = [1.5, -0.0, NAN, INF, -INF, 1e-7, 1e20, 0.1, -2.0, 1e23, 12345.678, 3.0, -1.5e16, 0.30000000000000004]
    return [x if i % len(base) in (1, 2) else x * (1 + i // len(base)) for i, x in ((i, base[i % len(base)]) for i in range(n))]


# Digests of the complex and the integer-bits texts, taken before each text was made once and
# kept for the layout; the views that are no row-major block are laid out from a copy.
@pytest.mark.parametrize(
    "make, complex_digest, int_digest",
    [
        (lambda: kc.array(mixed(40)), "92edd08c774ea461", "3f6a6d6a21d6e44f"),
        (lambda: kc.reshape(kc.array(mixed(24)), [2, 3, 4]), "c22fc0c5e2a33154", "2aa31c39cd3a319b"),
        (lambda: kc.reshape(kc.array(mixed(24)), [2, 3, 4]).T, "dbb8ee98776f201f", "85ac6cd1909036e0"),
        (lambda: kc.swapaxes(kc.reshape(kc.array(mixed(24)), [2, 3, 4]), 0, 1), "92d2da79c60eb95c", "f4ab5de22514eb34"),
        (lambda: kc.flip(kc.reshape(kc.array(mixed(30)), [5, 6])), "dc21f63ca85606f6", "9ef64cdf6c416ec8"),
        (lambda: kc.array([1 + 2j, -0.0 - 1j, NAN + 0j, 2.5e-8 + 1j]), "c56315b70dc58934", "3a1dd08a6c709d2b"),
        (lambda: kc.zeros([0]), "4f53cda18c2baa0c", "4f53cda18c2baa0c"),
        (lambda: kc.zeros([2, 0]), "ffb4641706f6b2d1", "ffb4641706f6b2d1"),
        (lambda: kc.zeros([0, 3]), "4f53cda18c2baa0c", "4f53cda18c2baa0c"),
    ],
    ids=["wrapped", "3-d", "transposed", "axes swapped", "flipped", "complex", "empty", "empty rows", "no rows"],
)
def test_aligned_texts_of_any_layout(make, complex_digest, int_digest):
    def digest(t):
        return hashlib.sha256(t.encode()).hexdigest()[:16]

    a = make()
    assert digest(kc._format_complex_str(a)) == complex_digest
    assert digest(kc._format_int_str(a)) == int_digest
    # A layout that is no row-major block reads as its row-major copy.
    c = kc.array(a.tolist()) if a.size else a
    assert kc._format_complex_str(a) == kc._format_complex_str(c)


def test_complex_zero_d():
    assert kc._format_complex_str(kc.array(NAN)) == "nan+nanj"
    assert kc._format_complex_str(kc.array(2.5)) == "2.5+0.j"


def test_int_val_and_layouts():
    assert kc._format_int_val_str(kc.array([1.0, 2.0, 3.0])) == "[1 2 3]"
    a = kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.5]])
    assert kc._format_float_str(a.T) == "[[1.  4. ]\n [2.  5. ]\n [3.  6.5]]"
    assert kc._format_int_val_str(a.T) == "[[  1   4]\n [  2   5]\n [  3 6.5]]"


def test_arguments_and_registration():
    with pytest.raises(TypeError) as e:
        kc._format_float_str([1.0])
    assert e.value.args[0] == "'list' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'arr'"]
    names = ["_format_complex_repr", "_format_complex_str", "_format_int_repr", "_format_int_str",
             "_format_float_repr", "_format_float_str", "_format_int_val_repr", "_format_int_val_str"]
    pos = [kc.__all__.index(n) for n in names]
    assert pos == list(range(pos[0], pos[0] + 8))
    assert all(getattr(kc, n).__text_signature__ == "(arr)" for n in names)
