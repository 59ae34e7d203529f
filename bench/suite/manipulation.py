"""Shape manipulation: joins, transposes, flips, rolls, reshapes, flattens and rot90 against
one thread's memcpy of the result's bytes (into memory already touched, the strict one the
goals use, and into a fresh mapping); the in-place writers and selections and the small calls
against an empty module call; concatenate of complex with real inputs; insert, delete, repeat,
take, resize, tile and transposes of 10^6 elements against one thread copying the bytes the
case writes (into memory already touched, and into a new array of the build: its storage and
one memcpy, kc.flatten of a row-major array of that size)."""
import ctypes
import functools
import mmap
import os
import shutil
import tempfile
import atexit

import kel_core as kc

from ._common import EMPTY, S, size_id, touched_copy
from ._decl import Bare, Case, Measured, Note, Timer, bench
from ._timing import address, best

CALL = Timer(reps=5, calls=20000)
SHAPES = {10**3: (25, 40), 10**5: (250, 400), 10**6: (1000, 1000), 10**7: (2500, 4000)}
BLOCK = {"concatenate axis 0", "reshape", "transpose (dense)", "flip", "roll"}
CASES = [
    ("concatenate axis 0", lambda s: kc.concatenate([s.half, s.half], 0)),
    ("concatenate last axis", lambda s: kc.concatenate([s.half, s.half], 1)),
    ("transpose (dense)", lambda s: kc.transpose(s.a)),
    ("flip", lambda s: kc.flip(s.a, 0)),
    ("roll", lambda s: kc.roll(s.a, 7, 1)),
    ("reshape", lambda s: kc.reshape(s.a, (s.cols, s.rows))),
    ("flatten (transposed)", lambda s: kc.flatten(s.t)),
    ("rot90", lambda s: kc.rot90(s.a)),
]


