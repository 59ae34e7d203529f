import itertools
import math
import struct

import pytest

import kel_core as kc
from helpers import bits

NAN_PAYLOAD = struct.pack("<Q", 0x7FF8_0000_DEAD_BEEF)


@pytest.mark.parametrize(
    "data, count, expected_bits",
    [
        (struct.pack("<2d", 1.5, -2.0) + b"\x01", None, [bits(1.5), bits(-2.0)]),
        (struct.pack("<2d", 1.5, -2.0) + b"\x01", 1, [bits(1.5)]),
        (struct.pack("<2d", 1.5, -2.0) + b"\x01", -5, [bits(1.5), bits(-2.0)]),
        (struct.pack("<2d", 1.5, -2.0) + b"\x01", 0, []),
        (struct.pack("<2d", 1.5, -2.0) + b"\x01", 10, [bits(1.5), bits(-2.0)]),
        (NAN_PAYLOAD + struct.pack("<d", -0.0), None, [0x7FF8_0000_DEAD_BEEF, 1 << 63]),
        (b"1234567", 2**62, []),
    ],
)
def test_bytes_to_floats(data, count, expected_bits):
    r = kc.bytes_to_floats(data) if count is None else kc.bytes_to_floats(data, count)
    assert r.shape == (len(expected_bits),)
    assert [bits(x) for x in r.tolist()] == expected_bits


def test_bytes_to_floats_arguments():
    with pytest.raises(TypeError) as e:
        kc.bytes_to_floats(bytearray(8))
    assert e.value.args[0] == "'bytearray' object is not an instance of 'bytes'"
    assert e.value.__notes__ == ["while processing 'bytes'"]
    with pytest.raises(TypeError):
        kc.bytes_to_floats(b"", None)

    class B(bytes):
        pass

    assert kc.bytes_to_floats(B(struct.pack("<d", 3.0))).tolist() == [3.0]


KINDS = [
    ("|b1", "B", [0, 1, 255]),
    ("<f4", "f", [1.5, -0.25, 3.0e38]),
    ("<f8", "d", [1e300, -0.0, 5e-324]),
    ("<i1", "b", [-128, 0, 127]),
    ("<i2", "h", [-32768, 1, 32767]),
    ("<i4", "i", [-2**31, 7, 2**31 - 1]),
    ("<i8", "q", [-2**63, 9, 2**63 - 1]),
    ("<u1", "B", [0, 200, 255]),
    ("<u2", "H", [0, 40000, 65535]),
    ("<u4", "I", [0, 3_000_000_000, 2**32 - 1]),
    ("<u8", "Q", [0, 2**53 + 1, 2**64 - 1]),
]


@pytest.mark.parametrize("typestr, code, vals", KINDS)
@pytest.mark.parametrize("order", ["<", ">", "=", "|"])
def test_from_buffer_typed_kinds(typestr, code, vals, order):
    ts = order + typestr[1:]
    raw = struct.pack(("<" if order != ">" else ">") + code * len(vals), *vals)
    r = kc.from_buffer_typed(raw + b"\x00" * 3, ts, [len(vals)])
    expected = [float(v) for v in vals]
    if typestr == "|b1":
        expected = [1.0 if v else 0.0 for v in vals]
    if typestr == "<f4":
        expected = [struct.unpack("<f", struct.pack("<f", v))[0] for v in vals]
    assert r.shape == (len(vals),)
    assert [bits(x) for x in r.tolist()] == [bits(x) for x in expected]


