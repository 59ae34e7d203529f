"""Calling conventions shared by every entry point: argument parsing, parameter notes,
borrows (also across threads) and internal errors."""
import os
import random
import subprocess
import sys
import threading

import pytest

import kel_core as kc
from helpers import probe_writes_during

WAIT = 30  # seconds; only reached when something hangs


def arr(*values):
    return kc.array(list(values))


def failure(call):
    """(type, text, notes) of the exception that call() raises."""
    with pytest.raises(BaseException) as e:
        call()
    return type(e.value), str(e.value), getattr(e.value, "__notes__", None)


def needs(*names):
    missing = [n for n in names if not hasattr(kc, n)]
    if missing:
        pytest.skip(f"not built: {missing}")


# ---- argument parsing: the interpreter's texts, no parameter note ----------------------------

A = arr(1.0, 2.0)
B = arr(1.0, 2.0)  # written only by a call that should have been refused


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda: kc.add(A, A, A), "add() takes 2 positional arguments but 3 were given"),
        (lambda: kc.add(A), "add() missing 1 required positional argument: 'x2'"),
        (lambda: kc.add(), "add() missing 2 required positional arguments: 'x1' and 'x2'"),
        (lambda: kc.logspace(),
         "logspace() missing 4 required positional arguments: 'start', 'stop', 'num', and 'base'"),
        (lambda: kc.add(A, x1=A), "add() got multiple values for argument 'x1'"),
        (lambda: kc.add(A, A, foo=1), "add() got an unexpected keyword argument 'foo'"),
        (lambda: kc.arange(1, 2, 3, 4), "arange() takes from 2 to 3 positional arguments but 4 were given"),
        (lambda: kc.eye(3, n=3), "eye() got multiple values for argument 'n'"),
        (lambda: kc.set_num_threads(1, 2),
         "set_num_threads() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: A.fill(1, 2), "ndarray.fill() takes 1 positional argument but 2 were given"),
        (lambda: A.astype(), "ndarray.astype() missing 1 required positional argument: 'dtype'"),
        (lambda: A.fill(val=1), "ndarray.fill() got an unexpected keyword argument 'val'"),
        # a count error comes before any conversion, so the bad argument is not reported
        (lambda: kc.add(1, 2, 3), "add() takes 2 positional arguments but 3 were given"),
    ],
)
def test_argument_count_and_keyword_errors(call, text):
    assert failure(call) == (TypeError, text, None)
    assert A.tolist() == [1.0, 2.0]


@pytest.mark.parametrize(
    "call, text",
    [
        # a keyword is matched by its whole name, not up to an embedded NUL
        (lambda: kc.isclose(A, A, **{"rtol\0": 0.5}), "isclose() got an unexpected keyword argument 'rtol\0'"),
        (lambda: kc.maximum(A, **{"x2\0junk": A}), "maximum() got an unexpected keyword argument 'x2\0junk'"),
        (lambda: B.fill(**{"value\0": 1}), "ndarray.fill() got an unexpected keyword argument 'value\0'"),
        (lambda: kc.ndarray(**{"data\0": [1.0]}), "ndarray() got an unexpected keyword argument 'data\0'"),
        # a keyword without a UTF-8 form names no parameter either
        (lambda: kc.maximum(A, **{"x2\udc80": A}), "maximum() got an unexpected keyword argument 'x2\udc80'"),
        (lambda: kc.ndarray(**{"\ud800": [1.0]}), "ndarray() got an unexpected keyword argument '\ud800'"),
    ],
)
def test_keywords_match_whole_names_only(call, text):
    assert failure(call) == (TypeError, text, None)
    assert A.tolist() == B.tolist() == [1.0, 2.0]


def test_unexpected_keyword_text_is_the_interpreters():
    def maximum(x1, x2):
        pass

    maximum.__qualname__ = "maximum"
    for key in ("x2\0junk", "x2\udc80", "x\u00e9"):
        assert failure(lambda: kc.maximum(A, **{key: A})) == failure(lambda: maximum(A, **{key: A}))


