"""Helpers shared by the test folders (tests/conftest.py puts this folder on sys.path)."""
import struct

import kel_core as kc

NAN = float("nan")
INF = float("inf")


def bits(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def from_bits(b):
    return struct.unpack("<d", struct.pack("<Q", b))[0]


def same(a, b):
    """Bit-identical floats; any NaN matches any NaN."""
    if a != a and b != b:
        return True
    return bits(a) == bits(b)


def values(a):
    """Row-major values of an array as a flat list."""
    out = []

    def walk(x):
        if isinstance(x, list):
            for y in x:
                walk(y)
        else:
            out.append(x)

    walk(a.tolist())
    return out


def notes(exc):
    return getattr(exc, "__notes__", [])


def while_exclusive(arr, fn):
    """Calls fn while `arr` is held under an exclusive borrow (inside its fill) and returns
    {"value": fn's result} or {"error": the exception it raised}."""
    box = {}

    class Probe:
        def __float__(self):
            try:
                box["value"] = fn()
            except BaseException as e:  # noqa: BLE001 - handed back to the test
                box["error"] = e
            return 0.0

    arr.fill(Probe())
    return box


class Indexy:
    """An integer only through __index__."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def arr(xs):
    return kc.array(list(xs))
