"""Text: str() of square arrays of integral and of fractional values, row-major and
column-major, against copying the same number of text bytes in the same run (bytes of the
finished output); _format_float_str of 10^5 values against the same copy of its text."""
import random
import struct

import kel_core as kc

from ._common import S
from ._decl import Case, Timer, bench


@bench("formatting/str", params=[(n, kind, reps) for n, reps in ((10, 200), (100, 20), (1000, 3), (2000, 2))
                                 for kind in ("integral", "fractional")],
       ids=lambda p: f"{p[0]}x{p[0]} {p[1]}", timer=lambda p: Timer(p[2]), limits={"copy": lambda s: bytes(s.raw)},
       cases=lambda p: [
           Case("str, per element, limit copy of the text", lambda s: str(s.a), "copy", per=p[0] * p[0],
                goal="formatting.str" if p[0] == 1000 else None),
           Case("str column-major, per element", lambda s: str(s.t), "copy", per=p[0] * p[0])])
def str_(p):
    n, kind, _ = p
    rng = random.Random(7)
    if kind == "integral":
        rows = [[float(rng.randrange(-999, 1000)) for _ in range(n)] for _ in range(n)]
    else:
        rows = [[rng.uniform(-1000, 1000) for _ in range(n)] for _ in range(n)]
    a = kc.array(rows)
    return S(a=a, t=a.T, raw=bytearray(str(a).encode()))


@bench("formatting/format_float_str", timer=Timer(5), cases=[
    Case("_format_float_str 10^5 values, per value, limit copy of its text", lambda s: kc._format_float_str(s.a),
         lambda s: bytes(s.raw), per=10**5)])
def format_float_str(_):
    a = kc.bytes_to_floats(struct.pack("<d", 1.0 / 3.0) * 50000 + struct.pack("<d", 2.25) * 50000)
    return S(a=a, raw=bytearray(kc._format_float_str(a).encode()))
