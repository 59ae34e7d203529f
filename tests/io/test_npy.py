import os
import pathlib
import struct

import pytest

import kel_core as kc
from npyfile import MAGIC, f8, header_text, npy, padded


def write(path, data):
    path.write_bytes(data)
    return str(path)


@pytest.mark.parametrize(
    "make, shape, text_len, values",
    [
        (lambda: kc.array(1.5), (), 55, [1.5]),
        (lambda: kc.array([1.0, 2.0]), (2,), 57, [1.0, 2.0]),
        (lambda: kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]), (2, 3), 59, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
        (lambda: kc.zeros([0]), (0,), 57, []),
        (lambda: kc.zeros([3, 0, 2]), (3, 0, 2), 62, []),
    ],
)
def test_files_byte_for_byte(tmp_path, make, shape, text_len, values):
    p = str(tmp_path / "a.npy")
    kc.save_npy(p, make())
    raw = pathlib.Path(p).read_bytes()
    text = header_text(shape)
    assert len(text) == text_len
    expected = MAGIC + b"\x01\x00" + struct.pack("<H", len(padded(text))) + padded(text) + f8(*values)
    assert raw == expected
    assert (10 + len(padded(text))) % 64 == 0
    back = kc.load_npy(p)
    assert back.shape == shape and not back.is_complex
    assert back.tolist() == make().tolist()


def test_example_sizes(tmp_path):
    # H and total lengths of the documented examples
    for make, h, total in [(lambda: kc.array(1.5), 0x76, 136), (lambda: kc.array([1.0, 2.0]), 0x76, 144),
                           (lambda: kc.zeros([2, 3]), 118, 176), (lambda: kc.zeros([0]), 0x76, 128)]:
        p = str(tmp_path / "e.npy")
        kc.save_npy(p, make())
        raw = pathlib.Path(p).read_bytes()
        assert struct.unpack("<H", raw[8:10])[0] == h and len(raw) == total


def test_logical_order_and_real_part(tmp_path):
    p = str(tmp_path / "a.npy")
    a = kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    kc.save_npy(p, a.T)
    assert pathlib.Path(p).read_bytes()[128:] == f8(1.0, 4.0, 2.0, 5.0, 3.0, 6.0)
    assert kc.load_npy(p).tolist() == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]
    kc.save_npy(p, kc.array([1 + 2j, 3 - 1j]))
    back = kc.load_npy(p)
    assert back.tolist() == [1.0, 3.0] and not back.is_complex
    # a column-major array larger than one staging block
    rows = [[float(i * 500 + j) for j in range(500)] for i in range(400)]
    kc.save_npy(p, kc.array(rows).T)
    raw = pathlib.Path(p).read_bytes()
    assert raw[128:] == f8(*[rows[i][j] for j in range(500) for i in range(400)])


@pytest.mark.parametrize(
    "make",
    [
        # one index of the first axis holds more than a staging block: the pieces come from
        # the axis below it
        lambda: kc.transpose(kc.reshape(kc.arange(0.5, 180000.5, 1.0), (300, 300, 2))),
        lambda: kc.transpose_axes(kc.reshape(kc.arange(0.5, 180000.5, 1.0), (300, 2, 300)), [1, 2, 0]),
        lambda: kc.swapaxes(kc.reshape(kc.arange(0.5, 140000.5, 1.0), (7, 100, 200)), 0, 2),
    ],
)
def test_strided_arrays_are_written_in_row_major_order(tmp_path, make):
    p = str(tmp_path / "s.npy")
    a = make()
    kc.save_npy(p, a)
    raw = pathlib.Path(p).read_bytes()
    assert raw[10 + len(padded(header_text(a.shape))):] == f8(*kc.flatten(a).tolist())


def test_overwrite_replaces(tmp_path):
    p = write(tmp_path / "a.npy", b"x" * 5000)
    kc.save_npy(p, kc.array([7.0]))
    assert os.path.getsize(p) == 136


