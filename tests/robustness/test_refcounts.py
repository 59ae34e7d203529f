"""Reference totals of the debug interpreter: every target's successful and failing calls, 1,000
times each, leave sys.gettotalrefcount() flat and the argument objects' counts unchanged."""
import os
import random
import sys
import time

import pytest

import hostile

REPEAT = 1000
pytestmark = pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"), reason="needs the debug interpreter")


@pytest.fixture(autouse=True, scope="module")
def in_the_sweeps_scratch_folder():
    """The calls write files (x.npy, junk.npy, ...) into the working folder: the sweep's scratch
    folder takes them, and the working folder is given back afterwards."""
    home = os.getcwd()
    hostile.enter_scratch()
    yield
    os.chdir(home)


def chosen_calls(target):
    """Up to two calls that succeed and two that fail, quick enough to repeat."""
    ok, failing = [], []
    for i in range(60):
        rng = random.Random(f"refs:{target}:{i}")
        ctx = hostile.Ctx()
        try:
            desc, thunk = hostile.make_call(target, rng, ctx)
        except BaseException:  # noqa: BLE001 - a value that cannot be built
            continue
        start = time.perf_counter()
        try:
            thunk()
            bucket = ok
        except BaseException:  # noqa: BLE001 - a failure path
            bucket = failing
        if time.perf_counter() - start < 0.002 and len(bucket) < 2:
            bucket.append((desc, thunk, ctx))
        if len(ok) == 2 and len(failing) == 2:
            break
    return ok + failing


def run(thunk, n):
    for _ in range(n):
        try:
            thunk()
        except BaseException:  # noqa: BLE001
            pass


def grown_over(thunk):
    before = sys.gettotalrefcount()
    run(thunk, REPEAT)
    return sys.gettotalrefcount() - before


@pytest.mark.parametrize("target", hostile.targets())
def test_repeated_calls_keep_reference_totals_flat(target):
    for desc, thunk, ctx in chosen_calls(target):
        watched = list(ctx.arrays)
        run(thunk, 20)
        counts = [sys.getrefcount(o) for o in watched]
        grown = grown_over(thunk)
        if grown >= REPEAT // 10:
            # The interpreter may fill caches of its own over the first hundreds of calls of a
            # failure path (CI saw 100 once, then flat): a leak grows again in a second run.
            grown = grown_over(thunk)
        assert grown < REPEAT // 10, f"{desc}: reference total grew by {grown} over {REPEAT} calls"
        assert [sys.getrefcount(o) for o in watched] == counts, desc
