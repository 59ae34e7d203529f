"""copy, astype and fill."""
import math
import struct

import pytest

import kel_core as kc


def same(xs, ys):
    """Equal element by element, NaN equal to NaN and zeros compared by sign."""
    return len(xs) == len(ys) and all(
        (math.isnan(x) and math.isnan(y)) or (x == y and math.copysign(1, x) == math.copysign(1, y))
        for x, y in zip(xs, ys))


# ---- copy -------------------------------------------------------------------------------------

def test_copy_is_independent():
    a = kc.array([[1, 2j], [3, 4]])
    c = a.copy()
    assert c is not a and type(c) is kc.ndarray
    assert c.tolist() == a.tolist() and c.is_complex
    c.fill(0.0)
    assert a.tolist() == [[1 + 0j, 2j], [3 + 0j, 4 + 0j]]


def test_copy_keeps_layout():
    t = kc.array([[1, 2, 3], [4, 5, 6]]).T
    c = t.copy()
    assert c.tolist() == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]
    z = kc.array(3.0).copy()
    assert z.shape == () and z.tolist() == 3.0


def test_copy_takes_no_argument():
    with pytest.raises(TypeError):
        kc.array([1.0]).copy(1)
    assert kc.ndarray.copy.__text_signature__ == "($self)"


# ---- astype ------------------------------------------------------------------------------------

INTEGER = ["i", "i8", "int", "i16", "i32", "i64", "int8", "intp", "int16", "int32", "int64", "INT32", "Int32", "IntP"]
COMPLEX = ["c8", "c16", "cfloat", "complex", "cdouble", "complex64", "complex128", "Complex128", "CDOUBLE"]
OTHER = ["float64", "float", "f8", "float32", "bool", "uint8", "int128", "int ", " int", "", "complex256", "İnt"]


@pytest.mark.parametrize("name", INTEGER)
def test_astype_integer_group_truncates(name):
    r = kc.array([1.7, -1.7, math.nan, -0.2, 2.5e20, math.inf]).astype(name)
    assert not r.is_complex
    assert same(r.tolist(), [1.0, -1.0, math.nan, -0.0, 2.5e20, math.inf])


def test_astype_integer_group_drops_imag_and_is_row_major():
    r = kc.array([[1.5 + 2j, -2.5]]).astype("intp")
    assert not r.is_complex and r.tolist() == [[1.0, -2.0]]
    t = kc.array([[1.5, 2.5], [3.5, 4.5]]).T.astype("int")
    assert t.tolist() == [[1.0, 3.0], [2.0, 4.0]]


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def truncated(x):
    """Truncation toward zero by the standard library: NaN and infinities pass, signs stay."""
    if math.isnan(x) or math.isinf(x):
        return x
    return math.copysign(float(math.trunc(x)), x)


# Every kind of value at every position of a vector body and its tail: a quiet NaN with a
# payload and its sign, halves, values at and beyond 2^52 where every double is an integer.
TRUNC_VALUES = [1.7, -1.7, struct.unpack("<d", struct.pack("<Q", 0xFFF8_0000_0000_0123))[0], -0.2, 0.0, -0.0,
                2.0**52 + 1.0, -(2.0**52) - 0.5 * 3, 4503599627370495.5, -4503599627370495.5, 2.5e20, math.inf,
                -math.inf, math.nan, 5e-324, -0.99999999999999989, 0.5, 123456.75]


@pytest.mark.parametrize("n", [1, 3, 4, 5, 7, 8, 9, 16, 17, 31, 33, 70])
def test_astype_integer_bits_over_lengths_and_layouts(n):
    xs = [TRUNC_VALUES[(7 * i) % len(TRUNC_VALUES)] * (1.0 if i % 3 else -1.0) for i in range(n)]
    want = [bits(truncated(x)) for x in xs]
    a = kc.array(xs)
    assert [bits(x) for x in a.astype("int64").tolist()] == want
    # A transposed block goes by the row-major order of the view.
    t = kc.array([[x, x] for x in xs]).T.astype("int").tolist()
    assert [[bits(x) for x in row] for row in t] == [want, want]


@pytest.mark.parametrize("name", COMPLEX)
def test_astype_complex_group(name):
    r = kc.array([1.0, 2.0]).astype(name)
    assert r.is_complex and r.tolist() == [1 + 0j, 2 + 0j]
    assert all(math.copysign(1, z.imag) == 1 for z in r.tolist())
    c = kc.array([1 + 2j, -3j]).astype(name)
    assert c.tolist() == [1 + 2j, -3j]


