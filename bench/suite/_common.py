"""Pieces the areas share: the state namespace, the empty module call, pool contexts, the
plain C loops some limits are, compiled here with the module's flags."""
import contextlib
import ctypes
import hashlib
import os
import subprocess
import tempfile
from types import SimpleNamespace as S  # noqa: F401  (the state of a unit)

import kel_core as kc

from ._decl import Bare
from ._timing import address

EMPTY = Bare(lambda s: kc.get_num_threads)  # the cheapest call of the module
FAR = 1 << 62


def exp10(n):
    """`1e7` for 10**7, `2e6` for 2 * 10**6: the size in unit ids."""
    k = 0
    while n % 10 == 0 and n:
        n //= 10
        k += 1
    return f"{n}e{k}" if k else str(n)


def size_id(p):
    return f"n={exp10(p[0] if isinstance(p, tuple) else p)}"


@contextlib.contextmanager
def thresholds(value):
    """Every pool threshold at value: FAR keeps a call on the calling thread, 1 sends it to all."""
    saved = kc.get_parallel_thresholds()
    kc.set_parallel_thresholds(cheap=value, medium=value, expensive=value)
    try:
        yield
    finally:
        kc.set_parallel_thresholds(**saved)


@contextlib.contextmanager
def workers(count):
    old = kc.get_num_threads()
    kc.set_num_threads(count)
    try:
        yield
    finally:
        kc.set_num_threads(old)


def one_worker(_s):
    return workers(1)


def all_workers(_s):
    return workers(kc.get_num_cpus())


def native(source, flags):
    """The shared library of a C++ source, compiled once per user into the temporary folder."""
    key = hashlib.sha256((source + "\0" + " ".join(flags)).encode()).hexdigest()[:16]
    folder = os.path.join(tempfile.gettempdir(), f"kel-bench-{os.getuid()}")
    os.makedirs(folder, exist_ok=True)
    lib = os.path.join(folder, f"{key}.so")
    if not os.path.exists(lib):
        src = os.path.join(folder, f"{key}.{os.getpid()}.cpp")
        with open(src, "w") as f:
            f.write(source)
        part = f"{lib}.{os.getpid()}"
        subprocess.run(["c++", *flags, "-shared", "-fPIC", src, "-o", part], check=True)
        os.replace(part, lib)
        os.remove(src)
    return ctypes.CDLL(lib)


def touched_copy(nbytes):
    """One thread copying nbytes into memory written before, and the buffers to keep alive."""
    src, dst = bytearray(b"\x5a") * nbytes, bytearray(nbytes)
    sa, da = address(src), address(dst)
    return (lambda: ctypes.memmove(da, sa, nbytes)), (src, dst)