@pytest.mark.parametrize(
    "data, typestr, shape, result",
    [
        (b"\xff\xfe", ">i2", [1], [-2.0]),
        (b"\xff\xfe", "<i2", [1], [-257.0]),
        (b"\x00\x05", "|b1", [2], [0.0, 1.0]),
        (b"\xff" * 8, "<u8", [1], [2.0**64]),
        (struct.pack("<d", 4.0), "<f+8", [1], [4.0]),
        (struct.pack("<d", 4.0) + b"xx", "<f8", [], 4.0),
        (struct.pack("<4d", 1, 2, 3, 4), "<f8", (2, 2), [[1.0, 2.0], [3.0, 4.0]]),
        (b"", "<x8", [0], []),
        (b"", "<f8", [3, 0], [[], [], []]),
        (b"\x00\x00\x80\x3f", "\u00e9f4", [1], [1.0]),
    ],
)
def test_from_buffer_typed_values(data, typestr, shape, result):
    assert kc.from_buffer_typed(data, typestr, shape).tolist() == result


@pytest.mark.parametrize(
    "data, typestr, shape, message",
    [
        (b"\x00" * 8, "<f", [1], "invalid array interface typestr"),
        (b"\x00" * 8, "<f0", [1], "invalid array interface typestr"),
        (b"\x00" * 8, "<f+", [1], "invalid array interface typestr"),
        (b"\x00" * 8, "<f-8", [1], "invalid array interface typestr"),
        (b"\x00" * 8, "<f 8", [1], "invalid array interface typestr"),
        (b"\x00" * 8, "<f18446744073709551616", [0], "invalid array interface typestr"),
        (b"\x00" * 8, "f", [0], "invalid array interface typestr"),
        (b"\x00" * 8, "<x8", [1], "unsupported array interface typestr"),
        (b"\x00" * 8, "<i3", [1], "unsupported array interface typestr"),
        (b"\x00" * 8, "<\u00e98", [1], "unsupported array interface typestr"),
        (b"\x00" * 7, "<f8", [], "buffer smaller than shape requires"),
        (b"\x00" * 7, "<x8", [1], "buffer smaller than shape requires"),
        (b"\x00" * 8, "<f8", [2**32, 2**32], "buffer smaller than shape requires"),
        (b"\x00" * 8, "<f8", [2**32, 2**32, 5], "buffer smaller than shape requires"),
        (b"\x00" * 8, "<f18446744073709551615", [2], "buffer smaller than shape requires"),
        (b"", "<f8", [2**63, 0], "ShapeError/Overflow: arithmetic overflow"),
    ],
)
def test_from_buffer_typed_failures(data, typestr, shape, message):
    with pytest.raises(ValueError) as e:
        kc.from_buffer_typed(data, typestr, shape)
    assert str(e.value) == message


def test_from_buffer_typed_arguments():
    with pytest.raises(TypeError) as e:
        kc.from_buffer_typed(b"", "<f8", "3")
    assert e.value.__notes__ == ["while processing 'shape'"]
    with pytest.raises(OverflowError):
        kc.from_buffer_typed(b"", "<f8", [-1])

    # an entry's __index__ shortens the sequence: the reading stops at the new length
    holder = [1, 0]

    class Idx:
        def __index__(self):
            holder.pop()
            return 2

    holder.insert(0, Idx())
    r = kc.from_buffer_typed(struct.pack("<2d", 1.0, 2.0), "<f8", holder)
    assert r.shape == (2, 1)


@pytest.mark.parametrize(
    "arr, typestr, data",
    [
        ([1.5, -2.0], "<f8", struct.pack("<2d", 1.5, -2.0)),
        ([1.5, -2.0], ">f8", struct.pack(">2d", 1.5, -2.0)),
        ([1.5, -2.7, 300.0], "<i1", struct.pack("<3b", 1, -2, 127)),
        ([1.0, 0.0], "\u00e9u2", struct.pack("<2H", 1, 0)),
    ],
)
def test_array_interface_round_trip(arr, typestr, data):
    a = kc.array(arr)
    d = kc.array_interface(a, typestr)
    assert d == {"shape": (len(arr),), "typestr": typestr, "data": data, "version": 3}
    assert list(d) == ["shape", "typestr", "data", "version"]
    back = kc.from_buffer_typed(d["data"], typestr, d["shape"])
    assert back.tolist() == [float(int(x)) if typestr[1] in "iu" else x for x in [min(127.0, v) for v in arr]]


