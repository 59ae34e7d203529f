"""Arrays out into Python: len(), iteration, tolist and item."""
import itertools
import math
import pickle
import struct
import subprocess
import sys
import threading

import pytest

import kel_core as kc


# ---- len ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("data, n", [([[1, 2, 3, 4]] * 3, 3), ([1.0], 1), ([[1j, 2]], 1), ([[], []], 2)])
def test_len(data, n):
    assert len(kc.array(data)) == n


def test_len_of_zero_rows_and_0d():
    assert len(kc.zeros((0, 5))) == 0
    assert len(kc.zeros((2**62, 0))) == 2**62
    with pytest.raises(TypeError, match=r"^len\(\) of unsized object$"):
        len(kc.array(1.0))


# ---- iteration --------------------------------------------------------------------------------

def test_iterating_1d_yields_0d_arrays():
    items = list(kc.array([1.0, 2.0]))
    assert all(type(x) is kc.ndarray for x in items)
    assert [x.shape for x in items] == [(), ()]
    assert [x.tolist() for x in items] == [1.0, 2.0]


def nested(shape, start=0):
    """Nested lists of consecutive floats with the given shape."""
    if not shape:
        return float(start)
    step = math.prod(shape[1:])
    return [nested(shape[1:], start + i * step) for i in range(shape[0])]


@pytest.mark.parametrize("shape, item_shape, count", [((3, 4), (4,), 3), ((2, 3, 4), (3, 4), 2), ((0, 4), None, 0),
                                                      ((2, 0), (0,), 2)])
def test_iterating_nd_yields_rows(shape, item_shape, count):
    a = kc.zeros(shape) if 0 in shape else kc.array(nested(shape))
    items = list(a)
    assert len(items) == count
    assert all(type(x) is kc.ndarray and x.shape == item_shape for x in items)
    assert [x.tolist() for x in items] == a.tolist()


@pytest.mark.huge_allocation
@pytest.mark.parametrize("rows", [2**62, 2**50])
def test_iterating_a_long_axis_of_empty_rows_is_a_memory_error(rows):
    a = kc.zeros((rows, 0))
    with pytest.raises(MemoryError):
        iter(a)
    assert a.shape == (rows, 0)


def test_iterating_0d_yields_its_value_once():
    items = list(kc.array(2.5))
    assert [(x.shape, x.tolist()) for x in items] == [((), 2.5)]
    items = list(kc.array(1 + 2j))
    assert [(x.shape, x.tolist()) for x in items] == [((), 1 + 2j)]


def test_iterating_complex():
    assert [x.tolist() for x in kc.array([1j, 2])] == [1j, 2 + 0j]
    rows = list(kc.array([[1, 2j], [3j, 4]]))
    assert [r.tolist() for r in rows] == [[1 + 0j, 2j], [3j, 4 + 0j]]
    assert all(r.is_complex for r in rows)


def test_iteration_is_taken_at_iter_time():
    a = kc.array([1.0, 2.0, 3.0])
    it = iter(a)
    assert next(it).tolist() == 1.0
    a.fill(9.0)
    assert [x.tolist() for x in it] == [2.0, 3.0]
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)


def test_iterator_protocol():
    a = kc.array([[1, 2], [3, 4]])
    it = iter(a)
    assert type(it) is kc.ndarray_iter
    assert iter(it) is it
    first = next(it)
    assert first.tolist() == [1.0, 2.0]
    first.fill(0.0)  # items are copies: neither the array nor the iterator sees this
    assert next(it).tolist() == [3.0, 4.0]
    assert a.tolist() == [[1.0, 2.0], [3.0, 4.0]]


def describe(v):
    """What a user can see of a value: arrays by their text, values, buffer and flags."""
    if isinstance(v, kc.ndarray):
        m = memoryview(v)
        view = (m.shape, m.strides, m.format, m.readonly, m.c_contiguous, m.tobytes())
        m.release()
        return ("ndarray", v.shape, v.is_complex, repr(v), repr(v.tolist()), view, repr(v.flags), sys.getsizeof(v))
    if isinstance(v, (list, tuple)):
        return [describe(x) for x in v]
    if isinstance(v, dict):
        return {k: describe(x) for k, x in v.items()}
    return repr(v)