@pytest.mark.parametrize("before", [0, 5000, 3 << 20])
@pytest.mark.parametrize(
    "make",
    [
        lambda: kc.arange(0.5, 300000.5, 1.0),
        lambda: kc.transpose(kc.reshape(kc.arange(0.5, 300000.5, 1.0), (600, 500))),
        lambda: kc.zeros([0]),
    ],
)
def test_blocks_reserved_ahead_leave_the_size_and_bytes(tmp_path, make, before):
    # the blocks of the whole file are reserved after it is created; the size stays that of
    # what was written, over a longer or a shorter file alike
    p = str(tmp_path / "r.npy")
    if before:
        write(tmp_path / "r.npy", b"\xff" * before)
    a = make()
    kc.save_npy(p, a)
    raw = pathlib.Path(p).read_bytes()
    body = f8(*kc.flatten(a).tolist())
    assert os.path.getsize(p) == len(raw) == 10 + len(padded(header_text(a.shape))) + len(body)
    assert raw == npy(header_text(a.shape), body)


def test_a_target_without_blocks_is_still_written():
    # no reservation is possible there; the write alone decides
    kc.save_npy("/dev/null", kc.arange(0.0, 1000.0, 1.0))
    kc.savez_npz("/dev/null", [kc.zeros([10])], ["a"])


def test_header_limit(tmp_path):
    p = str(tmp_path / "a.npy")
    # (1, 1, ..., 1) of k axes is 3k characters: 53 + 3 * 21824 = 65525
    kc.save_npy(p, kc.zeros([1] * 21824))
    raw = pathlib.Path(p).read_bytes()
    assert struct.unpack("<H", raw[8:10])[0] == 65526 and len(raw) == 10 + 65526 + 8
    assert kc.load_npy(p).ndim == 21824
    # one character more cannot be written, and the file already there is kept
    with pytest.raises(ValueError, match=r"^array has too many axes for the \.npy header$"):
        kc.save_npy(p, kc.zeros([10] + [1] * 21823))
    assert pathlib.Path(p).read_bytes() == raw
    q = str(tmp_path / "new.npy")
    with pytest.raises(ValueError):
        kc.save_npy(q, kc.zeros([10] + [1] * 21823))
    assert not os.path.exists(q)


@pytest.mark.parametrize(
    "header, shape",
    [
        ("{'shape': (2, 3), }", (2, 3)),
        ("{'shape': (5,), }", (5,)),
        ("{'shape': (), }", ()),
        ("{'shape': ( ), }", ()),
        ("{'shape': ( +2 ,3 ), }", (2, 3)),
        ("{'shape': (2, -1), }", (2,)),
        ("{'shape': (3L, 4L), }", ()),
        ("{'shape': (\u20032\u3000,\u00a03), }", (2, 3)),
        ("{'shape': (2, 18446744073709551616), }", (2,)),
        ("{}", ()),
        ("{'shape': 7}", ()),
        ("shape", ()),
        ("{'shape': )(2,3), }", ()),
        ("{'shape\u00e9(2,)", ()),  # the sixth byte after 'shape' is inside a character
        ("{'shape': (2, 0), 'shape': (9,)}", (2, 0)),
    ],
)
def test_shape_from_header(tmp_path, header, shape):
    count = 1
    for n in shape:
        count *= n
    p = write(tmp_path / "h.npy", npy(header, f8(*[float(i) for i in range(count)])))
    a = kc.load_npy(p)
    assert a.shape == shape
    assert a.size == count


def test_zero_d_takes_first_value_and_extra_data_is_ignored(tmp_path):
    p = write(tmp_path / "h.npy", npy("{'descr': '<f8'}", f8(4.5, 9.0)))
    a = kc.load_npy(p)
    assert a.shape == () and a.tolist() == 4.5
    p = write(tmp_path / "x.npy", npy(header_text((2,)), f8(1.0, 2.0, 3.0)))
    assert kc.load_npy(p).tolist() == [1.0, 2.0]


def test_fortran_order_files(tmp_path):
    text = "{'descr': '<f8', 'fortran_order': True, 'shape': (2, 3), }"
    p = write(tmp_path / "f.npy", npy(text, f8(1.0, 4.0, 2.0, 5.0, 3.0, 6.0)))
    a = kc.load_npy(p)
    assert a.tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    assert (a + 0.0).tolist() == a.tolist()
    # blanks around ':' and ',' and double quotes
    text = '{"descr" : "<f8" , "fortran_order" :True, "shape": (3, 2)}'
    p = write(tmp_path / "g.npy", npy(text, f8(1.0, 2.0, 3.0, 4.0, 5.0, 6.0)))
    assert kc.load_npy(p).tolist() == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]


