"""save_npy of strided layouts: every file byte for byte, from hand-built headers and packed values,
and against digests of files written by the build before the staged writes changed."""
import array
import hashlib
import math
import os
import pathlib
import random
import struct

import pytest

import kel_core as kc
from npyfile import MAGIC, header_text, padded


def npy_bytes(shape, values):
    h = padded(header_text(shape))
    return MAGIC + b"\x01\x00" + struct.pack("<H", len(h)) + h + array.array("d", values).tobytes()


def grid(rows, cols):
    return kc.reshape(kc.arange(0.0, float(rows * cols), 1.0), [rows, cols])


def saved(tmp_path, a):
    p = str(tmp_path / "a.npy")
    kc.save_npy(p, a)
    return pathlib.Path(p).read_bytes()


# (array, shape, values in row-major order), the values from the index arithmetic of the layout;
# the sizes cross the staging block (2^17 values) and leave tails of rows under eight
@pytest.mark.parametrize(
    "make, shape, values",
    [
        (lambda: grid(3, 5).T, (5, 3), [j * 5 + i for i in range(5) for j in range(3)]),
        (lambda: grid(1000, 1000).T, (1000, 1000), [j * 1000 + i for i in range(1000) for j in range(1000)]),
        (lambda: grid(131, 1003).T, (1003, 131), [j * 1003 + i for i in range(1003) for j in range(131)]),
        (lambda: grid(1003, 131).T, (131, 1003), [j * 131 + i for i in range(131) for j in range(1003)]),
        (lambda: grid(2, 140000).T, (140000, 2), [j * 140000 + i for i in range(140000) for j in range(2)]),
        (lambda: kc.flip(grid(400, 401)), (400, 401),
         [(399 - i) * 401 + (400 - j) for i in range(400) for j in range(401)]),
        (lambda: kc.flip(grid(7, 30000), 1), (7, 30000), [i * 30000 + 29999 - j for i in range(7) for j in range(30000)]),
        (lambda: kc.flip(kc.arange(0.0, 300000.0, 1.0)), (300000,), [299999.0 - i for i in range(300000)]),
        (lambda: kc.transpose_axes(kc.reshape(kc.arange(0.0, 60.0 * 70 * 80, 1.0), [60, 70, 80]), [2, 0, 1]),
         (80, 60, 70), [i * 5600 + j * 80 + k for k in range(80) for i in range(60) for j in range(70)]),
        (lambda: kc.transpose_axes(kc.reshape(kc.arange(0.0, 9.0 * 300 * 120, 1.0), [9, 300, 120]), [1, 2, 0]),
         (300, 120, 9), [i * 36000 + j * 120 + k for j in range(300) for k in range(120) for i in range(9)]),
        (lambda: kc.broadcast_to(kc.arange(0.0, 700.0, 1.0), [300, 700]), (300, 700),
         [float(j) for _ in range(300) for j in range(700)]),
        (lambda: kc.reshape(kc.arange(0.0, 5.0, 1.0), [5, 1]).T, (1, 5), [0.0, 1.0, 2.0, 3.0, 4.0]),
    ],
)
def test_strided_layouts_byte_for_byte(tmp_path, make, shape, values):
    a = make()
    assert a.shape == shape
    assert saved(tmp_path, a) == npy_bytes(shape, values)


@pytest.mark.parametrize(
    "make, shape",
    [
        (lambda: kc.zeros([0, 4]).T, (4, 0)),
        (lambda: kc.transpose_axes(kc.zeros([3, 0, 9]), [2, 1, 0]), (9, 0, 3)),
        (lambda: kc.flip(kc.zeros([0])), (0,)),
        (lambda: kc.broadcast_to(kc.zeros([0]), [5, 0]), (5, 0)),
    ],
)
def test_empty_layouts_write_the_header_alone(tmp_path, make, shape):
    assert saved(tmp_path, make()) == npy_bytes(shape, [])


def test_the_stage_holds_special_values_bit_for_bit(tmp_path):
    # NaNs with payloads and signs, -0.0, infinities and subnormals pass through the staged copy
    bits = [0x7FF8000000000001, 0xFFF0000000000ABC, 0x8000000000000000, 0x7FF0000000000000,
            0xFFF0000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF, 0x3FF0000000000000]
    raw = struct.pack("<%dQ" % len(bits), *bits) * 4000  # 32000 values
    vals = list(struct.unpack("<%dd" % (len(bits) * 4000), raw))
    a = kc.reshape(kc.array(vals), [160, 200])
    got = saved(tmp_path, a.T)
    want = [raw[8 * (i * 200 + j):8 * (i * 200 + j) + 8] for j in range(200) for i in range(160)]
    head = len(got) - len(raw)
    assert got[head:] == b"".join(want)