def test_array_interface_failures():
    with pytest.raises(ValueError) as e:
        kc.array_interface(kc.zeros([1]), "<")
    assert str(e.value) == "invalid array interface typestr"
    with pytest.raises(ValueError) as e:
        kc.array_interface(kc.zeros([1]), "<c16")
    assert str(e.value) == "unsupported array interface typestr"
    assert kc.array_interface(kc.zeros([0, 2]), "<f0")["data"] == b""


@pytest.mark.parametrize(
    "values, total, largest",
    [
        ([2**63 - 1, 1], -(2**63), 2**63 - 1),
        ([-3, -7], -10, -3),
        ((5,), 5, 5),
        (range(10), 45, 9),
        ([-(2**63), -1], 2**63 - 1, -1),
    ],
)
def test_isum_imax(values, total, largest):
    assert kc.isum(values) == total
    assert kc.imax(values) == largest


class _Int(int):
    pass


@pytest.mark.parametrize(
    "values, total, largest",
    [
        ([4, True, -9], -4, 4),
        ((3, _Int(8), 2), 13, 8),
        ([2**62, 2**62, _Int(-1)], 2**63 - 1, 2**62),
        ([5, -(2**63)], -(2**63) + 5, 5),
    ],
)
def test_isum_imax_mixed_items(values, total, largest):
    # exact ints of a list or tuple are read in place; any other item converts through
    # __index__, and the values stay the same
    assert kc.isum(values) == total
    assert kc.imax(values) == largest
    assert kc.isum(list(values)) == kc.isum(tuple(values)) == total


def test_isum_imax_sequence_changed_while_read():
    # an item's __index__ shortens the list: reading stops at the new length, the items read
    # in place before it included
    held = [7, 9]

    class Idx:
        def __index__(self):
            del held[2:]
            return 1

    held += [Idx(), 100, 200]
    assert kc.isum(held) == 17
    held[:] = [7, 9, Idx(), 100, 200]
    assert kc.imax(held) == 9

    class Sub(list):
        pass

    assert kc.imax(Sub([3, 11, 2])) == 11
    with pytest.raises(OverflowError):
        kc.imax([1, 2, 2**64])
    with pytest.raises(TypeError) as e:
        kc.imax([1, 2, 3.0])
    assert e.value.__notes__ == ["while processing 'values'"]


def test_isum_imax_edges():
    assert kc.isum([]) == 0
    with pytest.raises(ValueError) as e:
        kc.imax([])
    assert str(e.value) == "max() arg is an empty sequence"
    with pytest.raises(OverflowError):
        kc.isum([2**63])
    with pytest.raises(TypeError) as e:
        kc.isum("12")
    assert e.value.__notes__ == ["while processing 'values'"]


X5 = [0.0, 1.0, 2.0, 3.0, 4.0]
X23 = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]


@pytest.mark.parametrize(
    "arr, ranges, result",
    [
        (X5, [(1, 5, 2)], [1.0, 3.0]),
        (X5, [(3, 1, 1)], []),
        (X5, [(0, 5, 0)], X5),
        (X5, [(0, 5, -4)], X5),
        (X5, [(4, 5, 10)], [4.0]),
        (X23, [(0, 1, 1), (0, 6, 1)], [[1.0, 2.0, 3.0, 4.0, 5.0, 6.0]]),
        (X23, [(0, 2, 1), (2, 3, 1)], [[3.0], [6.0]]),
        (X23, [(1, 2, 1), (-3, 0, 1)], [[1.0, 2.0, 3.0]]),
        (X23, [(0, 2, 1), (0, 0, 1)], [[], []]),
        (7.0, [], 7.0),
        (X5, [(-(2**63), -(2**63) + 3, 2**62)], None),
    ],
)
def test_tuple_getitem(arr, ranges, result):
    a = kc.array(arr)
    if result is None:
        with pytest.raises(ValueError) as e:
            kc.tuple_getitem(a, ranges)
        assert str(e.value) == "ShapeError/IncompatibleShape: incompatible shapes"
        return
    assert kc.tuple_getitem(a, ranges).tolist() == result