def test_every_named_parameter_can_be_given_by_keyword():
    a, b = arr(1.0, 2.0), arr(10.0, 20.0)
    assert kc.add(x2=b, x1=a).tolist() == [11.0, 22.0]
    assert kc.full(fill_value=3.0, shape=(2,)).tolist() == [3.0, 3.0]
    c = arr(0.0)
    c.fill(value=4.0)
    assert c.tolist() == [4.0]
    assert a.astype(dtype="complex").tolist() == [1 + 0j, 2 + 0j]


def test_none_default_counts_as_absent():
    assert kc.eye(2, None).tolist() == kc.eye(2).tolist() == [[1.0, 0.0], [0.0, 1.0]]
    assert kc.eye(2, m=None, k=1).tolist() == [[0.0, 1.0], [0.0, 0.0]]


# ---- conversions: the exception unchanged, with the note of the parameter -----------------------

class Boom:
    def __float__(self):
        raise ZeroDivisionError("from __float__")

    def __index__(self):
        raise ZeroDivisionError("from __index__")


@pytest.mark.parametrize(
    "call, kind, text, param",
    [
        (lambda: kc.add(1, A), TypeError, "'int' object is not an instance of 'ndarray'", "x1"),
        (lambda: kc.add(A, None), TypeError, "'None' is not an instance of 'ndarray'", "x2"),
        (lambda: kc.add([1.0], A), TypeError, "'list' object is not an instance of 'ndarray'", "x1"),
        (lambda: kc.add(A, kc.ndarray), TypeError, "'type' object is not an instance of 'ndarray'", "x2"),
        # parameters are converted in signature order: the first bad one is reported
        (lambda: kc.add("a", "b"), TypeError, "'str' object is not an instance of 'ndarray'", "x1"),
        (lambda: kc.full_like(None, "x"), TypeError, "'None' is not an instance of 'ndarray'", "a"),
        (lambda: kc.full_like(A, "x"), TypeError, "must be real number, not str", "fill_value"),
        (lambda: A.fill(Boom()), ZeroDivisionError, "from __float__", "value"),
        (lambda: A.astype(1), TypeError, "'int' object is not an instance of 'str'", "dtype"),
        (lambda: kc.linspace(0.0, 1.0, 3, endpoint=1), TypeError, "'int' object is not an instance of 'bool'",
         "endpoint"),
        (lambda: kc.linspace(0.0, 1.0, 3, None), TypeError, "'None' is not an instance of 'bool'", "endpoint"),
        (lambda: kc.eye(-1), OverflowError, "can't convert negative int to unsigned", "n"),
    ],
)
def test_conversion_failures_carry_the_parameter_note(call, kind, text, param):
    assert failure(call) == (kind, text, [f"while processing '{param}'"])
    assert A.tolist() == [1.0, 2.0]


def test_a_type_name_holding_a_nul_is_written_whole():
    class Odd:
        pass

    Odd.__qualname__ = "Od\0d"
    assert failure(lambda: kc.add(Odd(), A)) == (
        TypeError, "'Od\0d' object is not an instance of 'ndarray'", ["while processing 'x1'"])
    assert failure(lambda: A.astype(Odd())) == (
        TypeError, "'Od\0d' object is not an instance of 'str'", ["while processing 'dtype'"])
    assert failure(lambda: kc.getitem_multi(A, Odd(), (2,))) == (
        TypeError, "'Od\0d' object is not an instance of 'tuple'", None)


def test_integer_parameters():
    needs("sort")
    assert failure(lambda: kc.sort(A, axis="0")) == (
        TypeError, "'str' object cannot be interpreted as an integer", ["while processing 'axis'"])
    kind, _, notes = failure(lambda: kc.sort(A, axis=2**70))
    assert (kind, notes) == (OverflowError, ["while processing 'axis'"])
    assert failure(lambda: kc.sort(A, axis=Boom())) == (
        ZeroDivisionError, "from __index__", ["while processing 'axis'"])