@pytest.mark.parametrize("name", OTHER)
def test_astype_other_names_copy_real_parts(name):
    assert kc.array([0.5, 0.0, 1e-300]).astype(name).tolist() == [0.5, 0.0, 1e-300]
    r = kc.array([1 + 2j, 3]).astype(name)
    assert not r.is_complex and r.tolist() == [1.0, 3.0]


@pytest.mark.parametrize("dtype", [float, None, 3, b"int"])
def test_astype_needs_a_str(dtype):
    with pytest.raises(TypeError) as e:
        kc.array([1.0]).astype(dtype)
    expected = "'None' is not an instance of 'str'" if dtype is None else \
        f"'{type(dtype).__qualname__}' object is not an instance of 'str'"
    assert str(e.value) == expected
    assert e.value.__notes__ == ["while processing 'dtype'"]


def test_astype_str_subclass_and_keyword():
    class S(str):
        def lower(self):
            return "complex"

    assert not kc.array([1.5]).astype(S("float")).is_complex
    assert kc.array([1.5]).astype(dtype="int").tolist() == [1.0]


def test_astype_lone_surrogate():
    with pytest.raises(UnicodeEncodeError):
        kc.array([1.0]).astype("\udc80")


def test_astype_result_is_new():
    a = kc.array([1.0, 2.0])
    r = a.astype("float64")
    r.fill(0.0)
    assert a.tolist() == [1.0, 2.0]


# ---- fill ---------------------------------------------------------------------------------------

class Floaty:
    def __init__(self, v):
        self.v = v

    def __float__(self):
        return self.v


class Indexy:
    def __index__(self):
        return 6


@pytest.mark.parametrize("value, expected", [(2, 2.0), (True, 1.0), (-0.0, -0.0), (math.nan, math.nan),
                                             (Floaty(1.25), 1.25), (Indexy(), 6.0), (10**300, 1e300)])
def test_fill_values(value, expected):
    a = kc.array([[1.0, 2.0], [3.0, 4.0]])
    assert a.fill(value) is None
    assert same([x for row in a.tolist() for x in row], [expected] * 4)


def test_fill_complex_keeps_imaginary_parts():
    a = kc.array([1 + 1j, 2 - 2j])
    a.fill(2)
    assert a.tolist() == [2 + 1j, 2 - 2j]


@pytest.mark.parametrize("value, exc", [(1 + 2j, TypeError), ("1", TypeError), (None, TypeError),
                                        ([1.0], TypeError), (10**400, OverflowError)])
def test_fill_refuses(value, exc):
    a = kc.array([1.0, 2.0])
    with pytest.raises(exc) as e:
        a.fill(value)
    assert e.value.__notes__ == ["while processing 'value'"]
    assert a.tolist() == [1.0, 2.0]


def test_fill_refuses_an_array():
    a = kc.array([1.0, 2.0])
    with pytest.raises(TypeError):
        a.fill(kc.array(3.0))
    assert a.tolist() == [1.0, 2.0]


def test_fill_edges():
    e = kc.zeros((0, 3))
    e.fill(1.0)
    assert e.shape == (0, 3)
    z = kc.array(1.0)
    z.fill(8.5)
    assert z.tolist() == 8.5
    t = kc.array([[1, 2, 3], [4, 5, 6]]).T
    t.fill(7)
    assert t.tolist() == [[7.0] * 2] * 3


def test_fill_holds_its_borrow_while_converting():
    a = kc.array([1.0, 2.0])

    class ReadsShape:
        def __float__(self):
            a.shape  # the array is exclusively borrowed by fill meanwhile
            return 3.0

    with pytest.raises(RuntimeError) as e:
        a.fill(ReadsShape())
    assert str(e.value) == "Already mutably borrowed"
    assert a.tolist() == [1.0, 2.0]


def test_fill_refuses_a_shared_borrow():
    a = kc.array([1.0, 2.0, 3.0])
    seen = []

    class FillsDuringItem:
        def __index__(self):
            try:
                a.fill(0.0)  # item holds a shared borrow while it converts its index
            except RuntimeError as e:
                seen.append(str(e))
            return 1

    assert a.item(FillsDuringItem()) == 2.0
    assert seen == ["Already borrowed"]
    assert a.tolist() == [1.0, 2.0, 3.0]


def test_fill_checks_borrow_before_value():
    a = kc.array([1.0])
    seen = []

    class Inner:
        def __index__(self):
            try:
                a.fill("not a number")
            except (RuntimeError, TypeError) as e:
                seen.append(type(e))
            return 0

    a.item(Inner())
    assert seen == [RuntimeError]
