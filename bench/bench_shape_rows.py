"""Shape manipulation, subscripts, tuple_getitem and save_npy of a transposed array, for one or
more builds side by side in one run.

    python3 bench/bench_shape_rows.py [BUILD_DIR ...] [-k SUBSTRING]   (default: first folder of PYTHONPATH)

Each build is timed in a child interpreter of its own, the builds taking turns over ROUNDS
rounds; a figure is the best of the rounds, each round the best of several calls (the machine
is shared: the least disturbed call is the one that measures the code). The limit of a case
is one thread copying the bytes the case writes (its result, or the elements an in-place case
writes), timed in the same child: into memory already touched, and into a new array of the
build (its storage and one memcpy: kc.flatten of a row-major array of that size), which for
results of 8 MiB or more holds the cost of fresh storage. save_npy is bounded by a plain
os.write of the same bytes. Every case runs on the calling thread except the gathers by index
arrays from `medium` elements on. With two or more builds, the last column gives the first
build's time over each other's: the gain of that build.
"""
import json
import os
import subprocess
import sys

ROUNDS = 7

CHILD = r"""
import ctypes, json, os, shutil, sys, tempfile, time
import kel_core as kc
only = sys.argv[1]

def best(fn, reps):
    t = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter(); fn(); t = min(t, time.perf_counter() - t0)
    return t

def addr(buf):
    return ctypes.addressof(ctypes.c_char.from_buffer(buf))

limits = {}
def copy_limit(nbytes):
    # into memory already touched, and into a new array of this build (kc.flatten of a
    # row-major array of nbytes / 8 elements: its storage and one memcpy)
    if nbytes not in limits:
        src = bytearray(b"\x5a") * nbytes
        kept = bytearray(nbytes)
        sa, ka = addr(src), addr(kept)
        z = kc.zeros([nbytes // 8])
        reps = 20 if nbytes < 10**7 else 8
        limits[nbytes] = (best(lambda: ctypes.memmove(ka, sa, nbytes), reps), best(lambda: kc.flatten(z), reps))
    return limits[nbytes]

def lcg(n, mod, seed=12345):
    out, x = [], seed
    for _ in range(n):
        x = (x * 6364136223846793005 + 1442695040888963407) % 2**64
        out.append(float((x >> 33) % mod))
    return out

N = 1000
a = kc.reshape(kc.arange(0.0, float(N * N), 1.0), (N, N))
shape = list(a.shape)
flat = kc.arange(0.0, float(N * N), 1.0)
small = kc.arange(0.0, 1000.0, 1.0)
small2 = kc.reshape(kc.arange(0.0, 1024.0, 1.0), (32, 32))
half6 = kc.arange(0.0, float(N * N // 2), 1.0)
a3 = kc.reshape(kc.arange(0.0, 1e6, 1.0), (100, 100, 100))
b3 = kc.reshape(kc.arange(0.0, 2e6, 1.0), (200, 100, 100))
t = kc.transpose(a)
idx6 = kc.array(lcg(N * N, N * N))
idx3 = kc.array(lcg(1000, 1000, 7))
cols = kc.array(lcg(N, N, 99))
cols32 = kc.array(lcg(32, 32, 3))
m100 = kc.reshape(kc.arange(0.0, 1e4, 1.0), (100, 100))
cols100 = kc.array(lcg(100, 100, 5))
runs = kc.array([float(c) for c in range(100, 900)] + [float(c) for c in range(0, 200)])
bits = [float(v % 2) for v in lcg(N * N, 1000, 5)]
mask3 = kc.array(bits[:1000])
picked3 = int(sum(bits[:1000]))
mask6 = kc.array(bits)
mask2 = kc.reshape(mask6, (N, N))
picked = int(sum(bits))
vals6 = kc.arange(0.0, float(N * N), 1.0)
valsm = kc.arange(0.0, float(picked), 1.0)
half = kc.arange(0.0, float(N * N // 2), 1.0)
row = kc.arange(0.0, float(N), 1.0)
tmp = tempfile.mkdtemp()
path = os.path.join(tmp, "t.npy")
plain = os.path.join(tmp, "plain.bin")
raw = bytes(8 * N * N)

def plain_write():
    fd = os.open(plain, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, raw)
    os.close(fd)

w = kc.reshape(kc.arange(0.0, float(N * N), 1.0), (N, N))
wf = kc.arange(0.0, float(N * N), 1.0)
S2 = slice(None, None, 2)
ALL = slice(None)
# name: (call, bytes written; None: the bytes of a plain file write)
cases = {
    "insert_qz column, 1000x1000 axis 1": (lambda: kc.insert_qz(a, [500], [7.0], 1), 8 * N * (N + 1)),
    "delete_qz column, 1000x1000 axis 1": (lambda: kc.delete_qz(a, [500], 1), 8 * N * (N - 1)),
    "insert_qz column, 32x32 axis 1": (lambda: kc.insert_qz(small2, [16], [7.0], 1), 8 * 32 * 33),
    "delete_qz column, 32x32 axis 1": (lambda: kc.delete_qz(small2, [16], 1), 8 * 32 * 31),
    "delete_qz every 2nd column, axis 1": (lambda: kc.delete_qz(a, list(range(0, N, 2)), 1), 8 * N * N // 2),
    "repeat(2) flat, 10^6": (lambda: a.repeat(2), 16 * N * N),
    "repeat(2) flat, 5x10^5": (lambda: half6.repeat(2), 8 * N * N),
    "repeat(2, axis=0), 1000x1000": (lambda: a.repeat(2, 0), 16 * N * N),
    "take 32 columns, axis 1, 32x32": (lambda: small2.take(cols32, 1), 8 * 32 * 32),
    "take 100 columns, axis 1, 100x100 (10^4)": (lambda: m100.take(cols100, 1), 8 * 100 * 100),
    "take 1000 columns, axis 1": (lambda: a.take(cols, 1), 8 * N * N),
    "take 1000 columns in two runs, axis 1": (lambda: a.take(runs, 1), 8 * N * N),
    "resize_qz 10^6 -> 2000x1000": (lambda: kc.resize_qz(a, [2 * N, N]), 16 * N * N),
    "resize_qz transposed -> 500x1000": (lambda: kc.resize_qz(t, [N // 2, N]), 4 * N * N),
    "flatten_full F, 1000x1000": (lambda: kc.flatten_full(a, "F"), 8 * N * N),
    "transpose_axes (2,0,1), 100^3": (lambda: kc.transpose_axes(a3, [2, 0, 1]), 8 * N * N),
    "transpose_axes (2,0,1), 200x100x100": (lambda: kc.transpose_axes(b3, [2, 0, 1]), 16 * N * N),
    "tile (2, 2), 1000x1000": (lambda: kc.tile(a, [2, 2]), 32 * N * N),
    "tile (2,), 10^6": (lambda: kc.tile(flat, [2]), 16 * N * N),
    "tuple_getitem whole, 1000x1000": (lambda: kc.tuple_getitem(a, [(0, N, 1), (0, N, 1)]), 8 * N * N),
    "tuple_getitem step 2, 1000x1000": (lambda: kc.tuple_getitem(a, [(0, N, 2), (0, N, 2)]), 2 * N * N),
    "getitem_multi index array 10^3": (lambda: kc.getitem_multi(small, (idx3,), [1000]), 8 * 1000),
    "getitem_multi mask 10^3": (lambda: kc.getitem_multi(small, (mask3,), [1000]), 8 * picked3),
    "getitem_multi ::2, 10^3": (lambda: kc.getitem_multi(small, (S2,), [1000]), 4 * 1000),
    "getitem_multi index array 10^6": (lambda: kc.getitem_multi(flat, (idx6,), [N * N]), 8 * N * N),
    "getitem_multi mask 10^6": (lambda: kc.getitem_multi(flat, (mask6,), [N * N]), 8 * picked),
    "getitem_multi mask 1000x1000": (lambda: kc.getitem_multi(a, (mask2,), shape), 8 * picked),
    "getitem_multi ::2, 10^6": (lambda: kc.getitem_multi(flat, (S2,), [N * N]), 4 * N * N),
    "getitem_multi ::2, ::2 1000x1000": (lambda: kc.getitem_multi(a, (S2, S2), shape), 2 * N * N),
    "setitem_multi index array 10^6": (lambda: kc.setitem_multi(wf, (idx6,), [N * N], vals6), 8 * N * N),
    "setitem_multi mask 10^6": (lambda: kc.setitem_multi(wf, (mask6,), [N * N], valsm), 8 * picked),
    "setitem_multi ::2 array, 10^6": (lambda: kc.setitem_multi(wf, (S2,), [N * N], half), 4 * N * N),
    "setitem_multi scalar, 1000x1000": (lambda: kc.setitem_multi(w, (ALL, ALL), shape, 3.0), 8 * N * N),
    "__setitem_slice__ broadcast row": (lambda: w.__setitem_slice__(ALL, row), 8 * N * N),
    "save_npy transposed 1000x1000": (lambda: kc.save_npy(path, t), None),
}
out = {}
for name, (fn, nbytes) in cases.items():
    if only and only not in name:
        continue
    fn()
    tt = best(fn, 2000 if "10^3" in name or "32x32" in name else 200 if "10^4" in name else 10)
    if nbytes is None:
        lim = (best(plain_write, 5),) * 2
    else:
        lim = copy_limit(nbytes)
    out[name] = (tt, lim[0], lim[1])
shutil.rmtree(tmp)
print(json.dumps(out))
"""


