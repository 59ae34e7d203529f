import os
import pathlib
import struct
import zipfile
import zlib

import pytest

import kel_core as kc
from helpers import run_python
from npyfile import f8, header_text, npy


def npy_of(tmp_path, arr):
    p = str(tmp_path / "one.npy")
    kc.save_npy(p, arr)
    return pathlib.Path(p).read_bytes()


def as_lists(result):
    return [(k, v.shape, v.tolist()) for k, v in result]


def test_records(tmp_path):
    p = str(tmp_path / "a.npz")
    a = kc.array([[1.0, 2.0], [3.0, 4.0]])
    b = kc.array([1 + 1j, 2 - 1j])
    kc.savez_npz(p, [a, b], ["a", "b\u00e9.npy"])
    with zipfile.ZipFile(p) as z:
        infos = z.infolist()
        assert [i.filename for i in infos] == ["a.npy", "b\u00e9.npy"]
        for info, arr in zip(infos, [a, kc.array([1.0, 2.0])]):
            content = z.read(info)
            assert content == npy_of(tmp_path, arr)
            assert info.CRC == zlib.crc32(content)
            assert info.compress_size == info.file_size == len(content)
            assert info.date_time == (1980, 1, 1, 0, 0, 0)
            assert info.compress_type == zipfile.ZIP_STORED
            assert (info.create_version, info.create_system, info.extract_version) == (10, 0, 10)
            assert info.external_attr == 0x81A40000
            assert info.extra == b"" and info.comment == b""
        assert infos[0].flag_bits == 0 and infos[1].flag_bits == 0x0800
        assert z.testzip() is None
    raw = pathlib.Path(p).read_bytes()
    # the classic end record closes the file, without comment and without ZIP64 records
    assert raw[-22:-18] == b"PK\x05\x06" and raw[-2:] == b"\x00\x00"
    assert b"PK\x06\x06" not in raw
    assert as_lists(kc.load_npz(p)) == [("a", (2, 2), [[1.0, 2.0], [3.0, 4.0]]), ("b\u00e9", (2,), [1.0, 2.0])]


@pytest.mark.parametrize(
    "names, members, keys",
    [
        ([], [], []),
        (["a", "b.npy"], ["a.npy", "b.npy"], ["a", "b"]),
        ([""], [".npy"], [""]),
        (["x.npy.npy", "d/e", "x"], ["x.npy.npy", "d/e.npy", "x.npy"], ["x", "d/e", "x"]),
    ],
)
def test_names_and_keys(tmp_path, names, members, keys):
    p = str(tmp_path / "n.npz")
    arr = kc.array([5.0])
    kc.savez_npz(p, [arr] * len(names), names)
    with zipfile.ZipFile(p) as z:
        assert z.namelist() == members
    assert as_lists(kc.load_npz(p)) == [(k, (1,), [5.0]) for k in keys]


def test_foreign_archives(tmp_path):
    x = npy(header_text((2,)), f8(1.5, -2.0))
    p = str(tmp_path / "f.npz")
    with zipfile.ZipFile(p, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("readme.txt", "not read")
        z.writestr("x.npy", x)
        z.writestr("big.npy", npy(header_text((300, 300)), f8(*[float(i % 7) for i in range(90000)])))
        z.writestr(zipfile.ZipInfo("y.npy"), x, compress_type=zipfile.ZIP_STORED)
        z.writestr("X.NPY", x)
    with pytest.warns(UserWarning):  # zipfile warns about the duplicate name
        with zipfile.ZipFile(p, "a") as z:
            z.writestr("x.npy", npy(header_text(()), f8(9.0)))
    got = kc.load_npz(p)
    assert [k for k, _ in got] == ["x", "big", "y", "x"]
    assert got[0][1].tolist() == [1.5, -2.0] and got[2][1].tolist() == [1.5, -2.0]
    assert got[1][1].shape == (300, 300) and got[1][1].tolist()[299][299] == float(89999 % 7)
    assert got[3][1].shape == () and got[3][1].tolist() == 9.0


def test_empty_archive(tmp_path):
    p = str(tmp_path / "e.npz")
    kc.savez_npz(p, [], [])
    assert pathlib.Path(p).read_bytes() == b"PK\x05\x06" + b"\x00" * 18
    assert kc.load_npz(p) == []


def zip64_archive(content, name=b"x.npy"):
    """One stored member whose central entry and end records use the ZIP64 forms."""
    crc = zlib.crc32(content)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21, crc, len(content), len(content),
                        len(name), 0) + name
    extra = struct.pack("<HHQQQ", 1, 24, len(content), len(content), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                          len(name), len(extra), 0, 0, 0, 0, 0xFFFFFFFF) + name + extra
    cd_at = len(local) + len(content)
    end64_at = cd_at + len(central)
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(central), cd_at)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end64_at, 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return local + content + central + end64 + locator + end