def arrays(n):
    rows, cols = SHAPES[n]
    a = kc.reshape(kc.arange(0, n, 1), (rows, cols))
    half = kc.reshape(kc.arange(0, n // 2, 1), (rows // 2 if rows % 2 == 0 else rows, -1))
    return S(a=a, half=half, t=kc.transpose(a), rows=rows, cols=cols)


@bench("manipulation/call", timer=CALL,
       cases=[Case(f"{label} 1e3", fn, EMPTY, "manipulation.call") for label, fn in CASES])
def call(_):
    return arrays(10**3)


def memcpy_times(nbytes, reps):
    """Best times of a memcpy of nbytes into touched memory and into a fresh mapping."""
    src = bytearray(b"\x5a") * nbytes
    kept = bytearray(nbytes)
    src_addr, kept_addr = address(src), address(kept)

    def fresh():
        dst = mmap.mmap(-1, nbytes, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
        ctypes.memmove(address(dst), src_addr, nbytes)
        dst.close()

    return best(lambda: ctypes.memmove(kept_addr, src_addr, nbytes), reps), best(fresh, reps)


@bench("manipulation/throughput", params=((10**3, 200), (10**5, 50), (10**6, 20), (10**7, 7)), ids=size_id,
       timer=lambda p: Timer(p[1]), cases=lambda p: [
           Note("limit: one thread's memcpy of the result's bytes into touched memory / a fresh mapping")] + [
           c for label, fn in CASES for c in (
               Case(label, fn, Measured(lambda s: s.memcpy[0]),
                    None if p[0] < 10**6 else "manipulation.block" if label in BLOCK else "manipulation.gather"),
               Case(f"{label}, limit memcpy into fresh", fn, Measured(lambda s: s.memcpy[1])))])
def throughput(p):
    n, reps = p
    s = arrays(n)
    s.memcpy = memcpy_times(8 * n, reps)
    return s


@bench("manipulation/writers_call", timer=CALL, cases=[
    Case(f"{label} 1e3", fn, EMPTY, "manipulation.writers_call") for label, fn in (
        ("copyto same shape", lambda s: kc.copyto(s.dst, s.a)),
        ("copyto one row broadcast", lambda s: kc.copyto(s.dst, s.row)),
        ("putmask n = N", lambda s: kc.putmask(s.dst, s.mask, s.a)),
        ("take_along_axis last axis", lambda s: kc.take_along_axis(s.a, s.idx, -1)),
        ("compress axis 0", lambda s: kc.compress(s.cond, s.a, 0)))])
def writers_call(_):
    rows, cols = 25, 40
    return S(a=kc.reshape(kc.arange(0, rows * cols, 1), (rows, cols)), dst=kc.zeros((rows, cols)),
             row=kc.arange(0, cols, 1),
             mask=kc.reshape(kc.array([float(i % 2) for i in range(rows * cols)]), (rows, cols)),
             idx=kc.reshape(kc.array([float(i % cols) for i in range(rows * cols)]), (rows, cols)),
             cond=kc.array([float(r % 3 != 0) for r in range(rows)]))


JOIN_SHAPES = {10**3: (20, 50), 10**5: (200, 500), 10**6: (1000, 1000), 10**7: (2000, 5000)}


def part(r, c):
    x = kc.reshape(kc.arange(0, r * c, 1), (r, c))
    return x, kc.add(x, kc.multiply(kc.array(1j), x))


@bench("manipulation/join_complex", params=tuple(JOIN_SHAPES), ids=size_id, rounds=5,
       timer=lambda n: Timer(200 if n <= 10**5 else (20 if n <= 10**6 else 5)),
       limits={"copy": Bare(lambda s: s.copy)}, cases=[
           Note("concatenate, complex with real inputs: limit one thread copying the result's bytes (16 an "
                "element) into memory already touched"),
           Case("axis 0, complex + real", lambda s: kc.concatenate([s.half_c, s.half_r], 0), "copy"),
           Case("axis 0, complex + 3 real",
                lambda s: kc.concatenate([s.quarter_c, s.quarter_r, s.quarter_r, s.quarter_r], 0), "copy"),
           Case("last axis, complex + real", lambda s: kc.concatenate([s.col_c, s.col_r], 1), "copy")])
def join_complex(n):
    rows, cols = JOIN_SHAPES[n]
    s = S()
    s.half_r, s.half_c = part(rows // 2, cols)
    s.quarter_r, s.quarter_c = part(rows // 4, cols)
    s.col_r, s.col_c = part(rows, cols // 2)
    s.copy, s.held = touched_copy(16 * n)
    return s


# ---- insert, delete, repeat, take, resize, tile, subscripts of 10^6 --------------------------

N = 1000
S2 = slice(None, None, 2)
ALL = slice(None)


def lcg(n, mod, seed=12345):
    out, x = [], seed
    for _ in range(n):
        x = (x * 6364136223846793005 + 1442695040888963407) % 2**64
        out.append(float((x >> 33) % mod))
    return out


def copy_limits(nbytes):
    """Into memory already touched, and into a new array of this build (kc.flatten of a row-major
    array of nbytes / 8 elements: its storage and one memcpy)."""
    src = bytearray(b"\x5a") * nbytes
    kept = bytearray(nbytes)
    sa, ka = address(src), address(kept)
    z = kc.zeros([nbytes // 8])
    reps = 20 if nbytes < 10**7 else 8
    return best(lambda: ctypes.memmove(ka, sa, nbytes), reps), best(lambda: kc.flatten(z), reps)


def shape_state():
    a = kc.reshape(kc.arange(0.0, float(N * N), 1.0), (N, N))
    bits = [float(v % 2) for v in lcg(N * N, 1000, 5)]
    mask6 = kc.array(bits)
    picked = int(sum(bits))
    tmp = tempfile.mkdtemp()
    atexit.register(shutil.rmtree, tmp, True)
    raw = bytes(8 * N * N)
    plain = os.path.join(tmp, "plain.bin")

    def plain_write():
        fd = os.open(plain, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.write(fd, raw)
        os.close(fd)

    return S(
        a=a, shape=list(a.shape), flat=kc.arange(0.0, float(N * N), 1.0), small=kc.arange(0.0, 1000.0, 1.0),
        small2=kc.reshape(kc.arange(0.0, 1024.0, 1.0), (32, 32)), half6=kc.arange(0.0, float(N * N // 2), 1.0),
        a3=kc.reshape(kc.arange(0.0, 1e6, 1.0), (100, 100, 100)), b3=kc.reshape(kc.arange(0.0, 2e6, 1.0),
                                                                               (200, 100, 100)),
        t=kc.transpose(a), idx6=kc.array(lcg(N * N, N * N)), idx3=kc.array(lcg(1000, 1000, 7)),
        cols=kc.array(lcg(N, N, 99)), cols32=kc.array(lcg(32, 32, 3)),
        m100=kc.reshape(kc.arange(0.0, 1e4, 1.0), (100, 100)), cols100=kc.array(lcg(100, 100, 5)),
        runs=kc.array([float(c) for c in range(100, 900)] + [float(c) for c in range(0, 200)]),
        mask3=kc.array(bits[:1000]), picked3=int(sum(bits[:1000])), mask6=mask6, mask2=kc.reshape(mask6, (N, N)),
        picked=picked, vals6=kc.arange(0.0, float(N * N), 1.0), valsm=kc.arange(0.0, float(picked), 1.0),
        half=kc.arange(0.0, float(N * N // 2), 1.0), row=kc.arange(0.0, float(N), 1.0),
        path=os.path.join(tmp, "t.npy"), plain_write=plain_write,
        w=kc.reshape(kc.arange(0.0, float(N * N), 1.0), (N, N)), wf=kc.arange(0.0, float(N * N), 1.0),
        limits=functools.cache(copy_limits))


def shape_reps(name):
    return 2000 if "10^3" in name or "32x32" in name else 200 if "10^4" in name else 10


def written_rows(table):
    """Two rows per case: against the copy into touched memory and into a new array. table rows are
    (name, call, bytes written: a number or a function of the state)."""
    out = [Note("best of the rounds; limit: one thread copying the bytes the case writes, into touched memory "
                "(and into a new array of the build)")]
    for name, fn, nbytes in table:
        nb = nbytes if callable(nbytes) else (lambda s, v=nbytes: v)
        timer = Timer(reps=shape_reps(name), warm=1)
        out += [Case(name, fn, Measured(lambda s, nb=nb: s.limits(nb(s))[0]), timer=timer),
                Case(f"{name} (limit new array)", fn, Measured(lambda s, nb=nb: s.limits(nb(s))[1]), timer=timer)]
    return out


EVERY3 = list(range(0, N, 3))
SHAPE_ROWS = [
    ("insert_qz column, 1000x1000 axis 1", lambda s: kc.insert_qz(s.a, [500], [7.0], 1), 8 * N * (N + 1)),
    ("delete_qz column, 1000x1000 axis 1", lambda s: kc.delete_qz(s.a, [500], 1), 8 * N * (N - 1)),
    ("insert_qz column, 32x32 axis 1", lambda s: kc.insert_qz(s.small2, [16], [7.0], 1), 8 * 32 * 33),
    ("delete_qz column, 32x32 axis 1", lambda s: kc.delete_qz(s.small2, [16], 1), 8 * 32 * 31),
    ("delete_qz every 2nd column, axis 1", lambda s: kc.delete_qz(s.a, list(range(0, N, 2)), 1), 8 * N * N // 2),
    ("repeat(2) flat, 10^6", lambda s: s.a.repeat(2), 16 * N * N),
    ("repeat(2) flat, 5x10^5", lambda s: s.half6.repeat(2), 8 * N * N),
    ("repeat(2, axis=0), 1000x1000", lambda s: s.a.repeat(2, 0), 16 * N * N),
    ("take 32 columns, axis 1, 32x32", lambda s: s.small2.take(s.cols32, 1), 8 * 32 * 32),
    ("take 100 columns, axis 1, 100x100 (10^4)", lambda s: s.m100.take(s.cols100, 1), 8 * 100 * 100),
    ("take 1000 columns, axis 1", lambda s: s.a.take(s.cols, 1), 8 * N * N),
    ("take 1000 columns in two runs, axis 1", lambda s: s.a.take(s.runs, 1), 8 * N * N),
    ("resize_qz 10^6 -> 2000x1000", lambda s: kc.resize_qz(s.a, [2 * N, N]), 16 * N * N),
    ("resize_qz transposed -> 500x1000", lambda s: kc.resize_qz(s.t, [N // 2, N]), 4 * N * N),
    ("flatten_full F, 1000x1000", lambda s: kc.flatten_full(s.a, "F"), 8 * N * N),
    ("transpose_axes (2,0,1), 100^3", lambda s: kc.transpose_axes(s.a3, [2, 0, 1]), 8 * N * N),
    ("transpose_axes (2,0,1), 200x100x100", lambda s: kc.transpose_axes(s.b3, [2, 0, 1]), 16 * N * N),
    ("tile (2, 2), 1000x1000", lambda s: kc.tile(s.a, [2, 2]), 32 * N * N),
    ("tile (2,), 10^6", lambda s: kc.tile(s.flat, [2]), 16 * N * N),
    ("delete_qz every 3rd column, axis 1", lambda s: kc.delete_qz(s.a, EVERY3, 1), 8 * N * (N - len(EVERY3))),
    ("tril_indices 1000", lambda s: kc.tril_indices(N), 8 * N * (N + 1)),
    ("triu_indices 1000", lambda s: kc.triu_indices(N), 8 * N * (N + 1)),
    ("diff 10^6", lambda s: kc.diff(s.flat), 8 * (N * N - 1)),
    ("ediff1d 10^6", lambda s: kc.ediff1d(s.flat), 8 * (N * N - 1)),
    ("extract half of 10^6", lambda s: kc.extract(s.mask6, s.vals6), lambda s: 8 * s.picked),
]


@bench("manipulation/shape_rows", rounds=7, pick="min", cases=written_rows(SHAPE_ROWS))
def shape_rows(_):
    return shape_state()
