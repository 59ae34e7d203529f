"""Buffer export, raw-bytes conversion and the float text helper.

Export of 10^7 elements against memoryview(bytes) (goal 2x, constant time); bytes_to_floats,
from_buffer_typed and array_interface against a plain copy of the same bytes in the same run
(bytearray(raw), and for from_buffer_typed also a copy of the output size); goals 1.3x for "<f8", 2x for the other kinds. _format_float_str of 10^5
values is reported.
Run: PYTHONPATH=<build dir> python3 bench/bench_buffer.py
"""
import struct

import kel_core as kc

from _timing import best, per_call


def export():
    for n in (10**3, 10**7):
        a = kc.zeros([n])
        raw = bytes(8 * n)
        t = per_call(lambda: memoryview(a).release(), 20000)
        tb = per_call(lambda: memoryview(raw).release(), 20000)
        print(f"export {n:>9} elements: {t * 1e9:7.1f} ns ({t / tb:4.2f}x memoryview of bytes)")


def conversions():
    for nbytes, reps in ((8 * 10**3, 2000), (8 * 10**7, 5)):
        raw = bytes(range(256)) * (nbytes // 256) + bytes(nbytes % 256)
        plain = best(lambda: bytearray(raw), reps)
        n = nbytes // 8
        t = best(lambda: kc.bytes_to_floats(raw), reps)
        print(f"bytes_to_floats {nbytes:>9} B: {t / plain:5.2f}x plain copy")
        for ts, size in (("<f8", 8), (">f8", 8), ("<f4", 4), ("<i4", 4), ("<u2", 2), ("|b1", 1), ("<i8", 8)):
            t = best(lambda: kc.from_buffer_typed(raw, ts, [nbytes // size]), reps)
            out = bytes(8 * (nbytes // size))
            print(f"from_buffer_typed {ts} {nbytes:>9} B: {t / plain:5.2f}x plain copy of the input, "
                  f"{t / best(lambda: bytearray(out), reps):5.2f}x of the output's size")
        a = kc.bytes_to_floats(struct.pack("<d", 1.5) * n)
        for ts, size in (("<f8", 8), ("<f4", 4), ("<i4", 4)):
            out = n * size
            t = best(lambda: kc.array_interface(a, ts), reps)
            print(f"array_interface {ts} {nbytes:>9} B source: {t / best(lambda: bytearray(raw[:out]), reps):5.2f}x plain copy of the output")


def text():
    a = kc.bytes_to_floats(struct.pack("<d", 1.0 / 3.0) * 50000 + struct.pack("<d", 2.25) * 50000)
    t = best(lambda: kc._format_float_str(a), 5)
    print(f"_format_float_str 10^5 values: {t * 1e3:.1f} ms ({t / 1e5 * 1e9:.0f} ns per value)")


if __name__ == "__main__":
    export()
    conversions()
    text()