def test_zip64_archive(tmp_path):
    p = tmp_path / "z64.npz"
    p.write_bytes(zip64_archive(npy(header_text((3,)), f8(1.0, 2.0, 3.0))))
    with zipfile.ZipFile(p) as z:  # the fixture is a well-formed archive
        assert z.namelist() == ["x.npy"]
    assert as_lists(kc.load_npz(str(p))) == [("x", (3,), [1.0, 2.0, 3.0])]


def readable_members(p):
    with zipfile.ZipFile(p) as z:
        assert z.testzip() is None
        return z.namelist()


@pytest.mark.parametrize(
    "arrays, names, exc, message, kept",
    [
        (["A", 5], ["a", "b"], TypeError, "'int' object is not an instance of 'ndarray'", ["a.npy"]),
        (["A", "A"], ["a", 7], TypeError, "'int' object is not an instance of 'str'", ["a.npy"]),
        (["A", "A", "A"], ["a", "b", "a.npy"], ValueError, "invalid Zip archive: Duplicate filename: a.npy",
         ["a.npy", "b.npy"]),
        (["A", "WIDE"], ["a", "w"], ValueError, "array has too many axes for the .npy header", ["a.npy"]),
    ],
)
def test_completed_after_failure(tmp_path, arrays, names, exc, message, kept):
    p = str(tmp_path / "c.npz")
    made = {"A": kc.array([1.0, 2.0]), "WIDE": kc.zeros([10] + [1] * 21823)}
    items = [made.get(x, x) for x in arrays]
    with pytest.raises(exc) as e:
        kc.savez_npz(p, items, names)
    assert e.value.args[0] == message
    assert getattr(e.value, "__notes__", None) is None
    assert readable_members(p) == kept
    assert [k for k, _ in kc.load_npz(p)] == [m[:-4] for m in kept]


def test_argument_checks_touch_no_file(tmp_path):
    p = str(tmp_path / "t.npz")
    for arrays, names, exc, message in [
        ((kc.zeros([1]),), ["a"], TypeError, "'tuple' object is not an instance of 'list'"),
        ([kc.zeros([1])], ("a",), TypeError, "'tuple' object is not an instance of 'list'"),
        ([kc.zeros([1])], ["a", "b"], ValueError, "arrays and names length mismatch"),
    ]:
        with pytest.raises(exc) as e:
            kc.savez_npz(p, arrays, names)
        assert e.value.args[0] == message
        assert not os.path.exists(p)


def patched(raw, sig, offset, fmt, value):
    at = raw.index(sig) + offset
    return raw[:at] + struct.pack(fmt, value) + raw[at + struct.calcsize(fmt):]


def stored(tmp_path, name, content):
    p = tmp_path / "m.npz"
    with zipfile.ZipFile(p, "w") as z:
        z.writestr(name, content)
    return p.read_bytes()


CD = b"PK\x01\x02"
LOCAL = b"PK\x03\x04"
GOOD = npy(header_text((2,)), f8(1.0, 2.0))


