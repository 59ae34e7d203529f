import hashlib
import math

import pytest

import kel_core as kc

W35 = str(int(1e35))  # 35 digits (the double lies just below 10**35)
W36 = str(int(2e35))  # 36 digits


@pytest.mark.parametrize(
    "value, text",
    [
        (2.5, "2.5"),
        (0.1, "0.1"),
        (1 / 3, "0.33333333"),
        (2 / 3, "0.66666667"),
        (1e-9, "0"),
        (-1e-9, "-0"),
        (-0.0, "0"),
        (7.0, "7"),
        (-12.0, "-12"),
        (1e16, "1" + "0" * 16),
        (1.5e16, "15" + "0" * 15),
        (123456789.123456789, "123456789.12345679"),
        (2.0**-9, "0.00195312"),  # exact tie at the 9th decimal: even neighbour
        (3 * 2.0**-9, "0.00585938"),
        (0.999999999, "1"),
        (1e300, str(int(1e300))),
        (math.nan, "nan"),
        (math.inf, "inf"),
        (-math.inf, "-inf"),
    ],
)
def test_zero_d_text(value, text):
    a = kc.array(value)
    assert a.shape == ()
    assert str(a) == text
    assert repr(a) == f"quarzel.ndarray({text}) dtype=float64"


@pytest.mark.parametrize(
    "data, text",
    [
        ([1, 2.5, -3], "[  1 2.5  -3]"),
        ([1, 10, 100], "[  1  10 100]"),
        ([[1, 2], [3, 4]], "[[1 2]\n [3 4]]"),
        ([[[1, 2], [3, 4]], [[5, 6], [7, 8]]], "[[[1 2]\n  [3 4]]\n\n [[5 6]\n  [7 8]]]"),
        ([[[[1]], [[2]]], [[[3]], [[4]]]], "[[[[1]]\n\n  [[2]]]\n\n\n [[[3]]\n\n  [[4]]]]"),
        ([math.nan, math.inf, -math.inf, 1], "[ nan  inf -inf    1]"),
        ([-0.0, -1e-9, 0.5], "[  0  -0 0.5]"),
        ([], "[]"),
        ([[], [], []], "[[]\n []\n []]"),
        ([5], "[5]"),
    ],
)
def test_array_text(data, text):
    a = kc.array(data)
    assert str(a) == text
    assert repr(a) == f"quarzel.ndarray({text}) dtype=float64"


@pytest.mark.parametrize(
    "shape, text",
    [((0,), "[]"), ((0, 3), "[]"), ((3, 0), "[[]\n []\n []]"), ((2, 0, 3), "[[]\n\n []]"), ((1, 1, 0), "[[[]]]")],
)
def test_empty_axes(shape, text):
    assert str(kc.zeros(shape)) == text


def test_hundred_values_wrap_24_to_a_line():
    text = str(kc.array([float(i) for i in range(100)]))
    lines = text.split("\n")
    rows = [[f"{i:2d}" for i in range(k, min(k + 24, 100))] for k in range(0, 100, 24)]
    assert lines == ["[" + " ".join(rows[0])] + [" " + " ".join(r) for r in rows[1:-1]] + [" " + " ".join(rows[-1]) + "]"]


@pytest.mark.parametrize(
    "value, per_line",
    [
        (12345678.5, 6),  # width 10
        (1234567.5, 7),  # width 9
        (123456.5, 8),  # width 8
        (100.0, 18),  # width 3
        (1000.0, 14),  # width 4
        (2e35, 2),  # width 36: the second element ends exactly at the limit of 74
        (2e36, 1),  # width 37
    ],
)
def test_wrapping_at_75(value, per_line):
    n = 3 * per_line + 1
    s = kc.array([value] * n)
    t = str(s)
    lines = t.split("\n")
    assert len(lines) == 4
    assert all(len(line) <= 74 for line in lines)
    elem = str(kc.array(value))
    row = " ".join([elem] * per_line)
    assert lines[0] == "[" + row
    assert lines[1:3] == [" " + row] * 2
    assert lines[3] == " " + elem + "]"


def test_nested_rows_wrap_one_column_earlier():
    # Rows of a 2-D array have a two-blank indent and a limit of 73.
    assert str(kc.array([2e35, 2e35])) == f"[{W36} {W36}]"
    assert str(kc.array([[2e35, 2e35]])) == f"[[{W36}\n  {W36}]]"
    assert str(kc.array([[1e35, 1e35]])) == f"[[{W35} {W35}]]"  # ends exactly at 73
    pad = " " * 35
    assert str(kc.array([[2e35, 2e35], [1, 2]])) == f"[[{W36}\n  {W36}]\n [{pad}1\n  {pad}2]]"


