"""The set operations run on the calling thread at every length: sleeping pool workers stay
asleep through them, while a pooled sort of the same values wakes them."""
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


def after_sleep(call):
    call()  # the pool exists and the call's storage is cached
    time.sleep(0.05)  # every worker is asleep
    before = worker_switches()
    call()
    time.sleep(0.05)  # a woken worker has gone back to sleep: that is the switch counted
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
    assert after_sleep(lambda: CALLS[name](values)) == 0


@pytest.mark.skipif(len(os.sched_getaffinity(0)) < 2, reason="a pool of one worker runs the sort in one piece")
def test_a_pooled_sort_wakes_them(values):
    assert after_sleep(lambda: kc.sort(values)) > 0