@pytest.mark.parametrize(
    "name, content, patch, message",
    [
        ("x.npy", GOOD, (CD, 16, "<I", 12345), "Invalid checksum"),
        ("x.npy", GOOD, (CD, 8, "<H", 1), "unsupported Zip archive: Password required to decrypt file"),
        ("x.txt", GOOD, (CD, 8, "<H", 1), "unsupported Zip archive: Password required to decrypt file"),
        ("x.txt", GOOD, (CD, 10, "<H", 12), "compression method not supported: 12"),
        ("x.npy", GOOD, (CD, 42, "<I", 4000), "invalid Zip archive: bad local file header"),
        ("x.npy", GOOD, (LOCAL, 0, "<I", 0), "invalid Zip archive: bad local file header"),
        ("x.npy", GOOD, (CD, 20, "<I", 10**6), "invalid Zip archive: member data runs past the end of the file"),
        ("x.npy", b"\x93NUMP", None, "invalid .npy member 'x.npy': not an NPY file"),
        ("x.npy", b"\x92" + GOOD[1:], None, "invalid .npy member 'x.npy': not an NPY file"),
        ("x.npy", GOOD[:60], None, "invalid .npy member 'x.npy': failed to fill whole buffer"),
        ("x.npy", GOOD[:-3], None,
         "invalid .npy member 'x.npy': failed to fill whole buffer (data needs 16 bytes, 13 present)"),
        ("x.npy", npy(header_text((2,)), f8(1.0, 2.0), version=(2, 0)),
         None, "invalid .npy member 'x.npy': unsupported .npy version: 2.0"),
        ("x.npy", npy("{'descr': '<f4', 'shape': (2,)}", f8(1.0)), None,
         "invalid .npy member 'x.npy': unsupported .npy descr: only '<f8' is read"),
        ("x.npy", npy(header_text((2**62, 8)), b""), None, "ShapeError/Overflow: arithmetic overflow"),
        ("x.npy", npy(header_text((2**61,)), f8(1.0)), None,
         "invalid .npy member 'x.npy': failed to fill whole buffer (data needs 18446744073709551616 bytes, 8 present)"),
    ],
)
def test_corrupt_members(tmp_path, name, content, patch, message):
    raw = stored(tmp_path, name, content)
    if patch:
        raw = patched(raw, *patch)
    p = tmp_path / "bad.npz"
    p.write_bytes(raw)
    with pytest.raises(ValueError) as e:
        kc.load_npz(str(p))
    assert str(e.value) == message


