import gc
import inspect
import struct
import sys
import threading

import pytest

import kel_core as kc

F = inspect.BufferFlags


def m23():
    return kc.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])


@pytest.mark.parametrize(
    "make, shape, strides, nbytes, tolist",
    [
        (m23, (2, 3), (24, 8), 48, [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]),
        (lambda: m23().T, (3, 2), (8, 24), 48, [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]),
        (lambda: kc.array(2.5), (), (), 8, 2.5),
        (lambda: kc.zeros([2, 0]), (2, 0), (8, 8), 0, [[], []]),
        (lambda: kc.zeros([0]), (0,), (8,), 0, []),
        (lambda: kc.array([1 + 9j, 2 - 9j]), (2,), (8,), 16, [1.0, 2.0]),
        (lambda: kc.array([[[1.0, 2.0]], [[3.0, 4.0]]]), (2, 1, 2), (16, 16, 8), 32, [[[1.0, 2.0]], [[3.0, 4.0]]]),
    ],
)
def test_memoryview(make, shape, strides, nbytes, tolist):
    a = make()
    with memoryview(a) as m:
        assert (m.format, m.itemsize, m.shape, m.strides, m.nbytes, m.readonly, m.ndim) == (
            "d", 8, shape, strides, nbytes, True, len(shape))
        assert m.tolist() == tolist
        assert m.obj is a


def test_views_see_storage_without_copy():
    a = kc.array([1.0, 2.0, 3.0])
    m = memoryview(a)
    a_addr_before = m.tobytes()
    m.release()
    a.fill(7.0)
    with memoryview(a) as m2:
        assert m2.tolist() == [7.0, 7.0, 7.0] and a_addr_before == struct.pack("<3d", 1, 2, 3)


def request(a, flags):
    try:
        with a.__buffer__(flags) as m:
            return (m.format, m.ndim, m.shape, m.strides, m.tobytes())
    except BufferError as e:
        return str(e)


NOT_C = "underlying buffer is not C-contiguous"
ROWS = struct.pack("<6d", 1, 2, 3, 4, 5, 6)
COLS = struct.pack("<6d", 1, 4, 2, 5, 3, 6)
# Without a shape the view is one run of the bytes (the interpreter counts it in items of 8).
FLAT = ("B", 1, (6,), (8,), ROWS)
FLAT_D = ("d", 1, (6,), (8,), ROWS)
ND = ("B", 2, (2, 3), (24, 8), ROWS)
ND_D = ("d", 2, (2, 3), (24, 8), ROWS)
T_STRIDED = ("B", 2, (3, 2), (8, 24), COLS)
T_STRIDED_D = ("d", 2, (3, 2), (8, 24), COLS)


@pytest.mark.parametrize(
    "flags, rows, transposed",
    [
        (F.SIMPLE, FLAT, NOT_C),
        (F.FORMAT, FLAT_D, NOT_C),
        (F.ND, ND, NOT_C),
        (F.STRIDES, ND, T_STRIDED),
        (F.RECORDS_RO, ND_D, T_STRIDED_D),
        (F.FULL_RO, ND_D, T_STRIDED_D),
        (F.C_CONTIGUOUS, ND, NOT_C),
        (F.F_CONTIGUOUS, ND, NOT_C),
        (F.ANY_CONTIGUOUS, ND, NOT_C),
        (F.WRITABLE, "Object is not writable", "Object is not writable"),
        (F.FULL, "Object is not writable", "Object is not writable"),
        (F.CONTIG, "Object is not writable", "Object is not writable"),
    ],
)
def test_request_kinds(flags, rows, transposed):
    a = m23()
    assert request(a, flags) == rows
    assert request(a.T, flags) == transposed
    zero_d = request(kc.array(2.0), flags)
    assert zero_d == rows if isinstance(rows, str) else zero_d[1:] == (0, (), (), struct.pack("<d", 2.0))


def test_refusal_order_and_nothing_held():
    a = m23()
    before = sys.getrefcount(a)
    for flags, text in [(F.WRITABLE, "Object is not writable"), (F.SIMPLE, "underlying buffer is not C-contiguous")]:
        t = a.T
        tb = sys.getrefcount(t)
        with pytest.raises(BufferError) as e:
            (a if flags == F.WRITABLE else t).__buffer__(flags)
        assert str(e.value) == text
        assert sys.getrefcount(t) == tb
        t.fill(1.0)  # no borrow left behind
    assert sys.getrefcount(a) == before
    a.fill(2.0)


def test_exclusive_borrow_refuses_export():
    from helpers import while_exclusive

    a = m23()
    box = while_exclusive(a, lambda: memoryview(a))
    assert isinstance(box["error"], RuntimeError) and str(box["error"]) == "Already mutably borrowed"
    a.fill(3.0)
    # the not-writable refusal comes before the borrow
    box = while_exclusive(a, lambda: a.__buffer__(F.WRITABLE))
    assert isinstance(box["error"], BufferError) and str(box["error"]) == "Object is not writable"


def test_borrow_while_exported():
    a = kc.array([1.0, 2.0])
    m1 = memoryview(a)
    m2 = memoryview(a)
    for write in (lambda: a.fill(0.0), lambda: a.__setitem__(0, 5.0)):
        with pytest.raises(RuntimeError) as e:
            write()
        assert str(e.value) == "Already borrowed"
    m1.release()
    with pytest.raises(RuntimeError):
        a.fill(0.0)
    assert m2.tolist() == [1.0, 2.0]
    m2.release()
    a.fill(4.0)
    a[1] = 6.0
    assert a.tolist() == [4.0, 6.0]
    # reading works alongside a view
    with memoryview(a) as m:
        assert kc.add(a, a).tolist() == [8.0, 12.0] and m.tolist() == [4.0, 6.0]


def test_view_keeps_array_alive():
    a = kc.array([1.5, 2.5, 3.5])
    base = sys.getrefcount(a)
    m = memoryview(a)
    assert sys.getrefcount(a) == base + 1
    m.release()
    assert sys.getrefcount(a) == base
    m = memoryview(a)
    del a
    gc.collect()
    assert m.tolist() == [1.5, 2.5, 3.5]
    assert m.obj.tolist() == [1.5, 2.5, 3.5]
    m.release()


def test_threaded_views_against_fill():
    a = kc.zeros([1000])
    stop = threading.Event()
    seen = []

    def viewer():
        while not stop.is_set():
            with memoryview(a) as m:
                v = m[0]
                seen.append(all(x == v for x in m[::97]))

    def filler():
        blocked = 0
        for k in range(2000):
            try:
                a.fill(float(k))
            except RuntimeError as e:
                assert str(e) == "Already borrowed"
                blocked += 1
        return blocked

    ts = [threading.Thread(target=viewer) for _ in range(3)]
    for t in ts:
        t.start()
    try:
        filler()
    finally:
        stop.set()
        for t in ts:
            t.join()
    assert seen and all(seen)  # a view never saw a fill in progress
    a.fill(1.0)
    assert kc.array(a.tolist()).tolist() == [1.0] * 1000
