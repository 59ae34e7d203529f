"""The memory of ndarray objects and of the iterator's items comes from the interpreter's own
object allocator: its block count and tracemalloc see every one, and del gives them back."""
import gc
import sys
import tracemalloc

import pytest

import kel_core as kc

N = 10**4
SIZE = kc.ndarray.__basicsize__

M = kc.array([[float(i), float(-i)] for i in range(4)])
A = kc.array([0.5, 1.5, 2.5])
B = kc.array([float(i) for i in range(10)])
S0 = kc.array(1.5)
Z = kc.array([complex(i, -i) for i in range(N)])
FLAT = kc.array([float(i) for i in range(N)])
ROWS = kc.array([[float(i), 0.25] for i in range(N)])

# Each maker gives N new arrays in one list. The storage of small elements comes from the C
# heap, which neither count sees: only the objects (and the list) do.
MAKERS = {
    "zeros(3)": lambda: [kc.zeros(3) for _ in range(N)],
    "a + b of 10": lambda: [B + B for _ in range(N)],
    "integer subscript of 2-D": lambda: [M[i & 3] for i in range(N)],
    "constructor": lambda: [kc.ndarray([1.0, 2.0]) for _ in range(N)],
    "0-d items of a real 1-D array": lambda: list(FLAT),
    "0-d items of a complex 1-D array": lambda: list(Z),
    "row items of a 2-D array": lambda: list(ROWS),
    "items of a 0-d array": lambda: [next(iter(S0)) for _ in range(N)],
}


def _pymalloc():
    if sys.getallocatedblocks() == 0:
        pytest.skip("the interpreter runs without its object allocator")


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
def test_each_object_is_a_block_of_the_interpreters_allocator(make):
    _pymalloc()
    gc.collect()
    make()  # the first use may build classes and caches that stay
    gc.collect()
    before = sys.getallocatedblocks()
    kept = make()
    during = sys.getallocatedblocks()
    assert len(kept) == N and all(type(x) is kc.ndarray for x in kept)
    assert during - before >= N
    del kept
    gc.collect()
    # What stays is the interpreter's own (a free list, a cached small int), far below one per object.
    assert sys.getallocatedblocks() - before < N // 100


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
def test_tracemalloc_sees_every_object(make):
    make()
    gc.collect()
    tracemalloc.start()
    try:
        first = tracemalloc.take_snapshot()
        kept = make()
        second = tracemalloc.take_snapshot()
        del kept
        gc.collect()
        third = tracemalloc.take_snapshot()
    finally:
        tracemalloc.stop()
    grown = second.compare_to(first, "filename")
    size = sum(s.size_diff for s in grown)
    count = sum(s.count_diff for s in grown)
    # The objects, and the list's pointer array (at most twice its N pointers while it grows).
    assert count >= N
    assert N * SIZE <= size <= N * (SIZE + 16) + 4096
    left = sum(s.size_diff for s in third.compare_to(first, "filename"))
    assert left < N * SIZE // 100


def test_objects_hold_their_values_beside_the_interpreters_own():
    # Arrays and floats share the interpreter's blocks; runs of both are freed out of order and
    # new arrays take the room they left.
    mixed, plain = [], []
    for i in range(N):
        mixed += [kc.array(float(i)), float(i) + 0.5]
        plain += [("a", float(i)), ("f", float(i) + 0.5)]
    for lst in (mixed, plain):
        del lst[1::4]
        del lst[::3]
    more = [kc.array(-float(i)) for i in range(N)]
    assert [("a", x.item()) if type(x) is kc.ndarray else ("f", x) for x in mixed] == plain
    assert [x.item() for x in more] == [-float(i) for i in range(N)]


def test_an_iterator_is_an_object_of_the_interpreters_allocator():
    _pymalloc()
    iter(FLAT)
    gc.collect()
    before = sys.getallocatedblocks()
    its = [iter(A) for _ in range(N)]
    assert sys.getallocatedblocks() - before >= N
    assert [float(next(it).item()) for it in its[:3]] == [0.5, 0.5, 0.5]
    del its
    gc.collect()
    assert sys.getallocatedblocks() - before < N // 100


ONE_AT_A_TIME = {
    "zeros(3)": lambda it: kc.zeros(3),
    "0-d item of a real 1-D array": lambda it: next(it[0]),
    "0-d item of a complex 1-D array": lambda it: next(it[1]),
    "row item of a 2-D array": lambda it: next(it[2]),
}


@pytest.mark.parametrize("make", ONE_AT_A_TIME.values(), ids=ONE_AT_A_TIME.keys())
def test_tracemalloc_counts_each_object_at_its_size(make):
    # The list, its indices and the iterators exist before the first snapshot: what the
    # interpreter's allocator hands out after it, on this file's lines, is the objects alone.
    slots, idx = [None] * N, list(range(N))
    its = tuple(iter(x) for x in (FLAT, Z, ROWS))
    kc.zeros(3)  # any set-up of a first call stays outside the snapshots
    tracemalloc.start()
    try:
        first = tracemalloc.take_snapshot()
        for k in idx:
            slots[k] = make(its)
        second = tracemalloc.take_snapshot()
    finally:
        tracemalloc.stop()
    here = [tracemalloc.Filter(True, __file__)]
    grown = second.filter_traces(here).compare_to(first.filter_traces(here), "filename")
    assert [(s.size_diff, s.count_diff) for s in grown] == [(N * SIZE, N)]


def test_the_object_fills_an_80_byte_block():
    # Header, the value (real part with its storage handle, offset and the layout of up to one
    # axis in itself, the imaginary part's pointer), the borrow word: 80 bytes, one of the
    # interpreter allocator's 16-byte size classes exactly.
    assert SIZE == 80
    assert sys.getsizeof(kc.array(1.5)) == 80
