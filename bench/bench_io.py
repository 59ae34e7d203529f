"""NPY and NPZ files: save_npy/load_npy and savez_npz/load_npz against plain file IO.

Each figure is the ratio to a plain os.open/os.write (or os.read)/os.close of the same bytes in
the same run; for the archives the plain side also computes one zlib.crc32 pass.
Goals: npy 1.3x at 10^7 values and 2x at 10^3; npz within 1.3x at 10^7.
Run: PYTHONPATH=<build dir> python3 bench/bench_io.py
"""
import os
import tempfile

import kel_core as kc

from _timing import best, plain_read, plain_write


def run(n, reps, d):
    a = kc.arange(0.0, float(n), 1.0)
    p = os.path.join(d, "a.npy")
    q = os.path.join(d, "plain.bin")
    kc.save_npy(p, a)
    raw = open(p, "rb").read()
    tw = best(lambda: kc.save_npy(p, a), reps)
    tr = best(lambda: kc.load_npy(p), reps)
    pw = best(lambda: plain_write(q, raw), reps)
    pr = best(lambda: plain_read(q, len(raw)), reps)
    print(f"npy {n:>9}: save {tw * 1e3:8.3f} ms ({tw / pw:5.2f}x plain) | load {tr * 1e3:8.3f} ms ({tr / pr:5.2f}x plain)")
    if n >= 10**7:
        z = os.path.join(d, "a.npz")
        kc.savez_npz(z, [a], ["a"])
        zraw = open(z, "rb").read()
        tw = best(lambda: kc.savez_npz(z, [a], ["a"]), reps)
        tr = best(lambda: kc.load_npz(z), reps)
        pw = best(lambda: plain_write(q, zraw, crc=True), reps)
        pr = best(lambda: plain_read(q, len(zraw), crc=True), reps)
        print(f"npz {n:>9}: save {tw * 1e3:8.3f} ms ({tw / pw:5.2f}x plain+crc) | "
              f"load {tr * 1e3:8.3f} ms ({tr / pr:5.2f}x plain+crc)")


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as d:
        for n, reps in ((10**3, 200), (10**5, 50), (10**7, 5)):
            run(n, reps, d)