class Grows:
    """An index that changes the list holding it when it is read: adds `extra`, or drops the
    last item when `extra` is None."""

    def __init__(self, seq, value, extra=None):
        self.seq, self.value, self.extra = seq, value, extra

    def __index__(self):
        if self.extra is None:
            self.seq.pop()
        else:
            self.seq.append(self.extra)
        return self.value


class ListSub(list):
    pass


@pytest.mark.parametrize("form", [list, ListSub])
@pytest.mark.parametrize("extra, shape", [(3, (2, 1, 3)), (None, (2, 1))])
def test_a_sequence_of_sizes_is_read_as_its_iterator_reads_it(form, extra, shape):
    needs("tile")
    seq = form([2])
    seq.append(Grows(seq, 1, extra))
    if extra is None:
        seq.append(7)  # dropped while the item before it is read
    assert kc.tile(arr(1.0), seq).shape == shape


@pytest.mark.parametrize("form", [list, tuple, ListSub, iter])
@pytest.mark.parametrize("items, kind, text", [
    ([2, -1], OverflowError, "can't convert negative int to unsigned"),
    ([2, 2**64], OverflowError, "int too big to convert"),
    ([2, 1.0], TypeError, "'float' object cannot be interpreted as an integer"),
])
def test_sizes_fail_alike_in_every_sequence_form(form, items, kind, text):
    needs("tile")
    if form is iter:
        assert failure(lambda: kc.tile(arr(1.0), iter(items)))[0] is TypeError  # no Sequence
        return
    assert failure(lambda: kc.tile(arr(1.0), form(items))) == (kind, text, ["while processing 'reps'"])


def test_sequence_of_arrays_parameter():
    needs("lexsort")
    a, b = arr(2.0, 1.0, 2.0), arr(1.0, 1.0, 0.0)
    note = ["while processing 'keys'"]
    kind, _, notes = failure(lambda: kc.lexsort("ab"))
    assert (kind, notes) == (TypeError, note)
    assert failure(lambda: kc.lexsort(x for x in [a])) == (
        TypeError, "'generator' object is not an instance of 'Sequence'", note)
    assert failure(lambda: kc.lexsort(7)) == (TypeError, "'int' object is not an instance of 'Sequence'", note)
    assert failure(lambda: kc.lexsort([a, 1.0, b])) == (
        TypeError, "'float' object is not an instance of 'ndarray'", note)
    assert kc.lexsort((a, b)).tolist() == kc.lexsort([a, b]).tolist()
    # the items are copied: nothing of them stays borrowed
    a.fill(5.0)
    b.fill(6.0)


class StrSubclass(str):
    pass


def test_a_str_subclass_is_refused_as_a_sequence_of_arrays():
    needs("lexsort")
    kind, text, notes = failure(lambda: kc.lexsort(StrSubclass("ab")))
    assert (kind, notes) == (TypeError, ["while processing 'keys'"])
    assert text == failure(lambda: kc.lexsort("ab"))[1]


# ---- borrows --------------------------------------------------------------------------------

def test_shared_borrows_of_one_object_combine():
    a = arr(1.0, 2.0)
    assert kc.add(a, a).tolist() == [2.0, 4.0]
    assert kc.multiply(x1=a, x2=a).tolist() == [1.0, 4.0]


