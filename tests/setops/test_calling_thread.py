"""The set operations run on the calling thread at every length: sleeping pool workers stay
asleep through them, while a pooled sort of the same values wakes them on every call."""
import os
import time

import pytest

import kel_core as kc

N = 1 << 18


def worker_switches():
    total = 0
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                if not f.read().startswith("quarzel-wk-"):
                    continue
            with open(f"/proc/self/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches"):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


@pytest.fixture(scope="module")
def values():
    return kc.array([float((i * 7919) % 100003) for i in range(N)])


def switches_over(call, calls=4):
    """Voluntary switches of the pool's workers over `calls` calls, each after a pause in which
    every worker falls asleep: a call that hands work to the pool wakes at least one of them."""
    call()  # the pool exists and the call's storage is cached
    time.sleep(0.05)
    before = worker_switches()
    for _ in range(calls):
        call()
        time.sleep(0.02)  # a woken worker has gone back to sleep: that is the switch counted
    return worker_switches() - before


CALLS = {
    "unique": lambda v: kc.unique(v),
    "unique_full": lambda v: kc.unique_full(v, True, True, True),
    "union1d": lambda v: kc.union1d(v, v),
    "isin": lambda v: kc.isin(v, v),
}


@pytest.mark.parametrize("name", CALLS)
def test_set_operations_leave_the_workers_asleep(values, name):
    kc.sort(values)
    # One stray switch (a signal taken by a worker) is allowed; a pooled call makes one a call.
    assert switches_over(lambda: CALLS[name](values)) <= 1


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="a pool of one worker runs the sort in one piece")
def test_a_pooled_sort_wakes_them(values):
    assert switches_over(lambda: kc.sort(values)) >= 4