@pytest.mark.parametrize(
    "data, message",
    [
        (b"\x93NUMP", "failed to fill whole buffer"),
        (b"\x92NUMPY", "Not a valid .npy file"),
        (b"\x93NUMPX\x01\x00\x76\x00", "Not a valid .npy file"),
        (b"\x93NUMPY\x01", "failed to fill whole buffer"),
        (b"\x93NUMPY\x01\x00\x10", "failed to fill whole buffer"),
        (b"\x93NUMPY\x01\x00\x10\x00{'shape'", "failed to fill whole buffer"),
        (npy(header_text((3,)), f8(1.0, 2.0)), "failed to fill whole buffer (data needs 24 bytes, 16 present)"),
        (npy(header_text((3,)), f8(1.0, 2.0) + b"\x00" * 7),
         "failed to fill whole buffer (data needs 24 bytes, 23 present)"),
        (npy(header_text((1000000, 1000000)), f8(1.0)),
         "failed to fill whole buffer (data needs 8000000000000 bytes, 8 present)"),
        (npy(header_text((2,)), f8(1.0, 2.0), version=(2, 0)), "unsupported .npy version: 2.0"),
        (npy(header_text((2,)), f8(1.0, 2.0), version=(3, 7)), "unsupported .npy version: 3.7"),
        (npy("{'descr': '<i8', 'shape': (2,)}", f8(1.0, 2.0)), "unsupported .npy descr: only '<f8' is read"),
        (npy("{'descr': '>f8', 'shape': (2,)}", f8(1.0, 2.0)), "unsupported .npy descr: only '<f8' is read"),
        (npy("{'descr': 5, 'shape': (2,)}", f8(1.0, 2.0)), "unsupported .npy descr: only '<f8' is read"),
        (npy(header_text((2**62, 4)), b""), "ShapeError/Overflow: arithmetic overflow"),
        (npy(header_text((2**61,)), b""), "failed to fill whole buffer (data needs 18446744073709551616 bytes, 0 present)"),
    ],
)
def test_load_failures(tmp_path, data, message):
    p = write(tmp_path / "bad.npy", data)
    with pytest.raises(ValueError) as e:
        kc.load_npy(p)
    assert str(e.value) == message


def test_empty_shape_needs_no_data(tmp_path):
    p = write(tmp_path / "e.npy", npy(header_text((4, 0))))
    assert kc.load_npy(p).shape == (4, 0)


def test_file_errors(tmp_path):
    missing = str(tmp_path / "missing.npy")
    with pytest.raises(ValueError) as e:
        kc.load_npy(missing)
    assert str(e.value) == f"Failed to open file: {os.strerror(2)} (os error 2)"
    with pytest.raises(ValueError) as e:
        kc.save_npy(str(tmp_path / "no" / "dir.npy"), kc.zeros([1]))
    assert str(e.value) == f"Failed to create file: {os.strerror(2)} (os error 2)"
    with pytest.raises(ValueError) as e:
        kc.load_npy(str(tmp_path))  # a directory opens but cannot be read
    assert str(e.value) == f"{os.strerror(21)} (os error 21)"
    if os.path.exists("/dev/full"):
        with pytest.raises(ValueError) as e:
            kc.save_npy("/dev/full", kc.zeros([1]))
        assert str(e.value) == f"{os.strerror(28)} (os error 28)"


def test_argument_types(tmp_path):
    with pytest.raises(TypeError) as e:
        kc.save_npy(3, kc.zeros([1]))
    assert e.value.args[0] == "'int' object is not an instance of 'str'"
    assert e.value.__notes__ == ["while processing 'filename'"]
    with pytest.raises(TypeError) as e:
        kc.save_npy(str(tmp_path / "a.npy"), [1.0])
    assert e.value.args[0] == "'list' object is not an instance of 'ndarray'"
    assert e.value.__notes__ == ["while processing 'a'"]
    assert kc.save_npy.__text_signature__ == "(filename, a)" and kc.save_npy.__doc__ is None
    assert kc.load_npy.__text_signature__ == "(filename)"