def test_element_longer_than_a_line_stays_alone():
    text = str(kc.array([1e300, 1.0, 1e300]))
    pad = " " * 300
    big = str(int(1e300))
    assert text == f"[{big}\n {pad}1\n {big}]"


def test_padding_is_common_to_the_whole_array():
    assert str(kc.array([[1, 22], [333, 4]])) == "[[  1  22]\n [333   4]]"
    assert str(kc.array([[1.25, 2]])) == "[[1.25    2]]"


def test_layout_does_not_change_the_text():
    a = kc.array([[1, 2, 3], [4, 5, 6.5]])
    t = a.T  # column-major storage
    assert str(t) == str(kc.array([[1, 4], [2, 5], [3, 6.5]])) == "[[  1   4]\n [  2   5]\n [  3 6.5]]"
    assert repr(t.T) == repr(a)


def wrapping_values(n):
    """Integral values among ones of 11 and 12 characters, so rows wrap at every depth."""
    return [((k * 7919) % 1009 - 500) / 7.0 if k % 5 else float(k * 13 % 97) for k in range(n)]


# Digests of str, repr and the integer-valued text, taken while every row was built apart and
# copied in: rows are now written straight into the text.
@pytest.mark.parametrize(
    "shape, view, digest",
    [
        ([1000], "", "6e1d00be8adc38d7"),
        ([1000], ".T", "6e1d00be8adc38d7"),
        ([7, 40], "", "465fa79ea536ff3d"),
        ([7, 40], ".T", "3200e81305aea6ad"),
        ([3, 4, 25], "", "53e2ee5439cd83ce"),
        ([3, 4, 25], ".T", "98a168edcb223e3d"),
        ([2, 2, 2, 30], "", "e1740955a938e281"),
        ([2, 2, 2, 30], ".T", "3f78f709dbbfa562"),
        ([40, 7], "", "b09195f89dc4159f"),
        ([40, 7], ".T", "e567297f20d1ed06"),
        ([6, 1, 13], "", "8b0cc065038cf6b9"),
        ([6, 1, 13], ".T", "d5689b1b4b253317"),
        ([1, 1, 90], "", "7fdb1366ba339bff"),
        ([1, 1, 90], ".T", "22d73c070608ed50"),
        ([3, 200], "", "412b84b0f20bd955"),
        ([3, 200], ".T", "b34649131c456277"),
    ],
)
def test_rows_of_every_depth_wrap_as_before(shape, view, digest):
    a = kc.reshape(kc.array(wrapping_values(math.prod(shape))), shape)
    if view:
        a = a.T
    text = str(a) + "|" + repr(a) + "|" + kc._format_int_val_str(a)
    assert hashlib.sha256(text.encode()).hexdigest()[:16] == digest


def test_complex_shows_real_parts_only():
    a = kc.array([1 + 2j, 3.5 - 1j])
    assert a.is_complex
    assert str(a) == "[  1 3.5]"
    assert repr(a) == "quarzel.ndarray([  1 3.5]) dtype=float64"


def test_large_array_text_is_complete():
    a = kc.arange(0, 10000, 1)
    text = str(a)
    assert "..." not in text
    assert text.replace("[", "").replace("]", "").split() == [str(i) for i in range(10000)]


def test_text_is_refused_during_an_exclusive_borrow():
    a = kc.array([1.0, 2.0])
    seen = []

    class Probe:
        def __float__(self):
            for f in (str, repr):
                try:
                    f(a)
                except RuntimeError as e:
                    seen.append(str(e))
            return 9.0

    a[0] = Probe()
    assert seen == ["Already mutably borrowed"] * 2
    assert str(a) == "[9 2]"


@pytest.mark.parametrize(
    "shape, text",
    [
        ((2, 1, 1), "[[[0]]\n\n [[0]]]"),
        ((1, 2, 1), "[[[0]\n  [0]]]"),
        ((2, 2, 1, 1), "[[[[0]]\n\n  [[0]]]\n\n\n [[[0]]\n\n  [[0]]]]"),
        ((1,) * 100000, "[" * 100000 + "0" + "]" * 100000),  # no recursion per axis
    ],
)
def test_many_axes(shape, text):
    assert str(kc.zeros(shape)) == text