def outcome(f, x):
    try:
        r = f(x)
    except Exception as e:  # noqa: BLE001 - the failure is compared, whatever it is
        return ("raises", type(e).__name__, str(e))
    return describe(r), describe(x)


def export_then_fill(x):
    m = memoryview(x)
    try:
        x.fill(1.0)
    finally:
        m.release()


def copy_then_fill(x):
    c = x.copy()
    c.fill(8.0)
    return c


ZERO_D_OPS = [
    lambda x: x, repr, str, lambda x: x.copy(), copy_then_fill, lambda x: x.fill(4.0), export_then_fill,
    lambda x: x.__array_interface__, lambda x: kc.array_interface(x, "<i4"), lambda x: x.T, lambda x: x.real,
    lambda x: x.imag, lambda x: x.astype("complex128"), lambda x: x + 1.0, lambda x: x * x, lambda x: -x,
    lambda x: kc.add(x, x), lambda x: kc.copyto(x, kc.array(3.0)), lambda x: list(x), lambda x: x.item(),
    lambda x: x.reshape([1, 1]), lambda x: x.sum(), lambda x: x.sort(), lambda x: x[()],
    lambda x: x.__setitem__((), 6.0), lambda x: len(x), lambda x: pickle.dumps(x), lambda x: kc.stack([x, x]),
]


@pytest.mark.parametrize("value", [2.5, -0.0, float("nan"), 1 + 2j, -3j])
@pytest.mark.parametrize("op", ZERO_D_OPS)
def test_a_0d_item_behaves_as_any_0d_array(value, op):
    item = next(iter(kc.array([value])))
    assert outcome(op, item) == outcome(op, kc.array(value))


def test_0d_items_keep_their_own_values_through_writes():
    items = list(kc.array([float(i) for i in range(1000)]))
    views = [memoryview(x) for x in items[::7]]
    assert [struct.unpack("<d", m.tobytes())[0] for m in views] == [float(i) for i in range(0, 1000, 7)]
    for m in views:
        m.release()
    for i, x in enumerate(items):
        x.fill(float(2 * i + 1))
    more = list(kc.array([-1.0] * 1000))  # new items do not land on the old ones
    assert [x.item() for x in items] == [float(2 * i + 1) for i in range(1000)]
    assert all(x.item() == -1.0 for x in more)
    del items[::2]
    assert [x.copy().item() for x in items] == [float(2 * i + 1) for i in range(1, 1000, 2)]


def test_objects_outlive_the_blocks_around_them():
    # Enough items to span several blocks of object memory; dropping whole runs of them empties
    # blocks while objects made before and after still live beside them.
    n = 50000
    items = list(kc.array([float(i) for i in range(n)]))
    made = [kc.ndarray([float(i), -1.0]) for i in range(0, n, 1000)]
    del items[5000:40000]
    rows = list(kc.array([[float(i), 0.5] for i in range(20000)]))
    more = list(kc.array([complex(i, -i) for i in range(20000)]))
    assert [x.item() for x in items] == [float(i) for i in range(5000)] + [float(i) for i in range(40000, n)]
    assert [m.tolist() for m in made] == [[float(i), -1.0] for i in range(0, n, 1000)]
    assert [r.tolist() for r in rows[::997]] == [[float(i), 0.5] for i in range(0, 20000, 997)]
    assert [x.item() for x in more[::613]] == [complex(i, -i) for i in range(0, 20000, 613)]
    del items, rows
    assert [x.item() for x in list(kc.array([7.0] * n))[::4999]] == [7.0] * 11
    assert kc.array(2.0).item() == 2.0 and more[19999].item() == complex(19999, -19999)


