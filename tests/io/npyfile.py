"""Hand-built NPY bytes for the io tests."""
import struct

MAGIC = b"\x93NUMPY"
TEXT_HEAD = "{'descr': '<f8', 'fortran_order': False, 'shape': "


def header_text(shape):
    if len(shape) == 1:
        s = f"({shape[0]},)"
    else:
        s = "(" + ", ".join(str(n) for n in shape) + ")"
    return TEXT_HEAD + s + ", }"


def padded(text):
    """The header field: text, blanks up to a 64-byte boundary (counting the 10-byte prefix), newline."""
    raw = text.encode() if isinstance(text, str) else text
    pad = (-(10 + len(raw) + 1)) % 64
    return raw + b" " * pad + b"\n"


def npy(text, data=b"", version=(1, 0)):
    h = padded(text)
    return MAGIC + bytes(version) + struct.pack("<H", len(h)) + h + data


def f8(*vals, order="<"):
    return struct.pack(order + "%dd" % len(vals), *vals)
