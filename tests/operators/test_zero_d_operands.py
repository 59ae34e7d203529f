"""The operators on 0-d operands give, bit for bit, what the same operation gives on
one-element arrays (NaN payloads and signs included), on the calling thread and on the pool, with
every kind of other operand, and they accept, refuse and report exactly as with larger arrays."""
import math
import operator
import struct

import pytest

import kel_core as kc
from helpers import bits, from_bits, while_exclusive

nan = math.nan
inf = math.inf

# Quiet NaNs of both signs with payloads, signed zeros, infinities, subnormals, ordinary values.
SPECIAL = [from_bits(0x7FF8000000000123), from_bits(0xFFF800000000ABCD), from_bits(0x7FF4000000000077), nan,
           0.0, -0.0, inf, -inf, 5e-324, -5e-324, 1e-12, 1.5, -2.0, 3.0]
PAIRS = [(x, y) for x in SPECIAL for y in SPECIAL]
ARITH = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv}
CMP = {"<": operator.lt, "<=": operator.le, "==": operator.eq, "!=": operator.ne, ">": operator.gt,
       ">=": operator.ge}


def element_bits(r):
    """The bits of the one element of a result, its shape, kind and imaginary part."""
    assert isinstance(r, kc.ndarray)
    vals = r.tolist()
    if r.ndim:
        assert r.shape == (1,)
        vals = vals[0]
    if isinstance(vals, complex):
        return r.dtype, struct.pack("<dd", vals.real, vals.imag)
    return r.dtype, bits(vals)


def one(v):
    return kc.array([v])


def zero_d(v):
    return kc.array(v)


@pytest.mark.parametrize("sym", list(ARITH) + list(CMP))
def test_operators_match_one_element_arrays(route, sym):
    op = ARITH.get(sym) or CMP[sym]
    for x, y in PAIRS:
        want = element_bits(op(one(x), one(y)))
        r = op(zero_d(x), zero_d(y))
        assert r.shape == () and element_bits(r) == want, (x, y)
        # a number on either side: the array-with-number path
        assert element_bits(op(zero_d(x), y)) == element_bits(op(one(x), y)), (x, y)
        assert element_bits(op(x, zero_d(y))) == element_bits(op(x, one(y))), (x, y)


@pytest.mark.parametrize("sym", list(ARITH))
@pytest.mark.parametrize("number,as_float", [
    (2, 2.0), (-7, -7.0), (2**53 + 1, 9007199254740992.0), (True, 1.0), (False, 0.0), (2.5, 2.5),
    (type("F", (float,), {})(4.5), 4.5), (type("I", (int,), {})(6), 6.0),
    (type("FloatLike", (), {"__float__": lambda self: -0.0})(), -0.0),
    (type("IndexLike", (), {"__index__": lambda self: 3})(), 3.0),
], ids=["int", "neg-int", "int-rounded", "true", "false", "float", "float-subclass", "int-subclass", "float-like",
        "index-like"])
def test_number_kinds_on_either_side(sym, number, as_float):
    op = ARITH[sym]
    for x in (1.5, -0.0, nan):
        got = op(zero_d(x), number)
        assert got.shape == () and element_bits(got) == element_bits(op(one(x), as_float)), (x, number)
        got = op(number, zero_d(x))
        assert got.shape == () and element_bits(got) == element_bits(op(as_float, one(x))), (x, number)


COMPLEX_VALUES = [complex(1.5, -2.0), complex(-0.0, 0.0), complex(from_bits(0x7FF8000000000123), 1.0),
                  complex(inf, -0.0), complex(0.0, 0.0), complex(3.0, 5e-324)]


def complex_operands():
    """(label, 0-d operand, its one-element form): complex and real arrays, numbers."""
    for i, z in enumerate(COMPLEX_VALUES):
        yield f"complex array {i}", zero_d(z), one(z)
        yield f"python complex {i}", z, z
    for v in (2.0, -0.0, from_bits(0xFFF800000000ABCD)):
        yield f"real array {v!r}", zero_d(v), one(v)
        yield f"float {v!r}", v, v
    yield "int", 3, 3
    yield "bool", True, True
    yield "complex subclass", type("C", (complex,), {})(1.0, -1.0), complex(1.0, -1.0)


@pytest.mark.parametrize("sym", list(ARITH))
def test_complex_matches_one_element_arrays(sym):
    op = ARITH[sym]
    for z in COMPLEX_VALUES:
        for label, other0, other1 in complex_operands():
            want = element_bits(op(one(z), other1))
            got = op(zero_d(z), other0)
            assert got.shape == () and element_bits(got) == want, (z, label)
            assert want[0] == "complex128"
            want = element_bits(op(other1, one(z)))
            got = op(other0, zero_d(z))
            assert got.shape == () and element_bits(got) == want, (z, label)


def test_complex_zero_d_with_larger_operands_broadcasts():
    z = zero_d(1 + 2j)
    r = z * kc.array([1.0, 1j, -1.0])
    assert r.shape == (3,) and r.tolist() == [1 + 2j, -2 + 1j, -1 - 2j]
    r = kc.array([[1j], [2.0]]) - z
    assert r.shape == (2, 1) and r.tolist() == [[-1 - 1j], [1 - 2j]]
    assert (z + [1.0, 2.0]).tolist() == [2 + 2j, 3 + 2j]
    assert ([[1.0]] / z).shape == (1, 1)