def test_threads_share_an_iterator_and_make_items_side_by_side():
    # Threads switching every few microseconds take items of one iterator and of their own,
    # and drop them: each item of the shared one goes to exactly one thread, every value stays.
    n = 20000
    shared = iter(kc.array([float(i) for i in range(n)]))
    taken = [[] for _ in range(4)]
    own = [None] * 4
    start = threading.Barrier(4)

    def work(k):
        mine = kc.array([complex(k, i) for i in range(300)])
        kept = []
        start.wait()
        for x in shared:
            taken[k].append(x.item())
            if len(taken[k]) % 10 == 0:
                kept.append(list(mine)[len(taken[k]) % 300])
            if len(kept) > 50:
                del kept[::2]
        own[k] = [x.item() for x in kept]

    old = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
    finally:
        sys.setswitchinterval(old)
    assert not any(t.is_alive() for t in threads)
    assert sorted(v for part in taken for v in part) == [float(i) for i in range(n)]
    assert all(part == sorted(part) for part in taken)
    # A thread the others outran may take fewer than ten items and keep none of its own.
    for k in range(4):
        assert bool(own[k]) == (len(taken[k]) >= 10)
        assert all(v.real == k and v.imag == int(v.imag) and 0 <= v.imag < 300 for v in own[k])


def test_transposed_iteration():
    t = kc.array([[1, 2, 3], [4, 5, 6]]).T
    assert [r.tolist() for r in t] == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]


# ---- tolist ---------------------------------------------------------------------------------

@pytest.mark.parametrize("data, expected", [
    (1.5, 1.5),
    (1 + 2j, 1 + 2j),
    ([[1, 2], [3, 4]], [[1.0, 2.0], [3.0, 4.0]]),
    ([[1j, 2], [3, 4j]], [[1j, 2 + 0j], [3 + 0j, 4j]]),
    ([[[1], [2]]], [[[1.0], [2.0]]]),
    ([[], []], [[], []]),
])
def test_tolist(data, expected):
    got = kc.array(data).tolist()
    assert got == expected
    assert type(got) is type(expected)


def test_tolist_leaf_types():
    assert all(type(x) is float for x in kc.array([1, True, 2.5]).tolist())
    assert all(type(x) is complex for row in kc.array([[1, 2j]]).tolist() for x in row)


def test_tolist_of_empty_shapes():
    assert kc.zeros((0, 3)).tolist() == []
    assert kc.zeros((2, 0)).tolist() == [[], []]
    assert kc.zeros((2, 1, 0)).tolist() == [[[]], [[]]]


def test_tolist_of_transposed_layout():
    t = kc.array([[1, 2, 3], [4, 5, 6]]).T
    assert t.tolist() == [[1.0, 4.0], [2.0, 5.0], [3.0, 6.0]]
    c = kc.array([[1, 2j], [3, 4]]).T
    assert c.tolist() == [[1 + 0j, 3 + 0j], [2j, 4 + 0j]]


@pytest.mark.parametrize("shape", [(3,), (2, 3), (2, 1, 3, 2), (2, 1, 3, 2, 2), (1, 2, 1, 2, 1, 3)])
@pytest.mark.parametrize("cplx", [False, True], ids=["real", "complex"])
def test_tolist_of_many_axes_and_reversed_layouts(shape, cplx):
    n = math.prod(shape)
    flat = [complex(i, -2 * i) if cplx else float(i) - 0.5 for i in range(n)]

    def nest(vals, sh):
        if len(sh) == 1:
            return list(vals)
        step = len(vals) // sh[0]
        return [nest(vals[k * step:(k + 1) * step], sh[1:]) for k in range(sh[0])]

    data = nest(flat, shape)
    a = kc.array(data)
    assert a.tolist() == data
    # All axes reversed: element (i, j, ...) of a.T is element (..., j, i) of a.
    got = a.T.tolist()
    for idx in itertools.product(*[range(s) for s in reversed(shape)]):
        x = got
        for i in idx:
            x = x[i]
        y = data
        for i in reversed(idx):
            y = y[i]
        assert x == y and type(x) is type(y)