def failing_calls():
    calls = [
        ("add-type", lambda a: kc.add(a, "x")),
        ("add-first-ok-second-borrowed", lambda a: kc.add(a, Holder.exclusive)),
        ("add-shapes", lambda a: kc.add(a, kc.zeros((2,)))),
        ("add-count", lambda a: kc.add(a, a, a)),
        ("fill-type", lambda a: a.fill("x")),
        ("fill-raises", lambda a: a.fill(Boom())),
        ("astype-type", lambda a: a.astype(None)),
        ("full_like", lambda a: kc.full_like(a, "x")),
        ("item-index", lambda a: a.item(99)),
        ("setitem-index", lambda a: a.__setitem__(99, 1.0)),
    ]
    if hasattr(kc, "sort"):
        calls += [("sort-axis", lambda a: kc.sort(a, axis=3)), ("sort-raises", lambda a: kc.sort(a, axis=Boom())),
                  ("method-sort", lambda a: a.sort(axis=Boom()))]
    if hasattr(kc, "lexsort"):
        calls += [("lexsort", lambda a: kc.lexsort([a, a, 1]))]
    return calls


class Holder:
    exclusive = None  # an array kept under an exclusive borrow during the test below


@pytest.mark.parametrize("call", [c for _, c in failing_calls()], ids=[n for n, _ in failing_calls()])
def test_borrows_are_given_back_after_a_failed_call(call):
    a = arr(1.0, 2.0, 3.0)
    Holder.exclusive = arr(0.0, 0.0, 0.0)

    class Inside:
        def __float__(self):
            # Runs while fill holds the exclusive borrow of Holder.exclusive.
            with pytest.raises(BaseException):
                call(a)
            return 8.0

    Holder.exclusive.fill(Inside())
    assert Holder.exclusive.tolist() == [8.0] * 3
    a.fill(9.0)  # needs the borrow word at 0: no shared or exclusive borrow was left behind
    assert a.tolist() == [9.0] * 3


def test_failure_on_the_second_array_gives_the_first_back():
    a, b = arr(1.0, 2.0), arr(3.0, 4.0)
    seen = []

    class Probe:
        def __float__(self):
            # b is exclusively borrowed by its fill: add takes a, then fails on b.
            seen.append(failure(lambda: kc.add(a, b)))
            seen.append(failure(lambda: kc.add(b, a)))
            a.fill(0.5)  # a is free again after both failures
            return 2.0

    b.fill(Probe())
    assert seen == [(RuntimeError, "Already mutably borrowed", ["while processing 'x2'"]),
                    (RuntimeError, "Already mutably borrowed", ["while processing 'x1'"])]
    assert a.tolist() == [0.5, 0.5] and b.tolist() == [2.0, 2.0]


class Gate:
    """A value whose conversion blocks in the calling thread until released, so that the
    call holding its borrows stays inside its argument conversion meanwhile."""

    def __init__(self, value):
        self.value = value
        self.entered = threading.Event()
        self.release = threading.Event()

    def _wait(self):
        self.entered.set()
        assert self.release.wait(WAIT)
        return self.value

    def __float__(self):
        return float(self._wait())

    def __index__(self):
        return int(self._wait())


def run_blocked(target, gate, checks):
    """Runs target() in a thread until it blocks in gate, runs checks() meanwhile, then lets
    the thread finish; returns what target returned."""
    box = {}

    def body():
        try:
            box["result"] = target()
        except BaseException as e:  # reported in the main thread
            box["error"] = e

    t = threading.Thread(target=body)
    t.start()
    try:
        assert gate.entered.wait(WAIT)
        checks()
    finally:
        gate.release.set()
        t.join(WAIT)
    assert not t.is_alive()
    if "error" in box:
        raise box["error"]
    return box.get("result")


