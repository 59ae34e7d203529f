"""The fixed cost of a call, and iterating an array.

Call costs: small element-wise calls, reductions, sorts and getters against the floor of the
cheapest call of the module (get_num_threads, 20000 calls), per call, the best of 5 runs of
5000 calls. Iteration: list(a) of a 1-d array (0-d items) and of a 2-d array (row items), per
item, against one fresh Python float per item (an object the interpreter's allocator hands
out, as it hands out every ndarray) or one k.array(x) per item from Python floats."""
import kel_core as kc

from ._common import S, size_id
from ._decl import Case, Measured, Note, Timer, bench
from ._timing import per_call

FLOOR = Measured(lambda s: per_call(kc.get_num_threads, 20000))

CALLS = [
    ("add 10^3", lambda s: kc.add(s.a, s.b)), ("subtract 10^3", lambda s: kc.subtract(s.a, s.b)),
    ("multiply 10^3", lambda s: kc.multiply(s.a, s.b)), ("minimum 10^3", lambda s: kc.minimum(s.a, s.b)),
    ("less 10^3", lambda s: kc.less(s.a, s.b)), ("a < b 10^3", lambda s: s.a < s.b),
    ("sqrt 10^3", lambda s: kc.sqrt(s.a)), ("maximum 10^3", lambda s: kc.maximum(s.a, s.b)),
    ("fmax 10^3", lambda s: kc.fmax(s.a, s.b)), ("fmin 10^3", lambda s: kc.fmin(s.a, s.b)),
    ("mod_ 10^3", lambda s: kc.mod_(s.a, s.b)),
    ("add complex 10^3", lambda s: kc.add(s.za, s.zb)), ("multiply complex 10^3", lambda s: kc.multiply(s.za, s.zb)),
    ("add complex and real 10^3", lambda s: kc.add(s.za, s.b)),
    ("a + b 10^3", lambda s: s.a + s.b), ("a * 2.0 10^3", lambda s: s.a * 2.0),
    ("add 0-d", lambda s: kc.add(s.s0, s.s1)),
    ("sum 32x32", lambda s: kc.sum(s.m)), ("sum axis 0 32x32", lambda s: kc.sum(s.m, 0)),
    ("sum axis 1 32x32", lambda s: kc.sum(s.m, 1)), ("mean axis 0 32x32", lambda s: kc.mean(s.m, 0)),
    ("max 32x32", lambda s: kc.max(s.m)), ("max axis 0 32x32", lambda s: kc.max(s.m, 0)),
    ("max axis 1 32x32", lambda s: kc.max(s.m, 1)), ("sum axis 0 32x32 T", lambda s: kc.sum(s.mt, 0)),
    ("sort 32x32", lambda s: kc.sort(s.m)), ("argsort 32x32", lambda s: kc.argsort(s.m)),
    ("sort 32x32 T", lambda s: kc.sort(s.mt)), ("shape", lambda s: s.a.shape), ("item", lambda s: s.m.item(3, 4)),
    ("getitem_scalar", lambda s: kc.getitem_scalar(s.m, [3, 4])),
]


@bench("calls/call_cost", timer=Timer(reps=5, calls=5000), rounds=5, pick="min",
       cases=[Note("limit: the floor, get_num_threads()")] + [Case(name, fn, FLOOR) for name, fn in CALLS])
def call_cost(_):
    m = kc.array([[float((i * 31 + j) % 101) for j in range(32)] for i in range(32)])
    return S(a=kc.array([float(i % 97) / 7.0 + 1.0 for i in range(1000)]),
             b=kc.array([float(i % 89) / 5.0 + 1.0 for i in range(1000)]),
             m=m, mt=m.T,  # column-major storage: the reductions and sorts read it through a row-major copy
             s0=kc.array(1.5), s1=kc.array(2.5),
             za=kc.array([complex(i % 97, -(i % 13)) / 7.0 for i in range(1000)]),
             zb=kc.array([complex(i % 89, i % 11) / 5.0 for i in range(1000)]))


