"""Bit-for-bit tables of the small sorts and the lane search against the code before their speed work.

The 1-D sort now writes its keys through vector passes, 2-D lanes of up to 64 elements along
an inner axis are sorted side by side by sorting networks, `sort_complex` goes through the
vector sort, and `searchsorted_axis` through a binary search. Each table below is a fixed,
seeded set of calls; its digest (SHA-256 over the bit patterns of every result, NaN payloads
and the signs of zeros included, in call order) was taken from the build before those
changes, so a digest that still matches means every result is the same, bit for bit, also
in the arrangement of NaN payloads and the order of the zeros. `argpartition` is pinned so;
`partition` chooses the order inside its groups freely, and its results over the same inputs
are checked for what is fixed.
"""
import hashlib
import random
import struct

import pytest

import kel_core as kc

NAN = float("nan")
INF = float("inf")
# A NaN with a payload and the sign bit: where it ends up shows in the digest.
ODD_NAN = struct.unpack("<d", struct.pack("<Q", 0xFFF8_0000_0000_1234))[0]

LENGTHS = [0, 1, 2, 3, 19, 20, 21, 22, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 200, 255, 256, 257, 1000, 1025, 5000]
LANES = [2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 48, 63, 64, 65, 100]
WIDTHS = [1, 3, 8, 13, 32, 33, 70]


def values(rng, n, kind):
    if kind == "random":
        return [rng.random() for _ in range(n)]
    if kind == "ties":  # few distinct values, both zeros, infinities
        pool = [-INF, -2.0, -1.0, -0.0, 0.0, 0.5, 1.0, 3.0, INF]
        return [pool[rng.randrange(len(pool))] for _ in range(n)]
    if kind == "zeros":  # -0.0 among distinct values: the stable order of the zeros shows
        return [(-0.0 if rng.random() < 0.5 else 0.0) if rng.random() < 0.2 else rng.uniform(-1, 1) for _ in range(n)]
    if kind == "nan":
        return [(NAN if rng.random() < 0.5 else ODD_NAN) if rng.random() < 0.1 else rng.uniform(-1, 1) for _ in range(n)]
    if kind == "down":
        return [float(n - i) for i in range(n)]
    raise AssertionError(kind)


KINDS = ["random", "ties", "zeros", "nan", "down"]


def nested(flat, shape):
    if len(shape) == 1:
        return list(flat)
    step = len(flat) // shape[0] if shape[0] else 0
    return [nested(flat[i * step : (i + 1) * step], shape[1:]) for i in range(shape[0])]


def make(flat, shape):
    if 0 in shape:
        return kc.zeros(tuple(shape))
    return kc.array(nested(flat, list(shape)))


def digest_of(results):
    h = hashlib.sha256()

    def feed(x):
        if isinstance(x, list):
            h.update(b"[")
            for y in x:
                feed(y)
            h.update(b"]")
        elif isinstance(x, complex):
            h.update(struct.pack("<dd", x.real, x.imag))
        else:
            h.update(struct.pack("<d", x))

    for r in results:
        feed(r.tolist())
    return h.hexdigest()


# Sorts of lists that hold NaN take the arrangement of straight insertion at every length now
# (test_nan_arrangement.py pins it); the sort tables leave those inputs out of their digests,
# drawing them all the same so that every other input stays as it was.
def sort_1d():
    rng = random.Random(1)
    for n in LENGTHS:
        for kind in KINDS:
            a = make(values(rng, n, kind), [n])
            if kind == "nan":
                continue
            yield kc.sort(a)
            yield kc.argsort(a)
            yield a.sort()


def sort_2d():
    rng = random.Random(2)
    for length in LANES:
        for width in WIDTHS:
            for kind in KINDS:
                flat = values(rng, length * width, kind)
                if kind == "nan":  # NaN in a few lanes only, so blocks without it stay fast
                    flat = [x if x == x or i % width == 5 else rng.random() for i, x in enumerate(flat)]
                a = make(flat, [length, width])
                if kind == "nan":
                    continue
                yield kc.sort(a, 0)
                yield kc.argsort(a, 0)
                yield kc.sort(a.T, 1)
                yield kc.argsort(a.T, -1)


def sort_3d():
    rng = random.Random(3)
    for length in [2, 9, 32, 40, 64, 65]:
        for kind in KINDS:
            a = make(values(rng, 3 * length * 11, kind), [3, length, 11])
            if kind == "nan":
                continue
            yield kc.sort(a, 1)
            yield kc.argsort(a, 1)
            yield kc.sort(a, 0)
            yield kc.argsort(a, 0)
            # A strided view: its lanes along axis 0 of the transpose.
            yield kc.sort(a.T, 0)
            yield kc.argsort(a.T, 0)


def complex_values(rng, n, kind):
    if kind == "random":
        return [complex(rng.random(), rng.random()) for _ in range(n)]
    if kind == "ties":  # equal real parts, ties broken by the imaginary part, zeros of both signs
        pool = [-1.0, -0.0, 0.0, 2.0, INF]
        return [complex(pool[rng.randrange(5)], pool[rng.randrange(5)]) for _ in range(n)]
    if kind == "zeros":
        return [complex(-0.0 if rng.random() < 0.3 else rng.random(), -0.0 if rng.random() < 0.3 else 0.0) for _ in range(n)]
    if kind == "nan":
        return [complex(NAN if rng.random() < 0.1 else rng.random(), NAN if rng.random() < 0.1 else rng.random()) for _ in range(n)]
    return [complex(float(n - i), 1.0) for i in range(n)]


