"""Buffers: the export of an array against memoryview of bytes (constant time); bytes_to_floats,
from_buffer_typed and array_interface against a plain copy of the same bytes in the same run
(bytearray(raw)), and for from_buffer_typed also against a copy of the output's size."""
import struct

import kel_core as kc

from ._common import S, size_id
from ._decl import Case, Note, Timer, bench

KINDS = (("<f8", 8), (">f8", 8), ("<f4", 4), ("<i4", 4), ("<u2", 2), ("|b1", 1), ("<i8", 8))
OUT_KINDS = (("<f8", 8), ("<f4", 4), ("<i4", 4))


@bench("buffer/export", params=(10**3, 10**7), ids=size_id, timer=Timer(reps=5, calls=20000), cases=lambda n: [
    Case(f"export {n} elements, limit memoryview of bytes", lambda s: memoryview(s.a).release(),
         lambda s: memoryview(s.raw).release(), "buffer.export" if n == 10**7 else None)])
def export(n):
    return S(a=kc.zeros([n]), raw=bytes(8 * n))


def conversion_cases(p):
    nbytes = p[0]
    n = nbytes // 8
    big = nbytes > 10**6  # the goals are for copies that are not a call's fixed cost

    def goal(ts, other="buffer.kinds"):
        return None if not big else "buffer.f8" if ts == "<f8" else other
    out = [Note(f"{nbytes} bytes: limit a plain copy of the input (bytearray), or of the output's size"),
           Case("bytes_to_floats", lambda s: kc.bytes_to_floats(s.raw), "plain", goal("<f8"))]
    for ts, size in KINDS:
        call = lambda s, ts=ts, size=size: kc.from_buffer_typed(s.raw, ts, [nbytes // size])  # noqa: E731
        out += [Case(f"from_buffer_typed {ts}, limit copy of the input", call, "plain", goal(ts, None)),
                Case(f"from_buffer_typed {ts}, limit copy of the output's size", call,
                     lambda s, size=size: bytearray(s.out[size]), None if ts == "<f8" else goal(ts))]
    out += [Case(f"array_interface {ts}, limit copy of the output", lambda s, ts=ts: kc.array_interface(s.f, ts),
                 lambda s, size=size: bytearray(s.raw[:n * size]), goal(ts)) for ts, size in OUT_KINDS]
    return out


@bench("buffer/conversions", params=((8 * 10**3, 2000), (8 * 10**7, 5)), ids=lambda p: f"{p[0]}B",
       timer=lambda p: Timer(p[1]), limits={"plain": lambda s: bytearray(s.raw)}, cases=conversion_cases)
def conversions(p):
    nbytes = p[0]
    raw = bytes(range(256)) * (nbytes // 256) + bytes(nbytes % 256)
    return S(raw=raw, out={size: bytes(8 * (nbytes // size)) for _, size in KINDS},
             f=kc.bytes_to_floats(struct.pack("<d", 1.5) * (nbytes // 8)))
