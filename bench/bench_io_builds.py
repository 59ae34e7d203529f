"""NPY, NPZ and text files, the build under test beside the one before in one run.

    PYTHONPATH=<build dir> python3 bench/bench_io_builds.py [--before <start build>]

Each build is timed in a child interpreter of its own, the builds taking turns over five rounds;
each figure is the median of the rounds (each round the best of several calls). Every figure is
given with its ratio to the plain limit timed in the same child: os.open/os.write (os.read)/
os.close of the same bytes (read into a buffer already touched), plus one zlib.crc32 pass for
the archives.
"""
import os
import tempfile

import kel_core as kc

from _timing import best, note, plain_read, plain_write, row, side_by_side


def files():
    note("save and load: limit plain file IO of the same bytes (+ one crc32 pass for npz)")
    with tempfile.TemporaryDirectory() as d:
        q = os.path.join(d, "plain.bin")

        def both(key, path, save, load, reps, crc=False):
            save()
            raw = open(path, "rb").read()
            row(key + " save", best(save, reps), best(lambda: plain_write(q, raw, crc), reps))
            buf = bytearray(raw)
            row(key + " load", best(load, reps), best(lambda: plain_read(q, buf, crc), reps))

        for n, reps in ((10**3, 200), (10**5, 40), (10**7, 5)):
            a = kc.arange(0.0, float(n), 1.0)
            p, z = os.path.join(d, "a.npy"), os.path.join(d, "a.npz")
            both(f"npy {n:>8}", p, lambda: kc.save_npy(p, a), lambda: kc.load_npy(p), reps)
            both(f"npz {n:>8}", z, lambda: kc.savez_npz(z, [a], ["a"]), lambda: kc.load_npz(z), reps, crc=True)
        for n, reps in ((10**3, 100), (10**5, 10), (10**6, 3)):
            # rows of ten values of every magnitude
            a = kc.reshape(kc.multiply(kc.sin(kc.arange(0.0, float(n), 1.0)), kc.array(1e3)), [n // 10, 10])
            t = os.path.join(d, "a.txt")
            both(f"txt {n:>8}", t, lambda: kc.save_text(t, a), lambda: kc.load_text(t), reps)


if __name__ == "__main__":
    side_by_side(__file__, {"files": files}, rounds=5)