@pytest.mark.parametrize("sym", list(CMP))
def test_complex_zero_d_operands_compare_by_real_parts(sym):
    op = CMP[sym]
    assert op(zero_d(1 + 5j), zero_d(1 - 5j)).tolist() == op(one(1.0), one(1.0)).tolist()[0]
    assert op(zero_d(2.0), 2).tolist() == op(zero_d(2.0), 2.0).tolist()


def test_unary_minus_and_abs_match_one_element_arrays():
    for x in SPECIAL:
        assert element_bits(-zero_d(x)) == element_bits(-one(x)), x
        assert element_bits(abs(zero_d(x))) == element_bits(abs(one(x))), x
    for z in COMPLEX_VALUES + [complex(1e200, 0.0), complex(1e-200, 0.0), complex(inf, nan)]:
        assert element_bits(-zero_d(z)) == element_bits(-one(z)), z
        assert element_bits(abs(zero_d(z))) == element_bits(abs(one(z))), z
    assert abs(zero_d(3 + 4j)).tolist() == 5.0 and abs(zero_d(1e200 + 0j)).tolist() == inf
    assert (-zero_d(1 - 2j)).tolist() == -1 + 2j and (-zero_d(1.0)).dtype == "float64"


def test_results_are_fresh_arrays_of_their_own():
    x, y = zero_d(1.5), zero_d(2.5)
    results = [x * y, x - 1, 2.0 / x, x < y, -x, abs(x), zero_d(1j) * 2.0, -zero_d(1j)]
    assert [r.tolist() for r in results] == [3.75, 0.5, 2.0 / 1.5, 1.0, -1.5, 1.5, 2j, complex(-0.0, -1.0)]
    for r in results:
        assert r is not x and r is not y and r.shape == () and r.ndim == 0 and r.size == 1
        r.fill(7.0)  # nothing holds it borrowed; fill writes the real part
        assert complex(r.tolist()).real == 7.0
    assert x.tolist() == 1.5 and y.tolist() == 2.5
    # a result goes on as an operand, and its copies do not share its element
    r = x * y
    c = r.copy()
    r.fill(0.0)
    assert (c + r).tolist() == 3.75 and c.tolist() == 3.75
    z = x + x  # one object on both sides
    assert z.tolist() == 3.0


@pytest.mark.parametrize("sym", list(ARITH))
@pytest.mark.parametrize("value", [[1.0], (1.0,), None, "x", 10**400, {}, 1j + 0],
                         ids=["list", "tuple", "none", "str", "huge-int", "dict", "complex-on-real"])
def test_refused_operands(sym, value):
    op = ARITH[sym]
    x = zero_d(2.0)
    if isinstance(value, complex):  # a complex number takes a real 0-d array to the complex path
        assert op(x, value).dtype == "complex128"
        return
    for call in (lambda: op(x, value), lambda: op(value, x)):
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == "Unsupported operand type"


@pytest.mark.parametrize("sym", list(CMP))
@pytest.mark.parametrize("value", [None, "x", [1.0], 1j, 10**400],
                         ids=["none", "str", "list", "complex", "huge-int"])
def test_comparison_refusals(sym, value):
    for call in (lambda: CMP[sym](zero_d(2.0), value), lambda: CMP[sym](value, zero_d(2.0))):
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == "Unsupported operand type"


def test_complex_conversion_errors_stay():
    z = zero_d(1j)
    for value, exc, text in [(None, TypeError, "Unsupported data type"), ("x", TypeError, "Unsupported data type"),
                             ([1, [2]], ValueError, "All sub-arrays must have the same shape"),
                             (10**400, TypeError, "Unsupported data type")]:
        for call in (lambda: z * value, lambda: value - z):
            with pytest.raises(exc) as e:
                call()
            assert str(e.value) == text, value


def test_exclusive_borrows_of_zero_d_operands():
    x, y, z = zero_d(1.0), zero_d(2.0), zero_d(1j)
    for op in ARITH.values():
        # the other 0-d operand held exclusively: RuntimeError from either side, real or complex
        for call in (lambda: op(x, y), lambda: op(y, x), lambda: op(z, y), lambda: op(y, z)):
            err = while_exclusive(y, call)["error"]
            assert type(err) is RuntimeError and str(err) == "Already mutably borrowed"
        # a 0-d left operand held exclusively is passed over: with a number nothing serves
        for number in (2.0, 2, 1j):
            err = while_exclusive(y, lambda: op(y, number))["error"]
            assert type(err) is TypeError and "unsupported operand type" in str(err)
    for op in CMP.values():
        err = while_exclusive(y, lambda: op(x, y))["error"]
        assert type(err) is RuntimeError and str(err) == "Already mutably borrowed"
        err = while_exclusive(y, lambda: op(y, 2.0))["error"]
        assert type(err) is RuntimeError and str(err) == "Already mutably borrowed"
    for call in (lambda: -y, lambda: abs(y)):
        err = while_exclusive(y, call)["error"]
        assert type(err) is RuntimeError and str(err) == "Already mutably borrowed"

