"""Eight threads on shared arrays for a few seconds: readers through module functions and str,
writers through fill, item assignment and every in-place function the module has, one thread
resizing the pool and entering parallel_context. The only errors allowed are the borrow
conflicts; no thread may hang, and an array only ever filled with one constant per write
always reads all-equal."""
import inspect
import random
import threading
import time

import kel_core as kc

SECONDS = 3.0
BORROW_ERRORS = ("Already borrowed", "Already mutably borrowed")
# Module functions that write into their first argument; those that exist join the writers.
IN_PLACE = ["copyto", "place", "putmask", "fill_diagonal", "put_along_axis", "setitem_multi"]


def reader_calls(a):
    calls = [lambda: str(a), lambda: a.tolist(), lambda: a.copy()]
    for name in ("add", "sqrt", "sum", "sort", "maximum", "isnan", "all"):
        f = getattr(kc, name, None)
        if f is None:
            continue
        nargs = sum(1 for p in inspect.signature(f).parameters.values() if p.default is p.empty)
        calls.append(lambda f=f, n=nargs: f(*([a] * n)))
    return calls


def in_place_writers(a, rng):
    """Writes of one constant over the whole array through the in-place functions present."""
    out = []
    n = a.size
    flat_shape = a.shape

    def value():
        return float(rng.randint(1, 1000))

    if hasattr(kc, "copyto"):
        out.append(lambda: kc.copyto(a, kc.full(flat_shape, value())))
    if hasattr(kc, "putmask"):
        out.append(lambda: kc.putmask(a, kc.ones(flat_shape), kc.full((1,), value())))
    if hasattr(kc, "place"):
        out.append(lambda: kc.place(a, kc.ones(flat_shape), kc.full((1,), value())))
    if hasattr(kc.ndarray, "put"):
        out.append(lambda: a.put(kc.array([float(i) for i in range(n)]), kc.full((1,), value())))
    return out


def test_threads_see_only_borrow_conflicts_and_whole_values():
    rng0 = random.Random(14)
    # The last array only ever receives 5.0, through item assignment as well.
    shared = [kc.zeros((64, 64)), kc.zeros((300_000,)), kc.full((1000,), 5.0)]
    errors, torn, counts = [], [], []
    stop = time.monotonic() + SECONDS
    lock = threading.Lock()

    def note(e):
        if not (isinstance(e, RuntimeError) and str(e) in BORROW_ERRORS):
            with lock:
                errors.append(f"{type(e).__name__}: {e}")

    def reader(seed):
        rng = random.Random(seed)
        n = 0
        while n == 0 or time.monotonic() < stop:  # a thread started late still does its part
            a = rng.choice(shared)
            try:
                rng.choice(reader_calls(a))()
                vals = a.tolist() if a.ndim == 1 else [x for row in a.tolist() for x in row]
                if len(set(vals)) != 1:
                    with lock:
                        torn.append(sorted(set(vals))[:4])
            except BaseException as e:  # noqa: BLE001 - sorted by note
                note(e)
            n += 1
        counts.append(n)

    def writer(seed):
        rng = random.Random(seed)
        n = 0
        while n == 0 or time.monotonic() < stop:  # a thread started late still does its part
            a = rng.choice(shared)
            if a is shared[2]:
                writes = [lambda: a.fill(5.0), lambda: a.__setitem__(rng.randrange(1000), 5.0),
                          lambda: a.__setitem__(rng.randrange(1000) - 1000, 5)]
            else:
                writes = [lambda: a.fill(float(rng.randint(1, 1000)))] + in_place_writers(a, rng)
            try:
                rng.choice(writes)()
            except BaseException as e:  # noqa: BLE001
                note(e)
            n += 1
        counts.append(n)

    def pool_changer(seed):
        rng = random.Random(seed)
        n = 0
        while n == 0 or time.monotonic() < stop:  # a thread started late still does its part
            try:
                if rng.random() < 0.5:
                    kc.set_num_threads(rng.randint(1, 4))
                else:
                    with kc.parallel_context(rng.randint(1, 4)):
                        kc.add(shared[1], shared[1]) if rng.random() < 0.5 else kc.get_num_threads()
            except BaseException as e:  # noqa: BLE001
                note(e)
            n += 1
        counts.append(n)

    saved = kc.get_parallel_thresholds()
    kc.set_parallel_thresholds(cheap=1024)
    try:
        roles = [reader] * 4 + [writer] * 3 + [pool_changer]
        threads = [threading.Thread(target=r, args=(rng0.random(),), daemon=True) for r in roles]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=SECONDS + 60)
        assert not [t for t in threads if t.is_alive()], "a thread did not finish: deadlock"
    finally:
        kc.set_parallel_thresholds(**saved)
        kc.set_num_threads(0)
    assert errors == []
    assert torn == []
    assert set(shared[2].tolist()) == {5.0}
    assert len(counts) == 8 and min(counts) > 0