def run(build, only):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(build))
    r = subprocess.run([sys.executable, "-c", CHILD, only], env=env, capture_output=True, text=True)
    if r.returncode:
        sys.exit(f"{build}: child failed\n{r.stderr}")
    return json.loads(r.stdout)


def main():
    args = sys.argv[1:]
    only = ""
    if "-k" in args:
        i = args.index("-k")
        only = args[i + 1]
        del args[i:i + 2]
    builds = args or [(os.environ.get("PYTHONPATH") or "build").split(os.pathsep)[0]]
    rounds = {b: [] for b in builds}
    for _ in range(ROUNDS):
        for b in builds:
            rounds[b].append(run(b, only))
    names = list(rounds[builds[0]][0])
    med = {b: {k: [min(r[k][j] for r in rounds[b]) for j in range(3)] for k in names} for b in builds}
    print(f"best of {ROUNDS} rounds (each the best of several calls); limit: one thread copying the "
          "bytes written, into touched memory / into a new array (save_npy: os.write of the same bytes)")
    for k in names:
        print(k)
        for b in builds:
            tt, kept, fresh = med[b][k]
            gain = "" if b == builds[0] else f"  gain {med[builds[0]][k][0] / tt:5.2f}x"
            print(f"  {b:>22}: {tt * 1e3:9.4f} ms  limit {kept * 1e3:8.4f} / {fresh * 1e3:8.4f} ms"
                  f"  ratio {tt / kept:6.2f}x touched {tt / fresh:6.2f}x new array{gain}")


if __name__ == "__main__":
    main()
