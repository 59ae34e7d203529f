"""NPY, NPZ and text files for one or more builds side by side in one run.

    python3 bench/bench_io_builds.py [BUILD_DIR ...]   (default: the first folder of PYTHONPATH)

Each build is timed in a child interpreter of its own, the builds taking turns over five rounds;
each figure is the median of the rounds (each round the best of several calls). Every figure is
given with its ratio to the plain limit timed in the same child: os.open/os.write (os.read)/
os.close of the same bytes (read into a buffer already touched), plus one zlib.crc32 pass for
the archives. A second build is also reported as its ratio to the first.
"""
import json
import os
import statistics
import subprocess
import sys

ROUNDS = 5

CHILD = r"""
import json, os, sys, tempfile, zlib
sys.path.insert(0, %r)
import kel_core as kc
from _timing import best

def plain_write(path, raw, crc=False):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    if crc:
        zlib.crc32(raw)
    os.write(fd, raw)
    os.close(fd)

def plain_read(path, buf, crc=False):
    # into memory already touched: the reading alone
    fd = os.open(path, os.O_RDONLY)
    os.readv(fd, [buf])
    os.close(fd)
    if crc:
        zlib.crc32(buf)

out = {}
with tempfile.TemporaryDirectory() as d:
    q = os.path.join(d, "plain.bin")
    def row(key, path, save, load, crc=False):
        save()
        raw = open(path, "rb").read()
        out[key + " save"] = (best(save, reps), best(lambda: plain_write(q, raw, crc), reps))
        buf = bytearray(raw)
        out[key + " load"] = (best(load, reps), best(lambda: plain_read(q, buf, crc), reps))
    for n, reps in ((10**3, 200), (10**5, 40), (10**7, 5)):
        a = kc.arange(0.0, float(n), 1.0)
        p, z = os.path.join(d, "a.npy"), os.path.join(d, "a.npz")
        row(f"npy {n:>8}", p, lambda: kc.save_npy(p, a), lambda: kc.load_npy(p))
        row(f"npz {n:>8}", z, lambda: kc.savez_npz(z, [a], ["a"]), lambda: kc.load_npz(z), crc=True)
    for n, reps in ((10**3, 100), (10**5, 10), (10**6, 3)):
        # rows of ten values of every magnitude
        a = kc.reshape(kc.multiply(kc.sin(kc.arange(0.0, float(n), 1.0)), kc.array(1e3)), [n // 10, 10])
        t = os.path.join(d, "a.txt")
        row(f"txt {n:>8}", t, lambda: kc.save_text(t, a), lambda: kc.load_text(t))
print(json.dumps(out))
""" % os.path.dirname(os.path.abspath(__file__))


def run(build):
    env = dict(os.environ, PYTHONPATH=os.path.abspath(build))
    out = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def main():
    builds = sys.argv[1:] or [(os.environ.get("PYTHONPATH") or "build").split(os.pathsep)[0]]
    rounds = {b: [] for b in builds}
    for _ in range(ROUNDS):
        for b in builds:
            rounds[b].append(run(b))
    keys = list(rounds[builds[0]][0])
    med = {b: {k: (statistics.median(r[k][0] for r in rounds[b]), statistics.median(r[k][1] for r in rounds[b]))
               for k in keys} for b in builds}
    print(f"median of {ROUNDS} rounds; each figure with its ratio to the plain limit of the same bytes")
    print(f"{'':15}" + "".join(f"{b[-24:]:>30}" for b in builds) + ("   ratio to the first" if len(builds) > 1 else ""))
    for k in keys:
        cells = "".join(f"{med[b][k][0] * 1e3:12.3f} ms ({med[b][k][0] / med[b][k][1]:6.2f}x limit)" for b in builds)
        tail = "".join(f"   {med[b][k][0] / med[builds[0]][k][0]:6.3f}" for b in builds[1:])
        print(f"{k:15}{cells}{tail}")


if __name__ == "__main__":
    main()