def test_tolist_keeps_nan_and_signed_zero():
    got = kc.array([math.nan, -0.0, math.inf]).tolist()
    assert math.isnan(got[0]) and math.copysign(1, got[1]) == -1 and got[2] == math.inf


# ---- item -----------------------------------------------------------------------------------

def test_item_without_arguments():
    assert kc.array([[[4.5]]]).item() == 4.5
    assert kc.array(7.0).item() == 7.0
    assert kc.array([[2j]]).item() == 2j
    for bad in (kc.zeros(0), kc.zeros((2,)), kc.zeros((1, 0))):
        with pytest.raises(ValueError, match="^item requires exactly one element array when no indices given$"):
            bad.item()


@pytest.mark.parametrize("args, expected", [((0,), 1.0), ((-1,), 3.0), ((True,), 2.0), ((2,), 3.0), ((-3,), 1.0)])
def test_item_1d(args, expected):
    v = kc.array([1.0, 2.0, 3.0]).item(*args)
    assert v == expected and type(v) is float


@pytest.mark.parametrize("args", [(3,), (-4,), (2**62,)])
def test_item_out_of_bounds(args):
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        kc.array([1.0, 2.0, 3.0]).item(*args)


def test_item_argument_errors():
    a = kc.array([1.0, 2.0, 3.0])
    with pytest.raises(TypeError):
        a.item(1.5)
    with pytest.raises(TypeError):
        a.item("1")
    with pytest.raises(OverflowError):
        a.item(2**64)
    with pytest.raises(TypeError):
        a.item(i=1)


def test_item_2d():
    a = kc.array([[1, 2, 3], [4, 5, 6]])
    assert a.item(1) == 4.0
    assert a.item(1, 2) == 6.0
    assert a.item(-1, -3) == 4.0
    assert a.item(1, 2, "ignored") == 6.0
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        a.item(0, 3)
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        a.item(2, "never converted")
    with pytest.raises(TypeError):
        a.item("first", 99)


def test_item_edges():
    with pytest.raises(IndexError, match="^Index out of bounds$"):
        kc.zeros((1, 0)).item(0)
    assert kc.array(5.0).item(7) == 5.0
    assert kc.array(5.0).item("anything") == 5.0
    c = kc.array([[1, 2j], [3, 4]])
    assert c.item(0, 1) == 2j and type(c.item(1, 0)) is complex
    t = kc.array([[1, 2, 3], [4, 5, 6]]).T
    assert t.item(2, 0) == 3.0


# ---- borrows ---------------------------------------------------------------------------------

@pytest.mark.parametrize("call", [len, iter, lambda a: a.tolist(), lambda a: a.item(0), lambda a: a.copy(),
                                  lambda a: a.astype("int")])
def test_readers_refuse_an_exclusively_borrowed_array(call, exclusive):
    a = kc.array([1.0, 2.0])
    e = exclusive(a, lambda: call(a))["error"]
    assert isinstance(e, RuntimeError) and str(e) == "Already mutably borrowed"
    assert a.tolist() == [0.0, 0.0]


def test_tolist_of_very_many_axes_on_a_small_thread_stack():
    # In a child process: a stack overflow would end it with a signal instead of failing here.
    code = (
        "import threading, kel_core as kc\n"
        "a = kc.ones((1,) * 20000)\n"
        "res = {}\n"
        "def run():\n"
        "    l = a.tolist()\n"
        "    depth = 0\n"
        "    while isinstance(l, list):\n"
        "        l, depth = l[0], depth + 1\n"
        "    res['depth'] = depth\n"
        "    try:\n"
        "        kc.array(a.tolist())\n"
        "    except RecursionError:\n"
        "        res['array'] = 'RecursionError'\n"
        "threading.stack_size(256 * 1024)\n"
        "t = threading.Thread(target=run)\n"
        "t.start()\n"
        "t.join()\n"
        "print(res)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.decode().strip() == "{'depth': 20000, 'array': 'RecursionError'}"
