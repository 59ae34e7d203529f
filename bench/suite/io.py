"""Files: save_npy / load_npy, savez_npz / load_npz and save_text / load_text against plain
file IO of the same bytes in the same run: os.open/os.write (os.read)/os.close, reading into a
fresh bytes or into a buffer already touched, plus one zlib.crc32 pass for the archives;
save_npy of row-major and strided layouts by the wall clock and by the thread's CPU time (the
system's part included), which a crowded machine disturbs less."""
import atexit
import os
import shutil
import tempfile

import kel_core as kc

from ._common import S, size_id
from ._decl import Case, Measured, Note, Timer, bench
from ._timing import best, plain_read, plain_write
from .manipulation import shape_state


def folder():
    d = tempfile.mkdtemp()
    atexit.register(shutil.rmtree, d, True)
    return d


def files_cases(p):
    n = p[0]
    npy_goal = "io.npy_large" if n == 10**7 else "io.npy_small" if n == 10**3 else None
    npz_goal = "io.npz" if n == 10**7 else None
    out = [Note("limit: plain file IO of the same bytes (+ one crc32 pass for npz); a load reads into a fresh "
                "bytes or into a buffer already touched"),
           Case(f"npy {n:>8} save", lambda s: kc.save_npy(s.p, s.a), lambda s: plain_write(s.q, s.raw), npy_goal),
           Case(f"npy {n:>8} load", lambda s: kc.load_npy(s.p), lambda s: plain_read(s.q, len(s.raw)), npy_goal),
           Case(f"npy {n:>8} load, limit read into touched", lambda s: kc.load_npy(s.p),
                lambda s: plain_read(s.q, s.buf)),
           Case(f"npz {n:>8} save", lambda s: kc.savez_npz(s.z, [s.a], ["a"]),
                lambda s: plain_write(s.qz, s.zraw, True), npz_goal)]
    if n >= 10**7:
        out.append(Case(f"npz {n:>8} load", lambda s: kc.load_npz(s.z), lambda s: plain_read(s.qz, len(s.zraw), True),
                        npz_goal))
    out.append(Case(f"npz {n:>8} load, limit read into touched", lambda s: kc.load_npz(s.z),
                    lambda s: plain_read(s.qz, s.zbuf, True)))
    return out


@bench("io/files", params=((10**3, 200), (10**5, 50), (10**7, 5)), ids=size_id, rounds=5,
       timer=lambda p: Timer(p[1]), cases=files_cases)
def files(p):
    d = folder()
    s = S(a=kc.arange(0.0, float(p[0]), 1.0), p=os.path.join(d, "a.npy"), z=os.path.join(d, "a.npz"),
          q=os.path.join(d, "plain.bin"), qz=os.path.join(d, "plain.z.bin"))
    kc.save_npy(s.p, s.a)
    kc.savez_npz(s.z, [s.a], ["a"])
    s.raw, s.zraw = open(s.p, "rb").read(), open(s.z, "rb").read()
    plain_write(s.q, s.raw)  # what the plain loads read, whichever cases are selected
    plain_write(s.qz, s.zraw)
    s.buf, s.zbuf = bytearray(s.raw), bytearray(s.zraw)
    return s


@bench("io/text", params=((10**3, 100), (10**5, 10), (10**6, 3)), ids=size_id, rounds=5,
       timer=lambda p: Timer(p[1]), cases=lambda p: [
           Note("limit: plain file IO of the same bytes (a load into a buffer already touched)"),
           Case(f"txt {p[0]:>8} save", lambda s: kc.save_text(s.t, s.a), lambda s: plain_write(s.q, s.raw)),
           Case(f"txt {p[0]:>8} load", lambda s: kc.load_text(s.t), lambda s: plain_read(s.q, s.buf))])
def text(p):
    n = p[0]
    d = folder()
    # rows of ten values of every magnitude
    a = kc.reshape(kc.multiply(kc.sin(kc.arange(0.0, float(n), 1.0)), kc.array(1e3)), [n // 10, 10])
    s = S(a=a, t=os.path.join(d, "a.txt"), q=os.path.join(d, "plain.bin"))
    kc.save_text(s.t, a)
    s.raw = open(s.t, "rb").read()
    s.buf = bytearray(s.raw)
    plain_write(s.q, s.raw)
    return s


LAYOUTS = [
    ("row-major    10000", lambda: kc.arange(0.0, 1e4, 1.0), 200),
    ("row-major  1000000", lambda: kc.arange(0.0, 1e6, 1.0), 20),
    ("row-major 10000000", lambda: kc.arange(0.0, 1e7, 1.0), 4),
    ("transposed 1000 x 1000", lambda: kc.reshape(kc.arange(0.0, 1e6, 1.0), [1000, 1000]).T, 20),
    ("transposed 100 x 100", lambda: kc.reshape(kc.arange(0.0, 1e4, 1.0), [100, 100]).T, 200),
    ("transposed 3162 x 3162", lambda: kc.reshape(kc.arange(0.0, 3162.0 * 3162, 1.0), [3162, 3162]).T, 4),
    ("flipped 1000 x 1000 (both axes)", lambda: kc.flip(kc.reshape(kc.arange(0.0, 1e6, 1.0), [1000, 1000])), 20),
    ("3-d (100, 100, 100) axes (2, 0, 1)",
     lambda: kc.transpose_axes(kc.reshape(kc.arange(0.0, 1e6, 1.0), [100, 100, 100]), [2, 0, 1]), 20),
]


def layouts_cases(cpu):
    return [Note("save_npy: limit one plain write of the file's own bytes, in turns" +
                 (" (thread CPU time)" if cpu else ""))] + [
        Case(label, lambda s, label=label: kc.save_npy(s.p, s.arrays[label]),
             lambda s, label=label: plain_write(s.q, s.raw[label]),
             "io.npy_transposed" if label == "transposed 1000 x 1000" else None,
             timer=Timer(reps=reps, turns=3, cpu=cpu)) for label, _, reps in LAYOUTS]


def layouts(_):
    d = folder()
    s = S(p=os.path.join(d, "a.npy"), q=os.path.join(d, "plain.bin"), arrays={}, raw={})
    for label, make, _ in LAYOUTS:
        s.arrays[label] = make()
        kc.save_npy(s.p, s.arrays[label])
        s.raw[label] = open(s.p, "rb").read()
    return s


bench("io/npy_layouts", rounds=7, cases=layouts_cases(False))(layouts)
bench("io/npy_layouts_cpu", rounds=7, cases=layouts_cases(True))(layouts)


@bench("io/save_npy_transposed", rounds=7, pick="min", cases=[
    Case("save_npy transposed 1000x1000, limit os.write of the same bytes", lambda s: kc.save_npy(s.path, s.t),
         Measured(lambda s: best(s.plain_write, 5)), timer=Timer(10, warm=1))])
def save_npy_transposed(_):
    return shape_state()
