"""Long runs of the discrete samplers, held as digests captured from the code before the
binomial ratio tables and the Poisson fill's two-word path: the rare branches (BTPE's
parallelograms and tails with the ratio walk on either side of the mode, its squeeze and
Stirling bound, the far walk beyond 2^52, PD's squeeze, quotient and exponential hat) each
turn up many times in 200000 values."""
import hashlib
import struct

import pytest

import kel_core as kc

R = kc.random
N = 200_000

CASES = {
    "binomial(1000, 0.3)": lambda g: g.binomial(1000, 0.3, size=N),
    "binomial(1000, 0.7)": lambda g: g.binomial(1000, 0.7, size=N),
    "binomial(25, 0.5)": lambda g: g.binomial(25, 0.5, size=N),
    "binomial(200, 0.06)": lambda g: g.binomial(200, 0.06, size=N),
    "binomial(10**6, 0.4)": lambda g: g.binomial(10**6, 0.4, size=N),
    "binomial(2**62, 0.5)": lambda g: g.binomial(2**62, 0.5, size=N),
    "binomial(20, 0.3)": lambda g: g.binomial(20, 0.3, size=N),
    "poisson(12)": lambda g: g.poisson(12.0, size=N),
    "poisson(30)": lambda g: g.poisson(30.0, size=N),
    "poisson(250.5)": lambda g: g.poisson(250.5, size=N),
    "poisson(1e12)": lambda g: g.poisson(1e12, size=N),
    "logistic(1, 2)": lambda g: g.logistic(1.0, 2.0, size=N),
}


def digest(seed, call):
    g = R.Generator(seed)
    # Two calls: the second starts from the object's next word.
    values = call(g).tolist() + call(g).tolist()[:1000]
    return hashlib.sha256(struct.pack(f"<{len(values)}d", *values)).hexdigest()[:16]


DIGESTS = {
    'binomial(1000, 0.3)': ['526e36f7e0862425', 'd205a0dff88d24a6'],
    'binomial(1000, 0.7)': ['9b1d4202d17c1005', 'b8c10d3e7c297df5'],
    'binomial(25, 0.5)': ['0029a99b390593e6', '3e7433b9346ea63e'],
    'binomial(200, 0.06)': ['8d255244c20dfd2d', 'f969a77fd317a43e'],
    'binomial(10**6, 0.4)': ['109dddb99285ba9c', 'cd46eab562fe7b37'],
    'binomial(2**62, 0.5)': ['0d284ffc7f8bd76b', '0a55c9b8500878a1'],
    'binomial(20, 0.3)': ['fd5ae101e3b46baa', '0e33d1407fd1dba9'],
    'poisson(12)': ['2f7184fcdf369156', '8a0bd8ba286e2e91'],
    'poisson(30)': ['96002eb03907b5c0', 'ecb2acbac2784ff8'],
    'poisson(250.5)': ['e3c95b386fad7329', '21490bf1c5fed71c'],
    'poisson(1e12)': ['177271f2cb609643', '63fb3df766fe74f1'],
    'logistic(1, 2)': ['a1e0dd873aca9ddd', 'c239fc6d433096f2'],
}


@pytest.mark.parametrize("name", list(CASES))
def test_long_runs_repeat_the_captured_values(name):
    assert [digest(s, CASES[name]) for s in (3, 2**63 + 5)] == DIGESTS[name]


if __name__ == "__main__":
    # Prints the table for the build on the path.
    for name, call in CASES.items():
        print(f"    {name!r}: {[digest(s, call) for s in (3, 2**63 + 5)]!r},")