def deflated(tmp_path, content, crc=None, size=None):
    """One deflated member x.npy; crc or size replace the declared ones in both records."""
    p = tmp_path / "d.npz"
    with zipfile.ZipFile(p, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("x.npy", content)
    raw = p.read_bytes()
    for value, local, central in ((crc, 14, 16), (size, 22, 24)):
        if value is not None:
            raw = patched(patched(raw, LOCAL, local, "<I", value), CD, central, "<I", value)
    p.write_bytes(raw)
    return str(p)


FORTRAN = npy("{'descr': '<f8', 'fortran_order': True, 'shape': (2, 2), }", f8(1.0, 3.0, 2.0, 4.0))


@pytest.mark.parametrize(
    "content, crc, size, message",
    [
        (GOOD, 12345, None, "Invalid checksum"),
        # the whole member is checked before its header or its values are judged
        (b"\x93NUMP", 12345, None, "Invalid checksum"),
        (npy(header_text((2**62, 8)), b""), 12345, None, "Invalid checksum"),
        (GOOD[:-3], 12345, None, "Invalid checksum"),
        (npy(header_text((2,)), f8(1.0, 2.0), version=(2, 0)), 12345, None, "Invalid checksum"),
        (GOOD, None, len(GOOD) + 1, "invalid Zip archive: member smaller than declared"),
        (GOOD, None, 60, "invalid Zip archive: member larger than declared"),
        (GOOD, None, 5, "invalid Zip archive: member larger than declared"),
        (GOOD, None, 2**31, "invalid Zip archive: member smaller than declared"),
        # a header whose values the declared size could hold but the stream does not
        (npy(header_text((2**27,)), f8(1.0)), None, 2**31, "invalid Zip archive: member smaller than declared"),
        (b"\x93NUMP", None, None, "invalid .npy member 'x.npy': not an NPY file"),
        (GOOD[:60], None, None, "invalid .npy member 'x.npy': failed to fill whole buffer"),
        (GOOD[:-3], None, None,
         "invalid .npy member 'x.npy': failed to fill whole buffer (data needs 16 bytes, 13 present)"),
        (npy(header_text((2,)), f8(1.0, 2.0), version=(2, 0)), None, None,
         "invalid .npy member 'x.npy': unsupported .npy version: 2.0"),
        (npy(header_text((2**62, 8)), b""), None, None, "ShapeError/Overflow: arithmetic overflow"),
        (npy(header_text((2**61,)), f8(1.0)), None, None,
         "invalid .npy member 'x.npy': failed to fill whole buffer (data needs 18446744073709551616 bytes, 8 present)"),
    ],
)
def test_deflated_member_outcomes_and_their_order(tmp_path, content, crc, size, message):
    with pytest.raises(ValueError) as e:
        kc.load_npz(deflated(tmp_path, content, crc, size))
    assert str(e.value) == message


@pytest.mark.parametrize(
    "content, shape, values",
    [
        (GOOD, (2,), [1.0, 2.0]),
        (GOOD + b"tail", (2,), [1.0, 2.0]),  # bytes after the values are read and ignored
        (FORTRAN, (2, 2), [[1.0, 2.0], [3.0, 4.0]]),
        (npy(header_text((0, 3))), (0, 3), []),
        (npy(header_text(()), f8(-7.5)), (), -7.5),
    ],
)
def test_deflated_members_load(tmp_path, content, shape, values):
    assert as_lists(kc.load_npz(deflated(tmp_path, content))) == [("x", shape, values)]


@pytest.mark.peak_memory
def test_a_deflated_member_is_inflated_into_the_result_only(tmp_path):
    """Peak memory while loading a deflated member, measured in a child: the array once and
    fixed buffers, not the member's bytes besides."""
    n = 1 << 23  # 64 MiB of values
    values = f8(*[float(i) - 0.5 for i in range(4096)]) * (n // 4096)
    p = tmp_path / "big.npz"
    with zipfile.ZipFile(p, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("x.npy", npy(header_text((n,)), values))
    load = f"""
import resource, zlib
import kel_core
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
[(key, a)] = kel_core.load_npz({str(p)!r})
grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
print(key, a.shape, zlib.crc32(memoryview(a)), grown)
"""
    # A process starts with the peak of the one that launched it (the test run's own, here):
    # a small launcher in between gives the measuring process a low start.
    out = run_python(f"""
        import subprocess, sys
        r = subprocess.run([sys.executable, "-c", {load!r}], capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        print(r.stdout)
    """, 120).split()
    assert out[:3] == ["x", f"({n},)", str(zlib.crc32(values))]
    assert int(out[3]) <= 1.1 * 8 * n + (4 << 20), f"peak grew by {int(out[3]) / (8 * n):.2f}x the array"


def test_fortran_member_and_unsafe_name(tmp_path):
    text = "{'descr': '<f8', 'fortran_order': True, 'shape': (2, 2), }"
    raw = stored(tmp_path, "../evil.npy", npy(text, f8(1.0, 3.0, 2.0, 4.0)))
    d = tmp_path / "inner"
    d.mkdir()
    p = d / "f.npz"
    p.write_bytes(raw)
    before = sorted(os.listdir(tmp_path))
    assert as_lists(kc.load_npz(str(p))) == [("../evil", (2, 2), [[1.0, 2.0], [3.0, 4.0]])]
    assert sorted(os.listdir(tmp_path)) == before and os.listdir(d) == ["f.npz"]


def test_untrusted_sizes(tmp_path):
    # deflated member whose declared size is smaller than what it inflates to
    p = tmp_path / "d.npz"
    with zipfile.ZipFile(p, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("x.npy", npy(header_text((1000,)), f8(*[0.0] * 1000)))
    raw = patched(p.read_bytes(), CD, 24, "<I", 100)
    p.write_bytes(raw)
    with pytest.raises(ValueError) as e:
        kc.load_npz(str(p))
    assert str(e.value) == "invalid Zip archive: member larger than declared"
    # an end record claiming 65535 members over a directory of one
    raw = stored(tmp_path, "x.npy", GOOD)
    at = raw.rindex(b"PK\x05\x06")
    raw = raw[:at + 8] + struct.pack("<HH", 0xFFFF, 0xFFFF) + raw[at + 12:]
    p.write_bytes(raw)
    with pytest.raises(ValueError) as e:
        kc.load_npz(str(p))
    assert str(e.value) == "invalid Zip archive: bad central directory entry"


@pytest.mark.parametrize("data", [b"", b"PK\x03\x04 not an archive", b"x" * 100])
def test_not_an_archive(tmp_path, data):
    p = tmp_path / "n.npz"
    p.write_bytes(data)
    with pytest.raises(ValueError) as e:
        kc.load_npz(str(p))
    assert str(e.value) == "invalid Zip archive: no end of central directory record"


@pytest.mark.parametrize("before", [0, 5000, 6 << 20])
def test_members_reserved_ahead_leave_the_archive(tmp_path, before):
    # each member's blocks are reserved before it is written; the archive's bytes and size
    # are those of its records alone
    p = tmp_path / "r.npz"
    if before:
        p.write_bytes(b"\xff" * before)
    arrays = [kc.arange(0.5, 250000.5, 1.0), kc.transpose(kc.reshape(kc.arange(0.0, 60000.0, 1.0), (300, 200))),
              kc.zeros([0]), kc.array(2.5)]
    names = ["big", "strided", "empty", "scalar"]
    kc.savez_npz(str(p), arrays, names)
    with zipfile.ZipFile(p) as z:
        infos = z.infolist()
        assert [i.filename for i in infos] == [n + ".npy" for n in names]
        assert z.testzip() is None
        for info, arr in zip(infos, arrays):
            assert z.read(info) == npy_of(tmp_path, arr)
        records = infos[-1].header_offset + 30 + len(infos[-1].filename) + infos[-1].file_size
    size = os.path.getsize(p)
    raw = p.read_bytes()
    assert len(raw) == size
    # the central directory follows the last member at once and the end record closes the file
    assert raw[records:records + 4] == b"PK\x01\x02" and raw[-22:-18] == b"PK\x05\x06"
    assert struct.unpack("<I", raw[-6:-2])[0] == records


def test_file_errors(tmp_path):
    with pytest.raises(ValueError) as e:
        kc.load_npz(str(tmp_path / "missing.npz"))
    assert str(e.value) == f"Failed to open file: {os.strerror(2)} (os error 2)"
    with pytest.raises(ValueError) as e:
        kc.savez_npz(str(tmp_path / "no" / "x.npz"), [], [])
    assert str(e.value) == f"Failed to create file: {os.strerror(2)} (os error 2)"


def test_exclusively_borrowed_item(tmp_path):
    from helpers import while_exclusive

    p = str(tmp_path / "x.npz")
    first, busy = kc.array([1.0]), kc.array([2.0])
    box = while_exclusive(busy, lambda: kc.savez_npz(p, [first, busy], ["a", "b"]))
    assert isinstance(box["error"], RuntimeError) and str(box["error"]) == "Already mutably borrowed"
    assert readable_members(p) == ["a.npy"]
    # the same array twice, under two names, is written twice
    kc.savez_npz(p, [first, first], ["a", "b"])
    assert as_lists(kc.load_npz(p)) == [("a", (1,), [1.0]), ("b", (1,), [1.0])]
