import math
import os
import pathlib
import random
import struct
from decimal import Decimal

import pytest

import kel_core as kc

NAN = float("nan")
INF = float("inf")


def saved(tmp_path, arr, **kw):
    p = str(tmp_path / "s.txt")
    kc.save_text(p, arr, **kw)
    return pathlib.Path(p).read_bytes().decode()


def loaded(tmp_path, data, **kw):
    p = tmp_path / "l.txt"
    p.write_bytes(data if isinstance(data, bytes) else data.encode())
    a = kc.load_text(str(p), **kw)
    return a.shape, a.tolist()


@pytest.mark.parametrize(
    "arr, kw, text",
    [
        ([[1.0, 2.5], [3.0, -0.0]], {}, "1 2.5\n3 -0\n"),
        ([1.9, -1.9, NAN], {"fmt": "%d"}, "1 -1 0\n"),
        ([1.9, -1.9, NAN], {"fmt": "value: %i"}, "1 -1 0\n"),
        ([INF, -INF, 1e300], {"fmt": "%d"}, "9223372036854775807 -9223372036854775808 9223372036854775807\n"),
        ([1.9, -1.9, NAN], {"fmt": "%.3f"}, "1.9 -1.9 NaN\n"),
        ([1.0, 2.0], {"delimiter": ", "}, "1, 2\n"),
        (5.0, {"delimiter": ", "}, "5\n"),
        ([[[1.0, 2.0], [3.0, 4.0]], [[5.0, 6.0], [7.0, 8.0]]], {}, "1\n2\n3\n4\n5\n6\n7\n8\n"),
        ([0.1, 1e-7, 1e21, INF, -INF], {}, "0.1 0.0000001 1" + "0" * 21 + " inf -inf\n"),
        ([5e-324, 0.30000000000000004], {"delimiter": ";"}, "0." + "0" * 323 + "5;0.30000000000000004\n"),
        # large integral values: the shortest digits, not the binary expansion
        ([1e23, 2.0**70, -2.0**64], {}, "1" + "0" * 23 + " 1180591620717411300000 -18446744073709552000\n"),
        pytest.param([1.7976931348623157e308], {}, "17976931348623157" + "0" * 292 + "\n", id="largest"),
    ],
)
def test_save_text(tmp_path, arr, kw, text):
    assert saved(tmp_path, kc.array(arr), **kw) == text


def positional(x):
    """The shortest round-trip digits of x (the interpreter's repr) written without an exponent."""
    return format(Decimal(repr(x)).normalize(), "f")


def test_save_text_writes_the_shortest_digits_of_every_kind_of_double(tmp_path):
    rng = random.Random(35)
    vals = [struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0] for _ in range(3000)]
    vals += [rng.uniform(-1, 1) * 2.0 ** rng.randint(-60, 53) for _ in range(1000)]
    vals += [float(rng.getrandbits(rng.randint(1, 53))) for _ in range(500)]
    vals += [float(rng.getrandbits(rng.randint(54, 1023))) for _ in range(500)]
    vals = [v for v in vals if math.isfinite(v)]
    got = saved(tmp_path, kc.array(vals)).split(" ")
    got[-1] = got[-1].rstrip("\n")
    assert got == [positional(v) for v in vals]


@pytest.mark.parametrize(
    "make, text",
    [
        (lambda: kc.zeros([0]), "\n"),
        (lambda: kc.zeros([2, 0]), "\n\n"),
        (lambda: kc.zeros([0, 3]), ""),
        (lambda: kc.zeros([2, 0, 2]), ""),
    ],
)
def test_save_text_empty(tmp_path, make, text):
    assert saved(tmp_path, make()) == text


def test_save_text_real_part_and_layout(tmp_path):
    assert saved(tmp_path, kc.array([1 + 5j, 2 - 5j])) == "1 2\n"
    assert saved(tmp_path, kc.array([[1.0, 2.0], [3.0, 4.0]]).T) == "1 3\n2 4\n"