def test_exclusive_borrow_in_another_thread_blocks_every_reader():
    a, b = arr(1.0, 2.0), arr(3.0, 4.0)
    gate = Gate(5.0)

    def checks():
        mutably = (RuntimeError, "Already mutably borrowed", None)
        assert failure(lambda: a.copy()) == mutably
        assert failure(lambda: a.tolist()) == mutably
        assert failure(lambda: a.shape) == mutably
        assert failure(lambda: a[0]) == mutably
        assert failure(lambda: len(a)) == mutably
        assert failure(lambda: a.fill(0.0)) == (RuntimeError, "Already borrowed", None)
        assert failure(lambda: kc.add(a, b)) == (RuntimeError, "Already mutably borrowed",
                                                 ["while processing 'x1'"])
        assert failure(lambda: kc.add(b, a)) == (RuntimeError, "Already mutably borrowed",
                                                 ["while processing 'x2'"])
        if hasattr(kc, "lexsort"):
            assert failure(lambda: kc.lexsort([b, a])) == (RuntimeError, "Already mutably borrowed",
                                                           ["while processing 'keys'"])
        b.fill(6.0)  # b took part in failed calls only: it is free

    assert run_blocked(lambda: a.fill(gate), gate, checks) is None
    assert a.tolist() == [5.0, 5.0] and b.tolist() == [6.0, 6.0]
    a.fill(1.0)


def test_shared_borrow_in_another_thread_blocks_writers_only():
    needs("sort")
    a = arr(3.0, 1.0, 2.0)
    gate = Gate(0)

    def checks():
        assert failure(lambda: a.fill(0.0)) == (RuntimeError, "Already borrowed", None)
        assert failure(lambda: a.__setitem__(0, 9.0)) == (RuntimeError, "Already borrowed", None)
        # readers share the borrow
        assert a.copy().tolist() == [3.0, 1.0, 2.0]
        assert kc.add(a, a).tolist() == [6.0, 2.0, 4.0]

    assert run_blocked(lambda: kc.sort(a, axis=gate), gate, checks).tolist() == [1.0, 2.0, 3.0]
    a.fill(7.0)
    assert a.tolist() == [7.0] * 3


def test_a_sort_without_the_interpreter_lock_keeps_its_borrow():
    """A long sort runs with the lock released; meanwhile an in-place write from another
    thread is refused. The probe write is out of range, so when the array happens to be free
    it fails with IndexError without changing anything."""
    needs("sort")
    rng = random.Random(7)
    for n in (1 << 20, 1 << 22, 1 << 23):
        values = [rng.random() for _ in range(n)]
        a = kc.array(values)
        for _attempt in range(3):
            refused, out_of_range, r = probe_writes_during(a, n, lambda: kc.sort(a))
            assert out_of_range <= {"Index out of bounds"}
            if refused:
                assert refused == {"Already borrowed"}
                assert r.tolist() == sorted(values)
                assert a.tolist() == values
                a[0] = -1.0  # free again
                assert a[0] == -1.0
                return
    pytest.fail("no write attempt overlapped the sort")


# ---- internal errors --------------------------------------------------------------------------

@pytest.mark.address_cap
def test_internal_error_is_a_base_exception_outside_the_module():
    # With the address space capped, no worker thread can be started: an internal failure.
    code = r"""
import re, resource
import kel_core as kc
vm = int(re.search(r'VmSize:\s+(\d+)', open('/proc/self/status').read()).group(1)) * 1024
old = resource.getrlimit(resource.RLIMIT_AS)
caught_as_exception = False
err = None
resource.setrlimit(resource.RLIMIT_AS, (vm + (4 << 20), old[1]))
try:
    try:
        kc.set_num_threads(4)
    except Exception:
        caught_as_exception = True
except BaseException as e:
    err = e
finally:
    resource.setrlimit(resource.RLIMIT_AS, old)
t = type(err)
print(t.__name__, t.__bases__ == (BaseException,), caught_as_exception)
print(hasattr(kc, t.__name__), t.__name__ in kc.__all__)
print(kc.add(kc.array([1.0]), kc.array([2.0])).tolist())
print(str(err))
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                         env={k: v for k, v in os.environ.items() if k != "QUARZEL_NUM_THREADS"})
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[:3] == ["InternalError True False", "False False", "[3.0]"]
    message = lines[3]
    assert message
    # one diagnostic on standard error naming the thread, the place and the message
    assert "internal error in thread" in out.stderr and message in out.stderr