def sort_complex():
    rng = random.Random(4)
    for n in LENGTHS:
        for kind in KINDS:
            z = make(complex_values(rng, n, kind), [n])
            r = make(values(rng, n, kind), [n])  # real input
            if kind != "nan":
                yield kc.sort_complex(z)
                yield kc.sort_complex(r)
    for length in [2, 21, 33, 300]:
        for kind in KINDS:
            a = make(complex_values(rng, length * 4, kind), [length, 4])
            r = make(values(rng, length * 4, kind), [4, length])
            if kind == "nan":
                continue
            yield kc.sort_complex(a, 0)
            yield kc.sort_complex(a, 1)
            yield kc.sort_complex(r, 0)
            yield kc.sort_complex(r)


def searchsorted_axis():
    rng = random.Random(5)
    pool = [NAN, -INF, INF, -0.0, 0.0, 1.0, -1.0, 2.0]
    for length in [0, 1, 5, 31, 32, 33, 64, 65, 200, 1000]:
        for shape, axis in (([length], 0), ([3, length], 1), ([length, 6], 0)):
            size = 1
            for d in shape:
                size *= d
            flat = [pool[rng.randrange(8)] if rng.random() < 0.5 else rng.uniform(-2, 2) for _ in range(size)]
            a = make(flat, shape)
            v = kc.array([pool[rng.randrange(8)] if rng.random() < 0.5 else rng.uniform(-2, 2) for _ in range(20)])
            for side in ("left", "right"):
                yield kc.searchsorted_axis(a, v, side=side, axis=axis)
                yield kc.searchsorted_axis(a, 0.5, side=side, axis=axis)


def kths(rng, n):
    # One position (the middle, the ends) and several at once, negative ones and repeats among them.
    yield [n // 2]
    yield [0]
    yield [-1]
    yield [rng.randrange(-n, n) for _ in range(3)]
    yield [n // 4, n // 2, n // 2, -(n // 4) - 1]
    yield sorted(rng.sample(range(n), min(n, 9)))


def partition_inputs_1d():
    rng = random.Random(6)
    for n in [1, 2, 3, 5, 6, 7, 16, 31, 100, 257, 1000, 4099, 20000]:
        for kind in KINDS:
            a = make(values(rng, n, kind), [n])
            for kth in kths(rng, n):
                yield a, kth, -1


def partition_inputs_2d():
    rng = random.Random(7)
    for length in [2, 5, 9, 33, 300]:
        for kind in KINDS:
            a = make(values(rng, length * 7, kind), [length, 7])
            for kth in kths(rng, length):
                yield a, kth, 0
                yield a.T, kth, -1


def argpartition_1d():
    for a, kth, axis in partition_inputs_1d():
        yield kc.argpartition(a, kth, axis=axis)


def argpartition_2d():
    for a, kth, axis in partition_inputs_2d():
        yield kc.argpartition(a, kth, axis=axis)


TABLES = {
    f.__name__: f
    for f in (sort_1d, sort_2d, sort_3d, sort_complex, searchsorted_axis, argpartition_1d, argpartition_2d)
}

# Taken from the build before the speed work on these functions.
DIGESTS = {
    "argpartition_1d": "8b34ab3835bd94652bdd5f3a27fb847707bb9582d004ee582d1c2b9f597e877f",
    "argpartition_2d": "701ddadcaf3f0c8352b04f1e6239ef649acb6a433f3fa287378fcb9573942932",
    "searchsorted_axis": "fab874fd136fc4280098201507cb09ac7ab2aceb3e2a7fd113d02c6b45101f46",
    "sort_1d": "44f185c71d314de49b628750fda6c39f1c3da690f8e47d24331ed7ddcb94bcaf",
    "sort_2d": "ee2baab261a8d2ba77a3bbb7ffde3d4680c37f0bc83118d4520460adbaa4f93f",
    "sort_3d": "75b594138ef6831817cbd65f185b3b53c65cdcc80d6790443add09349f0efbb5",
    "sort_complex": "9fe55b67976c004b04939b2db1a7330f897b96d661e8e8a6b5be2eb25bd83e70",
}


@pytest.mark.parametrize("name", sorted(TABLES))
def test_results_match_the_earlier_code_bit_for_bit(name):
    assert digest_of(TABLES[name]()) == DIGESTS[name]


# The arrangement partition gives inside its three groups is its own choice and changed with its
# speed work; over the same inputs each result must still hold what every arrangement holds.
def lanes_of(nested, axis):
    if not isinstance(nested[0], list):
        return [nested]
    return [list(col) for col in zip(*nested)] if axis == 0 else nested


@pytest.mark.parametrize("inputs", [partition_inputs_1d, partition_inputs_2d])
def test_partition_of_the_table_inputs_keeps_what_is_fixed(inputs):
    from test_partition import check_partition_lane

    for a, kth, axis in inputs():
        before = lanes_of(a.tolist(), axis)
        after = lanes_of(kc.partition(a, kth, axis=axis).tolist(), axis)
        assert len(after) == len(before)
        L = len(before[0])
        ks = sorted({k + L if k < 0 else k for k in kth})
        for x, y in zip(before, after):
            check_partition_lane(x, y, ks)


if __name__ == "__main__":
    for name in sorted(TABLES):
        print(f'    "{name}": "{digest_of(TABLES[name]())}",')


def partition_tables():
    for inputs in (partition_inputs_1d, partition_inputs_2d):
        for a, kth, axis in inputs():
            yield kc.partition(a, kth, axis=axis)


# partition's own arrangement, as the code describes it, taken from the checked (-O1) build.
# Every build must give it: the optimiser once rearranged a NaN lane of 300 with nine kth
# positions (jump threading in the compiler), which only a pinned arrangement shows.
def test_partition_arrangement_is_the_same_in_every_build():
    assert digest_of(partition_tables()) == "64c05b77c47962887276bebb98f0c3d4f74203f30b0e81774dcddad1f6d68b3e"