@pytest.mark.parametrize(
    "data, kw, shape, values",
    [
        ("1 2\n3 4\n", {}, (2, 2), [[1.0, 2.0], [3.0, 4.0]]),
        ("1 2 3\n", {}, (1, 3), [[1.0, 2.0, 3.0]]),
        ("1\n2", {}, (2,), [1.0, 2.0]),
        ("1,2\r\n3,4\n", {"delimiter": ","}, (2, 2), [[1.0, 2.0], [3.0, 4.0]]),
        ("1,2\r\n3,4\n", {}, (0,), []),
        (b"x y\xff\n1 2\n", {"skiprows": 1}, (1, 2), [[1.0, 2.0]]),
        ("1 2\nabc\n3 4\n", {}, (2, 2), [[1.0, 2.0], [3.0, 4.0]]),
        ("# 3 4\n", {}, (1, 2), [[3.0, 4.0]]),
        ("", {}, (0,), []),
        ("\n  \n\t\r\n", {}, (0,), []),
        ("1 ; 2;;3\n", {"delimiter": ";"}, (1, 3), [[1.0, 2.0, 3.0]]),
        ("1 :: 2\n", {"delimiter": "::"}, (1, 2), [[1.0, 2.0]]),
        ("\u30001\u20032\u00a0\n\u2028 3\u00854 \u3000\n", {}, (2, 2), [[1.0, 2.0], [3.0, 4.0]]),
        ("\u00a01\u3000;\u20032\n", {"delimiter": ";"}, (1, 2), [[1.0, 2.0]]),
        ("1 2\n" * 3000, {}, (3000, 2), [[1.0, 2.0]] * 3000),  # lines across read blocks
        ("7 " * 5000 + "\n", {}, (1, 5000), [[7.0] * 5000]),
        ("1 2", {"skiprows": 5}, (0,), []),
    ],
)
def test_load_text(tmp_path, data, kw, shape, values):
    assert loaded(tmp_path, data, **kw) == (shape, values)


@pytest.mark.parametrize(
    "field, value",
    [
        ("1e3", 1000.0),
        ("+5", 5.0),
        ("-2.5E-1", -0.25),
        (".5", 0.5),
        ("5.", 5.0),
        ("1e400", INF),
        ("-1e400", -INF),
        ("1e-400", 0.0),
        ("4.9e-324", 5e-324),
        ("inf", INF),
        ("-Infinity", -INF),
        ("+INF", INF),
        ("nAn", NAN),
        ("-0", -0.0),
        ("+-5", None),
        ("++5", None),
        ("0x1p3", None),
        ("nan(1)", None),
        ("1,5", None),
        ("e5", None),
        (".", None),
        ("+", None),
        ("1e", None),
        ("infinit", None),
        ("#", None),
    ],
)
def test_fields(tmp_path, field, value):
    shape, values = loaded(tmp_path, f"{field} 9\n")
    if value is None:
        assert (shape, values) == ((1,), [9.0])
    else:
        got = values[0][0]
        assert (math.isnan(got) and math.isnan(value)) or (got == value and math.copysign(1, got) == math.copysign(1, value))


def test_nan_inf_row(tmp_path):
    shape, values = loaded(tmp_path, "nan inf -Infinity 1e3\n")
    assert shape == (1, 4)
    assert math.isnan(values[0][0]) and values[0][1:] == [INF, -INF, 1000.0]


@pytest.mark.parametrize("data", ["1 2\n3\n", "1 2 3\n4 5\n6\n", "1\n2 3\n", "1 2\n3 4 5 6\n"])
def test_ragged_rows(tmp_path, data):
    with pytest.raises(ValueError) as e:
        loaded(tmp_path, data)
    assert str(e.value) == "ShapeError/IncompatibleShape: incompatible shapes"


def test_invalid_utf8_and_errors(tmp_path):
    with pytest.raises(ValueError) as e:
        loaded(tmp_path, b"1 2\n3 \xc3\x28\n")
    assert str(e.value) == "stream did not contain valid UTF-8"
    with pytest.raises(ValueError) as e:
        kc.load_text(str(tmp_path / "missing.txt"))
    assert str(e.value) == f"Failed to open file: {os.strerror(2)} (os error 2)"
    with pytest.raises(ValueError) as e:
        kc.load_text(str(tmp_path))
    assert str(e.value) == f"{os.strerror(21)} (os error 21)"
    with pytest.raises(ValueError) as e:
        kc.save_text(str(tmp_path / "no" / "x.txt"), kc.zeros([1]))
    assert str(e.value) == f"Failed to create file: {os.strerror(2)} (os error 2)"
    with pytest.raises(OverflowError):
        kc.load_text(str(tmp_path / "missing.txt"), skiprows=-1)
    with pytest.raises(TypeError) as e:
        kc.load_text(str(tmp_path / "x.txt"), delimiter=1)
    assert e.value.args[0] == "'int' object is not an instance of 'str'"
    assert e.value.__notes__ == ["while processing 'delimiter'"]


def test_round_trip(tmp_path):
    p = str(tmp_path / "r.txt")
    vals = [[0.1, -2.5e-300, NAN], [INF, -INF, 1.7976931348623157e308]]
    kc.save_text(p, kc.array(vals))
    a = kc.load_text(p)
    assert a.shape == (2, 3)
    got = a.tolist()
    assert math.isnan(got[0][2]) and got[0][:2] == vals[0][:2] and got[1] == vals[1]
    kc.save_text(p, kc.array([1.0, 2.0, 3.0]))
    assert kc.load_text(p).shape == (1, 3)