def iteration_cases(n):
    return [
        Note(f"per item, n={n}"),
        Case("list(a), limit one fresh float per item", lambda s: list(s.a), lambda s: [f + 1.0 for f in s.floats],
             per=n),
        Case("[k.array(x) for x in floats], limit one fresh float per item",
             lambda s: [kc.array(x) for x in s.floats], lambda s: [f + 1.0 for f in s.floats], per=n),
        Case("list(a), limit one k.array(x) per item", lambda s: list(s.a),
             lambda s: [kc.array(x) for x in s.floats], "calls.iteration" if n == 10**6 else None, per=n),
        Case("list(rows of 8), limit one k.array(x) per row", lambda s: list(s.rows),
             lambda s: [kc.array(x) for x in s.floats[: n // 8]], per=n // 8),
    ]


@bench("calls/iteration", params=(10**3, 10**5, 10**6), ids=size_id, cases=iteration_cases,
       rounds=2, pick="min")
def iteration(n):
    floats = [float(i) for i in range(n)]
    return S(floats=floats, a=kc.array(floats), rows=kc.array([[float(i)] * 8 for i in range(n // 8)]))


# Small arrays made one at a time: each is one object from the interpreter's allocator and, but
# for the 0-d items, a small block of storage. Per call against one fresh float made by the
# same allocator; list(a) per item.
FRESH_FLOAT = Measured(lambda s: per_call(lambda: s.f + 1.0, 20000))
SMALL_ROWS = [("zeros(3)", lambda s: kc.zeros(3)), ("a + b of 10", lambda s: s.a10 + s.b10),
              ("m[3] of 8x8 (integer subscript)", lambda s: s.m[3]), ("array(1.5)", lambda s: kc.array(1.5)),
              ("next of a 1-d iteration (one 0-d item)", lambda s: next(s.it))]


def small_objects_state(_):
    f = [float(i) for i in range(10**6)]
    return S(f=1.5, a10=kc.array(f[:10]), b10=kc.array(f[10:20]), m=kc.array([f[i:i + 8] for i in range(0, 64, 8)]),
             it=iter(kc.array(f)), a3=kc.array(f[:1000]), f3=f[:1000], a6=kc.array(f), f6=f)


bench("calls/small_objects", rounds=3, pick="min", timer=Timer(reps=5, calls=5000), cases=[
    Note("per call; limit one fresh float (x + 1.0)")] + [Case(name, fn, FRESH_FLOAT) for name, fn in SMALL_ROWS] + [
    Note("list(a) per item; limit one fresh float per item")] + [
    Case(f"list(a) of 10^{k}", lambda s, k=k: list(getattr(s, f"a{k}")),
         lambda s, k=k: [x + 1.0 for x in getattr(s, f"f{k}")], timer=Timer(reps=reps), per=10**k)
    for k, reps in ((3, 200), (6, 5))])(small_objects_state)


@bench("calls/iteration_add", rounds=2, pick="min", timer=Timer(reps=5, calls=2000), cases=[
    Note(f"ndarray object size {type(kc.array(1.0)).__basicsize__} bytes"),
    Case("add of 10^3 (per call; limit: copy 8000 bytes)", lambda s: kc.add(s.x, s.y), lambda s: bytes(s.raw))])
def iteration_add(_):
    return S(x=kc.array([float(i) for i in range(1000)]), y=kc.array([float(i) * 0.5 for i in range(1000)]),
             raw=bytearray(8000))




# The shape getter against the interpreter's own getters of the same kind, read the same way
# (getattr of an object from a tuple, as the commit comparison reads it): a slot member (the
# attribute path with no work of its own), memoryview.ndim (a small int made in C) and
# memoryview.shape (a tuple of small ints made in C, the same tuple as a.shape).
class _Slot:
    __slots__ = ("x",)


def getter_floor_state(_):
    slot = _Slot()
    slot.x = (32, 32)
    return S(c=(kc.zeros((32, 32)),), slot=(slot,), mv=(memoryview(bytes(8 * 1024)).cast("d", (32, 32)),))


GETTER_ROWS = [("shape", lambda s: getattr(s.c[0], "shape")), ("ndim", lambda s: getattr(s.c[0], "ndim"))]
GETTER_LIMITS = [("a slot member", lambda s: getattr(s.slot[0], "x")),
                 ("memoryview.ndim", lambda s: getattr(s.mv[0], "ndim")),
                 ("memoryview.shape", lambda s: getattr(s.mv[0], "shape"))]

bench("calls/getter_floor", rounds=5, pick="min", timer=Timer(reps=5, calls=20000, turns=3),
      cases=[Note("32x32, per call, the least of the rounds; limits: the interpreter's own getters")] + [
          Case(f"{name}, limit {lname}", fn, limit) for name, fn in GETTER_ROWS
          for lname, limit in GETTER_LIMITS])(getter_floor_state)


# Small calls whose lane loop always goes to a pool (the running sums to the default pool, the
# rest to the global one), 32x32, back to back. Timed twice: the median of single calls (what
# a run of such calls pays; sleeping or preempted workers show here) and the least.
POOL_ROWS = [
    ("cumsum method axis 1", lambda s: s.m.cumsum(1), lambda s: s.m.cumsum()),
    ("cumprod method axis 1", lambda s: s.m.cumprod(1), lambda s: s.m.cumprod()),
    ("prod axis 1", lambda s: kc.prod(s.m, 1), lambda s: kc.prod(s.m)),
    ("sort axis 0", lambda s: kc.sort(s.m, 0), lambda s: kc.sort(s.t, 0)),
    ("ndarray.sort axis 0", lambda s: s.m.copy().sort(0), lambda s: s.t.copy().sort(0)),
    ("argsort axis 0", lambda s: kc.argsort(s.m, 0), lambda s: kc.sort(s.t, 0)),
    ("std axis 1", lambda s: kc.std(s.m, 1), lambda s: kc.std(s.m)),
    ("var axis 1", lambda s: kc.var(s.m, 1), lambda s: kc.var(s.m)),
]


def pool_small_cases(how):
    return [Note(f"32x32, {how} of single calls back to back; limits: the same reduction or running sum over "
                 "the whole array (calling thread), for the sorts the same call on a 2x1 array (one hand-over "
                 "to the pool)"),
            Case("cumsum method axis 1 of 32x1 (a near-empty loop over 32 items on the pool)",
                 lambda s: s.c.cumsum(1), lambda s: s.c.cumsum())] + [
        Case(f"{name} 32x32", fn, limit) for name, fn, limit in POOL_ROWS]


def pool_small_state(_):
    m = kc.array([[float((i * 31 + j) % 101) / 7.0 + 1.0 for j in range(32)] for i in range(32)])
    return S(m=m, t=kc.array([[1.0], [0.0]]), c=kc.array([[1.0 + i / 64.0] for i in range(32)]))


bench("calls/pool_small", rounds=5, timer=Timer(reps=3000, median=True),
      cases=pool_small_cases("median"))(pool_small_state)
bench("calls/pool_small_least", rounds=3, pick="min", timer=Timer(reps=3000),
      cases=pool_small_cases("least"))(pool_small_state)


# Lists holding ndarray elements, each read as its tolist result, against the same data as
# Python numbers in the same list.
def elements_state(_):
    floats = [1.5, 2.5, 1.5]
    hundred = [float(i % 7) / 4.0 for i in range(100)]
    rows = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    complexes = [1.5 + 1j, 2.5, 1.5 - 2j]
    return S(floats=floats, zero_d=[kc.array(x) for x in floats], hundred=hundred,
             zero_d100=[kc.array(x) for x in hundred], rows=rows, rows_1d=[kc.array(r) for r in rows],
             complexes=complexes, zero_dc=[kc.array(x) for x in complexes])


ELEMENT_ROWS = [
    ("array of 3 0-d arrays, limit 3 floats", lambda s: kc.array(s.zero_d), lambda s: kc.array(s.floats)),
    ("array of 100 0-d arrays, limit 100 floats", lambda s: kc.array(s.zero_d100), lambda s: kc.array(s.hundred)),
    ("array of two 1-D arrays of 3, limit two lists of 3 floats", lambda s: kc.array(s.rows_1d),
     lambda s: kc.array(s.rows)),
    ("array of 3 0-d arrays, one complex, limit the 3 Python numbers", lambda s: kc.array(s.zero_dc),
     lambda s: kc.array(s.complexes)),
    ("build_array of 3 0-d arrays, limit 3 floats", lambda s: kc.build_array(s.zero_d),
     lambda s: kc.build_array(s.floats)),
]

bench("calls/array_of_arrays", rounds=5, pick="min", timer=Timer(reps=5, calls=5000, turns=3),
      cases=[Note("per call, the least of the rounds")] + [
          Case(name, fn, limit) for name, fn, limit in ELEMENT_ROWS])(elements_state)


# ---- operators on 0-d and small operands ----------------------------------------------------
# Each operator called bare (a partial of the operator module's function: no frame of the suite
# around it, as the empty call has none), against the empty call of the same unit. An ODE loop
# makes such calls on the 0-d items of an iteration. The real + - * / < paths release the
# interpreter lock around the computation: the last row times that hand-off alone, as the
# difference of one foreign call made with the lock released (ctypes.CDLL) and kept
# (ctypes.PyDLL), getpid() both.
import ctypes as _ct
import functools as _ft
import operator as _op

from ._common import EMPTY
from ._decl import Bare

OPERATOR_ROWS = [
    ("0-d x * y", _op.mul, "x", "y"), ("0-d x - y", _op.sub, "x", "y"), ("0-d x + y", _op.add, "x", "y"),
    ("0-d x / y", _op.truediv, "x", "y"), ("0-d x < y", _op.lt, "x", "y"), ("0-d x == y", _op.eq, "x", "y"),
    ("0-d -x", _op.neg, "x"), ("0-d abs(x)", abs, "x"),
    ("0-d 10.0 * x", _op.mul, 10.0, "x"), ("0-d x * 2", _op.mul, "x", 2), ("0-d 2.0 - x", _op.sub, 2.0, "x"),
    ("0-d x < 2.0", _op.lt, "x", 2.0),
    ("0-d complex z * w", _op.mul, "z", "w"), ("0-d complex z + x", _op.add, "z", "x"),
    ("0-d complex 2.0 * z", _op.mul, 2.0, "z"), ("0-d complex -z", _op.neg, "z"), ("0-d complex abs(z)", abs, "z"),
    ("3 items a * b", _op.mul, "a3", "b3"), ("3 items a * 2.0", _op.mul, "a3", 2.0), ("3 items -a", _op.neg, "a3"),
    ("10 items a * b", _op.mul, "a10", "b10"), ("10 items a * 2.0", _op.mul, "a10", 2.0),
    ("10 items a < b", _op.lt, "a10", "b10"),
]


def _bare_operator(fn, *names):
    return Bare(lambda s: _ft.partial(fn, *(getattr(s, n) if isinstance(n, str) else n for n in names)))


def operators_state(_):
    return S(x=kc.array(1.5), y=kc.array(2.5), z=kc.array(1.5 - 2.0j), w=kc.array(0.5 + 3.0j),
             a3=kc.array([1.0, 2.0, 3.0]), b3=kc.array([0.5, 0.25, 4.0]),
             a10=kc.array([float(i) + 0.5 for i in range(10)]), b10=kc.array([float(i) * 0.25 for i in range(10)]))


bench("calls/operators_small", rounds=5, pick="min", timer=Timer(reps=5, calls=20000, turns=3),
      cases=[Note("per call, the operator called bare; limit: the empty call, get_num_threads()")] + [
          Case(label, _bare_operator(fn, *names), EMPTY) for label, fn, *names in OPERATOR_ROWS] + [
          Note("the lock's hand-off: getpid() through ctypes with the lock released; limit: the same call keeping it"),
          Case("getpid() releasing the lock", Bare(lambda s: _ct.CDLL(None).getpid),
               Bare(lambda s: _ct.PyDLL(None).getpid))])(operators_state)


# The shape getter of 1-D arrays against memoryview.shape of a 1-D view of as many items: the
# same tuple of one int past the small ints, made by the interpreter's own getter.
def shape_state(n):
    return S(c=(kc.zeros(n),), mv=(memoryview(bytes(n)),))


bench("calls/shape_getter", params=(10**3, 10**7), ids=size_id, rounds=5, pick="min",
      timer=Timer(reps=5, calls=20000, turns=3), cases=[
          Note("1-D, per call, the least of the rounds; limit: memoryview.shape of as many items"),
          Case("shape", lambda s: getattr(s.c[0], "shape"), lambda s: getattr(s.mv[0], "shape")),
          Case("ndim", lambda s: getattr(s.c[0], "ndim"), lambda s: getattr(s.mv[0], "ndim"))])(shape_state)


# Large operands keep their road: the operators beside the module functions of the same work
# (which the 0-d roads do not touch), 10^6 elements, single calls.
LARGE_ROWS = [("a * b, limit multiply(a, b)", lambda s: s.a * s.b, lambda s: kc.multiply(s.a, s.b)),
              ("a * 2.0, limit multiply(a, b)", lambda s: s.a * 2.0, lambda s: kc.multiply(s.a, s.b)),
              ("a < b, limit less(a, b)", lambda s: s.a < s.b, lambda s: kc.less(s.a, s.b)),
              ("-a, limit a.copy()", lambda s: -s.a, lambda s: s.a.copy())]

bench("calls/operators_large", rounds=3, timer=Timer(reps=20, turns=3), cases=[
    Note("10^6 elements, single calls, the least of each turn")] + [
    Case(label, fn, limit) for label, fn, limit in LARGE_ROWS])(
    lambda _: S(a=kc.array([float(i % 97) / 7.0 + 1.0 for i in range(10**6)]),
                b=kc.array([float(i % 89) / 5.0 + 1.0 for i in range(10**6)])))


# Items made by the million: each 0-d item is one ndarray object from the interpreter's
# allocator, so its size is time (a fresh page costs about 14 us in these VMs). Per item,
# against one fresh float per item made the same way (a list of them for list(a); one at a
# time, each freed before the next, for the loop).
def _loop_items(a):
    for x in a:
        pass


def _loop_floats(f):
    for x in f:
        x + 1.0


def item_size_cases(n):
    reps = 200 if n < 10**5 else 5
    return [Note(f"per item, n={n}, ndarray object {kc.ndarray.__basicsize__} bytes; limit one fresh float per item"),
            Case("list(a)", lambda s: list(s.a), lambda s: [x + 1.0 for x in s.f], per=n, timer=Timer(reps=reps)),
            Case("for x in a: pass", lambda s: _loop_items(s.a), lambda s: _loop_floats(s.f), per=n,
                 timer=Timer(reps=reps))]


@bench("calls/item_size", params=(10**3, 10**6), ids=size_id, cases=item_size_cases, rounds=3, pick="min")
def item_size(n):
    return S(a=kc.array([float(i) for i in range(n)]), f=[0.5] * n)