def flat_walk(a, ranges):
    """The selection by step 4 of tuple_getitem: flat row-major indices over `a`'s shape."""
    flat = kc.flatten(a).tolist()
    shape = a.shape
    lens = [max(0, -(-(stop - start) // max(step, 1))) for start, stop, step in ranges]
    out = []
    for pos in itertools.product(*[range(n) for n in lens]):
        k = 0
        for (start, _, step), j, d in zip(ranges, pos, shape):
            k = k * d + start + j * max(step, 1)
        out.append(flat[k])
    return lens, out


@pytest.mark.parametrize(
    "shape, ranges",
    [
        ((40, 33), [(0, 40, 1), (0, 33, 1)]),
        ((40, 33), [(1, 40, 3), (2, 33, 2)]),
        ((40, 33), [(39, 40, 1), (5, 6, 7)]),
        ((40, 33), [(0, 1, 1), (0, 1320, 1)]),  # across the row ends
        ((9, 10, 11), [(0, 9, 2), (3, 10, 1), (1, 11, 4)]),
        ((9, 10, 11), [(2, 5, 1), (0, 10, 1), (0, 11, 1)]),
    ],
)
def test_tuple_getitem_reads_the_flat_walk_for_every_storage_order(shape, ranges):
    n = math.prod(shape)
    for a in (kc.reshape(kc.arange(0.5, n + 0.5, 1.0), shape),
              kc.transpose(kc.reshape(kc.arange(0.5, n + 0.5, 1.0), shape[::-1]))):
        lens, want = flat_walk(a, ranges)
        r = kc.tuple_getitem(a, ranges)
        assert r.shape == tuple(lens) and kc.flatten(r).tolist() == want


@pytest.mark.parametrize(
    "arr, ranges, exc, message",
    [
        (X23, [(0, 2, 1)], ValueError, "tuple length must match ndim"),
        ([0.0, 1.0, 2.0], [(0, 5, 1)], ValueError, "ShapeError/IncompatibleShape: incompatible shapes"),
        (X5, [(-1, 2, 1)], ValueError, "ShapeError/IncompatibleShape: incompatible shapes"),
        (X5, ((0, 1, 1),), TypeError, "'tuple' object is not an instance of 'list'"),
        (X5, [[0, 1, 1]], TypeError, "'list' object is not an instance of 'tuple'"),
        (X5, [(0, 1)], ValueError, "expected tuple of length 3, but got tuple of length 2"),
        (X5, [(-(2**63), 2**63 - 1, 1)], ValueError, "ShapeError/Overflow: arithmetic overflow"),
        (X23, [(0, 2**40, 1), (0, 2**40, 1)], ValueError, "ShapeError/Overflow: arithmetic overflow"),
        (X23, [(0, 2**30, 1), (0, 2**30, 1)], MemoryError, None),
        (X23, [(0, 2**29, 1), (0, 2**29, 1)], ValueError, "ShapeError/IncompatibleShape: incompatible shapes"),
    ],
)
def test_tuple_getitem_failures(arr, ranges, exc, message):
    with pytest.raises(exc) as e:
        kc.tuple_getitem(kc.array(arr), ranges)
    if message is not None:
        assert e.value.args[0] == message
    with pytest.raises(OverflowError):
        kc.tuple_getitem(kc.array(X5), [(0, 2**63, 1)])


def test_registration_order():
    names = ["bytes_to_floats", "from_buffer_typed", "array_interface", "isum", "imax", "tuple_getitem"]
    pos = [kc.__all__.index(n) for n in names]
    assert pos == sorted(pos) and pos[-1] - pos[0] == 5
    assert kc.bytes_to_floats.__text_signature__ == "(bytes, count=...)"
    assert kc.from_buffer_typed.__text_signature__ == "(bytes, typestr, shape)"
    assert kc.tuple_getitem.__text_signature__ == "(a, ranges)"
