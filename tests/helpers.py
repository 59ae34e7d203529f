"""Helpers shared by the test folders (tests/conftest.py puts this folder on sys.path)."""
import itertools
import os
import struct
import subprocess
import sys
import textwrap
import threading

import pytest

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
    out = a.tolist()
    if not isinstance(out, list):
        return [out]
    # The nesting is rectangular: one level at a time, joined in C.
    while out and isinstance(out[0], list):
        out = list(itertools.chain.from_iterable(out))
    return out


def packed(a):
    """The element bits of an array in row-major order."""
    flat = values(a)
    return struct.pack(f"<{len(flat)}d", *flat)


def nested_from(pool, shape, offset):
    """Nested list of `shape` filled row-major from `pool`, cycling, starting at pool[offset]."""
    it = itertools.count(offset)

    def build(s):
        if not s:
            return pool[next(it) % len(pool)]
        return [build(s[1:]) for _ in range(s[0])]

    return build(shape)


def broadcast_reference(f, a, b):
    """f applied over the right-aligned broadcast of two arrays: (result shape, row-major values)."""
    sa, sb = a.shape, b.shape
    n = max(len(sa), len(sb))
    pa, pb = (1,) * (n - len(sa)) + sa, (1,) * (n - len(sb)) + sb
    shape = tuple(max(p, q) for p, q in zip(pa, pb))
    va, vb = values(a), values(b)

    def at(flat, s, idx):
        k = 0
        for i, d in zip(idx, s):
            k = k * d + (0 if d == 1 else i)
        return flat[k]

    return shape, [f(at(va, pa, i), at(vb, pb, i)) for i in itertools.product(*[range(d) for d in shape])]


def operand_pairs(pool):
    """(label, x1, x2) over the routes and layouts of a two-operand function, filled from pool."""

    def nested(shape, offset):
        return nested_from(pool, shape, offset)

    c = kc.array(nested((4, 6), 0))
    t = kc.array(nested((6, 4), 5)).T  # column-major storage
    yield "equal", c, kc.array(nested((4, 6), 7))
    yield "transposed first", t, c
    yield "transposed second", c, t
    yield "both transposed", t, kc.array(nested((6, 4), 11)).T
    yield "row", c, kc.array(nested((6,), 3))
    yield "row first", kc.array(nested((6,), 9)), t
    yield "outer", kc.array(nested((4, 1), 2)), kc.array(nested((1, 6), 13))
    yield "three axes", kc.array(nested((2, 1, 3), 1)), kc.array(nested((4, 1), 17))
    yield "same object", c, c
    for v in pool:
        yield f"0-d {v!r} first", kc.array(v), t
        yield f"0-d {v!r} second", c, kc.array(v)


def assert_routes_match(f, rule, pool):
    """f over every pair of operand_pairs(pool): the broadcast shape, float64, and the bits of
    rule over the broadcast."""
    for label, a, b in operand_pairs(pool):
        shape, expected = broadcast_reference(rule, a, b)
        r = f(a, b)
        assert r.shape == shape and r.dtype == "float64", label
        assert [hex(bits(v)) for v in values(r)] == [hex(bits(v)) for v in expected], label


def on_calling_thread(run):
    """run() with the `cheap` threshold out of reach, so nothing is handed to the pool."""
    saved = kc.get_parallel_thresholds()["cheap"]
    try:
        kc.set_parallel_thresholds(cheap=1 << 40)
        return run()
    finally:
        kc.set_parallel_thresholds(cheap=saved)


def probe_writes_during(arr, index, work):
    """Runs work() on another thread and meanwhile keeps trying arr[index] = 0.0. Returns the
    messages of the refused writes (RuntimeError), those of IndexErrors, and work's result."""
    start = threading.Barrier(2)
    box = {}

    def body():
        start.wait()
        box["r"] = work()

    t = threading.Thread(target=body)
    t.start()
    start.wait()
    refused, out_of_range = set(), set()
    while t.is_alive():
        try:
            arr[index] = 0.0
        except RuntimeError as e:
            refused.add(str(e))
        except IndexError as e:
            out_of_range.add(str(e))
    t.join()
    return refused, out_of_range, box.get("r")


def run_python(code, timeout):
    """Runs code (dedented) in a fresh interpreter that sees this one's import path; returns its
    standard output after checking it exited cleanly."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, env=env,
                         timeout=timeout)
    assert out.returncode == 0, out.stderr
    return out.stdout


def notes(exc):
    return getattr(exc, "__notes__", [])


def same_values(r, want):
    """The array's row-major values are bit-identical to want (any NaN matching any NaN)."""
    got = values(r)
    return len(got) == len(want) and all(same(g, w) for g, w in zip(got, want))


def assert_fails(call, kind, text, param):
    """call() raises kind with the message text (not checked when None) and the note naming
    param (no note at all when param is None); returns the exception."""
    with pytest.raises(kind) as e:
        call()
    if text is not None:
        assert str(e.value) == text
    assert notes(e.value) == ([f"while processing '{param}'"] if param is not None else [])
    return e.value


def _call_during(start, fn):
    """Calls fn from inside the float conversion that start(probe) triggers and returns
    {"value": fn's result} or {"error": the exception it raised}."""
    box = {}

    class Probe:
        def __float__(self):
            try:
                box["value"] = fn()
            except BaseException as e:  # noqa: BLE001 - handed back to the test
                box["error"] = e
            return 0.0

    start(Probe())
    return box


def while_exclusive(arr, fn):
    """Calls fn while `arr` is held under an exclusive borrow (inside its fill) and returns
    {"value": fn's result} or {"error": the exception it raised}."""
    return _call_during(arr.fill, fn)


def while_shared(arr, fn):
    """Calls fn while `arr` is under a shared borrow (a comparison converting its operand)."""
    return _call_during(lambda probe: arr < probe, fn)


LAYOUT = "ShapeError/IncompatibleLayout: incompatible memory layout"


def row_major(a):
    """True when the storage is row-major: reshape reinterprets only such storage."""
    try:
        kc.reshape(a, (-1,))
        return True
    except ValueError as e:
        assert str(e) == LAYOUT
        return False


class Indexy:
    """An integer only through __index__."""

    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


def arr(xs):
    return kc.array(list(xs))


def mixed_magnitudes(n, seed):
    """n floats of both signs over many scales, from a seeded congruential sequence: any other
    order of additions over them shows in the bits."""
    s = seed
    out = []
    for _ in range(n):
        s = (s * 6364136223846793005 + 1442695040888963407) % 2 ** 64
        out.append(((s >> 11) / 2 ** 53 - 0.5) * 2.0 ** ((s % 41) - 20))
    return out