def seeded_layouts():
    rng = random.Random(20261216)
    specials = [float("nan"), float("inf"), -float("inf"), -0.0, 5e-324, 1.7976931348623157e308]

    def values(n):
        return [rng.choice(specials) if rng.random() < 0.05 else rng.uniform(-1e6, 1e6) for _ in range(n)]

    table = [
        ("T 517x389", (517, 389), lambda a: a.T),
        ("T 1000x1000", (1000, 1000), lambda a: a.T),
        ("T 9x40001", (9, 40001), lambda a: a.T),
        ("T 40001x9", (40001, 9), lambda a: a.T),
        ("flip 300x500", (300, 500), lambda a: kc.flip(a)),
        ("flip axis 0 of 1000x200", (1000, 200), lambda a: kc.flip(a, 0)),
        ("rot90 600x350", (600, 350), lambda a: kc.rot90(a)),
        ("swapaxes 0,2 of 7x100x200", (7, 100, 200), lambda a: kc.swapaxes(a, 0, 2)),
        ("axes 2,0,1 of 64x65x66", (64, 65, 66), lambda a: kc.transpose_axes(a, [2, 0, 1])),
        ("axes 1,2,0 of 3x300x301", (3, 300, 301), lambda a: kc.transpose_axes(a, [1, 2, 0])),
        ("axes 3,1,0,2 of 5x6x70x80", (5, 6, 70, 80), lambda a: kc.transpose_axes(a, [3, 1, 0, 2])),
        ("broadcast 1x777 to 200x777", (1, 777), lambda a: kc.broadcast_to(a, [200, 777])),
        ("row-major 123457", (123457,), lambda a: a),
        ("0-d", (), lambda a: a),
    ]
    # The values are drawn in the table's order, whichever of its tests run and in what order.
    drawn = []

    def base(i):
        while len(drawn) <= i:
            drawn.append(values(math.prod(table[len(drawn)][1])))
        return kc.reshape(kc.array(drawn[i]), list(table[i][1]))

    return [(label, lambda i=i, f=f: f(base(i))) for i, (label, _, f) in enumerate(table)]


# sha256 of each file as the build before wrote it
DIGESTS = {
    "T 517x389": "2dbb68287ce7200ae65583a90004e333bd94e2fb5c8edfb6c4ff8f11f3c99bc4",
    "T 1000x1000": "2f74f1c2d1ea4aded6519930c4250a45976f42655a1189c9deb5155a8907231b",
    "T 9x40001": "4e52b61dc88d02244f180f0b8fbd98108d45212ed9c791f67cf29fb2cfaba1a7",
    "T 40001x9": "51f2daae06dfb71fe7b141bf2344bb289eb2736fbae5fe0a0f160eccf202563b",
    "flip 300x500": "3cf6fbfd9238afa7a222466161b25f3ee2652dfe4637e52127dd2f1a510e374d",
    "flip axis 0 of 1000x200": "bdb8c2b82fad38cac6a7058e39eb7147f23357a805b22bd488f45f12ebb9a8a6",
    "rot90 600x350": "51cfa8e6a517d6977b450ebc0adcf0e94305548cc524799ffeaa55fb2b8a41e3",
    "swapaxes 0,2 of 7x100x200": "9449811fa563044495fb764dee82df549738f1c2970227849b5d3b896bb2e071",
    "axes 2,0,1 of 64x65x66": "d4b52aef7ca8399a7c418b39c3e3fffac593ee05185ed33acb24671107b5907d",
    "axes 1,2,0 of 3x300x301": "2dc5d0d01d5c1a73803bd2402ada69448ffd678cfe011e8858d23d9b89bfc6af",
    "axes 3,1,0,2 of 5x6x70x80": "34638733a9ef3b0d19e3ceef1f9087c520b5b34978f889982dbb046188cce478",
    "broadcast 1x777 to 200x777": "2c189fb1065d292a16ab4c8864cfeb515b17972d43e1f6a0213884eaaba79226",
    "row-major 123457": "9f724c35e9b7aac150d4c5ccec977e3b81676f296102ce322ffa4d23f7fbc855",
    "0-d": "b707dca8580f72c9d62c08b91aa186d92f5da7bafc866df83b444724e31236d2",
}


@pytest.mark.parametrize("label, make", seeded_layouts(), ids=[l for l, _ in seeded_layouts()])
def test_files_as_before(tmp_path, label, make):
    assert hashlib.sha256(saved(tmp_path, make())).hexdigest() == DIGESTS[label]


if __name__ == "__main__":
    # the table above, from the build on PYTHONPATH
    import tempfile

    with tempfile.TemporaryDirectory() as d:
        for label, make in seeded_layouts():
            print(f'    "{label}": "{hashlib.sha256(saved(pathlib.Path(d), make())).hexdigest()}",')


@pytest.mark.skipif(not pathlib.Path("/dev/full").exists(), reason="needs /dev/full")
@pytest.mark.parametrize("make", [lambda: kc.zeros([0]), lambda: grid(300, 500), lambda: grid(300, 500).T])
def test_a_refused_write_is_reported_the_same_for_every_layout(make):
    with pytest.raises(ValueError) as e:
        kc.save_npy("/dev/full", make())
    assert str(e.value) == f"{os.strerror(28)} (os error 28)"
